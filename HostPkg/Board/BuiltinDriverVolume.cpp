/*
 * Gives built-in drivers a place in a firmware volume made in memory, so that their loaded images
 * name a device and a file as images read from a volume do. The constructor gathers the drivers,
 * builds one volume from their names and, once it is published, points their loaded images at it.
 * Those pointers lead into the path bytes kept in Drivers_, so the destructor takes them back
 * before the members go.
 */
#include "BuiltinDriverVolume.h"

#include "ImageFolderVolume.h"
#include "Images.h"
#include "ProtocolDatabase.h"

#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <string>

namespace Host {

namespace {

// An empty result stands for every failure, and the constructor leaves such a driver out.
std::u16string DriverName(Board &B, EFI_HANDLE Handle)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(B.Protocols().HandleProtocol(Handle, &gEfiComponentName2ProtocolGuid, &Interface))) {
    return {};
  }
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  CHAR16 *Name = nullptr;
  if (EFI_ERROR(Names->GetDriverName(Names, "en", &Name)) || Name == nullptr) {
    return {};
  }
  return Name;
}

// Cuts each character to one byte. The result only feeds the file GUID; the user-interface section
// keeps the full name.
std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

// FvFile(Name) and the end node.
std::vector<UINT8> FvFilePath(const EFI_GUID &Name)
{
  // 24 bytes: a 4-byte header, the 16-byte GUID and the 4-byte end node. The high length bytes
  // stay 0 from the fill.
  std::vector<UINT8> Path(4 + sizeof(EFI_GUID) + END_DEVICE_PATH_LENGTH, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_PIWG_FW_FILE_DP;
  Path[2] = UINT8(4 + sizeof(EFI_GUID));
  std::memcpy(Path.data() + 4, &Name, sizeof(Name));
  Path[4 + sizeof(EFI_GUID)] = END_DEVICE_PATH_TYPE;
  Path[5 + sizeof(EFI_GUID)] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[6 + sizeof(EFI_GUID)] = END_DEVICE_PATH_LENGTH;
  return Path;
}

} // namespace

BuiltinDriverVolume::BuiltinDriverVolume(Board &B) : Board_(B)
{
  std::vector<FvFile> Files;
  for (EFI_HANDLE Handle : B.Protocols().HandlesWith(gEfiLoadedImageProtocolGuid)) {
    VOID *Loaded = nullptr;
    VOID *Binding = nullptr;
    if (B.Images().IsImage(Handle) ||
        EFI_ERROR(B.Protocols().HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Loaded)) ||
        EFI_ERROR(B.Protocols().HandleProtocol(Handle, &gEfiDriverBindingProtocolGuid, &Binding))) {
      continue;
    }
    const std::u16string Name = DriverName(B, Handle);
    if (Name.empty()) {
      continue;
    }
    const EFI_GUID FileName = FileGuidOf(Narrow(Name));
    FvSection Ui{EFI_SECTION_USER_INTERFACE, {}};
    // The extra character is the terminating null that the section's text needs.
    Ui.Data.resize((Name.size() + 1) * sizeof(CHAR16));
    std::memcpy(Ui.Data.data(), Name.c_str(), Ui.Data.size());
    Files.push_back({FileName, EFI_FV_FILETYPE_DRIVER, {Ui}});
    Drivers_.push_back({static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded), FvFilePath(FileName)});
  }
  const std::vector<UINT8> Image = BuildFirmwareVolume(kBuiltinDriverVolumeGuid, Files);
  Volume_ = std::make_unique<FirmwareVolumeDevice>(B, Image);
  Status_ = Volume_->Status();
  if (EFI_ERROR(Status_)) {
    return;
  }
  // Done after the status check, so a failed volume leaves the loaded images unchanged.
  for (Driver &D : Drivers_) {
    D.Loaded->DeviceHandle = Volume_->Handle();
    D.Loaded->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(D.FilePath.data());
  }
}

BuiltinDriverVolume::~BuiltinDriverVolume()
{
  for (Driver &D : Drivers_) {
    // A loaded image that has since been given another device is left alone.
    if (Volume_ != nullptr && D.Loaded->DeviceHandle == Volume_->Handle()) {
      D.Loaded->DeviceHandle = nullptr;
      D.Loaded->FilePath = nullptr;
    }
  }
}

} // namespace Host
