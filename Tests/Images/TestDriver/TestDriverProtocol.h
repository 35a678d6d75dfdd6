// The marker protocol of the test driver image.
#pragma once

#include <Uefi.h>

#define TEST_DRIVER_MARKER_SIGNATURE SIGNATURE_32('t', 'd', 'r', 'v')

typedef struct {
  UINT32 Signature;
  UINT32 Unloads;
} TEST_DRIVER_MARKER_PROTOCOL;

inline constexpr EFI_GUID gTestDriverMarkerProtocolGuid = {
    0x3F0C1E27, 0x55A4, 0x4B8D, {0x8E, 0x61, 0x0A, 0x93, 0x4C, 0x7B, 0x21, 0xD5}};
