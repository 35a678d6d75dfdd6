// The collation service through the members of both protocol forms.
#include "ProtocolDatabase.h"
#include "TestBoard.h"
#include "UnicodeCollation.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// A string in a heap block of exactly its size, so a read past its end is caught.
std::unique_ptr<CHAR16[]> Exact(std::u16string_view Text)
{
  // One unit more than the text for the terminator: "abc" takes four units, and a fifth would lie
  // outside the block.
  auto Copy = std::make_unique<CHAR16[]>(Text.size() + 1);
  std::memcpy(Copy.get(), Text.data(), Text.size() * sizeof(CHAR16));
  Copy[Text.size()] = 0;
  return Copy;
}

std::string Narrow(std::u16string_view Text)
{
  std::string Out;
  for (CHAR16 Unit : Text) {
    if (Unit < 0x80) {
      Out += char(Unit);
    } else {
      Out += "\\u" + std::to_string(unsigned(Unit));
    }
  }
  return Out;
}

// One protocol form under test: the GUID it is installed under, the language string it must report
// and the suffix for the test name.
struct Form {
  const EFI_GUID *Guid;
  const char *Languages;
  const char *Name;
};

void PrintTo(const Form &F, std::ostream *Out)
{
  *Out << F.Name;
}

// BoardTest already is a GoogleTest fixture, so only the parameter interface is added here. Each
// test reaches the service through Collation_, found by the GUID of the form it runs for.
class UnicodeCollationTest : public BoardTest, public ::testing::WithParamInterface<Form> {
protected:
  // The service has to exist before the lookup, as its construction installs the protocols.
  // GetParam can be used here because GoogleTest sets the parameter before it builds the fixture.
  UnicodeCollationTest() : Service_(std::make_unique<UnicodeCollation>(B()))
  {
    EXPECT_EQ(Service_->Status(), EFI_SUCCESS);
    EXPECT_EQ(Bs()->LocateProtocol(GetParam().Guid, nullptr, reinterpret_cast<VOID **>(&Collation_)), EFI_SUCCESS);
  }

  std::unique_ptr<UnicodeCollation> Service_;
  EFI_UNICODE_COLLATION_PROTOCOL *Collation_ = nullptr;
};

TEST_P(UnicodeCollationTest, SharesOneHandleAndNamesItsLanguages)
{
  ASSERT_NE(Collation_, nullptr);
  EXPECT_STREQ(Collation_->SupportedLanguages, GetParam().Languages);
  EFI_HANDLE Handle = nullptr;
  // There is room for exactly one handle, so a second instance of the protocol would make
  // LocateHandle fail for lack of space.
  UINTN Size = sizeof(Handle);
  ASSERT_EQ(Bs()->LocateHandle(ByProtocol, GetParam().Guid, nullptr, &Size, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Handle)) << "one instance only";
  EXPECT_EQ(Handle, Service_->Handle());
  // Both GUIDs must be found on this one handle, whichever form the test runs for.
  for (const EFI_GUID *Other : {&gEfiUnicodeCollationProtocolGuid, &gEfiUnicodeCollation2ProtocolGuid}) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Handle, Other, &Interface), EFI_SUCCESS);
  }
}

TEST_P(UnicodeCollationTest, ServiceEndRemovesTheProtocols)
{
  // Destroying the service takes the interface away, so Collation_ must not be used after this.
  Service_.reset();
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(GetParam().Guid, nullptr, &Interface), EFI_NOT_FOUND);
}

TEST_P(UnicodeCollationTest, StriCollOrdersIgnoringCase)
{
  struct Case {
    const CHAR16 *First;
    const CHAR16 *Second;
    int Sign;
  };
  // Only the sign is compared, since callers may not rely on the size of the difference. '_'
  // (0x5F) sorts after "a" because that is compared as 'A' (0x41); compared as 'a' (0x61) it would
  // sort before it. U+00FF and U+0178 are a case pair in Unicode, but the service does not convert
  // beyond Latin-1, so they stay different.
  const Case Cases[] = {
      {u"abc", u"ABC", 0},
      {u"", u"", 0},
      {u"abc", u"abd", -1},
      {u"ABD", u"abc", 1},
      {u"ab", u"abc", -1},
      {u"abc", u"AB", 1},
      {u"a", u"B", -1}, // exact order would put 'B' first
      {u"Zeta", u"alpha", 1},
      {u"\u00C4rger", u"\u00E4RGER", 0},
      {u"\u00DE", u"\u00FE", 0},
      {u"\u00D7", u"\u00F7", -1}, // signs of multiplication and division have no case
      {u"_", u"a", 1},            // compared as upper case: '_' follows the letters
      {u"\u00FF", u"\u0178", -1}, // no partner inside Latin-1
      {u"fs0:", u"FS0:", 0},
  };
  for (const Case &C : Cases) {
    const auto First = Exact(C.First);
    const auto Second = Exact(C.Second);
    const INTN Result = Collation_->StriColl(Collation_, First.get(), Second.get());
    const int Sign = Result < 0 ? -1 : Result > 0 ? 1 : 0;
    EXPECT_EQ(Sign, C.Sign) << Narrow(C.First) << " vs " << Narrow(C.Second) << " gave " << Result;
  }
}

