// A driver of the driver model: binds every controller that carries the controller
// protocol and marks it with the bound protocol.
#include <Uefi.h>
#include <Protocol/DriverBinding.h>

#include "BindingDriverProtocol.h"

namespace {

// Keeps the binding state of a controller on the controller's own handle: Start installs the bound
// protocol there, Supported looks for it, and Stop takes it off again. The entry has to store the
// boot services pointer before it publishes the binding, because the three binding routines call
// through that pointer.
EFI_BOOT_SERVICES *mBootServices = nullptr;
UINT32 mBoundMarker = 0;

EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBootServices->HandleProtocol(Controller, &gBindingDriverControllerGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  // Only the status counts here, the interface is not used. A handle that carries both protocols
  // is already bound.
  if (!EFI_ERROR(mBootServices->HandleProtocol(Controller, &gBindingDriverBoundGuid, &Interface))) {
    return EFI_ALREADY_STARTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  return mBootServices->InstallProtocolInterface(&Controller, &gBindingDriverBoundGuid, EFI_NATIVE_INTERFACE,
                                                 &mBoundMarker);
}

EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer)
{
  // The uninstall matches on the interface address as well as the GUID, so this must be the
  // address BindingStart installed.
  return mBootServices->UninstallProtocolInterface(Controller, &gBindingDriverBoundGuid, &mBoundMarker);
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {BindingSupported, BindingStart, BindingStop, 0x10, nullptr, nullptr};

} // namespace

EFI_STATUS EFIAPI BindingDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mBootServices = SystemTable->BootServices;
  // The static table leaves both handles null; they must be filled in before the install makes the
  // table visible.
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  return mBootServices->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &mBinding);
}

EFI_STATUS EFIAPI BindingDriverUnload(EFI_HANDLE ImageHandle)
{
  return mBootServices->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding);
}
