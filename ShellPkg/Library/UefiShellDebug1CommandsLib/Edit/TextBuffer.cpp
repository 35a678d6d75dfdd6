// The text editor's line buffer: cursor movement and scrolling, editing keys, cutting
// and pasting lines, search and replace, and drawing the visible lines.
#include "TextEditor.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Spare characters added when typing fills a line, so typing reallocates once in eight characters:
// an empty line grows to 8, and the ninth character takes it to 16.
constexpr UINTN LINE_GROWTH = 8;

// The list is circular and its head is not a line, so reaching the head means there is no further
// line and gives NULL.
TEXT_LINE_NODE *LineAfter(TEXT_LINE_NODE *Line)
{
  LIST_LINK *Next = GetNodeAfter(gTextBuffer.LineList, &Line->Link);
  return IsHeadNode(gTextBuffer.LineList, Next) ? nullptr : TextLineFromLink(Next);
}

TEXT_LINE_NODE *LineBefore(TEXT_LINE_NODE *Line)
{
  LIST_LINK *Previous = GetNodeBefore(gTextBuffer.LineList, &Line->Link);
  return IsHeadNode(gTextBuffer.LineList, Previous) ? nullptr : TextLineFromLink(Previous);
}

// The line of a 1-based file row, or NULL.
TEXT_LINE_NODE *LineAtRow(UINTN Row)
{
  // Row 0 and rows past the end are refused here, which lets the walk below run without checking
  // for the list head.
  if (Row == 0 || Row > gTextBuffer.LineCount) {
    return nullptr;
  }
  LIST_LINK *Link = GetFirstNode(gTextBuffer.LineList);
  for (UINTN Index = 1; Index < Row; Index++) {
    Link = GetNodeAfter(gTextBuffer.LineList, Link);
  }
  return TextLineFromLink(Link);
}

// FirstLine is a cached pointer, so it has to be set again whenever a line is unlinked or inserted
// at the top.
VOID RefreshFirstLine(VOID)
{
  gTextBuffer.FirstLine =
      IsListEmpty(gTextBuffer.LineList) ? nullptr : TextLineFromLink(GetFirstNode(gTextBuffer.LineList));
}

// Room for at least Needed characters (and the terminator); FALSE when memory runs out.
BOOLEAN GrowLine(TEXT_LINE_NODE *Line, UINTN Needed, UINTN NewCapacity)
{
  // Capacity does not count the terminator, hence the + 1 in both sizes below. The caller must
  // pass a NewCapacity no smaller than Needed. Line is changed only once the new memory is there.
  if (Needed <= Line->Capacity) {
    return TRUE;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(
      PoolRealloc((Line->Capacity + 1) * sizeof(CHAR16), (NewCapacity + 1) * sizeof(CHAR16), Line->Text));
  if (Text == NULL) {
    return FALSE;
  }
  Line->Text = Text;
  Line->Capacity = NewCapacity;
  return TRUE;
}

VOID SetReadOnlyMessage(VOID)
{
  StatusLineSetMessage(u"Read Only File Can Not Be Modified");
}

// Joins the line after Line onto it: one new text of both, the second line freed.
EFI_STATUS JoinWithNext(TEXT_LINE_NODE *Line)
{
  // With no line after it there is nothing to join, and that counts as success. CurrentLine must
  // not be the second line, because that node is freed here.
  TEXT_LINE_NODE *Next = LineAfter(Line);
  if (Next == NULL) {
    return EFI_SUCCESS;
  }
  const UINTN Length = Line->Length + Next->Length;
  // Allocated before either line is touched, so running out of memory leaves both intact. Joining
  // "ab" and "cd" takes five characters, and the zeroed fifth is the terminator.
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Text, Line->Text, Line->Length * sizeof(CHAR16));
  CopyBuffer(Text + Line->Length, Next->Text, Next->Length * sizeof(CHAR16));
  PoolFree(Line->Text);
  Line->Text = Text;
  Line->Length = Length;
  Line->Capacity = Length;
  // The joined text ends where the second line ended.
  Line->NewlineKind = Next->NewlineKind;
  UnlinkNode(&Next->Link);
  FreeTextLine(Next);
  gTextBuffer.LineCount--;
  gTextBuffer.Modified = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS DeleteCharacterAt(TEXT_LINE_NODE *Line, UINTN Index)
{
  // Index must be below Length. The count takes the terminator along: removing index 1 of "abcd"
  // moves three characters, "cd" and the NUL, down by one. Source and target overlap.
  CopyBuffer(Line->Text + Index, Line->Text + Index + 1, (Line->Length - Index) * sizeof(CHAR16));
  Line->Length--;
  Line->Text[Line->Length] = CHAR_NULL;
  gTextBuffer.Modified = TRUE;
  gTextCurrentLineOnly = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS DoBackspace(VOID)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const UINTN Column = gTextBuffer.FilePosition.Column;
  if (Column > 1) {
    // Columns count from 1 and the character to remove is left of the cursor, so at column 3 it is
    // index 1.
    DeleteCharacterAt(Line, Column - 2);
    TextBufferMoveTo(gTextBuffer.FilePosition.Row, Column - 1);
    return EFI_SUCCESS;
  }
  TEXT_LINE_NODE *Previous = LineBefore(Line);
  if (Previous == NULL) {
    return EFI_SUCCESS;
  }
  // The move comes before the join for two reasons: Previous->Length is still the old length,
  // which is where the cursor belongs, and CurrentLine leaves the node that JoinWithNext frees.
  TextBufferMoveTo(gTextBuffer.FilePosition.Row - 1, Previous->Length + 1);
  return JoinWithNext(Previous);
}

EFI_STATUS DoDelete(VOID)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const UINTN Column = gTextBuffer.FilePosition.Column;
  // A cursor on a character deletes it. One past the last character it joins the next line
  // instead, which does nothing on the last line.
  if (Column <= Line->Length) {
    return DeleteCharacterAt(Line, Column - 1);
  }
  return JoinWithNext(Line);
}

