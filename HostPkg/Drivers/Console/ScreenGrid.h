// The console's character grid: what a UEFI text console shows, cell by cell.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host {

struct ScreenCell {
  CHAR16 Char = u' ';
  UINT8 Attribute = 0x07;
  bool Wide = false;         // a wide glyph starts here and covers the next cell
  bool Continuation = false; // the right half of a wide glyph

  bool operator==(const ScreenCell &) const = default;
};

class ScreenGrid {
public:
  ScreenGrid(UINTN Columns, UINTN Rows);

  UINTN Columns() const { return Columns_; }
  UINTN Rows() const { return Rows_; }
  UINTN CursorColumn() const { return Column_; }
  UINTN CursorRow() const { return Row_; }
  bool CursorVisible() const { return CursorVisible_; }
  UINT8 Attribute() const { return Attribute_; }

  // A new size clears the grid and homes the cursor.
  void Resize(UINTN Columns, UINTN Rows);
  void Clear();
  // Bit 0x80 (EFI_WIDE_ATTRIBUTE) writes the characters that follow wide, as after
  // WIDE_CHAR; the cells keep the colour bits only.
  void SetAttribute(UINT8 Attribute) { Attribute_ = Attribute; }
  void SetCursor(UINTN Column, UINTN Row);
  void SetCursorVisible(bool Visible) { CursorVisible_ = Visible; }

  // Writes text as a UEFI console does: CR, LF and BS move the cursor, WIDE_CHAR and
  // NARROW_CHAR switch glyph width, the last column wraps and the last row scrolls.
  void Write(const CHAR16 *Text);

  const ScreenCell &Cell(UINTN Column, UINTN Row) const { return Cells_[Row * Columns_ + Column]; }
  // A row's text, wide glyphs once, trailing blanks kept.
  std::u16string RowText(UINTN Row) const;
  // Every row's text, trailing blanks removed, joined by "\n".
  std::u16string Text() const;

private:
  void NewLine();
  void Scroll();
  void Put(CHAR16 Char, bool Wide);
  UINT8 CellAttribute() const { return UINT8(Attribute_ & 0x7F); }

  UINTN Columns_;
  UINTN Rows_;
  UINTN Column_ = 0;
  UINTN Row_ = 0;
  bool CursorVisible_ = true;
  UINT8 Attribute_ = 0x07;
  bool WideMode_ = false;
  std::vector<ScreenCell> Cells_;
};

} // namespace Host
