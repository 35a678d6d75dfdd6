// The protocol of the plain test driver, built by a second toolchain.
#pragma once

#include <Uefi.h>

#define PLAIN_DRIVER_SIGNATURE SIGNATURE_32('p', 'l', 'd', 'r')

typedef struct _PLAIN_DRIVER_PROTOCOL PLAIN_DRIVER_PROTOCOL;

typedef UINTN(EFIAPI *PLAIN_DRIVER_ANSWER)(PLAIN_DRIVER_PROTOCOL *This);

struct _PLAIN_DRIVER_PROTOCOL {
  UINT32 Signature;
  EFI_HANDLE ImageHandle; // the driver's image, for a test to unload
  PLAIN_DRIVER_ANSWER Answer;
  const CHAR16 *Greeting;
};

inline constexpr EFI_GUID gPlainDriverProtocolGuid = {
    0x6A3E41C2, 0x1B7D, 0x4F05, {0x9C, 0x2E, 0x83, 0x51, 0xD4, 0x0F, 0x6B, 0xA7}};

inline constexpr EFI_GUID gPlainLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
