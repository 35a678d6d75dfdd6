// The page frame of the form display engine: the frame of each form, the key help in
// the footer, the status marks, framed dialogs, the question on leaving with unsaved
// changes, and the fixed colours.
#include "CustomizedDisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Identifies this library's string package list when the constructor registers it with the HII
// database.
constexpr EFI_GUID mCustomizedDisplayLibGuid = {
    0x99FDC8FD, 0x849B, 0x4EBA, {0xAD, 0x13, 0xFB, 0x96, 0x99, 0xC9, 0x0A, 0x4D}};

// Bounds the array in ShowDialog that collects the variable arguments; lines beyond the 32nd are
// not shown.
constexpr UINTN kMaxDialogLines = 32;

// Key help cells of the footer.
enum class KeyCell { Left, Middle, Right };

struct KeyHelpRows {
  UINTN Upper;
  UINTN Lower;
};

// Splits the frame into thirds. For a frame from column 0 to 80 a third is 26, so the cells start
// at 2, 26 and 52. CellWidth uses the same thirds, and the two must stay in step or cells will
// overlap.
UINTN CellColumn(KeyCell Cell)
{
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN W3 = (mFrameArea.RightColumn - L) / 3;
  return Cell == KeyCell::Left ? L + 2 : Cell == KeyCell::Middle ? L + W3 : L + 2 * W3;
}

// For a frame 80 columns wide the widths are 24, 26 and 27. The right cell takes the remainder of
// the division, less one column that stays free at the frame's edge.
UINTN CellWidth(KeyCell Cell)
{
  const UINTN W = mFrameArea.RightColumn - mFrameArea.LeftColumn;
  const UINTN W3 = W / 3;
  return Cell == KeyCell::Left ? W3 - 2 : Cell == KeyCell::Middle ? W3 : W - 2 * W3 - 1;
}

// A null text blanks the cell. Padding to the full width also removes whatever longer text stood
// there before, so callers need not erase first.
VOID PrintCell(KeyCell Cell, UINTN Row, const CHAR16 *Text)
{
  DrawPaddedTextAt(CellColumn(Cell), Row, Text == nullptr ? u"" : Text, CellWidth(Cell));
}

// "↑↓=Move Highlight", or with the side arrows "↑↓→←=Move Highlight".
VOID PrintMoveHighlight(UINTN Row, BOOLEAN WithSideArrows)
{
  CHAR16 Text[80];
  Text[0] = 0x2191;
  Text[1] = 0x2193;
  UINTN Used = 2;
  if (WithSideArrows) {
    Text[2] = 0x2192;
    Text[3] = 0x2190;
    Used = 4;
  }
  // The terminator has to be in place before StrCatS, which looks for the end of the existing text
  // to append there.
  Text[Used] = 0;
  StrCatS(Text, sizeof(Text) / sizeof(Text[0]), FrameText(STR_MOVE_HIGHLIGHT));
  PrintCell(KeyCell::Left, Row, Text);
}

// The numeric step of a numeric opcode for its size; 0 when the opcode is too short.
UINT64 NumericStepOf(const EFI_IFR_OP_HEADER *OpCode)
{
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(OpCode);
  // The size bits of the flags hold a power of two: 0, 1, 2 and 3 mean values of 1, 2, 4 and 8
  // bytes. Minimum and maximum come first, so the step lies two values past the fixed part; for
  // 2-byte values that is 4 bytes further.
  const UINTN Size = UINTN(1) << (Bytes[OFFSET_OF(EFI_IFR_NUMERIC, Flags)] & EFI_IFR_NUMERIC_SIZE);
  const UINTN Offset = sizeof(EFI_IFR_NUMERIC) + 2 * Size;
  if ((OpCode->Length & 0x7F) < Offset + Size) {
    return 0;
  }
  UINT64 Step = 0;
  // Step starts at zero and receives only Size bytes, so on a little-endian machine a narrow step
  // is widened correctly.
  CopyBuffer(&Step, Bytes + Offset, Size);
  return Step;
}

BOOLEAN ShowsHexadecimal(const EFI_IFR_OP_HEADER *OpCode)
{
  // An opcode that ends before its flags counts as decimal.
  if ((OpCode->Length & 0x7F) <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
    return FALSE;
  }
  return (reinterpret_cast<const UINT8 *>(OpCode)[OFFSET_OF(EFI_IFR_NUMERIC, Flags)] & EFI_IFR_DISPLAY_UINT_HEX) != 0;
}

