// Driver images at boot: the dispatch list's files of the main volume, then the images
// named on the command line, then every controller connected, then the lock point.
#pragma once

#include "Board.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

class FirmwareVolumeDevice;

// The driver files of the main volume that the board starts, in this order, those
// present: the configuration database first, then the board's own driver images, then
// the system's other drivers.
inline constexpr std::string_view kDriverDispatchList[] = {
    "Knobstore.efi", "DevicePathText.efi", "Formpane.efi", "Leafmount.efi", "Routewell.efi", "Tagwarden.efi",
};

struct DriverDispatchOptions {
  std::filesystem::path ImageDir;
  std::vector<std::string> Drivers; // --driver: files, or names in the image folder
  bool DispatchList = true;         // cleared by --no-drivers
  bool ConnectAll = true;           // cleared by --no-connect
};

// An image file as the board loads it: from the main volume when the file is one of its
// files, else from its bytes with a file-path node of its name. EFI_NOT_FOUND with
// Error when the file cannot be read.
EFI_STATUS LoadBoardImage(Board &B, const FirmwareVolumeDevice *MainVolume, const std::filesystem::path &ImageDir,
                          const std::filesystem::path &File, EFI_HANDLE *Image, std::string &Error);

// Where the command line's image name lies: a name without a folder is one of the image
// folder's.
std::filesystem::path ImageFileFor(const std::filesystem::path &ImageDir, const std::string &Name);

// The --driver files of Drivers, each one there; false with Error naming the first missing.
bool FindDriverImages(const std::filesystem::path &ImageDir, const std::vector<std::string> &Drivers,
                      std::vector<std::filesystem::path> &Files, std::string &Error);

// Starts the drivers and connects the controllers. A driver that fails to load or start is
// reported on stderr and the boot goes on; false with Error only when a --driver file
// cannot be read.
bool DispatchDriverImages(Board &B, const FirmwareVolumeDevice *MainVolume, const DriverDispatchOptions &Options,
                          std::string &Error);

} // namespace Host
