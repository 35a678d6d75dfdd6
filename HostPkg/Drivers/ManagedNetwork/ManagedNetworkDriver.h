// The platform driver that starts the managed network service on every controller
// with the simple network protocol, with the controller's VLAN configuration; its
// children are child handles of the controller: the managed network children, and the
// VLANs' handles, whose own children are child handles of theirs.
#pragma once

#include "MnpService.h"
#include "ServiceBindingDriver.h"

#include <Protocol/SimpleNetwork.h>

namespace Host {

class ManagedNetworkDriver : public ServiceBindingDriver<MnpService, EFI_SIMPLE_NETWORK_PROTOCOL> {
public:
  explicit ManagedNetworkDriver(Board &B);
  ~ManagedNetworkDriver() override;

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // The service of a controller or of a VLAN's handle.
  MnpService *ServiceOn(EFI_HANDLE Controller);

private:
  EFI_STATUS Publish(MnpService &Running) override;
  EFI_STATUS Withdraw(MnpService &Running) override;
  void Listed(MnpService &Running) override;
  EFI_STATUS StopChild(MnpService &Running, EFI_HANDLE Child) override;
  EFI_STATUS StopChildren(MnpService &Running) override;
};

} // namespace Host