// A null string sorts before every text, even the empty one, and two nulls are equal.
TEST_P(UnicodeCollationTest, StriCollPutsNoTextFirst)
{
  EXPECT_EQ(Collation_->StriColl(Collation_, nullptr, nullptr), 0);
  EXPECT_LT(Collation_->StriColl(Collation_, nullptr, u""), 0);
  EXPECT_GT(Collation_->StriColl(Collation_, u"", nullptr), 0);
}

TEST_P(UnicodeCollationTest, StriCollTreatsEachCaseConversionAsEqual)
{
  // Covers Latin-1 and the 256 units after it, where nothing is converted. Zero is left out
  // because it would only end the string.
  for (UINT32 Char = 1; Char <= 0x1FF; Char++) {
    CHAR16 Upper[2] = {CHAR16(Char), 0};
    CHAR16 Lower[2] = {CHAR16(Char), 0};
    Collation_->StrUpr(Collation_, Upper);
    Collation_->StrLwr(Collation_, Lower);
    EXPECT_EQ(Collation_->StriColl(Collation_, Upper, Lower), 0) << Char;
    const CHAR16 Plain[2] = {CHAR16(Char), 0};
    EXPECT_EQ(Collation_->StriColl(Collation_, Plain, Upper), 0) << Char;
  }
}

TEST_P(UnicodeCollationTest, MetaiMatchPatterns)
{
  struct Case {
    const CHAR16 *String;
    const CHAR16 *Pattern;
    bool Matches;
  };
  // Several rows fail for a matcher that never goes back to a '*'. In "abcabd" against "*ab?" the
  // first "ab" leaves "abd" over, so the '*' has to take "abc" before the rest fits. "a*a*a*a"
  // needs four letters of its own, so "aaa" is too short. "[1-35]" is the range 1 to 3 plus the
  // single 5, and "[a]]" is a set followed by a plain ']'. '_' (0x5F) lies between 'A' (0x41) and
  // 'z' (0x7A), though it would fall outside if both bounds were made upper case.
  const Case Cases[] = {
      // exact
      {u"abc", u"abc", true},
      {u"abc", u"abd", false},
      {u"abc", u"ab", false},
      {u"ab", u"abc", false},
      // case
      {u"ABC", u"abc", true},
      {u"readme.TXT", u"README.txt", true},
      {u"\u00C4rger", u"\u00E4RGER", true},
      // '*' at the start, in the middle, at the end
      {u"file.txt", u"*.txt", true},
      {u"file.txs", u"*.txt", false},
      {u"abXYZcd", u"ab*cd", true},
      {u"abcd", u"ab*cd", true},
      {u"abc", u"ab*cd", false},
      {u"fs0:", u"fs*", true},
      {u"f", u"fs*", false},
      // several '*'
      {u"a.b.c", u"*.*", true},
      {u"abc", u"*.*", false},
      {u"abc", u"*b*", true},
      {u"abc", u"**", true},
      {u"abcabd", u"*ab?", true},
      {u"mississippi", u"m*iss*ppi", true},
      {u"mississippi", u"*sip*", true},
      {u"mississippi", u"*sis*sis*", false},
      {u"aaa", u"a*a*a*a", false},
      {u"aaaa", u"a*a*a*a", true},
      // '?'
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abbc", u"a?c", false},
      {u"", u"?", false},
      {u"x", u"*?", true},
      // sets
      {u"b", u"[abc]", true},
      {u"d", u"[abc]", false},
      {u"B", u"[abc]", true},
      {u"a]", u"[a]]", true},
      {u"fs1:", u"fs[0123]:", true},
      {u"fs4:", u"fs[0123]:", false},
      // ranges
      {u"m", u"[a-z]", true},
      {u"M", u"[a-z]", true},
      {u"m", u"[A-Z]", true},
      {u"5", u"[a-z]", false},
      {u"x7", u"?[0-9]", true},
      {u"file5", u"file[1-35]", true},
      {u"file4", u"file[1-35]", false},
      {u"-", u"[a-]", true},
      {u"b", u"[a-]", false},
      {u"b", u"[z-a]", false},
      {u"_", u"[A-z]", true},
      {u"HD12b", u"HD[0-9][0-9][a-z]", true},
      {u"blk3", u"*[0-9]", true},
      {u"blk", u"*[0-9]", false},
      // empty pattern or string
      {u"", u"", true},
      {u"", u"*", true},
      {u"", u"***", true},
      {u"a", u"", false},
      {u"", u"a", false},
      {u"", u"[a]", false},
      // malformed: an unclosed set never matches, and nothing past the end is read
      {u"a", u"[a", false},
      {u"[a", u"[a", false},
      {u"abc", u"ab[c", false},
      {u"abc", u"*[", false},
      {u"abc", u"*[a-", false},
      {u"a", u"a[", false},
      {u"a", u"[", false},
      {u"a", u"[]", false},
  };
  for (const Case &C : Cases) {
    const auto String = Exact(C.String);
    // The exact block matters most for the unclosed sets: a search for the missing ']' that ran
    // over the terminator would leave the block.
    const auto Pattern = Exact(C.Pattern);
    EXPECT_EQ(Collation_->MetaiMatch(Collation_, String.get(), Pattern.get()) != FALSE, C.Matches)
        << "'" << Narrow(C.String) << "' against '" << Narrow(C.Pattern) << "'";
  }
}

