// EDID discovered protocol: the EDID read from a video output device.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;

inline constexpr EFI_GUID gEfiEdidDiscoveredProtocolGuid = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};
