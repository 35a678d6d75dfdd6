// The page frame's inner work: the screen check, the form class scan, the banner, the
// title and footer boxes, the hot-key help and the formatted output.
#include "CustomizedDisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Measures the page frame, finds out which class of form is shown and draws everything around the
// statement area. CheckScreenLayout has to run first, since it sets mFrameArea and mFooterHeight,
// from which the area and drawing routines take their coordinates. ScanFormClass then sets
// mFormClass and fills gBannerData from the form's opcodes, and StatementAreaOf,
// DrawTitleAndFooter and DrawBanner use those results. Text output ends in DrawFormattedAt, which
// pads from mSpaceBuffer, so that buffer must exist before padded text is drawn. The frame's right
// column and bottom row are exclusive bounds.
EFI_SCREEN_DESCRIPTOR mFrameArea;
UINT16 mFormClass = FORM_CLASS_SETUP;
// Rows of the footer box, both edges included; the frame's last row lies below the box and is not
// counted. In a 25-row frame a height of 4 puts the box on rows 20 to 23.
UINTN mFooterHeight;
// Allocated zeroed at the first accepted banner opcode. A cell of 0 means no text, and a later
// opcode for the same cell replaces the id.
UINT16 *gBannerData;
BOOLEAN mFirstPaint = TRUE;
CHAR16 *mSpaceBuffer;
EFI_HII_HANDLE mCDLStringPackHandle;
CHAR16 *mFrameStrings[FRAME_STRING_COUNT];

namespace {

constexpr EFI_GUID mFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};

// Smallest statement area the layout's widths and help pages hold in.
constexpr UINTN kMinimumStatementWidth = 21;
constexpr UINTN kMinimumStatementRows = 3;

// In bytes, so a formatted text can have at most 32767 characters and its terminator.
constexpr UINTN kFormattedBufferSize = 0x10000;

constexpr CHAR16 kBoxHorizontal = 0x2500;
constexpr CHAR16 kBoxVertical = 0x2502;
constexpr CHAR16 kBoxTopLeft = 0x250C;
constexpr CHAR16 kBoxTopRight = 0x2510;
constexpr CHAR16 kBoxBottomLeft = 0x2514;
constexpr CHAR16 kBoxBottomRight = 0x2518;

// The low seven bits are the length; in IFR the eighth bit of that byte marks a scope and must not
// count. 0x97 gives 23.
UINTN OpCodeLength(const EFI_IFR_OP_HEADER *OpCode)
{
  return OpCode->Length & 0x7F;
}

// Marks the form as front page when the form set's own GUID or one of its class GUIDs matches.
// Otherwise mFormClass keeps its value, so an earlier match is not undone.
VOID ScanFormSetOpcode(const EFI_IFR_OP_HEADER *OpCode)
{
  const UINTN Length = OpCodeLength(OpCode);
  if (Length < sizeof(EFI_IFR_FORM_SET)) {
    return;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(OpCode);
  EFI_GUID Guid;
  CopyBuffer(&Guid, Bytes + OFFSET_OF(EFI_IFR_FORM_SET, Guid), sizeof(Guid));
  if (CompareGuid(&Guid, &mFrontPageFormSetGuid)) {
    mFormClass = FORM_CLASS_FRONT_PAGE;
    return;
  }
  // The low two flag bits count the class GUIDs, 0 to 3, that follow the fixed part. Each must lie
  // wholly inside the opcode: after 23 fixed bytes, a length of 39 holds one, and a claimed second
  // one, ending at 55, stops the scan.
  const UINTN Count = Bytes[OFFSET_OF(EFI_IFR_FORM_SET, Flags)] & 3;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Offset = sizeof(EFI_IFR_FORM_SET) + Index * sizeof(EFI_GUID);
    if (Offset + sizeof(EFI_GUID) > Length) {
      return;
    }
    CopyBuffer(&Guid, Bytes + Offset, sizeof(Guid));
    if (CompareGuid(&Guid, &mFrontPageFormSetGuid)) {
      mFormClass = FORM_CLASS_FRONT_PAGE;
      return;
    }
  }
}

