// Wraps a built image's shared object into a PE32+ UEFI image.
//
// The PE32+ file carries a real header set (machine x64, the UEFI subsystem, a CodeView
// debug entry naming the shared object for the debugger) and the shared object itself
// in the payload section, which the board's loader runs. Images are freestanding: an
// undefined symbol other than the sanitizers' runtime means the image calls the host
// behind the firmware's back, and the image is refused.
#include "PeCoff.h"

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Host::PeCoff;

struct Options {
  uint16_t Subsystem = 0;
  std::string Output;
  std::string Input;
  std::string PackageList; // an HII package list file to carry, or empty
};

// Ends the process with status 1, so a failed check anywhere leaves nothing for its caller to
// handle. Being marked noreturn, it lets a function such as At fail on one path and return a
// reference on the other.
[[noreturn]] void Fail(const std::string &Message)
{
  std::cerr << "ImageWrap: " << Message << "\n";
  std::exit(1);
}

std::vector<uint8_t> ReadFile(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Fail("cannot read " + Path);
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Gives a reference straight into Data, so the vector must outlive it and keep its size. The
// second test subtracts instead of adding, because a huge Offset from the file could wrap a sum:
// with 100 bytes of data and Offset 90, only 10 remain and a 64-byte structure is refused.
template <typename T> const T &At(const std::vector<uint8_t> &Data, uint64_t Offset)
{
  if (Offset > Data.size() || Data.size() - Offset < sizeof(T)) {
    Fail("truncated ELF file");
  }
  return *reinterpret_cast<const T *>(Data.data() + Offset);
}

// Names the undefined symbols CheckSharedObject lets pass: a name like "__asan_init" matches by
// its prefix alone.
bool IsSanitizerRuntime(std::string_view Name)
{
  for (std::string_view Prefix : {"__asan_", "__ubsan_", "__sanitizer_", "__lsan_"}) {
    if (Name.starts_with(Prefix)) {
      return true;
    }
  }
  return false;
}

// Checks the shared object: ELF64 x86-64, the entry exported, no host calls.
void CheckSharedObject(const std::vector<uint8_t> &Elf)
{
  const auto &Header = At<Elf64_Ehdr>(Elf, 0);
  // The identity is tested before any other header field is used, since the section offsets below
  // have meaning only in a 64-bit ELF file.
  if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64 ||
      Header.e_machine != EM_X86_64 || Header.e_type != ET_DYN) {
    Fail("input is not an x86-64 ELF shared object");
  }

  bool EntryFound = false;
  // Names are gathered and reported after the scan, so one run lists them together instead of
  // stopping at the first.
  std::vector<std::string> Undefined;
  for (unsigned Index = 0; Index < Header.e_shnum; Index++) {
    // The stride is the file's own e_shentsize, and At checks each header against the end of the
    // file.
    const auto &Section = At<Elf64_Shdr>(Elf, Header.e_shoff + uint64_t(Index) * Header.e_shentsize);
    // Only the dynamic symbol table is read, so an object stripped of its static symbols passes
    // the same checks.
    if (Section.sh_type != SHT_DYNSYM) {
      continue;
    }
    // For a symbol table, sh_link is the section index of the string table that holds its names.
    const auto &Strings = At<Elf64_Shdr>(Elf, Header.e_shoff + uint64_t(Section.sh_link) * Header.e_shentsize);
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= Section.sh_size; Offset += sizeof(Elf64_Sym)) {
      const auto &Symbol = At<Elf64_Sym>(Elf, Section.sh_offset + Offset);
      // A zero st_name means the symbol has no name, as with the reserved first entry. A name
      // starting beyond the file is passed over too.
      if (Symbol.st_name == 0 || Strings.sh_offset + Symbol.st_name >= Elf.size()) {
        continue;
      }
      const char *Start = reinterpret_cast<const char *>(Elf.data() + Strings.sh_offset + Symbol.st_name);
      // The length is bounded by the bytes left in the file, so a name without a terminator ends
      // with the file.
      std::string Name(Start, strnlen(Start, Elf.size() - (Strings.sh_offset + Symbol.st_name)));
      if (Symbol.st_shndx == SHN_UNDEF) {
        // A weak undefined symbol may stay unresolved by ELF's rules, so it does not count as a
        // host call.
        if (ELF64_ST_BIND(Symbol.st_info) != STB_WEAK && !IsSanitizerRuntime(Name)) {
          Undefined.push_back(Name);
        }
      } else if (Name == "_ModuleEntryPoint") {
        // Reached for defined symbols only: an entry point that is merely referenced goes into
        // Undefined above and does not count as exported.
        EntryFound = true;
      }
    }
  }
  if (!Undefined.empty()) {
    std::string List;
    for (const auto &Name : Undefined) {
      List += " " + Name;
    }
    Fail("image calls outside the firmware:" + List);
  }
  if (!EntryFound) {
    Fail("image exports no _ModuleEntryPoint");
  }
}

