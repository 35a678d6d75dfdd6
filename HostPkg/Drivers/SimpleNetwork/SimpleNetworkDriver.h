// The platform driver that puts the simple network protocol on every network
// controller of the board (a handle with the host NIC protocol).
#pragma once

#include "BuiltinDriver.h"
#include "SimpleNetworkInterface.h"

#include <map>
#include <memory>

namespace Host {

class SimpleNetworkDriver : public BuiltinDriver {
public:
  explicit SimpleNetworkDriver(Board &B);
  ~SimpleNetworkDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // The interface started on Controller, if any.
  SimpleNetworkInterface *InterfaceOn(EFI_HANDLE Controller);

private:
  std::map<EFI_HANDLE, std::unique_ptr<SimpleNetworkInterface>> Interfaces_;
};

} // namespace Host
