// The children of a network service: each child handle carries the instance's protocol
// and opens the service's anchor by child controller; a child's end uninstalls first and
// erases after, so a driver stopped by the uninstall may have destroyed the child itself.
// Service derives from ChildService<Service, Instance, Base>, Base from ServiceBase, and
// Instance is made from (Service &, EFI_HANDLE).
#pragma once

#include "Board.h"
#include "CallbackLevel.h"
#include "ProtocolDatabase.h"
#include "ServiceBase.h"

#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace Host {

template <class Service, class Instance, class Base> class ChildService : public Base {
public:
  EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle) override
  {
    if (!this->CanCreateChildren()) {
      return EFI_DEVICE_ERROR;
    }
    ProtocolDatabase &Protocols = this->Board_.Protocols();
    auto Child = std::make_unique<Instance>(static_cast<Service &>(*this), *ChildHandle);
    EFI_HANDLE Handle = *ChildHandle;
    EFI_STATUS Status =
        Protocols.InstallProtocolInterface(&Handle, &ChildProtocol_, EFI_NATIVE_INTERFACE, Child->Protocol());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The child is a child of the service's MNP child.
    VOID *Interface = nullptr;
    Status = Protocols.OpenProtocol(this->AnchorHandle(), this->AnchorProtocol(), &Interface, this->DriverHandle_,
                                    Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      Protocols.UninstallProtocolInterface(Handle, &ChildProtocol_, Child->Protocol());
      return Status;
    }
    Child->SetHandle(Handle);
    *ChildHandle = Handle;
    CallbackLevel Level(this->Board_.Events());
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
    ProtocolDatabase &Protocols = this->Board_.Protocols();
    if (this->AnchorHandle() != nullptr) {
      Protocols.CloseProtocol(this->AnchorHandle(), this->AnchorProtocol(), this->DriverHandle_, ChildHandle);
    }
    const EFI_STATUS Status = Protocols.UninstallProtocolInterface(ChildHandle, &ChildProtocol_, Child.Protocol());
    // The driver stopped by the uninstall may have destroyed the child itself.
    if (ChildOn(ChildHandle) == nullptr) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      VOID *Interface = nullptr;
      if (this->AnchorHandle() != nullptr) {
        Protocols.OpenProtocol(this->AnchorHandle(), this->AnchorProtocol(), &Interface, this->DriverHandle_,
                               ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      }
      return Status;
    }
    {
      CallbackLevel Level(this->Board_.Events());
      EndChild(Child);
      Children_.erase(Found);
      ChildEnded();
    }
    this->RunDeferredCalls();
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
  // ChildProtocol: the GUID of the protocol each child handle carries; Arguments: those
  // of Base's constructor.
  template <class... Arguments>
  explicit ChildService(const EFI_GUID &ChildProtocol, Arguments &&...BaseArguments)
      : Base(std::forward<Arguments>(BaseArguments)...), ChildProtocol_(ChildProtocol)
  {
  }

  // What the service lets go of a child that is ending, and what it does once the child
  // is gone (both under the callback level).
  virtual void EndChild(Instance &Child) = 0;
  virtual void ChildEnded() {}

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
