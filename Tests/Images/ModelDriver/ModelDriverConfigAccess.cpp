// The ModelDriver's HII configuration access on its first controller: a small buffer
// store "ModelData" read and written through the configuration routing's block
// conversions. Each call is reported with what it returns.
#include "ModelDriver.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

namespace {

constexpr CHAR16 kStoreName[] = u"ModelData";
// The buffer store itself, which ModelExtractConfig reads and ModelRouteConfig writes in place.
// Changes last only as long as the image stays loaded.
UINT8 mStore[8] = {'M', 'o', 'd', 'e', 'l', 0, 0, 1};

// Looked up at each call because the handle exists only between PublishControllers and
// WithdrawControllers.
EFI_HANDLE ConfigController()
{
  return gModelControllers[0].Handle;
}

// The request for the whole store when Request names no offset (or is NULL): a new
// pool string, or NULL.
CHAR16 *WholeStoreRequest(const CHAR16 *Request)
{
  // Stays null when the caller supplied the request, so the free at the end touches only a header
  // built here and never the caller's string.
  CHAR16 *Header = nullptr;
  if (Request == nullptr) {
    Header = HiiBuildConfigHeader(&gModelDriverGuid, kStoreName, ConfigController());
    if (Header == nullptr) {
      return nullptr;
    }
    Request = Header;
  }
  CHAR16 *Whole = nullptr;
  if (StrStr(Request, u"OFFSET") == nullptr) {
    // The store is 8 bytes long, so this appends "&OFFSET=0&WIDTH=0000000000000008" to the header.
    Whole = AppendFormat(nullptr, u"%s&OFFSET=0&WIDTH=%016LX", Request, (UINT64)sizeof(mStore));
  } else {
    // Copied although nothing changes, so that the caller can free the result in either case.
    Whole = (CHAR16 *)PoolAllocCopy(StrSize(Request), Request);
  }
  if (Header != nullptr) {
    PoolFree(Header);
  }
  return Whole;
}

// Turns the store into a configuration string. A null Request skips the header check and asks for
// the whole store; a request for another store is answered with EFI_NOT_FOUND.
EFI_STATUS EFIAPI ModelExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results)
{
  EFI_STATUS Status = EFI_SUCCESS;
  if (Progress == nullptr || Results == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    *Progress = Request;
    if (Request != nullptr && !HiiConfigHeaderMatches((EFI_STRING)Request, &gModelDriverGuid, kStoreName)) {
      Status = EFI_NOT_FOUND;
    }
  }
  if (!EFI_ERROR(Status)) {
    CHAR16 *Whole = WholeStoreRequest(Request);
    if (Whole == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // BlockToConfig reports its progress as a pointer into Whole, which is freed right after.
      // The caller needs a pointer into its own Request, so Progress is set separately: to the
      // start after an error, to the terminator after success.
      const CHAR16 *WholeProgress = Whole;
      Status = gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Whole, mStore, sizeof(mStore), Results,
                                                  &WholeProgress);
      PoolFree(Whole);
      if (Request != nullptr) {
        *Progress = EFI_ERROR(Status) ? Request : Request + StrLen(Request);
      }
    }
  }
  ModelReport("ExtractConfig", ConfigController(), nullptr, Status);
  return Status;
}

// Writes the values of a configuration string into the store. Progress can be passed straight on
// here, since the string being parsed is the caller's own.
EFI_STATUS EFIAPI ModelRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress)
{
  EFI_STATUS Status = EFI_SUCCESS;
  if (Configuration == nullptr || Progress == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!HiiConfigHeaderMatches((EFI_STRING)Configuration, &gModelDriverGuid, kStoreName)) {
    *Progress = Configuration;
    Status = EFI_NOT_FOUND;
  } else {
    // Goes in as the room in the store, so that the conversion cannot write beyond its 8 bytes.
    UINTN Size = sizeof(mStore);
    Status = gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, mStore, &Size, Progress);
  }
  ModelReport("RouteConfig", ConfigController(), nullptr, Status);
  return Status;
}

// Leaves Value and ActionRequest untouched; the call is only reported and declined.
EFI_STATUS EFIAPI ModelCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  ModelReport("Callback", ConfigController(), nullptr, EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ModelExtractConfig, ModelRouteConfig, ModelCallback};

} // namespace

// Must follow PublishControllers: with a null handle the install would create a new handle instead
// of adding to the first controller.
EFI_STATUS ModelInstallConfigAccess(VOID)
{
  return gBS->InstallProtocolInterface(&gModelControllers[0].Handle, &gEfiHiiConfigAccessProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &mConfigAccess);
}

// Counts as done when the protocol is not there, so WithdrawControllers can call it after a setup
// that failed before the install.
EFI_STATUS ModelUninstallConfigAccess(VOID)
{
  VOID *Installed = nullptr;
  if (gModelControllers[0].Handle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gModelControllers[0].Handle, &gEfiHiiConfigAccessProtocolGuid, &Installed))) {
    return EFI_SUCCESS;
  }
  return gBS->UninstallProtocolInterface(gModelControllers[0].Handle, &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess);
}
