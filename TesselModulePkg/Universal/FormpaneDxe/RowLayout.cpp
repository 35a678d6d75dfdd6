// The rows on the statement area: columns, the cutting of texts into lines, the lines a
// row takes, drawing a row, which rows take the highlight, the highlight memory kept
// between forms, and the steps the form loop moves and scrolls with.
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Turns the rows in gMenuOption into screen lines. CutLineByWidth does all line breaking, so
// measuring, drawing and help formatting agree on where a text breaks. MeasureRow raises each
// row's LineCount from its texts, and the placing and stepping code adds those counts up to decide
// what fits in gStatementArea, so counts must be right before a top or highlight is chosen.
// DrawMenuRow draws from a row's stored position and raises the count again if needed.
// LocateHighlightAndTop reads gHighligthMenuInfo to restore the last position on a form, then
// RememberHighlight overwrites it for the next time.
constexpr CHAR16 kNarrowMarker = 0xFFF0;
constexpr CHAR16 kWideMarker = 0xFFF1;
constexpr CHAR16 kReferenceMark = 0x25BA;

UINT8 RowOpCode(const MENU_ROW *Row)
{
  return Row->Statement->OpCode->OpCode;
}

// The second text of a text statement, 0 for none.
EFI_STRING_ID TextTwoOf(const MENU_ROW *Row)
{
  const EFI_IFR_OP_HEADER *OpCode = Row->Statement->OpCode;
  if (OpCode->OpCode != EFI_IFR_TEXT_OP || OpCodeLength(OpCode) < sizeof(EFI_IFR_TEXT)) {
    return 0;
  }
  return LoadUnaligned16(
      reinterpret_cast<const UINT16 *>(reinterpret_cast<const UINT8 *>(OpCode) + OFFSET_OF(EFI_IFR_TEXT, TextTwo)));
}

BOOLEAN IsEmptyText(const CHAR16 *Text)
{
  // GetStringWidth gives two per column plus two for the terminator, so 2 is a text with no
  // visible column, such as one holding only a width marker.
  return Text == nullptr || GetStringWidth(Text) <= 2;
}

// The question id of an opcode long enough to carry a question header, else 0.
UINT16 QuestionIdOf(const EFI_IFR_OP_HEADER *OpCode)
{
  // A question opcode starts with 13 bytes: the 2-byte header, prompt, help, question id, store id
  // and store offset of 2 bytes each, and a flags byte. The id is therefore at offset 6.
  if (OpCodeLength(OpCode) < 13) {
    return 0;
  }
  return LoadUnaligned16(reinterpret_cast<const UINT16 *>(reinterpret_cast<const UINT8 *>(OpCode) + 6));
}

BOOLEAN SameOpCode(const EFI_IFR_OP_HEADER *First, const EFI_IFR_OP_HEADER *Second)
{
  const UINTN Length = OpCodeLength(First);
  return Length == OpCodeLength(Second) && CompareBuffer(First, Second, Length) == 0;
}

// Rows before Link whose opcode has the same bytes as its own.
UINTN IdenticalOpCodesBefore(LIST_LINK *Link)
{
  const EFI_IFR_OP_HEADER *OpCode = MenuRowOf(Link)->Statement->OpCode;
  UINTN Count = 0;
  // Link has to be a row of gMenuOption, because only reaching it ends the walk. For the third of
  // three equal subtitles the count is 2.
  for (LIST_LINK *Other = GetFirstNode(&gMenuOption); Other != Link; Other = GetNodeAfter(&gMenuOption, Other)) {
    if (SameOpCode(MenuRowOf(Other)->Statement->OpCode, OpCode)) {
      Count++;
    }
  }
  return Count;
}

// Stores what finds this row again after the list is rebuilt: the question id if it has one,
// otherwise a pool copy of its opcode plus its number among identical ones. The old copy is freed
// first, so the three targets must belong together and hold either null or an owned buffer.
VOID RememberRow(LIST_LINK *Link, UINT16 *Question, EFI_IFR_OP_HEADER **OpCodeCopy, UINTN *Position)
{
  if (*OpCodeCopy != nullptr) {
    PoolFree(*OpCodeCopy);
    *OpCodeCopy = nullptr;
  }
  *Position = 0;
  const EFI_IFR_OP_HEADER *OpCode = MenuRowOf(Link)->Statement->OpCode;
  *Question = QuestionIdOf(OpCode);
  if (*Question != 0) {
    return;
  }
  *OpCodeCopy = static_cast<EFI_IFR_OP_HEADER *>(PoolAllocCopy(OpCodeLength(OpCode), OpCode));
  *Position = IdenticalOpCodesBefore(Link);
}

