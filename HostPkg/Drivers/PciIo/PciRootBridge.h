// The board's PCI root bridge PciRoot(0x0): the root bridge I/O protocol on a handle with
// its ACPI device path. Configuration reads and writes reach the functions attached to
// it (an absent function reads all ones; writes reach only writable registers); Mem
// reaches the bus's memory inside the bridge's window, where the functions' BARs lie;
// Configuration gives the bus range and the window as QWORD descriptors. I/O, DMA and
// attribute members report EFI_UNSUPPORTED.
#pragma once

#include "PciIoDevice.h"

#include <Uefi.h>
#include <Protocol/PciRootBridgeIo.h>

#include <map>
#include <vector>

namespace Host {

class Board;

class PciRootBridge {
public:
  static constexpr UINT64 kWindowBase = 0x60000000;
  static constexpr UINT64 kWindowSize = 0x100000;

  explicit PciRootBridge(Board &B);
  ~PciRootBridge();
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  const std::vector<UINT8> &DevicePath() const { return DevicePath_; }
  // The device path of a function on bus 0 below the bridge.
  std::vector<UINT8> FunctionPath(UINT8 Device, UINT8 Function) const;
  // Configuration accesses to Bus, Device, Function reach the function's space.
  void Attach(UINT8 Bus, UINT8 Device, UINT8 Function, PciIoDevice &Target);
  void Attach(UINT8 Device, UINT8 Function, PciIoDevice &Target) { Attach(0, Device, Function, Target); }

private:
  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
    PciRootBridge *Bridge;
  };
  static PciRootBridge &Of(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This)
  {
    return *reinterpret_cast<Instance *>(This)->Bridge;
  }
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                       VOID *Buffer);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);
  // The attached function an address names, or nullptr.
  PciIoDevice *FunctionAt(UINT64 Address);
  // The window offset of [Address, Address + Bytes), or false outside the window.
  static bool WindowOffset(UINT64 Address, UINT64 Bytes, size_t &Offset);

  Board &Board_;
  std::vector<UINT8> DevicePath_;
  Instance Instance_{};
  std::map<UINT32, PciIoDevice *> Functions_;
  std::vector<UINT8> Window_;
  std::vector<UINT8> Resources_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
};

} // namespace Host
