// The board's processor and bus interface as an image sees it.
#pragma once

#include <Uefi.h>
#include <Guid/HostPlatform.h>

// The table of this image, found by HostPlatformSetup; NULL before it runs.
extern const HOST_PLATFORM_TABLE *gHostPlatform;

// Finds the board's table in the system table's configuration table. Runs first in
// every image, before the library constructors.
VOID HostPlatformSetup(EFI_SYSTEM_TABLE *SystemTable);
