// The image's handle and its system and boot-services tables.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/DebugLib.h>

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;

EFI_STATUS EFIAPI BootServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gImageHandle = ImageHandle;
  // clang-format off
  ASSERT (gImageHandle != NULL);
  // clang-format on
  gST = SystemTable;
  // clang-format off
  ASSERT (gST != NULL);
  // clang-format on
  if (gST == NULL) {
    return EFI_SUCCESS;
  }
  gBS = SystemTable->BootServices;
  // clang-format off
  ASSERT (gBS != NULL);
  // clang-format on
  return EFI_SUCCESS;
}
