#include "FormSession.h"

#include "Board.h"
#include "ConfigString.h"
#include "FormBrowser.h"
#include "IfrExpression.h"

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Host {
namespace {

template <typename T> T *Locate(Board &B, const EFI_GUID &Guid)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(B.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

void StoreLittle(UINT8 *Bytes, UINT64 Value, size_t Size)
{
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = UINT8(Value >> (8 * Index));
  }
}

UINT64 LoadLittle(const UINT8 *Bytes, size_t Size)
{
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Size && Index < 8; Index++) {
    Value |= UINT64(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

// Class opcodes before banners: the page frame takes a banner only once it knows the
// form is a front page.
int ExtraRank(const IfrNode &Node)
{
  EFI_GUID Guid;
  std::memcpy(&Guid, Node.Op + OFFSET_OF(EFI_IFR_GUID, Guid), sizeof(Guid));
  if (Node.Length > sizeof(EFI_IFR_GUID) && SameGuid(Guid, gIfrLabelExtensionGuid)) {
    const UINT8 Extended = Node.Op[sizeof(EFI_IFR_GUID)];
    if (Extended == EFI_IFR_EXTEND_OP_CLASS) {
      return 0;
    }
    if (Extended == EFI_IFR_EXTEND_OP_BANNER) {
      return 1;
    }
  }
  return 2;
}

EFI_STATUS EFIAPI PasswordNotYetChecked(DISPLAY_FORM *, DISPLAY_STATEMENT *, CHAR16 *)
{
  return EFI_UNSUPPORTED;
}

} // namespace

FormSession::FormSession(FormBrowser &Browser, Board &B, EFI_HII_HANDLE HiiHandle, const IfrFormSet &Set,
                         FORM_PRESENTATION_PROTOCOL &Presentation, const EFI_SCREEN_DESCRIPTOR *Screen)
    : Browser_(Browser), Board_(B), HiiHandle_(HiiHandle), Set_(Set), Presentation_(Presentation)
{
  if (Screen != nullptr) {
    Screen_ = *Screen;
  }
}

std::u16string FormSession::ConfigHeader(const IfrVarStore &Store)
{
  std::u16string Header = u"GUID=" + Config::BytesText(reinterpret_cast<const UINT8 *>(&Store.Guid), 16) + u"&NAME=" +
                          Config::NameText(Store.Name) + u"&PATH=";
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Board_, gEfiHiiDatabaseProtocolGuid);
  EFI_HANDLE Driver = nullptr;
  if (Database == nullptr || EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle_, &Driver))) {
    return Header;
  }
  VOID *Path = nullptr;
  if (EFI_ERROR(
          Board_.BootServices()->HandleProtocol(Driver, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Path))) {
    return Header;
  }
  const size_t Size = Config::DevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), 0x10000);
  return Header + Config::BytesText(static_cast<const UINT8 *>(Path), Size);
}

std::vector<UINT8> FormSession::DefaultsOf(const IfrVarStore &Store) const
{
  std::vector<UINT8> Bytes(Store.Size);
  for (const IfrForm &Form : Set_.Forms) {
    for (const IfrStatement &Q : Form.Statements) {
      if (Q.IsQuestion && Q.VarStoreId == Store.Id && Q.StandardDefault && Q.Width <= 8) {
        StoreLittle(Bytes.data() + Q.Offset, *Q.StandardDefault, Q.Width);
      }
    }
  }
  return Bytes;
}

EFI_STATUS FormSession::OpenStores()
{
  for (const IfrVarStore &Store : Set_.VarStores) {
    if (Store.Kind == VarStoreKind::NameValue) {
      continue;
    }
    auto Storage =
        std::make_unique<FormStorage>(Board_, Store, Store.Kind == VarStoreKind::Buffer ? ConfigHeader(Store) : u"");
    const EFI_STATUS Status = Storage->Load(DefaultsOf(Store));
    if (EFI_ERROR(Status)) {
      Browser_.Note("the store of a form set could not be read; its defaults are shown");
    }
    Stores_.push_back(std::move(Storage));
  }
  for (const IfrForm &Form : Set_.Forms) {
    for (const IfrStatement &Q : Form.Statements) {
      if (Q.IsQuestion && StorageOf(Q) == nullptr && Q.Width > 0) {
        KeptValue Value{std::vector<UINT8>(Q.Width), {}};
        if (Q.StandardDefault && Q.Width <= 8) {
          StoreLittle(Value.Edit.data(), *Q.StandardDefault, Q.Width);
        }
        Value.Saved = Value.Edit;
        Kept_[&Q] = Value;
      }
    }
  }
  return EFI_SUCCESS;
}

