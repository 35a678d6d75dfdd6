// Firmware volume images: a volume built from files and sections, and the reading of
// one (files by name or in order, sections by type and instance).
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Host {

struct FvSection {
  EFI_SECTION_TYPE Type = EFI_SECTION_RAW;
  std::vector<UINT8> Data; // without the section header
  // When set, the section's bytes are the SourceSize bytes of this host file instead of
  // Data, read straight into their place when the volume is written.
  std::filesystem::path Source = {};
  UINT64 SourceSize = 0;
};

struct FvFile {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_FREEFORM;
  std::vector<FvSection> Sections;
};

// The usual file of an image: a PE32 section with the image and a user-interface section
// with its name.
FvFile ImageFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::vector<UINT8> Image, const std::u16string &UiName);
// Any other file: its bytes as one raw section of a free-form file.
FvFile RawFile(const EFI_GUID &Name, std::vector<UINT8> Bytes);

// A volume of the second firmware file system (the third when a file needs the large
// header) with erase polarity 1, its name in the extension header.
std::vector<UINT8> BuildFirmwareVolume(const EFI_GUID &VolumeName, std::span<const FvFile> Files);
// The size of that volume, and the volume written into Out of exactly that size; false
// with Error when a source file cannot be read whole.
UINT64 FirmwareVolumeSize(std::span<const FvFile> Files);
bool WriteFirmwareVolume(const EFI_GUID &VolumeName, std::span<const FvFile> Files, std::span<UINT8> Out,
                         std::string &Error);

// A view of one file of a volume image.
struct FvFileView {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = 0;
  EFI_FFS_FILE_ATTRIBUTES Attributes = 0;
  std::span<const UINT8> Data; // the file's contents after its header
};

// Reads a volume image that lies in memory; every offset is checked against its bounds.
class FirmwareVolumeImage {
public:
  explicit FirmwareVolumeImage(std::span<const UINT8> Bytes);

  bool IsValid() const { return Valid_; }
  const EFI_GUID &Name() const { return Name_; }

  // The files in volume order, pad files left out.
  const std::vector<FvFileView> &Files() const { return Files_; }
  const FvFileView *FindFile(const EFI_GUID &Name) const;
  // The data of the Instance-th section of type Type (0 is the first), without its header.
  static std::optional<std::span<const UINT8>> FindSection(const FvFileView &File, EFI_SECTION_TYPE Type,
                                                           UINTN Instance);

private:
  bool Parse(std::span<const UINT8> Bytes);

  bool Valid_ = false;
  EFI_GUID Name_{};
  std::vector<FvFileView> Files_;
};

} // namespace Host