// With "hello" and the cursor in column 3, Cut is 2: the line keeps "he" and the new line after it
// gets "llo". Both allocations are made before the line is cut, so a failure changes nothing.
EFI_STATUS SplitLine(VOID)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const UINTN Cut = gTextBuffer.FilePosition.Column - 1;
  TEXT_LINE_NODE *Tail = static_cast<TEXT_LINE_NODE *>(PoolAllocZeroed(sizeof(TEXT_LINE_NODE)));
  if (Tail == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN TailLength = Line->Length - Cut;
  Tail->Text = static_cast<CHAR16 *>(PoolAllocZeroed((TailLength + 1) * sizeof(CHAR16)));
  if (Tail->Text == NULL) {
    PoolFree(Tail);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Tail->Text, Line->Text + Cut, TailLength * sizeof(CHAR16));
  Tail->Signature = TEXT_LINE_SIGNATURE;
  Tail->Length = TailLength;
  Tail->Capacity = TailLength;
  // WriteLines repeats the last newline kind it met for a line without one, so the tail is saved
  // with the same newline as the line it was cut from.
  Tail->NewlineKind = NEWLINE_NONE;
  Line->Length = Cut;
  Line->Text[Cut] = CHAR_NULL;
  // Inserting at the head of a link puts the new node directly after it, which makes Tail the next
  // line.
  InsertAtListHead(&Line->Link, &Tail->Link);
  gTextBuffer.LineCount++;
  gTextBuffer.Modified = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  // Must follow the insertion and the count, since TextBufferMoveTo walks the list to reach the
  // new row.
  TextBufferMoveTo(gTextBuffer.FilePosition.Row + 1, 1);
  return EFI_SUCCESS;
}

EFI_STATUS TypeCharacter(CHAR16 Char)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const UINTN Index = gTextBuffer.FilePosition.Column - 1;
  // At the end of a line overwrite mode has nothing to replace, so the character is appended there
  // as in insert mode.
  if (gTextBuffer.InsertMode || Index >= Line->Length) {
    if (!GrowLine(Line, Line->Length + 1, Line->Capacity + LINE_GROWTH)) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Opens a gap of one character at the cursor. The old terminator is not moved, which is why it
    // is written again below.
    CopyBuffer(Line->Text + Index + 1, Line->Text + Index, (Line->Length - Index) * sizeof(CHAR16));
    Line->Length++;
  }
  Line->Text[Index] = Char;
  Line->Text[Line->Length] = CHAR_NULL;
  gTextBuffer.Modified = TRUE;
  gTextCurrentLineOnly = TRUE;
  TextBufferMoveTo(gTextBuffer.FilePosition.Row, gTextBuffer.FilePosition.Column + 1);
  return EFI_SUCCESS;
}

