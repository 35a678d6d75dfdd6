// The keyboard dialogue on one form: a state machine that paints the rows, moves the
// highlight and scrolls, shows the help column, reads keys, starts the editing of a
// value and returns to the browser once the user has chosen, pressed a hot key or left.
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// One pass runs Repaint, RefreshHighlight, Help, PrepareKey, ReadKey and Dispatch, then the state
// of the chosen action, which normally leads back to Repaint. Initialise is entered once, and Exit
// is the one state that ends the loop.
enum class LoopState {
  Initialise,
  Repaint,
  RefreshHighlight,
  Help,
  PrepareKey,
  ReadKey,
  Dispatch,
  Select,
  Leave,
  Left,
  Right,
  Up,
  PageUp,
  PageDown,
  Down,
  None,
  Exit,
  HotKey,
};

// What the last key asked for, kept apart from LoopState so that DispatchState can first turn down
// operations a form without rows cannot carry out.
enum class ScreenOperation { None, Select, Up, Down, Left, Right, Leave, PageUp, PageDown, HotKey };

struct SCAN_OPERATION {
  UINT16 ScanCode;
  ScreenOperation Operation;
};

// ReadKeyState searches this table before the form's hot keys, so a hot key bound to one of these
// scan codes is not reached.
constexpr SCAN_OPERATION mScanOperations[] = {
    {SCAN_UP, ScreenOperation::Up},          {SCAN_DOWN, ScreenOperation::Down},
    {SCAN_PAGE_UP, ScreenOperation::PageUp}, {SCAN_PAGE_DOWN, ScreenOperation::PageDown},
    {SCAN_ESC, ScreenOperation::Leave},      {SCAN_LEFT, ScreenOperation::Left},
    {SCAN_RIGHT, ScreenOperation::Right},
};

struct OPERATION_STATE {
  ScreenOperation Operation;
  LoopState State;
};

constexpr OPERATION_STATE mOperationStates[] = {
    {ScreenOperation::None, LoopState::None},
    {ScreenOperation::Select, LoopState::Select},
    {ScreenOperation::Up, LoopState::Up},
    {ScreenOperation::Down, LoopState::Down},
    {ScreenOperation::Left, LoopState::Left},
    {ScreenOperation::Right, LoopState::Right},
    {ScreenOperation::Leave, LoopState::Leave},
    {ScreenOperation::PageUp, LoopState::PageUp},
    {ScreenOperation::PageDown, LoopState::PageDown},
    {ScreenOperation::HotKey, LoopState::HotKey},
};

// The confirmation texts of the hot-key action bits, capitalised and in lower case.
struct ACTION_TEXT {
  UINT32 Bit;
  EFI_STRING_ID Capital;
  EFI_STRING_ID Lower;
};

// The order here is also the order in which ConfirmHotKeyAction names the actions in its question.
constexpr ACTION_TEXT mActionTexts[] = {
    {BROWSER_ACTION_DISCARD, STR_DISCARD_CHANGES, STR_DISCARD_CHANGES},
    {BROWSER_ACTION_DEFAULT, STR_LOAD_DEFAULTS, STR_LOAD_DEFAULTS_LOWER},
    {BROWSER_ACTION_SUBMIT, STR_SAVE_CHANGES, STR_SAVE_CHANGES_LOWER},
    {BROWSER_ACTION_RESET, STR_RESET, STR_RESET_LOWER},
    {BROWSER_ACTION_EXIT, STR_EXIT, STR_EXIT_LOWER},
};

// A hot key whose action has none of these bits runs without a question.
constexpr UINT32 kConfirmedActions = 0x1F;

// A text formatted into help lines.
struct HELP_TEXT {
  // One pool block holding all the lines. Line n starts n * Stride characters in, and FreeHelpText
  // releases the block.
  CHAR16 *Lines;
  UINTN Count;
  UINTN Stride;
};

struct FORM_LOOP {
  LoopState State;
  ScreenOperation Operation;
  // Asks PaintAllRows for a full paint. It stays set until the Help state, because UpdateHelp
  // reads it too.
  BOOLEAN Repaint;
  // The help text must be fetched and formatted again, starting from its first page.
  BOOLEAN NewLine;
  // Set by PaintAllRows once it has drawn the highlighted row as such, so that
  // RefreshHighlightState need not draw it a second time.
  BOOLEAN DrawnWithHighlight;
  LIST_LINK *Top;
  LIST_LINK *Position;
  // How many lines of the Top row are scrolled off above the area. Every other row is drawn from
  // its first line.
  UINTN Skip;
  // The row that was highlighted last, redrawn plain when the highlight moves away from it.
  LIST_LINK *Previous;
  DISPLAY_HOT_KEY *HotKey;
  EFI_INPUT_KEY Key;
  HELP_TEXT Help;
  HELP_TEXT MoreUp;
  HELP_TEXT MoreDown;
  BOOLEAN MultiPage;
  // Counted from 0, while PageCount is at least 1 once UpdateHelp has run.
  UINTN Page;
  UINTN PageCount;
};

UINTN AreaTop()
{
  return gStatementArea.TopRow;
}
UINTN AreaBottom()
{
  return gStatementArea.BottomRow;
}
UINTN RowCount()
{
  // Rows use the screen lines TopRow + 1 to BottomRow - 2; the two lines left over, TopRow and
  // BottomRow - 1, carry the scroll arrows. With TopRow 4 and BottomRow 20 that gives 14 lines, 5
  // to 18.
  return gStatementArea.BottomRow - gStatementArea.TopRow - 2;
}
UINTN ArrowColumn()
{
  return gStatementArea.LeftColumn + gPromptWidth + gOptionWidth + 1;
}
UINTN FirstColumn()
{
  return gStatementArea.LeftColumn + (FormIsModal() ? gModalIndent : 0);
}

BOOLEAN HasRows()
{
  return !IsListEmpty(&gMenuOption);
}

