// The image's runtime-services table.
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/DebugLib.h>

// Keeps the firmware's runtime-services table in gRT, which setup must fill before code calls
// through it.
EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI RuntimeServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gRT = SystemTable->RuntimeServices;
  ASSERT(gRT != NULL);
  return EFI_SUCCESS;
}
