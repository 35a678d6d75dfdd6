// Fuzz target: any bytes as a PE32+ image. What the reader accepts lies inside the file
// and the image; a plain image's entry lies in it, and the image lays out and relocates
// touching only its own bytes, with one of the loader's statuses.
#include "PeCoffReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

// Larger images are refused by the loader before layout; the fuzzer need not allocate them.
constexpr uint32_t kMaxImage = 16u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  using namespace Host::PeCoff;
  const std::span<const UINT8> File(Data, Size);
  PeLayout Layout;
  if (EFI_ERROR(ParsePe(File, Layout))) {
    return 0;
  }
  Require(Layout.SizeOfHeaders <= Size && Layout.SizeOfHeaders <= Layout.SizeOfImage);
  for (const SectionHeader &Section : Layout.Sections) {
    Require(uint64_t(Section.PointerToRawData) + Section.SizeOfRawData <= Size);
    Require(uint64_t(Section.VirtualAddress) + Section.VirtualSize <= Layout.SizeOfImage);
  }
  if (Layout.Payload != nullptr || Layout.SizeOfImage > kMaxImage) {
    return 0;
  }
  Require(Layout.EntryPoint < Layout.SizeOfImage);
  std::vector<UINT8> Image(Layout.SizeOfImage, 0);
  LayOutImage(File, Layout, Image);
  const UINT64 NewBase = Layout.ImageBase ^ 0x5A5A5000;
  const EFI_STATUS Status = RelocateImage(Image, Layout, NewBase);
  Require(Status == EFI_SUCCESS || Status == EFI_LOAD_ERROR || Status == EFI_UNSUPPORTED);
  return 0;
}