FormStorage *FormSession::StorageOf(const IfrStatement &Question)
{
  if (Question.VarStoreId == 0) {
    return nullptr;
  }
  for (auto &Storage : Stores_) {
    if (Storage->Store().Id == Question.VarStoreId) {
      return Storage.get();
    }
  }
  return nullptr;
}

UINT8 *FormSession::EditBytes(const IfrStatement &Question)
{
  if (FormStorage *Storage = StorageOf(Question)) {
    return Storage->Edit().data() + Question.Offset;
  }
  auto Found = Kept_.find(&Question);
  return Found == Kept_.end() ? nullptr : Found->second.Edit.data();
}

std::optional<UINT64> FormSession::NumberOf(EFI_QUESTION_ID Id)
{
  const IfrStatement *Question = Set_.Question(Id);
  if (Question == nullptr) {
    return std::nullopt;
  }
  const UINT8 *Bytes = EditBytes(*Question);
  if (Bytes == nullptr) {
    return std::nullopt;
  }
  return LoadLittle(Bytes, Question->Width);
}

bool FormSession::Changed()
{
  for (auto &Storage : Stores_) {
    if (Storage->Changed()) {
      return true;
    }
  }
  for (const auto &[Question, Value] : Kept_) {
    if (Value.Edit != Value.Saved) {
      return true;
    }
  }
  return false;
}

EFI_STATUS FormSession::Save()
{
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto &Storage : Stores_) {
    std::vector<std::pair<UINT16, UINT16>> Ranges;
    bool Reset = false;
    for (const IfrForm &Form : Set_.Forms) {
      for (const IfrStatement &Q : Form.Statements) {
        if (!Q.IsQuestion || StorageOf(Q) != Storage.get() || Q.Width == 0) {
          continue;
        }
        const auto &Edit = Storage->Edit();
        const auto &Saved = Storage->Saved();
        if (!std::equal(Edit.begin() + Q.Offset, Edit.begin() + Q.Offset + Q.Width, Saved.begin() + Q.Offset)) {
          const std::pair<UINT16, UINT16> Range{Q.Offset, Q.Width};
          if (std::find(Ranges.begin(), Ranges.end(), Range) == Ranges.end()) {
            Ranges.push_back(Range);
          }
          Reset = Reset || (Q.Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0;
        }
      }
    }
    const EFI_STATUS Status = Storage->Save(Ranges);
    if (EFI_ERROR(Status)) {
      Result = Status;
    } else if (Reset) {
      ResetRequested_ = true;
    }
  }
  for (auto &[Question, Value] : Kept_) {
    if (Value.Edit != Value.Saved && (Question->Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
      ResetRequested_ = true;
    }
    Value.Saved = Value.Edit;
  }
  if (ResetRequested_) {
    Browser_.NoteResetRequired();
  }
  return Result;
}

void FormSession::Discard()
{
  for (auto &Storage : Stores_) {
    Storage->Discard();
  }
  for (auto &[Question, Value] : Kept_) {
    Value.Edit = Value.Saved;
  }
}

void FormSession::LoadDefaults(const IfrForm &Form, UINT16 DefaultId)
{
  for (const IfrStatement &Q : Form.Statements) {
    const std::optional<UINT64> Default = Q.IsQuestion ? Q.DefaultOf(DefaultId) : std::nullopt;
    UINT8 *Bytes = Default ? EditBytes(Q) : nullptr;
    if (Bytes != nullptr && Q.Width <= 8 && (Q.Flags & EFI_IFR_FLAG_READ_ONLY) == 0) {
      StoreLittle(Bytes, *Default, Q.Width);
    }
  }
}

bool FormSession::Holds(const std::vector<const IfrCondition *> &Conditions, UINT8 Code)
{
  for (const IfrCondition *Condition : Conditions) {
    if (Condition->Code != Code) {
      continue;
    }
    UINT8 Unsupported = 0;
    const auto Result = EvaluateCondition(
        *Condition, [this](EFI_QUESTION_ID Id) { return NumberOf(Id); }, &Unsupported);
    if (!Result) {
      if (NotEvaluated_.insert(Condition).second) {
        Browser_.Note("a condition holding opcode " + std::to_string(Unsupported) +
                      " is not evaluated; its statements are shown");
      }
      continue;
    }
    if (*Result) {
      return true;
    }
  }
  return false;
}

bool FormSession::Suppressed(const IfrStatement &Statement)
{
  return Holds(Statement.Conditions, EFI_IFR_SUPPRESS_IF_OP) || Holds(Statement.Conditions, EFI_IFR_DISABLE_IF_OP);
}

std::u16string FormSession::StringText(EFI_STRING_ID Id)
{
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Board_, gEfiHiiStringProtocolGuid);
  if (Strings == nullptr || Id == 0) {
    return u"";
  }
  std::vector<CHAR16> Text(256);
  UINTN Size = Text.size() * sizeof(CHAR16);
  // The first language of the list: string values are written in every language alike.
  char Languages[128] = {};
  UINTN LanguagesSize = sizeof(Languages) - 1;
  if (EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle_, Languages, &LanguagesSize))) {
    return u"";
  }
  *std::find(Languages, Languages + sizeof(Languages) - 1, ';') = '\0';
  EFI_STATUS Status = Strings->GetString(Strings, Languages, HiiHandle_, Id, Text.data(), &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Text.resize(Size / sizeof(CHAR16) + 1);
    Status = Strings->GetString(Strings, Languages, HiiHandle_, Id, Text.data(), &Size, nullptr);
  }
  return EFI_ERROR(Status) ? u"" : std::u16string(Text.data());
}