EFI_STATUS HandleCharacter(CHAR16 Char)
{
  // Checked before the character is looked at, so a read-only buffer answers every character key
  // with the message.
  if (gTextBuffer.ReadOnly) {
    SetReadOnlyMessage();
    return EFI_SUCCESS;
  }
  if (Char == CHAR_BACKSPACE) {
    return DoBackspace();
  }
  if (Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
    return SplitLine();
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return TypeCharacter(Char);
  }
  // A NUL or a tab is dropped without a message; other characters outside the printable range are
  // reported.
  if (Char != CHAR_NULL && Char != CHAR_TAB) {
    StatusLineSetMessage(u"Unknown Command");
  }
  return EFI_SUCCESS;
}

// The cursor may stand one past the last character, so a line of 5 allows columns 1 to 6.
UINTN ClampedColumn(TEXT_LINE_NODE *Line, UINTN Column)
{
  return Column > Line->Length + 1 ? Line->Length + 1 : Column;
}

VOID MoveToRowKeepingColumn(UINTN Row)
{
  TEXT_LINE_NODE *Line = LineAtRow(Row);
  if (Line != NULL) {
    TextBufferMoveTo(Row, ClampedColumn(Line, gTextBuffer.FilePosition.Column));
  }
}

EFI_STATUS HandleMovement(UINT16 ScanCode)
{
  const UINTN Row = gTextBuffer.FilePosition.Row;
  const UINTN Column = gTextBuffer.FilePosition.Column;
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  // Text fills the rows between the title and the last row, so a 25-row screen pages by 23 lines.
  const UINTN Page = gTextEditor.Rows > 2 ? gTextEditor.Rows - 2 : 1;
  switch (ScanCode) {
  case SCAN_UP:
    if (Row > 1) {
      MoveToRowKeepingColumn(Row - 1);
    }
    break;
  case SCAN_DOWN:
    if (Row < gTextBuffer.LineCount) {
      MoveToRowKeepingColumn(Row + 1);
    }
    break;
  case SCAN_RIGHT:
    // Right steps onto the place after the last character first, and only from there to the start
    // of the next line.
    if (Column <= Line->Length) {
      TextBufferMoveTo(Row, Column + 1);
    } else if (Row < gTextBuffer.LineCount) {
      TextBufferMoveTo(Row + 1, 1);
    }
    break;
  case SCAN_LEFT:
    if (Column > 1) {
      TextBufferMoveTo(Row, Column - 1);
    } else if (Row > 1) {
      // Row is above 1 here, so a previous line exists and LineBefore cannot give NULL.
      TextBufferMoveTo(Row - 1, LineBefore(Line)->Length + 1);
    }
    break;
  case SCAN_HOME:
    TextBufferMoveTo(Row, 1);
    break;
  case SCAN_END:
    TextBufferMoveTo(Row, Line->Length + 1);
    break;
  case SCAN_PAGE_UP:
    // Tested before subtracting because rows are unsigned: from row 10 with a page of 23 the
    // cursor goes to row 1.
    MoveToRowKeepingColumn(Row > Page ? Row - Page : 1);
    break;
  case SCAN_PAGE_DOWN:
    MoveToRowKeepingColumn(Row + Page <= gTextBuffer.LineCount ? Row + Page : gTextBuffer.LineCount);
    break;
  default:
    break;
  }
  return EFI_SUCCESS;
}