// Counterpart of RememberRow. A nonzero question id decides alone; without an id and without a
// copy nothing matches, which is how a cleared memory finds no row.
BOOLEAN RowMatches(LIST_LINK *Link, UINT16 Question, const EFI_IFR_OP_HEADER *OpCodeCopy, UINTN Position)
{
  const EFI_IFR_OP_HEADER *OpCode = MenuRowOf(Link)->Statement->OpCode;
  if (Question != 0) {
    return QuestionIdOf(OpCode) == Question;
  }
  if (OpCodeCopy == nullptr || !SameOpCode(OpCode, OpCodeCopy)) {
    return FALSE;
  }
  // Position 0 skips the counting: the searches walk from the first row on, so the first identical
  // opcode they meet is the right one.
  return Position == 0 || IdenticalOpCodesBefore(Link) == Position;
}

BOOLEAN MemoryIsOfForm(DISPLAY_FORM *FormData)
{
  return gHighligthMenuInfo.Handle == FormData->HiiHandle && gHighligthMenuInfo.Form == FormData->FormId;
}

LIST_LINK *FindRememberedHighlight(DISPLAY_FORM *FormData)
{
  if (!MemoryIsOfForm(FormData)) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsHeadNode(&gMenuOption, Link);
       Link = GetNodeAfter(&gMenuOption, Link)) {
    // The parts of a date or time share one statement and so one question id; only Part tells the
    // month row from the day row.
    if (MenuRowOf(Link)->Part == gHighligthMenuInfo.HLTPart &&
        RowMatches(Link, gHighligthMenuInfo.HLTQuestion, gHighligthMenuInfo.HLTOpCode,
                   gHighligthMenuInfo.HLTPosition)) {
      return Link;
    }
  }
  return nullptr;
}

// Part is not compared here, so for a date or time this finds the first row of the question.
LIST_LINK *FindRememberedTop(VOID)
{
  for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsHeadNode(&gMenuOption, Link);
       Link = GetNodeAfter(&gMenuOption, Link)) {
    if (RowMatches(Link, gHighligthMenuInfo.TOSQuestion, gHighligthMenuInfo.TOSOpCode,
                   gHighligthMenuInfo.TOSPosition)) {
      return Link;
    }
  }
  return nullptr;
}

// The subtraction is unsigned, so the area must span at least two rows. With TopRow 3 and
// BottomRow 20 it gives 15.
UINTN RowCountOfArea(VOID)
{
  return gStatementArea.BottomRow - gStatementArea.TopRow - 2;
}

// The top for a found highlight: the remembered one when it still fits, else the
// rows above that fit.
VOID TopForHighlight(LIST_LINK *Highlight, BOOLEAN UseMemory, LIST_LINK **Top, UINTN *Skip)
{
  const UINTN RowCount = RowCountOfArea();
  if (UseMemory) {
    LIST_LINK *Remembered = FindRememberedTop();
    if (Remembered != nullptr) {
      // Starts at 1 for one visible line of the remembered top, whose own LineCount is never
      // added. With three one-line rows from the highlight up to just below that top, Lines ends
      // at 4.
      UINTN Lines = 1;
      BOOLEAN Reached = FALSE;
      for (LIST_LINK *Link = Highlight; !IsHeadNode(&gMenuOption, Link); Link = GetNodeBefore(&gMenuOption, Link)) {
        if (Link == Remembered) {
          Reached = TRUE;
          break;
        }
        Lines += MenuRowOf(Link)->LineCount;
      }
      if (Reached && Lines <= RowCount) {
        SnapDateTimePart(TRUE, &Remembered);
        *Top = Remembered;
        *Skip = gHighligthMenuInfo.TOSSkip;
        return;
      }
    }
  }
  const UINTN HighlightLines = MenuRowOf(Highlight)->LineCount;
  // Keeps the room passed to FindTopAbove above zero and the unsigned subtraction from wrapping.
  // With RowCount 15, a 2-line highlight leaves 12 lines above it, while one of 14 lines becomes
  // the top itself.
  if (HighlightLines + 1 >= RowCount) {
    *Top = Highlight;
    *Skip = 0;
    return;
  }
  *Top = FindTopAbove(Highlight, RowCount - 1 - HighlightLines, Skip);
}

// Starts at the head of the list. On an empty list both links are the list head, which callers
// must test for. When nothing selectable is within the area, StopAtLast puts the highlight on the
// last row that fits.
VOID FirstSelectable(LIST_LINK **Top, LIST_LINK **Highlight, UINTN *Skip)
{
  *Top = GetFirstNode(&gMenuOption);
  *Highlight = *Top;
  *Skip = 0;
  if (!IsListEmpty(&gMenuOption)) {
    StepToSelectable(FALSE, Highlight, RowCountOfArea() - 1, TRUE);
  }
}

