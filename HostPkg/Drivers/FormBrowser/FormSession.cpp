/*
 * Runs one HII form set as an interactive session: it opens the form set's stores, shows one form
 * at a time through a presentation protocol and turns each input into edits, driver callbacks,
 * saves or moves between forms. Run is the loop; it rebuilds the display records on each pass and
 * carries a status from one pass to the next. Edits live beside their saved copies in Stores_ and
 * Kept_, so changing, saving and discarding compare or copy the two. Callbacks can alter the
 * package list, so Reparse swaps in a new parse and finds the current form and selection again.
 */
#include "FormSession.h"

#include "Board.h"
#include "ConfigString.h"
#include "FormBrowser.h"
#include "IfrExpression.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathText.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Host {
namespace {

// Yields nullptr when the protocol is not installed, so callers test the pointer, not a status.
// The cast drops const only because LocateProtocol takes a plain EFI_GUID pointer.
template <typename T> T *Locate(Board &B, const EFI_GUID &Guid)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(B.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// Lowest byte first: 0x1234 with Size 2 is stored as 34 12. Size must not exceed 8, since a shift
// of 64 bits or more is undefined; the callers check Width <= 8 first.
void StoreLittle(UINT8 *Bytes, UINT64 Value, size_t Size)
{
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = UINT8(Value >> (8 * Index));
  }
}

// Reads at most eight bytes, so a wider value yields the number in its first eight and Size 0
// yields 0. Bytes 34 12 give 0x1234.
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
  // The strict comparison guarantees at least one byte after the GUID header, which is the
  // extended opcode read next.
  if (Node.Length > sizeof(EFI_IFR_GUID) && SameGuid(Guid, gIfrLabelExtensionGuid)) {
    const UINT8 Extended = Node.Op[sizeof(EFI_IFR_GUID)];
    if (Extended == EFI_IFR_EXTEND_OP_CLASS) {
      return 0;
    }
    if (Extended == EFI_IFR_EXTEND_OP_BANNER) {
      return 1;
    }
  }
  // Everything else shares one rank, and the stable sort in BuildRecords keeps such opcodes in
  // their declared order.
  return 2;
}

// What the password check answers when the driver asks for no password at all.
constexpr EFI_STATUS kPasswordNothingToAsk = 0xA000000000000002ULL;

// The action that asks a callback for the default of store DefaultId.
EFI_BROWSER_ACTION DefaultAction(UINT16 DefaultId)
{
  // DefaultId 0 gives 0x1000 and DefaultId 1 gives 0x1001. LoadDefaults passes ids below 0x1000
  // only, which keeps the sum under 0x2000, where the platform default action begins.
  return EFI_BROWSER_ACTION_DEFAULT_STANDARD + DefaultId;
}

// The gate for driver callbacks: CallBack returns EFI_UNSUPPORTED for a statement that fails it,
// and CallbackQuestions leaves it out.
bool AsksCallback(const IfrStatement &Statement)
{
  return Statement.IsQuestion && (Statement.Flags & EFI_IFR_FLAG_CALLBACK) != 0;
}

} // namespace

// Takes ownership of the parse and copies the screen area, so Screen need not outlive the call.
// Parsed must hold the form set asked for, because the result of Find is dereferenced at once.
FormSession::FormSession(FormBrowser &Browser, Board &B, EFI_HII_HANDLE HiiHandle,
                         std::unique_ptr<IfrPackageList> Parsed, const EFI_GUID &FormSetGuid,
                         FORM_PRESENTATION_PROTOCOL &Presentation, const EFI_SCREEN_DESCRIPTOR *Screen)
    : Browser_(Browser), Board_(B), HiiHandle_(HiiHandle), Parsed_(std::move(Parsed)), FormSetGuid_(FormSetGuid),
      Presentation_(Presentation)
{
  Set_ = Parsed_->Find(FormSetGuid_);
  // Keeps the GUID of the form set actually found, so that Reparse later looks for this same one
  // in an updated package list.
  FormSetGuid_ = Set_->Guid;
  if (Screen != nullptr) {
    Screen_ = *Screen;
  }
}

// Builds the routing header "GUID=...&NAME=...&PATH=..." that identifies a buffer store. If the
// package list has no driver handle or the handle has no device path, the text ends after "PATH=".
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
  // The second argument bounds the walk over the device path to 0x10000 bytes.
  const size_t Size = Config::DevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), 0x10000);
  return Header + Config::BytesText(static_cast<const UINT8 *>(Path), Size);
}

// Builds a store image from the standard defaults of the questions, zero where none applies. When
// two questions cover the same bytes, the later one in form order wins. Values wider than 8 bytes
// are left out because a default is a 64-bit number.
std::vector<UINT8> FormSession::DefaultsOf(const IfrVarStore &Store) const
{
  std::vector<UINT8> Bytes(Store.Size);
  for (const IfrForm &Form : Set_->Forms) {
    for (const IfrStatement &Q : Form.Statements) {
      if (Q.IsQuestion && Q.VarStoreId == Store.Id && Q.StandardDefault && Q.Width <= 8) {
        StoreLittle(Bytes.data() + Q.Offset, *Q.StandardDefault, Q.Width);
      }
    }
  }
  return Bytes;
}

// Stores and browser-kept values the form set declares and this session has not opened
// yet: all of them at the start, those a new parse added later.
EFI_STATUS FormSession::OpenStores()
{
  for (const IfrVarStore &Store : Set_->VarStores) {
    // No storage is opened for a name/value store, so StorageOf finds nothing for its questions
    // and the second half of this method gives them a kept value instead.
    if (Store.Kind == VarStoreKind::NameValue) {
      continue;
    }
    // Stores are matched by id. One that is already open stays as it is, edits included, which is
    // what lets Reparse call this again in the middle of a session.
    bool Open = false;
    for (const auto &Storage : Stores_) {
      Open = Open || Storage->Store().Id == Store.Id;
    }
    if (Open) {
      continue;
    }
    auto Storage =
        std::make_unique<FormStorage>(Board_, Store, Store.Kind == VarStoreKind::Buffer ? ConfigHeader(Store) : u"");
    // The defaults are handed over as the content to fall back on. A store that fails to load is
    // still added below, so its questions have bytes to show and edit.
    const EFI_STATUS Status = Storage->Load(DefaultsOf(Store));
    if (EFI_ERROR(Status)) {
      Browser_.Note("the store of a form set could not be read; its defaults are shown");
    }
    Stores_.push_back(std::move(Storage));
  }
  for (const IfrForm &Form : Set_->Forms) {
    for (const IfrStatement &Q : Form.Statements) {
      // Questions without an open store keep their value in the session, keyed by question id.
      // Width 0 has no value to keep, and an existing entry is not overwritten, so edits survive a
      // new parse.
      if (Q.IsQuestion && StorageOf(Q) == nullptr && Q.Width > 0 && Kept_.find(Q.QuestionId) == Kept_.end()) {
        KeptValue Value{std::vector<UINT8>(Q.Width), {}};
        if (Q.StandardDefault && Q.Width <= 8) {
          StoreLittle(Value.Edit.data(), *Q.StandardDefault, Q.Width);
        }
        // Edit and saved copy start equal; otherwise a default would count as an unsaved change.
        Value.Saved = Value.Edit;
        Kept_[Q.QuestionId] = Value;
      }
    }
  }
  return EFI_SUCCESS;
}

// Returns nullptr both for store id 0, which means no store, and for a store that was not opened.
// Callers take that as the sign to look in Kept_.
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

// Gives the place where a question's current value lives, in a store or in Kept_, or nullptr when
// the value does not fit. With Offset 6 and Width 4 in an 8-byte store, 10 > 8 gives nullptr. The
// pointer leads into a vector, so ask again after a callback rather than hold on to it.
UINT8 *FormSession::EditBytes(const IfrStatement &Question)
{
  if (FormStorage *Storage = StorageOf(Question)) {
    if (size_t(Question.Offset) + Question.Width > Storage->Edit().size()) {
      return nullptr;
    }
    return Storage->Edit().data() + Question.Offset;
  }
  auto Found = Kept_.find(Question.QuestionId);
  if (Found == Kept_.end() || Found->second.Edit.size() < Question.Width) {
    return nullptr;
  }
  return Found->second.Edit.data();
}

