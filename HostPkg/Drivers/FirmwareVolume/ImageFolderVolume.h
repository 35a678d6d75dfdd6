// The board's main firmware volume, made of the image folder.
//
// Every regular file of the folder becomes a file of the volume, in name order; the
// loader's intermediate objects (*.so) and the configuration databases and VPD bytes
// (*.pcd, *.vpd) are left out. A PE image (*.efi) is an application or a driver file, by
// its subsystem, with a PE32 section holding the image and a user-interface section
// holding its file name, then, when a database NAME.pcd lies beside NAME.efi, a raw
// section holding it; any other file is a free-form file with one raw section. A file's name GUID is the one the system
// expects for it (the front page and the configuration database read their own files, the board's device tree
// hostboard.dtb is the default device-tree file), else one derived from its name: two 64-bit FNV-1a hashes of the
// lower-case name, with the version (8) and variant bits set, so it stays the same from build to build.
#pragma once

#include "FirmwareVolumeDevice.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

inline constexpr EFI_GUID kMainVolumeGuid = {
    0x7A3C19E2, 0x5B64, 0x4F0D, {0x9E, 0x21, 0xC8, 0x4D, 0x6A, 0x0B, 0x3F, 0x57}};
// Where the main volume lies: the bottom of the page heap, which the board's top-down
// page allocator reaches last, so paths to it stay the same from run to run.
inline constexpr EFI_PHYSICAL_ADDRESS kMainVolumeBase = 0x40000000;

inline constexpr EFI_GUID kDefaultDtbFileGuid = {
    0x25462CDA, 0x221F, 0x47DF, {0xAC, 0x1D, 0x25, 0x9C, 0xFA, 0xA4, 0xE3, 0x26}};

EFI_GUID FileGuidOf(std::string_view FileName);

// The default device-tree file of the volume in place of the folder's: none, or the
// bytes of File as its one raw section.
struct DeviceTreeChoice {
  bool None = false;
  std::filesystem::path File; // empty: the folder's own
};

// The volume's files for the folder's contents; false with Error when a file cannot be read.
bool FilesOfImageFolder(const std::filesystem::path &Folder, std::vector<FvFile> &Files, std::string &Error);

// Builds and publishes the main volume; nullptr with Error on a failure.
std::unique_ptr<FirmwareVolumeDevice> PublishImageFolderVolume(Board &B, const std::filesystem::path &Folder,
                                                               std::string &Error,
                                                               const DeviceTreeChoice &DeviceTree = {});

// The device path of a file of a volume: the volume's path and an FvFile node.
std::vector<UINT8> FvFileDevicePath(const FirmwareVolumeDevice &Volume, const EFI_GUID &FileName);

} // namespace Host