// The key help of a statement being browsed: Esc, the arrows, what Enter does and the
// upper left cell.
VOID PrintBrowsingHelp(const KeyHelpRows &Rows, const CHAR16 *EscExit, BOOLEAN WithSideArrows, const CHAR16 *Enter,
                       const CHAR16 *UpperLeft)
{
  // The upper middle and right cells are not touched here. RefreshKeyHelp draws the hot key help
  // after this, which has its own cells in the footer.
  PrintCell(KeyCell::Right, Rows.Lower, EscExit);
  PrintMoveHighlight(Rows.Lower, WithSideArrows);
  PrintCell(KeyCell::Middle, Rows.Lower, Enter);
  PrintCell(KeyCell::Left, Rows.Upper, UpperLeft);
}

VOID PrintEditingHelp(const KeyHelpRows &Rows, UINT8 OpCode)
{
  PrintCell(KeyCell::Left, Rows.Upper, nullptr);
  PrintCell(KeyCell::Left, Rows.Lower, nullptr);
  // A reference has nothing to edit in place, so all four cells handled here end up blank, without
  // hints for Enter or Esc.
  if (OpCode == EFI_IFR_REF_OP) {
    PrintCell(KeyCell::Middle, Rows.Lower, nullptr);
    PrintCell(KeyCell::Right, Rows.Lower, nullptr);
    return;
  }
  PrintCell(KeyCell::Middle, Rows.Lower, FrameText(STR_ENTER_COMPLETE));
  PrintCell(KeyCell::Right, Rows.Lower, FrameText(STR_ESC_EXIT_ENTRY));
}

VOID PrintNumberEditingHelp(const KeyHelpRows &Rows, const EFI_IFR_OP_HEADER *OpCode)
{
  PrintCell(KeyCell::Middle, Rows.Lower, FrameText(STR_ENTER_COMPLETE));
  PrintCell(KeyCell::Left, Rows.Lower, nullptr);
  PrintCell(KeyCell::Left, Rows.Upper, nullptr);
  PrintCell(KeyCell::Right, Rows.Upper, nullptr);
  PrintCell(KeyCell::Middle, Rows.Upper, FrameText(ShowsHexadecimal(OpCode) ? STR_HEX_INPUT : STR_DECIMAL_INPUT));
  PrintCell(KeyCell::Right, Rows.Lower, FrameText(STR_ESC_EXIT_ENTRY));
}

// The opcodes the key help knows.
BOOLEAN IsKeyHelpOpCode(UINT8 OpCode)
{
  // Keep this list equal to the cases of the switch in RefreshKeyHelp. An opcode known only there
  // would keep its hot keys on screen while being edited; one known only here would lose them and
  // get no help instead.
  switch (OpCode) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_TEXT_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_STRING_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    return TRUE;
  default:
    return FALSE;
  }
}

} // namespace