// Supplies question values to condition expressions. An unknown question or one without bytes
// gives no value rather than 0, so the evaluator can tell the two apart.
std::optional<UINT64> FormSession::NumberOf(EFI_QUESTION_ID Id)
{
  const IfrStatement *Question = Set_->Question(Id);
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
  // Only the values of questions count: bytes of a store that no question shows are the
  // driver's own bookkeeping, which the user can neither see nor save.
  for (const IfrForm &Form : Set_->Forms) {
    for (const IfrStatement &Q : Form.Statements) {
      FormStorage *Storage = Q.IsQuestion && Q.Width != 0 ? StorageOf(Q) : nullptr;
      // A question whose range runs past the end of its store is skipped, as comparing it would
      // read outside the vectors.
      if (Storage == nullptr || size_t(Q.Offset) + Q.Width > Storage->Edit().size()) {
        continue;
      }
      const auto &Edit = Storage->Edit();
      const auto &Saved = Storage->Saved();
      if (!std::equal(Edit.begin() + Q.Offset, Edit.begin() + Q.Offset + Q.Width, Saved.begin() + Q.Offset)) {
        return true;
      }
    }
  }
  // Values kept by the browser count as well, although no store holds them.
  for (const auto &[Id, Value] : Kept_) {
    if (Value.Edit != Value.Saved) {
      return true;
    }
  }
  return false;
}

// Saves the whole form set, or one form when Only is given. It goes store by store, collects the
// byte ranges of changed questions and hands them to the storage; a failure does not stop the
// remaining stores, and the last error is returned.
EFI_STATUS FormSession::Save(const IfrForm *Only)
{
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto &Storage : Stores_) {
    std::vector<std::pair<UINT16, UINT16>> Ranges;
    bool Reset = false;
    for (const IfrForm &Form : Set_->Forms) {
      if (Only != nullptr && &Form != Only) {
        continue;
      }
      for (const IfrStatement &Q : Form.Statements) {
        if (!Q.IsQuestion || StorageOf(Q) != Storage.get() || Q.Width == 0) {
          continue;
        }
        const auto &Edit = Storage->Edit();
        const auto &Saved = Storage->Saved();
        if (!std::equal(Edit.begin() + Q.Offset, Edit.begin() + Q.Offset + Q.Width, Saved.begin() + Q.Offset)) {
          const std::pair<UINT16, UINT16> Range{Q.Offset, Q.Width};
          // Several questions may show the same bytes, for example on two forms; the range is
          // passed once.
          if (std::find(Ranges.begin(), Ranges.end(), Range) == Ranges.end()) {
            Ranges.push_back(Range);
          }
          // Noted while edit and saved still differ. After a successful save there would be
          // nothing left to tell which questions had changed.
          Reset = Reset || (Q.Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0;
        }
      }
    }
    // The second argument is true when the whole form set is saved and false when a single form
    // is.
    const EFI_STATUS Status = Storage->Save(Ranges, Only == nullptr);
    if (EFI_ERROR(Status)) {
      Result = Status;
    } else if (Reset) {
      // Set only after the write succeeded; a change that was not stored asks for no reset.
      ResetRequested_ = true;
    }
  }
  // Kept values have no store to be written to, so saving one means making the edit its saved
  // copy. This happens even when a store above failed.
  for (const IfrForm &Form : Set_->Forms) {
    if (Only != nullptr && &Form != Only) {
      continue;
    }
    for (const IfrStatement &Q : Form.Statements) {
      auto Found = Q.IsQuestion && StorageOf(Q) == nullptr ? Kept_.find(Q.QuestionId) : Kept_.end();
      if (Found == Kept_.end()) {
        continue;
      }
      // Must come before the assignment below, which makes both copies equal and so hides the
      // change.
      if (Found->second.Edit != Found->second.Saved && (Q.Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
        ResetRequested_ = true;
      }
      Found->second.Saved = Found->second.Edit;
    }
  }
  // The flag stays set once raised, and Run turns it into the reset request it returns to its
  // caller.
  if (ResetRequested_) {
    Browser_.NoteResetRequired();
  }
  return Result;
}

// Without a form, whole stores and all kept values go back to their saved state. With a form, only
// the bytes of its own questions do, so edits made on other forms stay.
void FormSession::Discard(const IfrForm *Only)
{
  if (Only == nullptr) {
    for (auto &Storage : Stores_) {
      Storage->Discard();
    }
    for (auto &[Id, Value] : Kept_) {
      Value.Edit = Value.Saved;
    }
    return;
  }
  for (const IfrStatement &Q : Only->Statements) {
    if (!Q.IsQuestion) {
      continue;
    }
    if (FormStorage *Storage = StorageOf(Q)) {
      std::copy(Storage->Saved().begin() + Q.Offset, Storage->Saved().begin() + Q.Offset + Q.Width,
                Storage->Edit().begin() + Q.Offset);
    } else if (auto Found = Kept_.find(Q.QuestionId); Found != Kept_.end()) {
      Found->second.Edit = Found->second.Saved;
    }
  }
}

// Sets each writable question of the form to its default for DefaultId. The result is an edit like
// any other: nothing is saved, and Changed sees the difference.
void FormSession::LoadDefaults(const IfrForm &Form, UINT16 DefaultId)
{
  for (size_t Index = 0; Index < Form.Statements.size(); Index++) {
    const IfrStatement &Q = Form.Statements[Index];
    if (!Q.IsQuestion || (Q.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
      continue;
    }
    // The driver's own default first; it is written into the edit by the callback.
    if (AsksCallback(Q) && DefaultId < 0x1000) {
      EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
      // A callback that succeeds settles the question. One that fails, or a driver without the
      // protocol, leads on to the default declared in the form itself.
      if (!EFI_ERROR(CallBack(DefaultAction(DefaultId), Q, &Ignored))) {
        continue;
      }
    }
    const std::optional<UINT64> Default = Q.DefaultOf(DefaultId);
    // A question without a default for this id keeps its current value.
    UINT8 *Bytes = Default ? EditBytes(Q) : nullptr;
    if (Bytes != nullptr && Q.Width <= 8) {
      StoreLittle(Bytes, *Default, Q.Width);
    }
  }
}

// True as soon as one condition with the given opcode evaluates to true; conditions with other
// opcodes are passed over. One that cannot be evaluated counts as not holding, so a statement
// stays visible rather than vanishing.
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
      // The insert succeeds only the first time for a pair of condition code and opcode, so
      // redrawing the form does not repeat the note.
      if (NotEvaluated_.insert({Code, Unsupported}).second) {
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

// A check fails when its expression is true. Each check is wrapped in a list of one so that Holds
// treats unsupported opcodes the same way as elsewhere, that is, as no failure.
const IfrCondition *FormSession::FailedCheck(const IfrStatement &Question, UINT8 Code)
{
  for (const IfrCondition *Check : Question.Checks) {
    if (Check->Code == Code && Holds({Check}, Code)) {
      return Check;
    }
  }
  return nullptr;
}

// Finds the first question whose no-submit-if check fails and stores that check in Check for the
// report. Suppressed questions are passed over, since the user could not see the one that blocks
// the save.
const IfrStatement *FormSession::RefusesSubmit(const IfrForm *Only, const IfrCondition *&Check)
{
  for (const IfrForm &Form : Set_->Forms) {
    if (Only != nullptr && &Form != Only) {
      continue;
    }
    for (const IfrStatement &Q : Form.Statements) {
      if (!Q.IsQuestion || Suppressed(Q)) {
        continue;
      }
      if ((Check = FailedCheck(Q, EFI_IFR_NO_SUBMIT_IF_OP)) != nullptr) {
        return &Q;
      }
    }
  }
  return nullptr;
}

// Covers the two conditions that remove a statement. Graying out leaves it on the form and is
// handled in BuildRecords.
bool FormSession::Suppressed(const IfrStatement &Statement)
{
  return Holds(Statement.Conditions, EFI_IFR_SUPPRESS_IF_OP) || Holds(Statement.Conditions, EFI_IFR_DISABLE_IF_OP);
}

// Reads a string of this package list, or gives empty text for id 0 and on failure.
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
  // One byte is held back so the text always ends in a NUL. The search below stops at the first
  // ';' or, if there is none, at that last byte, so writing NUL there cuts "en-US;fr-FR" to
  // "en-US" and leaves a single language whole.
  UINTN LanguagesSize = sizeof(Languages) - 1;
  if (EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle_, Languages, &LanguagesSize))) {
    return u"";
  }
  *std::find(Languages, Languages + sizeof(Languages) - 1, ';') = '\0';
  EFI_STATUS Status = Strings->GetString(Strings, Languages, HiiHandle_, Id, Text.data(), &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Size now holds the needed bytes. For 600 bytes the buffer becomes 301 characters, one more
    // than required, so the text is terminated when the string is built from it.
    Text.resize(Size / sizeof(CHAR16) + 1);
    Status = Strings->GetString(Strings, Languages, HiiHandle_, Id, Text.data(), &Size, nullptr);
  }
  return EFI_ERROR(Status) ? u"" : std::u16string(Text.data());
}

