// The hex editor's byte buffer: its lines of 16 bytes and their flat form, the cursor in
// bytes and digits, digit entry, deleting and inserting byte ranges, and drawing.
// The line list can hold millions of lines (a large memory range): it is walked by its
// links, and lines are linked in place, instead of through the checked list routines.
#include "HexEditor.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

// Keeps the bytes being edited as a linked list of 16-byte lines, with the cursor and the visible
// window in step. Keys enter through HexBufferHandleInput, which changes a line in place or
// flattens the buffer, edits the flat bytes and rebuilds the list. The arithmetic on offsets
// relies on the lines before the last being full. Edits set redraw flags; HexBufferRefresh acts on
// them, compares the window and pointer with the state saved by HexBufferBackup, and clears them,
// so the backup has to be taken before the change.
HEX_BUFFER_STATE gHexBuffer;
HEX_BUFFER_STATE gHexBufferBackup;
// Asks for every visible line to be redrawn and outranks gHexCurrentLineOnly, which asks for the
// cursor's row alone.
BOOLEAN gHexBufferNeedsRedraw = FALSE;
BOOLEAN gHexCurrentLineOnly = FALSE;
BOOLEAN gHexPointerNeedsRedraw = FALSE;

namespace {

constexpr HEX_BUFFER_STATE HEX_BUFFER_TEMPLATE = {
    nullptr, nullptr, 0, nullptr, {0, 0}, {0, 0}, {0, 0}, 0, TRUE, FALSE, HEX_BUFFER_FILE, nullptr, nullptr, nullptr,
};

constexpr UINTN FIRST_BYTE_COLUMN = 10; // 1-based screen column of byte 1's high digit
constexpr UINTN GAP_COLUMN = 34;        // 1-based column between bytes 8 and 9
constexpr UINTN CHARACTER_COLUMN = 59;  // 0-based column of byte 0's character
// Size of the cell arrays kept on the stack while drawing. Columns() caps the screen width at this
// value, so loops bounded by it stay inside those arrays.
constexpr UINTN ROW_CELLS = 256;
constexpr CHAR16 HEX_DIGITS[] = u"0123456789abcdef";

UINTN Rows(VOID)
{
  return gHexEditor.Rows;
}

UINTN Columns(VOID)
{
  return gHexEditor.Columns < ROW_CELLS ? gHexEditor.Columns : ROW_CELLS;
}

VOID LinkAtTail(LIST_LINK *Head, LIST_LINK *Entry)
{
  // The order matters: the old tail is reached through Head->BackLink, so that link is overwritten
  // last.
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

HEX_LINE_NODE *LineAfter(HEX_LINE_NODE *Line)
{
  LIST_LINK *Next = Line->Link.ForwardLink;
  // The list is circular, so its end is recognised by the head. The head is no line node and must
  // not be converted to one.
  return Next == gHexBuffer.LineList ? nullptr : HexLineFromLink(Next);
}

HEX_LINE_NODE *LineBefore(HEX_LINE_NODE *Line)
{
  LIST_LINK *Previous = Line->Link.BackLink;
  return Previous == gHexBuffer.LineList ? nullptr : HexLineFromLink(Previous);
}

HEX_LINE_NODE *LastLine(VOID)
{
  if (gHexBuffer.LineList == NULL || gHexBuffer.LineList->BackLink == gHexBuffer.LineList) {
    return nullptr;
  }
  return HexLineFromLink(gHexBuffer.LineList->BackLink);
}

// The line of a 1-based line number, or NULL.
HEX_LINE_NODE *LineAt(UINTN Number)
{
  if (Number == 0 || Number > gHexBuffer.LineCount || gHexBuffer.LineList == NULL) {
    return nullptr;
  }
  // Walks from the head, so the cost grows with the line number; cursor moves avoid this by
  // stepping from the current line.
  LIST_LINK *Link = gHexBuffer.LineList->ForwardLink;
  for (UINTN Index = 1; Index < Number && Link != gHexBuffer.LineList; Index++) {
    Link = Link->ForwardLink;
  }
  return Link == gHexBuffer.LineList ? nullptr : HexLineFromLink(Link);
}

HEX_LINE_NODE *NewLineNode(VOID)
{
  HEX_LINE_NODE *Line = static_cast<HEX_LINE_NODE *>(PoolAllocZeroed(sizeof(HEX_LINE_NODE)));
  if (Line != NULL) {
    Line->Signature = HEX_LINE_SIGNATURE;
  }
  return Line;
}

VOID FreeLineList(LIST_LINK *Head)
{
  LIST_LINK *Link = Head->ForwardLink;
  while (Link != Head) {
    // The next link is read before the node holding it is freed.
    LIST_LINK *Next = Link->ForwardLink;
    PoolFree(HexLineFromLink(Link));
    Link = Next;
  }
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

// The lines of Bytes in a list of their own; the list is emptied again on failure.
EFI_STATUS BuildLines(const UINT8 *Bytes, UINTN Length, LIST_LINK *Head, UINTN *Count)
{
  Head->ForwardLink = Head;
  Head->BackLink = Head;
  *Count = 0;
  UINTN Done = 0;
  UINTN Size = 0;
  // A byte count that is a multiple of 16 (0 included) ends with an empty line.
  do {
    // A full line makes the loop go round once more. For 32 bytes the sizes are 16, 16 and 0,
    // giving three lines; for 20 they are 16 and 4, giving two. Success thus yields at least one
    // line, which the splicing callers rely on.
    Size = Length - Done < HEX_LINE_BYTES ? Length - Done : HEX_LINE_BYTES;
    HEX_LINE_NODE *Line = NewLineNode();
    if (Line == NULL) {
      FreeLineList(Head);
      *Count = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    if (Size > 0) {
      CopyBuffer(Line->Data, Bytes + Done, Size);
    }
    Line->Size = Size;
    LinkAtTail(Head, &Line->Link);
    (*Count)++;
    Done += Size;
  } while (Size == HEX_LINE_BYTES);
  return EFI_SUCCESS;
}

VOID RefreshFirstLine(VOID)
{
  gHexBuffer.FirstLine = gHexBuffer.LineList->ForwardLink == gHexBuffer.LineList
                             ? nullptr
                             : HexLineFromLink(gHexBuffer.LineList->ForwardLink);
}

// The whole buffer as one new pool array with Extra bytes of room at its end.
UINT8 *FlattenBuffer(UINTN Size, UINTN Extra)
{
  // The extra byte keeps the request above zero for an empty buffer; the overflow test in
  // HexBufferInsertBytes leaves room for it.
  UINT8 *Bytes = static_cast<UINT8 *>(PoolAllocZeroed(Size + Extra + 1));
  if (Bytes != NULL) {
    HexBufferLinesToBytes(Bytes, Size);
  }
  return Bytes;
}

VOID MoveToOffset(UINTN Offset)
{
  gHexBuffer.CurrentLine = nullptr;
  HexBufferMoveCursor(Offset / HEX_LINE_BYTES + 1, Offset % HEX_LINE_BYTES + 1, TRUE);
}

BOOLEAN OnLastLine(VOID)
{
  return gHexBuffer.CurrentLine != NULL && gHexBuffer.CurrentLine == LastLine();
}

UINTN HexDigitValue(CHAR16 Char)
{
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return MAX_UINTN;
}

// The line after the cursor's, appended empty when the cursor's is the last.
HEX_LINE_NODE *NextLineOrNew(VOID)
{
  HEX_LINE_NODE *Next = LineAfter(gHexBuffer.CurrentLine);
  return Next != NULL ? Next : HexBufferNewLine();
}

EFI_STATUS EnterDigit(CHAR16 Char)
{
  const UINTN Digit = HexDigitValue(Char);
  // Characters that are no hex digit are dropped silently, before the buffer is marked as
  // modified.
  if (Digit == MAX_UINTN) {
    return EFI_SUCCESS;
  }
  HEX_LINE_NODE *Line = gHexBuffer.CurrentLine;
  const UINTN LineNumber = gHexBuffer.BufferPosition.Row;
  const UINTN Byte = gHexBuffer.BufferPosition.Column;
  gHexBuffer.Modified = TRUE;
  gHexCurrentLineOnly = TRUE;
  if (Byte > Line->Size) {
    if (Line->Size >= HEX_LINE_BYTES) {
      return EFI_SUCCESS;
    }
    // The cursor stands past the last byte, so the digit starts a new one: typing a stores 0x0a
    // and leaves the cursor on the low digit, and a following 5 then gives 0xa5.
    Line->Data[Line->Size] = UINT8(Digit);
    Line->Size++;
    // The list ends with a line that has room.
    if (Line->Size == HEX_LINE_BYTES && LineAfter(Line) == NULL) {
      // The line just filled was the last, so an empty one is linked behind it to give the cursor
      // somewhere to go.
      if (HexBufferNewLine() == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      gHexBufferNeedsRedraw = TRUE;
    }
    HexBufferMoveCursor(LineNumber, Line->Size, FALSE);
    return EFI_SUCCESS;
  }
  // Digits shift in from the right, and the cast drops the old high digit: over 0x12, typing 3
  // gives 0x23 and then 4 gives 0x34. After the first digit the cursor moves to the low half,
  // after the second to the next byte.
  Line->Data[Byte - 1] = UINT8(Line->Data[Byte - 1] * 16 + Digit);
  if (gHexBuffer.HighNibble) {
    HexBufferMoveCursor(LineNumber, Byte, FALSE);
    return EFI_SUCCESS;
  }
  if (Byte < HEX_LINE_BYTES) {
    HexBufferMoveCursor(LineNumber, Byte + 1, TRUE);
    return EFI_SUCCESS;
  }
  if (NextLineOrNew() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gHexBufferNeedsRedraw = TRUE;
  HexBufferMoveCursor(LineNumber + 1, 1, TRUE);
  return EFI_SUCCESS;
}

// Deletes one byte at Offset; a redraw of the whole buffer unless the change stays in
// the last line.
EFI_STATUS DeleteOneByte(UINTN Offset)
{
  const BOOLEAN WasLast = OnLastLine() || Offset / HEX_LINE_BYTES + 1 == gHexBuffer.LineCount;
  // Removing a byte can also remove a line: 32 bytes take three lines, the last one empty, but 31
  // take two. The count is kept to notice this.
  const UINTN LinesBefore = gHexBuffer.LineCount;
  const EFI_STATUS Status = HexBufferDeleteBytes(Offset, 1, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexBuffer.Modified = TRUE;
  if (WasLast && gHexBuffer.LineCount == LinesBefore) {
    gHexCurrentLineOnly = TRUE;
  } else {
    gHexBufferNeedsRedraw = TRUE;
  }
  return EFI_SUCCESS;
}

// Just past the line's last byte when it holds fewer than Byte bytes, else Byte.
VOID MoveKeepingByte(UINTN LineNumber, UINTN Byte, BOOLEAN High)
{
  const HEX_LINE_NODE *Line = LineAt(LineNumber);
  if (Line != NULL && Line->Size < Byte) {
    HexBufferMoveCursor(LineNumber, Line->Size + 1, TRUE);
    return;
  }
  HexBufferMoveCursor(LineNumber, Byte, High);
}

EFI_STATUS HandleScanCode(UINT16 ScanCode)
{
  const UINTN LineNumber = gHexBuffer.BufferPosition.Row;
  const UINTN Byte = gHexBuffer.BufferPosition.Column;
  const BOOLEAN High = gHexBuffer.HighNibble;
  HEX_LINE_NODE *Line = gHexBuffer.CurrentLine;
  // A page is the number of rows between the top and bottom screen rows, 23 on a 25-row screen,
  // and never less than one.
  const UINTN Page = Rows() > 2 ? Rows() - 2 : 1;
  switch (ScanCode) {
  case SCAN_UP:
    if (LineNumber > 1) {
      // Lines above another line are full, so the byte column can be kept without a check; moving
      // down needs MoveKeepingByte because the last line may be short.
      HexBufferMoveCursor(LineNumber - 1, Byte, High);
    }
    return EFI_SUCCESS;
  case SCAN_DOWN:
    if (LineNumber < gHexBuffer.LineCount) {
      MoveKeepingByte(LineNumber + 1, Byte, High);
    }
    return EFI_SUCCESS;
  case SCAN_RIGHT:
    // One place past the last byte is the furthest the cursor may go, since that is where new
    // bytes are appended.
    if (Byte > Line->Size) {
      return EFI_SUCCESS;
    }
    if (Byte == HEX_LINE_BYTES) {
      if (LineAfter(Line) != NULL) {
        HexBufferMoveCursor(LineNumber + 1, 1, TRUE);
      }
      return EFI_SUCCESS;
    }
    HexBufferMoveCursor(LineNumber, Byte + 1, TRUE);
    return EFI_SUCCESS;
  case SCAN_LEFT:
    if (Byte > 1) {
      HexBufferMoveCursor(LineNumber, Byte - 1, TRUE);
    } else if (LineNumber > 1) {
      const HEX_LINE_NODE *Previous = LineBefore(Line);
      // Stepping back over a line start lands on the high digit of the previous line's last byte.
      HexBufferMoveCursor(LineNumber - 1, Previous != NULL && Previous->Size > 0 ? Previous->Size : 1, TRUE);
    }
    return EFI_SUCCESS;
  case SCAN_HOME:
    HexBufferMoveCursor(LineNumber, 1, TRUE);
    return EFI_SUCCESS;
  case SCAN_END:
    if (Line->Size == HEX_LINE_BYTES) {
      // A full line has no seventeenth place, so End stops on the low digit of its last byte
      // instead of past it.
      HexBufferMoveCursor(LineNumber, HEX_LINE_BYTES, FALSE);
    } else {
      HexBufferMoveCursor(LineNumber, Line->Size + 1, TRUE);
    }
    return EFI_SUCCESS;
  case SCAN_DELETE:
    if (Byte <= Line->Size) {
      return DeleteOneByte(HexBufferCursorOffset());
    }
    return EFI_SUCCESS;
  case SCAN_PAGE_UP:
    HexBufferMoveCursor(LineNumber > Page ? LineNumber - Page : 1, Byte, High);
    return EFI_SUCCESS;
  case SCAN_PAGE_DOWN: {
    // Subtracting first avoids an overflow in LineNumber + Page; the cursor's line does not exceed
    // the line count.
    const UINTN Target = gHexBuffer.LineCount - LineNumber > Page ? LineNumber + Page : gHexBuffer.LineCount;
    MoveKeepingByte(Target, Byte, High);
    return EFI_SUCCESS;
  }
  default:
    StatusLineSetMessage(u"Unknown Command");
    return EFI_SUCCESS;
  }
}

UINT8 InverseOf(UINT8 Attribute)
{
  // Swaps the foreground and background halves: 0x07 becomes 0x70.
  return UINT8(((Attribute & 0x0F) << 4) | ((Attribute >> 4) & 0x0F));
}

BOOLEAN IsSelected(UINTN ByteNumber)
{
  const UINTN Start = gHexEditor.SelectStart;
  const UINTN End = gHexEditor.SelectEnd;
  // Byte numbers are 1-based and both ends are included; a zero at either end means nothing is
  // selected.
  return Start != 0 && End != 0 && ByteNumber >= Start && ByteNumber <= End;
}

// The cells of line LineNumber (NULL: none), Columns of them.
VOID LineCells(const HEX_LINE_NODE *Line, UINTN LineNumber, CHAR16 *Cells, UINT8 *Attributes)
{
  const UINTN Width = Columns();
  const UINT8 Normal = gHexEditor.ColourAttribute;
  // Blanks the full width first, so a short or missing line also wipes what the row showed before.
  for (UINTN Column = 0; Column < Width; Column++) {
    Cells[Column] = u' ';
    Attributes[Column] = Normal;
  }
  if (Line == NULL) {
    return;
  }
  CHAR16 Offset[16];
  UnicodeFormat(Offset, sizeof(Offset), u"%8X ", (LineNumber - 1) * HEX_LINE_BYTES);
  for (UINTN Index = 0; Offset[Index] != CHAR_NULL && Index < Width; Index++) {
    Cells[Index] = Offset[Index];
  }
  for (UINTN Index = 0; Index < Line->Size; Index++) {
    // Each byte takes two digits and a space, with one more space before byte 9. Index 0 starts at
    // 0-based column 9 and index 8 at 34, matching the cursor arithmetic in HexBufferMoveCursor.
    const UINTN Column = FIRST_BYTE_COLUMN - 1 + 3 * Index + (Index >= 8 ? 1 : 0);
    const UINT8 Value = Line->Data[Index];
    const BOOLEAN Selected = IsSelected((LineNumber - 1) * HEX_LINE_BYTES + Index + 1);
    for (UINTN Digit = 0; Digit < 2 && Column + Digit < Width; Digit++) {
      Cells[Column + Digit] = HEX_DIGITS[Digit == 0 ? Value >> 4 : Value & 0x0F];
      Attributes[Column + Digit] = Selected ? InverseOf(Normal) : Normal;
    }
    if (CHARACTER_COLUMN + Index < Width) {
      Cells[CHARACTER_COLUMN + Index] = Value >= 0x20 ? CHAR16(Value) : u'.';
    }
  }
}

// Prints Count cells from Column of a row, a run of one attribute at a time.
VOID PrintCells(UINTN Row, UINTN Column, const CHAR16 *Cells, const UINT8 *Attributes, UINTN Count)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  const UINTN Saved = UINTN(Out->Mode->Attribute);
  // Row is 1-based here while Column is already 0-based, so only the row is shifted for the
  // console.
  Out->SetCursorPosition(Out, Column, Row - 1);
  UINTN Start = 0;
  while (Start < Count) {
    UINTN End = Start;
    // Extends the run while the attribute stays the same, so attributes 07 07 70 70 07 need three
    // prints instead of five.
    while (End < Count && Attributes[End] == Attributes[Start]) {
      End++;
    }
    Out->SetAttribute(Out, Attributes[Start]);
    PrintLiteral(Cells + Start, End - Start);
    Start = End;
  }
  Out->SetAttribute(Out, Saved);
}

VOID DrawRow(UINTN Row, const HEX_LINE_NODE *Line, UINTN LineNumber)
{
  CHAR16 Cells[ROW_CELLS];
  UINT8 Attributes[ROW_CELLS];
  LineCells(Line, LineNumber, Cells, Attributes);
  PrintCells(Row, 0, Cells, Attributes, Columns());
}

VOID DrawPointerCell(SCREEN_POSITION Cell, BOOLEAN Inverse)
{
  // Keeps the pointer off the top and bottom rows, which this buffer does not draw.
  if (Cell.Row < 2 || Cell.Row + 1 > Rows() || Cell.Column == 0 || Cell.Column > Columns()) {
    return;
  }
  CHAR16 Cells[ROW_CELLS];
  UINT8 Attributes[ROW_CELLS];
  // The cell is rebuilt from the buffer, so when the pointer leaves, the character returns with
  // its own attribute, including the inverse one of a selected byte.
  HexBufferRowCells(Cell.Row, Cells, Attributes);
  UINT8 Attribute = Attributes[Cell.Column - 1];
  if (Inverse) {
    Attribute = InverseOf(gHexEditor.ColourAttribute);
  }
  PrintCells(Cell.Row, Cell.Column - 1, Cells + Cell.Column - 1, &Attribute, 1);
}

// The cursor at its cell, visible; moved only when not there, so a round without a change
// writes nothing.
VOID ShowCursor(VOID)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Display positions count from 1, the console's cursor from 0.
  const UINTN Column = gHexBuffer.DisplayPosition.Column - 1;
  const UINTN Row = gHexBuffer.DisplayPosition.Row - 1;
  if (UINTN(Out->Mode->CursorColumn) != Column || UINTN(Out->Mode->CursorRow) != Row) {
    Out->SetCursorPosition(Out, Column, Row);
  }
  if (!Out->Mode->CursorVisible) {
    Out->EnableCursor(Out, TRUE);
  }
}

} // namespace

HEX_LINE_NODE *HexLineFromLink(LIST_LINK *Link)
{
  // Steps back from the embedded link to the node around it, so Link must belong to a line;
  // callers compare with the list head first. The signature check works only where assertions are
  // enabled.
  HEX_LINE_NODE *Line = BASE_CR(Link, HEX_LINE_NODE, Link);
  ASSERT(Line->Signature == HEX_LINE_SIGNATURE);
  return Line;
}

EFI_STATUS HexBufferInit(VOID)
{
  gHexBuffer = HEX_BUFFER_TEMPLATE;
  gHexBufferBackup = HEX_BUFFER_TEMPLATE;
  // The list head is a bare link in pool memory, separate from the lines; HexBufferFreeLines
  // empties it and HexBufferCleanup frees it.
  gHexBuffer.LineList = static_cast<LIST_LINK *>(PoolAllocZeroed(sizeof(LIST_LINK)));
  if (gHexBuffer.LineList == NULL) {
    return EFI_LOAD_ERROR;
  }
  ResetListHead(gHexBuffer.LineList);
  gHexBuffer.DisplayPosition = {2, 10};
  gHexBuffer.PointerPosition = {2, 10};
  gHexBuffer.BufferPosition = {1, 1};
  gHexBuffer.FirstVisibleRow = 1;
  gHexBuffer.FileSource = &gHexFileSource;
  gHexBuffer.DiskSource = &gHexDiskSource;
  gHexBuffer.MemorySource = &gHexMemorySource;
  gHexBufferNeedsRedraw = FALSE;
  gHexCurrentLineOnly = FALSE;
  gHexPointerNeedsRedraw = FALSE;
  FileSourceInit();
  DiskSourceInit();
  return EFI_ERROR(MemorySourceInit()) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS HexBufferCleanup(VOID)
{
  if (gHexBuffer.LineList != NULL) {
    // The lines go first, because they are reached through the head that is freed next.
    HexBufferFreeLines();
    PoolFree(gHexBuffer.LineList);
    gHexBuffer.LineList = nullptr;
  }
  FileSourceCleanup();
  DiskSourceCleanup();
  return EFI_SUCCESS;
}

VOID HexBufferFreeLines(VOID)
{
  if (gHexBuffer.LineList != NULL) {
    FreeLineList(gHexBuffer.LineList);
  }
  // These pointers led into the freed nodes. The cursor and window positions are left alone, so a
  // caller that refills the buffer must place the cursor again.
  gHexBuffer.FirstLine = nullptr;
  gHexBuffer.LineCount = 0;
  gHexBuffer.CurrentLine = nullptr;
}

EFI_STATUS HexBufferBackup(VOID)
{
  // Saves positions and state flags only; the lines are not copied, so this cannot undo an edit.
  gHexBufferBackup.PointerPosition = gHexBuffer.PointerPosition;
  gHexBufferBackup.BufferPosition = gHexBuffer.BufferPosition;
  gHexBufferBackup.DisplayPosition = gHexBuffer.DisplayPosition;
  gHexBufferBackup.FirstVisibleRow = gHexBuffer.FirstVisibleRow;
  gHexBufferBackup.HighNibble = gHexBuffer.HighNibble;
  gHexBufferBackup.Modified = gHexBuffer.Modified;
  gHexBufferBackup.BufferType = gHexBuffer.BufferType;
  switch (gHexBuffer.BufferType) {
  case HEX_BUFFER_FILE:
    return FileSourceBackup();
  case HEX_BUFFER_DISK:
    return DiskSourceBackup();
  case HEX_BUFFER_MEMORY:
    return MemorySourceBackup();
  default:
    return EFI_SUCCESS;
  }
}

HEX_LINE_NODE *HexBufferNewLine(VOID)
{
  HEX_LINE_NODE *Line = NewLineNode();
  if (Line == NULL) {
    return nullptr;
  }
  // The new line becomes the last, so the line before it should be full or the size and offset
  // arithmetic no longer fits.
  LinkAtTail(gHexBuffer.LineList, &Line->Link);
  gHexBuffer.LineCount++;
  if (gHexBuffer.FirstLine == NULL) {
    gHexBuffer.FirstLine = Line;
  }
  return Line;
}

UINTN HexBufferTotalSize(VOID)
{
  const HEX_LINE_NODE *Last = LastLine();
  if (Last == NULL) {
    return 0;
  }
  // Counts the lines before the last as full, which avoids walking the list: three lines with an
  // empty last one give 32.
  return (gHexBuffer.LineCount - 1) * HEX_LINE_BYTES + Last->Size;
}

UINTN HexBufferLinesToBytes(UINT8 *Buffer, UINTN Length)
{
  UINTN Copied = 0;
  if (gHexBuffer.LineList == NULL) {
    return 0;
  }
  for (LIST_LINK *Link = gHexBuffer.LineList->ForwardLink; Link != gHexBuffer.LineList && Copied < Length;
       Link = Link->ForwardLink) {
    const HEX_LINE_NODE *Line = HexLineFromLink(Link);
    // The line that straddles the limit gives the bytes that fit.
    const UINTN Take = Length - Copied < Line->Size ? Length - Copied : Line->Size;
    if (Take > 0) {
      CopyBuffer(Buffer + Copied, Line->Data, Take);
    }
    Copied += Take;
  }
  return Copied;
}

EFI_STATUS HexBufferBytesToLines(const UINT8 *Bytes, UINTN Length)
{
  LIST_LINK Lines;
  UINTN Count = 0;
  const EFI_STATUS Status = BuildLines(Bytes, Length, &Lines, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Splice the new lines at the end of the buffer's list.
  LIST_LINK *Head = gHexBuffer.LineList;
  LIST_LINK *First = Lines.ForwardLink;
  LIST_LINK *Last = Lines.BackLink;
  // The outer links of the new chain still point at the local head, which vanishes on return, so
  // both ends are tied to the buffer's own list.
  First->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = First;
  Last->ForwardLink = Head;
  Head->BackLink = Last;
  gHexBuffer.LineCount += Count;
  RefreshFirstLine();
  return EFI_SUCCESS;
}

EFI_STATUS HexBufferReplaceLines(const UINT8 *Bytes, UINTN Length)
{
  LIST_LINK Lines;
  UINTN Count = 0;
  // The new lines are built before the old ones are freed, so running out of memory leaves the
  // buffer as it was.
  const EFI_STATUS Status = BuildLines(Bytes, Length, &Lines, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HexBufferFreeLines();
  LIST_LINK *Head = gHexBuffer.LineList;
  Head->ForwardLink = Lines.ForwardLink;
  Head->BackLink = Lines.BackLink;
  // The first and last nodes still refer to the local head and are turned to the buffer's head
  // here.
  Head->ForwardLink->BackLink = Head;
  Head->BackLink->ForwardLink = Head;
  gHexBuffer.LineCount = Count;
  RefreshFirstLine();
  return EFI_SUCCESS;
}

EFI_STATUS HexBufferRead(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN FirstBlock, UINTN BlockCount,
                         UINTN MemoryOffset, UINTN MemorySize, UINT32 Type, BOOLEAN Quiet)
{
  // Set before the read and kept even if it fails; HexBufferBackup later picks the source to back
  // up by this value.
  gHexBuffer.BufferType = Type;
  switch (Type) {
  case HEX_BUFFER_FILE:
    return FileSourceRead(FileName, Quiet);
  case HEX_BUFFER_DISK:
    return DiskSourceRead(DiskName, FirstBlock, BlockCount, Quiet);
  case HEX_BUFFER_MEMORY:
    return MemorySourceRead(MemoryOffset, MemorySize, Quiet);
  default:
    return EFI_NOT_FOUND;
  }
}

EFI_STATUS HexBufferSave(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN FirstBlock, UINTN BlockCount,
                         UINTN MemoryOffset, UINTN MemorySize, UINT32 Type)
{
  switch (Type) {
  case HEX_BUFFER_FILE:
    return FileSourceWrite(FileName);
  case HEX_BUFFER_DISK:
    return DiskSourceWrite(DiskName, FirstBlock, BlockCount);
  case HEX_BUFFER_MEMORY:
    return MemorySourceWrite(MemoryOffset, MemorySize);
  default:
    return EFI_NOT_FOUND;
  }
}

VOID HexBufferMoveCursor(UINTN Line, UINTN Byte, BOOLEAN High)
{
  if (Line == 0) {
    Line = 1;
  }
  if (Line > gHexBuffer.LineCount && gHexBuffer.LineCount > 0) {
    Line = gHexBuffer.LineCount;
  }
  const UINTN Visible = Rows() > 2 ? Rows() - 2 : 1;
  UINTN ScreenRow = gHexBuffer.DisplayPosition.Row;
  if (Line > gHexBuffer.FirstVisibleRow + Visible - 1) {
    // The window scrolls; the screen row stays.
  } else if (Line < gHexBuffer.FirstVisibleRow) {
    if (Line + 1 < ScreenRow) {
      ScreenRow = Line + 1;
    }
  } else {
    ScreenRow = Line - gHexBuffer.FirstVisibleRow + 2;
  }
  if (ScreenRow < 2) {
    ScreenRow = 2;
  }
  if (ScreenRow > Line + 1) {
    ScreenRow = Line + 1;
  }
  // The line moves along the list from where the cursor was.
  HEX_LINE_NODE *Current = gHexBuffer.CurrentLine;
  UINTN From = gHexBuffer.BufferPosition.Row;
  if (Current == NULL) {
    Current = LineAt(Line);
  } else {
    // From must be the number of the line Current points to. Stepping both together makes a short
    // move cheap even deep in a long list.
    while (Current != NULL && From < Line) {
      Current = LineAfter(Current);
      From++;
    }
    while (Current != NULL && From > Line) {
      Current = LineBefore(Current);
      From--;
    }
  }
  gHexBuffer.CurrentLine = Current;
  gHexBuffer.BufferPosition = {Line, Byte};
  gHexBuffer.FirstVisibleRow = Line - ScreenRow + 2;
  // Byte 1 has its high digit at column 3 + 7 = 10; byte 9 gets the gap as well, 27 + 1 + 7 = 35.
  // The low digit lies one column further.
  gHexBuffer.DisplayPosition = {ScreenRow, 3 * Byte + (Byte > 8 ? 1 : 0) + (High ? 0 : 1) + 7};
  gHexBuffer.HighNibble = High;
}

UINTN HexBufferCursorOffset(VOID)
{
  return (gHexBuffer.BufferPosition.Row - 1) * HEX_LINE_BYTES + gHexBuffer.BufferPosition.Column - 1;
}

EFI_STATUS HexBufferHandleInput(const EFI_INPUT_KEY *Key)
{
  if (gHexBuffer.CurrentLine == NULL) {
    return EFI_LOAD_ERROR;
  }
  if (Key->ScanCode != SCAN_NULL) {
    return HandleScanCode(Key->ScanCode);
  }
  const CHAR16 Char = Key->UnicodeChar;
  if (Char == CHAR_NULL || Char == CHAR_TAB || Char == CHAR_LINEFEED || Char == CHAR_CARRIAGE_RETURN) {
    return EFI_SUCCESS;
  }
  if (Char == CHAR_BACKSPACE) {
    const UINTN Offset = HexBufferCursorOffset();
    // Backspace removes the byte before the cursor, and the delete moves the cursor back with it.
    // At offset 0 there is nothing to remove.
    return Offset == 0 ? EFI_SUCCESS : DeleteOneByte(Offset - 1);
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return EnterDigit(Char);
  }
  StatusLineSetMessage(u"Unknown Command");
  return EFI_SUCCESS;
}

VOID HexBufferFitSelection(VOID)
{
  const UINTN Size = HexBufferTotalSize();
  // The selection is 1-based and inclusive. With 15 bytes left, 10 to 20 shrinks to 10 to 15; with
  // 9 left it is dropped.
  if (gHexEditor.SelectStart > Size) {
    gHexEditor.SelectStart = 0;
    gHexEditor.SelectEnd = 0;
  } else if (gHexEditor.SelectEnd > Size) {
    gHexEditor.SelectEnd = Size;
  }
}

EFI_STATUS HexBufferDeleteBytes(UINTN Offset, UINTN Count, UINT8 *Copy)
{
  const UINTN Size = HexBufferTotalSize();
  // Count is tested first, so Size - Count cannot wrap, and no sum is formed that could overflow.
  if (Count > Size || Offset > Size - Count) {
    return EFI_LOAD_ERROR;
  }
  if (Size == 0 || Count == 0) {
    return EFI_SUCCESS;
  }
  const UINTN Cursor = HexBufferCursorOffset();
  UINT8 *Bytes = FlattenBuffer(Size, 0);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Copy != NULL) {
    CopyBuffer(Copy, Bytes + Offset, Count);
  }
  // Closes the gap by moving the tail down. Source and destination may overlap, so this depends on
  // CopyBuffer handling that.
  CopyBuffer(Bytes + Offset, Bytes + Offset + Count, Size - Offset - Count);
  const EFI_STATUS Status = HexBufferReplaceLines(Bytes, Size - Count);
  PoolFree(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN NewCursor = Cursor;
  // Deleting 4 bytes at offset 2 takes a cursor at 10 to 6, one at 4, inside the range, to 2, and
  // leaves one at 1 in place.
  if (Cursor >= Offset + Count) {
    NewCursor = Cursor - Count;
  } else if (Cursor >= Offset) {
    NewCursor = Offset;
  }
  MoveToOffset(NewCursor);
  HexBufferFitSelection();
  return EFI_SUCCESS;
}

EFI_STATUS HexBufferInsertBytes(UINTN Offset, UINTN Count, const UINT8 *Bytes)
{
  const UINTN Size = HexBufferTotalSize();
  // Offset may equal Size, which appends. The second test keeps Size + Count + 1, the size
  // FlattenBuffer allocates, from wrapping.
  if (Offset > Size || Count > MAX_UINTN - Size - 1) {
    return EFI_LOAD_ERROR;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  const UINTN Cursor = HexBufferCursorOffset();
  UINT8 *Flat = FlattenBuffer(Size, Count);
  if (Flat == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The tail must move up before the new bytes are copied, as they land where it stood.
  CopyBuffer(Flat + Offset + Count, Flat + Offset, Size - Offset);
  CopyBuffer(Flat + Offset, Bytes, Count);
  const EFI_STATUS Status = HexBufferReplaceLines(Flat, Size + Count);
  PoolFree(Flat);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A cursor at or behind the insertion point moves along with the byte it was on.
  MoveToOffset(Cursor >= Offset ? Cursor + Count : Cursor);
  return EFI_SUCCESS;
}

BOOLEAN HexColumnToByte(UINTN Column, UINTN *Byte, BOOLEAN *High)
{
  *High = FALSE;
  // Returns TRUE only for a column on a digit, but still gives a byte for the spaces: the gap
  // counts as byte 8. There is no right-hand limit, so column 59 already yields byte 17 and
  // callers must check the range.
  if (Column < FIRST_BYTE_COLUMN) {
    *Byte = 0;
    return FALSE;
  }
  if (Column == GAP_COLUMN) {
    *Byte = 8;
    return FALSE;
  }
  // Removing the gap leaves groups of three columns: remainder 0 is the high digit, 1 the low one,
  // 2 the space. Column 36 gives 25, hence byte 9, low digit.
  const UINTN Offset = Column < GAP_COLUMN ? Column - FIRST_BYTE_COLUMN : Column - FIRST_BYTE_COLUMN - 1;
  *Byte = Offset / 3 + 1;
  *High = Offset % 3 == 0;
  return Offset % 3 != 2;
}

VOID HexBufferRowCells(UINTN Row, CHAR16 *Cells, UINT8 *Attributes)
{
  // Screen row 2 shows the first visible line. Rows past the end find no line and come out blank.
  const UINTN LineNumber = gHexBuffer.FirstVisibleRow + Row - 2;
  LineCells(LineAt(LineNumber), LineNumber, Cells, Attributes);
}

EFI_STATUS HexBufferRefresh(VOID)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // A scroll shifts every row, so it forces a full redraw even if the key handler asked for the
  // current line alone.
  const BOOLEAN WindowMoved = gHexBuffer.FirstVisibleRow != gHexBufferBackup.FirstVisibleRow;
  if (gHexEditorFullRedraw || gHexBufferNeedsRedraw || gHexCurrentLineOnly || WindowMoved) {
    Out->EnableCursor(Out, FALSE);
    if (gHexCurrentLineOnly && !gHexBufferNeedsRedraw && !gHexEditorFullRedraw && !WindowMoved) {
      DrawRow(gHexBuffer.DisplayPosition.Row, gHexBuffer.CurrentLine, gHexBuffer.BufferPosition.Row);
    } else {
      LIST_LINK *Link = nullptr;
      const HEX_LINE_NODE *First = LineAt(gHexBuffer.FirstVisibleRow);
      // Lines exist but the window starts outside them. The cursor is shown again before leaving,
      // and the redraw flags stay set.
      if (First == NULL && gHexBuffer.LineCount > 0) {
        ShowCursor();
        return EFI_LOAD_ERROR;
      }
      Link = First != NULL ? const_cast<LIST_LINK *>(&First->Link) : gHexBuffer.LineList;
      UINTN LineNumber = gHexBuffer.FirstVisibleRow;
      // Looks up the first line once and follows the links from there, where a LineAt call for
      // each row would walk the list again. Rows left below the last line are cleared.
      for (UINTN Row = 2; Row + 1 <= Rows(); Row++) {
        if (Link != gHexBuffer.LineList) {
          DrawRow(Row, HexLineFromLink(Link), LineNumber);
          Link = Link->ForwardLink;
          LineNumber++;
        } else {
          ClearScreenRow(Row, gHexEditor.Columns, Rows());
        }
      }
    }
  }
  if (gHexEditor.Pointer.InUse && gHexPointerNeedsRedraw) {
    const SCREEN_POSITION Left = gHexBufferBackup.PointerPosition;
    const SCREEN_POSITION Now = gHexBuffer.PointerPosition;
    // The old cell is restored before the new one is inverted, and not at all if the pointer
    // stayed in its cell.
    if (Left.Row != Now.Row || Left.Column != Now.Column) {
      DrawPointerCell(Left, FALSE);
    }
    DrawPointerCell(Now, TRUE);
  }
  ShowCursor();
  gHexBufferNeedsRedraw = FALSE;
  gHexCurrentLineOnly = FALSE;
  gHexPointerNeedsRedraw = FALSE;
  return EFI_SUCCESS;
}
