// A network driver's form on a child handle of its controller: the controller's path
// with a vendor node, the form's configuration access, and the controller's protocol
// opened by the child.
#include <Library/NetLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

EFI_STATUS EFIAPI PublishFormChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                   const EFI_GUID *VendorGuid, const EFI_GUID *ParentProtocol,
                                   EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess, EFI_DEVICE_PATH_PROTOCOL **VendorPath,
                                   EFI_HANDLE *ChildHandle)
{
  VENDOR_DEVICE_PATH Vendor;
  ZeroBuffer(&Vendor, sizeof(Vendor));
  Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeSize(&Vendor.Header, sizeof(Vendor));
  CopyBuffer(&Vendor.Guid, VendorGuid, sizeof(EFI_GUID));
  *VendorPath = AppendNodeToDevicePath(ParentPath, &Vendor.Header);
  if (*VendorPath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(ChildHandle, &gEfiDevicePathProtocolGuid, *VendorPath,
                                                             &gEfiHiiConfigAccessProtocolGuid, ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    *ChildHandle = nullptr;
    return Status;
  }
  VOID *Interface = nullptr;
  return gBS->OpenProtocol(Controller, ParentProtocol, &Interface, Image, *ChildHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}
