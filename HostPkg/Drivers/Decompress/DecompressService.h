// The board's decompress protocol: the UEFI compression format decoded by the board.
#pragma once

#include <Uefi.h>
#include <Protocol/Decompress.h>

namespace Host {

class Board;

// Construction installs the protocol and destruction removes it, so the board must outlive this
// object.
class DecompressService {
public:
  explicit DecompressService(Board &B);
  ~DecompressService();
  // The database holds the address of Protocol_, so a copy would carry a table that was never
  // installed, and its destructor would try to uninstall it.
  DecompressService(const DecompressService &) = delete;
  DecompressService &operator=(const DecompressService &) = delete;

  // The constructor does not throw on a failed install, so the owner has to check this.
  EFI_STATUS Status() const { return Status_; }

private:
  static EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                   UINT32 *DestinationSize, UINT32 *ScratchSize);
  static EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, VOID *Destination,
                                      UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);

  Board &Board_;
  EFI_DECOMPRESS_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
