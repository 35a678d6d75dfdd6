// The driver of the board's disks: starts on a controller with the board-private disk
// protocol and publishes the disk's block I/O and disk I/O on it.
#pragma once

#include "BuiltinDriver.h"

namespace Host {

class BlockDeviceDriver : public BuiltinDriver {
public:
  explicit BlockDeviceDriver(Board &B);

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;
};

} // namespace Host
