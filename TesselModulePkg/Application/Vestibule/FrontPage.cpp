// The setup application's entry and its front page: the form set installed with its
// banner and dynamic content, shown once through the form browser, then removed.
#include "FrontPage.h"

#include <Guid/FrontPageClass.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FormBrowser2.h>

#include "FrontPageStrDefs.h"

namespace {

// Runs the setup application from start to finish: the entry prepares console, font and strings,
// FrontPageRun builds, shows and frees the page, and the entry undoes its own preparation in turn.
// The three page steps share gFrontPagePrivate and mFormBrowser2, and a null handle or pointer
// there tells the later steps what could not be set up, so FrontPageRun need not look at their
// results. While SendForm is running, the browser calls back through ConfigAccess into
// FrontPageCallback, which hands the question down to FrontPageQuestionHandler. A reset asked for
// by the browser is only noted in a flag, which the reminder reads after the page is gone.
constexpr UINT32 kProgressFrontPageRun = 0x03050007;
constexpr UINT32 kProgressFrontPageShown = 0x03050006;

// One vendor node followed by the end node. It is the device path of the page's driver handle, and
// FreeFrontPage must pass this same object again to uninstall it.
const FRONT_PAGE_VENDOR_PATH mFrontPageVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, gFrontPageVendorGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// Goes from FALSE to TRUE and is not set back in this file, so one reset request holds for the
// rest of the run.
BOOLEAN mResetRequired = FALSE;
// Set by InitializeFrontPage; null means that no form browser was found, and CallFrontPage then
// shows nothing.
EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser2 = nullptr;

} // namespace

// Both handles start null, which FreeFrontPage reads as nothing to remove. Only the callback does
// work for this page: its questions have no storage behind them, so values pass through
// FrontPageCallback.
FRONT_PAGE_PRIVATE gFrontPagePrivate = {
    FRONT_PAGE_PRIVATE_SIGNATURE,
    nullptr,
    nullptr,
    {NoStorageExtractConfig, NoStorageRouteConfig, FrontPageCallback},
};

// The front page's own console-mode record; its reminder asks the front page's flag.
SETUP_PAGE gFrontPageSetup = {{}, GetResetRequired, 200};

VOID EFIAPI SetResetRequired(VOID)
{
  mResetRequired = TRUE;
}

BOOLEAN EFIAPI GetResetRequired(VOID)
{
  return mResetRequired;
}

// Both arguments go unused, and the result is EFI_SUCCESS whatever happened to the page.
EFI_STATUS EFIAPI FrontPageAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  RecordConsoleModes(&gFrontPageSetup);
  // A timeout of 0 turns the watchdog off; otherwise it could reset the machine while the user
  // sits at the page.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gST->ConOut->ClearScreen(gST->ConOut);
  EFI_HII_HANDLE FontHandle = AddFontPackage();
  // The string package has to be in place before the page is built, because StringPackageText
  // supplies the fallback texts for the banner and the form-set entries.
  AddStringPackage();
  SwitchConsoleMode(&gFrontPageSetup, TRUE);
  FrontPageRun(FALSE);
  SwitchConsoleMode(&gFrontPageSetup, FALSE);
  // The language list and the form-set list serve the callbacks and entries of the open page, so
  // they are freed only after FrontPageRun has returned.
  FreeLanguageMenu();
  RemoveStringPackage();
  if (FontHandle != nullptr) {
    RemoveHiiPackageList(FontHandle);
  }
  return EFI_SUCCESS;
}

// ConnectAllHappened tells whether the caller has already connected the devices; FrontPageAppEntry
// passes FALSE, so the connect is done here.
VOID EFIAPI FrontPageRun(BOOLEAN ConnectAllHappened)
{
  StatusCodeReport(STATUS_CODE_TYPE_PROGRESS, kProgressFrontPageRun);
  if (!ConnectAllHappened) {
    // Connecting comes before the boot options are refreshed and before the form sets are listed,
    // since drivers started here can add to both.
    BootMgrConnectAll();
  }
  BootMgrRefreshBootOptions();
  BOOT_LOGO_CONTROL_PROTOCOL *BootLogo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gBootLogoControlProtocolGuid, nullptr, reinterpret_cast<VOID **>(&BootLogo))) &&
      BootLogo != nullptr) {
    // The null image with zero position and size tells the logo protocol that no boot logo is on
    // the screen any longer.
    BootLogo->SetBootLogo(BootLogo, nullptr, 0, 0, 0, 0);
  }
  InitializeFrontPage();
  CallFrontPage();
  FreeFrontPage();
  // Comes after the page is freed and works from gFrontPageSetup, whose GetResetRequired reports
  // what CallFrontPage noted.
  ShowResetReminder(&gFrontPageSetup);
}

