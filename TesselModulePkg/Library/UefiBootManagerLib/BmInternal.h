// Routines the boot manager library's modules share among themselves.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The handle with Protocol that covers the longest prefix of Path, and what remains of
// the path after it (when Remaining is given); NULL when no handle covers any of it.
EFI_HANDLE BmLocateOnPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path,
                          EFI_DEVICE_PATH_PROTOCOL **Remaining);