EFI_STATUS EFIAPI PaintPageFrame(DISPLAY_FORM *FormData, EFI_SCREEN_DESCRIPTOR *ScreenForStatement)
{
  if (FormData == nullptr || ScreenForStatement == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckScreenLayout(FormData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ScanFormClass(FormData);
  // The area goes into a local first, so the caller's descriptor is written only once every step
  // that can fail has succeeded.
  EFI_SCREEN_DESCRIPTOR Statements;
  Status = StatementAreaOf(&Statements);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ScreenForStatement = Statements;
  const BOOLEAN Modal = (FormData->Attribute & DISPLAY_FORM_MODAL) != 0;
  // An ordinary form is painted over the previous frame and blanks the page only on the first
  // paint or after ClearWholePage. A modal form blanks it each time, because it returns below
  // without drawing the banner, title or footer that would cover old ones.
  if (mFirstPaint || Modal) {
    SetConsoleAttribute(0x07);
    BlankLines(0, mFrameArea.RightColumn, 0, mFrameArea.BottomRow - 1, 0);
    mFirstPaint = FALSE;
  }
  if (Modal) {
    return EFI_SUCCESS;
  }
  if (mFormClass == FORM_CLASS_FRONT_PAGE) {
    DrawBanner(FormData);
  }
  DrawTitleAndFooter(FormData);
  // Called for both states, so a mark left by an earlier paint is erased when the form has no
  // changes.
  ShowStatusMark(STATUS_MARK_CHANGED, FormData->Changed);
  return EFI_SUCCESS;
}

VOID EFIAPI ClearWholePage(VOID)
{
  SetConsoleAttribute(0x07);
  gST->ConOut->ClearScreen(gST->ConOut);
  // The frame is gone from the screen, so the next PaintPageFrame has to start from a blanked page
  // again.
  mFirstPaint = TRUE;
}

// Right is exclusive and Bottom inclusive: 0, 80, 3, 4 blanks 80 columns on rows 3 and 4. The
// attribute stays set afterwards and the cursor ends at the top left of the area, so callers that
// go on drawing choose their colour again.
VOID EFIAPI BlankLines(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute)
{
  SetConsoleAttribute(Attribute);
  const UINTN Width = Right > Left ? Right - Left : 0;
  for (UINTN Row = Top; Row <= Bottom; Row++) {
    DrawPaddedTextAt(Left, Row, u"", Width);
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, Left, Top);
}

VOID EFIAPI ShowStatusMark(UINTN Kind, BOOLEAN On)
{
  // Both marks share the last row of the frame. With a width of 80 the input error starts at
  // column 26 and the change mark at column 52. Other kinds are ignored.
  const UINTN W = mFrameArea.RightColumn - mFrameArea.LeftColumn;
  const UINTN Row = mFrameArea.BottomRow - 1;
  UINTN Column = 0;
  const CHAR16 *Text = nullptr;
  UINTN Attribute = 0;
  if (Kind == STATUS_MARK_INPUT_ERROR) {
    Column = mFrameArea.LeftColumn + W / 3;
    Text = FrameText(STR_INPUT_ERROR_MARK);
    Attribute = 0x0C;
  } else if (Kind == STATUS_MARK_CHANGED) {
    Column = mFrameArea.LeftColumn + 2 * (W / 3);
    Text = FrameText(STR_CONFIGURATION_CHANGED);
    Attribute = 0x0E;
  } else {
    return;
  }
  if (On) {
    SetConsoleAttribute(Attribute);
    DrawTextAt(Column, Row, Text);
    return;
  }
  SetConsoleAttribute(0);
  const UINTN Length = StrLen(Text);
  // Erasing writes two blanks at each character position and moves on by one, so a text of 10
  // characters clears 11 columns.
  for (UINTN Index = 0; Index < Length; Index++) {
    DrawTextAt(Column + Index, Row, u"  ");
  }
}

VOID EFIAPI RefreshKeyHelp(DISPLAY_FORM *FormData, DISPLAY_STATEMENT *Statement, BOOLEAN Selected)
{
  if (FormData == nullptr || (FormData->Attribute & DISPLAY_FORM_MODAL) != 0) {
    return;
  }
  SetConsoleAttribute(0x07);
  // The upper row moves with the footer's height while the lower one is fixed: with BottomRow 25
  // and a footer of 5 rows they are 20 and 22.
  const KeyHelpRows Rows = {mFrameArea.BottomRow - mFooterHeight, mFrameArea.BottomRow - 3};
  // The left cell starts two columns into the frame, so the column before it is not covered by
  // PrintCell and is cleared here.
  DrawTextAt(mFrameArea.LeftColumn + 1, Rows.Upper, u" ");
  DrawTextAt(mFrameArea.LeftColumn + 1, Rows.Lower, u" ");
  // The front page offers no exit by Esc; a null text makes PrintCell blank that cell.
  const CHAR16 *EscExit = mFormClass == FORM_CLASS_FRONT_PAGE ? nullptr : FrameText(STR_ESC_EXIT);
  if (Statement == nullptr || Statement->OpCode == nullptr) {
    PrintCell(KeyCell::Left, Rows.Lower, nullptr);
    PrintCell(KeyCell::Middle, Rows.Lower, nullptr);
    PrintCell(KeyCell::Left, Rows.Upper, nullptr);
    PrintCell(KeyCell::Right, Rows.Lower, EscExit);
    DrawHotKeyHelp(FormData, TRUE);
    return;
  }
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  // Hidden hot keys blank their cells, which the editing help shares: blank them first.
  if (Selected && OpCode->OpCode != EFI_IFR_CHECKBOX_OP && IsKeyHelpOpCode(OpCode->OpCode)) {
    DrawHotKeyHelp(FormData, FALSE);
  }
  switch (OpCode->OpCode) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_TEXT_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_STRING_OP:
  case EFI_IFR_REF_OP:
    if (Selected) {
      PrintEditingHelp(Rows, OpCode->OpCode);
      break;
    }
    PrintBrowsingHelp(Rows, EscExit, FALSE,
                      OpCode->OpCode == EFI_IFR_SUBTITLE_OP || OpCode->OpCode == EFI_IFR_TEXT_OP
                          ? nullptr
                          : FrameText(STR_ENTER_SELECT),
                      nullptr);
    break;
  case EFI_IFR_CHECKBOX_OP:
    PrintBrowsingHelp(Rows, EscExit, FALSE, FrameText(STR_TOGGLE_CHECKBOX), nullptr);
    // A checkbox toggles at once and has no editing state. Clearing the flag makes the hot key
    // help below be drawn for a selected checkbox too.
    Selected = FALSE;
    break;
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_NUMERIC_OP:
    if (Selected && OpCode->OpCode == EFI_IFR_NUMERIC_OP) {
      PrintNumberEditingHelp(Rows, OpCode);
      break;
    }
    if (Selected) {
      const BOOLEAN Ordered = OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
      PrintCell(KeyCell::Middle, Rows.Lower, FrameText(STR_ENTER_COMPLETE));
      PrintMoveHighlight(Rows.Lower, FALSE);
      // Only an ordered list can move its entries, so the two upper hints are shown for it and
      // blanked for a one-of.
      PrintCell(KeyCell::Left, Rows.Upper, Ordered ? FrameText(STR_MOVE_UP) : nullptr);
      PrintCell(KeyCell::Right, Rows.Upper, Ordered ? FrameText(STR_MOVE_DOWN) : nullptr);
      PrintCell(KeyCell::Middle, Rows.Upper, nullptr);
      PrintCell(KeyCell::Right, Rows.Lower, FrameText(STR_ESC_EXIT_ENTRY));
      break;
    }
    PrintCell(KeyCell::Right, Rows.Lower, EscExit);
    PrintMoveHighlight(Rows.Lower, FALSE);
    // The hint for adjusting the value appears only for a numeric with a step other than 0; one-of
    // and ordered list opcodes blank the cell.
    PrintCell(KeyCell::Left, Rows.Upper,
              OpCode->OpCode == EFI_IFR_NUMERIC_OP && NumericStepOf(OpCode) != 0 ? FrameText(STR_ADJUST_VALUE)
                                                                                 : nullptr);
    PrintCell(KeyCell::Middle, Rows.Lower, FrameText(STR_ENTER_SELECT));
    break;
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    if (Selected) {
      PrintNumberEditingHelp(Rows, OpCode);
      break;
    }
    PrintBrowsingHelp(Rows, EscExit, TRUE, FrameText(STR_ENTER_SELECT), FrameText(STR_ADJUST_VALUE));
    break;
  default:
    // An unknown opcode leaves the footer's cells as they were, hot key help included.
    return;
  }
  if (!Selected) {
    DrawHotKeyHelp(FormData, TRUE);
  }
}

// The lines must end with a null pointer, as nothing else marks their end. With a null Key the
// dialog is painted and the call returns at once; otherwise it waits and hands back the key. The
// dialog is not erased in either case.
VOID EFIAPI ShowDialog(EFI_INPUT_KEY *Key, ...)
{
  const CHAR16 *Lines[kMaxDialogLines];
  UINTN Count = 0;
  VA_LIST Marker;
  VA_START(Marker, Key);
  while (Count < kMaxDialogLines) {
    const CHAR16 *Line = VA_ARG(Marker, const CHAR16 *);
    if (Line == nullptr) {
      break;
    }
    Lines[Count++] = Line;
  }
  VA_END(Marker);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Before any frame has been laid out the whole text screen serves as the frame. The result is
  // kept in the shared mFrameArea and so also holds for later calls.
  if (mFrameArea.RightColumn == 0 || mFrameArea.BottomRow == 0) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
    mFrameArea = {0, Columns, 0, Rows};
  }
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN W = mFrameArea.RightColumn - L;
  const UINTN T = mFrameArea.TopRow;
  const UINTN B = mFrameArea.BottomRow;
  UINTN BoxWidth = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Width = FrameStringWidth(Lines[Index]) / 2;
    if (Width > BoxWidth) {
      BoxWidth = Width;
    }
  }
  // Keeps two columns for the sides: in a frame of 80 the box is at most 78 wide.
  if (BoxWidth + 2 > W) {
    BoxWidth = W - 2;
  }
  // Colour and cursor visibility are saved before the first change, since both are put back at the
  // end.
  const INT32 Attribute = Out->Mode->Attribute;
  const BOOLEAN CursorVisible = Out->Mode->CursorVisible;
  Out->EnableCursor(Out, FALSE);
  SetConsoleAttribute(0x17);
  // With a frame of 80 columns from 0, a box width of 40 puts the sides at columns 20 and 60. With
  // rows 0 to 25 and 4 lines, Room is 23 and the first line lands on row 9, the top border on row
  // 8.
  const UINTN Start = L + (W - 2 - BoxWidth) / 2 + 1;
  const UINTN Room = B - 2 - T;
  const UINTN Top = T + (Room > Count ? (Room - Count) / 2 : 0);
  // Only the left corner is placed by column; the rest follows the cursor. BoxWidth - 1 bars
  // between the corners bring the right one to Start + BoxWidth, in line with the sides drawn for
  // each row.
  auto Border = [&](UINTN Row, CHAR16 Left, CHAR16 Right) {
    DrawCharAt(Start, Row, Left);
    for (UINTN Index = 1; Index < BoxWidth; Index++) {
      DrawCharAt(DRAW_AT_CURSOR, Row, 0x2500);
    }
    DrawCharAt(DRAW_AT_CURSOR, Row, Right);
  };
  Border(Top - 1, 0x250C, 0x2510);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Row = Top + Index;
    const CHAR16 *Line = Lines[Index];
    // The box holds no more than its width: a longer line is cut to it.
    CHAR16 *Shown = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Line), Line));
    // Without memory for the copy the row is skipped, its side borders included, and the dialog
    // goes on with the next line.
    if (Shown == nullptr) {
      continue;
    }
    const UINTN Length = StrLen(Shown);
    if (Length > BoxWidth - 1) {
      Shown[BoxWidth - 1] = 0;
    }
    const UINTN ShownLength = StrLen(Shown);
    const UINTN Centre = L + (W > ShownLength + 1 ? (W - (ShownLength + 1)) / 2 : 0) + 1;
    if (ShownLength == 0) {
      BlankLines(Start, Start + BoxWidth, Row, Row, 0x17);
    } else if (Shown[0] == u' ') {
      // A leading blank marks a line to be shown as an input field, in the colours InputBoxColour
      // returns. The blank itself is not printed.
      BlankLines(Start + 1, Start + BoxWidth - 1, Row, Row, 0x07);
      SetConsoleAttribute(0x07);
      DrawTextAt(Centre, Row, Shown + 1);
    } else {
      BlankLines(Start, Start + BoxWidth, Row, Row, 0x17);
      SetConsoleAttribute(0x17);
      DrawTextAt(Centre, Row, Shown);
    }
    PoolFree(Shown);
    // The sides are drawn after the text because blanking the row also covers the left border's
    // column. The colour is set again since an input line has changed it.
    SetConsoleAttribute(0x17);
    DrawCharAt(Start, Row, 0x2502);
    DrawCharAt(Start + BoxWidth, Row, 0x2502);
  }
  Border(Top + Count, 0x2514, 0x2518);
  if (Key != nullptr) {
    ReadKeyBlocking(Key);
  }
  SetConsoleAttribute(UINTN(Attribute));
  Out->EnableCursor(Out, CursorVisible);
}

