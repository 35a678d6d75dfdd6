// Lengths, comparison, search, character tests and path clean-up.
#include "FirmwareTest.h"

#include <Library/BaseLib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

// Checks string lengths, comparison, search, character tests and in-place path clean-up against
// tables of inputs and expected results. Where assertions matter, a test takes the collected lines
// after its calls and matches their endings, so the count and order of reports are part of the
// contract. The longest accepted string, kMaximumLength characters, is the boundary for the length
// and comparison checks. The path tests work on writable copies, because those routines edit the
// text they are given.
constexpr UINTN kMaximumLength = 1000000;

// Makes text printable for failure messages: anything past ASCII becomes '?', and null gives an
// empty string.
std::string Narrow(const CHAR16 *Text)
{
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) {
    Result += *Text < 0x80 ? (char)*Text : '?';
  }
  return Result;
}

// Matches only the expression at the end of an assertion line, so the tests don't depend on the
// position printed before it.
BOOLEAN EndsWith(const std::string &Line, const std::string &Text)
{
  return Line.ends_with("): " + Text);
}

using StringLengthTest = FirmwareTest;

TEST_F(StringLengthTest, LengthsAndSizesCountToTheTerminator)
{
  struct LengthCase {
    const CHAR16 *Wide;
    const CHAR8 *Ascii;
    UINTN Length;
  };
  // Sizes include the terminator and are in bytes: the 13-character path takes 28 bytes wide and
  // 14 in ASCII.
  constexpr LengthCase Cases[] = {{u"", "", 0}, {u"a", "a", 1}, {u"fs0:\\efi\\boot", "fs0:\\efi\\boot", 13}};
  for (const LengthCase &Case : Cases) {
    EXPECT_EQ(StrLen(Case.Wide), Case.Length);
    EXPECT_EQ(StrSize(Case.Wide), (Case.Length + 1) * 2);
    EXPECT_EQ(AsciiLength(Case.Ascii), Case.Length);
    EXPECT_EQ(AsciiStrSize(Case.Ascii), Case.Length + 1);
  }
  EXPECT_TRUE(Assertions().empty());
}

