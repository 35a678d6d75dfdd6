// The display engine driver: its entry and unload, the form presentation protocol the
// browser hands each form to, the engine's strings, the browser-status dialogs shown
// before a form, and the rows built from a form's statements.
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowserExtras.h>

// Turns a form passed to PresentForm into either a status dialog or a page of selectable rows, and
// publishes that service as a protocol. PresentForm stores the form and the reply record in
// globals, paints the frame, derives the column widths, builds the row list and hands control to
// the form loop, then frees the rows. A form with a nonzero status takes the dialog path instead
// and builds no rows. The entry function must have loaded the string package and filled the string
// cache before dialogs can show real text; unload withdraws the protocols before freeing what they
// use.
DISPLAY_FORM *gFormData;
DISPLAY_USER_INPUT *gUserInput;
// PaintPageFrame fills this on each page; the column widths below are derived from it.
EFI_SCREEN_DESCRIPTOR gStatementArea;
UINT16 gOptionWidth;
UINT16 gHelpBlockWidth;
UINT16 gPromptWidth;
// Linked to itself, which is the empty state. BuildMenuRows clears the list before its first use,
// so the head has to be valid from load time.
LIST_LINK gMenuOption = {&gMenuOption, &gMenuOption};
// Identity of the form shown last, written by PresentForm after the form loop returns. The status
// dialog path leaves it unchanged.
PREVIOUS_FORM gPreviousForm;
BOOLEAN gExitToBrowser;
// Owns the pool memory behind its two opcode pointers; the unload function frees them.
HIGHLIGHT_MEMORY gHighligthMenuInfo;
EFI_HII_HANDLE gHiiHandle;
UINTN gModalIndent;
UINT16 gAdjustDirection;

// Declared here because the initializer of mPrivateData needs their addresses.
EFI_STATUS EFIAPI PresentForm(DISPLAY_FORM *FormData, DISPLAY_USER_INPUT *UserInput);
VOID EFIAPI EndPresentation(VOID);

namespace {

constexpr EFI_GUID mDisplayEngineGuid = {0xE38C1029, 0xE38F, 0x45B9, {0x8F, 0x0D, 0xE2, 0xE6, 0x0B, 0xC9, 0xB2, 0x62}};

// Initialized by position, so the order must follow the structure in the header. Handle starts
// null: the first protocol installation then creates a handle, and unload takes a non-null value
// to mean the protocols are still installed.
FORM_PRESENTATION_PRIVATE mPrivateData = {FORM_PRESENTATION_PRIVATE_SIGNATURE,
                                          nullptr,
                                          {PresentForm, EndPresentation, ConfirmUnsavedChanges},
                                          {EFI_HII_POPUP_PROTOCOL_REVISION, CreatePopup}};

// Indexed directly by string id and owning each text. Slots stay null for ids below STR_BAD_STRING
// and for those FetchedOnUse names, so EngineText answers "!" for them.
CHAR16 *mEngineStrings[ENGINE_STRING_COUNT];

// Fetched when used and freed after use.
BOOLEAN FetchedOnUse(EFI_STRING_ID Id)
{
  // These ids have no cached text. Code that wants one must call GetEngineString with gHiiHandle
  // and free the result, as the hot key setup does.
  return Id == STR_F9_DEFAULTS || Id == STR_F10_SAVE || Id == STR_MORE_DOWN || Id == STR_MORE_UP ||
         Id == STR_DATE_TIME_FAILED;
}

// Appends the rows of one statement to gMenuOption. The parts of a date or time share the
// statement and ordinal and differ in Part, 0 to 2. gFormData must already be set, since the
// string handle and the form-wide grey flag come from it.
VOID AddMenuRow(DISPLAY_STATEMENT *Statement, UINT16 Ordinal, BOOLEAN Nested)
{
  const UINT8 OpCode = Statement->OpCode->OpCode;
  const UINTN Parts = OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP ? 3 : 1;
  const UINT16 PromptId = PromptIdOf(Statement->OpCode);
  ASSERT(PromptId != 0);
  for (UINTN Part = 0; Part < Parts; Part++) {
    MENU_ROW *Row = static_cast<MENU_ROW *>(PoolAllocZeroed(sizeof(MENU_ROW)));
    ASSERT(Row != nullptr);
    if (Row == nullptr) {
      return;
    }
    Row->Signature = MENU_ROW_SIGNATURE;
    // Each row gets its own copy of the prompt, even for the three parts of a date, because
    // FreeMenuRows frees the text row by row. An id of 0 gives the bad-string text.
    Row->PromptText = GetEngineString(PromptId, gFormData->HiiHandle);
    Row->HiiHandle = gFormData->HiiHandle;
    Row->Statement = Statement;
    Row->Ordinal = Ordinal;
    Row->Part = Part;
    Row->Nested = Nested;
    // A row is grey if its statement is, or if the whole form is.
    Row->Grey = (Statement->Attribute & (DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION | DISPLAY_STATEMENT_GRAYED)) != 0 ||
                (gFormData->Attribute & DISPLAY_FORM_GRAYED) != 0;
    Row->IsReadOnly = (Statement->Attribute & DISPLAY_STATEMENT_READ_ONLY) != 0;
    switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      Row->Question = TRUE;
      break;
    default:
      break;
    }
    if (Parts == 3) {
      // The three parts sit on one screen line, so just the last counts it: 0 + 0 + 1 = 1.
      // Counting each part would reserve three lines for one date.
      Row->LineCount = Part == 2 ? 1 : 0;
    } else {
      UINTN Adjust = 0;
      // PromptWidthOf receives the row itself, so the statement and flags are filled in before
      // this call.
      Row->LineCount = CountTextLines(Row->PromptText, PromptWidthOf(Row, &Adjust));
    }
    InsertAtListTail(&gMenuOption, &Row->Link);
  }
}

