/*
 * Builds the linked records that a display engine walks to draw a form, and keeps the memory
 * behind them. Records are threaded into circular lists whose heads lie in the form, while vectors
 * of unique_ptr own them, so their addresses hold as more are added. Lookups go between a record
 * and the form statement it shows, so a record handed back by the engine can be traced to its
 * source.
 */
#include "DisplayRecords.h"

namespace Host {

// An empty list is a head that points at itself both ways; a zeroed link is not a valid list.
void InitializeListHead(LIST_LINK &Head)
{
  Head.ForwardLink = &Head;
  Head.BackLink = &Head;
}

// The old tail is reached through Head.BackLink, so that is overwritten last. In an empty list the
// tail is the head itself, and the same four writes make Entry both first and last.
void InsertTailList(LIST_LINK &Head, LIST_LINK &Entry)
{
  Entry.ForwardLink = &Head;
  Entry.BackLink = Head.BackLink;
  Head.BackLink->ForwardLink = &Entry;
  Head.BackLink = &Entry;
}

// The heads hold their own addresses, which is why the object cannot be copied.
DisplayRecords::DisplayRecords()
{
  InitializeListHead(Form_.StatementList);
  InitializeListHead(Form_.ExtraStatementList);
  InitializeListHead(Form_.HotKeyList);
}

// The returned reference and the list links stay valid while this object lives, because the vector
// moves only the owning pointers. OpCode and Source are borrowed and must outlive the record.
DISPLAY_STATEMENT &DisplayRecords::AddStatement(LIST_LINK &List, const EFI_IFR_OP_HEADER *OpCode,
                                                const IfrStatement *Source)
{
  auto Record = std::make_unique<StatementRecord>();
  DISPLAY_STATEMENT &Statement = Record->Record;
  Statement.Signature = DISPLAY_STATEMENT_SIGNATURE;
  Statement.OpCode = const_cast<EFI_IFR_OP_HEADER *>(OpCode);
  Statement.Value.Type = EFI_IFR_TYPE_UNDEFINED;
  InitializeListHead(Statement.Link);
  InitializeListHead(Statement.NestedList);
  InitializeListHead(Statement.OptionList);
  Record->Source = Source;
  InsertTailList(List, Statement.Link);
  Statements_.push_back(std::move(Record));
  return Statement;
}

DISPLAY_STATEMENT &DisplayRecords::AddDetached(const EFI_IFR_OP_HEADER *OpCode)
{
  LIST_LINK Alone;
  InitializeListHead(Alone);
  DISPLAY_STATEMENT &Statement = AddStatement(Alone, OpCode, nullptr);
  // The record was just linked to Alone, which dies on return; relinking it to itself leaves no
  // pointer into the stack.
  InitializeListHead(Statement.Link);
  return Statement;
}

void DisplayRecords::AddOption(DISPLAY_STATEMENT &Statement, const EFI_IFR_ONE_OF_OPTION *Option)
{
  auto Entry = std::make_unique<DISPLAY_OPTION_ENTRY>();
  Entry->Signature = DISPLAY_OPTION_SIGNATURE;
  Entry->OptionOpCode = const_cast<EFI_IFR_ONE_OF_OPTION *>(Option);
  InsertTailList(Statement.OptionList, Entry->Link);
  Options_.push_back(std::move(Entry));
}

void DisplayRecords::AddHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, const std::u16string &Help)
{
  // A writable copy: the page frame cuts help texts in place.
  Texts_.push_back(std::make_unique<std::u16string>(Help));
  auto HotKey = std::make_unique<DISPLAY_HOT_KEY>();
  HotKey->Signature = DISPLAY_HOT_KEY_SIGNATURE;
  HotKey->KeyData = Key;
  HotKey->Action = Action;
  HotKey->DefaultId = DefaultId;
  // The string sits behind its own unique_ptr, so even a short text stored inside the string
  // object stays put when Texts_ grows.
  HotKey->HelpString = Texts_.back()->data();
  InsertTailList(Form_.HotKeyList, HotKey->Link);
  HotKeys_.push_back(std::move(HotKey));
}

UINT8 *DisplayRecords::KeepBytes(const std::vector<UINT8> &Bytes)
{
  Buffers_.push_back(std::make_unique<std::vector<UINT8>>(Bytes));
  return Buffers_.back()->data();
}

void DisplayRecords::SetScreenArea(const EFI_SCREEN_DESCRIPTOR &Area)
{
  ScreenArea_ = Area;
  Form_.ScreenArea = &ScreenArea_;
}

const IfrStatement *DisplayRecords::SourceOf(const DISPLAY_STATEMENT *Statement) const
{
  for (const auto &Record : Statements_) {
    if (&Record->Record == Statement) {
      return Record->Source;
    }
  }
  return nullptr;
}

DISPLAY_STATEMENT *DisplayRecords::RecordOf(const IfrStatement *Source) const
{
  for (const auto &Record : Statements_) {
    // Form set and detached records have a null source, so without this test a null argument would
    // match one of them.
    if (Source != nullptr && Record->Source == Source) {
      return &Record->Record;
    }
  }
  return nullptr;
}

// Matches only the start of a block given out by KeepBytes, not an address inside it.
bool DisplayRecords::Owns(const VOID *Bytes) const
{
  for (const auto &Buffer : Buffers_) {
    if (Buffer->data() == Bytes) {
      return true;
    }
  }
  return false;
}

} // namespace Host