EFI_STRING_ID FormSession::StringIdFor(const IfrStatement &Question, const std::u16string &Text)
{
  auto Found = StringIds_.find(&Question);
  if (Found != StringIds_.end() && Found->second.first == Text) {
    return Found->second.second;
  }
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Board_, gEfiHiiStringProtocolGuid);
  char Languages[128] = {};
  UINTN LanguagesSize = sizeof(Languages) - 1;
  if (Strings == nullptr || EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle_, Languages, &LanguagesSize))) {
    return 0;
  }
  *std::find(Languages, Languages + sizeof(Languages) - 1, ';') = '\0';
  EFI_STRING_ID Id = 0;
  if (EFI_ERROR(Strings->NewString(Strings, HiiHandle_, &Id, Languages, nullptr, Text.c_str(), nullptr))) {
    return 0;
  }
  StringIds_[&Question] = {Text, Id};
  return Id;
}

void FormSession::FillValue(const IfrStatement &Question, DisplayRecords &Records, DISPLAY_VALUE &Value)
{
  Value.Type = Question.ValueType;
  const UINT8 *Bytes = EditBytes(Question);
  switch (Question.Code) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    if (Bytes != nullptr) {
      std::memcpy(&Value.Value, Bytes, std::min<size_t>(Question.Width, sizeof(Value.Value)));
    }
    break;
  case EFI_IFR_STRING_OP: {
    std::u16string Text;
    for (UINT16 Index = 0; Bytes != nullptr && Index + 1 < Question.Width; Index += 2) {
      const char16_t Char = char16_t(Bytes[Index] | (Bytes[Index + 1] << 8));
      if (Char == 0) {
        break;
      }
      Text.push_back(Char);
    }
    Value.Value.string = StringIdFor(Question, Text);
    break;
  }
  case EFI_IFR_ORDERED_LIST_OP:
    if (Bytes != nullptr) {
      Value.Buffer = Records.KeepBytes(std::vector<UINT8>(Bytes, Bytes + Question.Width));
      Value.BufferLen = Question.Width;
    }
    break;
  case EFI_IFR_ACTION_OP:
    if (Question.Node->Length >= sizeof(EFI_IFR_ACTION)) {
      std::memcpy(&Value.Value.string, Question.Node->Op + OFFSET_OF(EFI_IFR_ACTION, QuestionConfig), 2);
    }
    break;
  case EFI_IFR_REF_OP: {
    const UINT8 *Op = Question.Node->Op;
    const size_t Length = Question.Node->Length;
    std::memcpy(&Value.Value.ref.FormId, Op + OFFSET_OF(EFI_IFR_REF, FormId), 2);
    if (Length >= sizeof(EFI_IFR_REF2)) {
      std::memcpy(&Value.Value.ref.QuestionId, Op + OFFSET_OF(EFI_IFR_REF2, QuestionId), 2);
    }
    if (Length >= sizeof(EFI_IFR_REF3)) {
      std::memcpy(&Value.Value.ref.FormSetGuid, Op + OFFSET_OF(EFI_IFR_REF3, FormSetId), sizeof(EFI_GUID));
    }
    if (Length >= sizeof(EFI_IFR_REF4)) {
      std::memcpy(&Value.Value.ref.DevicePath, Op + OFFSET_OF(EFI_IFR_REF4, DevicePath), 2);
    }
    break;
  }
  default:
    break;
  }
}