// The character shown at a screen cell of the text rows, ' ' past the end of its line.
CHAR16 CharacterAtCell(SCREEN_POSITION Cell)
{
  if (Cell.Row < 2 || Cell.Row >= gTextEditor.Rows || Cell.Column < 1) {
    return u' ';
  }
  // Screen row 2 shows the first visible line, so with FirstVisible.Row at 10, screen row 5 holds
  // file row 13.
  TEXT_LINE_NODE *Line = LineAtRow(gTextBuffer.FirstVisible.Row + Cell.Row - 2);
  if (Line == NULL) {
    return u' ';
  }
  // Both columns count from 1 and the index from 0: first visible column 5 and cell column 1 give
  // index 4.
  const UINTN Index = gTextBuffer.FirstVisible.Column + Cell.Column - 2;
  return Index < Line->Length && Line->Text[Index] >= 0x20 ? Line->Text[Index] : u' ';
}

VOID DrawCell(SCREEN_POSITION Cell, UINTN Attribute)
{
  // Positions off the text area are skipped. That includes the {0, 0} of a fresh backup, so no
  // pointer cell is erased before one was recorded.
  if (Cell.Row < 2 || Cell.Row >= gTextEditor.Rows || Cell.Column < 1 || Cell.Column > gTextEditor.Columns) {
    return;
  }
  const CHAR16 Char = CharacterAtCell(Cell);
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
  gST->ConOut->SetCursorPosition(gST->ConOut, Cell.Column - 1, Cell.Row - 1);
  PrintLiteral(&Char, 1);
}

VOID DrawPointerCell(VOID)
{
  if (!gTextEditor.Pointer.InUse || !gTextPointerNeedsRedraw) {
    return;
  }
  const UINTN Normal = gTextEditor.ColourAttribute;
  // The old cell is drawn first in the normal colours to erase the pointer. When the pointer has
  // not moved, the inverse draw then wins on the same cell.
  DrawCell(gTextBufferBackup.PointerPosition, Normal);
  DrawCell(gTextBuffer.PointerPosition, BarInverseAttribute(Normal));
  gST->ConOut->SetAttribute(gST->ConOut, Normal);
}

// One file line on its screen row, exactly Columns cells.
VOID DrawLine(TEXT_LINE_NODE *Line, UINTN ScreenRow)
{
  const UINTN Columns = gTextEditor.Columns;
  const UINTN First = gTextBuffer.FirstVisible.Column - 1;
  UINTN Shown = 0;
  // Guards the unsigned subtraction: a line that ends left of the window shows nothing. With 80
  // columns, a line of 10 seen from column 5 shows 6 characters and 74 blanks.
  if (Line != NULL && Line->Length > First) {
    Shown = Line->Length - First < Columns ? Line->Length - First : Columns;
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, ScreenRow - 1);
  if (Shown > 0) {
    PrintLiteral(Line->Text + First, Shown);
  }
  // Blanks wipe what an earlier, longer line left on this row.
  if (Shown < Columns) {
    PrintBlanks(Columns - Shown);
  }
}

// The backup holds the window of the last TextBufferBackup call. Any scroll since then calls for
// the full redraw, even if no flag was set.
BOOLEAN WindowMoved(VOID)
{
  return gTextBuffer.FirstVisible.Row != gTextBufferBackup.FirstVisible.Row ||
         gTextBuffer.FirstVisible.Column != gTextBufferBackup.FirstVisible.Column;
}

VOID PutCursor(VOID)
{
  const UINTN Column = gTextBuffer.DisplayPosition.Column - 1;
  const UINTN Row = gTextBuffer.DisplayPosition.Row - 1;
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = gST->ConOut->Mode;
  // The console counts from 0 and is touched only when the cursor is elsewhere or hidden, which
  // spares idle rounds the output.
  if (UINTN(Mode->CursorColumn) != Column || UINTN(Mode->CursorRow) != Row) {
    gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  }
  if (!Mode->CursorVisible) {
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  }
}

// The first Text in Line at or after Start, MAX_UINTN when none; a NUL of the line is a
// character like any other.
UINTN FindInLine(const TEXT_LINE_NODE *Line, UINTN Start, const CHAR16 *Text)
{
  const UINTN Length = StrLen(Text);
  // A text longer than the line would make the loop's limit wrap around, so it is turned away
  // here. An empty text counts as not found.
  if (Length == 0 || Length > Line->Length) {
    return MAX_UINTN;
  }
  for (UINTN Index = Start; Index <= Line->Length - Length; Index++) {
    if (CompareBuffer(Line->Text + Index, Text, Length * sizeof(CHAR16)) == 0) {
      return Index;
    }
  }
  return MAX_UINTN;
}

