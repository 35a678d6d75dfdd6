// The platform driver that starts the managed network service on every controller
// with the simple network protocol; its children are child handles of the controller.
#pragma once

#include "BuiltinDriver.h"
#include "MnpService.h"

#include <map>
#include <memory>

namespace Host {

class ManagedNetworkDriver : public BuiltinDriver {
public:
  explicit ManagedNetworkDriver(Board &B);
  ~ManagedNetworkDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  MnpService *ServiceOn(EFI_HANDLE Controller);

private:
  std::map<EFI_HANDLE, std::unique_ptr<MnpService>> Services_;
};

} // namespace Host
