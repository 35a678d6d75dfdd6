// A driver that publishes the form probe's form sets, each on a handle of its own
// with a hardware vendor device path: one over a buffer store it answers through
// configuration access, one over an EFI variable the browser reads and writes itself,
// one whose callbacks act as the system's forms do, and one whose second class GUID is
// the boot maintenance class. Each configuration-access call is reported on the serial
// port.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageEntryLists.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include "FormProbeCallbackForms.h"
#include "FormProbeForms.h"
#include "FormProbeIds.h"
#include "FormProbeNetwork.h"
#include "FormProbeStrDefs.h"
#include "FormProbeVariableForms.h"
#include "FormProbeDisplayForms.h"
#include "FormProbeBootMaintForms.h"

namespace {

#pragma pack(push, 1)
// Puts form sets on handles through PublishFormSet: a device path, configuration access where the
// set has it, then the package list. The buffer set works on mBlock, the callback set on
// mCallbackBlock. CallbackCallback sorts calls by action, then by question, and hands section
// rebuilds and the password dialogue to helpers. Those helpers reach strings and forms through
// mCallbackHii, which is set when the callback set is published. The device path type is packed so
// that its end node follows the vendor node without a gap.
struct FORM_PROBE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Being constexpr, it can build the static paths at compile time, and they differ only in the
// GUID. Lengths are given low byte first: 20 for the vendor node and 4 for the end node, both with
// a high byte of 0.
constexpr FORM_PROBE_DEVICE_PATH MakePath(const EFI_GUID &Guid)
{
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, Guid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
}

FORM_PROBE_DEVICE_PATH mBufferPath = MakePath(kFormProbeBufferSetGuid);
FORM_PROBE_DEVICE_PATH mVariablePath = MakePath(kFormProbeVariableSetGuid);
FORM_PROBE_DEVICE_PATH mCallbackPath = MakePath(kFormProbeCallbackSetGuid);
// A null handle makes the first install in PublishFormSet create a new one, so each form set gets
// its own.
EFI_HANDLE mBufferHandle = nullptr;
EFI_HANDLE mVariableHandle = nullptr;
EFI_HANDLE mCallbackHandle = nullptr;
// Kept because the callback set changes its forms and reads strings after it is published.
EFI_HII_HANDLE mCallbackHii = nullptr;
FORM_PROBE_DEVICE_PATH mDisplayPath = MakePath(kFormProbeDisplaySetGuid);
EFI_HANDLE mDisplayHandle = nullptr;
FORM_PROBE_DEVICE_PATH mBootMaintPath = MakePath(kFormProbeBootMaintSetGuid);
EFI_HANDLE mBootMaintHandle = nullptr;
// The store behind the buffer form set: ProbeExtractConfig reads it and ProbeRouteConfig writes
// it. It lives in the image, so changes are lost when the driver goes away.
UINT8 mBlock[kFormProbeBufferSize] = {};
UINT8 mCallbackBlock[kFormProbeCallbackSize] = {};
UINTN mSectionBuilds = 0;
UINTN mPageBuilds = 0;
// The callback set's password: empty when none is set; verified once the old one matched.
CHAR16 mPassword[9] = {};
BOOLEAN mPasswordVerified = FALSE;

EFI_STATUS EFIAPI ProbeExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results)
{
  DEBUG((DEBUG_INIT, "%a: ExtractConfig %s\n", gEfiCallerBaseName, Request != nullptr ? Request : u"(all)"));
  // A null request asks for the whole configuration. It is refused here, because BlockToConfig
  // works from the offsets and widths that a request names.
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // Each offset and width in the request comes back with its value from the block. Right after the
  // entry has run, OFFSET=1 with WIDTH=1 yields VALUE=01. The caller frees the result string.
  return gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Request, mBlock, sizeof(mBlock), Results, Progress);
}

EFI_STATUS EFIAPI ProbeRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress)
{
  DEBUG((DEBUG_INIT, "%a: RouteConfig %s\n", gEfiCallerBaseName, Configuration != nullptr ? Configuration : u""));
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tells ConfigToBlock how much room the block has, so that an offset beyond its end is not
  // written.
  UINTN Size = sizeof(mBlock);
  return gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, mBlock, &Size, Progress);
}