// Replaces Count characters at Index of Line by Text.
BOOLEAN ReplaceInLine(TEXT_LINE_NODE *Line, UINTN Index, UINTN Count, const CHAR16 *Text)
{
  const UINTN TextLength = StrLen(Text);
  // The range at Index must lie within the line. Replacing 2 characters at index 1 of "abcde" by
  // "XYZ" gives a length of 6, and the tail "de" moves from index 3 to 4.
  const UINTN NewLength = Line->Length - Count + TextLength;
  if (!GrowLine(Line, NewLength, NewLength)) {
    return FALSE;
  }
  // The tail moves before the new text is written, or a longer replacement would overwrite it.
  CopyBuffer(Line->Text + Index + TextLength, Line->Text + Index + Count,
             (Line->Length - Index - Count) * sizeof(CHAR16));
  CopyBuffer(Line->Text + Index, Text, TextLength * sizeof(CHAR16));
  Line->Length = NewLength;
  Line->Text[NewLength] = CHAR_NULL;
  return TRUE;
}

} // namespace

// Keeps two equations true: the file row is FirstVisible.Row + DisplayPosition.Row - 2, and the
// file column is FirstVisible.Column + DisplayPosition.Column - 1. Each branch chooses the screen
// position and the window start is then derived from it. The caller passes a row and column that
// exist.
VOID TextBufferMoveTo(UINTN NewRow, UINTN NewColumn)
{
  const UINTN Rows = gTextEditor.Rows;
  const UINTN Columns = gTextEditor.Columns;
  const UINTN OldRow = gTextBuffer.FilePosition.Row;
  SCREEN_POSITION Display = gTextBuffer.DisplayPosition;
  SCREEN_POSITION &First = gTextBuffer.FirstVisible;

  // With 25 rows and the first line at the top this is 23, shown on screen row 24. Moving from
  // there to row 24 keeps the screen row, and FirstVisible.Row becomes 24 + 2 - 24 = 2.
  const UINTN LastVisibleRow = First.Row + Rows - 3;
  if (NewRow > LastVisibleRow) {
    // The cursor keeps its screen row and the window scrolls.
  } else if (NewRow < First.Row) {
    // Near the top of the file the old screen row would put the window start below 1. For row 3
    // with the cursor on screen row 10, the screen row drops to 4 and the window starts at 1.
    if (NewRow + 1 < Display.Row) {
      Display.Row = NewRow + 1;
    }
  } else {
    Display.Row = NewRow - First.Row + 2;
  }
  First.Row = NewRow + 2 - Display.Row;

  const UINTN LastVisibleColumn = First.Column + Columns - 1;
  if (NewColumn > LastVisibleColumn) {
    // Scrolling right puts the cursor in the last column: on 80 columns, column 81 moves the
    // window start to 2.
    Display.Column = Columns;
  } else if (NewColumn < First.Column) {
    // Leftward the screen column is kept where possible; it shrinks to NewColumn when the window
    // start would otherwise fall below 1.
    if (NewColumn < Display.Column) {
      Display.Column = NewColumn;
    }
  } else {
    Display.Column = NewColumn - First.Column + 1;
  }
  First.Column = NewColumn + 1 - Display.Column;

  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  // Walks from the current line rather than from the top, so CurrentLine has to be the line of
  // OldRow on entry. With an unchanged row neither loop runs, which cutting and pasting rely on
  // after setting CurrentLine themselves.
  for (UINTN Row = OldRow; Line != NULL && Row < NewRow; Row++) {
    Line = LineAfter(Line);
  }
  for (UINTN Row = OldRow; Line != NULL && Row > NewRow; Row--) {
    Line = LineBefore(Line);
  }
  gTextBuffer.CurrentLine = Line != NULL ? Line : LineAtRow(NewRow);
  gTextBuffer.FilePosition = {NewRow, NewColumn};
  gTextBuffer.DisplayPosition = Display;
}

