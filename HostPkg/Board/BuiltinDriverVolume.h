// The board's built-in drivers as images of a volume of their own: each driver's loaded
// image names the volume as its device and FvFile(GUID) as its file, whose user-interface
// section holds the driver's name.
#pragma once

#include "Board.h"
#include "FirmwareVolumeDevice.h"

#include <Protocol/LoadedImage.h>

#include <memory>
#include <string>
#include <vector>

namespace Host {

// {4E7B2C91-0A35-4D68-9F14-B2C63D8E5A07}
inline constexpr EFI_GUID kBuiltinDriverVolumeGuid = {
    0x4E7B2C91, 0x0A35, 0x4D68, {0x9F, 0x14, 0xB2, 0xC6, 0x3D, 0x8E, 0x5A, 0x07}};

class BuiltinDriverVolume {
public:
  // Publishes the volume for every built-in driver there is now (a loaded image that the
  // image loader did not load, with a driver binding and names).
  explicit BuiltinDriverVolume(Board &B);
  ~BuiltinDriverVolume();
  BuiltinDriverVolume(const BuiltinDriverVolume &) = delete;
  BuiltinDriverVolume &operator=(const BuiltinDriverVolume &) = delete;

  EFI_STATUS Status() const { return Status_; }
  const FirmwareVolumeDevice *Volume() const { return Volume_.get(); }

private:
  struct Driver {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded;
    std::vector<UINT8> FilePath;
  };
  Board &Board_;
  std::unique_ptr<FirmwareVolumeDevice> Volume_;
  std::vector<Driver> Drivers_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
