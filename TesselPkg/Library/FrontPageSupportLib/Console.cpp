// Display widths and the centred pop-up box on the system table's console.
#include <Library/FrontPageSupportLib.h>

#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Measures strings in console columns and draws a centred, bordered box of text lines, optionally
// waiting for a key. ShowPopUpBox goes through its arguments twice, first to count and measure the
// lines, then to draw them with DrawBoxRow and, for lines that are too wide, DrawCutLine. Both
// passes rely on StrDisplayWidth, which gives bytes, so LineColumns halves its result. Cursor and
// attribute are put back afterwards, but the box stays on the screen.
constexpr CHAR16 kBoxHorizontal = 0x2500;
constexpr CHAR16 kBoxVertical = 0x2502;
constexpr CHAR16 kBoxTopLeft = 0x250C;
constexpr CHAR16 kBoxTopRight = 0x2510;
constexpr CHAR16 kBoxBottomLeft = 0x2514;
constexpr CHAR16 kBoxBottomRight = 0x2518;
// Rows taken by the borders and the one kept free below the box.
constexpr UINTN kBoxExtraRows = 3;
constexpr UINTN kBoxBorderColumns = 2;
constexpr UINTN kEllipsisLength = 3;

// Columns of a line; widths are kept in bytes, two per column.
UINTN LineColumns(const CHAR16 *Line)
{
  return StrDisplayWidth(Line, FALSE, 0, nullptr) / 2;
}

// One row of the box in Row: the fill character between two border characters.
VOID DrawBoxRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, CHAR16 *Row, UINTN Width, CHAR16 Left, CHAR16 Fill, CHAR16 Right,
                UINTN Column, UINTN RowNumber)
{
  // Row needs room for Width + 3 characters: the inside, two borders and the terminator.
  FillBuffer16(Row, (Width + kBoxBorderColumns) * sizeof(CHAR16), Fill);
  Row[0] = Left;
  Row[Width + 1] = Right;
  Row[Width + kBoxBorderColumns] = u'\0';
  Out->SetCursorPosition(Out, Column, RowNumber);
  Out->OutputString(Out, Row);
}

// A line too wide for the box: the characters that fit, less three, then "...".
VOID DrawCutLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const CHAR16 *Line, UINTN Width, UINTN Column, UINTN RowNumber)
{
  UINTN Fits = 0;
  // The line is known to be wider than Width, so the limit is hit and Fits gets the index of the
  // first character that does not fit. A plain 12-character line at Width 10 gives Fits 10, Kept 7
  // and then three dots.
  StrDisplayWidth(Line, TRUE, Width, &Fits);
  CHAR16 *Cut = static_cast<CHAR16 *>(PoolAllocZeroed((Fits + 1) * sizeof(CHAR16)));
  ASSERT(Cut != NULL);
  if (Cut == NULL) {
    return;
  }
  // Fewer than three characters fit: only the dots are shown.
  UINTN Kept = Fits > kEllipsisLength ? Fits - kEllipsisLength : 0;
  StrnCpyS(Cut, Fits + 1, Line, Kept);
  // The count also limits the dots: if only two characters fit, Kept is 0 and two dots are shown.
  StrnCatS(Cut, Fits + 1, u"...", Fits - Kept);
  Out->SetCursorPosition(Out, Column, RowNumber);
  Out->OutputString(Out, Cut);
  PoolFree(Cut);
}

VOID WaitForKey(EFI_INPUT_KEY *Key)
{
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST->ConIn;
  while (TRUE) {
    EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (!EFI_ERROR(Status)) {
      return;
    }
    // ReadKeyStroke does not block. The event only says that a key has arrived, so the loop goes
    // round again to fetch it.
    if (Status == EFI_NOT_READY) {
      UINTN Index = 0;
      gBS->WaitForEvent(1, &In->WaitForKey, &Index);
    }
  }
}

} // namespace

