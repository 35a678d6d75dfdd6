// The platform driver that starts the DHCPv4 service on every controller with the
// managed network service binding that the board lets have one; its children are child
// handles of the service's MNP child.
#pragma once

#include "Dhcp4Service.h"
#include "BuiltinDriver.h"

#include <functional>
#include <map>
#include <memory>

namespace Host {

class Dhcp4Driver : public BuiltinDriver {
public:
  explicit Dhcp4Driver(Board &B);
  ~Dhcp4Driver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  Dhcp4Service *ServiceOn(EFI_HANDLE Controller);
  // Which controllers get the service (all when unset).
  void SetAllowed(std::function<bool(EFI_HANDLE Controller)> Allowed) { Allowed_ = std::move(Allowed); }

private:
  std::map<EFI_HANDLE, std::unique_ptr<Dhcp4Service>> Services_;
  std::function<bool(EFI_HANDLE Controller)> Allowed_;
};

} // namespace Host
