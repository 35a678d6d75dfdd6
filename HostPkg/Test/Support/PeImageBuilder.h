// A small builder of plain PE32+ x64 images for the loader's tests: headers, a code
// section, a data section and a base relocation section, each a page of the image.
#pragma once

#include "PeCoff.h"

#include <cstdint>
#include <vector>

namespace Host::Test {

class PeImageBuilder {
public:
  // Where the builder puts things, in the image and in the file.
  static constexpr uint32_t CodeRva = 0x1000;
  static constexpr uint32_t DataRva = 0x2000;
  static constexpr uint32_t RelocRva = 0x3000;
  static constexpr uint32_t SizeOfImage = 0x4000;
  static constexpr uint32_t SectionFileSize = 0x200;
  static constexpr uint64_t PreferredBase = 0x180000000;

  struct Fixup {
    uint32_t Rva;
    uint16_t Type;
  };

  PeImageBuilder &Subsystem(uint16_t Value);
  PeImageBuilder &Code(std::vector<uint8_t> Bytes);
  // Data bytes written at Offset of the data section.
  PeImageBuilder &Data(uint32_t Offset, std::vector<uint8_t> Bytes);
  // One block of fixups; blocks are written in the order given.
  PeImageBuilder &Relocations(uint32_t PageRva, std::vector<uint16_t> Entries);

  std::vector<uint8_t> Build() const;

  // Offsets in a built file, for tests that damage it.
  static size_t FileHeaderOffset();
  static size_t OptionalHeaderOffset();
  static size_t SectionHeaderOffset(unsigned Index);
  static size_t RelocFileOffset();

private:
  uint16_t Subsystem_ = 10;
  std::vector<uint8_t> Code_ = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
  std::vector<uint8_t> Data_ = std::vector<uint8_t>(SectionFileSize, 0);
  std::vector<uint8_t> Reloc_;
};

// The value at Offset of a file, and a replacement for it.
template <typename T> T Peek(const std::vector<uint8_t> &File, size_t Offset)
{
  T Value{};
  std::memcpy(&Value, File.data() + Offset, sizeof(T));
  return Value;
}

template <typename T> void Poke(std::vector<uint8_t> &File, size_t Offset, T Value)
{
  std::memcpy(File.data() + Offset, &Value, sizeof(T));
}

} // namespace Host::Test
