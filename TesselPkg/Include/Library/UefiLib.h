// UEFI library services.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The file GUID of a firmware-volume file node (media type, sub-type 6); NULL for any
// other node.
EFI_GUID *EFIAPI FvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode);