// The countdown of a warning: the dialog with the seconds left, once a second.
struct COUNTDOWN_CONTEXT {
  // Signalled by the timer callback when time runs out; it wakes the key loop.
  EFI_EVENT WaitEvent;
  UINT8 Count;
  const CHAR16 *Message;
  // Null once the callback has closed the timer, which tells RunWarningCountdown not to close it
  // again.
  EFI_EVENT TimerEvent;
};

// An event of type EVT_NOTIFY_WAIT cannot be created without a notify function, though nothing has
// to happen here.
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {}

// Draws the remaining seconds, then counts down. With a timeout of 3 the calls show 3, 2 and 1,
// and the fourth closes the timer and signals the waiter.
VOID EFIAPI CountdownTick(EFI_EVENT Event, VOID *Context)
{
  COUNTDOWN_CONTEXT *Countdown = static_cast<COUNTDOWN_CONTEXT *>(Context);
  if (Countdown->Count == 0) {
    gBS->CloseEvent(Event);
    Countdown->TimerEvent = nullptr;
    gBS->SignalEvent(Countdown->WaitEvent);
    return;
  }
  // Room for the largest UINT8, 255, and its terminator. UnicodeFormat takes the size in bytes,
  // hence sizeof.
  CHAR16 Seconds[8];
  UnicodeFormat(Seconds, sizeof(Seconds), u"%d", UINTN(Countdown->Count));
  // No key is requested here, as RunWarningCountdown reads the keyboard itself.
  ShowDialog(nullptr, EngineText(STR_EMPTY), Countdown->Message, EngineText(STR_PRESS_ENTER), EngineText(STR_EMPTY),
             Seconds, nullptr);
  Countdown->Count--;
}

