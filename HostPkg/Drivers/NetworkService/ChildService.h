// The children of a network service over an MNP child: each child handle carries the
// instance's protocol and opens the service's MNP child by child controller; a child's
// end uninstalls first and erases after, so a driver stopped by the uninstall may have
// destroyed the child itself. Service derives from ChildService<Service, Instance>, and
// Instance is made from (Service &, EFI_HANDLE).
#pragma once

#include "MnpClient.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "ProtocolDatabase.h"

#include <list>
#include <memory>
#include <vector>

namespace Host {

template <class Service, class Instance> class ChildService : public MnpClient {
public:
  EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle) override
  {
    if (Mnp_ == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    ProtocolDatabase &Protocols = Board_.Protocols();
    auto Child = std::make_unique<Instance>(static_cast<Service &>(*this), *ChildHandle);
    EFI_HANDLE Handle = *ChildHandle;
    EFI_STATUS Status =
        Protocols.InstallProtocolInterface(&Handle, &ChildProtocol_, EFI_NATIVE_INTERFACE, Child->Protocol());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The child is a child of the service's MNP child.
    VOID *Interface = nullptr;
    Status = Protocols.OpenProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, &Interface, DriverHandle_, Handle,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      Protocols.UninstallProtocolInterface(Handle, &ChildProtocol_, Child->Protocol());
      return Status;
    }
    Child->SetHandle(Handle);
    *ChildHandle = Handle;
    CallbackLevel Level(Board_.Events());
    Children_.push_back(std::move(Child));
    return EFI_SUCCESS;
  }

  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle) override
  {
    auto Found = Children_.begin();
    while (Found != Children_.end() && (*Found)->Handle() != ChildHandle) {
      ++Found;
    }
    if (Found == Children_.end()) {
      return EFI_UNSUPPORTED;
    }
    Instance &Child = **Found;
    ProtocolDatabase &Protocols = Board_.Protocols();
    if (MnpChild_ != nullptr) {
      Protocols.CloseProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, DriverHandle_, ChildHandle);
    }
    const EFI_STATUS Status = Protocols.UninstallProtocolInterface(ChildHandle, &ChildProtocol_, Child.Protocol());
    // The driver stopped by the uninstall may have destroyed the child itself.
    if (ChildOn(ChildHandle) == nullptr) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      VOID *Interface = nullptr;
      if (MnpChild_ != nullptr) {
        Protocols.OpenProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, &Interface, DriverHandle_, ChildHandle,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      }
      return Status;
    }
    {
      CallbackLevel Level(Board_.Events());
      EndChild(Child);
      Children_.erase(Found);
    }
    RunDeferredCalls();
    return EFI_SUCCESS;
  }

  Instance *ChildOn(EFI_HANDLE ChildHandle)
  {
    for (auto &Child : Children_) {
      if (Child->Handle() == ChildHandle) {
        return Child.get();
      }
    }
    return nullptr;
  }

  std::vector<EFI_HANDLE> ChildHandles() const override
  {
    std::vector<EFI_HANDLE> Handles;
    for (const auto &Child : Children_) {
      Handles.push_back(Child->Handle());
    }
    return Handles;
  }

protected:
  // ChildProtocol: the GUID of the protocol each child handle carries.
  ChildService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID &ChildProtocol)
      : MnpClient(B, Controller, DriverHandle), ChildProtocol_(ChildProtocol)
  {
  }

  // What the service lets go of a child that is ending (under the callback level).
  virtual void EndChild(Instance &Child) = 0;

  void DestroyChildren() override
  {
    while (!Children_.empty()) {
      DestroyChild(Children_.front()->Handle());
    }
  }

  std::list<std::unique_ptr<Instance>> Children_;

private:
  const EFI_GUID &ChildProtocol_;
};

} // namespace Host
