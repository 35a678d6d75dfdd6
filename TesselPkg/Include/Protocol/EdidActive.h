// EDID active protocol: the EDID a video output device is using.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} EFI_EDID_ACTIVE_PROTOCOL;

inline constexpr EFI_GUID gEfiEdidActiveProtocolGuid = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};