void FormSession::BuildRecords(const IfrForm &Form, DisplayRecords &Records, UINT32 Status)
{
  DISPLAY_FORM &Display = Records.Form();
  if (Screen_) {
    Records.SetScreenArea(*Screen_);
  }
  Display.FormSetGuid = Set_.Guid;
  Display.HiiHandle = HiiHandle_;
  Display.FormId = Form.Id;
  Display.TitleId = Form.Title;
  Display.Attribute = Form.Modal ? DISPLAY_FORM_MODAL : 0;
  Display.Changed = Changed() ? TRUE : FALSE;
  Display.Status = Status;

  Records.AddStatement(Display.ExtraStatementList, Set_.Node->Header(), nullptr);
  std::vector<const IfrNode *> Extras = Set_.ExtraOps;
  std::stable_sort(Extras.begin(), Extras.end(),
                   [](const IfrNode *A, const IfrNode *B) { return ExtraRank(*A) < ExtraRank(*B); });
  for (const IfrNode *Extra : Extras) {
    Records.AddStatement(Display.ExtraStatementList, Extra->Header(), nullptr);
  }

  std::vector<DISPLAY_STATEMENT *> Shown(Form.Statements.size(), nullptr);
  for (size_t Index = 0; Index < Form.Statements.size(); Index++) {
    const IfrStatement &Statement = Form.Statements[Index];
    if (Suppressed(Statement)) {
      continue;
    }
    LIST_LINK *List = &Display.StatementList;
    if (Statement.Parent >= 0) {
      DISPLAY_STATEMENT *Parent = Shown[size_t(Statement.Parent)];
      if (Parent == nullptr) {
        continue; // inside a suppressed subtitle
      }
      List = &Parent->NestedList;
    }
    DISPLAY_STATEMENT &Record = Records.AddStatement(*List, Statement.Node->Header(), &Statement);
    Shown[Index] = &Record;
    if (Holds(Statement.Conditions, EFI_IFR_GRAY_OUT_IF_OP)) {
      Record.Attribute |= DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION;
    }
    if (!Statement.IsQuestion) {
      continue;
    }
    if ((Statement.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
      Record.Attribute |= DISPLAY_STATEMENT_READ_ONLY;
    }
    FillValue(Statement, Records, Record.Value);
    for (const IfrOption &Option : Statement.Options) {
      if (!Holds(Option.Conditions, EFI_IFR_SUPPRESS_IF_OP) && !Holds(Option.Conditions, EFI_IFR_DISABLE_IF_OP)) {
        Records.AddOption(Record, Option.Op);
      }
    }
    if (Statement.Code == EFI_IFR_PASSWORD_OP) {
      Record.PasswordCheck = PasswordNotYetChecked;
    }
    if (&Statement == Selected_) {
      Display.Highlighted = &Record;
    }
  }

  for (FormBrowser::HotKey &Key : Browser_.HotKeys()) {
    Records.AddHotKey(&Key.Key, Key.Action, Key.DefaultId, Key.Help);
  }
}

void FormSession::ApplyInput(const IfrStatement &Question, const DISPLAY_VALUE &Input)
{
  UINT8 *Bytes = EditBytes(Question);
  if (Bytes == nullptr || (Question.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    return;
  }
  switch (Question.Code) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    std::memcpy(Bytes, &Input.Value, std::min<size_t>(Question.Width, sizeof(Input.Value)));
    break;
  case EFI_IFR_STRING_OP: {
    std::u16string Text;
    if (Input.Buffer != nullptr) {
      const auto *Chars = reinterpret_cast<const CHAR16 *>(Input.Buffer);
      for (size_t Index = 0; Index < Input.BufferLen / sizeof(CHAR16) && Chars[Index] != 0; Index++) {
        Text.push_back(Chars[Index]);
      }
    } else {
      Text = StringText(Input.Value.string);
    }
    std::memset(Bytes, 0, Question.Width);
    for (size_t Index = 0; Index < Text.size() && 2 * Index + 1 < Question.Width; Index++) {
      Bytes[2 * Index] = UINT8(Text[Index]);
      Bytes[2 * Index + 1] = UINT8(Text[Index] >> 8);
    }
    break;
  }
  case EFI_IFR_ORDERED_LIST_OP:
    if (Input.Buffer != nullptr) {
      std::memcpy(Bytes, Input.Buffer, std::min<size_t>(Question.Width, Input.BufferLen));
    }
    break;
  default:
    break;
  }
}

EFI_STATUS FormSession::BrowserData(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                    const EFI_GUID *VariableGuid, const CHAR16 *VariableName)
{
  FormStorage *Found = nullptr;
  for (auto &Storage : Stores_) {
    const IfrVarStore &Store = Storage->Store();
    if (Store.Kind != VarStoreKind::Buffer) {
      continue;
    }
    const bool Any = VariableGuid == nullptr && VariableName == nullptr;
    if (Any || (VariableGuid != nullptr && VariableName != nullptr && SameGuid(*VariableGuid, Store.Guid) &&
                Store.Name == VariableName)) {
      Found = Storage.get();
      break;
    }
  }
  auto *Router = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Board_, gEfiHiiConfigRoutingProtocolGuid);
  if (Found == nullptr || Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  const CHAR16 *Progress = nullptr;
  if (!RetrieveData) {
    // The elements under the store's own header, so routing can read them.
    const std::u16string Response = Found->Header() + u"&" + ResultsData;
    std::vector<UINT8> Block = Found->Edit();
    UINTN Size = Block.size();
    const EFI_STATUS Status = Router->ConfigToBlock(Router, Response.c_str(), Block.data(), &Size, &Progress);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Found->Edit() = Block;
    return EFI_SUCCESS;
  }
  char Width[24];
  std::snprintf(Width, sizeof(Width), "%016llX", static_cast<unsigned long long>(Found->Store().Size));
  std::u16string Request = Found->Header() + u"&OFFSET=0&WIDTH=";
  for (const char *Digit = Width; *Digit != '\0'; Digit++) {
    Request.push_back(char16_t(*Digit));
  }
  EFI_STRING Config = nullptr;
  EFI_STATUS Status =
      Router->BlockToConfig(Router, Request.c_str(), Found->Edit().data(), Found->Edit().size(), &Config, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const std::u16string Text = std::u16string(Config).substr(Found->Header().size() + 1);
  Board_.BootServices()->FreePool(Config);
  const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*ResultsDataSize < Needed) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, Text.c_str(), Needed);
  *ResultsDataSize = Needed;
  return EFI_SUCCESS;
}

