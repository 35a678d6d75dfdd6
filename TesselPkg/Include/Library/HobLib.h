// The HOB list handed over by the platform.
#pragma once

#include <Uefi.h>

// Library constructor: looks the HOB list up once.
EFI_STATUS EFIAPI HobListSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The HOB list, found in the system configuration table on the first call.
VOID *EFIAPI LocateHobList(VOID);