// Null on an empty form or when Position is the list head, which is no row and must not be passed
// to MenuRowOf.
MENU_ROW *HighlightedRow(FORM_LOOP &Loop)
{
  if (!HasRows() || Loop.Position == nullptr || IsHeadNode(&gMenuOption, Loop.Position)) {
    return nullptr;
  }
  return MenuRowOf(Loop.Position);
}

VOID FreeHelpText(HELP_TEXT &Help)
{
  if (Help.Lines != nullptr) {
    PoolFree(Help.Lines);
  }
  // Clearing the pointer lets this run again on the same text, as FormatInto and the Exit state
  // both call it.
  Help = {nullptr, 0, 0};
}

VOID FreeHelpTexts(FORM_LOOP &Loop)
{
  FreeHelpText(Loop.Help);
  FreeHelpText(Loop.MoreUp);
  FreeHelpText(Loop.MoreDown);
}

const CHAR16 *HelpLine(const HELP_TEXT &Help, UINTN Index)
{
  return Help.Lines + Index * Help.Stride;
}

VOID FormatInto(HELP_TEXT &Help, const CHAR16 *Text)
{
  // The old block goes first, since FormatHelpText overwrites the pointer to it.
  FreeHelpText(Help);
  Help.Count = FormatHelpText(Text, &Help.Lines, &Help.Stride, RowCount());
}

// The row after Link in the list; the head when there is none.
LIST_LINK *NextRow(LIST_LINK *Link)
{
  return GetNodeAfter(&gMenuOption, Link);
}
LIST_LINK *PreviousRow(LIST_LINK *Link)
{
  return GetNodeBefore(&gMenuOption, Link);
}
LIST_LINK *FirstRow()
{
  return GetFirstNode(&gMenuOption);
}
LIST_LINK *LastRow()
{
  return GetNodeBefore(&gMenuOption, &gMenuOption);
}

EFI_STATUS DrawRowAt(FORM_LOOP &Loop, LIST_LINK *Link, BOOLEAN Highlight)
{
  MENU_ROW *Row = MenuRowOf(Link);
  // PaintAllRows sets Row to 0 for every row before it places the visible ones, and those begin at
  // TopRow + 1, so 0 cannot be a real position.
  if (Row->Row == 0) {
    return EFI_SUCCESS; // not on the screen
  }
  SetRowColumns(Row);
  return DrawMenuRow(Row, FirstColumn(), Link == Loop.Top ? Loop.Skip : 0, AreaBottom() - 2, Highlight, TRUE);
}

// Paints from Top downwards and records in each row the screen line it starts on. DrawRowAt,
// UpState and DownState rely on those positions until the next full paint.
EFI_STATUS PaintAllRows(FORM_LOOP &Loop)
{
  const UINTN L = gStatementArea.LeftColumn;
  const UINTN R = gStatementArea.RightColumn;
  const UINTN T = AreaTop();
  const UINTN B = AreaBottom();
  const BOOLEAN Modal = FormIsModal();
  const UINTN Left = Modal ? L + gModalIndent : L;
  const UINTN Right = Modal ? R - gModalIndent : R;
  BlankLines(Left, Right, T, T, NormalRowColour());
  // The up arrow depends on a row before Top alone; lines hidden by Skip within the first row do
  // not bring it up.
  if (!IsHeadNode(&gMenuOption, PreviousRow(Loop.Top))) {
    gST->ConOut->SetAttribute(gST->ConOut, ArrowColour());
    DrawCharAt(ArrowColumn(), T, 0x2191);
  }
  UINTN Row = T + 1;
  BOOLEAN Below = FALSE;
  Loop.DrawnWithHighlight = FALSE;
  // Rows left over from an earlier scroll position must lose their old screen line, or DrawRowAt
  // would draw them over rows now standing there.
  for (LIST_LINK *Link = FirstRow(); !IsHeadNode(&gMenuOption, Link); Link = NextRow(Link)) {
    MenuRowOf(Link)->Row = 0;
  }
  for (LIST_LINK *Link = Loop.Top; !IsHeadNode(&gMenuOption, Link); Link = NextRow(Link)) {
    MENU_ROW *Menu = MenuRowOf(Link);
    SetRowColumns(Menu);
    Menu->Row = Row;
    const UINTN Skip = Link == Loop.Top ? Loop.Skip : 0;
    const BOOLEAN Highlight = Link == Loop.Position && CanHighlight(Menu);
    const EFI_STATUS Status = DrawMenuRow(Menu, FirstColumn(), Skip, B - 2, Highlight, TRUE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Highlight) {
      Loop.DrawnWithHighlight = TRUE;
    }
    const UINTN Lines = Menu->LineCount > Skip ? Menu->LineCount - Skip : 0;
    Row += Lines;
    if (Row > B - 2) {
      // Row is now the line after this row. With B = 20, a two-line row starting at 17 gives 19:
      // it just fits, so the arrow needs a following row. A three-line row gives 20, which means
      // its last line was cut off, and the arrow is shown in any case.
      Below = Row > B - 1 || !IsHeadNode(&gMenuOption, NextRow(Link));
      break;
    }
  }
  // A modal form has no help column and clears its full indented width; other forms stop short of
  // the help column, which UpdateHelp paints.
  const UINTN Width = Modal ? R - L - 2 * gModalIndent : R - L - gHelpBlockWidth;
  if (Row <= B - 2) {
    BlankLines(Left, Left + Width, Row, B - 2, NormalRowColour());
  }
  BlankLines(Left, Right, B - 1, B - 1, NormalRowColour());
  if (Below) {
    gST->ConOut->SetAttribute(gST->ConOut, ArrowColour());
    DrawCharAt(ArrowColumn(), B - 1, 0x2193);
  }
  return EFI_SUCCESS;
}

