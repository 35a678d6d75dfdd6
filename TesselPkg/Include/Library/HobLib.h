// The HOB list handed over by the platform.
#pragma once

#include <Uefi.h>

// Library constructor: looks the HOB list up once.
EFI_STATUS EFIAPI HobListSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The HOB list, found in the system configuration table on the first call.
VOID *EFIAPI LocateHobList(VOID);
// The next HOB of Type at or after HobStart; NULL at the end of the list.
VOID *EFIAPI HobNextOfType(UINT16 Type, const VOID *HobStart);
// The next GUID-extension HOB named Guid at or after HobStart, or the first of the list;
// NULL when there is none. Its data starts 24 bytes after it.
VOID *EFIAPI HobNextGuid(const EFI_GUID *Guid, const VOID *HobStart);
VOID *EFIAPI HobFirstGuid(const EFI_GUID *Guid);
