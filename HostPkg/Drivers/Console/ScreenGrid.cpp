/*
 * Keeps the text console as an array of cells stored row by row, with a cursor and a current
 * attribute. Write interprets the control characters and hands printable ones to Put, which stores
 * the glyph, advances the cursor and wraps or scrolls through NewLine. Blank cells take the
 * current background, so the attribute must be set before a clear, resize or scroll that should
 * show it. A wide glyph takes two cells, the second marked as a continuation that RowText leaves
 * out.
 */
#include "ScreenGrid.h"

#include <Protocol/SimpleTextOut.h>

namespace Host {

ScreenGrid::ScreenGrid(UINTN Columns, UINTN Rows) : Columns_(Columns), Rows_(Rows), Cells_(Columns * Rows) {}

void ScreenGrid::Resize(UINTN Columns, UINTN Rows)
{
  Columns_ = Columns;
  Rows_ = Rows;
  // Sizes the array first; Clear then gives the cells the current colours instead of the default
  // ones.
  Cells_.assign(Columns * Rows, ScreenCell{});
  Clear();
}

void ScreenGrid::Clear()
{
  for (auto &Cell : Cells_) {
    Cell = ScreenCell{u' ', CellAttribute(), false, false};
  }
  Column_ = 0;
  Row_ = 0;
}

void ScreenGrid::SetCursor(UINTN Column, UINTN Row)
{
  Column_ = Column;
  Row_ = Row;
}

void ScreenGrid::Scroll()
{
  // Rows are copied from the top down, so a row is read before it is overwritten.
  for (UINTN Row = 1; Row < Rows_; Row++) {
    for (UINTN Column = 0; Column < Columns_; Column++) {
      Cells_[(Row - 1) * Columns_ + Column] = Cells_[Row * Columns_ + Column];
    }
  }
  for (UINTN Column = 0; Column < Columns_; Column++) {
    Cells_[(Rows_ - 1) * Columns_ + Column] = ScreenCell{u' ', CellAttribute(), false, false};
  }
}

void ScreenGrid::NewLine()
{
  // The column is left alone: LF only moves down, and CR is what returns to column 0.
  if (Row_ + 1 < Rows_) {
    Row_++;
  } else {
    Scroll();
  }
}

void ScreenGrid::Put(CHAR16 Char, bool Wide)
{
  const UINTN Width = Wide ? 2 : 1;
  if (Column_ + Width > Columns_) {
    // A wide glyph that does not fit moves whole to the next line.
    Column_ = 0;
    NewLine();
  }
  ScreenCell &Cell = Cells_[Row_ * Columns_ + Column_];
  // Overwriting half of a wide glyph blanks its other half.
  if (Cell.Continuation && Column_ > 0) {
    Cells_[Row_ * Columns_ + Column_ - 1] = ScreenCell{u' ', CellAttribute(), false, false};
  }
  if (Cell.Wide && Column_ + 1 < Columns_) {
    Cells_[Row_ * Columns_ + Column_ + 1] = ScreenCell{u' ', CellAttribute(), false, false};
  }
  // The cell takes the colour bits only; the wide bit of the attribute ends up in the Wide flag
  // instead.
  Cell = ScreenCell{Char, CellAttribute(), Wide, false};
  if (Wide) {
    Cells_[Row_ * Columns_ + Column_ + 1] = ScreenCell{u' ', CellAttribute(), false, true};
  }
  Column_ += Width;
  // Wraps as soon as the last column is filled, which keeps the cursor on a real cell. A character
  // put in the bottom right cell therefore scrolls the grid at once.
  if (Column_ >= Columns_) {
    Column_ = 0;
    NewLine();
  }
}

void ScreenGrid::Write(const CHAR16 *Text)
{
  for (; *Text != 0; Text++) {
    switch (*Text) {
    case CHAR_CARRIAGE_RETURN:
      Column_ = 0;
      break;
    case CHAR_LINEFEED:
      NewLine();
      break;
    case CHAR_BACKSPACE:
      // Backspace moves the cursor without erasing, and stops at column 0 rather than going up a
      // row.
      if (Column_ > 0) {
        Column_--;
      }
      break;
    case WIDE_CHAR:
      WideMode_ = true;
      break;
    case NARROW_CHAR:
      WideMode_ = false;
      break;
    default:
      // Other control characters are dropped without moving the cursor.
      if (*Text >= 0x20) {
        Put(*Text, WideMode_ || (Attribute_ & EFI_WIDE_ATTRIBUTE) != 0);
      }
      break;
    }
  }
}

std::u16string ScreenGrid::RowText(UINTN Row) const
{
  std::u16string Line;
  for (UINTN Column = 0; Column < Columns_; Column++) {
    const ScreenCell &C = Cell(Column, Row);
    if (!C.Continuation) {
      Line += C.Char;
    }
  }
  return Line;
}

std::u16string ScreenGrid::Text() const
{
  std::u16string All;
  for (UINTN Row = 0; Row < Rows_; Row++) {
    std::u16string Line = RowText(Row);
    // Trimming works on the text alone, so blanks with a coloured background are removed too.
    while (!Line.empty() && Line.back() == u' ') {
      Line.pop_back();
    }
    All += Line;
    if (Row + 1 < Rows_) {
      All += u'\n';
    }
  }
  return All;
}

} // namespace Host