// The help of the highlighted row, with the note of an unreadable date or time.
CHAR16 *HelpTextOf(MENU_ROW *Row)
{
  if (Row == nullptr) {
    return static_cast<CHAR16 *>(PoolAllocZeroed(sizeof(CHAR16)));
  }
  const DISPLAY_STATEMENT *Statement = Row->Statement;
  const UINT8 OpCode = Statement->OpCode->OpCode;
  // An hour or month of 0xFF marks a value that could not be read.
  const BOOLEAN Unreadable = (OpCode == EFI_IFR_TIME_OP && Statement->Value.Value.time.Hour == 0xFF) ||
                             (OpCode == EFI_IFR_DATE_OP && Statement->Value.Value.date.Month == 0xFF);
  const UINT16 HelpId = HelpIdOf(Statement->OpCode);
  CHAR16 *Help = nullptr;
  if (HelpId != 0 && CanHighlight(Row)) {
    Help = GetEngineString(HelpId, Row->HiiHandle);
  }
  if (!Unreadable) {
    return Help != nullptr ? Help : static_cast<CHAR16 *>(PoolAllocZeroed(sizeof(CHAR16)));
  }
  CHAR16 *Note = GetEngineString(STR_DATE_TIME_FAILED, gHiiHandle);
  if (Help == nullptr) {
    return Note;
  }
  // Both sizes include a terminator, so the joined text fits with one character to spare.
  const UINTN Size = StrSize(Help) + StrSize(Note);
  CHAR16 *Joined = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
  if (Joined != nullptr) {
    StrCpyS(Joined, Size / sizeof(CHAR16), Help);
    StrCatS(Joined, Size / sizeof(CHAR16), Note);
  }
  PoolFree(Help);
  PoolFree(Note);
  return Joined;
}

// Draws the mark line by line towards the right edge of the help column, each line first blanked
// over the full width. The parameter FirstRow is a screen line and hides the function of that
// name.
VOID DrawMoreMark(const HELP_TEXT &Mark, UINTN FirstRow)
{
  const UINTN R = gStatementArea.RightColumn;
  const UINTN H = gHelpBlockWidth;
  for (UINTN Index = 0; Index < Mark.Count; Index++) {
    const CHAR16 *Line = HelpLine(Mark, Index);
    const UINTN Columns = GetStringWidth(Line) / 2 - 1;
    BlankLines(R - H, R, FirstRow + Index, FirstRow + Index, MoreMarkColour());
    gST->ConOut->SetAttribute(gST->ConOut, MoreMarkColour());
    // A line too wide to be placed from the right starts at the left edge of the column instead.
    DrawTextAt(R - 2 > Columns ? R - 2 - Columns : R - H, FirstRow + Index, Line);
  }
}

// Formats the text anew when the row changed or the form was repainted; otherwise it redraws the
// current page of the text it already holds, which is how TurnHelpPage shows another page.
VOID UpdateHelp(FORM_LOOP &Loop)
{
  const UINTN R = gStatementArea.RightColumn;
  const UINTN H = gHelpBlockWidth;
  const UINTN T = AreaTop();
  const UINTN B = AreaBottom();
  const UINTN Rows = RowCount();
  if (Loop.NewLine || Loop.Repaint) {
    CHAR16 *Text = HelpTextOf(HighlightedRow(Loop));
    FormatInto(Loop.Help, Text != nullptr ? Text : u"");
    if (Text != nullptr) {
      PoolFree(Text);
    }
    Loop.MultiPage = Loop.Help.Count > Rows;
    Loop.Page = 0;
    Loop.PageCount = 1;
    if (Loop.MultiPage) {
      CHAR16 *Up = GetEngineString(STR_MORE_UP, gHiiHandle);
      CHAR16 *Down = GetEngineString(STR_MORE_DOWN, gHiiHandle);
      FormatInto(Loop.MoreUp, Up);
      FormatInto(Loop.MoreDown, Down);
      PoolFree(Up);
      PoolFree(Down);
      // The first page gives a line to the bottom mark, the middle pages give one to each mark and
      // the last gives one to the top mark. With 14 rows, 26 lines fit on two pages of 13; 30
      // lines give 1 + 28 / 12 = 3 pages, holding 13, 12 and 5 lines. The sum counts each mark as
      // one line.
      Loop.PageCount = Loop.Help.Count <= 2 * Rows - 2 ? 2 : 1 + (Loop.Help.Count - Rows + 1 + Rows - 3) / (Rows - 2);
    }
  } else if (Loop.Page > 0) {
    // New text starts on page 0, which has nothing above it, so the top mark is drawn just when
    // paging within existing text.
    DrawMoreMark(Loop.MoreUp, T + 1);
  }
  const BOOLEAN LastPage = Loop.Page + 1 >= Loop.PageCount;
  gST->ConOut->SetAttribute(gST->ConOut, HelpTextColour());
  if (!Loop.MultiPage) {
    // Runs over all rows, not just the lines of text, so that a longer help shown before is wiped
    // out.
    for (UINTN Index = 0; Index < Rows; Index++) {
      DrawPaddedTextAt(R - H, T + 1 + Index, Index < Loop.Help.Count ? HelpLine(Loop.Help, Index) : u"", H);
    }
  } else if (Loop.Page == 0) {
    const UINTN Shown = Rows - Loop.MoreDown.Count;
    for (UINTN Index = 0; Index < Shown && Index < Loop.Help.Count; Index++) {
      DrawPaddedTextAt(R - H, T + 1 + Index, HelpLine(Loop.Help, Index), H);
    }
  } else {
    // The last page has no bottom mark: its room goes to the text.
    const UINTN Room = Rows - Loop.MoreUp.Count - (LastPage ? 0 : Loop.MoreDown.Count);
    const UINTN First = (Rows - 2) * Loop.Page + 1;
    const UINTN Row = T + 1 + Loop.MoreUp.Count;
    UINTN Drawn = 0;
    for (; Drawn < Room && First + Drawn < Loop.Help.Count; Drawn++) {
      DrawPaddedTextAt(R - H, Row + Drawn, HelpLine(Loop.Help, First + Drawn), H);
    }
    // The last page may be short, so the lines below its text are blanked, including where the
    // bottom mark stood.
    if (LastPage) {
      for (; Drawn < Rows - Loop.MoreUp.Count; Drawn++) {
        DrawPaddedTextAt(R - H, Row + Drawn, u"", H);
      }
    }
  }
  if (Loop.MultiPage && !LastPage) {
    DrawMoreMark(Loop.MoreDown, B - 1 - Loop.MoreDown.Count);
  }
  // Both requests are now served. Left set, they would send the next page turn back to page 0.
  Loop.NewLine = FALSE;
  Loop.Repaint = FALSE;
}

