// The engine's cutting of texts into lines, as rows and help texts use it, and the
// display width of a text with its glyph-width markers.
#define FIRMWARE_TEST_MODULE_NAME "Formpane"
#include "FirmwareTest.h"
#include "FormDisplay.h"

#include <Library/MemoryAllocationLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Markers take no column themselves and stay in force until the next marker. A cut line begins
// with the marker in force at its start.
constexpr char16_t kNarrow = 0xFFF0;
constexpr char16_t kWide = 0xFFF1;

struct CutCase {
  const char *Name;
  std::u16string Text;
  UINTN Width;
  std::vector<std::u16string> Lines; // each with the marker of the glyph width it starts in
};

// The literals are split after a marker because a hex escape takes every hex digit that follows:
// "\xFFF0abc" would be read as one oversized number. A wide case shows the carried state: at width
// 4 two wide glyphs fill the first line, and the second line opens with 0xFFF1, the width in force
// at the cut.
const CutCase kCutCases[] = {
    {"BreaksAtTheLastSpace",
     u"abc def ghi",
     8,
     {u"\xFFF0"
      u"abc def",
      u"\xFFF0"
      u"ghi"}},
    {"ExactWidthIsOneLine",
     u"abcd",
     4,
     {u"\xFFF0"
      u"abcd"}},
    {"OneMoreBreaksAtTheSpace",
     u"ab cde",
     5,
     {u"\xFFF0"
      u"ab",
      u"\xFFF0"
      u"cde"}},
    {"LongWordIsCutInside",
     u"abcdefgh",
     3,
     {u"\xFFF0"
      u"abc",
      u"\xFFF0"
      u"def",
      u"\xFFF0"
      u"gh"}},
    {"CarriageReturnLineFeedCountsOnce",
     u"ab\r\ncd",
     10,
     {u"\xFFF0"
      u"ab",
      u"\xFFF0"
      u"cd"}},
    {"LineFeedCarriageReturnCountsOnce",
     u"ab\n\rcd",
     10,
     {u"\xFFF0"
      u"ab",
      u"\xFFF0"
      u"cd"}},
    {"TwoLineFeedsMakeAnEmptyLine",
     u"ab\n\ncd",
     10,
     {u"\xFFF0"
      u"ab",
      u"\xFFF0",
      u"\xFFF0"
      u"cd"}},
    {"WideGlyphsTakeTwoColumns", u"\xFFF1\x4E2D\x6587\x5B57", 4, {u"\xFFF0\xFFF1\x4E2D\x6587", u"\xFFF1\x5B57"}},
    {"WideGlyphInOneColumnStillMakesALine", u"\xFFF1\x4E2D\x6587", 1, {u"\xFFF0\xFFF1\x4E2D", u"\xFFF1\x6587"}},
    {"TrailingSpaceEndsTheText",
     u"abc ",
     3,
     {u"\xFFF0"
      u"abc"}},
    {"EmptyTextHasNoLine", u"", 5, {}},
};

