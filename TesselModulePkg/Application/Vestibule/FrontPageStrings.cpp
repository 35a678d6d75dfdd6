// The front page's string package on the image handle, and its simple-font package.
#include "FrontPage.h"

#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gStringPackHandle = nullptr;

VOID EFIAPI AddStringPackage(VOID)
{
  gStringPackHandle = AddHiiPackageList(&gFrontPageStringPackGuid, gImageHandle, FrontPageStrings, nullptr);
}

VOID EFIAPI RemoveStringPackage(VOID)
{
  // The null check and the clearing below let this run twice, or before anything was added.
  if (gStringPackHandle != nullptr) {
    RemoveHiiPackageList(gStringPackHandle);
    gStringPackHandle = nullptr;
  }
}

// Returns a pool text, which the caller frees.
CHAR16 *EFIAPI StringPackageText(EFI_STRING_ID StringId)
{
  return FetchHiiString(gStringPackHandle, StringId, nullptr);
}

// The list's handle is not kept here, so the caller must hold it to remove the fonts.
EFI_HII_HANDLE EFIAPI AddFontPackage(VOID)
{
  return AddHiiPackageList(&gFrontPageFontPackGuid, gImageHandle, FrontPageFont, nullptr);
}
