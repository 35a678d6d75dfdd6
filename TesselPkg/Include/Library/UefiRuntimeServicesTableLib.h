// The image's runtime-services table.
#pragma once

#include <Uefi.h>

extern EFI_RUNTIME_SERVICES *gRT;

// Library constructor: gRT from the system table.
EFI_STATUS EFIAPI RuntimeServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
