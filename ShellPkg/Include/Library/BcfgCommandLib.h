// The bcfg command: registration by the command libraries that carry it (Debug1 and the
// Install1 glue); whichever installs it first registers it, the other finds it there.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI BcfgCommandInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *ProfileName);
EFI_STATUS EFIAPI BcfgCommandRemove(VOID);

// The Install1 library's constructor and destructor.
EFI_STATUS EFIAPI Install1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Install1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