// 1 a key, 2 the idle timeout, 3 the form's refresh event.
UINTN WaitForInputEvent(EFI_EVENT KeyEvent)
{
  // The timer is made anew on each call, so the idle time counts from the last wait and not from
  // the opening of the form. Without a timeout, or if the timer event cannot be created, the wait
  // has no time limit.
  const UINT64 Timeout = FormIdleTimeout(gFormData);
  EFI_EVENT Timer = nullptr;
  if (Timeout != 0 && !EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer))) {
    gBS->SetTimer(Timer, TimerRelative, Timeout);
  }
  EFI_EVENT Events[3];
  UINTN Count = 0;
  Events[Count++] = KeyEvent;
  const BOOLEAN Refresh = gFormData->RefreshEvent != nullptr;
  if (Refresh) {
    Events[Count++] = gFormData->RefreshEvent;
  }
  if (Timer != nullptr) {
    Events[Count++] = Timer;
  }
  UINTN Index = 0;
  const EFI_STATUS Status = gBS->WaitForEvent(Count, Events, &Index);
  ASSERT_EFI_ERROR(Status);
  if (Timer != nullptr) {
    gBS->CloseEvent(Timer);
  }
  if (Index == 0) {
    return 1;
  }
  // The second slot holds the refresh event if the form has one and the timer if not, so the index
  // alone does not tell them apart.
  if (Index == 1 && Refresh) {
    return 3;
  }
  return 2;
}

// Matches the scan code alone, which suffices because ReadKeyState calls it just for keys without
// a character. The first match in the list wins.
DISPLAY_HOT_KEY *FindHotKey(const EFI_INPUT_KEY &Key)
{
  LIST_LINK *List = &gFormData->HotKeyList;
  for (LIST_LINK *Link = GetFirstNode(List); !IsHeadNode(List, Link); Link = GetNodeAfter(List, Link)) {
    DISPLAY_HOT_KEY *HotKey = BASE_CR(Link, DISPLAY_HOT_KEY, Link);
    if (HotKey->KeyData != nullptr && HotKey->KeyData->ScanCode == Key.ScanCode) {
      return HotKey;
    }
  }
  return nullptr;
}

// Builds one question from the action's bits and repeats the dialog until it gets yes, no or
// Escape. Submit with exit, for instance, joins STR_SAVE_CHANGES, STR_AND, STR_EXIT_LOWER and
// STR_QUESTION_MARK.
BOOLEAN ConfirmHotKeyAction(UINT32 Action)
{
  if ((Action & kConfirmedActions) == 0) {
    return TRUE;
  }
  UINTN Size = 0;
  // Adds up all entries, whichever bits are set, so the buffer does not depend on the action.
  for (const ACTION_TEXT &Entry : mActionTexts) {
    Size += StrLen(EngineText(Entry.Capital)) + StrLen(EngineText(STR_AND));
  }
  Size = (Size + StrLen(EngineText(STR_QUESTION_MARK)) + 2) * sizeof(CHAR16);
  CHAR16 *Question = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
  if (Question == nullptr) {
    // Without memory for the question the action counts as refused.
    return FALSE;
  }
  const UINTN Capacity = Size / sizeof(CHAR16);
  BOOLEAN First = TRUE;
  for (const ACTION_TEXT &Entry : mActionTexts) {
    if ((Action & Entry.Bit) == 0) {
      continue;
    }
    if (!First) {
      StrCatS(Question, Capacity, EngineText(STR_AND));
    }
    StrCatS(Question, Capacity, EngineText(First ? Entry.Capital : Entry.Lower));
    First = FALSE;
  }
  StrCatS(Question, Capacity, EngineText(STR_QUESTION_MARK));
  // Setting bit 0x20 turns an ASCII capital into its small letter, 0x59 'Y' into 0x79 'y', so
  // either case of the key is accepted.
  const CHAR16 Yes = EngineText(STR_Y_KEY)[0] | 0x20;
  const CHAR16 No = EngineText(STR_N_KEY)[0] | 0x20;
  EFI_INPUT_KEY Key;
  BOOLEAN Confirmed = FALSE;
  while (TRUE) {
    ShowDialog(&Key, EngineText(STR_EMPTY), Question, EngineText(STR_CONFIRM_OR_IGNORE), EngineText(STR_EMPTY),
               nullptr);
    if (Key.ScanCode == SCAN_ESC) {
      break;
    }
    const CHAR16 Letter = Key.UnicodeChar | 0x20;
    // A key without a character would fold to 0x20, a space, so UnicodeChar is tested for 0 as
    // well.
    if (Key.UnicodeChar != 0 && Letter == Yes) {
      Confirmed = TRUE;
      break;
    }
    if (Key.UnicodeChar != 0 && Letter == No) {
      break;
    }
  }
  PoolFree(Question);
  return Confirmed;
}

BOOLEAN Editable(MENU_ROW *Row)
{
  return Row != nullptr && !Row->Grey && !Row->IsReadOnly;
}

