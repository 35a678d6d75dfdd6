// The platform driver of a network service: on every controller with the managed network
// service binding (that the driver admits) it starts one Service and installs its service
// binding; Stop on the controller, or on the service's MNP child while the managed network
// service takes that child away, destroys the children and then the service.
#pragma once

#include "Board.h"
#include "BuiltinDriver.h"
#include "MnpClient.h"
#include "ProtocolDatabase.h"

#include <Protocol/ManagedNetwork.h>

#include <map>
#include <memory>
#include <string>

namespace Host {

template <class Service> class ServiceBindingDriver : public BuiltinDriver {
public:
  ~ServiceBindingDriver() override
  {
    ProtocolDatabase &Protocols = Owner().Protocols();
    for (auto &[Controller, Running] : Services_) {
      if (Protocols.IsValidHandle(Controller)) {
        Protocols.UninstallProtocolInterface(Controller, &ServiceBindingGuid_, Running->ServiceBinding());
      }
    }
    Services_.clear();
  }

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override
  {
    if (Services_.count(Controller) != 0) {
      return EFI_ALREADY_STARTED;
    }
    if (!Admits(Controller)) {
      return EFI_UNSUPPORTED;
    }
    return Owner().Protocols().OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                            ImageHandle(), Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override
  {
    if (Services_.count(Controller) != 0) {
      return EFI_ALREADY_STARTED;
    }
    auto Started = std::make_unique<Service>(Owner(), Controller, ImageHandle());
    EFI_STATUS Status = Started->Status();
    if (!EFI_ERROR(Status)) {
      EFI_HANDLE Handle = Controller;
      Status = Owner().Protocols().InstallProtocolInterface(&Handle, &ServiceBindingGuid_, EFI_NATIVE_INTERFACE,
                                                            Started->ServiceBinding());
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Services_[Controller] = std::move(Started);
    return EFI_SUCCESS;
  }

  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override
  {
    auto Found = Services_.find(Controller);
    const bool ViaMnpChild = Found == Services_.end();
    if (ViaMnpChild) {
      Found = Services_.begin();
      while (Found != Services_.end() && Found->second->MnpChildHandle() != Controller) {
        ++Found;
      }
    }
    if (Found == Services_.end()) {
      return EFI_DEVICE_ERROR;
    }
    MnpClient &Running = *Found->second;
    if (NumberOfChildren != 0) {
      EFI_STATUS Result = EFI_SUCCESS;
      for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
        const EFI_STATUS Status = Running.DestroyChild(ChildHandleBuffer[Index]);
        if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
          Result = Status;
        }
      }
      return Result;
    }
    for (EFI_HANDLE Child : Running.ChildHandles()) {
      const EFI_STATUS Status = Running.DestroyChild(Child);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (ViaMnpChild) {
      Running.Detach();
    }
    const EFI_STATUS Status =
        Owner().Protocols().UninstallProtocolInterface(Found->first, &ServiceBindingGuid_, Running.ServiceBinding());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Services_.erase(Found);
    return EFI_SUCCESS;
  }

  Service *ServiceOn(EFI_HANDLE Controller)
  {
    const auto Found = Services_.find(Controller);
    return Found == Services_.end() ? nullptr : Found->second.get();
  }

protected:
  // Binding: the GUID of the service binding the driver installs on each controller.
  ServiceBindingDriver(Board &B, std::u16string Name, UINT32 Version, const EFI_GUID &Binding)
      : BuiltinDriver(B, std::move(Name), Version), ServiceBindingGuid_(Binding)
  {
  }

  // Whether the controller may have the service at all.
  virtual bool Admits(EFI_HANDLE Controller) { return true; }

private:
  const EFI_GUID &ServiceBindingGuid_;
  std::map<EFI_HANDLE, std::unique_ptr<Service>> Services_;
};

} // namespace Host
