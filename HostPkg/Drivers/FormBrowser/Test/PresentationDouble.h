// A double of the display engine's form presentation protocol for the browser's tests:
// it records what each PresentForm is handed (copied, since the records live only for
// the call) and answers from a table; a table that runs out leaves the form set.
#pragma once

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/FormPresentation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

using Bytes = std::vector<UINT8>;

// What the engine saw of one statement.
struct SeenStatement {
  UINT8 OpCode = 0;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_STRING_ID Prompt = 0;
  UINT32 Attribute = 0;
  // A shallow copy, so its Buffer pointer still refers to the caller's memory; after the call read
  // the bytes from the Buffer field below instead.
  DISPLAY_VALUE Value{};
  Bytes Buffer;
  std::vector<EFI_IFR_ONE_OF_OPTION> Options; // copies: the opcodes live as long as SendForm
  std::vector<SeenStatement> Nested;
  bool HasPasswordCheck = false;
};

// Help is a copy taken before Present overwrites the first character of the caller's string, and
// the defaulted comparison lets a whole HotKeys list be compared at once.
struct SeenHotKey {
  UINT16 ScanCode;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
  bool operator==(const SeenHotKey &) const = default;
};

struct SeenForm {
  EFI_GUID FormSetGuid{};
  EFI_HII_HANDLE HiiHandle = nullptr;
  UINT16 FormId = 0;
  UINT16 TitleId = 0;
  UINT32 Attribute = 0;
  BOOLEAN Changed = FALSE;
  UINT32 Status = 0;
  bool HasScreenArea = false;
  EFI_SCREEN_DESCRIPTOR ScreenArea{};
  std::vector<std::pair<UINT8, int>> Extra; // opcode, extension byte of a GUID opcode (else -1)
  std::vector<SeenStatement> Statements;
  std::vector<SeenHotKey> HotKeys;
  // This and ActionBefore hold what the caller left in the input record, read before the answer is
  // written over it.
  UINT8 InputTypeBefore = 0;
  UINT32 ActionBefore = 0;
  // Zero both when nothing is highlighted and when the highlighted opcode is no question;
  // HighlightedOpCode tells the two apart.
  EFI_QUESTION_ID Highlighted = 0;
  UINT8 HighlightedOpCode = 0; // the opcode Highlighted carries (a check's, with a status)
  Bytes HighlightedBytes;
  int EndsBefore = 0; // EndPresentation calls before this one

  // Searches depth first, a statement before its nested ones. The result points into this
  // SeenForm, so it must not outlive it.
  const SeenStatement *Find(EFI_QUESTION_ID Id) const
  {
    // A std::function rather than auto, because the lambda has to call itself by name.
    std::function<const SeenStatement *(const std::vector<SeenStatement> &)> Walk =
        [&](const std::vector<SeenStatement> &List) -> const SeenStatement * {
      for (const SeenStatement &S : List) {
        // Id 0 marks statements that are no questions, so asking for 0 finds nothing instead of
        // the first such statement.
        if (S.QuestionId == Id && S.QuestionId != 0) {
          return &S;
        }
        if (const SeenStatement *Inner = Walk(S.Nested)) {
          return Inner;
        }
      }
      return nullptr;
    };
    return Walk(Statements);
  }
};

// The engine's answer to one PresentForm.
struct Answer {
  EFI_QUESTION_ID Select = 0;
  std::optional<UINT64> Number;
  // Give at most one of Text and Buffer: both set the same input pointer, and the later write
  // would drop the first allocation.
  std::optional<std::u16string> Text; // a new string, in a pool Buffer
  std::optional<Bytes> Buffer;        // a new ordered list, in a pool Buffer
  UINT32 Action = 0;
  std::function<void()> During; // runs inside the call, as a driver's callback would
  UINT16 DefaultId = 0;
  // Runs inside the call with the records, after the answer above is written, as the
  // engine's own dialogues would.
  std::function<void(DISPLAY_FORM &, const std::vector<DISPLAY_STATEMENT *> &, DISPLAY_USER_INPUT &)> OnRecords;
  UINT8 SelectOpCode = 0; // a statement that is no question, chosen by its opcode
};