// Gives a question's text a string id, since display values and callbacks carry strings by id. The
// last text and id are remembered per question, so redrawing unchanged text does not add another
// string to the package list. Returns 0 when no string could be made.
EFI_STRING_ID FormSession::StringIdFor(const IfrStatement &Question, const std::u16string &Text)
{
  auto Found = StringIds_.find(Question.QuestionId);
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
  StringIds_[Question.QuestionId] = {Text, Id};
  return Id;
}

// Decodes the edit as 16-bit characters, low byte first, up to a NUL or the end of the field. With
// Width 6, the bytes 41 00 42 00 00 00 give "AB"; a field filled to the end needs no NUL, and an
// odd last byte is ignored.
std::u16string FormSession::TextOf(const IfrStatement &Question)
{
  const UINT8 *Bytes = EditBytes(Question);
  std::u16string Text;
  for (UINT16 Index = 0; Bytes != nullptr && Index + 1 < Question.Width; Index += 2) {
    const char16_t Char = char16_t(Bytes[Index] | (Bytes[Index + 1] << 8));
    if (Char == 0) {
      break;
    }
    Text.push_back(Char);
  }
  return Text;
}

// Turns a question's current value into the form the display engine and callbacks use. Opcodes
// without a case, passwords among them, leave the value as the caller initialised it, so a
// password's stored bytes are not handed out here.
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
      // Limited to the smaller of the two sizes, so a wide question cannot overrun the value
      // union.
      std::memcpy(&Value.Value, Bytes, std::min<size_t>(Question.Width, sizeof(Value.Value)));
    }
    break;
  case EFI_IFR_STRING_OP:
    Value.Value.string = StringIdFor(Question, TextOf(Question));
    break;
  case EFI_IFR_ORDERED_LIST_OP:
    if (Bytes != nullptr) {
      // The list is copied into Records, so the buffer pointer stays good as long as the records
      // do, whatever happens to the edit meanwhile.
      Value.Buffer = Records.KeepBytes(std::vector<UINT8>(Bytes, Bytes + Question.Width));
      Value.BufferLen = Question.Width;
    }
    break;
  case EFI_IFR_ACTION_OP:
    // The shorter form of the action opcode has no configuration string, so the length is tested
    // before reading it.
    if (Question.Node->Length >= sizeof(EFI_IFR_ACTION)) {
      std::memcpy(&Value.Value.string, Question.Node->Op + OFFSET_OF(EFI_IFR_ACTION, QuestionConfig), 2);
    }
    break;
  // Each longer variant of the opcode adds fields after those of the shorter one. The length
  // therefore decides how many can be read: form, then question, then form set, then device path.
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

// Translates one form into the records the display engine reads. Conditions are evaluated afresh
// against the current edits, so a value changed in one pass can show, hide or gray out statements
// in the next.
void FormSession::BuildRecords(const IfrForm &Form, DisplayRecords &Records, UINT32 Status)
{
  DISPLAY_FORM &Display = Records.Form();
  if (Screen_) {
    Records.SetScreenArea(*Screen_);
  }
  Display.FormSetGuid = Set_->Guid;
  Display.HiiHandle = HiiHandle_;
  Display.FormId = Form.Id;
  Display.TitleId = Form.Title;
  Display.Attribute = Form.Modal ? DISPLAY_FORM_MODAL : 0;
  Display.Changed = Changed() ? TRUE : FALSE;
  Display.Status = Status;

  // The form set opcode goes first, then the extra opcodes in the order ExtraRank gives them.
  Records.AddStatement(Display.ExtraStatementList, Set_->Node->Header(), nullptr);
  // Sorting works on a copy, so the order in the parse is untouched.
  std::vector<const IfrNode *> Extras = Set_->ExtraOps;
  std::stable_sort(Extras.begin(), Extras.end(),
                   [](const IfrNode *A, const IfrNode *B) { return ExtraRank(*A) < ExtraRank(*B); });
  for (const IfrNode *Extra : Extras) {
    Records.AddStatement(Display.ExtraStatementList, Extra->Header(), nullptr);
  }

  // Maps a statement's index to its record. An entry stays null for a statement that is not shown.
  std::vector<DISPLAY_STATEMENT *> Shown(Form.Statements.size(), nullptr);
  for (size_t Index = 0; Index < Form.Statements.size(); Index++) {
    const IfrStatement &Statement = Form.Statements[Index];
    if (Suppressed(Statement)) {
      continue;
    }
    LIST_LINK *List = &Display.StatementList;
    if (Statement.Parent >= 0) {
      // A parent has to come before its children in the list for its record to exist here. Because
      // a skipped child leaves its own entry null, everything nested deeper under a suppressed
      // subtitle is skipped too.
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
    // Records are new on each pass, so the highlight is set again from the selected statement.
    if (&Statement == Selected_) {
      Display.Highlighted = &Record;
    }
    if (!Statement.IsQuestion) {
      continue;
    }
    if ((Statement.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
      Record.Attribute |= DISPLAY_STATEMENT_READ_ONLY;
    }
    FillValue(Statement, Records, Record.Value);
    // Options have conditions of their own; a one-of may lose some of its choices while the
    // question itself stays.
    for (const IfrOption &Option : Statement.Options) {
      if (!Holds(Option.Conditions, EFI_IFR_SUPPRESS_IF_OP) && !Holds(Option.Conditions, EFI_IFR_DISABLE_IF_OP)) {
        Records.AddOption(Record, Option.Op);
      }
    }
    if (Statement.Code == EFI_IFR_PASSWORD_OP) {
      Record.PasswordCheck = FormBrowser::PasswordCheckEntry;
    }
  }
  // A check's report carries the check's opcode.
  if (Status != 0 && Reported_ != nullptr) {
    // The check is not a statement of the form, so its record is kept outside the statement list
    // and only the highlight leads to it.
    Display.Highlighted = &Records.AddDetached(Reported_->Node->Header());
  }

  for (FormBrowser::HotKey &Key : Browser_.HotKeys()) {
    Records.AddHotKey(&Key.Key, Key.Action, Key.DefaultId, Key.Help);
  }
}

// Writes an input value into the question's edit, the reverse of FillValue. Read-only questions
// and those without bytes are left unchanged, and nothing is validated or saved here.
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
    // Text comes either in a buffer, read up to its length or a NUL, or as a string id when there
    // is no buffer. CallBack uses the second way for a string the driver answers with.
    if (Input.Buffer != nullptr) {
      const auto *Chars = reinterpret_cast<const CHAR16 *>(Input.Buffer);
      for (size_t Index = 0; Index < Input.BufferLen / sizeof(CHAR16) && Chars[Index] != 0; Index++) {
        Text.push_back(Chars[Index]);
      }
    } else {
      Text = StringText(Input.Value.string);
    }
    // Clearing the field first keeps the tail of a longer old text from showing after a shorter
    // new one.
    std::memset(Bytes, 0, Question.Width);
    // Stops when no full character fits. With Width 6, "ABCD" is stored as "ABC" without a NUL,
    // which TextOf can still read.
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

// Lets a driver read or replace the edited content of a buffer store while the form is open.
// RetrieveData picks the direction: true copies the edit out as configuration text, false applies
// such text to the edit.
EFI_STATUS FormSession::BrowserData(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                    const EFI_GUID *VariableGuid, const CHAR16 *VariableName)
{
  FormStorage *Found = nullptr;
  for (auto &Storage : Stores_) {
    const IfrVarStore &Store = Storage->Store();
    if (Store.Kind != VarStoreKind::Buffer) {
      continue;
    }
    // With neither GUID nor name, the first buffer store is taken. With both, they must match the
    // store; with only one of the two, no store matches.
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
    // Conversion works on a copy. If it fails, the edit is untouched, and bytes the text does not
    // mention keep their edited values.
    std::vector<UINT8> Block = Found->Edit();
    UINTN Size = Block.size();
    const EFI_STATUS Status = Router->ConfigToBlock(Router, Response.c_str(), Block.data(), &Size, &Progress);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const std::vector<UINT8> Before = Found->Edit();
    std::copy(Block.begin(), Block.end(), Found->Edit().begin());
    // While a link's callback runs, the storage is also given the content from before this write,
    // from which it can tell which bytes the driver changed.
    if (BuildingLinkTarget_) {
      Found->AdoptWrite(Before);
    }
    return EFI_SUCCESS;
  }
  char Width[24];
  // Asks for the whole store in one element: a size of 64 bytes becomes WIDTH=0000000000000040.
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
  // Drops the header and the '&' after it, so the driver gets just the elements, the same shape it
  // passes in when writing.
  const std::u16string Text = std::u16string(Config).substr(Found->Header().size() + 1);
  Board_.BootServices()->FreePool(Config);
  // Counts bytes and includes the closing NUL. A caller may pass a size that is too small to learn
  // this number, then call again with enough room.
  const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*ResultsDataSize < Needed) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, Text.c_str(), Needed);
  *ResultsDataSize = Needed;
  return EFI_SUCCESS;
}