// Builds the page in dependent steps: browser, driver handle, package list, then the texts and the
// dynamic section. A step that fails ends the work and leaves its handle null, for CallFrontPage
// and FreeFrontPage to test.
EFI_STATUS EFIAPI InitializeFrontPage(VOID)
{
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mFormBrowser2));
  if (EFI_ERROR(Status)) {
    mFormBrowser2 = nullptr;
    return Status;
  }
  // A null handle makes the install create a new one instead of adding the interfaces to an
  // existing handle.
  gFrontPagePrivate.DriverHandle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                                  &mFrontPageVendorPath, &gEfiHiiConfigAccessProtocolGuid,
                                                  &gFrontPagePrivate.ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    gFrontPagePrivate.DriverHandle = nullptr;
    return Status;
  }
  // The package list is tied to the driver handle, which is how the browser gets from the form set
  // to ConfigAccess. The handle must therefore exist first.
  gFrontPagePrivate.HiiHandle = AddHiiPackageList(&gFrontPageFormSetGuid, gFrontPagePrivate.DriverHandle,
                                                  FrontPageForms, FrontPageStrings, nullptr);
  if (gFrontPagePrivate.HiiHandle == nullptr) {
    // The driver handle stays installed here, and FreeFrontPage takes it down although there is no
    // package list.
    return Status;
  }
  UpdateFrontPageBannerStrings();
  UpdateFrontPageForm();
  return Status;
}

// Blocks in SendForm until the user leaves the page. InitializeFrontPage must have run before it.
EFI_STATUS EFIAPI CallFrontPage(VOID)
{
  StatusCodeReport(STATUS_CODE_TYPE_PROGRESS, kProgressFrontPageShown);
  // Without the browser or the form set there is nothing to show.
  if (mFormBrowser2 == nullptr || gFrontPagePrivate.HiiHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_BROWSER_ACTION_REQUEST ActionRequest = 0;
  // SendForm takes a pointer to a GUID that is not const, so it gets a local copy of the constant.
  EFI_GUID FormSetGuid = gFrontPageFormSetGuid;
  const EFI_STATUS Status =
      mFormBrowser2->SendForm(mFormBrowser2, &gFrontPagePrivate.HiiHandle, 1, &FormSetGuid, 0, nullptr, &ActionRequest);
  // ActionRequest started at 0, so a browser that writes nothing to it asks for no reset.
  if (ActionRequest == EFI_BROWSER_ACTION_REQUEST_RESET) {
    SetResetRequired();
  }
  return Status;
}

// Undoes InitializeFrontPage in reverse and copes with a setup that stopped halfway. Cleared
// handles make a second call do nothing.
VOID EFIAPI FreeFrontPage(VOID)
{
  if (gFrontPagePrivate.HiiHandle != nullptr) {
    // The package list goes before the driver handle it was registered on.
    RemoveHiiPackageList(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle = nullptr;
  }
  if (gFrontPagePrivate.DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                             &mFrontPageVendorPath, &gEfiHiiConfigAccessProtocolGuid,
                                             &gFrontPagePrivate.ConfigAccess, nullptr);
    gFrontPagePrivate.DriverHandle = nullptr;
  }
}

// Fills the gap between the two labels of the form. Each buffer opens with a label whose number
// must match one in the form, kFrontPageLabelStart or kFrontPageLabelEnd, and the new opcodes
// follow the start label.
VOID EFIAPI UpdateFrontPageForm(VOID)
{
  VOID *Start = HiiOpBufferNew();
  VOID *End = HiiOpBufferNew();
  if (Start == nullptr || End == nullptr) {
    // One of the two buffers may have been had, so each is tested before it is deleted; the page
    // then keeps its static content only.
    if (Start != nullptr) {
      HiiOpBufferDelete(Start);
    }
    if (End != nullptr) {
      HiiOpBufferDelete(End);
    }
    return;
  }
  EFI_IFR_GUID_LABEL *Label = reinterpret_cast<EFI_IFR_GUID_LABEL *>(
      HiiOpBufferAddGuidOp(Start, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL)));
  if (Label != nullptr) {
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = kFrontPageLabelStart;
  }
  Label = reinterpret_cast<EFI_IFR_GUID_LABEL *>(
      HiiOpBufferAddGuidOp(End, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL)));
  if (Label != nullptr) {
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = kFrontPageLabelEnd;
  }
  CustomizeFrontPage(gFrontPagePrivate.HiiHandle, Start);
  HiiReplaceFormSection(gFrontPagePrivate.HiiHandle, &gFrontPageFormSetGuid, kFrontPageFormId, Start, End);
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
}