// Converts each UTF-16 unit to one char by itself, so only ASCII text comes through unchanged.
inline std::string Narrow(std::u16string_view Text)
{
  return std::string(Text.begin(), Text.end());
}

// Guards the read in QuestionIdOf: an opcode not listed here gets id 0, and so can be neither
// found by Find nor chosen by Answer::Select.
inline bool IsQuestionOp(UINT8 Code)
{
  switch (Code) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_STRING_OP:
  case EFI_IFR_ORDERED_LIST_OP:
    return true;
  default:
    return false;
  }
}

inline EFI_QUESTION_ID QuestionIdOf(const EFI_IFR_OP_HEADER *Op)
{
  if (!IsQuestionOp(Op->OpCode)) {
    return 0;
  }
  EFI_QUESTION_ID Id = 0;
  // The 2 skips the opcode header. The prompt and help ids take the next 4 bytes, so the question
  // id lies at bytes 6 and 7; memcpy is used since packed opcodes need not be aligned.
  std::memcpy(&Id, reinterpret_cast<const UINT8 *>(Op) + 2 + OFFSET_OF(EFI_IFR_QUESTION_HEADER, QuestionId), 2);
  return Id;
}

// The list is circular with Head as its sentinel, so an empty one, whose head links to itself,
// gives no visits. LinkOffset leads from the link back to its record. The next link is read after
// Visit returns, so Visit must not unlink or free the record.
template <typename T, typename F> inline void WalkList(LIST_LINK &Head, size_t LinkOffset, F Visit)
{
  for (LIST_LINK *Link = Head.ForwardLink; Link != &Head; Link = Link->ForwardLink) {
    Visit(*reinterpret_cast<T *>(reinterpret_cast<UINT8 *>(Link) - LinkOffset));
  }
}

inline SeenStatement See(DISPLAY_STATEMENT &Statement)
{
  SeenStatement Seen;
  EXPECT_EQ(Statement.Signature, DISPLAY_STATEMENT_SIGNATURE);
  Seen.OpCode = Statement.OpCode->OpCode;
  Seen.QuestionId = QuestionIdOf(Statement.OpCode);
  // The header takes 2 bytes and the prompt 2 more, so a shorter opcode would be read past its
  // end; its Prompt stays 0.
  if ((Statement.OpCode->Length & 0x7F) >= 4) {
    std::memcpy(&Seen.Prompt, reinterpret_cast<const UINT8 *>(Statement.OpCode) + 2, 2);
  }
  Seen.Attribute = Statement.Attribute;
  Seen.Value = Statement.Value;
  if (Statement.Value.Buffer != nullptr) {
    Seen.Buffer.assign(Statement.Value.Buffer, Statement.Value.Buffer + Statement.Value.BufferLen);
  }
  Seen.HasPasswordCheck = Statement.PasswordCheck != nullptr;
  WalkList<DISPLAY_OPTION_ENTRY>(Statement.OptionList, OFFSET_OF(DISPLAY_OPTION_ENTRY, Link),
                                 [&](DISPLAY_OPTION_ENTRY &Option) {
                                   EXPECT_EQ(Option.Signature, DISPLAY_OPTION_SIGNATURE);
                                   Seen.Options.push_back(*Option.OptionOpCode);
                                 });
  // Recurses through every level of nesting and ends where a nested list is empty.
  WalkList<DISPLAY_STATEMENT>(Statement.NestedList, OFFSET_OF(DISPLAY_STATEMENT, Link),
                              [&](DISPLAY_STATEMENT &Inner) { Seen.Nested.push_back(See(Inner)); });
  return Seen;
}