// Markers take no columns themselves but set the step for what follows, 2 after a wide one and 1
// after a narrow one: three plain characters, a wide marker and two more make 7 columns, returned
// as 14. MaxWidth is in columns, and Offset is written only when the limit is exceeded.
UINTN EFIAPI StrDisplayWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset)
{
  if (String == NULL) {
    return 0;
  }
  UINTN Index = 0;
  UINTN Count = 0;
  UINTN Step = 1;
  while (TRUE) {
    for (; String[Index] != u'\0' && String[Index] != DISPLAY_NARROW_MARKER && String[Index] != DISPLAY_WIDE_MARKER;
         Index++) {
      Count += Step;
      if (LimitLen && Count > MaxWidth) {
        break;
      }
    }
    if (String[Index] == u'\0') {
      return Count * 2;
    }
    if (LimitLen && Count > MaxWidth) {
      if (Offset != NULL) {
        *Offset = Index;
      }
      return Count * 2;
    }
    Step = String[Index] == DISPLAY_WIDE_MARKER ? 2 : 1;
    Index++;
    if (String[Index] == u'\0') {
      return Count * 2;
    }
  }
}

// The lines are CHAR16 strings and the list must end with NULL, which is what stops the first
// pass. With a null Key the function returns without waiting.
VOID EFIAPI ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...)
{
  VA_LIST Marker;
  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  VA_START(Marker, Key);
  for (const CHAR16 *Line = VA_ARG(Marker, const CHAR16 *); Line != NULL; Line = VA_ARG(Marker, const CHAR16 *)) {
    NumberOfLines++;
    UINTN Columns = LineColumns(Line);
    if (Columns > MaxLength) {
      MaxLength = Columns;
    }
  }
  VA_END(Marker);
  ASSERT(NumberOfLines != 0);
  ASSERT(MaxLength != 0);
  if (NumberOfLines == 0 || MaxLength == 0) {
    return;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Saved;
  // Mode points to the console's live state, which the calls below change, so a copy has to be
  // taken first.
  CopyBuffer(&Saved, Out->Mode, sizeof(Saved));
  UINTN Columns = 0;
  UINTN Rows = 0;
  Out->QueryMode(Out, static_cast<UINTN>(Saved.Mode), &Columns, &Rows);
  // Too small a console for a border and one row: the sizes below would wrap.
  if (Rows <= kBoxExtraRows || Columns <= kBoxBorderColumns) {
    return;
  }
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, Attribute);

  // Lines beyond the available rows are left out. On an 80 by 25 console, three lines of at most
  // 20 columns give Top (25 - 3 - 3) / 2 = 9 and Left (80 - 20 - 2) / 2 = 29.
  UINTN ShownLines = NumberOfLines < Rows - kBoxExtraRows ? NumberOfLines : Rows - kBoxExtraRows;
  UINTN Width = MaxLength < Columns - kBoxBorderColumns ? MaxLength : Columns - kBoxBorderColumns;
  UINTN Top = (Rows - kBoxExtraRows - ShownLines) / 2;
  UINTN Left = (Columns - Width - kBoxBorderColumns) / 2;
  CHAR16 *Row = static_cast<CHAR16 *>(PoolAllocZeroed((Width + 3) * sizeof(CHAR16)));
  ASSERT(Row != NULL);
  // If the allocation fails no box appears, yet the console is still restored and the key still
  // awaited.
  if (Row != NULL) {
    DrawBoxRow(Out, Row, Width, kBoxTopLeft, kBoxHorizontal, kBoxTopRight, Left, Top);
    VA_START(Marker, Key);
    for (UINTN Index = 0; Index < ShownLines; Index++) {
      const CHAR16 *Line = VA_ARG(Marker, const CHAR16 *);
      UINTN RowNumber = Top + 1 + Index;
      // The blank row goes first, since the text is then written over its middle.
      DrawBoxRow(Out, Row, Width, kBoxVertical, u' ', kBoxVertical, Left, RowNumber);
      UINTN Length = LineColumns(Line);
      if (Length <= Width) {
        // An odd remainder goes to the right: 5 columns in 20 leave 7 blanks before the text and 8
        // after it.
        Out->SetCursorPosition(Out, Left + 1 + (Width - Length) / 2, RowNumber);
        Out->OutputString(Out, Line);
      } else {
        DrawCutLine(Out, Line, Width, Left + 1, RowNumber);
      }
    }
    VA_END(Marker);
    DrawBoxRow(Out, Row, Width, kBoxBottomLeft, kBoxHorizontal, kBoxBottomRight, Left, Top + 1 + ShownLines);
    PoolFree(Row);
  }

  Out->EnableCursor(Out, Saved.CursorVisible);
  Out->SetCursorPosition(Out, static_cast<UINTN>(Saved.CursorColumn), static_cast<UINTN>(Saved.CursorRow));
  Out->SetAttribute(Out, static_cast<UINTN>(Saved.Attribute));
  if (Key != NULL) {
    WaitForKey(Key);
  }
}
