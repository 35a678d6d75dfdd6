// The HII protocols of the image, located once at start-up.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

extern EFI_HII_STRING_PROTOCOL *gHiiStringProtocol;
extern EFI_HII_DATABASE_PROTOCOL *gHiiDbProtocol;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiRoutingProtocol;
// Optional: NULL when the platform has none.
extern EFI_HII_FONT_PROTOCOL *gHiiFontProtocol;
extern EFI_HII_IMAGE_PROTOCOL *gHiiImageProtocol;

// Library constructor: the string, database and routing protocols are required.
EFI_STATUS EFIAPI HiiServicesSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