class CutLineTest : public FirmwareTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutLineTest, CutsTheTextIntoLines)
{
  const CutCase &Case = GetParam();
  // Index and Glyph carry the cutter's place and glyph width from one call to the next, so both
  // must live outside the loop.
  UINTN Index = 0;
  UINTN Glyph = 1;
  CHAR16 *Line = nullptr;
  std::vector<std::u16string> Lines;
  // The bound ends the loop even if the cutter were to return lines for ever: with no line
  // expected it stops after two, and the count check below then fails.
  while (Lines.size() <= Case.Lines.size() + 1 &&
         CutLineByWidth(Case.Text.c_str(), Case.Width, &Glyph, &Index, &Line) != 0) {
    // The line is copied before its pool buffer is freed.
    Lines.emplace_back(Line);
    PoolFree(Line);
  }
  // A wrong count must stop the test here, as the loop below indexes the expected lines by the
  // same number.
  ASSERT_EQ(Lines.size(), Case.Lines.size());
  for (size_t Number = 0; Number < Lines.size(); Number++) {
    EXPECT_TRUE(Lines[Number] == Case.Lines[Number]) << Number;
  }
  // An empty text yields no line from the cutter but counts as one line.
  EXPECT_EQ(CountTextLines(Case.Text.c_str(), Case.Width), Case.Lines.empty() ? 1u : Case.Lines.size());
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, CutLineTest, ::testing::ValuesIn(kCutCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class RowLayoutTest : public FirmwareTest {};

TEST_F(RowLayoutTest, NothingIsCutForAZeroWidthOrMissingArguments)
{
  // Each call below spoils one argument and leaves the others usable, so a nonzero result points
  // at that one check.
  UINTN Index = 0;
  UINTN Glyph = 1;
  UINTN NoGlyph = 0;
  CHAR16 *Line = nullptr;
  EXPECT_EQ(CutLineByWidth(u"abc", 0, &Glyph, &Index, &Line), 0);
  EXPECT_EQ(CutLineByWidth(nullptr, 3, &Glyph, &Index, &Line), 0);
  EXPECT_EQ(CutLineByWidth(u"abc", 3, &NoGlyph, &Index, &Line), 0);
  EXPECT_EQ(CutLineByWidth(u"abc", 3, &Glyph, nullptr, &Line), 0);
  EXPECT_EQ(CutLineByWidth(u"abc", 3, &Glyph, &Index, nullptr), 0);
}

TEST_F(RowLayoutTest, StringWidthCountsWideGlyphsTwiceAndMarkersNever)
{
  // The width is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8, and one wide
  // glyph plus one narrow gives (2 + 1 + 1) * 2 = 8.
  const struct {
    std::u16string Text;
    UINTN Width;
  } Cases[] = {{u"", 2},
               {u"abc", 8},
               {u"\xFFF1\x4E2D\xFFF0"
                u"a",
                8},
               {std::u16string(1, kNarrow), 2},
               {std::u16string(1, kWide), 2}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(GetStringWidth(Case.Text.c_str()), Case.Width);
  }
}

TEST_F(RowLayoutTest, ValuesCompareByKind)
{
  // The values are zeroed so that the bytes of the union beyond the member set below hold nothing
  // stray.
  DISPLAY_VALUE Small{}, Large{}, Date1{}, Date2{}, Flag{};
  Small.Type = EFI_IFR_TYPE_NUM_SIZE_8;
  Small.Value.u8 = 0xFF;
  Large.Type = EFI_IFR_TYPE_NUM_SIZE_64;
  Large.Value.u64 = 0x100;
  Date1.Type = Date2.Type = EFI_IFR_TYPE_DATE;
  Date1.Value.date = {2024, 2, 29};
  Date2.Value.date = {2024, 3, 1};
  Flag.Type = EFI_IFR_TYPE_BOOLEAN;
  Flag.Value.b = TRUE;
  INTN Result = 0;
  ASSERT_EQ(CompareDisplayValue(&Small, &Large, &Result, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Result, -1) << "widened to 64 bits";
  ASSERT_EQ(CompareDisplayValue(&Date1, &Date2, &Result, nullptr), EFI_SUCCESS);
  // For dates the test asks for a difference and leaves its sign open.
  EXPECT_NE(Result, 0);
  ASSERT_EQ(CompareDisplayValue(&Date1, &Date1, &Result, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Result, 0);
  ASSERT_EQ(CompareDisplayValue(&Flag, &Small, &Result, nullptr), EFI_SUCCESS);
  // A boolean compares with a number by value: 1 against 255.
  EXPECT_EQ(Result, -1);
  EXPECT_EQ(CompareDisplayValue(&Flag, &Date1, &Result, nullptr), EFI_UNSUPPORTED);
  DISPLAY_VALUE NoString{};
  NoString.Type = EFI_IFR_TYPE_STRING;
  EXPECT_EQ(CompareDisplayValue(&NoString, &NoString, &Result, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test