// Copies the structure as it lies in memory and does not grow Out, so the caller must have sized
// the buffer first.
template <typename T> void Put(std::vector<uint8_t> &Out, size_t Offset, const T &Value)
{
  std::memcpy(Out.data() + Offset, &Value, sizeof(T));
}

std::vector<uint8_t> BuildImage(const Options &Opts, const std::vector<uint8_t> &Elf,
                                const std::vector<uint8_t> &PackageList)
{
  // The path is made absolute so that the debugger can find the object from another working
  // directory.
  const std::string PdbPath = std::filesystem::absolute(Opts.Input).string();

  constexpr uint32_t HeaderOffset = sizeof(DosHeader);
  // Must match the number of Pieces built below. It is needed earlier because the header size, and
  // so the first section's file offset, depends on it.
  const uint16_t SectionCount = PackageList.empty() ? 3 : 4;
  const uint32_t HeadersEnd =
      HeaderOffset + 4 + sizeof(FileHeader) + sizeof(OptionalHeader64) + SectionCount * sizeof(SectionHeader);
  const uint32_t SizeOfHeaders = AlignUp(HeadersEnd, FileAlignment);

  // .text: a stub that traps; the code itself runs from the payload.
  const std::vector<uint8_t> Text(16, 0xCC);

  // .rdata: the debug directory and its CodeView record.
  std::vector<uint8_t> Debug(sizeof(DebugDirectoryEntry) + sizeof(RsdsHeader) + PdbPath.size() + 1, 0);
  RsdsHeader Rsds{};
  Rsds.Signature = RsdsSignature;
  // Derives the debug identifier from the contents: byte 0 folds in file bytes 0, 16, 32 and so
  // on, modulo 256. The same object therefore gets the same identifier in each build.
  for (size_t Index = 0; Index < Elf.size(); Index++) {
    Rsds.Guid[Index % 16] = uint8_t(Rsds.Guid[Index % 16] * 31 + Elf[Index]);
  }
  Rsds.Age = 1;
  std::memcpy(Debug.data() + sizeof(DebugDirectoryEntry), &Rsds, sizeof(Rsds));
  std::memcpy(Debug.data() + sizeof(DebugDirectoryEntry) + sizeof(Rsds), PdbPath.c_str(), PdbPath.size() + 1);

  // A piece points at its bytes instead of copying them. That lets the debug entry be filled in
  // after the layout, provided the vector's size stays the same.
  struct Piece {
    const char *Name;
    const std::vector<uint8_t> *Data;
    uint32_t Characteristics;
    uint32_t Rva = 0;
    uint32_t FileOffset = 0;
  };
  // The order matters: the code below takes .text as Pieces[0] and .rdata as Pieces[1].
  std::vector<Piece> Pieces = {{".text", &Text, SectionCode}, {".rdata", &Debug, SectionReadData}};
  if (!PackageList.empty()) {
    Pieces.push_back({PackageListSectionName, &PackageList, SectionReadData});
  }
  Pieces.push_back({PayloadSectionName, &Elf, SectionReadData});
  uint32_t Rva = SectionAlignment;
  uint32_t FileOffset = SizeOfHeaders;
  // Memory and file positions advance separately, each by its own alignment. After the loop Rva is
  // the size of the loaded image and FileOffset the length of the file.
  for (auto &P : Pieces) {
    P.Rva = Rva;
    P.FileOffset = FileOffset;
    Rva = AlignUp(Rva + uint32_t(P.Data->size()), SectionAlignment);
    FileOffset = AlignUp(FileOffset + uint32_t(P.Data->size()), FileAlignment);
  }

  // The entry needs .rdata's final addresses, so it is written into Debug only now, before the
  // section loop copies Debug out.
  DebugDirectoryEntry Entry{};
  Entry.Type = CodeViewType;
  Entry.SizeOfData = uint32_t(Debug.size() - sizeof(DebugDirectoryEntry));
  Entry.AddressOfRawData = Pieces[1].Rva + sizeof(DebugDirectoryEntry);
  Entry.PointerToRawData = Pieces[1].FileOffset + sizeof(DebugDirectoryEntry);
  std::memcpy(Debug.data(), &Entry, sizeof(Entry));

  std::vector<uint8_t> Out(FileOffset, 0);
  DosHeader Dos{};
  Dos.Magic = DosSignature;
  Dos.NewHeaderOffset = HeaderOffset;
  Put(Out, 0, Dos);
  Put(Out, HeaderOffset, PeSignature);

  FileHeader File{};
  File.Machine = MachineX64;
  File.NumberOfSections = SectionCount;
  File.SizeOfOptionalHeader = sizeof(OptionalHeader64);
  File.Characteristics = 0x0022; // executable image, large address aware
  Put(Out, HeaderOffset + 4, File);

  OptionalHeader64 Optional{};
  Optional.Magic = Pe32PlusMagic;
  Optional.SizeOfCode = AlignUp(uint32_t(Text.size()), FileAlignment);
  // Everything after .text counts as initialized data, padding included.
  Optional.SizeOfInitializedData = FileOffset - Pieces[1].FileOffset;
  Optional.AddressOfEntryPoint = Pieces[0].Rva;
  Optional.BaseOfCode = Pieces[0].Rva;
  Optional.SectionAlignment = SectionAlignment;
  Optional.FileAlignment = FileAlignment;
  Optional.SizeOfImage = Rva;
  Optional.SizeOfHeaders = SizeOfHeaders;
  Optional.Subsystem = Opts.Subsystem;
  Optional.NumberOfRvaAndSizes = NumberOfDirectories;
  // The directory's size covers the entry alone; the entry itself points to the CodeView record
  // behind it.
  Optional.Directories[DebugDirectoryIndex] = {Pieces[1].Rva, uint32_t(sizeof(DebugDirectoryEntry))};
  Put(Out, HeaderOffset + 4 + sizeof(FileHeader), Optional);

  size_t SectionOffset = HeaderOffset + 4 + sizeof(FileHeader) + sizeof(OptionalHeader64);
  for (const auto &P : Pieces) {
    SectionHeader Section{};
    // strncpy fills the rest of the field with zeros, and a name that takes the whole field has no
    // terminator, which PE allows.
    std::strncpy(Section.Name, P.Name, sizeof(Section.Name));
    Section.VirtualSize = uint32_t(P.Data->size());
    Section.VirtualAddress = P.Rva;
    Section.SizeOfRawData = AlignUp(uint32_t(P.Data->size()), FileAlignment);
    Section.PointerToRawData = P.FileOffset;
    Section.Characteristics = P.Characteristics;
    Put(Out, SectionOffset, Section);
    SectionOffset += sizeof(SectionHeader);
    std::memcpy(Out.data() + P.FileOffset, P.Data->data(), P.Data->size());
  }
  return Out;
}