// Finds the driver's callback interface through the handle that owns the package list. It is
// looked up on each call and gives nullptr when any step fails.
EFI_HII_CONFIG_ACCESS_PROTOCOL *FormSession::ConfigAccess()
{
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Board_, gEfiHiiDatabaseProtocolGuid);
  EFI_HANDLE Driver = nullptr;
  if (Database == nullptr || EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle_, &Driver)) ||
      Driver == nullptr) {
    return nullptr;
  }
  VOID *Access = nullptr;
  if (EFI_ERROR(Board_.BootServices()->HandleProtocol(Driver, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid),
                                                      &Access))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
}

// Passes one action with the question's value to the driver, then takes the value the driver
// leaves as the new edit. Given replaces the stored value, which is how passwords are passed.
// EFI_UNSUPPORTED also stands for a question without callbacks, so callers do not treat it as a
// refusal.
EFI_STATUS FormSession::CallBack(EFI_BROWSER_ACTION Action, const IfrStatement &Question,
                                 EFI_BROWSER_ACTION_REQUEST *Request, const EFI_IFR_TYPE_VALUE *Given)
{
  *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AsksCallback(Question) ? ConfigAccess() : nullptr;
  if (Access == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Room for any value: an ordered list's bytes lie in place.
  std::vector<UINT8> Room(std::max<size_t>(sizeof(EFI_IFR_TYPE_VALUE), Question.Width));
  auto *Value = reinterpret_cast<EFI_IFR_TYPE_VALUE *>(Room.data());
  const UINT8 *Bytes = EditBytes(Question);
  EFI_STRING_ID Passed = 0;
  // What was passed as a string id is remembered, to see later whether the driver put a different
  // one in its place.
  if (Given != nullptr) {
    std::memcpy(Value, Given, sizeof(*Given));
    Passed = Given->string;
  } else if (Question.Code == EFI_IFR_STRING_OP) {
    Passed = Value->string = StringIdFor(Question, TextOf(Question));
  } else if (Question.Code == EFI_IFR_ACTION_OP || Question.Code == EFI_IFR_REF_OP) {
    // Actions and links have their value in the opcode rather than in the edit, so FillValue reads
    // it. The scratch records are needed only for the call.
    DisplayRecords Scratch;
    DISPLAY_VALUE Shown{};
    FillValue(Question, Scratch, Shown);
    std::memcpy(Value, &Shown.Value, sizeof(Shown.Value));
  } else if (Bytes != nullptr && Question.Code != EFI_IFR_PASSWORD_OP) {
    std::memcpy(Room.data(), Bytes, Question.Width);
  }
  EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = Access->Callback(Access, Action, Question.QuestionId, Question.ValueType, Value, &Asked);
  *Request = Asked;
  if (Status != EFI_UNSUPPORTED && (Action == EFI_BROWSER_ACTION_CHANGING || Action == EFI_BROWSER_ACTION_CHANGED)) {
    // The driver may have shown its own screens, or a form set of its own.
    RepaintAll_ = true;
  }
  // On an error the edit stays as it was, and for opening and closing a form the driver's value is
  // not taken over.
  if (EFI_ERROR(Status) || Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return Status;
  }
  // The value the driver answers with becomes the question's.
  UINT8 *Edit = EditBytes(Question);
  // The bytes were looked up again after the callback, which may itself have reached the session's
  // data through BrowserData.
  if (Edit == nullptr) {
    return Status;
  }
  switch (Question.Code) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_ORDERED_LIST_OP:
    std::memcpy(Edit, Room.data(), Question.Width);
    break;
  case EFI_IFR_STRING_OP:
    // The same id or 0 means the driver gave no new text; writing it back would at best repeat the
    // old value and for 0 would erase it.
    if (Value->string != Passed && Value->string != 0) {
      DISPLAY_VALUE Answered{};
      Answered.Value.string = Value->string;
      ApplyInput(Question, Answered);
    }
    break;
  default:
    break;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    // A value fetched for showing is no change of the user's.
    if (FormStorage *Storage = StorageOf(Question)) {
      Storage->MarkSaved(Question.Offset, Question.Width);
    } else if (auto Found = Kept_.find(Question.QuestionId); Found != Kept_.end()) {
      Found->second.Saved = Found->second.Edit;
    }
  }
  return Status;
}

// Returns positions, not pointers. They hold for this form of the current parse only, so OpenForm
// collects them again after Reparse.
std::vector<size_t> FormSession::CallbackQuestions(const IfrForm &Form) const
{
  std::vector<size_t> Indexes;
  for (size_t Index = 0; Index < Form.Statements.size(); Index++) {
    if (AsksCallback(Form.Statements[Index])) {
      Indexes.push_back(Index);
    }
  }
  return Indexes;
}

// FORM_OPEN for every question of the form that asks for callbacks, suppressed ones too;
// what those callbacks rebuilt is read; then RETRIEVE for each.
void FormSession::OpenForm()
{
  EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
  for (size_t Index : CallbackQuestions(*Form_)) {
    CallBack(EFI_BROWSER_ACTION_FORM_OPEN, Form_->Statements[Index], &Ignored);
  }
  Reparse();
  // Reparse may have moved Form_ to a new parse with other statements, so the positions are
  // gathered a second time.
  for (size_t Index : CallbackQuestions(*Form_)) {
    CallBack(EFI_BROWSER_ACTION_RETRIEVE, Form_->Statements[Index], &Ignored);
  }
}

