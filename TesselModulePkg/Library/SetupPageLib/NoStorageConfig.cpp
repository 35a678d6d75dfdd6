// The configuration-access pair of a page without storage: nothing to give, nothing taken.
#include <Library/SetupPageLib.h>

// Answers both configuration calls with EFI_NOT_FOUND for pages that keep no storage, after
// checking the pointers. Progress is set to the start of the string, meaning that none of it was
// processed.
EFI_STATUS EFIAPI NoStorageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         const CHAR16 **Progress, CHAR16 **Results)
{
  // Request is not tested, because null is a legal request for everything.
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NoStorageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       const CHAR16 **Progress)
{
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}
