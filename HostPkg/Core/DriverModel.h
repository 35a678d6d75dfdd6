// ConnectController and DisconnectController over driver binding protocols.
#pragma once

#include <Uefi.h>
#include <Protocol/DriverBinding.h>

#include <unordered_set>
#include <vector>

namespace Host {

class Board;

class DriverModel {
public:
  explicit DriverModel(Board &B);
  ~DriverModel();
  DriverModel(const DriverModel &) = delete;
  DriverModel &operator=(const DriverModel &) = delete;
  void Install(EFI_BOOT_SERVICES &Bs);

  // DriverImageHandle, when given, is a list of driver binding handles ended by NULL,
  // tried before every other driver.
  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);

private:
  // A driver binding and the handle it was found on, so that a driver removed while
  // another one starts is not called.
  struct Binding {
    EFI_HANDLE Handle;
    EFI_DRIVER_BINDING_PROTOCOL *Protocol;
  };

  EFI_STATUS ConnectSingleController(EFI_HANDLE ControllerHandle, const EFI_HANDLE *ContextHandles,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  std::vector<Binding> SortedBindings(EFI_HANDLE ControllerHandle, const EFI_HANDLE *ContextHandles);
  void AddBinding(EFI_HANDLE Handle, bool IsImageHandle, const std::vector<EFI_HANDLE> &BindingHandles,
                  std::vector<Binding> &Sorted);
  bool StillInstalled(const Binding &Candidate);
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE ControllerHandle, EFI_HANDLE Driver) const;
  EFI_DRIVER_BINDING_PROTOCOL *BindingOn(EFI_HANDLE Handle);

  Board &Board_;
  // Controllers whose recursive connect is under way, so that a cycle of child records
  // cannot recurse without end.
  std::unordered_set<EFI_HANDLE> Connecting_;
};

} // namespace Host
