// Driver supported EFI version protocol: the firmware revision a driver was written for.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct {
  UINT32 Length;
  UINT32 FirmwareVersion;
} EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL;

inline constexpr EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = {
    0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}};
