// The default unload routine of a network driver image: its drivers leave every
// controller, then their bindings and names go.
#include <Library/NetLib.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

namespace {

// TRUE when Driver still has a protocol of Handle open BY_DRIVER.
BOOLEAN StillManaged(EFI_HANDLE Handle, EFI_HANDLE Driver)
{
  EFI_GUID **Guids = nullptr;
  UINTN GuidCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &GuidCount))) {
    return FALSE;
  }
  BOOLEAN Managed = FALSE;
  for (UINTN G = 0; G < GuidCount && !Managed; G++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Guids[G], &Entries, &Count))) {
      continue;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Entries[Index].AgentHandle == Driver && (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Managed = TRUE;
        break;
      }
    }
    if (Entries != NULL) {
      PoolFree(Entries);
    }
  }
  PoolFree(Guids);
  return Managed;
}

BOOLEAN HandleExists(EFI_HANDLE Handle)
{
  EFI_GUID **Guids = nullptr;
  UINTN GuidCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &GuidCount))) {
    return FALSE;
  }
  PoolFree(Guids);
  return TRUE;
}

// Every controller of Handles let go by the binding's driver; the status of the first
// one it still manages after its disconnect.
EFI_STATUS DisconnectEverywhere(EFI_DRIVER_BINDING_PROTOCOL *Binding, const EFI_HANDLE *Handles, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    // A handle gone since the buffer was taken has nothing left to stop.
    if (!HandleExists(Handles[Index])) {
      continue;
    }
    const EFI_STATUS Status = gBS->DisconnectController(Handles[Index], Binding->DriverBindingHandle, nullptr);
    if (HandleExists(Handles[Index]) && StillManaged(Handles[Index], Binding->DriverBindingHandle)) {
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

VOID UninstallBindingAndNames(EFI_DRIVER_BINDING_PROTOCOL *Binding)
{
  const EFI_HANDLE Handle = Binding->DriverBindingHandle;
  gBS->UninstallProtocolInterface(Handle, &gEfiDriverBindingProtocolGuid, Binding);
  const EFI_GUID *const NameGuids[] = {&gEfiComponentNameProtocolGuid, &gEfiComponentName2ProtocolGuid};
  for (const EFI_GUID *Guid : NameGuids) {
    VOID *Names = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Names))) {
      gBS->UninstallProtocolInterface(Handle, Guid, Names);
    }
  }
}

} // namespace

EFI_STATUS EFIAPI UnloadNetworkDriver(EFI_HANDLE ImageHandle)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
    if (!HandleExists(Handles[Index]) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDriverBindingProtocolGuid, (VOID **)&Binding)) ||
        Binding->ImageHandle != ImageHandle) {
      continue;
    }
    // A controller still managed keeps the driver's code in use: the image stays.
    Status = DisconnectEverywhere(Binding, Handles, Count);
    if (EFI_ERROR(Status)) {
      PoolFree(Handles);
      return Status;
    }
    UninstallBindingAndNames(Binding);
  }
  PoolFree(Handles);
  return EFI_SUCCESS;
}