// Shows the warning until Enter is pressed, the keyboard fails or the time is up. The context
// lives on this stack frame, so the timer must be closed before returning.
VOID RunWarningCountdown(const CHAR16 *Message, UINT8 TimeOut)
{
  COUNTDOWN_CONTEXT Countdown = {nullptr, TimeOut, Message, nullptr};
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, EmptyNotify, nullptr, &Countdown.WaitEvent);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  Status =
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountdownTick, &Countdown, &Countdown.TimerEvent);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Countdown.WaitEvent);
    return;
  }
  // Runs the callback at once; the periodic timer would otherwise leave the screen without the
  // dialog for the first second.
  gBS->SignalEvent(Countdown.TimerEvent);
  // The period is in units of 100 ns, so 10,000,000 is one second.
  gBS->SetTimer(Countdown.TimerEvent, TimerPeriodic, 10000000);
  while (TRUE) {
    EFI_INPUT_KEY Key;
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (Status == EFI_NOT_READY) {
      // The index reported by WaitForEvent follows this order: 0 means the countdown ended, 1
      // means a key is waiting and the loop goes back to read it.
      EFI_EVENT Events[2] = {Countdown.WaitEvent, gST->ConIn->WaitForKey};
      UINTN Index = 0;
      gBS->WaitForEvent(2, Events, &Index);
      if (Index == 0) {
        break;
      }
      continue;
    }
    // Keys other than Enter are dropped and the loop reads on. A read error ends the wait too,
    // rather than spinning on a failing device.
    if (EFI_ERROR(Status) || Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
  }
  if (Countdown.TimerEvent != nullptr) {
    gBS->CloseEvent(Countdown.TimerEvent);
  }
  gBS->CloseEvent(Countdown.WaitEvent);
}

struct STATUS_TEXT {
  UINT32 Status;
  EFI_STRING_ID Text;
};

// Fixed messages for statuses; ShowBrowserStatus uses STR_BROWSER_ERROR for a status that is not
// listed.
constexpr STATUS_TEXT mStatusTexts[] = {
    {BROWSER_STATUS_SAVE_FAILED, STR_SAVE_FAILED},
    {BROWSER_STATUS_FORM_NOT_FOUND, STR_FORM_NOT_FOUND},
    {BROWSER_STATUS_FORM_SUPPRESSED, STR_FORM_SUPPRESSED},
    {BROWSER_STATUS_DEVICE_PATH_FAILED, STR_DEVICE_PATH_FAILED},
    {BROWSER_STATUS_SAVE_REFUSED, STR_NO_SUBMIT_IF_FAILED},
    {BROWSER_STATUS_RECONNECT_REQUIRED, STR_RECONNECT_REQUIRED},
    {BROWSER_STATUS_RECONNECT_FAILED, STR_RECONNECT_FAILED},
    {BROWSER_STATUS_RECONNECT_UNSAVED, STR_RECONNECT_CONFIRM},
};

// Statuses that ask a choice: the prompt line and the two letters (first: discard).
struct STATUS_CHOICE {
  UINT32 Status;
  EFI_STRING_ID Prompt;
  // The letter that sets BROWSER_ACTION_DISCARD; Second sets BROWSER_ACTION_SECOND_CHOICE. The
  // order therefore carries meaning: for the unsaved reconnect, N comes first because it is the
  // discarding answer.
  EFI_STRING_ID First;
  EFI_STRING_ID Second;
};

constexpr STATUS_CHOICE mStatusChoices[] = {
    {BROWSER_STATUS_SAVE_FAILED, STR_DISCARD_OR_GOTO, STR_D_KEY, STR_G_KEY},
    {BROWSER_STATUS_RECONNECT_UNSAVED, STR_SAVE_OR_DISCARD, STR_N_KEY, STR_Y_KEY},
    {BROWSER_STATUS_SAVE_REFUSED, STR_DISCARD_OR_CHECK, STR_D_KEY, STR_C_KEY},
};