// The counterpart of OpenForm. It works on Form_, so it must run before Form_ is pointed at the
// next form.
void FormSession::CloseForm()
{
  EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
  for (size_t Index : CallbackQuestions(*Form_)) {
    CallBack(EFI_BROWSER_ACTION_FORM_CLOSE, Form_->Statements[Index], &Ignored);
  }
}

// Applies a new value to the selected question in a fixed order: write the edit, test
// inconsistent-if, ask the driver with CHANGING, tell it with CHANGED, test warning-if. The first
// two checks can put the old value back. Returns the request of the driver, which Run hands to
// Honour.
EFI_BROWSER_ACTION_REQUEST FormSession::ChangeValue(const DISPLAY_VALUE &Input, UINT32 &Status)
{
  const IfrStatement &Q = *Selected_;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (Q.Code == EFI_IFR_PASSWORD_OP) {
    return ChangePassword(Input);
  }
  UINT8 *Bytes = EditBytes(Q);
  if (Bytes == nullptr || (Q.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    return Request;
  }
  // A copy of the old bytes, since ApplyInput overwrites them in place.
  const std::vector<UINT8> Before(Bytes, Bytes + Q.Width);
  // Looks the bytes up again rather than using the earlier pointer, because it may run after a
  // callback.
  auto Restore = [&] {
    if (UINT8 *Now = EditBytes(Q)) {
      std::copy(Before.begin(), Before.end(), Now);
    }
  };
  ApplyInput(Q, Input);
  // The checks read values from the edit, so the new value has to be written before they can judge
  // it. The driver does not see a value that fails.
  if ((Reported_ = FailedCheck(Q, EFI_IFR_INCONSISTENT_IF_OP)) != nullptr) {
    Restore();
    Status = BROWSER_STATUS_INCONSISTENT_IF;
    return Request;
  }
  const EFI_STATUS Changing = CallBack(EFI_BROWSER_ACTION_CHANGING, Q, &Request);
  // EFI_UNSUPPORTED only means that nobody objected. Any other error is a refusal: the old value
  // returns and the driver's request is dropped.
  if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
    Restore();
    return EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  EFI_BROWSER_ACTION_REQUEST After = EFI_BROWSER_ACTION_REQUEST_NONE;
  CallBack(EFI_BROWSER_ACTION_CHANGED, Q, &After);
  // A request made on CHANGED replaces the one made on CHANGING; without one, the earlier request
  // stands.
  if (After != EFI_BROWSER_ACTION_REQUEST_NONE) {
    Request = After;
  }
  // Unlike an inconsistent value, one with a warning is kept; the status only makes the next pass
  // show the message.
  if ((Reported_ = FailedCheck(Q, EFI_IFR_WARNING_IF_OP)) != nullptr) {
    Status = BROWSER_STATUS_WARNING_IF;
  }
  return Request;
}

// Carries out what a callback asked for. A submit that is refused or fails leaves its status for
// the next pass and stays on the form, so the user can respond before anything is lost.
FormSession::Next FormSession::Honour(EFI_BROWSER_ACTION_REQUEST Request, UINT32 &Status)
{
  switch (Request) {
  case EFI_BROWSER_ACTION_REQUEST_RESET:
    ResetRequested_ = true;
    Browser_.NoteResetRequired();
    return Next::Leave;
  case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    Status = Submit(nullptr, Next::Leave);
    return Status == 0 ? Next::Leave : Next::Stay;
  case EFI_BROWSER_ACTION_REQUEST_EXIT:
    Discard();
    return Next::Leave;
  case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
    Status = Submit(Form_, Next::Back);
    // Submitting and leaving a form goes one step back along the links, which ends the session
    // only from the first form.
    return Status == 0 ? GoBack(Status) : Next::Stay;
  case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
    Discard(Form_);
    return GoBack(Status);
  case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    Status = Submit(Form_, Next::Stay);
    return Next::Stay;
  case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
    Discard(Form_);
    return Next::Stay;
  default:
    return Next::Stay;
  }
}

// Back to the form a link led from, its link highlighted; from the first form out of
// SendForm.
FormSession::Next FormSession::GoBack(UINT32 &Status)
{
  // Entries whose form no longer exists are dropped until one can be shown. With links from form 1
  // to 2 to 3 and form 2 removed, going back from 3 leads to 1.
  while (!Back_.empty()) {
    const auto [FormId, Link] = Back_.back();
    Back_.pop_back();
    const IfrForm *Target = Set_->Form(FormId);
    if (Target == nullptr) {
      continue; // a form a package update removed
    }
    // The old form is closed while Form_ still names it. The selection is set before OpenForm,
    // whose Reparse can then carry it into a new parse.
    CloseForm();
    Form_ = Target;
    Selected_ = StatementAt(Link);
    OpenForm();
    return Next::Stay;
  }
  return Leave(Status);
}

// Asks about unsaved changes before the session ends. An answer with neither submit nor discard
// stays on the form with the edits kept.
FormSession::Next FormSession::Leave(UINT32 &Status)
{
  if (!Changed()) {
    return Next::Leave;
  }
  const UINT32 Answer = Presentation_.ConfirmUnsavedChanges();
  if ((Answer & BROWSER_ACTION_SUBMIT) != 0) {
    Status = Submit(nullptr, Next::Leave);
    return Status == 0 ? Next::Leave : Next::Stay;
  }
  if ((Answer & BROWSER_ACTION_DISCARD) != 0) {
    Discard();
    return Next::Leave;
  }
  return Next::Stay;
}

// Checks first and saves only if no question refuses; returns 0 on success or a status to report.
// On a refusal it records what Answer needs to finish the job on the next pass.
UINT32 FormSession::Submit(const IfrForm *Only, Next After)
{
  const IfrCondition *Check = nullptr;
  if (const IfrStatement *Refusing = RefusesSubmit(Only, Check)) {
    Reported_ = Check;
    // The form is recorded by id because a new parse would replace the form object. No value means
    // the whole form set was being saved.
    RefusedForm_ = Only != nullptr ? std::optional<EFI_FORM_ID>(Only->Id) : std::nullopt;
    // Where the user was heading, so that choosing to discard can still go there.
    RefusedAfter_ = After;
    RefusedBy_ = PlaceOf(Refusing);
    return BROWSER_STATUS_SAVE_REFUSED;
  }
  return EFI_ERROR(Save(Only)) ? BROWSER_STATUS_SAVE_FAILED : 0;
}

// The answer to a status report: after a failed save D discards and G goes back to the
// form with the edit kept; after a refused one D discards and goes on, C shows the
// question that refused.
FormSession::Next FormSession::Answer(UINT32 Reported, UINT32 Action, UINT32 &Status)
{
  if (Reported == BROWSER_STATUS_SAVE_FAILED && (Action & BROWSER_ACTION_DISCARD) != 0) {
    Discard();
    return Next::Stay;
  }
  // Other reports, such as a warning or a form not found, only needed to be shown.
  if (Reported != BROWSER_STATUS_SAVE_REFUSED) {
    return Next::Stay;
  }
  if ((Action & BROWSER_ACTION_DISCARD) != 0) {
    const IfrForm *Scope = RefusedForm_ ? Set_->Form(*RefusedForm_) : nullptr;
    if (RefusedForm_ && Scope == nullptr) {
      return Next::Stay; // a package update removed the form
    }
    // Discards the same scope that was to be saved: one form, or everything when Scope is null.
    Discard(Scope);
    if (RefusedAfter_ == Next::Back) {
      return GoBack(Status);
    }
    return RefusedAfter_;
  }
  const IfrStatement *Refusing = StatementAt(RefusedBy_);
  if ((Action & BROWSER_ACTION_SECOND_CHOICE) != 0 && Refusing != nullptr) {
    const IfrForm *Holder = Set_->Form(RefusedBy_->Form);
    // The refusing question may be on another form. Moving there adds the current form to the way
    // back, as following a link does.
    if (Holder != nullptr && Holder != Form_) {
      CloseForm();
      Back_.push_back({Form_->Id, PlaceOf(Selected_)});
      Form_ = Holder;
      OpenForm();
    }
    // Resolved only now, since OpenForm may have brought in a new parse and made the earlier
    // pointer belong to the old one.
    Selected_ = StatementAt(RefusedBy_);
  }
  return Next::Stay;
}

// A link chosen: its CHANGING callback may refuse it or build the form it leads to.
FormSession::Next FormSession::SelectRef(UINT32 &Status)
{
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // What the driver writes into the store while it builds the page the link leads to (or
  // after a form set of its own that it showed) is no edit of the user's.
  BuildingLinkTarget_ = true;
  // The flag covers just this call, during which BrowserData treats the driver's writes
  // differently.
  const EFI_STATUS Changing = CallBack(EFI_BROWSER_ACTION_CHANGING, *Selected_, &Request);
  BuildingLinkTarget_ = false;
  if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
    return Next::Stay;
  }
  // A request takes the place of following the link.
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    return Honour(Request, Status);
  }
  // The link as chosen leads on, whatever its callback rebuilt in its place (the
  // retired parse keeps it until the next display).
  const IfrStatement *Chosen = Selected_;
  Reparse();
  const IfrForm *Target = nullptr;
  const IfrStatement *Highlight = nullptr;
  // Target stays null when the form is missing and also when the link led to another form set,
  // which has by then been shown and left.
  Status = FollowRef(*Chosen, Target, Highlight);
  if (Target == Form_) {
    // A link to the form shown (a page its callback rebuilt) shows it again, with no way back to add.
    Selected_ = Highlight;
    return Next::Stay;
  }
  if (Target != nullptr) {
    // Taken after Reparse and before Form_ changes, so the place describes the link in the current
    // parse.
    const std::optional<Place> Link = PlaceOf(Selected_);
    CloseForm();
    Back_.push_back({Form_->Id, Link});
    Form_ = Target;
    Selected_ = Highlight;
    OpenForm();
  }
  return Next::Stay;
}