// Draws Line at Column on Row in a field Width wide: with Highlight the text in the
// highlight colour and the rest of the field in the row's own colour.
VOID DrawField(UINTN Column, UINTN Row, const CHAR16 *Line, UINTN Width, BOOLEAN Highlight, MENU_ROW *Menu)
{
  if (!Highlight) {
    SetRowColour(Menu, FALSE);
    DrawPaddedTextAt(Column, Row, Line, Width);
    return;
  }
  SetRowColour(Menu, TRUE);
  // Undoes the units of GetStringWidth: a text of 10 columns measures 22, and 22 / 2 - 1 is 10
  // again.
  const UINTN Columns = GetStringWidth(Line) / 2 - 1;
  DrawTextAt(Column, Row, Line);
  SetRowColour(Menu, FALSE);
  // The padding continues from where the text left the cursor. The test also keeps the unsigned
  // difference from wrapping when the text is wider than the field.
  if (Width > Columns) {
    DrawPaddedTextAt(DRAW_AT_CURSOR, Row, u"", Width - Columns);
  }
}

// Draws the lines of Text cut at Width - 1 in the value column; returns the lines the
// text has past the skipped ones.
UINTN DrawValueLines(MENU_ROW *Row, const CHAR16 *Text, UINTN SkipLines, UINTN LastRow, BOOLEAN Highlight)
{
  const UINTN O = gOptionWidth;
  UINTN Index = 0;
  UINTN Glyph = 1;
  UINTN Lines = 0;
  CHAR16 *Line = nullptr;
  while (CutLineByWidth(Text, O - 1, &Glyph, &Index, &Line) != 0) {
    if (Lines >= SkipLines) {
      // With SkipLines 2 the third line of the text lands on the row's own screen row.
      const UINTN ScreenRow = Row->Row + Lines - SkipLines;
      UINTN Width = O;
      if (IsDateOrTime(Row)) {
        // A date or time part that counts no lines of its own is drawn exactly as wide as its
        // text, without padding to its right.
        Width = Row->LineCount == 0 ? GetStringWidth(Line) / 2 - 1 : O - 7;
      }
      // Lines below LastRow are still cut and counted, because DrawMenuRow needs the full number
      // to set the row's height.
      if (ScreenRow <= LastRow) {
        DrawField(Row->ValueColumn, ScreenRow, Line, Width, Highlight, Row);
      }
    }
    PoolFree(Line);
    Lines++;
  }
  return Lines > SkipLines ? Lines - SkipLines : 0;
}

// A date or time part without its leading spaces (each moves the value column right
// when asked), with a part its question suppresses blanked.
VOID TrimDateTimePart(MENU_ROW *Row, CHAR16 *Text, BOOLEAN UpdateValueColumn)
{
  UINTN Read = 0;
  while (Text[Read] == kNarrowMarker || Text[Read] == kWideMarker) {
    Read++;
  }
  UINTN Spaces = 0;
  while (Text[Read + Spaces] == u' ') {
    Spaces++;
  }
  if (Spaces > 0) {
    // The extra 1 moves the terminator along. A leading width marker stays in place, since the
    // copy starts after it.
    CopyBuffer(Text + Read, Text + Read + Spaces, (StrLen(Text + Read + Spaces) + 1) * sizeof(CHAR16));
    if (UpdateValueColumn) {
      // Adds to the stored column at each call, so a caller may ask for it only once after
      // SetRowColumns has set the column afresh.
      Row->ValueColumn += Spaces;
    }
  }
  const EFI_IFR_OP_HEADER *OpCode = Row->Statement->OpCode;
  if (OpCodeLength(OpCode) < sizeof(EFI_IFR_DATE)) {
    return;
  }
  // Date and time opcodes both have their flags byte right after the question header, so the
  // date's offset serves for both.
  const UINT8 Flags = reinterpret_cast<const UINT8 *>(OpCode)[OFFSET_OF(EFI_IFR_DATE, Flags)];
  UINTN Start = Read;
  UINTN Count = 0;
  if (OpCode->OpCode == EFI_IFR_TIME_OP) {
    const UINT8 Bits[3] = {QF_TIME_HOUR_SUPPRESS, QF_TIME_MINUTE_SUPPRESS, QF_TIME_SECOND_SUPPRESS};
    if ((Flags & Bits[Row->Part]) != 0) {
      Count = 2;
    }
  } else {
    const UINT8 Bits[3] = {EFI_QF_DATE_MONTH_SUPPRESS, EFI_QF_DATE_DAY_SUPPRESS, EFI_QF_DATE_YEAR_SUPPRESS};
    if ((Flags & Bits[Row->Part]) != 0) {
      Count = Row->Part == 2 ? 4 : 2;
    }
  }
  // For a first part reading "[12" with its suppress bit set, the bracket stays and only the 1 and
  // the 2 become spaces.
  if (Row->Part == 0) {
    Start++; // past the opening bracket
  }
  for (UINTN Index = Start; Index < Start + Count && Text[Index] != 0; Index++) {
    Text[Index] = u' ';
  }
}

} // namespace