UINT32 EFIAPI ConfirmUnsavedChanges(VOID)
{
  EFI_INPUT_KEY Key;
  // Takes one waiting keystroke without blocking, so that a key pressed earlier is not read as the
  // answer.
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  // Setting bit 0x20 folds ASCII capitals to small letters: 'Y' (0x59) becomes 'y' (0x79). The
  // letters come from the string table, so they follow the language of the strings.
  const CHAR16 Yes = FrameText(STR_YES_LETTER)[0] | 0x20;
  const CHAR16 No = FrameText(STR_NO_LETTER)[0] | 0x20;
  while (TRUE) {
    ShowDialog(&Key, FrameText(STR_CDL_EMPTY), FrameText(STR_UNSAVED_CHANGES), FrameText(STR_UNSAVED_CHOICE),
               FrameText(STR_CDL_EMPTY), nullptr);
    if (Key.ScanCode == SCAN_ESC) {
      return BROWSER_ACTION_NONE;
    }
    const CHAR16 Letter = Key.UnicodeChar | 0x20;
    // Keys without a character report 0, which folding would turn into a space; the test for 0
    // keeps them from matching a letter. Any key that is no answer shows the dialog again.
    if (Key.UnicodeChar != 0 && Letter == Yes) {
      return BROWSER_ACTION_SUBMIT;
    }
    if (Key.UnicodeChar != 0 && Letter == No) {
      return BROWSER_ACTION_DISCARD;
    }
  }
}