UINT32 FormSession::FollowRef(const IfrStatement &Ref, const IfrForm *&Target, const IfrStatement *&Highlight)
{
  const UINT8 *Op = Ref.Node->Op;
  const size_t Length = Ref.Node->Length;
  if (Length >= sizeof(EFI_IFR_REF3)) {
    EFI_GUID FormSet;
    std::memcpy(&FormSet, Op + OFFSET_OF(EFI_IFR_REF3, FormSetId), sizeof(FormSet));
    const EFI_GUID Zero{};
    if (!SameGuid(FormSet, Zero) && !SameGuid(FormSet, Set_.Guid)) {
      Browser_.Note("a link to another form set is not followed yet");
      return 0;
    }
  }
  EFI_FORM_ID FormId = 0;
  std::memcpy(&FormId, Op + OFFSET_OF(EFI_IFR_REF, FormId), sizeof(FormId));
  Target = FormId != 0 ? Set_.Form(FormId) : nullptr;
  if (Target == nullptr) {
    return BROWSER_STATUS_FORM_NOT_FOUND;
  }
  if (Length >= sizeof(EFI_IFR_REF2)) {
    EFI_QUESTION_ID Question = 0;
    std::memcpy(&Question, Op + OFFSET_OF(EFI_IFR_REF2, QuestionId), sizeof(Question));
    for (const IfrStatement &Statement : Target->Statements) {
      if (Question != 0 && Statement.IsQuestion && Statement.QuestionId == Question) {
        Highlight = &Statement;
      }
    }
  }
  return 0;
}