// The string id an opcode of the highlighted statement gives the status message; 0
// when the statement does not carry one.
EFI_STRING_ID StatusStringOf(DISPLAY_FORM *FormData, UINT8 *TimeOut)
{
  *TimeOut = 0;
  // A form may have no highlighted statement; the caller then falls back to the form's own status
  // text or the table.
  if (FormData->Highlighted == nullptr || FormData->Highlighted->OpCode == nullptr) {
    return 0;
  }
  const EFI_IFR_OP_HEADER *OpCode = FormData->Highlighted->OpCode;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(OpCode);
  const UINTN Length = OpCodeLength(OpCode);
  UINT8 Wanted = 0;
  switch (FormData->Status) {
  case BROWSER_STATUS_WARNING_IF:
    Wanted = EFI_IFR_WARNING_IF_OP;
    break;
  case BROWSER_STATUS_NO_SUBMIT_IF:
    Wanted = EFI_IFR_NO_SUBMIT_IF_OP;
    break;
  case BROWSER_STATUS_INCONSISTENT_IF:
    Wanted = EFI_IFR_INCONSISTENT_IF_OP;
    break;
  default:
    return 0;
  }
  // The two-byte header and the two-byte string id must both lie inside the opcode, so a length
  // below 4 is rejected before the id is read.
  if (OpCode->OpCode != Wanted || Length < sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_STRING_ID)) {
    return 0;
  }
  // Opcodes are packed byte streams, so the id may sit at an odd address and is loaded unaligned.
  const EFI_STRING_ID Id = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + sizeof(EFI_IFR_OP_HEADER)));
  // The timeout byte follows the id and is read just when the opcode is long enough to hold it.
  // Otherwise TimeOut stays 0 and the dialog waits for Enter.
  if (Id != 0 && Wanted == EFI_IFR_WARNING_IF_OP && Length >= sizeof(EFI_IFR_WARNING_IF)) {
    *TimeOut = Bytes[OFFSET_OF(EFI_IFR_WARNING_IF, TimeOut)];
  }
  return Id;
}

BOOLEAN SameLetter(CHAR16 Key, const CHAR16 *Text)
{
  // Setting bit 0x20 folds ASCII case: 'D' (0x44) and 'd' (0x64) both become 0x64. Keys without a
  // character, such as arrows, have the value 0 and are refused first, because 0 would fold to
  // 0x20 and match a space.
  return Key != 0 && (Key | 0x20) == (Text[0] | 0x20);
}

} // namespace

// Returns a borrowed pointer into the cache, or a literal, so the caller must not free it. It does
// not return null, even before the cache is filled.
const CHAR16 *EngineText(EFI_STRING_ID Id)
{
  if (Id < ENGINE_STRING_COUNT && mEngineStrings[Id] != nullptr) {
    return mEngineStrings[Id];
  }
  return u"!";
}

// Returns pool memory that the caller frees. A missing string is replaced by a copy of the
// bad-string text, never by the cached pointer, so that freeing the result leaves the cache
// intact. The result is null if that copy cannot be allocated.
CHAR16 *GetEngineString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle)
{
  CHAR16 *Text = Id == 0 ? nullptr : FetchHiiString(Handle, Id, nullptr);
  if (Text == nullptr) {
    const CHAR16 *Bad = EngineText(STR_BAD_STRING);
    Text = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Bad), Bad));
  }
  return Text;
}

// The prompt id is the first field after the two-byte header, at offset 2. An opcode too short to
// hold it yields 0, as does a null one.
UINT16 PromptIdOf(const EFI_IFR_OP_HEADER *OpCode)
{
  if (OpCode == nullptr || OpCodeLength(OpCode) < sizeof(EFI_IFR_OP_HEADER) + sizeof(UINT16)) {
    return 0;
  }
  return LoadUnaligned16(reinterpret_cast<const UINT16 *>(reinterpret_cast<const UINT8 *>(OpCode) + 2));
}

// The help id follows the prompt id at offset 4, so the opcode must be at least 6 bytes long.
UINT16 HelpIdOf(const EFI_IFR_OP_HEADER *OpCode)
{
  if (OpCode == nullptr || OpCodeLength(OpCode) < sizeof(EFI_IFR_OP_HEADER) + 2 * sizeof(UINT16)) {
    return 0;
  }
  return LoadUnaligned16(reinterpret_cast<const UINT16 *>(reinterpret_cast<const UINT8 *>(OpCode) + 4));
}