// "+" and "-" step dates, times and numbers whose step is not 0.
BOOLEAN Adjustable(MENU_ROW *Row)
{
  const UINT8 OpCode = Row->Statement->OpCode->OpCode;
  if (OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP) {
    return TRUE;
  }
  if (OpCode != EFI_IFR_NUMERIC_OP) {
    return FALSE;
  }
  const EFI_IFR_OP_HEADER *Header = Row->Statement->OpCode;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Header);
  // Each length test comes before the bytes it guards are read, so a short opcode counts as not
  // adjustable.
  if (OpCodeLength(Header) <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
    return FALSE;
  }
  // The size bits are an exponent: 0, 1, 2 and 3 stand for values of 1, 2, 4 and 8 bytes.
  const UINTN Size = UINTN(1) << (Bytes[OFFSET_OF(EFI_IFR_NUMERIC, Flags)] & EFI_IFR_NUMERIC_SIZE);
  const UINTN Offset = sizeof(EFI_IFR_NUMERIC) + 2 * Size;
  if (OpCodeLength(Header) < Offset + Size) {
    return FALSE;
  }
  // Cleared first because the copy fills just the low Size bytes.
  UINT64 Step = 0;
  CopyBuffer(&Step, Bytes + Offset, Size);
  return Step != 0;
}

// Shared ending of the moves: Top and Position are brought to the same part of a date or time
// before they are remembered. A date or time takes three neighbouring rows of the list, one for
// each part.
VOID SnapAndRemember(FORM_LOOP &Loop)
{
  SnapDateTimePart(TRUE, &Loop.Top);
  SnapDateTimePart(TRUE, &Loop.Position);
  RememberHighlight(Loop.Position, Loop.Top, Loop.Skip);
}

// Every row painted anew on the next pass, from a new line.
VOID AskFullRepaint(FORM_LOOP &Loop)
{
  Loop.Repaint = TRUE;
  Loop.NewLine = TRUE;
}

// The next or previous page of a help text longer than the help column.
LoopState TurnHelpPage(FORM_LOOP &Loop, BOOLEAN Forward)
{
  if (!Loop.MultiPage) {
    return LoopState::ReadKey;
  }
  if (Forward && Loop.Page + 1 < Loop.PageCount) {
    Loop.Page++;
  } else if (!Forward && Loop.Page > 0) {
    Loop.Page--;
  }
  return LoopState::Help;
}

// Waits for a key and turns it into an operation for DispatchState. Keys that can have no effect
// return to ReadKey without any redrawing; a refresh event or the idle timeout ends the form.
LoopState ReadKeyState(FORM_LOOP &Loop)
{
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST->ConIn;
  while (In->ReadKeyStroke(In, &Loop.Key) == EFI_NOT_READY) {
    const UINTN Event = WaitForInputEvent(In->WaitForKey);
    // The refresh event hands control back with no action, while the idle timeout below acts as if
    // the user had left the form.
    if (Event == 3) {
      gExitToBrowser = TRUE;
      gUserInput->Action = BROWSER_ACTION_NONE;
      return LoopState::Exit;
    }
    if (Event == 2) {
      gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
      return LoopState::Exit;
    }
  }
  MENU_ROW *Row = HighlightedRow(Loop);
  const CHAR16 Char = Loop.Key.UnicodeChar;
  switch (Char) {
  case 0: {
    for (const SCAN_OPERATION &Entry : mScanOperations) {
      if (Entry.ScanCode == Loop.Key.ScanCode) {
        // A modal form cannot be left with Escape, and further down its hot keys are ignored as
        // well.
        if (FormIsModal() && Entry.Operation == ScreenOperation::Leave) {
          return LoopState::ReadKey;
        }
        Loop.Operation = Entry.Operation;
        return LoopState::Dispatch;
      }
    }
    if (FormIsModal()) {
      return LoopState::ReadKey;
    }
    Loop.HotKey = FindHotKey(Loop.Key);
    if (Loop.HotKey != nullptr) {
      Loop.Operation = ScreenOperation::HotKey;
    }
    // With no hot key found the operation is still None, which leads through LoopState::None to a
    // harmless new pass.
    return LoopState::Dispatch;
  }
  case CHAR_CARRIAGE_RETURN:
    if (!Editable(Row)) {
      return LoopState::ReadKey;
    }
    // Clears a direction left by an earlier "+" or "-", so that the value is edited rather than
    // stepped.
    gAdjustDirection = ADJUST_NONE;
    Loop.Operation = ScreenOperation::Select;
    return LoopState::Dispatch;
  case u' ':
    if (Row == nullptr) {
      return LoopState::ReadKey;
    }
    // The space bar acts on checkboxes alone; on other rows the operation stays None.
    if (Row->Statement->OpCode->OpCode == EFI_IFR_CHECKBOX_OP && Editable(Row)) {
      gAdjustDirection = ADJUST_NONE;
      Loop.Operation = ScreenOperation::Select;
    }
    return LoopState::Dispatch;
  case u'+':
  case u'-': {
    if (!Editable(Row) || !Adjustable(Row)) {
      return LoopState::ReadKey;
    }
    gAdjustDirection = Char == u'+' ? ADJUST_UP : ADJUST_DOWN;
    CHAR16 *Text = nullptr;
    // The value is stepped at once, without going through SelectState. The returned text is not
    // needed here, and success ends the loop so that the browser can take over the change.
    const EFI_STATUS Status = ProcessQuestionOption(Row, TRUE, &Text, TRUE);
    if (Text != nullptr) {
      PoolFree(Text);
    }
    if (EFI_ERROR(Status)) {
      AskFullRepaint(Loop);
      return LoopState::Dispatch;
    }
    return LoopState::Exit;
  }
  case u'D':
  case u'd':
    return TurnHelpPage(Loop, TRUE);
  case u'U':
  case u'u':
    return TurnHelpPage(Loop, FALSE);
  case u'V':
  case u'v':
    Loop.Operation = ScreenOperation::Down;
    return LoopState::Dispatch;
  case u'^':
    Loop.Operation = ScreenOperation::Up;
    return LoopState::Dispatch;
  default:
    return LoopState::Dispatch;
  }
}

LoopState DispatchState(FORM_LOOP &Loop)
{
  // The movement states call MenuRowOf on Position without a check of their own, so on a form
  // without rows just Leave and HotKey may pass.
  if (!HasRows() && Loop.Operation != ScreenOperation::Leave && Loop.Operation != ScreenOperation::HotKey) {
    return LoopState::ReadKey;
  }
  for (const OPERATION_STATE &Entry : mOperationStates) {
    if (Entry.Operation == Loop.Operation) {
      return Entry.State;
    }
  }
  return LoopState::None;
}

