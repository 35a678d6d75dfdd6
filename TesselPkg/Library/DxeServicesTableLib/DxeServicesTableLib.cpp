// The image's DXE services table, from the system configuration table.
#include <Library/DxeServicesTableLib.h>
#include <Guid/DxeServices.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

DXE_SERVICES *gDS = nullptr;

EFI_STATUS EFIAPI DxeServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = GetConfigTableByGuid(&gEfiDxeServicesTableGuid, (VOID **)&gDS);
  ASSERT_EFI_ERROR(Status);
  ASSERT(gDS != NULL);
  return Status;
}