BOOLEAN EFIAPI IsNotFrontPage(VOID)
{
  return mFormClass != FORM_CLASS_FRONT_PAGE;
}

UINT64 EFIAPI FormIdleTimeout(DISPLAY_FORM *FormData)
{
  return 0;
}

// A console attribute holds the text colour in its low four bits and the background above them.
// ShowDialog writes the same 0x17 as a literal, so a change here has to be made there too.
UINT8 EFIAPI PopupColour(VOID)
{
  return 0x17;
}
UINT8 EFIAPI InputBoxColour(VOID)
{
  return 0x07;
}
UINT8 EFIAPI SelectionHighlightColour(VOID)
{
  return 0x3F;
}
UINT8 EFIAPI ArrowColour(VOID)
{
  return 0x7C;
}
UINT8 EFIAPI MoreMarkColour(VOID)
{
  return 0x7E;
}
UINT8 EFIAPI HelpTextColour(VOID)
{
  return 0x71;
}
UINT8 EFIAPI GreyedRowColour(VOID)
{
  return 0x78;
}
// The normal row's 0x70 with text and background exchanged, which gives the highlighted row its
// reversed look.
UINT8 EFIAPI HighlightRowColour(VOID)
{
  return 0x07;
}
UINT8 EFIAPI NormalRowColour(VOID)
{
  return 0x70;
}
UINT8 EFIAPI SubtitleRowColour(VOID)
{
  return 0x71;
}

