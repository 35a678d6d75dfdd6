// Decoder of the UEFI compression format: an 8-byte header (compressed size, original
// size) and a bit stream of Huffman-coded blocks of literals and matches over an 8 KiB
// window. Every read stays inside the source and every write inside the destination: a
// short, cut or damaged stream is refused, never followed past its end.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <span>

namespace Host {

class UefiDecompressor {
public:
  // The scratch space Decompress asks for; the decoder's tables are no larger.
  static constexpr UINT32 kScratchSize = 16384;

  // The sizes of a source: the original size from its header and the scratch size.
  // EFI_INVALID_PARAMETER for a source shorter than its header says.
  static EFI_STATUS GetInfo(std::span<const UINT8> Source, UINT32 &DestinationSize, UINT32 &ScratchSize);

  // Decodes Source into Destination, which holds exactly the header's original size.
  // EFI_INVALID_PARAMETER for a stream that does not give exactly that many bytes from at
  // most its compressed size.
  static EFI_STATUS Decode(std::span<const UINT8> Source, std::span<UINT8> Destination);
};

} // namespace Host
