// The platform driver that starts the DHCPv4 service on every controller with the
// managed network service binding that the board lets have one; its children are child
// handles of the service's MNP child.
#pragma once

#include "Dhcp4Service.h"
#include "ServiceBindingDriver.h"

#include <functional>

namespace Host {

class Dhcp4Driver : public ServiceBindingDriver<Dhcp4Service> {
public:
  explicit Dhcp4Driver(Board &B);

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // Which controllers get the service (all when unset).
  void SetAllowed(std::function<bool(EFI_HANDLE Controller)> Allowed) { Allowed_ = std::move(Allowed); }

private:
  bool Admits(EFI_HANDLE Controller) override { return !Allowed_ || Allowed_(Controller); }

  std::function<bool(EFI_HANDLE Controller)> Allowed_;
};

} // namespace Host
