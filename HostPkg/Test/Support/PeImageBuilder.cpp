/*
 * Assembles a minimal PE32+ x64 image in memory. The setters only collect parts and return the
 * builder for chaining; Build then writes the DOS header, PE signature, file header, optional
 * header and section table, followed by the raw bytes of the three sections. Build changes no
 * state, so one builder can give several files with setter calls in between. The static offset
 * functions repeat Build's layout arithmetic, so a change to the order or size of the parts has to
 * be made in both.
 */
#include "PeImageBuilder.h"

#include <cstring>

namespace Host::Test {

using namespace PeCoff;

namespace {

constexpr uint32_t HeadersSize = 0x400;
constexpr uint16_t SectionCount = 3;

void Append(std::vector<uint8_t> &Out, const void *Data, size_t Size)
{
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

} // namespace

PeImageBuilder &PeImageBuilder::Subsystem(uint16_t Value)
{
  Subsystem_ = Value;
  return *this;
}

PeImageBuilder &PeImageBuilder::Code(std::vector<uint8_t> Bytes)
{
  Code_ = std::move(Bytes);
  return *this;
}

// Offset plus the number of bytes must stay within SectionFileSize (0x200), the size Data_ is
// created with; a later call overwrites what an earlier one put at the same place.
PeImageBuilder &PeImageBuilder::Data(uint32_t Offset, std::vector<uint8_t> Bytes)
{
  std::memcpy(Data_.data() + Offset, Bytes.data(), Bytes.size());
  return *this;
}

PeImageBuilder &PeImageBuilder::Relocations(uint32_t PageRva, std::vector<uint16_t> Entries)
{
  if (Entries.size() % 2 != 0) {
    Entries.push_back(0); // blocks keep 32-bit alignment with an absolute entry
  }
  // The block size counts its own 8-byte header and the padding entry: three entries become four,
  // giving 8 + 4 * 2 = 16.
  const uint32_t Size = uint32_t(8 + Entries.size() * 2);
  Append(Reloc_, &PageRva, 4);
  Append(Reloc_, &Size, 4);
  Append(Reloc_, Entries.data(), Entries.size() * 2);
  return *this;
}

size_t PeImageBuilder::FileHeaderOffset()
{
  return sizeof(DosHeader) + 4;
}

size_t PeImageBuilder::OptionalHeaderOffset()
{
  return FileHeaderOffset() + sizeof(FileHeader);
}

size_t PeImageBuilder::SectionHeaderOffset(unsigned Index)
{
  return OptionalHeaderOffset() + sizeof(OptionalHeader64) + Index * sizeof(SectionHeader);
}

size_t PeImageBuilder::RelocFileOffset()
{
  return HeadersSize + 2 * SectionFileSize;
}

std::vector<uint8_t> PeImageBuilder::Build() const
{
  std::vector<uint8_t> File;
  DosHeader Dos{};
  Dos.Magic = DosSignature;
  Dos.NewHeaderOffset = sizeof(DosHeader);
  Append(File, &Dos, sizeof(Dos));
  Append(File, &PeSignature, 4);

  FileHeader Header{};
  Header.Machine = MachineX64;
  Header.NumberOfSections = SectionCount;
  Header.SizeOfOptionalHeader = sizeof(OptionalHeader64);
  Header.Characteristics = 0x0022; // executable image, large address aware
  Append(File, &Header, sizeof(Header));

  OptionalHeader64 Optional{};
  Optional.Magic = Pe32PlusMagic;
  Optional.SizeOfCode = SectionFileSize;
  Optional.AddressOfEntryPoint = CodeRva;
  Optional.BaseOfCode = CodeRva;
  Optional.ImageBase = PreferredBase;
  Optional.SectionAlignment = PeCoff::SectionAlignment;
  Optional.FileAlignment = PeCoff::FileAlignment;
  Optional.SizeOfImage = SizeOfImage;
  Optional.SizeOfHeaders = HeadersSize;
  Optional.Subsystem = Subsystem_;
  Optional.NumberOfRvaAndSizes = NumberOfDirectories;
  // Directory 5 is the base relocation table. Its size is the exact length of the blocks, not the
  // padded section, so a reader does not take the zero fill for further blocks.
  Optional.Directories[5] = {RelocRva, uint32_t(Reloc_.size())};
  Append(File, &Optional, sizeof(Optional));

  struct Piece {
    const char *Name;
    uint32_t Rva;
    uint32_t Characteristics;
    uint32_t VirtualSize;
  };
  const Piece Pieces[SectionCount] = {
      {".text", CodeRva, SectionCode, uint32_t(Code_.size())},
      {".data", DataRva, 0xC0000040, SectionFileSize}, // initialized data, read, write
      {".reloc", RelocRva, 0x42000040, uint32_t(Reloc_.empty() ? 0 : Reloc_.size())},
  };
  for (unsigned Index = 0; Index < SectionCount; Index++) {
    SectionHeader Section{};
    std::strncpy(Section.Name, Pieces[Index].Name, sizeof(Section.Name));
    Section.VirtualSize = Pieces[Index].VirtualSize;
    Section.VirtualAddress = Pieces[Index].Rva;
    Section.SizeOfRawData = SectionFileSize;
    Section.PointerToRawData = HeadersSize + Index * SectionFileSize;
    Section.Characteristics = Pieces[Index].Characteristics;
    Append(File, &Section, sizeof(Section));
  }
  // Pads the headers so that the first section starts at 0x400, where its PointerToRawData says it
  // does.
  File.resize(HeadersSize, 0);
  // The order must match Pieces, whose index gives the file offset: .reloc, index 2, starts at
  // 0x400 + 2 * 0x200 = 0x800. The resize brings a section to 0x200 bytes, cutting longer content.
  for (const auto *Bytes : {&Code_, &Data_, &Reloc_}) {
    const size_t Start = File.size();
    Append(File, Bytes->data(), Bytes->size());
    File.resize(Start + SectionFileSize, 0);
  }
  return File;
}

} // namespace Host::Test
