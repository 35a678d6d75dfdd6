// The VLAN configuration driver's entry, its driver binding and component names.
#include "VlanForm.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Binds the VLAN configuration form to controllers that offer the VLAN configuration protocol, and
// names the driver. Attaching opens that protocol exclusively, builds a context, publishes the
// form and last installs the context on the controller under a marker GUID. The marker is the only
// link between the calls: a second attach is refused by its presence, and detach gets the context
// back from it. Detaching takes two calls, first for the form's child handle and then for the
// controller itself.
LANGUAGE_STRING_ENTRY mVlanDriverNameTable[] = {
    {const_cast<CHAR8 *>("eng;en"), const_cast<CHAR16 *>(u"VLAN Configuration Driver")},
    {nullptr, nullptr},
};

} // namespace

// The two null handles must be filled in before the binding is used, since the functions below
// pass DriverBindingHandle as the agent of their opens and closes.
EFI_DRIVER_BINDING_PROTOCOL gVlanConfigDriverBinding = {
    VlanFormCanManage, VlanFormAttach, VlanFormDetach, 0x0A, nullptr, nullptr,
};

// The two tables share their functions and differ in the language code form: the three-letter code
// here, the two-letter one in the second table.
EFI_COMPONENT_NAME_PROTOCOL gVlanConfigComponentName = {VlanReportDriverName, VlanReportChildName, "eng"};
EFI_COMPONENT_NAME2_PROTOCOL gVlanConfigComponentName2 = {VlanReportDriverName, VlanReportChildName, "en"};

EFI_STATUS EFIAPI InstallVlanConfigDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  const EFI_STATUS Status = InstallDriverBindingAndNames(ImageHandle, &gVlanConfigDriverBinding, ImageHandle,
                                                         &gVlanConfigComponentName, &gVlanConfigComponentName2);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI VlanReportDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName)
{
  // The address of This tells which table the call came through, and so which code form Language
  // is matched in.
  return LookupLanguageString(Language, This->SupportedLanguages, mVlanDriverNameTable, DriverName,
                              This == &gVlanConfigComponentName);
}

EFI_STATUS EFIAPI VlanReportChildName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                      const CHAR8 *Language, CHAR16 **ControllerName)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI VlanFormCanManage(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  // A trial open with BY_DRIVER fails if a driver already holds the protocol, so success means
  // that the controller is free as well as suitable. It is closed again at once, or VlanFormAttach
  // could not open it.
  const EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiVlanConfigProtocolGuid, (VOID **)&VlanConfig,
                                              This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->CloseProtocol(Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanFormAttach(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  VOID *Marker = nullptr;
  // The marker is looked for first, so a repeated attach returns before anything is opened or
  // allocated.
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gVlanFormMarkerGuid, &Marker, This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiVlanConfigProtocolGuid, (VOID **)&VlanConfig,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *ParentPath = nullptr;
  // GET_PROTOCOL opens need no matching close, so the failure paths give back only the VLAN
  // configuration protocol.
  Status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentPath, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  VLAN_FORM_CONTEXT *Context = MakeVlanFormContext();
  if (Context == NULL) {
    gBS->CloseProtocol(Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_OUT_OF_RESOURCES;
  }
  Context->Image = This->DriverBindingHandle;
  Context->Controller = Controller;
  Context->VlanConfig = VlanConfig;
  Context->ParentPath = ParentPath;
  Status = PublishVlanForm(Context);
  if (!EFI_ERROR(Status)) {
    // Installed last, so a marker on the controller means that the form was published in full.
    Status = gBS->InstallMultipleProtocolInterfaces(&Controller, &gVlanFormMarkerGuid, Context, nullptr);
  }
  if (EFI_ERROR(Status)) {
    // Also runs when publishing itself failed, so WithdrawVlanForm has to cope with a context that
    // is only partly set up. The context is freed last, because the withdrawal still uses it.
    WithdrawVlanForm(Context);
    gBS->CloseProtocol(Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
    PoolFree(Context);
  }
  return Status;
}

EFI_STATUS EFIAPI VlanFormDetach(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer)
{
  VLAN_FORM_CONTEXT *Context = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gVlanFormMarkerGuid, (VOID **)&Context, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (NumberOfChildren == 0) {
    // The marker goes first. If it cannot be removed, nothing else has been touched and the driver
    // stays attached with its context intact.
    Status = gBS->UninstallMultipleProtocolInterfaces(Controller, &gVlanFormMarkerGuid, Context, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gBS->CloseProtocol(Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
    PoolFree(Context);
    return Status;
  }
  // Stopping the child withdraws only the form. The marker and the context stay for the later call
  // with no children, which frees them.
  if (NumberOfChildren == 1 && ChildHandleBuffer[0] == Context->ChildHandle) {
    return WithdrawVlanForm(Context);
  }
  return EFI_DEVICE_ERROR;
}
