// Reading an image's bytes for LoadImage, apart from the PE reader and the image life cycle.
#pragma once

#include "ImageFile.h"

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include <string>

namespace Host {

class Board;

// The file DevicePath names: a firmware volume's file (its PE32 section, else the whole
// file), else a file through the simple file system the path leads to, else what the
// path's load-file protocol gives (LoadFile2 only when not BootPolicy). DeviceHandle is
// the handle the bytes came through; EFI_NOT_FOUND when none serves the path.
EFI_STATUS ReadImageFile(Board &B, BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File,
                         EFI_HANDLE &DeviceHandle);

// The user-interface name of the firmware-volume file a path names, for reports; empty
// when the path names none or the file has no name.
std::string FirmwareVolumeFileName(Board &B, EFI_DEVICE_PATH_PROTOCOL *DevicePath);

} // namespace Host
