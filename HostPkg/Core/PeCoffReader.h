// Reading PE32+ images: the headers checked against the file, the image laid out at its
// section addresses, and its base relocations applied.
#pragma once

#include <Uefi.h>

#include "PeCoff.h"

#include <span>
#include <vector>

namespace Host::PeCoff {

// What the loader needs of a PE32+ file, once its headers have been checked.
struct PeLayout {
  UINT16 Subsystem = 0;
  UINT16 Characteristics = 0;
  UINT64 ImageBase = 0; // the preferred base
  UINT32 SizeOfImage = 0;
  UINT32 SizeOfHeaders = 0;
  UINT32 SectionAlignment = 0;
  UINT32 EntryPoint = 0;
  DataDirectory Relocations{};
  std::vector<SectionHeader> Sections;
  const SectionHeader *Payload = nullptr;
  const SectionHeader *PackageList = nullptr;
};

// The most sections an image may have.
constexpr UINT16 MaxSections = 96;
constexpr UINT32 BaseRelocationDirectoryIndex = 5;
constexpr UINT16 RelocsStripped = 0x0001; // file characteristic
constexpr UINT32 SectionExecutable = 0x20000000;
constexpr UINT32 SectionWritable = 0x80000000;
constexpr UINT32 SectionContainsCode = 0x00000020;

// A bad or truncated file is EFI_LOAD_ERROR; a well-formed image this board cannot run
// (another machine, not a UEFI subsystem) is EFI_UNSUPPORTED. An image with the payload
// section is the board's own; one without is a plain image, whose entry point must lie
// in a code section.
EFI_STATUS ParsePe(std::span<const UINT8> File, PeLayout &Layout);

// The image's headers and sections copied into Image, which is SizeOfImage bytes or more
// and zeroed; Skip, a section of Layout, is left as it is.
void LayOutImage(std::span<const UINT8> File, const PeLayout &Layout, std::span<UINT8> Image,
                 const SectionHeader *Skip = nullptr);

// Applies the base relocations of the image laid out in Image for its new base. Blocks
// outside the image or of a bad size are EFI_LOAD_ERROR, a fixup type other than
// absolute, high-low or dir64 EFI_UNSUPPORTED.
EFI_STATUS RelocateImage(std::span<UINT8> Image, const PeLayout &Layout, UINT64 NewBase);

} // namespace Host::PeCoff
