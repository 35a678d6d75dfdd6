#include "DriverModel.h"

#include "Board.h"

namespace Host {

DriverModel::DriverModel(Board &) {}
DriverModel::~DriverModel() = default;
void DriverModel::Install(EFI_BOOT_SERVICES &) {}
EFI_STATUS DriverModel::ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS DriverModel::DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }

} // namespace Host
