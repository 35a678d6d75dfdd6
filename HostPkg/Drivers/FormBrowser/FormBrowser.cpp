/*
 * Publishes the form browser protocols and turns a request to show a form set into a running
 * session. SendForm exports package lists until one holds the wanted form set, then Show runs a
 * session over the parsed forms with the display engine. Sessions can nest, and the callbacks go
 * to the innermost. Entries that receive a protocol pointer find their browser through it; the
 * others use the installed instance, so they work only while a browser is installed.
 */
#include "FormBrowser.h"

#include "Board.h"
#include "FormSession.h"
#include "IfrFormSet.h"
#include "ProtocolDatabase.h"

#include <Protocol/FormPresentation.h>
#include <Protocol/HiiDatabase.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace Host {

FormBrowser *FormBrowser::Installed_ = nullptr;

// Both protocols go on one handle or neither stays. The outcome is kept in Status_, which the
// creator must read because a constructor returns nothing.
FormBrowser::FormBrowser(Board &B) : Board_(B)
{
  Record_.Protocol = {SendFormEntry, BrowserCallbackEntry};
  Record_.Owner = this;
  // The order follows the protocol's members: the third adds a hot key, the eleventh reports a
  // needed reset, and the other nine answer EFI_UNSUPPORTED.
  Extras_ = {Reserved, Reserved, AddBrowserHotKey,    Reserved, Reserved, Reserved, Reserved, Reserved,
             Reserved, Reserved, BrowserResetRequired};
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Record_.Protocol);
  if (Status_ == EFI_SUCCESS) {
    Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gFormBrowserExtrasProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Extras_);
    if (Status_ != EFI_SUCCESS) {
      // The interface lives inside this object, so leaving it installed after a failed start would
      // leave a pointer that dangles once the object is gone.
      B.Protocols().UninstallProtocolInterface(Handle_, &gEfiFormBrowser2ProtocolGuid, &Record_.Protocol);
    }
  }
  if (Status_ == EFI_SUCCESS) {
    Installed_ = this;
  }
}

FormBrowser::~FormBrowser()
{
  // When construction failed nothing is left installed, so there is nothing to take back.
  if (Status_ != EFI_SUCCESS) {
    return;
  }
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gFormBrowserExtrasProtocolGuid, &Extras_);
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiFormBrowser2ProtocolGuid, &Record_.Protocol);
  // Clears the pointer only if it is still this browser's, so that a browser installed later keeps
  // its place.
  if (Installed_ == this) {
    Installed_ = nullptr;
  }
}

void FormBrowser::Note(const std::string &Text)
{
  Log_.push_back(Text);
  std::fprintf(stderr, "hostboard: form browser: %s\n", Text.c_str());
}

