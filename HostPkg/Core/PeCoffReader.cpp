/*
 * Turns the bytes of a PE32+ file into a PeLayout, and that layout into an image in memory.
 * ParsePe reads the headers through ReadAt, fills the layout and rejects section ranges that leave
 * the file or the image. LayOutImage then copies by those ranges without checking them again, so
 * it needs a layout that ParsePe accepted for the same file. RelocateImage comes last, because it
 * reads the relocation blocks from the laid-out image and not from the file.
 */
#include "PeCoffReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace Host::PeCoff {

namespace {

constexpr UINT16 RelocationAbsolute = 0;
constexpr UINT16 RelocationHighLow = 3;
constexpr UINT16 RelocationDir64 = 10;

struct BaseRelocationBlock {
  UINT32 PageRva;
  UINT32 SizeOfBlock;
};

// Copies a T out of the bytes, or gives nothing if it does not fit. Testing Offset against the
// size first keeps the subtraction from wrapping, and memcpy allows any alignment. With 64 bytes
// and a 4-byte T, offset 60 is the last that works.
template <typename T> std::optional<T> ReadAt(std::span<const UINT8> Bytes, uint64_t Offset)
{
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
    return std::nullopt;
  }
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Whether two sections, or a section and the headers, share bytes of the image in memory:
// a later section would overwrite what was checked in an earlier one.
bool SectionsOverlap(const PeLayout &Layout)
{
  std::vector<std::pair<uint64_t, uint64_t>> Ranges = {{0, Layout.SizeOfHeaders}};
  for (const auto &Section : Layout.Sections) {
    // A section without virtual size takes no memory, and LayOutImage copies nothing for it.
    if (Section.VirtualSize != 0) {
      Ranges.emplace_back(Section.VirtualAddress, uint64_t(Section.VirtualAddress) + Section.VirtualSize);
    }
  }
  std::sort(Ranges.begin(), Ranges.end());
  // Once sorted by start, neighbours are enough: if any two ranges overlap, some adjacent pair
  // does. Ends are exclusive, so a section may start exactly where the one before it ends.
  for (size_t Index = 1; Index < Ranges.size(); Index++) {
    if (Ranges[Index].first < Ranges[Index - 1].second) {
      return true;
    }
  }
  return false;
}

bool EntryInCode(const PeLayout &Layout)
{
  return std::any_of(Layout.Sections.begin(), Layout.Sections.end(), [&Layout](const SectionHeader &Section) {
    return (Section.Characteristics & (SectionExecutable | SectionContainsCode)) != 0 &&
           Layout.EntryPoint >= Section.VirtualAddress &&
           Layout.EntryPoint - Section.VirtualAddress < Section.VirtualSize;
  });
}

bool IsPowerOfTwo(UINT32 Value)
{
  // Value - 1 flips the lowest set bit and those below it, so 0x1000 & 0x0FFF is 0. Zero would
  // pass that test too and is refused separately.
  return Value != 0 && (Value & (Value - 1)) == 0;
}

// The checks that only a plain image needs: the board's own images run from their payload.
EFI_STATUS CheckPlainImage(const PeLayout &Layout)
{
  if (!IsPowerOfTwo(Layout.SectionAlignment) || !EntryInCode(Layout)) {
    return EFI_LOAD_ERROR;
  }
  const DataDirectory &Relocations = Layout.Relocations;
  if (Relocations.Size != 0 && (Relocations.VirtualAddress < Layout.SizeOfHeaders ||
                                uint64_t(Relocations.VirtualAddress) + Relocations.Size > Layout.SizeOfImage)) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyFixup(std::span<UINT8> Image, UINT32 Rva, UINT16 Type, UINT64 Delta)
{
  switch (Type) {
  case RelocationAbsolute:
    return EFI_SUCCESS;
  case RelocationHighLow: {
    if (Rva > Image.size() || Image.size() - Rva < sizeof(UINT32)) {
      return EFI_LOAD_ERROR;
    }
    UINT32 Value;
    std::memcpy(&Value, Image.data() + Rva, sizeof(Value));
    // The sum is taken modulo 2^32, so a move downwards works as well: a delta of -0x1000
    // truncates to 0xFFFFF000, and 0x401000 becomes 0x400000.
    Value += UINT32(Delta);
    std::memcpy(Image.data() + Rva, &Value, sizeof(Value));
    return EFI_SUCCESS;
  }
  case RelocationDir64: {
    if (Rva > Image.size() || Image.size() - Rva < sizeof(UINT64)) {
      return EFI_LOAD_ERROR;
    }
    UINT64 Value;
    std::memcpy(&Value, Image.data() + Rva, sizeof(Value));
    Value += Delta;
    std::memcpy(Image.data() + Rva, &Value, sizeof(Value));
    return EFI_SUCCESS;
  }
  default:
    return EFI_UNSUPPORTED;
  }
}

} // namespace

EFI_STATUS ParsePe(std::span<const UINT8> File, PeLayout &Layout)
{
  const auto Dos = ReadAt<DosHeader>(File, 0);
  if (!Dos || Dos->Magic != DosSignature) {
    return EFI_LOAD_ERROR;
  }
  // Held in 64 bits so that the additions below cannot wrap; an offset past the end of the file
  // then fails in ReadAt.
  const uint64_t PeOffset = Dos->NewHeaderOffset;
  const auto Signature = ReadAt<uint32_t>(File, PeOffset);
  const auto Header = ReadAt<FileHeader>(File, PeOffset + 4);
  if (!Signature || *Signature != PeSignature || !Header) {
    return EFI_LOAD_ERROR;
  }
  const uint64_t OptionalOffset = PeOffset + 4 + sizeof(FileHeader);
  // The magic is read before the whole optional header, so that a short header of another format
  // is reported as unsupported and not as damaged.
  const auto Magic = ReadAt<uint16_t>(File, OptionalOffset);
  if (!Magic) {
    return EFI_LOAD_ERROR;
  }
  if (Header->Machine != MachineX64 || *Magic != Pe32PlusMagic) {
    return EFI_UNSUPPORTED;
  }
  const auto Optional = ReadAt<OptionalHeader64>(File, OptionalOffset);
  if (!Optional || Header->SizeOfOptionalHeader < offsetof(OptionalHeader64, Directories)) {
    return EFI_LOAD_ERROR;
  }
  // The directories the optional header holds; those past its count are absent.
  const UINT32 Directories = std::min<UINT32>(Optional->NumberOfRvaAndSizes, NumberOfDirectories);
  if (Header->SizeOfOptionalHeader < offsetof(OptionalHeader64, Directories) + Directories * sizeof(DataDirectory)) {
    return EFI_LOAD_ERROR;
  }
  if (Optional->Subsystem < EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION ||
      Optional->Subsystem > EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
    return EFI_UNSUPPORTED;
  }
  // LayOutImage copies SizeOfHeaders bytes from the file into the image, so the size has to fit
  // both.
  if (Optional->SizeOfImage == 0 || Optional->SizeOfHeaders > Optional->SizeOfImage ||
      Optional->SizeOfHeaders > File.size() || Header->NumberOfSections > MaxSections) {
    return EFI_LOAD_ERROR;
  }

  Layout.Subsystem = Optional->Subsystem;
  Layout.Characteristics = Header->Characteristics;
  Layout.ImageBase = Optional->ImageBase;
  Layout.SizeOfImage = Optional->SizeOfImage;
  Layout.SizeOfHeaders = Optional->SizeOfHeaders;
  Layout.SectionAlignment = Optional->SectionAlignment;
  Layout.EntryPoint = Optional->AddressOfEntryPoint;
  // Without this directory entry Relocations keeps what the caller's layout held. Sections are
  // appended as well, so ParsePe expects a fresh PeLayout, whose zero Size means nothing to
  // relocate.
  if (Directories > BaseRelocationDirectoryIndex) {
    Layout.Relocations = Optional->Directories[BaseRelocationDirectoryIndex];
  }
  const uint64_t SectionOffset = OptionalOffset + Header->SizeOfOptionalHeader;
  for (unsigned Index = 0; Index < Header->NumberOfSections; Index++) {
    const auto Section = ReadAt<SectionHeader>(File, SectionOffset + uint64_t(Index) * sizeof(SectionHeader));
    if (!Section) {
      return EFI_LOAD_ERROR;
    }
    // Both ends are summed in 64 bits: in 32 bits, 0xFFFFF000 + 0x2000 would wrap to 0x1000 and
    // pass.
    const uint64_t RawEnd = uint64_t(Section->PointerToRawData) + Section->SizeOfRawData;
    const uint64_t VirtualEnd = uint64_t(Section->VirtualAddress) + Section->VirtualSize;
    if (RawEnd > File.size() || VirtualEnd > Layout.SizeOfImage ||
        uint64_t(Section->VirtualAddress) + std::min(Section->SizeOfRawData, Section->VirtualSize) >
            Layout.SizeOfImage) {
      return EFI_LOAD_ERROR;
    }
    Layout.Sections.push_back(*Section);
  }
  if (SectionsOverlap(Layout)) {
    return EFI_LOAD_ERROR;
  }
  // Pointers into the vector are taken only now that it has stopped growing, since push_back can
  // move its elements. Of two sections with the same name the last one wins.
  for (const auto &Section : Layout.Sections) {
    if (std::strncmp(Section.Name, PayloadSectionName, sizeof(Section.Name)) == 0) {
      Layout.Payload = &Section;
    }
    if (std::strncmp(Section.Name, PackageListSectionName, sizeof(Section.Name)) == 0) {
      Layout.PackageList = &Section;
    }
  }
  if (Layout.PackageList != nullptr) {
    // A package list header (GUID, length) whose length fits the section.
    const uint64_t Size = std::min(Layout.PackageList->VirtualSize, Layout.PackageList->SizeOfRawData);
    const auto Length = ReadAt<uint32_t>(File, uint64_t(Layout.PackageList->PointerToRawData) + 16);
    if (Size < 24 || !Length || *Length < 24 || *Length > Size) {
      return EFI_LOAD_ERROR;
    }
  }
  if (Layout.Payload == nullptr) {
    return CheckPlainImage(Layout);
  }
  const uint64_t PayloadSize = std::min(Layout.Payload->VirtualSize, Layout.Payload->SizeOfRawData);
  // The size test keeps the comparison inside the section's file bytes. The literal is split
  // because E is a hex digit and would otherwise join the \x7F escape.
  if (PayloadSize < 4 || std::memcmp(File.data() + Layout.Payload->PointerToRawData,
                                     "\x7F"
                                     "ELF",
                                     4) != 0) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

void LayOutImage(std::span<const UINT8> File, const PeLayout &Layout, std::span<UINT8> Image, const SectionHeader *Skip)
{
  std::memcpy(Image.data(), File.data(), Layout.SizeOfHeaders);
  for (const auto &Section : Layout.Sections) {
    // Skip is matched by address, so it must point into Layout.Sections, as Layout.Payload does; a
    // copy of the header would not match.
    if (&Section == Skip) {
      continue;
    }
    // With a raw size of 0x200 and a virtual size of 0x3000, 0x200 bytes are copied and the rest
    // stays zero. Raw bytes beyond the virtual size are left out.
    std::memcpy(Image.data() + Section.VirtualAddress, File.data() + Section.PointerToRawData,
                std::min(Section.SizeOfRawData, Section.VirtualSize));
  }
}

EFI_STATUS RelocateImage(std::span<UINT8> Image, const PeLayout &Layout, UINT64 NewBase)
{
  // Unsigned wrap-around makes this right for a lower base too. The fixups add it in place, so the
  // function may run only once on an image, and an error can leave some fixups applied.
  const UINT64 Delta = NewBase - Layout.ImageBase;
  if (Layout.Relocations.Size == 0) {
    return EFI_SUCCESS;
  }
  const UINT64 End = UINT64(Layout.Relocations.VirtualAddress) + Layout.Relocations.Size;
  if (End > Image.size()) {
    return EFI_LOAD_ERROR;
  }
  UINT64 Offset = Layout.Relocations.VirtualAddress;
  while (Offset < End) {
    if (End - Offset < sizeof(BaseRelocationBlock)) {
      return EFI_LOAD_ERROR;
    }
    BaseRelocationBlock Block;
    std::memcpy(&Block, Image.data() + Offset, sizeof(Block));
    // A block at least as large as its header guarantees that the loop moves forward, and an even
    // size that the last entry is whole.
    if (Block.SizeOfBlock < sizeof(Block) || Block.SizeOfBlock % sizeof(UINT16) != 0 ||
        Block.SizeOfBlock > End - Offset) {
      return EFI_LOAD_ERROR;
    }
    for (UINT64 At = Offset + sizeof(Block); At < Offset + Block.SizeOfBlock; At += sizeof(UINT16)) {
      UINT16 Entry;
      std::memcpy(&Entry, Image.data() + At, sizeof(Entry));
      // The low 12 bits are the offset in the page and the top 4 the type: entry 0xA123 in page
      // 0x2000 is a type 10 fixup at 0x2123.
      const UINT64 Target = UINT64(Block.PageRva) + (Entry & 0x0FFF);
      if (Target > UINT32(-1)) {
        return EFI_LOAD_ERROR;
      }
      EFI_STATUS Status = ApplyFixup(Image, UINT32(Target), Entry >> 12, Delta);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Offset += Block.SizeOfBlock;
  }
  return EFI_SUCCESS;
}

} // namespace Host::PeCoff
