// The console grid: wrapping, scrolling, control characters and wide glyphs.
#include "ScreenGrid.h"

#include <Protocol/SimpleTextOut.h>

#include <gtest/gtest.h>

#include <ostream>

namespace Host {
namespace {

// Writes strings to small ScreenGrid objects and checks the text, the cursor and the cell
// attributes they leave. The table covers cursor movement, wrapping and scrolling on one grid
// size, and the later tests cover attributes and wide glyphs cell by cell.
struct GridCase {
  const char *Name;
  std::u16string Input;
  // Rows are joined by line feeds, so three rows always give exactly two, even when the lower rows
  // are empty.
  std::u16string Text; // every row, trailing blanks removed
  // The cursor after the write. Filling the last column moves it on at once: "abcd" ends at column
  // 0 of row 1, so a CR LF after it leaves row 1 blank.
  UINTN Column;
  UINTN Row;
};

// Test listings name a case by its name.
void PrintTo(const GridCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// A 4 x 3 grid keeps the cases short.
const GridCase kGridCases[] = {
    {"PlainText", u"ab", u"ab\n\n", 2, 0},
    {"CarriageReturnOverwrites", u"abc\rX", u"Xbc\n\n", 1, 0},
    {"LineFeedKeepsColumn", u"ab\ncd", u"ab\n  cd\n", 0, 2},
    {"CrLfStartsALine", u"ab\r\ncd", u"ab\ncd\n", 2, 1},
    {"LastColumnWraps", u"abcde", u"abcd\ne\n", 1, 1},
    {"FullRowThenCrLfLeavesABlankLine", u"abcd\r\nx", u"abcd\n\nx", 1, 2},
    {"FullRowLeavesCursorOnNextLine", u"abcd", u"abcd\n\n", 0, 1},
    {"BackspaceMovesLeftOnly", u"ab\b", u"ab\n\n", 1, 0},
    {"BackspaceStopsAtColumnZero", u"\b\bx", u"x\n\n", 1, 0},
    {"LastRowScrolls", u"1\r\n2\r\n3\r\n4", u"2\n3\n4", 1, 2},
    {"WrapOnLastRowScrolls", u"\r\n\r\nabcdef", u"\nabcd\nef", 2, 2},
    {"WideGlyphTakesTwoCells", u"\xFFF1\x4E2D\xFFF0x", u"\x4E2Dx\n\n", 3, 0},
    {"WideGlyphThatDoesNotFitMoves", u"abc\xFFF1\x4E2D", u"abc\n\x4E2D\n", 2, 1},
    {"ControlCharactersAreNotDrawn",
     u"a\x01\x1B"
     u"b",
     u"ab\n\n", 2, 0},
};

class ScreenGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(ScreenGridTest, ShowsTextAsAUefiConsole)
{
  // The size must match the table, whose wraps and scrolls are worked out for 4 columns and 3
  // rows.
  ScreenGrid Grid(4, 3);
  Grid.Write(GetParam().Input.c_str());
  EXPECT_EQ(Grid.Text(), GetParam().Text);
  EXPECT_EQ(Grid.CursorColumn(), GetParam().Column);
  EXPECT_EQ(Grid.CursorRow(), GetParam().Row);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenGridTest, ::testing::ValuesIn(kGridCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(ScreenGridAttributes, CellsKeepTheAttributeTheyWereWrittenWith)
{
  ScreenGrid Grid(4, 2);
  Grid.SetAttribute(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Grid.Write(u"a");
  Grid.SetAttribute(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
  Grid.Write(u"b");
  EXPECT_EQ(Grid.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Grid.Cell(1, 0).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
  EXPECT_EQ(Grid.Cell(2, 0).Attribute, 0x07) << "untouched cells keep the clear attribute";
}

TEST(ScreenGridAttributes, ScrolledInRowAndClearTakeTheCurrentAttribute)
{
  ScreenGrid Grid(2, 2);
  Grid.SetAttribute(0x1F);
  // The second line feed comes on the last of two rows, so "a" scrolls out and "c" lands in the
  // new row.
  Grid.Write(u"a\r\nb\r\nc");
  EXPECT_EQ(Grid.Text(), u"b\nc");
  EXPECT_EQ(Grid.Cell(0, 1).Attribute, 0x1F);
  Grid.SetAttribute(0x40);
  Grid.Clear();
  EXPECT_EQ(Grid.Cell(1, 1).Attribute, 0x40);
  EXPECT_EQ(Grid.CursorColumn(), 0u);
  EXPECT_EQ(Grid.CursorRow(), 0u);
}

TEST(ScreenGridWide, OverwritingHalfAWideGlyphBlanksTheOtherHalf)
{
  // The glyph covers columns 0 and 1. Writing x at column 1 destroys its right half, so column 0
  // must turn into an ordinary blank. RowText keeps trailing blanks, unlike Text.
  ScreenGrid Grid(4, 1);
  Grid.Write(u"\xFFF1\x4E2D\xFFF0");
  Grid.SetCursor(1, 0);
  Grid.Write(u"x");
  EXPECT_EQ(Grid.RowText(0), u" x  ");
  EXPECT_FALSE(Grid.Cell(0, 0).Wide);
}

} // namespace
} // namespace Host
