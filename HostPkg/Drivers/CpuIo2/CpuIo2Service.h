// The CPU I/O 2 protocol over the board's bus: memory accesses reach the RAM window, the
// device registers and the memory the board backs (live pool blocks, pages in use), never
// other host memory; the board has no I/O ports.
#pragma once

#include <Uefi.h>
#include <Protocol/CpuIo2.h>

namespace Host {

class Board;

class CpuIo2Service {
public:
  explicit CpuIo2Service(Board &B);
  ~CpuIo2Service();
  CpuIo2Service(const CpuIo2Service &) = delete;
  CpuIo2Service &operator=(const CpuIo2Service &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_CPU_IO2_PROTOCOL *Protocol() { return &Protocol_.Interface; }

private:
  // The protocol followed by its service: the members find the service from This.
  struct Instance {
    EFI_CPU_IO2_PROTOCOL Interface;
    CpuIo2Service *Service;
  };
  static EFI_STATUS EFIAPI MemRead(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemWrite(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI IoAccess(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID *Buffer);
  EFI_STATUS Access(bool Read, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer);

  Board &Board_;
  Instance Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