// Searches the handles in order and shows the first match. A list that cannot be exported or
// parsed is passed over, so one bad package does not hide a form set further on; if none matches
// the result is EFI_NOT_FOUND.
EFI_STATUS FormBrowser::SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *FormSetGuid,
                                 EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  if (Handles == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Board_.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr,
                                                      &Interface))) {
    return EFI_NOT_FOUND;
  }
  auto *Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  // Without a GUID the platform setup form set is looked for.
  const EFI_GUID Wanted = FormSetGuid != nullptr ? *FormSetGuid : gEfiHiiPlatformSetupFormsetGuid;

  std::unique_ptr<IfrPackageList> Parsed;
  const IfrFormSet *Set = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  for (UINTN Index = 0; Index < HandleCount && Set == nullptr; Index++) {
    UINTN Size = 0;
    // A call with size 0 only asks for the length, so "buffer too small" is the answer that means
    // the list exists. The second call then fills a buffer of that length.
    if (Database->ExportPackageLists(Database, Handles[Index], &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    std::vector<UINT8> List(Size);
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
      continue;
    }
    std::string Error;
    Parsed = IfrPackageList::Parse(List.data(), Size, Error);
    if (Parsed == nullptr) {
      Note("the forms of an HII package list do not parse (" + Error + "); its form sets are not shown");
      continue;
    }
    // Set points into Parsed. The loop stops as soon as Set is found, before another round could
    // replace Parsed and free what Set points at.
    Set = Parsed->Find(Wanted);
    HiiHandle = Handles[Index];
  }
  if (Set == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Moving the unique_ptr leaves the list where it is, so the reference to Set->Guid is still good
  // when Show looks it up.
  return Show(HiiHandle, std::move(Parsed), Set->Guid, FormId, 0, ScreenDimensions, ActionRequest);
}

// Checks the form set and the display engine before any session exists. The two failures differ:
// EFI_NOT_FOUND for the form set, EFI_UNSUPPORTED when no engine is installed.
EFI_STATUS FormBrowser::Show(EFI_HII_HANDLE Handle, std::unique_ptr<IfrPackageList> Parsed, const EFI_GUID &FormSetGuid,
                             EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight,
                             const EFI_SCREEN_DESCRIPTOR *ScreenDimensions, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  VOID *Interface = nullptr;
  if (Parsed == nullptr || Parsed->Find(FormSetGuid) == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Board_.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), nullptr,
                                                      &Interface))) {
    return EFI_UNSUPPORTED;
  }
  FormSession Session(*this, Board_, Handle, std::move(Parsed), FormSetGuid,
                      *static_cast<FORM_PRESENTATION_PROTOCOL *>(Interface), ScreenDimensions);
  // Sessions_ holds a bare pointer to a local, so the push and the pop must enclose Run exactly. A
  // form set shown from within Run is pushed on top and is gone again before this one continues.
  Sessions_.push_back(&Session);
  const EFI_STATUS Status = Session.Run(FormId, Highlight, ActionRequest);
  Sessions_.pop_back();
  return Status;
}

EFI_STATUS EFIAPI FormBrowser::PasswordCheckEntry(DISPLAY_FORM *Form, DISPLAY_STATEMENT *Statement, CHAR16 *Text)
{
  if (Installed_ == nullptr || Installed_->Sessions_.empty() || Statement == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Installed_->Sessions_.back()->PasswordCheck(Statement, Text);
}

EFI_STATUS EFIAPI FormBrowser::SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                             UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                             const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast works because Protocol is the first member of Record, so both have the same address.
  // A copy of the protocol structure made elsewhere would have no Owner behind it.
  auto *Self = reinterpret_cast<const Record *>(This)->Owner;
  return Self->SendForm(Handle, HandleCount, FormSetGuid, FormId, ScreenDimensions, ActionRequest);
}

EFI_STATUS EFIAPI FormBrowser::BrowserCallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                    EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                    const EFI_GUID *VariableGuid, const CHAR16 *VariableName)
{
  if (This == nullptr || ResultsDataSize == nullptr || ResultsData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<const Record *>(This)->Owner;
  // Form data exists only while a form is being shown, so a call outside any session finds
  // nothing.
  if (Self->Sessions_.empty()) {
    return EFI_NOT_FOUND;
  }
  return Self->Sessions_.back()->BrowserData(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

EFI_STATUS EFIAPI FormBrowser::AddBrowserHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                                CHAR16 *HelpString)
{
  if (Installed_ == nullptr) {
    return EFI_NOT_READY;
  }
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The text is copied because the caller's string need not outlive the call; a null help string
  // becomes an empty one.
  std::u16string Help = HelpString != nullptr ? std::u16string(HelpString) : std::u16string();
  for (HotKey &Known : Installed_->HotKeys_) {
    // Keys are matched by scan code alone, so registering one again replaces its action, default
    // and help. The entry is overwritten in place, and the deque does not move its elements on
    // push_back, so pointers to the keys stay valid.
    if (Known.Key.ScanCode == KeyData->ScanCode) {
      Known = {*KeyData, Action, DefaultId, std::move(Help)};
      return EFI_SUCCESS;
    }
  }
  Installed_->HotKeys_.push_back({*KeyData, Action, DefaultId, std::move(Help)});
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI FormBrowser::BrowserResetRequired()
{
  // Answers FALSE when no browser is installed. The flag is set by NoteResetRequired and is not
  // cleared here, so asking twice gives the same answer.
  return Installed_ != nullptr && Installed_->ResetRequired_ ? TRUE : FALSE;
}

EFI_STATUS EFIAPI FormBrowser::Reserved()
{
  return EFI_UNSUPPORTED;
}

} // namespace Host
