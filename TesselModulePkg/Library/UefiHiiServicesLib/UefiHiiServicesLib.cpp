// The HII protocols of the image.
#include <Library/UefiHiiServicesLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Looks up the HII protocols once and keeps them in globals for the rest of the image. Until
// HiiServicesSetup has run they are null, and afterwards the font and image pointers still need a
// null check before use.
EFI_HII_STRING_PROTOCOL *gHiiStringProtocol = nullptr;
EFI_HII_DATABASE_PROTOCOL *gHiiDbProtocol = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiRoutingProtocol = nullptr;
EFI_HII_FONT_PROTOCOL *gHiiFontProtocol = nullptr;
EFI_HII_IMAGE_PROTOCOL *gHiiImageProtocol = nullptr;

EFI_STATUS EFIAPI HiiServicesSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&gHiiStringProtocol);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&gHiiDbProtocol);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&gHiiRoutingProtocol);
  ASSERT_EFI_ERROR(Status);
  // Optional: the globals stay NULL without them.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, (VOID **)&gHiiFontProtocol))) {
    // Cleared explicitly, so a repeated setup cannot keep a pointer from an earlier lookup.
    gHiiFontProtocol = nullptr;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiImageProtocolGuid, nullptr, (VOID **)&gHiiImageProtocol))) {
    gHiiImageProtocol = nullptr;
  }
  // Always success: a missing required protocol is reported only through ASSERT_EFI_ERROR.
  return EFI_SUCCESS;
}