VOID ScanExtendedOpcode(const EFI_IFR_OP_HEADER *OpCode)
{
  if (OpCode == nullptr) {
    return;
  }
  if (OpCode->OpCode == EFI_IFR_FORM_SET_OP) {
    ScanFormSetOpcode(OpCode);
    return;
  }
  const UINTN Length = OpCodeLength(OpCode);
  // The length must exceed the fixed part, because Extension[0] is read before the room is checked
  // any further.
  if (OpCode->OpCode != EFI_IFR_GUID_OP || Length <= sizeof(EFI_IFR_GUID)) {
    return;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(OpCode);
  EFI_GUID Guid;
  CopyBuffer(&Guid, Bytes + OFFSET_OF(EFI_IFR_GUID, Guid), sizeof(Guid));
  if (!CompareGuid(&Guid, &gIfrLabelExtensionGuid)) {
    return;
  }
  const UINT8 *Extension = Bytes + sizeof(EFI_IFR_GUID);
  const UINTN Room = Length - sizeof(EFI_IFR_GUID);
  // The kind byte and a 16-bit class make three bytes. Classes other than the front page leave
  // mFormClass alone.
  if (Extension[0] == EFI_IFR_EXTEND_OP_CLASS && Room >= 3) {
    if (LoadUnaligned16(reinterpret_cast<const UINT16 *>(Extension + 1)) == FORM_CLASS_FRONT_PAGE) {
      mFormClass = FORM_CLASS_FRONT_PAGE;
    }
    return;
  }
  // A banner entry takes six bytes: the kind, a 16-bit string id, a 16-bit line and the alignment.
  // It is taken only once the class is front page, so the opcode that sets the class must be
  // scanned before the banner lines.
  if (Extension[0] != EFI_IFR_EXTEND_OP_BANNER || Room < 6 || mFormClass != FORM_CLASS_FRONT_PAGE) {
    return;
  }
  const UINT16 Title = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Extension + 1));
  const UINT16 Line = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Extension + 3));
  const UINT8 Alignment = Extension[5];
  if (Line >= BANNER_ROWS || Alignment >= BANNER_COLUMNS) {
    return;
  }
  if (gBannerData == nullptr) {
    gBannerData = static_cast<UINT16 *>(PoolAllocZeroed(BANNER_ROWS * BANNER_COLUMNS * sizeof(UINT16)));
    ASSERT(gBannerData != nullptr);
    if (gBannerData == nullptr) {
      return;
    }
  }
  gBannerData[Line * BANNER_COLUMNS + Alignment] = Title;
}

// Goes at most one level down: the inner call passes FALSE, so lists nested deeper are not
// followed.
VOID ScanStatementList(LIST_LINK *List, BOOLEAN WithNested)
{
  for (LIST_LINK *Link = GetFirstNode(List); !IsHeadNode(List, Link); Link = GetNodeAfter(List, Link)) {
    DISPLAY_STATEMENT *Statement = BASE_CR(Link, DISPLAY_STATEMENT, Link);
    ScanExtendedOpcode(Statement->OpCode);
    if (WithNested) {
      ScanStatementList(&Statement->NestedList, FALSE);
    }
  }
}

// Only the left corner sets the cursor; the rest relies on the cursor advancing, so nothing else
// may print in between. In a frame of columns 0 to 79 this gives a corner, 78 line characters and
// a corner in column 79.
VOID DrawBoxEdge(UINTN Row, CHAR16 Left, CHAR16 Right)
{
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN R = mFrameArea.RightColumn;
  DrawCharAt(L, Row, Left);
  for (UINTN Column = L + 1; Column < R - 1; Column++) {
    DrawCharAt(DRAW_AT_CURSOR, Row, kBoxHorizontal);
  }
  DrawCharAt(DRAW_AT_CURSOR, Row, Right);
}

VOID DrawBoxSides(UINTN Row)
{
  DrawCharAt(mFrameArea.LeftColumn, Row, kBoxVertical);
  DrawCharAt(mFrameArea.RightColumn - 1, Row, kBoxVertical);
}

// Writes Count spaces at the cursor, in pieces of the space buffer.
VOID WriteSpaces(UINTN Count)
{
  while (Count > 0) {
    // A run longer than the buffer is split: 2500 spaces go out as 1000, 1000 and 500.
    const UINTN Piece = Count < SPACE_BUFFER_LENGTH ? Count : SPACE_BUFFER_LENGTH;
    mSpaceBuffer[Piece] = 0;
    gST->ConOut->OutputString(gST->ConOut, mSpaceBuffer);
    mSpaceBuffer[Piece] = u' ';
    Count -= Piece;
  }
}

} // namespace