// The order of the calls is the order on the page: language, form sets, then Continue and Reset.
// The two actions carry the callback flag, without which choosing them would not reach
// FrontPageQuestionHandler.
VOID EFIAPI CustomizeFrontPage(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle)
{
  CreateLanguageMenu(HiiHandle, StartOpCodeHandle);
  HiiOpBufferAddSubtitle(StartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  ListClassFormSets(HiiHandle, &gFrontPageClassGuid, StartOpCodeHandle);
  HiiOpBufferAddSubtitle(StartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
  HiiOpBufferAddAction(StartOpCodeHandle, kFrontPageContinueId, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT,
                       EFI_IFR_FLAG_CALLBACK, 0);
  HiiOpBufferAddAction(StartOpCodeHandle, kFrontPageResetId, STR_RESET_STRING, STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK,
                       0);
}

EFI_STATUS EFIAPI FrontPageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  return FrontPageCallbackHandler(gFrontPagePrivate.HiiHandle, Action, QuestionId, Type, Value, ActionRequest);
}

// Turns the handled flag and separate status of FrontPageQuestionHandler into the single status
// the browser expects; a question that is not the page's own is EFI_UNSUPPORTED.
EFI_STATUS EFIAPI FrontPageCallbackHandler(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action,
                                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (FrontPageQuestionHandler(HiiHandle, Action, QuestionId, Type, Value, ActionRequest, &Status)) {
    return Status;
  }
  return EFI_UNSUPPORTED;
}

// Returns whether the question is one of the page's three. On TRUE *Status has been written; on
// FALSE it is untouched.
BOOLEAN EFIAPI FrontPageQuestionHandler(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                        UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest, EFI_STATUS *Status)
{
  if (QuestionId != kFrontPageContinueId && QuestionId != kFrontPageResetId && QuestionId != kFrontPageLanguageId) {
    return FALSE;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    // Both pointers are demanded for all three questions, although Continue needs only
    // ActionRequest and the language only Value.
    if (Value == nullptr || ActionRequest == nullptr) {
      *Status = EFI_INVALID_PARAMETER;
      return TRUE;
    }
    switch (QuestionId) {
    case kFrontPageContinueId:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      *Status = EFI_SUCCESS;
      return TRUE;
    case kFrontPageResetId:
      // A cold reset does not normally return, so the status below matters only if it does.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      *Status = EFI_SUCCESS;
      return TRUE;
    // The check at the top let three ids through, so what is left here is the language, with the
    // chosen option's index in u8.
    default:
      *Status = LanguageChangeHandler(Value->u8);
      return TRUE;
    }
  }
  // The language has no storage, so this is where the browser learns which option to show as
  // current.
  if (Action == EFI_BROWSER_ACTION_RETRIEVE && QuestionId == kFrontPageLanguageId) {
    if (Value == nullptr) {
      *Status = EFI_INVALID_PARAMETER;
      return TRUE;
    }
    Value->u8 = gCurrentLanguageIndex;
    *Status = EFI_SUCCESS;
    return TRUE;
  }
  *Status = EFI_UNSUPPORTED;
  return TRUE;
}
