// One SendForm: the form set's stores and question values, the records of the form
// being shown, and the loop that presents it and acts on the results, calling the
// configuration access of the form set's owner for questions that ask for callbacks.
#pragma once

#include "DisplayRecords.h"
#include "FormStorage.h"
#include "IfrFormSet.h"

#include <Protocol/FormPresentation.h>
#include <Protocol/HiiConfigAccess.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Host {

class Board;
class FormBrowser;

class FormSession {
public:
  FormSession(FormBrowser &Browser, Board &B, EFI_HII_HANDLE HiiHandle, std::unique_ptr<IfrPackageList> Parsed,
              const EFI_GUID &FormSetGuid, FORM_PRESENTATION_PROTOCOL &Presentation,
              const EFI_SCREEN_DESCRIPTOR *Screen);
  FormSession(const FormSession &) = delete;
  FormSession &operator=(const FormSession &) = delete;

  // Shows FormId (0: the first form) with question Highlight (0: none) highlighted.
  EFI_STATUS Run(EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // BrowserCallback on a buffer store of this form set (Guid and Name both NULL: the
  // first): its edit as "OFFSET=0&WIDTH=...&VALUE=...", or such elements applied to it.
  EFI_STATUS BrowserData(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                         const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
  // The check the engine runs before asking for a password (Text empty), with the old
  // password the user typed, and with NULL when a change ends without a new one.
  EFI_STATUS PasswordCheck(DISPLAY_STATEMENT *Statement, const CHAR16 *Text);

private:
  struct KeptValue {
    std::vector<UINT8> Edit;
    std::vector<UINT8> Saved;
  };
  // A statement named by its form and its place there, which survives a new parse.
  struct Place {
    EFI_FORM_ID Form = 0;
    size_t Index = 0;
    EFI_QUESTION_ID Question = 0; // a question is found by its id, wherever an update moved it
  };
  // What a callback's action request or a status answer leaves the loop to do.
  enum class Next { Stay, Leave, Back };

  EFI_STATUS OpenStores();
  std::u16string ConfigHeader(const IfrVarStore &Store);
  std::vector<UINT8> DefaultsOf(const IfrVarStore &Store) const;
  FormStorage *StorageOf(const IfrStatement &Question);
  // The question's current bytes; nullptr for a question without a value.
  UINT8 *EditBytes(const IfrStatement &Question);
  std::optional<UINT64> NumberOf(EFI_QUESTION_ID Id);
  bool Changed();
  // Saves the changed questions of Only (nullptr: of every form).
  EFI_STATUS Save(const IfrForm *Only = nullptr);
  void Discard(const IfrForm *Only = nullptr);
  // The defaults of DefaultId into the edit of the form's questions that have one, a
  // question with a callback asking its driver first.
  void LoadDefaults(const IfrForm &Form, UINT16 DefaultId);

  bool Suppressed(const IfrStatement &Statement);
  bool Holds(const std::vector<const IfrCondition *> &Conditions, UINT8 Code);
  // The first of the question's checks of kind Code whose expression holds.
  const IfrCondition *FailedCheck(const IfrStatement &Question, UINT8 Code);
  // The first NO_SUBMIT_IF that holds among the questions of Only (nullptr: every form).
  const IfrStatement *RefusesSubmit(const IfrForm *Only, const IfrCondition *&Check);
  void BuildRecords(const IfrForm &Form, DisplayRecords &Records, UINT32 Status);
  void FillValue(const IfrStatement &Question, DisplayRecords &Records, DISPLAY_VALUE &Value);
  // The form a link in this form set leads to, and the question it names; a status to
  // report when it leads nowhere. A link to another form set is followed in a session
  // of its own before this returns (Target stays nullptr).
  UINT32 FollowRef(const IfrStatement &Ref, const IfrForm *&Target, const IfrStatement *&Highlight);
  UINT32 FollowOtherFormSet(const IfrStatement &Ref);
  EFI_STRING_ID StringIdFor(const IfrStatement &Question, const std::u16string &Text);
  void ApplyInput(const IfrStatement &Question, const DISPLAY_VALUE &Input);
  std::u16string StringText(EFI_STRING_ID Id);
  std::u16string TextOf(const IfrStatement &Question);

  // Callbacks: EFI_UNSUPPORTED when the question asks for none or its form set's owner
  // has no configuration access.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess();
  // Given: the value to hand over instead of the question's own. The value the driver
  // answers with becomes the question's.
  EFI_STATUS CallBack(EFI_BROWSER_ACTION Action, const IfrStatement &Question, EFI_BROWSER_ACTION_REQUEST *Request,
                      const EFI_IFR_TYPE_VALUE *Given = nullptr);
  // Places in the form of the questions that ask for callbacks.
  std::vector<size_t> CallbackQuestions(const IfrForm &Form) const;
  void OpenForm();
  void CloseForm();
  // A new value from the engine for the selected question: checked, offered to the
  // callback, kept; a status to report goes to Status.
  EFI_BROWSER_ACTION_REQUEST ChangeValue(const DISPLAY_VALUE &Input, UINT32 &Status);
  EFI_BROWSER_ACTION_REQUEST ChangePassword(const DISPLAY_VALUE &Input);
  Next SelectRef(UINT32 &Status);
  Next RunAction(UINT32 &Status);
  Next Honour(EFI_BROWSER_ACTION_REQUEST Request, UINT32 &Status);
  Next Answer(UINT32 Reported, UINT32 Action, UINT32 &Status);
  Next GoBack(UINT32 &Status);
  Next Leave(UINT32 &Status);
  // Saves Only or everything unless a NO_SUBMIT_IF refuses it; the status to report.
  // After: where the loop goes when D discards a refused save.
  UINT32 Submit(const IfrForm *Only, Next After);

  // A package update a callback made: the form set parsed anew, places kept.
  void Reparse();
  std::optional<Place> PlaceOf(const IfrStatement *Statement) const;
  const IfrStatement *StatementAt(const std::optional<Place> &Where) const;

  FormBrowser &Browser_;
  Board &Board_;
  EFI_HII_HANDLE HiiHandle_;
  std::unique_ptr<IfrPackageList> Parsed_;
  // Parses the engine may still hold opcodes of, until the next PresentForm returns.
  std::vector<std::unique_ptr<IfrPackageList>> Retired_;
  std::vector<UINT8> Declined_; // the last exported list whose update was not taken
  EFI_GUID FormSetGuid_;
  const IfrFormSet *Set_ = nullptr;
  FORM_PRESENTATION_PROTOCOL &Presentation_;
  std::optional<EFI_SCREEN_DESCRIPTOR> Screen_;
  std::vector<std::unique_ptr<FormStorage>> Stores_;
  std::map<EFI_QUESTION_ID, KeptValue> Kept_;
  std::map<EFI_QUESTION_ID, std::pair<std::u16string, EFI_STRING_ID>> StringIds_;
  std::set<std::pair<UINT8, UINT8>> NotEvaluated_; // kinds of condition and opcodes noted as not evaluated
  const IfrForm *Form_ = nullptr;
  // The forms that links led away from, each with the link to highlight on return.
  std::vector<std::pair<EFI_FORM_ID, std::optional<Place>>> Back_;
  const IfrStatement *Selected_ = nullptr;
  // The check whose opcode the next status report carries.
  const IfrCondition *Reported_ = nullptr;
  // A refused save: the question that refused it, what it was for (a form, or all) and
  // where D goes on to.
  std::optional<Place> RefusedBy_;
  std::optional<EFI_FORM_ID> RefusedForm_;
  Next RefusedAfter_ = Next::Stay;
  DisplayRecords *Shown_ = nullptr; // the records of the PresentForm under way
  bool ResetRequested_ = false;
  bool RepaintAll_ = false;
  // A chosen link's CHANGING callback runs: what the driver writes into a store counts as
  // what the store holds, where the user has not edited it.
  bool BuildingLinkTarget_ = false;
};

} // namespace Host