EFI_STATUS FormSession::Run(EFI_FORM_ID FormId, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  const IfrForm *Form = Set_.Form(FormId);
  // The forms that links led away from, each with the link to highlight on return.
  std::vector<std::pair<const IfrForm *, const IfrStatement *>> Back;
  if (Form == nullptr) {
    return EFI_NOT_FOUND;
  }
  OpenStores();
  UINT32 Pending = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  bool Done = false;
  while (!Done) {
    DisplayRecords Records;
    BuildRecords(*Form, Records, Pending);
    DISPLAY_USER_INPUT Input{};
    Input.InputValue.Type = DISPLAY_VALUE_TYPE_NONE;
    Input.Action = 0;
    const EFI_STATUS Status = Presentation_.PresentForm(&Records.Form(), &Input);
    const IfrStatement *Selected = Records.SourceOf(Input.SelectedStatement);
    if (Selected != nullptr) {
      Selected_ = Selected;
    }
    if (!EFI_ERROR(Status) && Input.InputValue.Type != DISPLAY_VALUE_TYPE_NONE && Selected != nullptr &&
        Selected->IsQuestion) {
      ApplyInput(*Selected, Input.InputValue);
    }
    if (Input.InputValue.Buffer != nullptr && !Records.Owns(Input.InputValue.Buffer)) {
      Board_.BootServices()->FreePool(Input.InputValue.Buffer);
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
      break;
    }
    const UINT32 Reported = Pending;
    Pending = 0;
    if (Reported != 0) {
      // After a failed save D discards; G goes back to the form with the edit kept.
      if (Reported == BROWSER_STATUS_SAVE_FAILED && (Input.Action & BROWSER_ACTION_DISCARD) != 0) {
        Discard();
      }
      continue;
    }
    const UINT32 Action = Input.Action;
    if (Action == 0 && Input.InputValue.Type == DISPLAY_VALUE_TYPE_NONE && Selected != nullptr &&
        Selected->Code == EFI_IFR_REF_OP) {
      const IfrForm *Target = nullptr;
      const IfrStatement *Highlight = nullptr;
      Pending = FollowRef(*Selected, Target, Highlight);
      if (Target != nullptr) {
        Back.push_back({Form, Selected});
        Form = Target;
        Selected_ = Highlight;
      }
      continue;
    }
    if ((Action & BROWSER_ACTION_FORM_EXIT) != 0 && !Back.empty()) {
      Form = Back.back().first;
      Selected_ = Back.back().second;
      Back.pop_back();
      continue;
    }
    if ((Action & BROWSER_ACTION_DISCARD) != 0) {
      Discard();
    }
    if ((Action & BROWSER_ACTION_DEFAULT) != 0) {
      LoadDefaults(*Form, Input.DefaultId);
    }
    bool Saved = true;
    if ((Action & BROWSER_ACTION_SUBMIT) != 0 && EFI_ERROR(Save())) {
      Pending = BROWSER_STATUS_SAVE_FAILED;
      Saved = false;
    }
    if ((Action & BROWSER_ACTION_EXIT) != 0 && Saved) {
      Done = true;
    }
    if ((Action & BROWSER_ACTION_FORM_EXIT) != 0 && Saved) {
      if (!Changed()) {
        Done = true;
        continue;
      }
      const UINT32 Answer = Presentation_.ConfirmUnsavedChanges();
      if ((Answer & BROWSER_ACTION_SUBMIT) != 0) {
        if (EFI_ERROR(Save())) {
          Pending = BROWSER_STATUS_SAVE_FAILED;
        } else {
          Done = true;
        }
      } else if ((Answer & BROWSER_ACTION_DISCARD) != 0) {
        Discard();
        Done = true;
      }
    }
  }
  Presentation_.EndPresentation();
  if (ActionRequest != nullptr) {
    *ActionRequest = ResetRequested_ ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return Result;
}

} // namespace Host
