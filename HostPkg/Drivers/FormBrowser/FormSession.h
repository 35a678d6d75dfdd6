// One SendForm: the form set's stores and question values, the records of the form
// being shown, and the loop that presents it and acts on the results.
#pragma once

#include "DisplayRecords.h"
#include "FormStorage.h"
#include "IfrFormSet.h"

#include <Protocol/FormPresentation.h>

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
  FormSession(FormBrowser &Browser, Board &B, EFI_HII_HANDLE HiiHandle, const IfrFormSet &Set,
              FORM_PRESENTATION_PROTOCOL &Presentation, const EFI_SCREEN_DESCRIPTOR *Screen);
  FormSession(const FormSession &) = delete;
  FormSession &operator=(const FormSession &) = delete;

  EFI_STATUS Run(EFI_FORM_ID FormId, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // BrowserCallback on a buffer store of this form set (Guid and Name both NULL: the
  // first): its edit as "OFFSET=0&WIDTH=...&VALUE=...", or such elements applied to it.
  EFI_STATUS BrowserData(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                         const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

private:
  struct KeptValue {
    std::vector<UINT8> Edit;
    std::vector<UINT8> Saved;
  };

  EFI_STATUS OpenStores();
  std::u16string ConfigHeader(const IfrVarStore &Store);
  std::vector<UINT8> DefaultsOf(const IfrVarStore &Store) const;
  FormStorage *StorageOf(const IfrStatement &Question);
  // The question's current bytes; nullptr for a question without a value.
  UINT8 *EditBytes(const IfrStatement &Question);
  std::optional<UINT64> NumberOf(EFI_QUESTION_ID Id);
  bool Changed();
  EFI_STATUS Save();
  void Discard();
  // The defaults of DefaultId into the edit of the form's questions that have one.
  void LoadDefaults(const IfrForm &Form, UINT16 DefaultId);

  bool Suppressed(const IfrStatement &Statement);
  bool Holds(const std::vector<const IfrCondition *> &Conditions, UINT8 Code);
  void BuildRecords(const IfrForm &Form, DisplayRecords &Records, UINT32 Status);
  void FillValue(const IfrStatement &Question, DisplayRecords &Records, DISPLAY_VALUE &Value);
  // The form a link in this form set leads to, and the question it names; a status to
  // report when it leads nowhere.
  UINT32 FollowRef(const IfrStatement &Ref, const IfrForm *&Target, const IfrStatement *&Highlight);
  EFI_STRING_ID StringIdFor(const IfrStatement &Question, const std::u16string &Text);
  void ApplyInput(const IfrStatement &Question, const DISPLAY_VALUE &Input);
  std::u16string StringText(EFI_STRING_ID Id);

  FormBrowser &Browser_;
  Board &Board_;
  EFI_HII_HANDLE HiiHandle_;
  const IfrFormSet &Set_;
  FORM_PRESENTATION_PROTOCOL &Presentation_;
  std::optional<EFI_SCREEN_DESCRIPTOR> Screen_;
  std::vector<std::unique_ptr<FormStorage>> Stores_;
  std::map<const IfrStatement *, KeptValue> Kept_;
  std::map<const IfrStatement *, std::pair<std::u16string, EFI_STRING_ID>> StringIds_;
  std::set<const IfrCondition *> NotEvaluated_;
  const IfrStatement *Selected_ = nullptr;
  bool ResetRequested_ = false;
};

} // namespace Host
