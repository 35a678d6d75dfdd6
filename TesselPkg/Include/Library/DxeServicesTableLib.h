// The image's DXE services table.
#pragma once

#include <Uefi.h>
#include <Pi/PiDxeCis.h>

extern DXE_SERVICES *gDS;

// Library constructor: gDS from the system configuration table.
EFI_STATUS EFIAPI DxeServicesTableSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
