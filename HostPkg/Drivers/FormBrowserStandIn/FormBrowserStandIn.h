// Stand-in for the form browser until the board's browser exists: the form browser
// protocol with its members in their fixed order. SendForm shows nothing and returns at
// once, as a user leaving the form straight away would; BrowserCallback reports that no
// form of the store is being shown.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>

#include <vector>

namespace Host {

class Board;

class FormBrowserStandIn {
public:
  explicit FormBrowserStandIn(Board &B);
  ~FormBrowserStandIn();
  FormBrowserStandIn(const FormBrowserStandIn &) = delete;
  FormBrowserStandIn &operator=(const FormBrowserStandIn &) = delete;

  EFI_STATUS Status() const { return Status_; }
  // The form-set GUIDs SendForm was asked for, in order (zero GUID for none).
  const std::vector<EFI_GUID> &FormsSent() const { return FormsSent_; }

private:
  struct Record {
    EFI_FORM_BROWSER2_PROTOCOL Protocol;
    FormBrowserStandIn *Owner;
  };
  static EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                    EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                    const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  static EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                           EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                           const CHAR16 *VariableName);

  Board &Board_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  std::vector<EFI_GUID> FormsSent_;
};

} // namespace Host