EFI_STATUS TextBufferHandleKey(const EFI_INPUT_KEY *Key)
{
  // FreeTextLines leaves CurrentLine NULL, and the handlers below use it without a check.
  if (gTextBuffer.CurrentLine == NULL) {
    return EFI_LOAD_ERROR;
  }
  switch (Key->ScanCode) {
  case SCAN_NULL:
    return HandleCharacter(Key->UnicodeChar);
  case SCAN_UP:
  case SCAN_DOWN:
  case SCAN_RIGHT:
  case SCAN_LEFT:
  case SCAN_HOME:
  case SCAN_END:
  case SCAN_PAGE_UP:
  case SCAN_PAGE_DOWN:
    return HandleMovement(Key->ScanCode);
  case SCAN_INSERT:
    gTextBuffer.InsertMode = !gTextBuffer.InsertMode;
    return EFI_SUCCESS;
  case SCAN_DELETE:
    if (gTextBuffer.ReadOnly) {
      SetReadOnlyMessage();
      return EFI_SUCCESS;
    }
    return DoDelete();
  default:
    StatusLineSetMessage(u"Unknown Command");
    return EFI_SUCCESS;
  }
}

// The cut node passes to the caller, who must free it. A read-only buffer returns success with a
// NULL line, so the status alone does not say that a line was cut.
EFI_STATUS TextBufferCutLine(TEXT_LINE_NODE **CutLine)
{
  *CutLine = nullptr;
  if (gTextBuffer.ReadOnly) {
    SetReadOnlyMessage();
    return EFI_SUCCESS;
  }
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const BOOLEAN Last = LineAfter(Line) == NULL;
  if (Last && Line->Length == 0) {
    StatusLineSetMessage(u"Nothing to Cut");
    return EFI_NOT_FOUND;
  }
  // An empty line is added behind a last line that has text, so the buffer keeps at least one line
  // and Next below is not NULL.
  if (Last && TextBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TEXT_LINE_NODE *Next = LineAfter(Line);
  UnlinkNode(&Line->Link);
  gTextBuffer.LineCount--;
  RefreshFirstLine();
  // The following line slides into the row of the cut one, so the cursor's row number stays and
  // just its column resets.
  gTextBuffer.CurrentLine = Next;
  TextBufferMoveTo(gTextBuffer.FilePosition.Row, 1);
  gTextBuffer.Modified = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  *CutLine = Line;
  return EFI_SUCCESS;
}

EFI_STATUS TextBufferPasteLine(VOID)
{
  if (gTextEditor.CutLine == NULL) {
    return EFI_SUCCESS;
  }
  if (gTextBuffer.ReadOnly) {
    SetReadOnlyMessage();
    return EFI_SUCCESS;
  }
  // A copy goes into the list and CutLine stays with the editor, so the same line can be pasted
  // again.
  TEXT_LINE_NODE *Copy = CopyTextLine(gTextEditor.CutLine);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Inserting at the tail of a link puts the node just before it: the pasted line lands above the
  // current one and takes its row number.
  InsertAtListTail(&gTextBuffer.CurrentLine->Link, &Copy->Link);
  gTextBuffer.LineCount++;
  RefreshFirstLine();
  gTextBuffer.CurrentLine = Copy;
  TextBufferMoveTo(gTextBuffer.FilePosition.Row, 1);
  gTextBuffer.Modified = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

// Searches from the cursor plus Offset to the end of the buffer, without wrapping to the top.
// Offset 0 allows a match at the cursor itself. When nothing is found the cursor stays.
EFI_STATUS TextBufferFind(const CHAR16 *Text, UINTN Offset)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  UINTN Row = gTextBuffer.FilePosition.Row;
  UINTN Start = gTextBuffer.FilePosition.Column - 1 + Offset;
  while (Line != NULL) {
    if (Start > Line->Length) {
      Start = Line->Length;
    }
    const UINTN Match = FindInLine(Line, Start, Text);
    if (Match != MAX_UINTN) {
      TextBufferMoveTo(Row, Match + 1);
      gTextBufferNeedsRedraw = TRUE;
      TextBufferRedraw();
      return EFI_SUCCESS;
    }
    Line = LineAfter(Line);
    Row++;
    Start = 0;
  }
  return EFI_NOT_FOUND;
}

// Relies on the cursor standing on a match, as TextBufferFind leaves it: the length is checked
// against the line, the text itself is not compared.
EFI_STATUS TextBufferReplaceOne(const CHAR16 *Replacement, UINTN SearchLength)
{
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  const UINTN Index = gTextBuffer.FilePosition.Column - 1;
  if (Index + SearchLength > Line->Length) {
    return EFI_NOT_FOUND;
  }
  if (!ReplaceInLine(Line, Index, SearchLength, Replacement)) {
    return EFI_OUT_OF_RESOURCES;
  }
  gTextBuffer.Modified = TRUE;
  gTextCurrentLineOnly = TRUE;
  TextEditorDrawTitle();
  TextBufferRedraw();
  return EFI_SUCCESS;
}

// Works from the cursor plus Offset down to the last line; text before that point is left alone.
EFI_STATUS TextBufferReplaceEvery(const CHAR16 *Search, const CHAR16 *Replacement, UINTN Offset)
{
  const UINTN SearchLength = StrLen(Search);
  const UINTN ReplacementLength = StrLen(Replacement);
  if (SearchLength == 0) {
    return EFI_SUCCESS;
  }
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  UINTN Start = gTextBuffer.FilePosition.Column - 1 + Offset;
  while (Line != NULL) {
    if (Start > Line->Length) {
      Start = Line->Length;
    }
    UINTN Index = FindInLine(Line, Start, Search);
    while (Index != MAX_UINTN) {
      if (!ReplaceInLine(Line, Index, SearchLength, Replacement)) {
        return EFI_OUT_OF_RESOURCES;
      }
      // Continues behind the inserted text, so a replacement containing the search text is not
      // found again. Turning "a" into "aa" resumes at index 2 and ends.
      Start = Index + ReplacementLength;
      Index = FindInLine(Line, Start, Search);
    }
    Line = LineAfter(Line);
    Start = 0;
  }
  gTextBuffer.Modified = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

VOID TextBufferMarkModified(VOID)
{
  gTextBuffer.Modified = TRUE;
}

EFI_STATUS TextBufferRedraw(VOID)
{
  // Nothing in the text changed, so the pointer cell and the cursor are enough. This keeps rounds
  // without a key cheap.
  if (!gTextEditorFullRedraw && !gTextBufferNeedsRedraw && !gTextCurrentLineOnly && !WindowMoved()) {
    DrawPointerCell();
    PutCursor();
    gTextPointerNeedsRedraw = FALSE;
    return EFI_SUCCESS;
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  // One line is enough only if the window stands still; after a scroll every row shows something
  // else.
  if (gTextCurrentLineOnly && !gTextEditorFullRedraw && !gTextBufferNeedsRedraw && !WindowMoved()) {
    DrawLine(gTextBuffer.CurrentLine, gTextBuffer.DisplayPosition.Row);
  } else {
    TEXT_LINE_NODE *Line = LineAtRow(gTextBuffer.FirstVisible.Row);
    // Within the line count LineAtRow gives NULL just for row 0. The cursor, hidden above, is
    // shown again before leaving.
    if (Line == NULL && gTextBuffer.FirstVisible.Row <= gTextBuffer.LineCount) {
      gST->ConOut->EnableCursor(gST->ConOut, TRUE);
      return EFI_LOAD_ERROR;
    }
    for (UINTN ScreenRow = 2; ScreenRow < gTextEditor.Rows; ScreenRow++) {
      if (Line != NULL) {
        DrawLine(Line, ScreenRow);
        Line = LineAfter(Line);
      } else {
        ClearScreenRow(ScreenRow, gTextEditor.Columns, gTextEditor.Rows);
      }
    }
  }
  // Drawn after the text, which would otherwise paint over the inverted cell.
  DrawPointerCell();
  PutCursor();
  // Cleared only once the drawing is done, so the error return above leaves the requests standing.
  // gTextEditorFullRedraw is read here but not cleared.
  gTextBufferNeedsRedraw = FALSE;
  gTextPointerNeedsRedraw = FALSE;
  gTextCurrentLineOnly = FALSE;
  return EFI_SUCCESS;
}
