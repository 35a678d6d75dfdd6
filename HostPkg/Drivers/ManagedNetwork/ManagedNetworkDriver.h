// The platform driver that starts the managed network service on every controller
// with the simple network protocol, with the controller's VLAN configuration; its
// children are child handles of the controller: the managed network children, and the
// VLANs' handles, whose own children are child handles of theirs.
#pragma once

#include "BuiltinDriver.h"
#include "MnpService.h"
#include "VlanConfig.h"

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

  // The service of a controller or of a VLAN's handle.
  MnpService *ServiceOn(EFI_HANDLE Controller);
  VlanConfig *VlansOf(EFI_HANDLE Controller);

private:
  struct Controlled {
    std::unique_ptr<MnpService> Service;
    std::unique_ptr<VlanConfig> Vlans;
  };
  EFI_STATUS StopChild(Controlled &On, EFI_HANDLE Child);

  std::map<EFI_HANDLE, Controlled> Services_;
};

} // namespace Host
