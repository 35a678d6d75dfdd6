// ConnectController and DisconnectController over driver binding protocols.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

class DriverModel {
public:
  explicit DriverModel(Board &B);
  ~DriverModel();
  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
};

} // namespace Host
