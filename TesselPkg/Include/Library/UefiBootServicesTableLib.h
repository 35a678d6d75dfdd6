// The image handle, the system table and the boot-services table of this image.
#pragma once

#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// The first library constructor of every image.
EFI_STATUS EFIAPI BootServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