// Rows of the action, reset button and reference kinds hold no value to edit here and end the loop
// at once; a text row does nothing. Other questions are edited first and end the loop if that
// succeeds.
LoopState SelectState(FORM_LOOP &Loop)
{
  MENU_ROW *Row = HighlightedRow(Loop);
  if (Row == nullptr) {
    return LoopState::Repaint;
  }
  switch (Row->Statement->OpCode->OpCode) {
  case EFI_IFR_TEXT_OP:
    return LoopState::Repaint;
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_REF_OP:
    return LoopState::Exit;
  default:
    break;
  }
  RefreshKeyHelp(gFormData, Row->Statement, TRUE);
  CHAR16 *Text = nullptr;
  const EFI_STATUS Status = ProcessQuestionOption(Row, TRUE, &Text, TRUE);
  if (Text != nullptr) {
    PoolFree(Text);
  }
  if (!EFI_ERROR(Status)) {
    return LoopState::Exit;
  }
  // Puts the key help back to its state outside editing. The full repaint then restores whatever
  // the editing drew over.
  RefreshKeyHelp(gFormData, Row->Statement, FALSE);
  AskFullRepaint(Loop);
  return LoopState::Repaint;
}

// Moves to the nearest selectable row above. If there is none, the view first jumps to the top of
// the form with the highlight kept; once it is there, the next press wraps round to the last row.
LoopState UpState(FORM_LOOP &Loop)
{
  const UINTN T = AreaTop();
  const UINTN Rows = RowCount();
  LIST_LINK *Saved = Loop.Position;
  const UINTN SavedRow = MenuRowOf(Saved)->Row;
  const BOOLEAN SavedCan = CanHighlight(MenuRowOf(Saved));
  LIST_LINK *Position = Saved;
  // Snapping before stepping back is meant to leave a date or time as a whole, not to land on
  // another of its parts.
  SnapDateTimePart(TRUE, &Position);
  Position = PreviousRow(Position);
  INTN Distance = -1;
  if (!IsHeadNode(&gMenuOption, Position)) {
    Distance = StepToSelectable(TRUE, &Position, SavedRow > T + 1 ? SavedRow - (T + 1) : 0, FALSE);
  }
  if (Distance < 0) {
    if (Loop.Top != FirstRow() || Loop.Skip != 0) {
      Loop.Top = FirstRow();
      Loop.Skip = 0;
      Loop.Position = Saved;
    } else {
      LIST_LINK *Last = LastRow();
      const UINTN LastLines = MenuRowOf(Last)->LineCount;
      // Picks the top so that the last row ends at the bottom of the area: with 14 rows and a last
      // row of 2 lines, 12 lines are wanted above it.
      Loop.Top = FindTopAbove(Last, Rows > LastLines ? Rows - LastLines : 0, &Loop.Skip);
      Loop.Position = Last;
      StepToSelectable(TRUE, &Loop.Position, Rows - 1, TRUE);
    }
    Loop.Repaint = TRUE;
  } else {
    MENU_ROW *Found = MenuRowOf(Position);
    Loop.Position = Position;
    // True when the found row would start above the first line. With T = 4, SavedRow = 6 and
    // Distance = 0, a one-line row starts at 5 and fits; a two-line row would start at 4, so it
    // becomes the new top.
    if (SavedRow < T + 1 + UINTN(Distance) + Found->LineCount) {
      Loop.Top = Position;
      Loop.Skip = 0;
      Loop.Repaint = TRUE;
    }
    // A row that cannot be highlighted was merely brought into view; the highlight stays on the
    // old row as long as both fit in the area.
    if (!CanHighlight(Found) && SavedCan && UINTN(Distance) + Found->LineCount + 1 <= Rows) {
      Loop.Position = Saved;
    }
  }
  ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  SnapAndRemember(Loop);
  Loop.NewLine = TRUE;
  return LoopState::Repaint;
}

// Scrolls the top down by Excess lines, not past Highlight.
VOID ScrollDown(FORM_LOOP &Loop, UINTN Excess, LIST_LINK *Highlight)
{
  SnapDateTimePart(FALSE, &Loop.Top);
  const UINTN TopLines = MenuRowOf(Loop.Top)->LineCount;
  const UINTN Remaining = TopLines > Loop.Skip ? TopLines - Loop.Skip : 0;
  // Example: Excess is 3 and the top row has 2 lines, none hidden. One line is left over, so the
  // next row becomes the top and, if it has 4 lines, is drawn with Skip = 1.
  if (Excess < Remaining) {
    Loop.Skip += Excess;
    return;
  }
  Excess -= Remaining;
  Loop.Top = NextRow(Loop.Top);
  Loop.Skip = 0;
  // Stopping at Highlight keeps the first line of the row just reached in view, even if that row
  // is taller than the area.
  while (Loop.Top != Highlight && !IsHeadNode(&gMenuOption, Loop.Top)) {
    const UINTN Lines = MenuRowOf(Loop.Top)->LineCount;
    if (Excess < Lines) {
      Loop.Skip = Excess;
      return;
    }
    Excess -= Lines;
    Loop.Top = NextRow(Loop.Top);
  }
  Loop.Skip = 0;
}