// The result is borrowed from the shared table or is a literal, so the caller must not free it.
const CHAR16 *FrameText(EFI_STRING_ID Id)
{
  if (Id < FRAME_STRING_COUNT && mFrameStrings[Id] != nullptr) {
    return mFrameStrings[Id];
  }
  return u"!";
}

// The caller frees the result with PoolFree. It can still be null when the fallback copy cannot be
// allocated, so callers test it.
CHAR16 *GetFrameString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle)
{
  CHAR16 *Text = FetchHiiString(Handle, Id, nullptr);
  if (Text == nullptr) {
    Text = static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"!"), u"!"));
  }
  return Text;
}

// The width markers take no column themselves; each sets the width of the characters after it, and
// text starts narrow. Two plain characters give 2 * 2 + 2 = 6 bytes, two after WIDE_CHAR give 2 *
// 4 + 2 = 10.
UINTN FrameStringWidth(const CHAR16 *Text)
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

VOID SetConsoleAttribute(UINTN Attribute)
{
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

UINTN CountHotKeys(DISPLAY_FORM *FormData)
{
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&FormData->HotKeyList); !IsHeadNode(&FormData->HotKeyList, Link);
       Link = GetNodeAfter(&FormData->HotKeyList, Link)) {
    Count++;
  }
  return Count;
}