EFI_STATUS EFIAPI ProbeCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  DEBUG((DEBUG_INIT, "%a: Callback %u %u\n", gEfiCallerBaseName, (UINT32)Action, (UINT32)QuestionId));
  // The call is just logged; this status tells the browser that the driver does not handle the
  // action.
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ProbeExtractConfig, ProbeRouteConfig, ProbeCallback};

// Takes the same steps as ProbeExtractConfig, but on mCallbackBlock and without a line on the
// serial port.
EFI_STATUS EFIAPI CallbackExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                        const CHAR16 **Progress, CHAR16 **Results)
{
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Request, mCallbackBlock, sizeof(mCallbackBlock),
                                            Results, Progress);
}

EFI_STATUS EFIAPI CallbackRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                      const CHAR16 **Progress)
{
  DEBUG((DEBUG_INIT, "%a: RouteConfig %s\n", gEfiCallerBaseName, Configuration != nullptr ? Configuration : u""));
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = sizeof(mCallbackBlock);
  return gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, mCallbackBlock, &Size, Progress);
}

// The section between a form's labels anew: a text telling how often it was built.
VOID RebuildSection(EFI_FORM_ID FormId, UINT16 StartLabel, UINT16 EndLabel, const CHAR16 *Format, UINTN *Builds)
{
  (*Builds)++;
  // "Section built " has 14 characters and a 32-bit count at most 10 digits, so 25 places with the
  // terminator are enough.
  CHAR16 Text[40];
  UnicodeFormat(Text, sizeof(Text), Format, (UINT32)*Builds);
  const EFI_STRING_ID Prompt = StoreHiiString(mCallbackHii, 0, Text, nullptr);
  VOID *Start = HiiOpBufferNew();
  VOID *End = HiiOpBufferNew();
  if (Start == nullptr || End == nullptr) {
    HiiOpBufferDelete(Start);
    HiiOpBufferDelete(End);
    return;
  }
  // The label has to be the first opcode in Start, with the new text after it, while End holds
  // nothing but the closing label. The two numbers must match labels in the form, as they mark the
  // range to replace.
  auto *First =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(Start, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  auto *Last =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(End, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  // Adding an opcode can fail. The form is then left as it was, and just the buffers are freed.
  if (First != nullptr && Last != nullptr) {
    First->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    First->Number = StartLabel;
    Last->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Last->Number = EndLabel;
    HiiOpBufferAddText(Start, Prompt, STR_PROBE_HELP, 0);
    const EFI_STATUS Status = HiiReplaceFormSection(mCallbackHii, &kFormProbeCallbackSetGuid, FormId, Start, End);
    DEBUG((DEBUG_INIT, "%a: section rebuilt (%r)\n", gEfiCallerBaseName, Status));
  }
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
}

// The password dialogue as the browser drives it: string 0 asks whether one is set
// (and ends a change); a text is the old password while one is set and not yet
// verified, else the new one.
EFI_STATUS PasswordCallback(EFI_STRING_ID Id)
{
  if (Id == 0) {
    // Each dialogue starts unverified, so a match in an earlier, abandoned change does not count
    // for this one.
    mPasswordVerified = FALSE;
    DEBUG((DEBUG_INIT, "%a: password %a\n", gEfiCallerBaseName, mPassword[0] == 0 ? "none set" : "set"));
    // EFI_SUCCESS lets the browser go straight to the new password; EFI_ALREADY_STARTED makes it
    // ask for the old one first.
    return mPassword[0] == 0 ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  CHAR16 *Text = FetchHiiString(mCallbackHii, Id, nullptr);
  if (Text == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const UINTN Length = StrLen(Text);
  // With "abc" stored, the text "abd" gives EFI_NOT_READY and the flag stays clear. The text "abc"
  // sets the flag, so the next text skips this branch and is taken as the new password.
  if (mPassword[0] != 0 && !mPasswordVerified) {
    mPasswordVerified = StrCompare(Text, mPassword) == 0;
    Status = mPasswordVerified ? EFI_SUCCESS : EFI_NOT_READY;
    DEBUG((DEBUG_INIT, "%a: password %a\n", gEfiCallerBaseName, mPasswordVerified ? "accepted" : "refused"));
  } else if (Length < sizeof(mPassword) / sizeof(mPassword[0])) {
    // Length is at most 8 here. Clearing all 9 places first leaves the copy terminated and wipes
    // the tail of a longer old password. An empty text stores an empty password, which is the same
    // as having none.
    ZeroBuffer(mPassword, sizeof(mPassword));
    CopyBuffer(mPassword, Text, Length * sizeof(CHAR16));
    // Without this, the next text could replace the new password without the old one being asked
    // for.
    mPasswordVerified = FALSE;
    DEBUG((DEBUG_INIT, "%a: password stored\n", gEfiCallerBaseName));
  } else {
    Status = EFI_INVALID_PARAMETER;
  }
  // The fetched copy holds a typed password, so it is cleared before its memory goes back to the
  // pool.
  ZeroBuffer(Text, Length * sizeof(CHAR16));
  PoolFree(Text);
  return Status;
}

EFI_STATUS EFIAPI CallbackCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                   EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  DEBUG((DEBUG_INIT, "%a: Callback %u %u\n", gEfiCallerBaseName, (UINT32)Action, (UINT32)QuestionId));
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    // The browser can send the form-open action for several questions of one form. Tying the
    // rebuild to a single question keeps it to one per opening.
    if (QuestionId == kCbOpener) {
      RebuildSection(kFormProbeCallbackForm, kFormProbeSectionStart, kFormProbeSectionEnd, u"Section built %u",
                     &mSectionBuilds);
    }
    return EFI_SUCCESS;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    // For other questions this status leaves the browser with the value it already has. The 77
    // below comes from the callback itself and not from mCallbackBlock.
    if (QuestionId != kCbRetrieved) {
      return EFI_UNSUPPORTED;
    }
    Value->u8 = 77;
    return EFI_SUCCESS;
  }
  // This action comes before the browser takes the new value, so an error here refuses the change:
  // kCbGuarded accepts 12 and 14 but not 13, and kCbRefusedRef is refused whatever its value.
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    switch (QuestionId) {
    case kCbGuarded:
      return Value->u8 == 13 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
    case kCbRefusedRef:
      return EFI_ACCESS_DENIED;
    case kCbSubRef:
      // The rebuild happens while the link is being followed, before the browser shows the sub
      // form, so the form opens with the new text.
      RebuildSection(kFormProbeCallbackSubForm, kFormProbePageStart, kFormProbePageEnd, u"Page built %u", &mPageBuilds);
      return EFI_SUCCESS;
    case kCbPassword:
      // The value is a string ID and not the text. The status must go back unchanged, since it
      // steers the browser's next step in the dialogue.
      return PasswordCallback(Value->string);
    default:
      return EFI_SUCCESS;
    }
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  // These questions have already changed. The cases that set ActionRequest leave the work to the
  // browser, which acts on it after this routine returns; a question without a case leaves the
  // request as it came in.
  switch (QuestionId) {
  case kCbReset:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_RESET;
    break;
  case kCbSubmit:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    break;
  case kCbExit:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    break;
  case kCbSubmitExit:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case kCbDiscardExit:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  case kCbApply:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    break;
  case kCbDiscard:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD;
    break;
  case kCbNested: {
    EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser);
    if (!EFI_ERROR(Status)) {
      EFI_GUID FormSet = kFormProbeCallbackSetGuid;
      // Opens the callback set from inside its own callback, so this call returns only when the
      // inner forms are closed. The result is logged and does not alter the status given back to
      // the outer browser.
      Status = Browser->SendForm(Browser, &mCallbackHii, 1, &FormSet, 0, nullptr, nullptr);
    }
    DEBUG((DEBUG_INIT, "%a: nested SendForm (%r)\n", gEfiCallerBaseName, Status));
    break;
  }
  case kCbData: {
    UINT8 Data[kFormProbeCallbackSize] = {};
    // Reads the browser's working copy, which can hold edits that have not yet reached
    // mCallbackBlock through CallbackRouteConfig.
    if (!HiiReadBrowserData(&kFormProbeCallbackSetGuid, u"" FORM_PROBE_CALLBACK_NAME, sizeof(Data), Data)) {
      DEBUG((DEBUG_INIT, "%a: no browser data\n", gEfiCallerBaseName));
      return EFI_NOT_FOUND;
    }
    DEBUG((DEBUG_INIT, "%a: browser data %02x %02x %02x\n", gEfiCallerBaseName, Data[0], Data[1], Data[2]));
    // One byte changes, but the whole copy is written back, so the other bytes keep what the
    // browser had. mCallbackBlock stays as it is until the browser routes the data.
    Data[1] = 0x5A;
    HiiWriteBrowserData(&kFormProbeCallbackSetGuid, u"" FORM_PROBE_CALLBACK_NAME, sizeof(Data), Data, nullptr);
    break;
  }
  default:
    break;
  }
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mCallbackAccess = {CallbackExtractConfig, CallbackRouteConfig, CallbackCallback};

EFI_STATUS PublishFormSet(EFI_HANDLE *Handle, FORM_PROBE_DEVICE_PATH *Path, const EFI_GUID *Guid, const UINT8 *Forms,
                          EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_HII_HANDLE *HiiHandle = nullptr)
{
  const BOOLEAN WithAccess = Access != nullptr;
  // The handle must exist before the package list is added, as it becomes the list's owner. Each
  // later failure removes what the earlier steps installed, so the handle ends up with all of the
  // set or nothing of it.
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, (VOID *)Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (WithAccess) {
    Status = gBS->InstallProtocolInterface(Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, Access);
    if (EFI_ERROR(Status)) {
      gBS->UninstallProtocolInterface(*Handle, &gEfiDevicePathProtocolGuid, (VOID *)Path);
      return Status;
    }
  }
  // The sets published through here share the same strings; they differ in GUID and forms.
  EFI_HII_HANDLE Added = AddHiiPackageList(Guid, *Handle, FormProbeStrings, Forms, nullptr);
  if (Added == nullptr) {
    if (WithAccess) {
      // Must be skipped for a set without configuration access, since nothing was installed for
      // it.
      gBS->UninstallProtocolInterface(*Handle, &gEfiHiiConfigAccessProtocolGuid, Access);
    }
    gBS->UninstallProtocolInterface(*Handle, &gEfiDevicePathProtocolGuid, (VOID *)Path);
    return EFI_OUT_OF_RESOURCES;
  }
  if (HiiHandle != nullptr) {
    *HiiHandle = Added;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI FormProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Set before publishing, because the browser may read the block as soon as the form set is out.
  // Byte 1 starts as 1 and the other bytes as 0.
  mBlock[1] = 1;
  EFI_STATUS Status =
      PublishFormSet(&mBufferHandle, &mBufferPath, &kFormProbeBufferSetGuid, FormProbeForms, &mConfigAccess);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status =
      PublishFormSet(&mVariableHandle, &mVariablePath, &kFormProbeVariableSetGuid, FormProbeVariableForms, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The only set here whose HII handle is asked for; RebuildSection, PasswordCallback and the
  // nested SendForm depend on it.
  Status = PublishFormSet(&mCallbackHandle, &mCallbackPath, &kFormProbeCallbackSetGuid, FormProbeCallbackForms,
                          &mCallbackAccess, &mCallbackHii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PublishFormSet(&mDisplayHandle, &mDisplayPath, &kFormProbeDisplaySetGuid, FormProbeDisplayForms, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status =
      PublishFormSet(&mBootMaintHandle, &mBootMaintPath, &kFormProbeBootMaintSetGuid, FormProbeBootMaintForms, nullptr);
  if (!EFI_ERROR(Status)) {
    // Runs only when the sets above are all published, and its status then becomes the one
    // reported and returned.
    Status = PublishNetworkFormSets();
  }
  DEBUG((DEBUG_INIT, "%a: form sets published (%r)\n", gEfiCallerBaseName, Status));
  return Status;
}
