// An image that carries an HII package list: it succeeds when the loader has published
// the list on its image handle.
#include <Uefi.h>
#include <Protocol/HiiPackageList.h>

EFI_STATUS EFIAPI HiiProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HII_PACKAGE_LIST_HEADER *List = nullptr;
  EFI_STATUS Status =
      SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, (VOID **)&List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return List->PackageLength > sizeof(EFI_HII_PACKAGE_LIST_HEADER) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
