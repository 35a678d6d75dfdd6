// Fuzz target of the board's decoder of the UEFI compression format: any source, with
// a destination of exactly the size its header names (bounded), is decoded or refused
// without a read or write outside the two buffers.
#include "UefiDecompressor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  std::span<const UINT8> Source(Data, Size);
  UINT32 Destination = 0;
  UINT32 Scratch = 0;
  if (EFI_ERROR(Host::UefiDecompressor::GetInfo(Source, Destination, Scratch)) || Destination > (1U << 20)) {
    return 0;
  }
  std::vector<UINT8> Out(Destination);
  Host::UefiDecompressor::Decode(Source, Out);
  return 0;
}