BOOLEAN IsDateOrTime(const MENU_ROW *Row)
{
  const UINT8 OpCode = RowOpCode(Row);
  return OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
}

// Cuts the next line from Text at *Index, at most Width columns. Callers start with *Index 0 and
// *GlyphWidth 1 and pass both back unchanged, since they carry the position and the current glyph
// width between calls. The result is the length of Line with its leading marker and terminator, or
// 0 when there is no further line; a line that is returned belongs to the caller. "Alpha Beta" at
// width 7 first gives "Alpha", returns 7 and leaves *Index at 6.
UINT16 CutLineByWidth(const CHAR16 *Text, UINTN Width, UINTN *GlyphWidth, UINTN *Index, CHAR16 **Line)
{
  if (Width == 0 || Text == nullptr || Index == nullptr || Line == nullptr || GlyphWidth == nullptr ||
      *GlyphWidth == 0) {
    return 0;
  }
  *Line = nullptr;
  if (Text[*Index] == kNarrowMarker && Text[*Index + 1] == CHAR_CARRIAGE_RETURN) {
    *Index += 2;
  }
  const UINTN EntryGlyph = *GlyphWidth;
  const UINTN Start = *Index;
  UINTN Glyph = EntryGlyph;
  UINTN Used = 0;
  UINTN Taken = 0;
  UINTN Cursor = Start;
  UINTN LastSpace = 0;
  BOOLEAN SawSpace = FALSE;
  UINTN GlyphAtSpace = Glyph;
  BOOLEAN Exceeded = FALSE;
  while (TRUE) {
    const CHAR16 Char = Text[Cursor];
    // Markers switch the width of the glyphs after them and take no column themselves, though they
    // are copied into the line and count in its length.
    if (Char == kNarrowMarker || Char == kWideMarker) {
      Glyph = Char == kWideMarker ? 2 : 1;
      Cursor++;
      continue;
    }
    if (Char == 0 || Char == CHAR_LINEFEED || Char == CHAR_CARRIAGE_RETURN) {
      break;
    }
    if (Used + Glyph > Width) {
      Exceeded = TRUE;
      break;
    }
    Used += Glyph;
    Taken++;
    if (Char == u' ') {
      SawSpace = TRUE;
      LastSpace = Cursor;
      GlyphAtSpace = Glyph;
    }
    Cursor++;
  }
  UINTN Cut = Cursor;
  if (Exceeded) {
    if (SawSpace) {
      // Breaks at the last space so that no word is split. The glyph width goes back to its value
      // at that space, because any marker after it is read again as part of the next line.
      Cut = LastSpace;
      Glyph = GlyphAtSpace;
    } else if (Taken == 0) {
      // A glyph wider than the width still makes a line of its own.
      Cut = Cursor + 1;
    }
  } else if (Taken == 0 && Text[Cursor] == 0) {
    *Index = Cursor;
    return 0;
  }
  const UINTN Length = Cut - Start;
  CHAR16 *Result = static_cast<CHAR16 *>(PoolAlloc((Length + 2) * sizeof(CHAR16)));
  ASSERT(Result != nullptr);
  if (Result == nullptr) {
    // Callers see a failed allocation as the end of the text, since 0 stands for both.
    return 0;
  }
  // Each line opens with the glyph width in force where it starts, so it can be drawn without the
  // lines before it.
  Result[0] = EntryGlyph == 2 ? kWideMarker : kNarrowMarker;
  CopyBuffer(Result + 1, Text + Start, Length * sizeof(CHAR16));
  Result[Length + 1] = 0;
  *Line = Result;
  *GlyphWidth = Glyph;
  UINTN Next = Cut;
  const CHAR16 First = Text[Next];
  // A line feed and carriage return pair, in either order, is one break. One space at the cut is
  // dropped too, so the next line does not begin with it.
  if ((First == CHAR_LINEFEED && Text[Next + 1] == CHAR_CARRIAGE_RETURN) ||
      (First == CHAR_CARRIAGE_RETURN && Text[Next + 1] == CHAR_LINEFEED)) {
    Next += 2;
  } else if (First == CHAR_LINEFEED || First == CHAR_CARRIAGE_RETURN || First == u' ') {
    Next++;
  }
  *Index = Next;
  return UINT16(Length + 2);
}

