/*
 * Publishes the protocol for the lifetime of one object: the constructor fills the record before
 * installing it, so whoever locates the protocol finds its functions and owner set, and the
 * destructor removes it if the install succeeded. The static entry points get from the protocol
 * pointer back to the object, whose list of form sets is the only part of it a call changes.
 */
#include "FormBrowserStandIn.h"

#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

FormBrowserStandIn::FormBrowserStandIn(Board &B) : Board_(B)
{
  Record_.Protocol = {SendForm, BrowserCallback};
  Record_.Owner = this;
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Record_.Protocol);
}

FormBrowserStandIn::~FormBrowserStandIn()
{
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiFormBrowser2ProtocolGuid, &Record_.Protocol);
  }
}

EFI_STATUS EFIAPI FormBrowserStandIn::SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                               UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID,
                                               const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  if (This == nullptr || Handle == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Protocol is the first member of Record, so its address is also the record's and leads to
  // Owner.
  auto *Self = reinterpret_cast<const Record *>(This)->Owner;
  Self->FormsSent_.push_back(FormSetGuid != nullptr ? *FormSetGuid : EFI_GUID{});
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FormBrowserStandIn::BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                      EFI_STRING ResultsData, BOOLEAN, const EFI_GUID *, const CHAR16 *)
{
  if (This == nullptr || ResultsDataSize == nullptr || ResultsData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

} // namespace Host