// Moves to the next selectable row, scrolling as far as needed to show its last line. With nothing
// further down it wraps to the first row.
LoopState DownState(FORM_LOOP &Loop)
{
  const UINTN B = AreaBottom();
  const UINTN Rows = RowCount();
  LIST_LINK *Saved = Loop.Position;
  LIST_LINK *Position = Saved;
  SnapDateTimePart(FALSE, &Position);
  Loop.NewLine = TRUE;
  MENU_ROW *Current = MenuRowOf(Position);
  // The screen line just after the current row. Lines of the top row that are scrolled off take no
  // room and are subtracted.
  const UINTN Below = Current->Row + Current->LineCount - (Position == Loop.Top ? Loop.Skip : 0);
  LIST_LINK *Next = NextRow(Position);
  INTN Distance = -1;
  if (Below <= B - 1) {
    if (!IsHeadNode(&gMenuOption, Next)) {
      Distance = StepToSelectable(FALSE, &Next, B - 1 - Below, FALSE);
    }
  } else if (!IsHeadNode(&gMenuOption, Next) && Next != FirstRow()) {
    // The current row already runs beyond the area, so the next one follows directly and the
    // scroll below brings it in.
    Distance = 0;
  }
  if (Distance < 0) {
    // Tested before Skip is cleared below: a view already at the very top needs no full paint,
    // just the highlight moved.
    if (Loop.Top != FirstRow() || Loop.Skip != 0) {
      Loop.Top = FirstRow();
      Loop.Repaint = TRUE;
    }
    Loop.Position = FirstRow();
    StepToSelectable(FALSE, &Loop.Position, Rows - 1, TRUE);
    Loop.Skip = 0;
    SnapAndRemember(Loop);
    return LoopState::Repaint;
  }
  SnapDateTimePart(FALSE, &Next);
  MENU_ROW *Found = MenuRowOf(Next);
  MeasureRow(Found);
  const UINTN Needed = Below + UINTN(Distance) + Found->LineCount - 1;
  if (Needed > B - 2) {
    ScrollDown(Loop, Needed - (B - 2), Next);
    Loop.Repaint = TRUE;
  } else if (!CanHighlight(Found)) {
    Loop.Position = Next;
    // The row is already in view but cannot be highlighted, so Down is run again from there until
    // it finds a selectable row, scrolls or wraps.
    Loop.Operation = ScreenOperation::Down;
    return LoopState::Dispatch;
  }
  Loop.Position = Next;
  if (!CanHighlight(Found) && CanHighlight(MenuRowOf(Saved)) && UINTN(Distance) + Found->LineCount + 1 <= Rows) {
    Loop.Position = Saved;
  }
  ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  SnapAndRemember(Loop);
  return LoopState::Repaint;
}

LoopState PageUpState(FORM_LOOP &Loop)
{
  const UINTN Rows = RowCount();
  // The top row alone hides a full page or more, so the step stays inside it: with 14 rows, Skip
  // goes from 20 to 6.
  if (Loop.Skip >= Rows) {
    Loop.Skip -= Rows;
    Loop.Position = Loop.Top;
  } else {
    // The hidden lines of the top row count towards the page, hence just the remainder is looked
    // for above it.
    Loop.Top = FindTopAbove(Loop.Top, Rows - Loop.Skip, &Loop.Skip);
    Loop.Position = Loop.Top;
    StepToSelectable(FALSE, &Loop.Position, Rows - 1, FALSE);
  }
  ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  SnapAndRemember(Loop);
  AskFullRepaint(Loop);
  return LoopState::Repaint;
}

LoopState PageDownState(FORM_LOOP &Loop)
{
  const UINTN T = AreaTop();
  const UINTN B = AreaBottom();
  const UINTN Rows = RowCount();
  LIST_LINK *Link = Loop.Top;
  const UINTN TopLines = MenuRowOf(Link)->LineCount;
  // Running is the screen line after Link. The loop stops at the first row passing the bottom of
  // the area, or at the last row if everything left is already in view.
  UINTN Running = T + 1 + (TopLines > Loop.Skip ? TopLines - Loop.Skip : 0);
  BOOLEAN Inside = FALSE;
  while (Running <= B - 1) {
    LIST_LINK *Next = NextRow(Link);
    if (IsHeadNode(&gMenuOption, Next)) {
      Inside = TRUE;
      break;
    }
    Link = Next;
    Running += MenuRowOf(Link)->LineCount;
  }
  // There is nothing more to scroll to, so the highlight goes to the last selectable row, searched
  // for upwards.
  if (Inside) {
    Loop.Position = Link;
    StepToSelectable(TRUE, &Loop.Position, Running - (T + 1), TRUE);
  } else {
    const UINTN Lines = MenuRowOf(Link)->LineCount;
    const UINTN Start = Running - Lines;
    if (Link == Loop.Top) {
      // One row fills the whole area, so the page turns within it.
      Loop.Skip += Rows;
    } else {
      Loop.Skip = B - 1 > Start ? B - 1 - Start : 0;
    }
    Loop.Top = Link;
    Loop.Position = Link;
    StepToSelectable(FALSE, &Loop.Position, Rows - 1, TRUE);
    Loop.Repaint = TRUE;
  }
  ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  SnapAndRemember(Loop);
  Loop.NewLine = TRUE;
  return LoopState::Repaint;
}

// After a full paint the highlight is already drawn. Otherwise just the old and the new row are
// redrawn, which spares a full paint on moves that do not scroll. A failed draw is passed out
// through Status and ends the loop.
LoopState RefreshHighlightState(FORM_LOOP &Loop, EFI_STATUS *Status)
{
  RememberHighlight(Loop.Position, Loop.Top, Loop.Skip);
  MENU_ROW *Row = HighlightedRow(Loop);
  if (Row == nullptr) {
    RefreshKeyHelp(gFormData, nullptr, FALSE);
    return LoopState::Help;
  }
  if (Loop.DrawnWithHighlight) {
    RefreshKeyHelp(gFormData, Row->Statement, FALSE);
    Loop.DrawnWithHighlight = FALSE;
    Loop.Previous = Loop.Position;
    return LoopState::Help;
  }
  if (Loop.Previous != nullptr && Loop.Previous != Loop.Position) {
    *Status = DrawRowAt(Loop, Loop.Previous, FALSE);
    if (EFI_ERROR(*Status)) {
      return LoopState::Exit;
    }
  }
  RefreshKeyHelp(gFormData, Row->Statement, FALSE);
  if (CanHighlight(Row)) {
    *Status = DrawRowAt(Loop, Loop.Position, TRUE);
    if (EFI_ERROR(*Status)) {
      return LoopState::Exit;
    }
  }
  Loop.Previous = Loop.Position;
  return LoopState::Help;
}