UINTN CountTextLines(const CHAR16 *Text, UINTN Width)
{
  if (Text == nullptr) {
    return 1;
  }
  // Counts from 1 and adds one only while text remains, so a null or empty text still takes one
  // line, and "A" followed by a single line break is one line, not two.
  UINTN Lines = 1;
  UINTN Index = 0;
  UINTN Glyph = 1;
  CHAR16 *Line = nullptr;
  while (CutLineByWidth(Text, Width, &Glyph, &Index, &Line) != 0) {
    PoolFree(Line);
    if (Text[Index] != 0) {
      Lines++;
    }
  }
  return Lines;
}

// Width is where the text is cut; Width plus Adjust is the field to paint. With gPromptWidth 28
// and gOptionWidth 26, a row with a value cuts at 27 and paints 28, and one without cuts at 52 and
// paints 54, covering both columns.
UINT16 PromptWidthOf(MENU_ROW *Row, UINTN *Adjust)
{
  const UINTN L = gStatementArea.LeftColumn;
  const UINTN R = gStatementArea.RightColumn;
  UINT16 Width = 0;
  if (FormIsModal()) {
    Width = UINT16(R - L - 6 - 2 * gModalIndent);
    *Adjust = 3;
  } else if (!HasValueColumn(Row)) {
    Width = UINT16(gPromptWidth + gOptionWidth - 2);
    *Adjust = 2;
  } else {
    Width = UINT16(gPromptWidth - 1);
    *Adjust = 1;
  }
  if (Row->Nested) {
    // Makes up for the two extra columns SetRowColumns gives a nested prompt, so its field ends at
    // the same column as the others.
    Width = UINT16(Width - 2);
  }
  return Width;
}

BOOLEAN HasValueColumn(MENU_ROW *Row)
{
  switch (RowOpCode(Row)) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_REF_OP:
    return FALSE;
  case EFI_IFR_TEXT_OP:
    return TextTwoOf(Row) != 0;
  default:
    return TRUE;
  }
}

VOID SetRowColumns(MENU_ROW *Row)
{
  const UINTN Indent = FormIsModal() ? gModalIndent : 0;
  Row->PromptColumn = gStatementArea.LeftColumn + Indent + (Row->Nested ? 5 : 3);
  Row->ValueColumn = gStatementArea.LeftColumn + gPromptWidth + Indent + 3;
}

