// The PE32+ layout of the board's images: written by the image wrapper, read by the loader.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace Host::PeCoff {

// Multi-byte values are little-endian, so the low byte 0x4D, "M", comes first in the file.
constexpr uint16_t DosSignature = 0x5A4D;    // "MZ"
constexpr uint32_t PeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t MachineX64 = 0x8664;
constexpr uint16_t Pe32PlusMagic = 0x020B;
constexpr uint32_t CodeViewType = 2;
constexpr uint32_t RsdsSignature = 0x53445352; // "RSDS"
// Index into OptionalHeader64::Directories of the entry that locates the DebugDirectoryEntry
// records.
constexpr uint32_t DebugDirectoryIndex = 6;
constexpr uint32_t NumberOfDirectories = 16;
// Sections start at multiples of this in memory but of FileAlignment in the file, so a section's
// address and its file offset generally differ.
constexpr uint32_t SectionAlignment = 0x1000;
constexpr uint32_t FileAlignment = 0x200;
// The section that holds the ELF shared object built from the image's code.
constexpr char PayloadSectionName[] = ".hostelf";
// The section that holds the image's HII package list, when it carries one.
constexpr char PackageListSectionName[] = ".hiipkg";

#pragma pack(push, 1)
// Packing to one byte puts NewHeaderOffset at offset 60, where the format expects it; it gives the
// file offset of the PE signature.
struct DosHeader {
  uint16_t Magic;
  uint8_t Unused[58];
  uint32_t NewHeaderOffset; // e_lfanew
};
static_assert(sizeof(DosHeader) == 64);

struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  // The section table begins this many bytes after the file header, 240 with the OptionalHeader64
  // below.
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

// The fixed fields take 112 bytes and the 16 directories of 8 bytes take 128, which makes the 240
// asserted below.
struct OptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  DataDirectory Directories[NumberOfDirectories];
};
static_assert(sizeof(OptionalHeader64) == 240);

struct SectionHeader {
  // Not NUL-terminated when all 8 bytes are used, as with ".hostelf"; comparisons must be limited
  // to 8 bytes. ".hiipkg" leaves room for one NUL.
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct DebugDirectoryEntry {
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint32_t Type;
  uint32_t SizeOfData;
  // Relative to the loaded image, whereas PointerToRawData is an offset in the file; both lead to
  // the same data.
  uint32_t AddressOfRawData;
  uint32_t PointerToRawData;
};
static_assert(sizeof(DebugDirectoryEntry) == 28);

struct RsdsHeader {
  uint32_t Signature;
  uint8_t Guid[16];
  uint32_t Age;
  // NUL-terminated path follows.
};
// The path starts at byte 24 of the record, so padding here would shift it.
static_assert(sizeof(RsdsHeader) == 24);
#pragma pack(pop)

constexpr uint32_t SectionCode = 0x60000020;     // code, execute, read
constexpr uint32_t SectionReadData = 0x40000040; // initialized data, read

inline uint32_t AlignUp(uint32_t Value, uint32_t Alignment)
{
  // Alignment must be a power of two, and Value + Alignment - 1 must fit in 32 bits. With 0x200,
  // 0x1234 becomes 0x1400 and 0x1400 stays as it is.
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

} // namespace Host::PeCoff
