// The boot-logo control protocol: the platform's record of the logo on the screen.
#pragma once

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>

#define BOOT_LOGO_CONTROL_PROTOCOL_GUID                                                                                \
  {                                                                                                                    \
    0xCDEA2BD3, 0xFC25, 0x4C1C,                                                                                        \
    {                                                                                                                  \
      0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90                                                                   \
    }                                                                                                                  \
  }

typedef struct _BOOT_LOGO_CONTROL_PROTOCOL BOOT_LOGO_CONTROL_PROTOCOL;

// The logo now shown at (X, Y), Width by Height pixels; a NULL BltBuffer: no logo.
typedef EFI_STATUS(EFIAPI *BOOT_LOGO_SET)(BOOT_LOGO_CONTROL_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                          UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);

struct _BOOT_LOGO_CONTROL_PROTOCOL {
  BOOT_LOGO_SET SetBootLogo;
};

inline constexpr EFI_GUID gBootLogoControlProtocolGuid = BOOT_LOGO_CONTROL_PROTOCOL_GUID;