// A null string does not count as an empty one: "*" matches an empty string but not a null.
TEST_P(UnicodeCollationTest, MetaiMatchWithoutTextIsNoMatch)
{
  EXPECT_EQ(Collation_->MetaiMatch(Collation_, nullptr, u"*"), FALSE);
  EXPECT_EQ(Collation_->MetaiMatch(Collation_, u"a", nullptr), FALSE);
}

TEST_P(UnicodeCollationTest, StrUprAndStrLwrConvertLatin1)
{
  struct Case {
    const CHAR16 *Text;
    const CHAR16 *Upper;
    const CHAR16 *Lower;
  };
  // Latin-1 case pairs are 0x20 apart, as U+00E0 and U+00C0 are, but so are '@' and '`', '[' and
  // '{', and U+00D7 and U+00F7, which must stay as they are. U+00DF, U+00FF and U+00B5 have no
  // single partner inside Latin-1, and the Greek letters lie beyond it.
  const Case Cases[] = {
      {u"Hello, World 42!", u"HELLO, WORLD 42!", u"hello, world 42!"},
      {u"@[`{", u"@[`{", u"@[`{"}, // neighbours of the letters
      {u"\u00C0\u00D7\u00DE\u00E0\u00F7\u00FE", u"\u00C0\u00D7\u00DE\u00C0\u00F7\u00DE",
       u"\u00E0\u00D7\u00FE\u00E0\u00F7\u00FE"},
      {u"\u00DF\u00FF\u00B5", u"\u00DF\u00FF\u00B5", u"\u00DF\u00FF\u00B5"},
      {u"\u0100\u03A3\u03C3", u"\u0100\u03A3\u03C3", u"\u0100\u03A3\u03C3"},
      {u"", u"", u""},
  };
  for (const Case &C : Cases) {
    // The conversions work in place, so each direction gets its own copy of the text.
    auto Upper = Exact(C.Text);
    auto Lower = Exact(C.Text);
    Collation_->StrUpr(Collation_, Upper.get());
    Collation_->StrLwr(Collation_, Lower.get());
    EXPECT_EQ(std::u16string(Upper.get()), std::u16string(C.Upper)) << Narrow(C.Text);
    EXPECT_EQ(std::u16string(Lower.get()), std::u16string(C.Lower)) << Narrow(C.Text);
  }
}

