// The platform driver that starts the ARP service on every controller with the managed
// network service binding; its children are child handles of the service's MNP child.
#pragma once

#include "ArpService.h"
#include "ServiceBindingDriver.h"

namespace Host {

class ArpDriver : public ServiceBindingDriver<ArpService> {
public:
  explicit ArpDriver(Board &B);

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;
};

} // namespace Host