// An action chosen: CHANGING, and unless that refuses, CHANGED.
FormSession::Next FormSession::RunAction(UINT32 &Status)
{
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Changing = CallBack(EFI_BROWSER_ACTION_CHANGING, *Selected_, &Request);
  if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
    return Next::Stay;
  }
  EFI_BROWSER_ACTION_REQUEST After = EFI_BROWSER_ACTION_REQUEST_NONE;
  CallBack(EFI_BROWSER_ACTION_CHANGED, *Selected_, &After);
  // A request from CHANGED goes before one from CHANGING, the same rule as in ChangeValue.
  return Honour(After != EFI_BROWSER_ACTION_REQUEST_NONE ? After : Request, Status);
}

// Resolves a link from its opcode bytes and returns 0 or a status to report. Target and Highlight
// must come in as null: Target is left alone for another form set, and Highlight takes the first
// matching question only while it is empty.
UINT32 FormSession::FollowRef(const IfrStatement &Ref, const IfrForm *&Target, const IfrStatement *&Highlight)
{
  const UINT8 *Op = Ref.Node->Op;
  const size_t Length = Ref.Node->Length;
  EFI_STRING_ID DevicePath = 0;
  if (Length >= sizeof(EFI_IFR_REF4)) {
    std::memcpy(&DevicePath, Op + OFFSET_OF(EFI_IFR_REF4, DevicePath), sizeof(DevicePath));
  }
  if (Length >= sizeof(EFI_IFR_REF3)) {
    EFI_GUID FormSet;
    std::memcpy(&FormSet, Op + OFFSET_OF(EFI_IFR_REF3, FormSetId), sizeof(FormSet));
    const EFI_GUID Zero{};
    // A device path, or a form set GUID that is neither zero nor this one, leads out of this form
    // set.
    if (DevicePath != 0 || (!SameGuid(FormSet, Zero) && !SameGuid(FormSet, Set_->Guid))) {
      return FollowOtherFormSet(Ref);
    }
  }
  EFI_FORM_ID FormId = 0;
  std::memcpy(&FormId, Op + OFFSET_OF(EFI_IFR_REF, FormId), sizeof(FormId));
  Target = FormId != 0 ? Set_->Form(FormId) : nullptr;
  if (Target == nullptr) {
    return BROWSER_STATUS_FORM_NOT_FOUND;
  }
  if (Length >= sizeof(EFI_IFR_REF2)) {
    EFI_QUESTION_ID Question = 0;
    std::memcpy(&Question, Op + OFFSET_OF(EFI_IFR_REF2, QuestionId), sizeof(Question));
    for (const IfrStatement &Statement : Target->Statements) {
      if (Question != 0 && Statement.IsQuestion && Statement.QuestionId == Question && Highlight == nullptr) {
        Highlight = &Statement;
      }
    }
  }
  return 0;
}

namespace {

// The HII handles whose package lists hold form set Guid, parsed.
std::vector<std::pair<EFI_HII_HANDLE, std::unique_ptr<IfrPackageList>>>
ListsHolding(EFI_HII_DATABASE_PROTOCOL &Database, const EFI_GUID &Guid)
{
  std::vector<std::pair<EFI_HII_HANDLE, std::unique_ptr<IfrPackageList>>> Found;
  UINTN Size = 0;
  // A first call without room yields the size. Any result but EFI_BUFFER_TOO_SMALL means there is
  // nothing to list.
  if (Database.ListPackageLists(&Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return Found;
  }
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(Database.ListPackageLists(&Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles.data()))) {
    return Found;
  }
  for (EFI_HII_HANDLE Handle : Handles) {
    UINTN ListSize = 0;
    if (Database.ExportPackageLists(&Database, Handle, &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    std::vector<UINT8> List(ListSize);
    if (EFI_ERROR(Database.ExportPackageLists(&Database, Handle, &ListSize,
                                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
      continue;
    }
    std::string Error;
    auto Parsed = IfrPackageList::Parse(List.data(), ListSize, Error);
    if (Parsed == nullptr) {
      continue;
    }
    for (const IfrFormSet &Set : Parsed->FormSets()) {
      if (SameGuid(Set.Guid, Guid)) {
        // The parse is moved into the result, so the loop must end here; this also gives each
        // handle one entry at most.
        Found.push_back({Handle, std::move(Parsed)});
        break;
      }
    }
  }
  return Found;
}

// Compares two device paths byte by byte. A path whose size comes out as 0 matches nothing.
bool SamePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B)
{
  const size_t Size = Config::DevicePathSize(A, 0x10000);
  return Size != 0 && Size == Config::DevicePathSize(B, 0x10000) && std::memcmp(A, B, Size) == 0;
}

} // namespace

// A link into another form set: REF3 names it, REF4 also the device path of the handle
// whose package list holds it (the path's text is a string of this package). The form
// set is shown in a session of its own; leaving its first form comes back here.
UINT32 FormSession::FollowOtherFormSet(const IfrStatement &Ref)
{
  const UINT8 *Op = Ref.Node->Op;
  EFI_FORM_ID FormId = 0;
  EFI_QUESTION_ID Question = 0;
  EFI_GUID FormSet{};
  EFI_STRING_ID PathText = 0;
  // The first three fields can be read without a length test because FollowRef comes here only for
  // opcodes at least as long as EFI_IFR_REF3.
  std::memcpy(&FormId, Op + OFFSET_OF(EFI_IFR_REF, FormId), sizeof(FormId));
  std::memcpy(&Question, Op + OFFSET_OF(EFI_IFR_REF2, QuestionId), sizeof(Question));
  std::memcpy(&FormSet, Op + OFFSET_OF(EFI_IFR_REF3, FormSetId), sizeof(FormSet));
  if (Ref.Node->Length >= sizeof(EFI_IFR_REF4)) {
    std::memcpy(&PathText, Op + OFFSET_OF(EFI_IFR_REF4, DevicePath), sizeof(PathText));
  }
  const EFI_GUID Zero{};
  // A zero GUID beside a device path stands for this form set's GUID, held by the driver the path
  // names.
  if (SameGuid(FormSet, Zero)) {
    FormSet = Set_->Guid;
  }
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Board_, gEfiHiiDatabaseProtocolGuid);
  if (Database == nullptr) {
    return BROWSER_STATUS_FORM_NOT_FOUND;
  }
  auto Lists = ListsHolding(*Database, FormSet);
  // An index equal to the list's size means that nothing is chosen yet.
  size_t Chosen = Lists.size();
  if (PathText != 0) {
    auto *FromText = Locate<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(Board_, gEfiDevicePathFromTextProtocolGuid);
    const std::u16string Text = StringText(PathText);
    EFI_DEVICE_PATH_PROTOCOL *Path =
        FromText != nullptr && !Text.empty() ? FromText->ConvertTextToDevicePath(Text.c_str()) : nullptr;
    if (Path == nullptr) {
      return BROWSER_STATUS_DEVICE_PATH_FAILED;
    }
    for (size_t Index = 0; Index < Lists.size() && Chosen == Lists.size(); Index++) {
      EFI_HANDLE Driver = nullptr;
      VOID *Owned = nullptr;
      if (!EFI_ERROR(Database->GetPackageListHandle(Database, Lists[Index].first, &Driver)) &&
          !EFI_ERROR(Board_.BootServices()->HandleProtocol(Driver, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                                           &Owned)) &&
          SamePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Owned), Path)) {
        Chosen = Index;
      }
    }
    // The converted path was allocated for the caller, so it is freed before either way out.
    Board_.BootServices()->FreePool(Path);
    if (Chosen == Lists.size()) {
      return BROWSER_STATUS_DEVICE_PATH_FAILED;
    }
  } else {
    // This package list first, then the first other that holds it.
    for (size_t Index = 0; Index < Lists.size(); Index++) {
      // With lists held by handles X, own, Y, index 0 is taken first as nothing is chosen, then
      // index 1 replaces it as our own, and index 2 changes nothing.
      if (Lists[Index].first == HiiHandle_ || Chosen == Lists.size()) {
        Chosen = Index;
      }
    }
  }
  if (Chosen == Lists.size()) {
    return BROWSER_STATUS_FORM_NOT_FOUND;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Runs the other form set to its end before returning. The parse is handed over, so
  // Lists[Chosen] must not be used for it afterwards.
  const EFI_STATUS Status = Browser_.Show(Lists[Chosen].first, std::move(Lists[Chosen].second), FormSet, FormId,
                                          Question, Screen_ ? &*Screen_ : nullptr, &Request);
  // A reset asked for in the inner session is passed on by this one when it ends.
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
    ResetRequested_ = true;
  }
  return Status == EFI_NOT_FOUND ? BROWSER_STATUS_FORM_NOT_FOUND : 0;
}