EFI_STATUS CheckScreenLayout(DISPLAY_FORM *FormData)
{
  const UINTN HotKeys = CountHotKeys(FormData);
  // Three hot keys share a row: up to 2 keys need height 4, 3 to 5 keys need 5, and 6 keys need 6.
  mFooterHeight = HotKeys == 0 ? 4 : HotKeys / 3 + 4;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = gST->ConOut->QueryMode(gST->ConOut, UINTN(gST->ConOut->Mode->Mode), &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole screen is the default, and it stays in place when the form's own area is refused
  // below.
  mFrameArea = {0, Columns, 0, Rows};
  const EFI_SCREEN_DESCRIPTOR *Area = FormData->ScreenArea;
  if (Area == nullptr) {
    return EFI_SUCCESS;
  }
  // The order comparisons come before the subtractions, which would otherwise wrap as unsigned
  // values. With a footer height of 4, an area of 14 rows is refused and one of 15 is accepted.
  if (Area->RightColumn > Columns || Area->BottomRow > Rows || Area->LeftColumn >= Area->RightColumn ||
      Area->RightColumn - Area->LeftColumn < 3 || Area->TopRow >= Area->BottomRow ||
      Area->BottomRow - Area->TopRow <= mFooterHeight + 10) {
    return EFI_INVALID_PARAMETER;
  }
  mFrameArea = *Area;
  return EFI_SUCCESS;
}

// The statement area of the checked frame for the scanned class; refused when its
// columns or rows are too few for the layout.
EFI_STATUS StatementAreaOf(EFI_SCREEN_DESCRIPTOR *Screen)
{
  // The banner takes six rows at the top, the title box three.
  const UINTN Top = mFrameArea.TopRow + (mFormClass == FORM_CLASS_FRONT_PAGE ? 6 : 3);
  // Written as a sum so that a short frame cannot wrap below zero. A setup form at row 0 with a
  // footer of 4 needs 4 + 1 + 3 + 2 + 3 = 13 rows; with 25 rows its area runs from row 3 up to,
  // but not including, row 20.
  if (mFrameArea.BottomRow < mFooterHeight + 1 + Top + 2 + kMinimumStatementRows ||
      mFrameArea.RightColumn - mFrameArea.LeftColumn < kMinimumStatementWidth) {
    return EFI_INVALID_PARAMETER;
  }
  Screen->LeftColumn = mFrameArea.LeftColumn;
  Screen->RightColumn = mFrameArea.RightColumn;
  Screen->TopRow = Top;
  Screen->BottomRow = mFrameArea.BottomRow - mFooterHeight - 1;
  return EFI_SUCCESS;
}

VOID ScanFormClass(DISPLAY_FORM *FormData)
{
  // Reset for every scan, because the opcode scans only ever raise the class to front page. The
  // extra statements go first, so a class found there already holds when banner lines in the
  // statement list are reached.
  mFormClass = FORM_CLASS_SETUP;
  ScanStatementList(&FormData->ExtraStatementList, FALSE);
  ScanStatementList(&FormData->StatementList, TRUE);
}

VOID DrawBanner(DISPLAY_FORM *FormData)
{
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN W = mFrameArea.RightColumn - L;
  const UINTN T = mFrameArea.TopRow;
  BlankLines(L, mFrameArea.RightColumn, T, T + BANNER_ROWS - 1, 0x71);
  if (gBannerData == nullptr) {
    return;
  }
  // Start columns for the three alignments; texts begin there and are not centred. With L = 0 and
  // W = 80 they are 1, 26 and 53.
  const UINTN Columns[BANNER_COLUMNS] = {L + 1, L + W / 3, L + 2 * W / 3};
  for (UINTN Line = 0; Line < BANNER_ROWS; Line++) {
    for (UINTN Alignment = 0; Alignment < BANNER_COLUMNS; Alignment++) {
      const UINT16 Id = gBannerData[Line * BANNER_COLUMNS + Alignment];
      if (Id == 0) {
        continue;
      }
      CHAR16 *Text = GetFrameString(Id, FormData->HiiHandle);
      if (Text != nullptr) {
        DrawTextAt(Columns[Alignment], T + Line, Text);
        PoolFree(Text);
      }
    }
  }
}

VOID DrawTitleAndFooter(DISPLAY_FORM *FormData)
{
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN R = mFrameArea.RightColumn;
  const UINTN T = mFrameArea.TopRow;
  const UINTN B = mFrameArea.BottomRow;
  const UINTN F = mFooterHeight;
  // A front page gets neither box; only the rows the footer box would cover are blanked.
  if (mFormClass == FORM_CLASS_FRONT_PAGE) {
    BlankLines(L, R, B - F - 1, B - 2, 0x07);
    return;
  }
  SetConsoleAttribute(0x1F);
  DrawBoxEdge(T, kBoxTopLeft, kBoxTopRight);
  DrawBoxSides(T + 1);
  CHAR16 *Title = GetFrameString(FormData->TitleId, FormData->HiiHandle);
  if (Title != nullptr) {
    const UINTN Length = StrLen(Title);
    // Centres the title without letting the subtraction wrap, and keeps it right of the left side
    // line. A 9-character title in columns 0 to 79 starts at (80 - 10) / 2 = 35.
    UINTN Start = L + R > Length + 1 ? (L + R - (Length + 1)) / 2 : L + 1;
    if (Start < L + 1) {
      Start = L + 1;
    }
    SetConsoleAttribute(0x1F);
    // Blanks before the title and padding after it fill the row between the side lines, so nothing
    // of an earlier title remains.
    if (Start > L + 1) {
      DrawPaddedTextAt(L + 1, T + 1, u"", Start - L - 1);
    }
    DrawPaddedTextAt(Start, T + 1, Title, R - 1 > Start ? R - 1 - Start : 0);
    PoolFree(Title);
  }
  SetConsoleAttribute(0x1F);
  DrawBoxEdge(T + 2, kBoxBottomLeft, kBoxBottomRight);
  DrawBoxEdge(B - F - 1, kBoxTopLeft, kBoxTopRight);
  for (UINTN Row = B - F; Row <= B - 3; Row++) {
    DrawBoxSides(Row);
  }
  DrawBoxEdge(B - 2, kBoxBottomLeft, kBoxBottomRight);
}

// Fills cells from right to left and rows from the bottom up. For 80 columns from 0 the cells
// start at 52, 26 and 2 with widths 25, 26 and 24; the fourth key goes back to the right cell, one
// row higher. With Show FALSE the same cells are blanked.
VOID DrawHotKeyHelp(DISPLAY_FORM *FormData, BOOLEAN Show)
{
  const UINTN L = mFrameArea.LeftColumn;
  const UINTN B = mFrameArea.BottomRow;
  const UINTN W3 = (mFrameArea.RightColumn - L) / 3;
  const UINTN CellColumn[3] = {L + 2 * W3, L + W3, L + 2};
  const UINTN CellWidth[3] = {W3 - 1, W3, W3 - 2};
  SetConsoleAttribute(0x07);
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&FormData->HotKeyList); !IsHeadNode(&FormData->HotKeyList, Link);
       Link = GetNodeAfter(&FormData->HotKeyList, Link), Index++) {
    DISPLAY_HOT_KEY *HotKey = BASE_CR(Link, DISPLAY_HOT_KEY, Link);
    const UINTN Row = B - 4 - Index / 3;
    const UINTN Cell = Index % 3;
    if (!Show || HotKey->HelpString == nullptr) {
      DrawPaddedTextAt(CellColumn[Cell], Row, u"", CellWidth[Cell]);
      continue;
    }
    // Cut to the cell for printing; the browser's text is put back.
    CHAR16 *Help = HotKey->HelpString;
    const UINTN Length = StrLen(Help);
    CHAR16 Kept = 0;
    // The string is changed in place, so it must be writable, and no exit may come between the cut
    // and the restore.
    if (Length > CellWidth[Cell]) {
      Kept = Help[CellWidth[Cell]];
      Help[CellWidth[Cell]] = 0;
    }
    DrawPaddedTextAt(CellColumn[Cell], Row, Help, CellWidth[Cell]);
    if (Length > CellWidth[Cell]) {
      Help[CellWidth[Cell]] = Kept;
    }
  }
  if (!Show) {
    return;
  }
  // Index now equals the number of hot keys, so this is the row the next key would use. Its right
  // and middle cells are blanked where no key filled them.
  const UINTN Row = B - 4 - Index / 3;
  if (Index % 3 == 0) {
    DrawPaddedTextAt(CellColumn[0], Row, u"", CellWidth[0]);
    DrawPaddedTextAt(CellColumn[1], Row, u"", CellWidth[1]);
  } else if (Index % 3 == 1) {
    DrawPaddedTextAt(CellColumn[1], Row, u"", CellWidth[1]);
  }
}

