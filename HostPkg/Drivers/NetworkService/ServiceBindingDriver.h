// The platform driver of a network service: on every controller with the protocol the
// service runs over (that the driver admits) it starts one Service and installs its
// service binding. A service over the managed network tests for the managed network
// service binding; Stop on its MNP child, while the managed network service takes that
// child away, stops it too. A driver whose Opened type is not void opens that protocol
// by driver for as long as the service runs and hands it to the Service. Stop destroys
// the children and then the service.
#pragma once

#include "Board.h"
#include "BuiltinDriver.h"
#include "MnpClient.h"
#include "ProtocolDatabase.h"

#include <Protocol/ManagedNetwork.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Host {

template <class Service, class Opened = void> class ServiceBindingDriver : public BuiltinDriver {
public:
  ~ServiceBindingDriver() override
  {
    ProtocolDatabase &Protocols = Owner().Protocols();
    for (auto &[Controller, Running] : Services_) {
      const bool Valid = Protocols.IsValidHandle(Controller);
      if (Valid) {
        Protocols.UninstallProtocolInterface(Controller, &ServiceBindingGuid_, Running->ServiceBinding());
      }
      Running.reset();
      if (Valid) {
        CloseOpened(Controller);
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
    if constexpr (kOverMnp) {
      return Owner().Protocols().OpenProtocol(Controller, &ConsumedGuid_, nullptr, ImageHandle(), Controller,
                                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
    } else {
      Opened *Interface = nullptr;
      const EFI_STATUS Status = OpenOpened(Controller, &Interface);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      CloseOpened(Controller);
      return EFI_SUCCESS;
    }
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override
  {
    if (Services_.count(Controller) != 0) {
      return EFI_ALREADY_STARTED;
    }
    std::unique_ptr<Service> Started;
    if constexpr (kOverMnp) {
      Started = std::make_unique<Service>(Owner(), Controller, ImageHandle());
    } else {
      Opened *Interface = nullptr;
      const EFI_STATUS Status = OpenOpened(Controller, &Interface);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Started = std::make_unique<Service>(Owner(), Controller, ImageHandle(), Interface);
    }
    ProtocolDatabase &Protocols = Owner().Protocols();
    EFI_STATUS Status = Started->Status();
    if (!EFI_ERROR(Status)) {
      EFI_HANDLE Handle = Controller;
      Status = Protocols.InstallProtocolInterface(&Handle, &ServiceBindingGuid_, EFI_NATIVE_INTERFACE,
                                                  Started->ServiceBinding());
      if (!EFI_ERROR(Status)) {
        Status = Publish(*Started);
        if (EFI_ERROR(Status)) {
          Protocols.UninstallProtocolInterface(Controller, &ServiceBindingGuid_, Started->ServiceBinding());
        }
      }
    }
    if (EFI_ERROR(Status)) {
      Started.reset();
      CloseOpened(Controller);
      return Status;
    }
    Service &Running = *Started;
    Services_[Controller] = std::move(Started);
    Listed(Running);
    return EFI_SUCCESS;
  }

  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override
  {
    auto Found = Services_.find(Controller);
    const bool ViaMnpChild = Found == Services_.end();
    if constexpr (kOverMnp) {
      if (ViaMnpChild) {
        Found = Services_.begin();
        while (Found != Services_.end() && Found->second->MnpChildHandle() != Controller) {
          ++Found;
        }
      }
    }
    if (Found == Services_.end()) {
      return EFI_DEVICE_ERROR;
    }
    Service &Running = *Found->second;
    if (NumberOfChildren != 0) {
      EFI_STATUS Result = EFI_SUCCESS;
      for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
        const EFI_STATUS Status = StopChild(Running, ChildHandleBuffer[Index]);
        if (EFI_ERROR(Status)) {
          Result = Status;
        }
      }
      return Result;
    }
    EFI_STATUS Status = StopChildren(Running);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if constexpr (kOverMnp) {
      if (ViaMnpChild) {
        Running.Detach();
      }
    }
    Status = Withdraw(Running);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ProtocolDatabase &Protocols = Owner().Protocols();
    Status = Protocols.UninstallProtocolInterface(Found->first, &ServiceBindingGuid_, Running.ServiceBinding());
    if (EFI_ERROR(Status)) {
      Publish(Running);
      return Status;
    }
    const EFI_HANDLE Stopped = Found->first;
    Services_.erase(Found);
    CloseOpened(Stopped);
    return EFI_SUCCESS;
  }

  Service *ServiceOn(EFI_HANDLE Controller)
  {
    const auto Found = Services_.find(Controller);
    return Found == Services_.end() ? nullptr : Found->second.get();
  }

protected:
  // Binding: the GUID of the service binding the driver installs on each controller;
  // Consumed: that of the protocol the service runs over.
  ServiceBindingDriver(Board &B, std::u16string Name, UINT32 Version, const EFI_GUID &Binding,
                       const EFI_GUID &Consumed = gEfiManagedNetworkServiceBindingProtocolGuid)
      : BuiltinDriver(B, std::move(Name), Version), ServiceBindingGuid_(Binding), ConsumedGuid_(Consumed)
  {
  }

  // Whether the controller may have the service at all.
  virtual bool Admits(EFI_HANDLE Controller) { return true; }
  // What the driver installs on a controller beside the service binding (after it), and
  // takes away before it.
  virtual EFI_STATUS Publish(Service &Running) { return EFI_SUCCESS; }
  virtual EFI_STATUS Withdraw(Service &Running) { return EFI_SUCCESS; }
  // Once the service is listed for its controller.
  virtual void Listed(Service &Running) {}
  // Stops one child handle that Stop names.
  virtual EFI_STATUS StopChild(Service &Running, EFI_HANDLE Child)
  {
    // Through the base: the instance type may be incomplete where the driver is declared.
    const EFI_STATUS Status = static_cast<ServiceBase &>(Running).DestroyChild(Child);
    // Stop on the MNP child also names children that are not the service's.
    return Status == EFI_UNSUPPORTED ? EFI_SUCCESS : Status;
  }
  // Stops every child before the service goes; the first refusal keeps the rest.
  virtual EFI_STATUS StopChildren(Service &Running)
  {
    ServiceBase &Base = Running;
    for (EFI_HANDLE Child : Base.ChildHandles()) {
      const EFI_STATUS Status = Base.DestroyChild(Child);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    return EFI_SUCCESS;
  }

  const std::map<EFI_HANDLE, std::unique_ptr<Service>> &Services() const { return Services_; }

private:
  static constexpr bool kOverMnp = std::is_void_v<Opened>;

  EFI_STATUS OpenOpened(EFI_HANDLE Controller, Opened **Interface)
  {
    VOID *Found = nullptr;
    const EFI_STATUS Status = Owner().Protocols().OpenProtocol(Controller, &ConsumedGuid_, &Found, ImageHandle(),
                                                               Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    *Interface = static_cast<Opened *>(Found);
    return Status;
  }

  void CloseOpened(EFI_HANDLE Controller)
  {
    if constexpr (!kOverMnp) {
      Owner().Protocols().CloseProtocol(Controller, &ConsumedGuid_, ImageHandle(), Controller);
    }
  }

  const EFI_GUID &ServiceBindingGuid_;
  const EFI_GUID &ConsumedGuid_;
  std::map<EFI_HANDLE, std::unique_ptr<Service>> Services_;
};

} // namespace Host
