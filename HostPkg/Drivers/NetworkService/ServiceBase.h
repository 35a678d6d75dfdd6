// What a network service of one controller has whatever it runs over: the service
// binding whose CreateChild and DestroyChild the service answers, the handle and the
// protocol its children open by child controller, and the run of the deferred calls
// that follows its completions.
#pragma once

#include <Uefi.h>
#include <Protocol/ServiceBinding.h>

#include <vector>

namespace Host {

class Board;

class ServiceBase {
public:
  virtual ~ServiceBase() = default;
  ServiceBase(const ServiceBase &) = delete;
  ServiceBase &operator=(const ServiceBase &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  EFI_HANDLE Controller() const { return Controller_; }
  EFI_HANDLE DriverHandle() const { return DriverHandle_; }
  Board &Owner() { return Board_; }

  virtual EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle) = 0;
  virtual EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle) = 0;
  virtual std::vector<EFI_HANDLE> ChildHandles() const = 0;

  void RunDeferredCalls();

protected:
  ServiceBase(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);

  // The handle and protocol each child opens by child controller (a null handle: none).
  virtual EFI_HANDLE AnchorHandle() const = 0;
  virtual const EFI_GUID *AnchorProtocol() const = 0;
  // Whether children can be made now.
  virtual bool CanCreateChildren() const { return true; }
  // Destroys every child.
  virtual void DestroyChildren() = 0;

  Board &Board_;
  EFI_HANDLE Controller_;
  EFI_HANDLE DriverHandle_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;

private:
  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    ServiceBase *Self;
  };

  static EFI_STATUS EFIAPI BindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  static EFI_STATUS EFIAPI BindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

  BindingRecord Binding_{};
};

} // namespace Host
