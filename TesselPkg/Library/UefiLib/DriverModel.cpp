// Driver-model routines: a driver binding installed with its names, a test for a child
// controller, and an event that watches for a protocol's installations.
#include <Library/UefiLib.h>

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Wraps boot services for UEFI drivers: publishing a driver binding together with its optional
// name protocols, checking the open-protocol records for a parent and child link, and creating an
// event tied to a protocol's installation. The routines share no state of their own and can be
// called independently.
EFI_STATUS EFIAPI InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                               EFI_HANDLE DriverBindingHandle,
                                               EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                               EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2)
{
  ASSERT(DriverBinding != NULL);
  if (DriverBinding == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;

  EFI_HANDLE Handle = DriverBindingHandle;
  EFI_STATUS Status;
  // There is one call per combination because a null interface pointer is a legal argument:
  // passing a missing name protocol would install it with no interface instead of skipping it. A
  // single call also means the protocols are installed together or not at all.
  if (ComponentName != NULL && ComponentName2 != NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentNameProtocolGuid, ComponentName,
                                                    &gEfiComponentName2ProtocolGuid, ComponentName2, nullptr);
  } else if (ComponentName != NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentNameProtocolGuid, ComponentName, nullptr);
  } else if (ComponentName2 != NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentName2ProtocolGuid, ComponentName2, nullptr);
  } else {
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, DriverBinding, nullptr);
  }
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// The protocol named here is one that the child opened on the controller. Failure to get the
// records and the absence of a matching one both return EFI_UNSUPPORTED.
EFI_STATUS EFIAPI IsChildOfController(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID *ProtocolGuid)
{
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(ControllerHandle, ProtocolGuid, &Entries, &Count))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    // In a by-child record, ControllerHandle names the child that opened the protocol, not the
    // parent queried above. The attribute test rejects other kinds of open by the same handle.
    if (Entries[Index].ControllerHandle == ChildHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
      break;
    }
  }
  // The boot service allocates the record array and leaves it to the caller to free.
  if (Entries != NULL) {
    PoolFree(Entries);
  }
  return Status;
}

EFI_EVENT EFIAPI CreateProtocolWatchEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                          EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, VOID **Registration)
{
  ASSERT(ProtocolGuid != NULL);
  ASSERT(NotifyFunction != NULL);
  ASSERT(Registration != NULL);
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // Registration comes before the signal below, so an instance installed between the two steps is
  // not missed. The notify function must therefore accept a run that finds nothing new.
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    // An event without a registration would never fire for the protocol, so it is closed and the
    // caller gets null.
    gBS->CloseEvent(Event);
    return nullptr;
  }
  // The instances installed before the watch began are found by the first run.
  gBS->SignalEvent(Event);
  return Event;
}