// The states whose whole step is one routine giving the next state.
struct LOOP_STEP {
  LoopState State;
  LoopState (*Run)(FORM_LOOP &Loop);
};

constexpr LOOP_STEP mLoopSteps[] = {
    {LoopState::ReadKey, ReadKeyState}, {LoopState::Dispatch, DispatchState}, {LoopState::Select, SelectState},
    {LoopState::Up, UpState},           {LoopState::PageUp, PageUpState},     {LoopState::PageDown, PageDownState},
    {LoopState::Down, DownState},
};

const LOOP_STEP *LoopStepOf(LoopState State)
{
  for (const LOOP_STEP &Step : mLoopSteps) {
    if (Step.State == State) {
      return &Step;
    }
  }
  return nullptr;
}

// Decides whether the area must be blanked on entry; both the handle and the GUID have to match.
BOOLEAN SameFormSetAsPrevious(DISPLAY_FORM *FormData)
{
  return gPreviousForm.HiiHandle == FormData->HiiHandle &&
         CompareGuid(&gPreviousForm.FormSetGuid, &FormData->FormSetGuid);
}

} // namespace

EFI_STATUS RunFormLoop(DISPLAY_FORM *FormData)
{
  FORM_LOOP Loop;
  // The zeroed help texts let FormatInto free them before their first use, and Previous starts as
  // null so that no old row is redrawn.
  ZeroBuffer(&Loop, sizeof(Loop));
  // Set before anything is painted, as the column calculations use it. An area 78 columns wide
  // gives an indent of 13 on each side.
  gModalIndent = (gStatementArea.RightColumn - gStatementArea.LeftColumn) / 6;
  LocateHighlightAndTop(FormData, &Loop.Top, &Loop.Position, &Loop.Skip);
  if (HasRows() && !IsHeadNode(&gMenuOption, Loop.Position)) {
    gUserInput->SelectedStatement = MenuRowOf(Loop.Position)->Statement;
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  Loop.State = LoopState::Initialise;
  AskFullRepaint(Loop);
  EFI_STATUS Status = EFI_SUCCESS;
  while (TRUE) {
    const LOOP_STEP *Step = LoopStepOf(Loop.State);
    // Table states are run first; the switch below sees just the others.
    if (Step != nullptr) {
      Loop.State = Step->Run(Loop);
      continue;
    }
    switch (Loop.State) {
    case LoopState::Initialise:
      if (!SameFormSetAsPrevious(FormData)) {
        BlankLines(gStatementArea.LeftColumn, gStatementArea.RightColumn, gStatementArea.TopRow,
                   gStatementArea.BottomRow - 1, NormalRowColour());
      }
      Loop.State = LoopState::Repaint;
      break;
    case LoopState::Repaint:
      if (Loop.Repaint) {
        Status = PaintAllRows(Loop);
        if (EFI_ERROR(Status)) {
          Loop.State = LoopState::Exit;
          break;
        }
      }
      Loop.State = LoopState::RefreshHighlight;
      break;
    case LoopState::RefreshHighlight:
      Loop.State = RefreshHighlightState(Loop, &Status);
      break;
    case LoopState::Help:
      if (!FormIsModal()) {
        UpdateHelp(Loop);
      } else {
        // UpdateHelp would have cleared these; without this a modal form would be fully repainted
        // on each pass.
        Loop.NewLine = FALSE;
        Loop.Repaint = FALSE;
      }
      Loop.State = LoopState::PrepareKey;
      break;
    case LoopState::PrepareKey:
      Loop.Operation = ScreenOperation::None;
      Loop.State = LoopState::ReadKey;
      break;
    case LoopState::Leave:
      // Escape on the front page has nowhere to go back to, so the form is just painted again.
      if (IsNotFrontPage()) {
        gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
        Loop.State = LoopState::Exit;
      } else {
        AskFullRepaint(Loop);
        Loop.State = LoopState::Repaint;
      }
      break;
    case LoopState::Left:
    case LoopState::Right: {
      MENU_ROW *Row = HighlightedRow(Loop);
      // The parts are numbered 0 to 2 and stand next to each other in the list, so the highlight
      // moves between them without leaving the date or time. Repaint stays clear, and just the two
      // parts are redrawn.
      if (Row != nullptr && IsDateOrTime(Row)) {
        if (Loop.State == LoopState::Left && Row->Part != 0) {
          Loop.Position = PreviousRow(Loop.Position);
        } else if (Loop.State == LoopState::Right && Row->Part != 2) {
          Loop.Position = NextRow(Loop.Position);
        }
      }
      Loop.State = LoopState::Repaint;
      break;
    }
    case LoopState::None:
      Loop.State = LoopState::Repaint;
      break;
    case LoopState::HotKey:
      if (Loop.HotKey != nullptr && ConfirmHotKeyAction(Loop.HotKey->Action)) {
        gUserInput->Action = Loop.HotKey->Action;
        // The default store matters just to an action that loads defaults; for others DefaultId is
        // left alone.
        if ((Loop.HotKey->Action & BROWSER_ACTION_DEFAULT) != 0) {
          gUserInput->DefaultId = Loop.HotKey->DefaultId;
        }
        Loop.State = LoopState::Exit;
      } else {
        // The question was drawn over the form, so a refusal needs all rows painted again.
        AskFullRepaint(Loop);
        Loop.State = LoopState::Repaint;
      }
      break;
    default: // the states of mLoopSteps, taken above
      break;
    case LoopState::Exit:
      gST->ConOut->SetAttribute(gST->ConOut, 0x07);
      // The loop returns from this state alone, so the help buffers are released here for every
      // way out.
      FreeHelpTexts(Loop);
      // A drawing error is not reported when the form is going back to the browser anyway.
      if (EFI_ERROR(Status) && gExitToBrowser) {
        return EFI_SUCCESS;
      }
      return Status;
    }
  }
}