// A value is consumed with its option, and an option that comes last without one falls through to
// the usage message. A repeated option replaces the earlier value, but a second input file is
// refused.
Options ParseOptions(int Argc, char **Argv)
{
  Options Opts;
  for (int Index = 1; Index < Argc; Index++) {
    std::string_view Arg = Argv[Index];
    if (Arg == "--subsystem" && Index + 1 < Argc) {
      // Base 0 accepts 0x0A as well as 10. Text that is no number gives 0, which the range check
      // below refuses.
      Opts.Subsystem = uint16_t(std::strtoul(Argv[++Index], nullptr, 0));
    } else if (Arg == "--hii" && Index + 1 < Argc) {
      Opts.PackageList = Argv[++Index];
    } else if (Arg == "--output" && Index + 1 < Argc) {
      Opts.Output = Argv[++Index];
    } else if (!Arg.starts_with("-") && Opts.Input.empty()) {
      Opts.Input = Arg;
    } else {
      Fail("usage: ImageWrap --subsystem 10|11|12 [--hii PACKAGES.bin] --output IMAGE.efi IMAGE.so");
    }
  }
  if (Opts.Input.empty() || Opts.Output.empty() || Opts.Subsystem < 10 || Opts.Subsystem > 12) {
    Fail("usage: ImageWrap --subsystem 10|11|12 [--hii PACKAGES.bin] --output IMAGE.efi IMAGE.so");
  }
  return Opts;
}

} // namespace

int main(int Argc, char **Argv)
{
  const Options Opts = ParseOptions(Argc, Argv);
  const std::vector<uint8_t> Elf = ReadFile(Opts.Input);
  CheckSharedObject(Elf);
  const std::vector<uint8_t> PackageList =
      Opts.PackageList.empty() ? std::vector<uint8_t>() : ReadFile(Opts.PackageList);
  // An empty file given with --hii must stop here, because BuildImage takes an empty list to mean
  // none and would leave the section out.
  if (!Opts.PackageList.empty() && PackageList.size() < 24) {
    Fail("the package list " + Opts.PackageList + " is too short");
  }
  const std::vector<uint8_t> Image = BuildImage(Opts, Elf, PackageList);

  // The image goes to a temporary name first, so a failed write does not replace an existing
  // output. The inner block closes the stream before the rename.
  const std::string Temporary = Opts.Output + ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
    if (!Out) {
      Fail("cannot write " + Temporary);
    }
  }
  std::filesystem::rename(Temporary, Opts.Output);
  return 0;
}