// Prints the text in runs split at the width markers, then pads it to Width columns. Width is a
// minimum: longer text is not cut here. The result counts characters and padding spaces, but not
// markers.
UINTN EFIAPI DrawFormattedAt(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...)
{
  CHAR16 *Buffer = static_cast<CHAR16 *>(PoolAlloc(kFormattedBufferSize));
  ASSERT(Buffer != nullptr);
  if (Buffer == nullptr || Format == nullptr) {
    return 0;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeFormatV(Buffer, kFormattedBufferSize, Format, Marker);
  VA_END(Marker);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // When printing at the cursor, Row has no effect.
  if (Column != DRAW_AT_CURSOR) {
    Out->SetCursorPosition(Out, Column, Row);
  }
  const UINTN Attribute = UINTN(Out->Mode->Attribute) & ~UINTN(EFI_WIDE_ATTRIBUTE);
  Out->SetAttribute(Out, Attribute);
  UINTN Printed = 0;
  UINTN Columns = 0;
  UINTN Glyph = 1;
  CHAR16 *Run = Buffer;
  for (CHAR16 *Cursor = Buffer;; Cursor++) {
    const CHAR16 Char = *Cursor;
    if (Char != 0 && Char != NARROW_CHAR && Char != WIDE_CHAR) {
      Printed++;
      Columns += Glyph;
      continue;
    }
    *Cursor = 0;
    // The marker was just overwritten with a terminator, so the run prints as a string of its own.
    // A text that begins with a marker has an empty first run, which is skipped.
    if (*Run != 0) {
      Out->OutputString(Out, Run);
    }
    if (Char == 0) {
      break;
    }
    Glyph = Char == WIDE_CHAR ? 2 : 1;
    Out->SetAttribute(Out, Glyph == 2 ? Attribute | EFI_WIDE_ATTRIBUTE : Attribute);
    Run = Cursor + 1;
  }
  Out->SetAttribute(Out, Attribute);
  // Padding is reckoned in columns, not characters: two wide characters in a Width of 10 leave 6
  // spaces, and 8 is returned. The comparison also keeps the subtraction from wrapping.
  if (Width > Columns) {
    WriteSpaces(Width - Columns);
    Printed += Width - Columns;
  }
  PoolFree(Buffer);
  return Printed;
}

UINTN EFIAPI DrawTextAt(UINTN Column, UINTN Row, const CHAR16 *Text)
{
  return DrawFormattedAt(0, Column, Row, u"%s", Text);
}

UINTN EFIAPI DrawPaddedTextAt(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width)
{
  return DrawFormattedAt(Width, Column, Row, u"%s", Text);
}

UINTN EFIAPI DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character)
{
  return DrawFormattedAt(0, Column, Row, u"%c", Character);
}