EFI_STATUS EFIAPI ReadKeyBlocking(EFI_INPUT_KEY *Key)
{
  while (TRUE) {
    const EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    // Any status except "not ready" ends the wait, errors included, so the key is valid only when
    // the call succeeds. The loop reads again after each event, as a signal does not guarantee a
    // complete keystroke.
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
}

EFI_STATUS EFIAPI CustomizedDisplayLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mCDLStringPackHandle =
      AddHiiPackageList(&mCustomizedDisplayLibGuid, ImageHandle, CustomizedDisplayLibStrings, nullptr);
  ASSERT(mCDLStringPackHandle != nullptr);
  // String ids start at 1, so slot 0 stays unused. The destructor frees the strings stored here.
  for (EFI_STRING_ID Id = 1; Id < FRAME_STRING_COUNT; Id++) {
    mFrameStrings[Id] = GetFrameString(Id, mCDLStringPackHandle);
  }
  mSpaceBuffer = static_cast<CHAR16 *>(PoolAlloc((SPACE_BUFFER_LENGTH + 1) * sizeof(CHAR16)));
  ASSERT(mSpaceBuffer != nullptr);
  // ASSERT can be compiled out, so the pointer is tested again before the buffer is filled. The
  // extra element allocated above holds the terminator.
  if (mSpaceBuffer != nullptr) {
    for (UINTN Index = 0; Index < SPACE_BUFFER_LENGTH; Index++) {
      mSpaceBuffer[Index] = u' ';
    }
    mSpaceBuffer[SPACE_BUFFER_LENGTH] = 0;
  }
  mFirstPaint = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CustomizedDisplayLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (mCDLStringPackHandle != nullptr) {
    RemoveHiiPackageList(mCDLStringPackHandle);
    mCDLStringPackHandle = nullptr;
  }
  for (EFI_STRING_ID Id = 0; Id < FRAME_STRING_COUNT; Id++) {
    // Slots that were never filled are skipped, and clearing each pointer after its release keeps
    // it from being freed twice. The banner data below is treated the same way, though it is not
    // allocated in the constructor.
    if (mFrameStrings[Id] != nullptr) {
      PoolFree(mFrameStrings[Id]);
      mFrameStrings[Id] = nullptr;
    }
  }
  if (mSpaceBuffer != nullptr) {
    PoolFree(mSpaceBuffer);
    mSpaceBuffer = nullptr;
  }
  if (gBannerData != nullptr) {
    PoolFree(gBannerData);
    gBannerData = nullptr;
  }
  return EFI_SUCCESS;
}
