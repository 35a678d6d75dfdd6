// The board's form browser: EFI_FORM_BROWSER2_PROTOCOL and the browser extras protocol
// on a handle of the board. SendForm finds the form set in the HII database, keeps its
// stores and question values, and has each form drawn by the display engine's form
// presentation protocol, acting on what the engine hands back.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormBrowserExtras.h>
#include <Protocol/FormPresentation.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;
class FormSession;
class IfrPackageList;

class FormBrowser {
public:
  explicit FormBrowser(Board &B);
  ~FormBrowser();
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }

  struct HotKey {
    EFI_INPUT_KEY Key;
    UINT32 Action;
    UINT16 DefaultId;
    std::u16string Help;
  };
  // Kept in a deque: each form's records point at the keys.
  std::deque<HotKey> &HotKeys() { return HotKeys_; }
  bool ResetRequired() const { return ResetRequired_; }
  void NoteResetRequired() { ResetRequired_ = true; }
  // What the browser noted about forms it could not take as given.
  const std::vector<std::string> &Log() const { return Log_; }
  void Note(const std::string &Text);

  EFI_STATUS SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                      const EFI_SCREEN_DESCRIPTOR *ScreenDimensions, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // Shows form set FormSetGuid of package list Handle (Parsed: its forms) in a session of
  // its own, from form FormId with question Highlight highlighted.
  EFI_STATUS Show(EFI_HII_HANDLE Handle, std::unique_ptr<IfrPackageList> Parsed, const EFI_GUID &FormSetGuid,
                  EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                  EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // The check put into password statements; it asks the innermost session.
  static EFI_STATUS EFIAPI PasswordCheckEntry(DISPLAY_FORM *Form, DISPLAY_STATEMENT *Statement, CHAR16 *Text);

private:
  struct Record {
    EFI_FORM_BROWSER2_PROTOCOL Protocol;
    FormBrowser *Owner;
  };
  static EFI_STATUS EFIAPI SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                         UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                         const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  static EFI_STATUS EFIAPI BrowserCallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
  // The extras protocol's members carry no This: they reach the browser the board runs.
  static EFI_STATUS EFIAPI AddBrowserHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                            CHAR16 *HelpString);
  static BOOLEAN EFIAPI BrowserResetRequired();
  static EFI_STATUS EFIAPI Reserved();

  Board &Board_;
  Record Record_{};
  FORM_BROWSER_EXTRAS_PROTOCOL Extras_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  std::deque<HotKey> HotKeys_;
  bool ResetRequired_ = false;
  std::vector<std::string> Log_;
  std::vector<FormSession *> Sessions_; // the SendForm calls under way, innermost last
  static FormBrowser *Installed_;
};

} // namespace Host
