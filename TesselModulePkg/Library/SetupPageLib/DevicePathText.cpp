// Device paths as the pages show them.
#include <Library/DevicePathLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePathText.h>

// Turns device paths into text, for the driver behind an HII handle or for a path given directly;
// a null argument yields null.
CHAR16 *EFIAPI HiiHandleDevicePathText(EFI_HII_HANDLE HiiHandle)
{
  if (HiiHandle == nullptr) {
    return nullptr;
  }
  EFI_HANDLE DriverHandle = nullptr;
  if (EFI_ERROR(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, HiiHandle, &DriverHandle))) {
    return nullptr;
  }
  // Both flags are off, which asks for the full form without shortcuts.
  return DevicePathAsText(GetHandleDevicePath(DriverHandle), FALSE, FALSE);
}

// Prefers the firmware's conversion protocol and falls back on the library without it. Shortcuts
// are allowed in both cases, so the choice does not alter the style asked for.
CHAR16 *EFIAPI DevicePathDisplayText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText))) ||
      ToText == nullptr) {
    // The library's own conversion, with the same flags.
    return DevicePathAsText(DevicePath, FALSE, TRUE);
  }
  return ToText->ConvertDevicePathToText(DevicePath, FALSE, TRUE);
}
