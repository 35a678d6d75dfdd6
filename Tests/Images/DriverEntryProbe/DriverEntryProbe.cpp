// Publishes a controller of its own and binds it, reporting each step on the serial port
// as "<image>: <step>". The fixed setting DriverEntryProbeStatus, when not 0, is what the
// entry returns at once; the variable DriverEntryProbeUnloadStatus of the probe's GUID,
// when set, is what the unload routine returns instead of unloading.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/FixedSettings.h>
#include <Library/ImageEntryLists.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableWriteLock.h>

// Takes a driver through its life on a controller it makes itself. The entry puts a vendor device
// path and a marker protocol on a new handle, then publishes the driver binding on the image
// handle. Supported, Start and Stop claim and release the marker protocol with BY_DRIVER opens.
// Unload goes the other way: disconnect, remove the binding, remove the controller. Entry and
// unload share the static path, marker, handle and binding table, and each uninstall must name the
// address that was installed.
FIXED_SETTING_DEFAULT(UINT64, DriverEntryProbeStatus, 0);
// Not 0: the entry asks the board to lock the variable "ProbeLocked" of the probe's GUID.
FIXED_SETTING_DEFAULT(UINT8, DriverEntryProbeLocks, 0);

namespace {

constexpr EFI_GUID kProbeControllerGuid = {
    0x5D0E7A41, 0x93B2, 0x4C6F, {0x8A, 0x17, 0x2E, 0x64, 0xB1, 0x0C, 0x9D, 0x33}};

// The end node must follow the vendor node directly, since a device path is walked by adding each
// node's length to its address.
struct ProbeDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// A node length is two bytes, low byte first. The vendor node is a 4-byte header and a 16-byte
// GUID, so its length is {20, 0}.
ProbeDevicePath mControllerPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kProbeControllerGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
UINT32 mControllerMarker = 0;
// Null makes the install in the entry create a new handle and store it here, where unload finds
// it.
EFI_HANDLE mController = nullptr;

VOID Report(const CHAR8 *Step)
{
  DEBUG((DEBUG_INIT, "%a: %a\n", gEfiCallerBaseName, Step));
}

EFI_STATUS EFIAPI ProbeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  VOID *Marker = nullptr;
  // A BY_DRIVER open fails when the protocol is absent or already held by a driver, so its status
  // tells whether Start could claim the controller.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kProbeControllerGuid, &Marker, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Supported must leave nothing behind: with this open still on record, the same open in
  // ProbeStart would fail.
  gBS->CloseProtocol(Controller, &kProbeControllerGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  VOID *Marker = nullptr;
  // This open stays in place after a successful Start. It is the record that ties the controller
  // to this driver, and ProbeStop closes it with the same agent and controller handles.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kProbeControllerGuid, &Marker, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Report("Start");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer)
{
  Report("Stop");
  return gBS->CloseProtocol(Controller, &kProbeControllerGuid, This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {ProbeSupported, ProbeStart, ProbeStop, 0x10, nullptr, nullptr};

} // namespace

EFI_STATUS EFIAPI DriverEntryProbeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  Report("constructor");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverEntryProbeDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  Report("destructor");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverEntryProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Report(LoadedImage->Unload != nullptr ? "entry, Unload set" : "entry, Unload not set");
  // Nothing is installed yet at this point, so the entry can leave without undoing anything.
  if (DriverEntryProbeStatus != 0) {
    return (EFI_STATUS)DriverEntryProbeStatus;
  }
  if (DriverEntryProbeLocks != 0) {
    VARIABLE_WRITE_LOCK_PROTOCOL *Lock = nullptr;
    Status = gBS->LocateProtocol(&gVariableWriteLockProtocolGuid, nullptr, (VOID **)&Lock);
    if (!EFI_ERROR(Status)) {
      Status = Lock->RequestToLock(Lock, u"ProbeLocked", &kProbeControllerGuid);
    }
    // The outcome is reported and then dropped: a missing lock protocol or a refused request does
    // not stop the entry.
    DEBUG((DEBUG_INIT, "%a: lock ProbeLocked -> %r\n", gEfiCallerBaseName, Status));
  }

  Status = gBS->InstallMultipleProtocolInterfaces(&mController, &gEfiDevicePathProtocolGuid, &mControllerPath,
                                                  &kProbeControllerGuid, &mControllerMarker, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &mBinding);
  if (EFI_ERROR(Status)) {
    // The controller is already published here. It has to go again, because an image whose entry
    // fails is unloaded and the path and marker lie inside it.
    gBS->UninstallMultipleProtocolInterfaces(mController, &gEfiDevicePathProtocolGuid, &mControllerPath,
                                             &kProbeControllerGuid, &mControllerMarker, nullptr);
  }
  return Status;
}

EFI_STATUS EFIAPI DriverEntryProbeUnload(EFI_HANDLE ImageHandle)
{
  Report("unload");
  EFI_STATUS Refusal = EFI_SUCCESS;
  UINTN Size = sizeof(Refusal);
  // A missing variable, one too large for an EFI_STATUS, or one holding a success value lets the
  // unload go on.
  if (!EFI_ERROR(gRT->GetVariable(u"DriverEntryProbeUnloadStatus", &kProbeControllerGuid, nullptr, &Size, &Refusal)) &&
      EFI_ERROR(Refusal)) {
    return Refusal;
  }
  // This must come while the binding is still installed, since the disconnect reaches ProbeStop
  // through it, and ProbeStop closes the open on the marker protocol.
  EFI_STATUS Status = gBS->DisconnectController(mController, ImageHandle, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->UninstallMultipleProtocolInterfaces(mController, &gEfiDevicePathProtocolGuid, &mControllerPath,
                                                  &kProbeControllerGuid, &mControllerMarker, nullptr);
}