// The protocol's functions carry no context argument, so the static members reach the object
// through Current_. Only one double may therefore exist at a time.
class PresentationDouble {
public:
  explicit PresentationDouble(Board &B) : Board_(B)
  {
    // Set before the install, so that a call through the protocol finds the object as soon as the
    // interface is published.
    Current_ = this;
    Protocol_ = {Present, End, Confirm};
    EXPECT_EQ(B.Protocols().InstallProtocolInterface(&Handle_, &gFormPresentationProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Protocol_),
              EFI_SUCCESS);
  }
  ~PresentationDouble()
  {
    // Undoes the constructor in reverse: the interface goes first, and only then the pointer its
    // functions depend on.
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gFormPresentationProtocolGuid, &Protocol_);
    Current_ = nullptr;
  }

  std::deque<Answer> Answers;
  std::deque<UINT32> ConfirmAnswers;
  std::vector<SeenForm> Calls;
  int Ends = 0;
  int Confirms = 0;

private:
  static EFI_STATUS EFIAPI Present(DISPLAY_FORM *Form, DISPLAY_USER_INPUT *Input)
  {
    PresentationDouble &Self = *Current_;
    SeenForm Seen;
    Seen.FormSetGuid = Form->FormSetGuid;
    Seen.HiiHandle = Form->HiiHandle;
    Seen.FormId = Form->FormId;
    Seen.TitleId = Form->TitleId;
    Seen.Attribute = Form->Attribute;
    Seen.Changed = Form->Changed;
    Seen.Status = Form->Status;
    Seen.HasScreenArea = Form->ScreenArea != nullptr;
    if (Form->ScreenArea != nullptr) {
      Seen.ScreenArea = *Form->ScreenArea;
    }
    Seen.InputTypeBefore = Input->InputValue.Type;
    Seen.EndsBefore = Self.Ends;
    Seen.ActionBefore = Input->Action;
    Seen.Highlighted = Form->Highlighted != nullptr ? QuestionIdOf(Form->Highlighted->OpCode) : 0;
    Seen.HighlightedOpCode = Form->Highlighted != nullptr ? Form->Highlighted->OpCode->OpCode : 0;
    if (Form->Highlighted != nullptr) {
      const auto *Op = reinterpret_cast<const UINT8 *>(Form->Highlighted->OpCode);
      // The low 7 bits of the second byte are the length and the top bit is the scope flag: 0x8E
      // means 14 bytes.
      Seen.HighlightedBytes.assign(Op, Op + (Op[1] & 0x7F));
    }
    WalkList<DISPLAY_STATEMENT>(
        Form->ExtraStatementList, OFFSET_OF(DISPLAY_STATEMENT, Link), [&](DISPLAY_STATEMENT &S) {
          const UINT8 *Op = reinterpret_cast<const UINT8 *>(S.OpCode);
          // An EFI_IFR_GUID is the header plus the GUID, so the byte right after it is the first
          // of the vendor's own data.
          Seen.Extra.push_back({Op[0], Op[0] == EFI_IFR_GUID_OP ? Op[sizeof(EFI_IFR_GUID)] : -1});
        });
    // The live records, as opposed to the copies in Seen: each statement is followed by its
    // directly nested ones, so an answer can select either.
    std::vector<DISPLAY_STATEMENT *> Records;
    WalkList<DISPLAY_STATEMENT>(Form->StatementList, OFFSET_OF(DISPLAY_STATEMENT, Link), [&](DISPLAY_STATEMENT &S) {
      Seen.Statements.push_back(See(S));
      Records.push_back(&S);
      WalkList<DISPLAY_STATEMENT>(S.NestedList, OFFSET_OF(DISPLAY_STATEMENT, Link),
                                  [&](DISPLAY_STATEMENT &Inner) { Records.push_back(&Inner); });
    });
    WalkList<DISPLAY_HOT_KEY>(Form->HotKeyList, OFFSET_OF(DISPLAY_HOT_KEY, Link), [&](DISPLAY_HOT_KEY &Key) {
      EXPECT_EQ(Key.Signature, DISPLAY_HOT_KEY_SIGNATURE);
      Seen.HotKeys.push_back({Key.KeyData->ScanCode, Key.Action, Key.DefaultId, Key.HelpString});
      Key.HelpString[0] = u'#'; // the page frame may cut the text in place
    });
    // Stored before the answer runs, so a During or OnRecords callback already finds this call in
    // Calls.
    Self.Calls.push_back(Seen);

    Answer Reply;
    if (!Self.Answers.empty()) {
      // Copied and removed before any callback runs, so a callback may add to Answers.
      Reply = Self.Answers.front();
      Self.Answers.pop_front();
    } else {
      Reply.Action = BROWSER_ACTION_EXIT; // a table that ran out leaves
    }
    if (Reply.During) {
      Reply.During();
    }
    // The loop does not stop at a match, so if several records fit, the last one stays selected.
    for (DISPLAY_STATEMENT *Record : Records) {
      if (Reply.SelectOpCode != 0 && Record->OpCode->OpCode == Reply.SelectOpCode) {
        Input->SelectedStatement = Record;
      }
      if (Reply.Select != 0 && QuestionIdOf(Record->OpCode) == Reply.Select) {
        Input->SelectedStatement = Record;
        Input->InputValue = Record->Value;
        // The copied value would otherwise share the statement's own buffer; the input gets a
        // buffer only when the answer allocates a new one.
        Input->InputValue.Buffer = nullptr;
        Input->InputValue.BufferLen = 0;
      }
    }
    if (Reply.Number) {
      // Only the number is replaced; the type stays the one copied from the selected statement.
      Input->InputValue.Value.u64 = *Reply.Number;
    }
    if (Reply.Text) {
      // Counts the terminator, in bytes: a text of 2 characters gives (2 + 1) * 2 = 6.
      const size_t Size = (Reply.Text->size() + 1) * sizeof(CHAR16);
      VOID *Pool = nullptr;
      // Nothing here frees the pool; it is left to the caller through the input record.
      EXPECT_EQ(Self.Board_.BootServices()->AllocatePool(EfiBootServicesData, Size, &Pool), EFI_SUCCESS);
      std::memcpy(Pool, Reply.Text->c_str(), Size);
      Input->InputValue.Type = EFI_IFR_TYPE_STRING;
      Input->InputValue.Buffer = static_cast<UINT8 *>(Pool);
      Input->InputValue.BufferLen = UINT16(Size);
    }
    if (Reply.Buffer) {
      VOID *Pool = nullptr;
      EXPECT_EQ(Self.Board_.BootServices()->AllocatePool(EfiBootServicesData, Reply.Buffer->size(), &Pool),
                EFI_SUCCESS);
      std::memcpy(Pool, Reply.Buffer->data(), Reply.Buffer->size());
      // Unlike Text, this leaves the type as the selected statement set it.
      Input->InputValue.Buffer = static_cast<UINT8 *>(Pool);
      Input->InputValue.BufferLen = UINT16(Reply.Buffer->size());
    }
    if (!Reply.Number && !Reply.Text && !Reply.Buffer) {
      // Choosing a statement (a link, an action) leaves the input value empty.
      Input->InputValue.Type = DISPLAY_VALUE_TYPE_NONE;
    }
    Input->Action = Reply.Action;
    Input->DefaultId = Reply.DefaultId;
    // Runs last, so it can still change anything written to the input above, the action included.
    if (Reply.OnRecords) {
      Reply.OnRecords(*Form, Records, *Input);
    }
    return EFI_SUCCESS;
  }
  static VOID EFIAPI End() { Current_->Ends++; }
  static UINT32 EFIAPI Confirm()
  {
    PresentationDouble &Self = *Current_;
    // Counts each call, also those answered by the default once ConfirmAnswers is empty.
    Self.Confirms++;
    if (Self.ConfirmAnswers.empty()) {
      return BROWSER_ACTION_NONE;
    }
    const UINT32 Reply = Self.ConfirmAnswers.front();
    Self.ConfirmAnswers.pop_front();
    return Reply;
  }

  Board &Board_;
  // Its address is what gets installed, so the object must stay in place until the destructor has
  // run.
  FORM_PRESENTATION_PROTOCOL Protocol_{};
  // Null on input makes InstallProtocolInterface create a new handle, which the destructor then
  // needs for the uninstall.
  EFI_HANDLE Handle_ = nullptr;
  static inline PresentationDouble *Current_ = nullptr;
};

} // namespace Host::Test