// Describes a statement by form id, index and question id, so it can be found again after the
// parse it points into is replaced. The statement must belong to the current parse; null or an
// unknown pointer gives no place.
std::optional<FormSession::Place> FormSession::PlaceOf(const IfrStatement *Statement) const
{
  for (const IfrForm &Form : Set_->Forms) {
    for (size_t Index = 0; Statement != nullptr && Index < Form.Statements.size(); Index++) {
      if (&Form.Statements[Index] == Statement) {
        return Place{Form.Id, Index, Statement->IsQuestion ? Statement->QuestionId : EFI_QUESTION_ID(0)};
      }
    }
  }
  return std::nullopt;
}

// Looks for the question id first and uses the index only if that fails. A question moved from
// index 3 to 4 by an update is still found; if it is gone, whatever is now at index 3 is returned,
// or nullptr past the end.
const IfrStatement *FormSession::StatementAt(const std::optional<Place> &Where) const
{
  const IfrForm *Form = Where ? Set_->Form(Where->Form) : nullptr;
  if (Form == nullptr) {
    return nullptr;
  }
  if (Where->Question != 0) {
    for (const IfrStatement &Statement : Form->Statements) {
      if (Statement.IsQuestion && Statement.QuestionId == Where->Question) {
        return &Statement;
      }
    }
  }
  return Where->Index < Form->Statements.size() ? &Form->Statements[Where->Index] : nullptr;
}

