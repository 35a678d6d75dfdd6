// Fuzz target: any bytes as a firmware volume image. The reader checks every offset
// against the image: each file it lists and each section it finds lies inside the
// bytes, and a file found by name is one of the files listed.
#include "FirmwareVolumeImage.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

bool Inside(std::span<const UINT8> Part, const uint8_t *Data, size_t Size)
{
  return Part.empty() || (Part.data() >= Data && Part.data() + Part.size() <= Data + Size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  const Host::FirmwareVolumeImage Volume(std::span<const UINT8>(Data, Size));
  if (!Volume.IsValid()) {
    Require(Volume.Files().empty());
    return 0;
  }
  for (const Host::FvFileView &File : Volume.Files()) {
    Require(Inside(File.Data, Data, Size));
    Require(Volume.FindFile(File.Name) != nullptr);
    for (EFI_SECTION_TYPE Type : {EFI_SECTION_PE32, EFI_SECTION_USER_INTERFACE, EFI_SECTION_RAW}) {
      for (UINTN Instance = 0; Instance < 3; Instance++) {
        const auto Section = Host::FirmwareVolumeImage::FindSection(File, Type, Instance);
        if (!Section) {
          break;
        }
        Require(Inside(*Section, File.Data.data(), File.Data.size()));
      }
    }
  }
  return 0;
}
