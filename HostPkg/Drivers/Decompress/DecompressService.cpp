/*
 * Publishes the UEFI decompress protocol on a handle of its own and forwards its two calls to
 * UefiDecompressor. The static members keep no state between calls: they check the pointers, wrap
 * the raw buffers in spans, and return the decoder's status. A caller normally asks GetInfo for
 * the sizes, allocates both buffers, then calls Decompress.
 */
#include "DecompressService.h"

#include "Board.h"
#include "ProtocolDatabase.h"
#include "UefiDecompressor.h"

#include <span>

namespace Host {

DecompressService::DecompressService(Board &B) : Board_(B)
{
  Protocol_.GetInfo = GetInfo;
  Protocol_.Decompress = Decompress;
  Status_ =
      B.Protocols().InstallProtocolInterface(&Handle_, &gEfiDecompressProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol_);
}

DecompressService::~DecompressService()
{
  // Only an interface that was really installed is taken back.
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDecompressProtocolGuid, &Protocol_);
  }
}

EFI_STATUS EFIAPI DecompressService::GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                             UINT32 *DestinationSize, UINT32 *ScratchSize)
{
  if (This == nullptr || Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both sizes are passed by reference, so the decoder writes straight into the caller's
  // variables.
  return UefiDecompressor::GetInfo(std::span(static_cast<const UINT8 *>(Source), SourceSize), *DestinationSize,
                                   *ScratchSize);
}

EFI_STATUS EFIAPI DecompressService::Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                                                UINT32 ScratchSize)
{
  // A null destination is accepted only with size 0, while scratch must be present and at least
  // kScratchSize bytes.
  if (This == nullptr || Source == nullptr || (Destination == nullptr && DestinationSize != 0) || Scratch == nullptr ||
      ScratchSize < UefiDecompressor::kScratchSize) {
    return EFI_INVALID_PARAMETER;
  }
  return UefiDecompressor::Decode(std::span(static_cast<const UINT8 *>(Source), SourceSize),
                                  std::span(static_cast<UINT8 *>(Destination), DestinationSize));
}

} // namespace Host