// Takes over the package list if the driver has changed its forms. On each failure the current
// parse stays in use, so Set_ and Form_ keep pointing at something valid.
void FormSession::Reparse()
{
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Board_, gEfiHiiDatabaseProtocolGuid);
  UINTN Size = 0;
  if (Database == nullptr ||
      Database->ExportPackageLists(Database, HiiHandle_, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  std::vector<UINT8> List(Size);
  if (EFI_ERROR(Database->ExportPackageLists(Database, HiiHandle_, &Size,
                                             reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
    return;
  }
  if (List == Declined_) {
    return; // noted already
  }
  std::string Error;
  auto Parsed = IfrPackageList::Parse(List.data(), Size, Error);
  if (Parsed == nullptr) {
    // The rejected bytes are remembered, so the same list is not parsed and noted again on every
    // pass.
    Declined_ = List;
    Browser_.Note("the updated forms of an HII package list do not parse (" + Error + "); the form set is kept");
    return;
  }
  // Equal form bytes mean that existing pointers into the parse can stay.
  if (Parsed->FormsBytes() == Parsed_->FormsBytes()) {
    return;
  }
  const IfrFormSet *Set = Parsed->Find(FormSetGuid_);
  if (Set == nullptr || Set->Forms.empty()) {
    Declined_ = List;
    Browser_.Note("an update removed the form set being shown or all its forms; it is kept");
    return;
  }
  // The positions are taken while the old parse is still current, because PlaceOf compares
  // pointers into Set_.
  const EFI_FORM_ID FormId = Form_ != nullptr ? Form_->Id : 0;
  const std::optional<Place> Selected = PlaceOf(Selected_);
  const std::optional<Place> Refused = RefusedBy_;
  // The old parse is kept alive, as a chosen link or a reported check may still point into it. Run
  // drops it after the next display.
  Retired_.push_back(std::move(Parsed_));
  Parsed_ = std::move(Parsed);
  Set_ = Set;
  Form_ = Set_->Form(FormId) != nullptr ? Set_->Form(FormId) : Set_->Form(0);
  Selected_ = StatementAt(Selected);
  RefusedBy_ = Refused;
  // Adds stores and kept values that only the new parse declares; those already open keep their
  // edits.
  OpenStores();
}

namespace {

// Sets string Id of the package list to Text in each of its languages.
void SetInEveryLanguage(EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text)
{
  char Languages[256] = {};
  UINTN Size = sizeof(Languages) - 1;
  if (Strings == nullptr || Id == 0 || EFI_ERROR(Strings->GetLanguages(Strings, Handle, Languages, &Size))) {
    return;
  }
  for (char *Language = Languages; *Language != '\0';) {
    // In "en-US;fr-FR" the first search stops at ';'. The second finds none and returns the
    // array's last byte, which is NUL and marks the last language.
    char *End = std::find(Language, Languages + sizeof(Languages) - 1, ';');
    // Has to be read before the separator is overwritten with NUL on the next line.
    const bool Last = *End == '\0';
    *End = '\0';
    Strings->SetString(Strings, Handle, Id, Language, Text, nullptr);
    if (Last) {
      break;
    }
    Language = End + 1;
  }
}

} // namespace

// Serves the engine's password dialog while a form is on screen. Text selects the step: null ends
// the change, empty text asks whether a password is set, and other text is the old password to
// verify.
EFI_STATUS FormSession::PasswordCheck(DISPLAY_STATEMENT *Statement, const CHAR16 *Text)
{
  // Shown_ is set only while PresentForm runs, so a call at another time is rejected.
  const IfrStatement *Q = Shown_ != nullptr ? Shown_->SourceOf(Statement) : nullptr;
  if (Q == nullptr || Q->Code != EFI_IFR_PASSWORD_OP) {
    return EFI_INVALID_PARAMETER;
  }
  if (!AsksCallback(*Q) || ConfigAccess() == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (Text == nullptr) {
    // The change ended without a new password: string 0 tells the driver so.
    CallBack(EFI_BROWSER_ACTION_CHANGING, *Q, &Ignored, &Value);
    return EFI_SUCCESS;
  }
  if (Text[0] == 0) {
    // Is a password set? The driver answers for string 0.
    const EFI_STATUS Status = CallBack(EFI_BROWSER_ACTION_CHANGING, *Q, &Ignored, &Value);
    return Status == EFI_UNSUPPORTED ? kPasswordNothingToAsk : Status;
  }
  // The old password, handed over as a string of the form's package and blanked at once.
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Board_, gEfiHiiStringProtocolGuid);
  char Languages[128] = {};
  UINTN LanguagesSize = sizeof(Languages) - 1;
  if (Strings == nullptr || EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle_, Languages, &LanguagesSize))) {
    return EFI_NOT_READY;
  }
  *std::find(Languages, Languages + sizeof(Languages) - 1, ';') = '\0';
  EFI_STRING_ID Id = 0;
  if (EFI_ERROR(Strings->NewString(Strings, HiiHandle_, &Id, Languages, nullptr, Text, nullptr))) {
    return EFI_NOT_READY;
  }
  // NewString stored the text in one language; writing it in each lets the driver read it in
  // whichever language it uses.
  SetInEveryLanguage(Strings, HiiHandle_, Id, Text);
  Value.string = Id;
  const EFI_STATUS Status = CallBack(EFI_BROWSER_ACTION_CHANGING, *Q, &Ignored, &Value);
  // Blanked whatever the driver answered, so a wrong password does not stay in the package list
  // either.
  SetInEveryLanguage(Strings, HiiHandle_, Id, u"");
  return Status;
}

// A new password from the engine, under the string id it stored the text as: passed to
// the driver, then that string is blanked.
EFI_BROWSER_ACTION_REQUEST FormSession::ChangePassword(const DISPLAY_VALUE &Input)
{
  const IfrStatement &Q = *Selected_;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE Value{};
  Value.string = Input.Value.string;
  // Here EFI_UNSUPPORTED stops CHANGED as well, unlike in ChangeValue: without a driver that
  // accepts it there is nothing to report as changed.
  if (Value.string != 0 && !EFI_ERROR(CallBack(EFI_BROWSER_ACTION_CHANGING, Q, &Request, &Value))) {
    EFI_BROWSER_ACTION_REQUEST After = EFI_BROWSER_ACTION_REQUEST_NONE;
    CallBack(EFI_BROWSER_ACTION_CHANGED, Q, &After, &Value);
    if (After != EFI_BROWSER_ACTION_REQUEST_NONE) {
      Request = After;
    }
  }
  // Runs after acceptance and refusal alike; string id 0 is ignored by the helper.
  SetInEveryLanguage(Locate<EFI_HII_STRING_PROTOCOL>(Board_, gEfiHiiStringProtocolGuid), HiiHandle_, Input.Value.string,
                     u"");
  return Request;
}

// Shows forms until a step says Leave or the engine fails. Each pass takes in package updates,
// displays the form with the pending status, applies the input and decides the next step. Returns
// EFI_NOT_FOUND if the first form does not exist.
EFI_STATUS FormSession::Run(EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  Form_ = Set_->Form(FormId);
  if (Form_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The stores must be open before OpenForm, whose callbacks read and write the edits.
  OpenStores();
  for (const IfrStatement &Statement : Form_->Statements) {
    if (Highlight != 0 && Statement.IsQuestion && Statement.QuestionId == Highlight && Selected_ == nullptr) {
      Selected_ = &Statement;
    }
  }
  OpenForm();
  // The status to show on the next pass. It is set by whatever goes wrong in this one and cleared
  // once it has been displayed.
  UINT32 Pending = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  Next Step = Next::Stay;
  while (Step != Next::Leave) {
    Reparse();
    if (RepaintAll_) {
      // Ending the presentation makes the engine start over with a screen that a callback may have
      // drawn on.
      Presentation_.EndPresentation();
      RepaintAll_ = false;
    }
    DisplayRecords Records;
    BuildRecords(*Form_, Records, Pending);
    DISPLAY_USER_INPUT Input{};
    Input.InputValue.Type = DISPLAY_VALUE_TYPE_NONE;
    Input.Action = 0;
    // Lets PasswordCheck trace the engine's statement back to its source. Records live for one
    // pass, so the pointer is cleared right after the call.
    Shown_ = &Records;
    const EFI_STATUS Status = Presentation_.PresentForm(&Records.Form(), &Input);
    Shown_ = nullptr;
    // The engine now holds opcodes of the current parse only.
    Retired_.clear();
    const IfrStatement *Selected = Records.SourceOf(Input.SelectedStatement);
    if (Selected != nullptr) {
      Selected_ = Selected;
    }
    const UINT32 Reported = Pending;
    Pending = 0;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Input that came with a status report is not a new value; it answers the report.
    const bool NewValue = !EFI_ERROR(Status) && Reported == 0 && Input.InputValue.Type != DISPLAY_VALUE_TYPE_NONE &&
                          Selected != nullptr && Selected->IsQuestion;
    if (NewValue) {
      Request = ChangeValue(Input.InputValue, Pending);
    }
    // A buffer that Records does not own came from the engine and is freed here. This has to
    // follow ChangeValue, which reads it, and come before the exits below, which would leak it.
    if (Input.InputValue.Buffer != nullptr && !Records.Owns(Input.InputValue.Buffer)) {
      // A password's text among them: none of it outlives its use.
      std::memset(Input.InputValue.Buffer, 0, Input.InputValue.BufferLen);
      Board_.BootServices()->FreePool(Input.InputValue.Buffer);
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
      break;
    }
    // The reaction to a report goes to Answer alone; the selection's usual effect is skipped on
    // this pass.
    if (Reported != 0) {
      Step = Answer(Reported, Input.Action, Pending);
      continue;
    }
    if (NewValue) {
      Step = Honour(Request, Pending);
      continue;
    }
    const UINT32 Action = Input.Action;
    // No action with a statement selected means the statement itself was activated: a link, an
    // action or a reset button.
    if (Action == 0 && Selected != nullptr) {
      if (Selected->Code == EFI_IFR_REF_OP) {
        Step = SelectRef(Pending);
      } else if (Selected->Code == EFI_IFR_ACTION_OP) {
        Step = RunAction(Pending);
      } else if (Selected->Code == EFI_IFR_RESET_BUTTON_OP && Selected->Node->Length >= sizeof(EFI_IFR_RESET_BUTTON)) {
        EFI_DEFAULT_ID DefaultId = 0;
        std::memcpy(&DefaultId, Selected->Node->Op + OFFSET_OF(EFI_IFR_RESET_BUTTON, DefaultId), sizeof(DefaultId));
        LoadDefaults(*Form_, DefaultId);
      }
      continue;
    }
    if ((Action & BROWSER_ACTION_FORM_EXIT) != 0) {
      Step = GoBack(Pending);
      continue;
    }
    // Several action bits may be set at once and are handled in this order, so defaults are loaded
    // after a discard and are part of what a submit saves.
    if ((Action & BROWSER_ACTION_DISCARD) != 0) {
      Discard();
    }
    if ((Action & BROWSER_ACTION_DEFAULT) != 0) {
      LoadDefaults(*Form_, Input.DefaultId);
    }
    if ((Action & BROWSER_ACTION_SUBMIT) != 0) {
      // The step passed on is remembered if a question refuses, so a later discard can still
      // leave.
      Pending = Submit(nullptr, (Action & BROWSER_ACTION_EXIT) != 0 ? Next::Leave : Next::Stay);
    }
    // A save that was refused or failed leaves Pending set, which keeps the session open to report
    // it.
    if ((Action & BROWSER_ACTION_EXIT) != 0 && Pending == 0) {
      Step = Next::Leave;
    }
  }
  // Reached from a normal exit and from an engine error alike, so the form last shown gets its
  // closing callbacks.
  CloseForm();
  Presentation_.EndPresentation();
  if (ActionRequest != nullptr) {
    *ActionRequest = ResetRequested_ ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return Result;
}

} // namespace Host