// Gives a size in bytes, not columns: two per column plus two for the terminator. "AB" gives 2 * 2
// + 2 = 6; after a WIDE_CHAR the same letters take four columns and give 10. The width markers
// themselves count nothing.
UINTN GetStringWidth(const CHAR16 *Text)
{
  ASSERT(Text != nullptr);
  if (Text == nullptr) {
    return 0;
  }
  UINTN Columns = 0;
  UINTN Glyph = 1;
  for (; *Text != 0; Text++) {
    if (*Text == WIDE_CHAR) {
      Glyph = 2;
    } else if (*Text == NARROW_CHAR) {
      Glyph = 1;
    } else {
      Columns += Glyph;
    }
  }
  return 2 * Columns + 2;
}

// Appends text after a marker that returns to narrow glyphs, cutting it to fit. Capacity counts
// characters, terminator included. With capacity 10 and "abc" present, the marker goes to index 3
// and at most 5 characters follow, leaving the last place for the terminator.
VOID NarrowAppend(CHAR16 *Text, UINTN Capacity, const CHAR16 *Addition)
{
  const UINTN Used = StrLen(Text);
  // Needs room for the marker and a terminator; without it the text stays as it was.
  if (Used + 1 >= Capacity) {
    return;
  }
  Text[Used] = NARROW_CHAR;
  Text[Used + 1] = 0;
  StrnCpyS(Text + Used + 1, Capacity - Used - 1, Addition, Capacity - Used - 2);
}

