// The platform driver that starts the ARP service on every controller with the managed
// network service binding; its children are child handles of the service's MNP child.
#pragma once

#include "ArpService.h"
#include "BuiltinDriver.h"

#include <map>
#include <memory>

namespace Host {

class ArpDriver : public BuiltinDriver {
public:
  explicit ArpDriver(Board &B);
  ~ArpDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  ArpService *ServiceOn(EFI_HANDLE Controller);

private:
  std::map<EFI_HANDLE, std::unique_ptr<ArpService>> Services_;
};

} // namespace Host