VOID SetRowColour(MENU_ROW *Row, BOOLEAN Highlight)
{
  // The order ranks the states: the highlight hides grey, and grey hides the subtitle colour.
  UINT8 Attribute = NormalRowColour();
  if (Highlight) {
    Attribute = HighlightRowColour();
  } else if (Row->Grey) {
    Attribute = GreyedRowColour();
  } else if (RowOpCode(Row) == EFI_IFR_SUBTITLE_OP) {
    Attribute = SubtitleRowColour();
  }
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

// Only ever raises LineCount, so the count must already hold a starting value. Date and time parts
// keep theirs, whatever their value text measures.
VOID MeasureRow(MENU_ROW *Row)
{
  CHAR16 *Value = nullptr;
  ProcessQuestionOption(Row, FALSE, &Value, TRUE);
  if (Value != nullptr) {
    const UINTN Lines = CountTextLines(Value, gOptionWidth - 1);
    if (Lines > Row->LineCount && !IsDateOrTime(Row)) {
      Row->LineCount = Lines;
    }
    PoolFree(Value);
  }
  const EFI_STRING_ID TextTwo = TextTwoOf(Row);
  if (TextTwo != 0) {
    CHAR16 *Text = GetEngineString(TextTwo, Row->HiiHandle);
    const UINTN Lines = CountTextLines(Text, gOptionWidth - 1);
    if (Lines > Row->LineCount) {
      Row->LineCount = Lines;
    }
    PoolFree(Text);
  }
}

// Besides the row's state, there must be something visible to highlight: a prompt, a value or a
// second text, tried in that order. The value is built and freed again just for this test.
BOOLEAN CanHighlight(MENU_ROW *Row)
{
  if (RowOpCode(Row) == EFI_IFR_SUBTITLE_OP || Row->Grey || Row->IsReadOnly) {
    return FALSE;
  }
  if (!IsEmptyText(Row->PromptText)) {
    return TRUE;
  }
  CHAR16 *Value = nullptr;
  ProcessQuestionOption(Row, FALSE, &Value, TRUE);
  const BOOLEAN HasValue = !IsEmptyText(Value);
  if (Value != nullptr) {
    PoolFree(Value);
  }
  if (HasValue) {
    return TRUE;
  }
  const EFI_STRING_ID TextTwo = TextTwoOf(Row);
  if (TextTwo == 0) {
    return FALSE;
  }
  CHAR16 *Text = GetEngineString(TextTwo, Row->HiiHandle);
  const BOOLEAN HasText = !IsEmptyText(Text);
  PoolFree(Text);
  return HasText;
}

EFI_STATUS DrawMenuRow(MENU_ROW *Row, UINTN FirstColumn, UINTN SkipLines, UINTN LastRow, BOOLEAN Highlight,
                       BOOLEAN UpdateValueColumn)
{
  SetRowColour(Row, FALSE);
  CHAR16 *Value = nullptr;
  EFI_STATUS Status = ProcessQuestionOption(Row, FALSE, &Value, FALSE);
  // Returns before any text is drawn, leaving what the screen showed for this row.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN ValueLines = 0;
  BOOLEAN PromptHighlight = Highlight;
  if (Value != nullptr) {
    if (IsDateOrTime(Row)) {
      TrimDateTimePart(Row, Value, UpdateValueColumn);
    }
    ValueLines = DrawValueLines(Row, Value, SkipLines, LastRow, Highlight);
    PoolFree(Value);
    // The highlight goes to one column only: to the value when there is one, otherwise to the
    // prompt. This is why the value is handled before the prompt.
    PromptHighlight = FALSE;
  }

  UINTN Adjust = 0;
  const UINTN PromptWidth = PromptWidthOf(Row, &Adjust);
  UINTN PromptLines = 0;
  if (IsEmptyText(Row->PromptText)) {
    if (SkipLines == 0 && Row->Row <= LastRow) {
      SetRowColour(Row, FALSE);
      DrawPaddedTextAt(FirstColumn, Row->Row, u"", Row->PromptColumn - FirstColumn + PromptWidth + Adjust);
    }
    PromptLines = SkipLines == 0 ? 1 : 0;
  } else {
    UINTN Index = 0;
    UINTN Glyph = 1;
    UINTN Lines = 0;
    BOOLEAN FirstDrawn = TRUE;
    CHAR16 *Line = nullptr;
    while (CutLineByWidth(Row->PromptText, PromptWidth, &Glyph, &Index, &Line) != 0) {
      if (Lines >= SkipLines) {
        const UINTN ScreenRow = Row->Row + Lines - SkipLines;
        if (ScreenRow <= LastRow) {
          SetRowColour(Row, FALSE);
          if (Row->PromptColumn > FirstColumn) {
            DrawPaddedTextAt(FirstColumn, ScreenRow, u"", Row->PromptColumn - FirstColumn);
          }
          // Follows the blanking of the left margin, which would otherwise wipe the mark. It goes
          // on the first line actually drawn, so a reference scrolled partly off the top still
          // shows it.
          if (FirstDrawn && RowOpCode(Row) == EFI_IFR_REF_OP && Row->PromptColumn >= 2) {
            DrawCharAt(Row->PromptColumn - 2, ScreenRow, kReferenceMark);
          }
          FirstDrawn = FALSE;
          DrawField(Row->PromptColumn, ScreenRow, Line, PromptWidth + Adjust, PromptHighlight, Row);
        }
      }
      PoolFree(Line);
      Lines++;
    }
    PromptLines = Lines > SkipLines ? Lines - SkipLines : 0;
  }

  const EFI_STRING_ID TextTwo = TextTwoOf(Row);
  if (TextTwo != 0) {
    CHAR16 *Text = GetEngineString(TextTwo, Row->HiiHandle);
    if (Text != nullptr) {
      ValueLines = DrawValueLines(Row, Text, SkipLines, LastRow, FALSE);
      PoolFree(Text);
    }
  }

  if (!IsDateOrTime(Row)) {
    const UINTN Taller = ValueLines > PromptLines ? ValueLines : PromptLines;
    // Both counts leave out the skipped lines, so these are added back: a 5-line value with 2
    // skipped gives 3 + 2 = 5.
    if (Taller + SkipLines > Row->LineCount) {
      Row->LineCount = Taller + SkipLines;
    }
    // Clears what an earlier drawing may have left beside the longer column: with one value line
    // and three prompt lines, the value column is blanked on the second and third. Rows without a
    // value column are left out because their prompt runs across it.
    if (ValueLines != PromptLines && HasValueColumn(Row)) {
      SetRowColour(Row, FALSE);
      for (UINTN Line = (ValueLines < PromptLines ? ValueLines : PromptLines); Line < Taller; Line++) {
        const UINTN ScreenRow = Row->Row + Line;
        if (ScreenRow > LastRow) {
          break;
        }
        if (ValueLines < PromptLines) {
          DrawPaddedTextAt(Row->ValueColumn, ScreenRow, u"", gOptionWidth);
        } else {
          DrawPaddedTextAt(FirstColumn, ScreenRow, u"", Row->PromptColumn - FirstColumn + PromptWidth + Adjust);
        }
      }
    }
  }
  return EFI_SUCCESS;
}

// Moves a date or time position to its first part when Up, else to its last, relying on the parts
// 0 to 2 being neighbours in the list. The result tells whether the position was on part 0 or 1
// before the move; for other rows it is FALSE and nothing moves.
BOOLEAN SnapDateTimePart(BOOLEAN Up, LIST_LINK **Position)
{
  if (IsHeadNode(&gMenuOption, *Position)) {
    return FALSE;
  }
  MENU_ROW *Row = MenuRowOf(*Position);
  if (!IsDateOrTime(Row)) {
    return FALSE;
  }
  const BOOLEAN Early = Row->Part < 2;
  while (Up && MenuRowOf(*Position)->Part > 0) {
    *Position = GetNodeBefore(&gMenuOption, *Position);
  }
  while (!Up && MenuRowOf(*Position)->Part < 2) {
    *Position = GetNodeAfter(&gMenuOption, *Position);
  }
  return Early;
}

// Looks for a row that can be highlighted, starting with *Position itself, and returns the lines
// passed on the way, or -1 when the list ends first; *Position is then the last row visited. Past
// a 1-line subtitle and a 2-line greyed row, the next selectable row gives 3.
INTN StepToSelectable(BOOLEAN Up, LIST_LINK **Position, UINTN Room, BOOLEAN StopAtLast)
{
  LIST_LINK *Link = *Position;
  LIST_LINK *Previous = nullptr;
  UINTN Passed = 0;
  UINTN PassedBeforePrevious = 0;
  while (!IsHeadNode(&gMenuOption, Link)) {
    MENU_ROW *Row = MenuRowOf(Link);
    if (CanHighlight(Row)) {
      *Position = Link;
      return INTN(Passed);
    }
    // With Room 2 in that example the greyed row does not fit, as 1 + 2 > 2. StopAtLast then goes
    // back to the subtitle and returns 0; without it the position is the greyed row and the result
    // 1. A selectable row is accepted before this test, even if it fits only in part.
    if (Passed + Row->LineCount > Room) {
      if (StopAtLast && Previous != nullptr) {
        *Position = Previous;
        return INTN(PassedBeforePrevious);
      }
      *Position = Link;
      return INTN(Passed);
    }
    PassedBeforePrevious = Passed;
    Passed += Row->LineCount;
    Previous = Link;
    Link = Up ? GetNodeBefore(&gMenuOption, Link) : GetNodeAfter(&gMenuOption, Link);
  }
  if (Previous != nullptr) {
    *Position = Previous;
  }
  return -1;
}

// Walks up from Row until Room lines are filled. With Room 5 and rows of 2, 1 and 4 lines above, 2
// lines remain for the last one, so it becomes the top with *Skip 2. If the list ends first, the
// top is the first row with nothing skipped.
LIST_LINK *FindTopAbove(LIST_LINK *Row, UINTN Room, UINTN *Skip)
{
  *Skip = 0;
  LIST_LINK *Top = Row;
  if (Room == 0) {
    return Top;
  }
  for (LIST_LINK *Link = GetNodeBefore(&gMenuOption, Row); !IsHeadNode(&gMenuOption, Link);
       Link = GetNodeBefore(&gMenuOption, Link)) {
    const UINTN Lines = MenuRowOf(Link)->LineCount;
    Top = Link;
    if (Lines < Room) {
      Room -= Lines;
      continue;
    }
    *Skip = Lines - Room;
    return Top;
  }
  return Top;
}

BOOLEAN IsNeighbourHead(BOOLEAN Up, LIST_LINK *Position)
{
  LIST_LINK *Next = Up ? GetNodeBefore(&gMenuOption, Position) : GetNodeAfter(&gMenuOption, Position);
  return IsHeadNode(&gMenuOption, Next);
}

// Records the place for the next showing of this form and also hands the highlighted statement to
// the browser through gUserInput.
VOID RememberHighlight(LIST_LINK *Highlight, LIST_LINK *Top, UINTN Skip)
{
  gHighligthMenuInfo.Handle = gFormData->HiiHandle;
  gHighligthMenuInfo.Form = gFormData->FormId;
  gHighligthMenuInfo.TOSSkip = UINT16(Skip);
  if (IsListEmpty(&gMenuOption) || Highlight == nullptr || IsHeadNode(&gMenuOption, Highlight)) {
    gUserInput->SelectedStatement = nullptr;
    gHighligthMenuInfo.HLTQuestion = 0;
    gHighligthMenuInfo.TOSQuestion = 0;
    gHighligthMenuInfo.HLTPart = 0;
    EFI_IFR_OP_HEADER **Copies[] = {&gHighligthMenuInfo.HLTOpCode, &gHighligthMenuInfo.TOSOpCode};
    // With the question ids at 0, removing both copies makes RowMatches fail for every row.
    for (EFI_IFR_OP_HEADER **Copy : Copies) {
      if (*Copy != nullptr) {
        PoolFree(*Copy);
        *Copy = nullptr;
      }
    }
    return;
  }
  gUserInput->SelectedStatement = MenuRowOf(Highlight)->Statement;
  gHighligthMenuInfo.HLTPart = MenuRowOf(Highlight)->Part;
  RememberRow(Highlight, &gHighligthMenuInfo.HLTQuestion, &gHighligthMenuInfo.HLTOpCode,
              &gHighligthMenuInfo.HLTPosition);
  if (Top != nullptr && !IsHeadNode(&gMenuOption, Top)) {
    RememberRow(Top, &gHighligthMenuInfo.TOSQuestion, &gHighligthMenuInfo.TOSOpCode, &gHighligthMenuInfo.TOSPosition);
  }
}

VOID LocateHighlightAndTop(DISPLAY_FORM *FormData, LIST_LINK **Top, LIST_LINK **Highlight, UINTN *Skip)
{
  *Skip = 0;
  // Looked up first, while the memory still describes the previous showing; the RememberHighlight
  // call at the end replaces it.
  LIST_LINK *Remembered = FindRememberedHighlight(FormData);
  if (IsListEmpty(&gMenuOption)) {
    *Top = *Highlight = &gMenuOption;
  } else if (gExitToBrowser && MemoryIsOfForm(FormData)) {
    if (Remembered != nullptr) {
      *Highlight = Remembered;
      TopForHighlight(Remembered, TRUE, Top, Skip);
    } else {
      FirstSelectable(Top, Highlight, Skip);
    }
  } else if (FormData->Highlighted != nullptr) {
    // The memory counts only if it points to the statement the browser asks for. It then also
    // brings back the part of a date or time, which the search below cannot, as it stops at the
    // statement's first row.
    if (Remembered != nullptr && MenuRowOf(Remembered)->Statement == FormData->Highlighted) {
      *Highlight = Remembered;
      TopForHighlight(Remembered, TRUE, Top, Skip);
    } else {
      LIST_LINK *Found = nullptr;
      for (LIST_LINK *Link = GetFirstNode(&gMenuOption); !IsHeadNode(&gMenuOption, Link);
           Link = GetNodeAfter(&gMenuOption, Link)) {
        if (MenuRowOf(Link)->Statement == FormData->Highlighted) {
          Found = Link;
          break;
        }
      }
      if (Found != nullptr) {
        *Highlight = Found;
        TopForHighlight(Found, FALSE, Top, Skip);
      } else {
        FirstSelectable(Top, Highlight, Skip);
      }
    }
  } else {
    FirstSelectable(Top, Highlight, Skip);
  }
  // The flag serves one showing only; a later form must not be placed by it.
  gExitToBrowser = FALSE;
  RememberHighlight(*Highlight, *Top, *Skip);
}

// Cuts the text twice, first to count the lines and find the longest, then to fill one block in
// which line N starts at N * *Stride. Lines of 9 and 5 characters, marker and terminator included,
// give a stride of 9 and a block of 18. The caller owns the block; a result of 0 leaves *Lines
// null.
UINTN FormatHelpText(const CHAR16 *Text, CHAR16 **Lines, UINTN *Stride, UINTN Rows)
{
  *Lines = nullptr;
  *Stride = 0;
  const UINTN Width = gHelpBlockWidth - 1;
  UINTN Count = 0;
  UINTN Longest = 0;
  UINTN Index = 0;
  UINTN Glyph = 1;
  CHAR16 *Line = nullptr;
  while (CutLineByWidth(Text, Width, &Glyph, &Index, &Line) != 0) {
    const UINTN Length = StrLen(Line) + 1;
    if (Length > Longest) {
      Longest = Length;
    }
    PoolFree(Line);
    Count++;
  }
  if (Count == 0) {
    return 0;
  }
  CHAR16 *Block = static_cast<CHAR16 *>(PoolAllocZeroed(Count * Longest * sizeof(CHAR16)));
  ASSERT(Block != nullptr);
  if (Block == nullptr) {
    return 0;
  }
  // The second pass must start from the same state as the first to cut the same lines.
  Index = 0;
  Glyph = 1;
  for (UINTN Number = 0; Number < Count && CutLineByWidth(Text, Width, &Glyph, &Index, &Line) != 0; Number++) {
    CopyBuffer(Block + Number * Longest, Line, StrSize(Line));
    PoolFree(Line);
  }
  *Lines = Block;
  *Stride = Longest;
  return Count;
}