// Orders two values of the same family: strings, byte-like values, or numbers and booleans. Result
// is written only on EFI_SUCCESS, so the status must be checked first. Values from different
// families give EFI_UNSUPPORTED.
EFI_STATUS CompareDisplayValue(const DISPLAY_VALUE *Value1, const DISPLAY_VALUE *Value2, INTN *Result,
                               EFI_HII_HANDLE HiiHandle)
{
  const UINT8 Type1 = Value1->Type;
  const UINT8 Type2 = Value2->Type;
  if (Type1 == EFI_IFR_TYPE_STRING && Type2 == EFI_IFR_TYPE_STRING) {
    if (Value1->Value.string == 0 || Value2->Value.string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The same id in one package list means the same text, so nothing needs fetching.
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    CHAR16 *Text1 = FetchHiiString(HiiHandle, Value1->Value.string, nullptr);
    if (Text1 == nullptr) {
      return EFI_NOT_FOUND;
    }
    CHAR16 *Text2 = FetchHiiString(HiiHandle, Value2->Value.string, nullptr);
    if (Text2 == nullptr) {
      PoolFree(Text1);
      return EFI_NOT_FOUND;
    }
    *Result = StrCompare(Text1, Text2);
    PoolFree(Text1);
    PoolFree(Text2);
    return EFI_SUCCESS;
  }
  auto BufferKind = [](UINT8 Type) {
    return Type == EFI_IFR_TYPE_TIME || Type == EFI_IFR_TYPE_DATE || Type == EFI_IFR_TYPE_BUFFER ||
           Type == EFI_IFR_TYPE_REF;
  };
  if (BufferKind(Type1) && BufferKind(Type2)) {
    // Yields the bytes and their count. Time, date and reference values lie inside the value union
    // with fixed sizes of 3, 4 and 22 bytes; a buffer lies behind a pointer and counts as empty
    // when that is null.
    auto Bytes = [](const DISPLAY_VALUE *Value, UINTN *Length) -> const UINT8 * {
      switch (Value->Type) {
      case EFI_IFR_TYPE_TIME:
        *Length = 3;
        return reinterpret_cast<const UINT8 *>(&Value->Value);
      case EFI_IFR_TYPE_DATE:
        *Length = 4;
        return reinterpret_cast<const UINT8 *>(&Value->Value);
      case EFI_IFR_TYPE_REF:
        *Length = 22;
        return reinterpret_cast<const UINT8 *>(&Value->Value);
      default:
        *Length = Value->Buffer == nullptr ? 0 : Value->BufferLen;
        return Value->Buffer;
      }
    };
    UINTN Length1 = 0;
    UINTN Length2 = 0;
    const UINT8 *Bytes1 = Bytes(Value1, &Length1);
    const UINT8 *Bytes2 = Bytes(Value2, &Length2);
    const UINTN Shorter = Length1 < Length2 ? Length1 : Length2;
    // An empty side may come with a null pointer, so no comparison is made when the shared length
    // is 0.
    const INTN Compared = Shorter == 0 ? 0 : CompareBuffer(Bytes1, Bytes2, Shorter);
    // The shared prefix decides first, then the length: a 3-byte value equal to the start of a
    // 4-byte one orders before it.
    if (Compared != 0 || Length1 == Length2) {
      *Result = Compared;
      return EFI_SUCCESS;
    }
    *Result = Length1 > Length2 ? 1 : -1;
    return EFI_SUCCESS;
  }
  // Relies on the numeric type codes and the boolean being the lowest, 0 to 4.
  if (Type1 <= EFI_IFR_TYPE_BOOLEAN && Type2 <= EFI_IFR_TYPE_BOOLEAN) {
    // Reads just the member the type names, so stale upper bytes of the union are ignored and an
    // 8-bit 5 equals a 64-bit 5.
    auto Widen = [](const DISPLAY_VALUE *Value) -> UINT64 {
      switch (Value->Type) {
      case EFI_IFR_TYPE_NUM_SIZE_8:
        return Value->Value.u8;
      case EFI_IFR_TYPE_NUM_SIZE_16:
        return Value->Value.u16;
      case EFI_IFR_TYPE_NUM_SIZE_32:
        return Value->Value.u32;
      case EFI_IFR_TYPE_NUM_SIZE_64:
        return Value->Value.u64;
      default:
        return Value->Value.b;
      }
    };
    const INT64 Difference = INT64(Widen(Value1) - Widen(Value2));
    *Result = Difference > 0 ? 1 : Difference < 0 ? -1 : 0;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Empties the list and leaves its head ready for reuse. Pointers to rows held elsewhere become
// invalid; the statements belong to the form and are not freed.
VOID FreeMenuRows(VOID)
{
  while (!IsListEmpty(&gMenuOption)) {
    MENU_ROW *Row = MenuRowOf(GetFirstNode(&gMenuOption));
    // Unlinked before it is freed, since the next pass starts again from the list head.
    UnlinkNode(&Row->Link);
    if (Row->PromptText != nullptr) {
      PoolFree(Row->PromptText);
    }
    PoolFree(Row);
  }
}

EFI_STATUS BuildMenuRows(DISPLAY_FORM *FormData)
{
  FreeMenuRows();
  // Numbers statements, not rows. A text, a date and a child nested in the date get 0, 1 and 2,
  // and the date's three rows all carry 1.
  UINT16 Ordinal = 0;
  LIST_LINK *List = &FormData->StatementList;
  for (LIST_LINK *Link = GetFirstNode(List); !IsHeadNode(List, Link); Link = GetNodeAfter(List, Link)) {
    DISPLAY_STATEMENT *Statement = BASE_CR(Link, DISPLAY_STATEMENT, Link);
    // Skipping a statement here skips its nested list as well, and uses up no ordinal.
    if (Statement->OpCode == nullptr || Statement->OpCode->OpCode == EFI_IFR_GUID_OP) {
      continue;
    }
    AddMenuRow(Statement, Ordinal++, FALSE);
    LIST_LINK *Nested = &Statement->NestedList;
    for (LIST_LINK *Inner = GetFirstNode(Nested); !IsHeadNode(Nested, Inner); Inner = GetNodeAfter(Nested, Inner)) {
      DISPLAY_STATEMENT *Child = BASE_CR(Inner, DISPLAY_STATEMENT, Link);
      if (Child->OpCode == nullptr || Child->OpCode->OpCode == EFI_IFR_GUID_OP) {
        continue;
      }
      AddMenuRow(Child, Ordinal++, TRUE);
    }
  }
  // Values may take more lines than prompts: every row is measured before it is placed.
  for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsHeadNode(&gMenuOption, Link);
       Link = GetNodeAfter(&gMenuOption, Link)) {
    MeasureRow(MenuRowOf(Link));
  }
  return EFI_SUCCESS;
}

// Picks the message in this order: the string in the highlighted opcode, the form's status text,
// the fixed table. It then asks for a letter, runs a countdown or waits for Enter. Just the letter
// choice writes an action to gUserInput.
VOID ShowBrowserStatus(DISPLAY_FORM *FormData)
{
  UINT8 TimeOut = 0;
  // Set only when the message was allocated here. The other sources are borrowed, so freeing
  // Message itself would be wrong.
  CHAR16 *Fetched = nullptr;
  const CHAR16 *Message = nullptr;
  const EFI_STRING_ID OwnId = StatusStringOf(FormData, &TimeOut);
  if (OwnId != 0) {
    Fetched = GetEngineString(OwnId, FormData->HiiHandle);
    Message = Fetched;
  } else if (FormData->StatusText != nullptr) {
    Message = FormData->StatusText;
  } else {
    EFI_STRING_ID Id = STR_BROWSER_ERROR;
    for (const STATUS_TEXT &Entry : mStatusTexts) {
      if (Entry.Status == FormData->Status) {
        Id = Entry.Text;
      }
    }
    Message = EngineText(Id);
  }

  const STATUS_CHOICE *Choice = nullptr;
  for (const STATUS_CHOICE &Entry : mStatusChoices) {
    if (Entry.Status == FormData->Status) {
      Choice = &Entry;
    }
  }
  EFI_INPUT_KEY Key;
  // A choice is tested before the timeout, because it needs an answer and must not expire. The
  // dialog is shown again until one of the two letters arrives.
  if (Choice != nullptr) {
    while (TRUE) {
      ShowDialog(&Key, EngineText(STR_EMPTY), Message, EngineText(Choice->Prompt), EngineText(STR_EMPTY), nullptr);
      if (SameLetter(Key.UnicodeChar, EngineText(Choice->First))) {
        if (gUserInput != nullptr) {
          gUserInput->Action = BROWSER_ACTION_DISCARD;
        }
        break;
      }
      if (SameLetter(Key.UnicodeChar, EngineText(Choice->Second))) {
        if (gUserInput != nullptr) {
          gUserInput->Action = BROWSER_ACTION_SECOND_CHOICE;
        }
        break;
      }
    }
  } else if (TimeOut != 0) {
    RunWarningCountdown(Message, TimeOut);
  } else {
    do {
      ShowDialog(&Key, EngineText(STR_EMPTY), Message, EngineText(STR_PRESS_ENTER), EngineText(STR_EMPTY), nullptr);
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }
  if (Fetched != nullptr) {
    PoolFree(Fetched);
  }
}

// Serves one form from start to finish. Both pointers are kept in globals that the rest of the
// engine reads, so they are set before any other work.
EFI_STATUS EFIAPI PresentForm(DISPLAY_FORM *FormData, DISPLAY_USER_INPUT *UserInput)
{
  if (FormData == nullptr || UserInput == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gFormData = FormData;
  gUserInput = UserInput;
  // A status call ends after its dialog; the page is not painted.
  if (FormData->Status != 0) {
    ShowBrowserStatus(FormData);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = PaintPageFrame(FormData, &gStatementArea);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The option column takes a third plus one and the prompt column gets what is left of W + 1. For
  // W = 80, Third is 26: option 27, prompt 81 - 54 = 27, help 23, modal indent 13. The widths are
  // set before BuildMenuRows, which already measures lines.
  const UINTN W = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  const UINTN Third = W / 3;
  gOptionWidth = UINT16(Third + 1);
  gHelpBlockWidth = UINT16(Third - 3);
  gPromptWidth = UINT16(W + 1 - 2 * (Third + 1));
  gModalIndent = W / 6;
  Status = BuildMenuRows(FormData);
  if (!EFI_ERROR(Status)) {
    Status = RunFormLoop(FormData);
  }
  // Recorded even if the loop failed.
  gPreviousForm.HiiHandle = FormData->HiiHandle;
  CopyBuffer(&gPreviousForm.FormSetGuid, &FormData->FormSetGuid, sizeof(EFI_GUID));
  gPreviousForm.FormId = FormData->FormId;
  // The rows point at statements of this form, so they are dropped before control returns to the
  // browser.
  FreeMenuRows();
  return Status;
}

VOID EFIAPI EndPresentation(VOID)
{
  ClearWholePage();
}

// Loads the strings, publishes both protocols, fills the text cache and registers the hot keys.
// The package list comes first because later string lookups need its handle.
EFI_STATUS EFIAPI PresentationDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gHiiHandle = AddHiiPackageList(&mDisplayEngineGuid, ImageHandle, FormpaneDxeStrings, nullptr);
  ASSERT(gHiiHandle != nullptr);
  EFI_STATUS Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gFormPresentationProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &mPrivateData.FormPresentation);
  ASSERT_EFI_ERROR(Status);
  // Handle was filled by the first installation, so both protocols end up on the same handle.
  Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gEfiHiiPopupProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mPrivateData.HiiPopup);
  ASSERT_EFI_ERROR(Status);
  // Starts with the bad-string text so that it is cached before a later id might need it as a
  // replacement.
  for (EFI_STRING_ID Id = STR_BAD_STRING; Id < ENGINE_STRING_COUNT; Id++) {
    if (!FetchedOnUse(Id)) {
      mEngineStrings[Id] = GetEngineString(Id, gHiiHandle);
    }
  }
  ZeroBuffer(&gHighligthMenuInfo, sizeof(gHighligthMenuInfo));
  ZeroBuffer(&gPreviousForm, sizeof(gPreviousForm));

  FORM_BROWSER_EXTRAS_PROTOCOL *Extras = nullptr;
  // The extras protocol is optional: without it the driver still starts, with no F9 and F10 keys
  // registered.
  if (!EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtrasProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Extras)))) {
    struct {
      UINT16 ScanCode;
      UINT32 Action;
      EFI_STRING_ID Help;
    } const HotKeys[] = {{SCAN_F10, BROWSER_ACTION_SUBMIT, STR_F10_SAVE},
                         {SCAN_F9, BROWSER_ACTION_DEFAULT, STR_F9_DEFAULTS}};
    for (const auto &HotKey : HotKeys) {
      // Function keys are identified by scan code, with the character left at 0.
      EFI_INPUT_KEY Key = {HotKey.ScanCode, 0};
      CHAR16 *Help = GetEngineString(HotKey.Help, gHiiHandle);
      Extras->AddBrowserHotKey(&Key, HotKey.Action, 0, Help);
      PoolFree(Help);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PresentationDriverUnload(EFI_HANDLE ImageHandle)
{
  // No caller may find the protocols once the image is gone: both leave first, or the
  // unload is refused with both still there.
  if (mPrivateData.Handle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        mPrivateData.Handle, &gFormPresentationProtocolGuid, &mPrivateData.FormPresentation, &gEfiHiiPopupProtocolGuid,
        &mPrivateData.HiiPopup, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Marks the protocols as gone, so a repeated unload does not try to remove them again.
    mPrivateData.Handle = nullptr;
  }
  if (gHiiHandle != nullptr) {
    RemoveHiiPackageList(gHiiHandle);
    gHiiHandle = nullptr;
  }
  // Covers the whole array; slots that were not cached are null and are passed over.
  for (EFI_STRING_ID Id = 0; Id < ENGINE_STRING_COUNT; Id++) {
    if (mEngineStrings[Id] != nullptr) {
      PoolFree(mEngineStrings[Id]);
      mEngineStrings[Id] = nullptr;
    }
  }
  // The pointers are cleared after freeing so the record does not keep addresses of released
  // memory.
  if (gHighligthMenuInfo.HLTOpCode != nullptr) {
    PoolFree(gHighligthMenuInfo.HLTOpCode);
    gHighligthMenuInfo.HLTOpCode = nullptr;
  }
  if (gHighligthMenuInfo.TOSOpCode != nullptr) {
    PoolFree(gHighligthMenuInfo.TOSOpCode);
    gHighligthMenuInfo.TOSOpCode = nullptr;
  }
  return EFI_SUCCESS;
}