TEST_P(UnicodeCollationTest, FatToStrStopsAtTheSizeOrANul)
{
  struct Case {
    std::string Fat;
    UINTN FatSize;
    const CHAR16 *Expected;
  };
  // The row with the NUL gives its length, because a std::string made from a plain literal would
  // end at the NUL. The \xC9 row wants U+00C9, so a byte must be widened without its sign; a
  // signed char would turn into 0xFFC9.
  const Case Cases[] = {
      {"README  TXT", 11, u"README  TXT"},
      {std::string("AB\0CD", 5), 5, u"AB"},
      {"ABCDEF", 3, u"ABC"},
      {"\xC9T\xC9", 3, u"\u00C9T\u00C9"},
      {"X", 0, u""},
  };
  for (const Case &C : Cases) {
    std::vector<CHAR8> Fat(C.Fat.begin(), C.Fat.end());
    // Holds FatSize units, the terminator and at least one spare unit, all filled with '#' so that
    // a write too many shows.
    std::vector<CHAR16> String(C.FatSize + 2, u'#');
    Collation_->FatToStr(Collation_, C.FatSize, Fat.data(), String.data());
    const std::u16string Expected(C.Expected);
    EXPECT_EQ(std::u16string(String.data()), Expected) << C.Fat;
    // For "AB" cut short by its NUL the buffer has 7 units: 0 to 2 hold the text and its
    // terminator, and 3 to 6 must still be '#'.
    for (size_t Index = Expected.size() + 1; Index < String.size(); Index++) {
      EXPECT_EQ(String[Index], u'#') << C.Fat << ": written past the terminator at " << Index;
    }
  }
}

TEST_P(UnicodeCollationTest, StrToFatUpperCasesReplacesAndStopsAtTheSize)
{
  // Differs from 0 and from every expected character, so a terminator that was written can be told
  // from a byte that was left alone.
  constexpr CHAR8 Untouched = 0x01;
  struct Case {
    const CHAR16 *String;
    UINTN FatSize;
    std::string Expected; // the bytes written, a terminator included when there was room
    bool Replaced;
  };
  // A terminator is written only if it fits: "my file" takes 7 bytes and the NUL fills the eighth,
  // while "abcdefghij" fills all 8 with letters. The result is true only when a character became
  // '_', not when letters merely changed case. For "ab*" with size 2 the '*' is never reached, so
  // nothing counts as replaced.
  const Case Cases[] = {
      {u"readme", 8, std::string("README\0", 7), false},
      {u"my file", 8, std::string("MY FILE\0", 8), false},
      {u"a+b", 8, std::string("A_B\0", 4), true},
      {u"x.y", 8, std::string("X_Y\0", 4), true},
      {u"a\tb", 8, std::string("A_B\0", 4), true},
      {u"q[1]|\"", 8, std::string("Q_1___\0", 7), true},
      {u"#$%&'()-@^_`{}~!", 16, "#$%&'()-@^_`{}~!", false},
      {u"\u00E9t\u00E9", 8, std::string("\xC9T\xC9\0", 4), false},
      {u"\u4E2D", 8, std::string("_\0", 2), true},
      {u"abcdefghij", 8, "ABCDEFGH", false},
      {u"ab*", 2, "AB", false}, // what does not fit is not looked at
      {u"", 8, std::string("\0", 1), false},
      {u"abc", 0, "", false},
  };
  for (const Case &C : Cases) {
    const auto String = Exact(C.String);
    // Larger than the largest FatSize of 16, so there are always bytes behind the limit to check.
    std::vector<CHAR8> Fat(24, Untouched);
    const BOOLEAN Replaced = Collation_->StrToFat(Collation_, String.get(), C.FatSize, Fat.data());
    EXPECT_EQ(Replaced != FALSE, C.Replaced) << Narrow(C.String);
    // Compared by length instead of as a C string, so that the expected terminator is checked as
    // well.
    EXPECT_EQ(std::string(Fat.data(), C.Expected.size()), C.Expected) << Narrow(C.String);
    for (size_t Index = C.Expected.size(); Index < Fat.size(); Index++) {
      EXPECT_EQ(Fat[Index], Untouched) << Narrow(C.String) << ": byte " << Index << " written";
    }
  }
}

// Runs every test above twice, once for each GUID. The older form lists its language as "eng", the
// newer one as "en".
INSTANTIATE_TEST_SUITE_P(BothForms, UnicodeCollationTest,
                         ::testing::Values(Form{&gEfiUnicodeCollationProtocolGuid, "eng", "Iso639"},
                                           Form{&gEfiUnicodeCollation2ProtocolGuid, "en", "Rfc4646"}),
                         [](const ::testing::TestParamInfo<Form> &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test