// The length walk takes several characters a step: every place of the end in a step.
TEST_F(StringLengthTest, EveryPlaceOfTheEndIsCounted)
{
  for (UINTN Length = 0; Length < 12; Length++) {
    std::u16string Text(Length, u'x');
    // Characters after the end are not counted.
    const std::u16string Buffer = Text + u'\0' + u"yyyy";
    EXPECT_EQ(StrLen(Buffer.c_str()), Length);
    EXPECT_EQ(StrSize(Buffer.c_str()), (Length + 1) * 2);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(StringLengthTest, MissingStringIsAssertedAndCountsAsEmpty)
{
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(AsciiLength(nullptr), 0u);
  std::vector<std::string> Reported = Assertions();
  // Must stop here on a wrong count, as the lines below index the vector.
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_TRUE(EndsWith(Reported[0], "String != ((void *) 0)")) << Reported[0];
  EXPECT_TRUE(EndsWith(Reported[1], "String != ((void *) 0)")) << Reported[1];
  EXPECT_NE(Reported[0].find("TesselPkg/Library/BaseLib/String"), std::string::npos) << Reported[0];
}

TEST_F(StringLengthTest, LongestAcceptedStringPassesAndOneMoreIsAsserted)
{
  struct LimitCase {
    UINTN Length;
    UINTN Assertions;
  };
  // The check runs for each character the walk passes, not once per string. Characters at index
  // 1000000 and above are reported, so 1000002 characters give two reports. The terminator raises
  // none, so exactly 1000000 passes.
  constexpr LimitCase Cases[] = {{kMaximumLength, 0}, {kMaximumLength + 1, 1}, {kMaximumLength + 2, 2}};
  for (const LimitCase &Case : Cases) {
    std::u16string Wide(Case.Length, u'w');
    std::string Ascii(Case.Length, 'a');
    EXPECT_EQ(StrLen(Wide.c_str()), Case.Length);
    EXPECT_EQ(AsciiLength(Ascii.c_str()), Case.Length);
    std::vector<std::string> Reported = Assertions();
    // The wide and the ASCII call each add Case.Assertions lines. The wide ones come first, which
    // is why the second check below is offset by that count.
    ASSERT_EQ(Reported.size(), 2 * Case.Assertions) << Case.Length;
    for (UINTN Index = 0; Index < Case.Assertions; Index++) {
      EXPECT_TRUE(EndsWith(Reported[Index], "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"))
          << Reported[Index];
      EXPECT_TRUE(
          EndsWith(Reported[Case.Assertions + Index], "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"))
          << Reported[Case.Assertions + Index];
    }
  }
}

enum class Sign { Negative, Zero, Positive };

// Reduces a comparison result to its sign, for the null case where only the direction is checked.
Sign SignOf(INTN Value)
{
  return Value < 0 ? Sign::Negative : (Value == 0 ? Sign::Zero : Sign::Positive);
}

TEST_F(StringLengthTest, ComparisonsStopAtFirstDifferenceAndCompareUnsigned)
{
  struct CompareCase {
    const CHAR16 *First;
    const CHAR16 *Second;
    UINTN Length; // for StrCompareN
    INTN Full;    // StrCompare result
    INTN Bounded; // StrCompareN result
  };
  // The result is the difference of the first unequal characters, with the terminator counting as
  // 0: "abc" against "ab" gives 'c'. A bound of 2 stops before the 'c' and 'd' of "abc" and "abd"
  // and gives 0. 0xFFFF against 'a' must give 65438; a signed 16-bit reading would turn it
  // negative.
  constexpr CompareCase Cases[] = {
      {u"abc", u"abc", 3, 0, 0},
      {u"abc", u"abd", 3, u'c' - u'd', u'c' - u'd'},
      {u"abc", u"abd", 2, u'c' - u'd', 0},
      {u"abc", u"ab", 5, u'c', u'c'},
      {u"", u"a", 1, -u'a', -u'a'},
      {u"a", u"b", 0, u'a' - u'b', 0},
      {u"xyz", u"xaa", 1, u'y' - u'a', 0},
      {u"ay", u"bz", 1, u'a' - u'b', u'a' - u'b'},
      {u"\xFFFF", u"a", 1, 0xFFFF - u'a', 0xFFFF - u'a'},
  };
  for (const CompareCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.First) + " vs " + Narrow(Case.Second));
    EXPECT_EQ(StrCompare(Case.First, Case.Second), Case.Full);
    EXPECT_EQ(StrCompareN(Case.First, Case.Second, Case.Length), Case.Bounded);
  }

  struct AsciiCase {
    const CHAR8 *First;
    const CHAR8 *Second;
    UINTN Length;
    INTN Result;
  };
  // 0xE9 against 'a' must give 233 - 97 = 136, although plain char may be signed and hold a
  // negative value there.
  constexpr AsciiCase AsciiCases[] = {
      {"abc", "abc", 10, 0},  {"abc", "abd", 3, 'c' - 'd'}, {"abc", "abd", 2, 0},
      {"ab", "abc", 3, -'c'}, {"\xE9", "a", 1, 0xE9 - 'a'}, {"x", "y", 0, 0},
  };
  for (const AsciiCase &Case : AsciiCases) {
    EXPECT_EQ(AsciiStrCompareN(Case.First, Case.Second, Case.Length), Case.Result)
        << Case.First << " vs " << Case.Second;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(StringLengthTest, MissingStringInComparisonIsAssertedNotFollowed)
{
  // A missing first string compares like an empty one, so it sorts before "a". StrStr returns null
  // if either argument is missing.
  EXPECT_EQ(SignOf(StrCompare(nullptr, u"a")), Sign::Negative);
  EXPECT_EQ(StrStr(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrStr(u"a", nullptr), nullptr);
  std::vector<std::string> Reported = Assertions();
  ASSERT_EQ(Reported.size(), 3u);
  for (const std::string &Line : Reported) {
    EXPECT_TRUE(EndsWith(Line, "String != ((void *) 0)")) << Line;
  }
}

// The comparisons check the characters they read as StrLen checks a string's: the start,
// and each character at or past the longest accepted length, while they walk.
TEST_F(StringLengthTest, ComparisonsCheckTheCharactersTheyRead)
{
  // The lambdas below capture these strings by reference, so they must outlive the table. Over and
  // OverOther differ only at index 1000000, the first one that is reported.
  const std::u16string Longest(kMaximumLength, u'w');
  const std::u16string Over = Longest + u"w";
  const std::u16string OverOther = Longest + u"v";
  const std::string AsciiOver(kMaximumLength + 1, 'a');
  const std::string Unicode = "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength";
  const std::string Ascii = "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength";
  const std::string UnicodeBound = "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength";
  const std::string AsciiBound = "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength";
  struct CheckCase {
    const char *Name;
    std::function<INTN()> Run;
    INTN Result;
    std::vector<std::string> Reported;
  };
  // Both strings are checked at each index read, so equal characters past the limit give two
  // reports. If one string ends there, only the other is reported, and the result is 0 - 'w'. A
  // difference at index 0 ends the walk before any report. A bound above the limit adds its own
  // report ahead of those for characters, while a bound of 0 reads nothing and accepts even a null
  // string.
  const CheckCase Cases[] = {
      {"EqualAtTheLimit", [&] { return StrCompare(Longest.c_str(), Longest.c_str()); }, 0, {}},
      {"EqualPastTheLimit", [&] { return StrCompare(Over.c_str(), Over.c_str()); }, 0, {Unicode, Unicode}},
      {"DifferentPastTheLimit",
       [&] { return StrCompare(Over.c_str(), OverOther.c_str()); },
       u'w' - u'v',
       {Unicode, Unicode}},
      {"OneEndsAtTheLimit", [&] { return StrCompare(Longest.c_str(), Over.c_str()); }, -u'w', {Unicode}},
      {"StopsBeforeTheLimit", [&] { return StrCompare(Over.c_str(), u"x"); }, u'w' - u'x', {}},
      {"BoundedBeforeTheLimit", [&] { return StrCompareN(Over.c_str(), Over.c_str(), 10); }, 0, {}},
      {"BoundedAtTheLimit", [&] { return StrCompareN(Over.c_str(), Over.c_str(), kMaximumLength); }, 0, {}},
      {"BoundedPastTheLimit",
       [&] { return StrCompareN(Over.c_str(), Over.c_str(), kMaximumLength + 1); },
       0,
       {UnicodeBound, Unicode, Unicode}},
      {"AsciiPastTheLimit",
       [&] { return AsciiStrCompareN(AsciiOver.c_str(), AsciiOver.c_str(), kMaximumLength + 1); },
       0,
       {AsciiBound, Ascii, Ascii}},
      {"AsciiStopsBeforeTheLimit",
       [&] { return AsciiStrCompareN(AsciiOver.c_str(), "b", kMaximumLength + 1); },
       'a' - 'b',
       {AsciiBound}},
      {"SearchWalksPastTheLimit", [&] { return INTN(StrStr(Over.c_str(), u"x") != nullptr); }, 0, {Unicode}},
      {"SearchFoundBeforeTheLimit", [&] { return INTN(StrStr(Over.c_str(), u"ww") - Over.c_str()); }, 0, {}},
      {"MissingBoth",
       [&] { return StrCompare(nullptr, nullptr); },
       0,
       {"String != ((void *) 0)", "String != ((void *) 0)"}},
      {"NothingToCompare", [&] { return StrCompareN(nullptr, u"x", 0); }, 0, {}},
  };
  for (const CheckCase &Case : Cases) {
    EXPECT_EQ(Case.Run(), Case.Result) << Case.Name;
    // Taken after every case, so the reports of one case aren't counted in the next.
    std::vector<std::string> Reported = Assertions();
    // Sizes must agree before the loop, which indexes both vectors.
    ASSERT_EQ(Reported.size(), Case.Reported.size()) << Case.Name;
    for (size_t Index = 0; Index < Reported.size(); Index++) {
      EXPECT_TRUE(EndsWith(Reported[Index], Case.Reported[Index])) << Case.Name << ": " << Reported[Index];
    }
  }
}

TEST_F(StringLengthTest, SearchFindsFirstOccurrence)
{
  struct SearchCase {
    const CHAR16 *String;
    const CHAR16 *Search;
    INTN At; // -1: not found
  };
  // "aab" in "aaab" needs a restart: the try at index 0 fails on its third character, and the
  // match begins at index 1, inside the failed try. In the path, the separator at index 4 is
  // followed by 'a', so the match is at 6. An empty search text matches at 0, even in an empty
  // string.
  constexpr SearchCase Cases[] = {
      {u"abc", u"", 0},     {u"", u"", 0},         {u"abcabc", u"ca", 2},
      {u"aaab", u"aab", 1}, {u"abc", u"abcd", -1}, {u"abc", u"bcd", -1},
      {u"abc", u"x", -1},   {u"", u"a", -1},       {u"fs0:\\a\\..", u"\\..", 6},
      {u"ab", u"b", 1},
  };
  for (const SearchCase &Case : Cases) {
    CHAR16 *Found = StrStr(Case.String, Case.Search);
    // Compares pointers, not text, so the result must point into the searched string itself.
    EXPECT_EQ(Found, Case.At < 0 ? nullptr : Case.String + Case.At)
        << Narrow(Case.String) << " / " << Narrow(Case.Search);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(StringLengthTest, CharacterTestsAcceptOnlyTheirRanges)
{
  struct CharCase {
    CHAR16 Char;
    BOOLEAN Decimal;
    BOOLEAN Hex;
    CHAR16 Upper;
  };
  // '/', ':', '@', '`' and '{' sit right next to the accepted ranges and catch a bound that is off
  // by one. Fullwidth zero (0xFF10) is no digit, and 0x00E9 keeps its case, as only ASCII letters
  // are raised.
  constexpr CharCase Cases[] = {
      {u'0', TRUE, TRUE, u'0'},       {u'9', TRUE, TRUE, u'9'},   {u'a', FALSE, TRUE, u'A'},
      {u'f', FALSE, TRUE, u'F'},      {u'g', FALSE, FALSE, u'G'}, {u'A', FALSE, TRUE, u'A'},
      {u'F', FALSE, TRUE, u'F'},      {u'G', FALSE, FALSE, u'G'}, {u'z', FALSE, FALSE, u'Z'},
      {u'/', FALSE, FALSE, u'/'},     {u':', FALSE, FALSE, u':'}, {u'@', FALSE, FALSE, u'@'},
      {u'`', FALSE, FALSE, u'`'},     {u'{', FALSE, FALSE, u'{'}, {0xFF10, FALSE, FALSE, 0xFF10},
      {0x00E9, FALSE, FALSE, 0x00E9},
  };
  for (const CharCase &Case : Cases) {
    EXPECT_EQ(IsDecimalChar(Case.Char), Case.Decimal) << (UINTN)Case.Char;
    EXPECT_EQ(IsHexChar(Case.Char), Case.Hex) << (UINTN)Case.Char;
    EXPECT_EQ(ToUpperChar(Case.Char), Case.Upper) << (UINTN)Case.Char;
  }
  constexpr struct {
    CHAR16 Char;
    UINTN Value;
  } Digits[] = {{u'0', 0}, {u'7', 7}, {u'9', 9}, {u'a', 10}, {u'A', 10}, {u'c', 12}, {u'F', 15}, {u'f', 15}};
  for (const auto &Digit : Digits) {
    EXPECT_EQ(HexCharValue(Digit.Char), Digit.Value) << (UINTN)Digit.Char;
  }
}

// Shared by both path tests. The normalize test doesn't read Dropped, so its rows just hold FALSE.
struct PathCase {
  const CHAR16 *Path;
  const CHAR16 *Result;
  BOOLEAN Dropped; // for PathDropLastItem
};

TEST_F(StringLengthTest, DropLastItemKeepsTheSeparator)
{
  // Both ':' and '\\' end an item. One closing separator belongs to the item before it, so
  // "fs0:\\a\\" is cut back to "fs0:\\". With a doubled separator at the end only the last one
  // goes. FALSE means nothing was cut: a bare root, a name without separator, or an empty path.
  constexpr PathCase Cases[] = {
      {u"fs0:\\a\\b", u"fs0:\\a\\", TRUE},
      {u"fs0:\\a\\", u"fs0:\\", TRUE},
      {u"fs0:a", u"fs0:", TRUE},
      {u"fs0:\\", u"fs0:\\", FALSE},
      {u"abc", u"abc", FALSE},
      {u"\\a", u"\\", TRUE},
      {u"\\", u"\\", FALSE},
      {u"", u"", FALSE},
      {u"fs0:a\\b", u"fs0:a\\", TRUE},
      {u"a\\b\\\\", u"a\\b\\", TRUE},
  };
  for (const PathCase &Case : Cases) {
    // The routine shortens the path in place and a literal can't be written, so it gets a copy.
    std::u16string Path(Case.Path);
    EXPECT_EQ(PathDropLastItem(Path.data()), Case.Dropped) << Narrow(Case.Path);
    // Reads through c_str() up to the new terminator; the std::u16string object itself still has
    // its old length.
    EXPECT_EQ(std::u16string(Path.c_str()), std::u16string(Case.Result)) << Narrow(Case.Path);
  }
  EXPECT_FALSE(PathDropLastItem(nullptr));
}

TEST_F(StringLengthTest, NormalizeCleansSeparatorsAndDotItems)
{
  // In the first row slashes turn into backslashes, the double one collapses, "." vanishes and "c"
  // goes with the ".." after it, leaving "fs0:\\a\\b\\d". A ".." at the root has nothing to remove
  // and disappears. In "a\\..\\..\\b" the first ".." takes "a" and the second stays, giving
  // "..\\b". An item such as "..b" is an ordinary name.
  constexpr PathCase Cases[] = {
      {u"fs0:/a//b/./c/../d", u"fs0:\\a\\b\\d", FALSE},
      {u"fs0:\\a\\b\\..\\c", u"fs0:\\a\\c", FALSE},
      {u"fs0:\\a\\b\\..", u"fs0:\\a\\", FALSE},
      {u"\\..", u"\\", FALSE},
      {u"a\\...\\b\\..\\c", u"a\\...\\b\\..\\c", FALSE},
      {u"fs0:\\a\\.", u"fs0:\\a\\", FALSE},
      {u"\\.\\.\\a", u"\\a", FALSE},
      {u"a///b", u"a\\b", FALSE},
      {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c", FALSE},
      {u"fs0:\\a\\..b", u"fs0:\\a\\..b", FALSE},
      {u"fs0:\\..", u"fs0:\\", FALSE},
      {u"", u"", FALSE},
      {u".", u".", FALSE},
      // A relative path's first item goes with the ".." after it.
      {u"a\\..", u"", FALSE},
      {u"a\\b\\..\\..", u"", FALSE},
      {u"a\\..\\b", u"b", FALSE},
      {u"a\\..\\..\\b", u"..\\b", FALSE},
      {u"..\\..", u"..\\..", FALSE},
      {u".\\..", u".\\..", FALSE},
  };
  for (const PathCase &Case : Cases) {
    std::u16string Path(Case.Path);
    // The return value must be the caller's own pointer, not a new buffer.
    EXPECT_EQ(PathNormalize(Path.data()), Path.data()) << Narrow(Case.Path);
    EXPECT_EQ(std::u16string(Path.c_str()), std::u16string(Case.Result)) << Narrow(Case.Path);
  }
  EXPECT_EQ(PathNormalize(nullptr), nullptr);
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
