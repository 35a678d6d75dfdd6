// Bounded copy, append and conversion: constraint order, statuses, untouched destinations.
#include "FirmwareTest.h"

#include <Library/BaseLib.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

using Host::Test::FirmwareTest;
using namespace std::string_view_literals;

// Capacity in characters of the destination in the parameterized tests. Rows may pass a larger
// DestMax, but those rows expect a refusal. The longest starting text, six characters, still
// leaves room for its NUL.
constexpr UINTN kBufferChars = 16;
// Nonzero on purpose: characters behind an unterminated text must not look like a terminator, and
// a stray NUL written by a routine must show up in the comparison.
constexpr CHAR16 kFill = 0xBEEF;

enum class Routine { Cpy, NCpy, Cat, NCat };

// Where the source comes from: a literal, NULL, or a place inside the destination buffer.
constexpr INTN kSourceNull = -1;
// Both markers are negative so that any value from 0 up can be an offset. The test body checks
// just the sign, so a kSourceNull row must also hold nullptr in Source.
constexpr INTN kSourceLiteral = -2;

// One call and its outcome. A row may break several constraints at once; Expected then names the
// one that must be reported first. For example, a NULL source with an unterminated destination
// gives RETURN_INVALID_PARAMETER, not RETURN_BAD_BUFFER_SIZE.
struct SafeCopyCase {
  const char *Name;
  Routine Op;
  BOOLEAN NullDestination;
  // A view rather than a pointer, because it keeps embedded NULs: u"ab\0de"sv has five characters,
  // so an overlap row can place its source at offset 3, behind the destination's own terminator.
  std::u16string_view Initial; // destination's starting text, NULs included
  BOOLEAN Terminated;          // FALSE: no NUL follows the initial text
  // Passed to the routine as it stands, in characters including the NUL: "abc" is refused with 3
  // and fits with 4. When appending, the existing text counts too: "ab" plus "cd" needs 5.
  UINTN DestMax;
  const CHAR16 *Source;
  // With "abcdef" in the buffer, offset 4 names the source "ef". With DestMax 4 the destination
  // covers characters 0 to 3, so the ranges merely touch and the copy succeeds; with DestMax 8
  // they overlap.
  INTN SourceAt; // kSourceLiteral, kSourceNull or an offset into the destination buffer
  // Reaches just the NCpy and NCat calls. It may exceed the room if the source is short. With "ab"
  // in a DestMax of 6 the room is 4: a Length of 4 with a longer source is refused, since no place
  // is left for the NUL, while 3 gives "abcde".
  UINTN Length;
  RETURN_STATUS Expected;
  const CHAR16 *Result; // destination text on success
};

// Used both as DestMax and as Length. As DestMax it far exceeds the real buffer, so those rows
// depend on the routine refusing the count before it touches the destination.
constexpr UINTN kTooBig = 1000001;

// clang-format off
constexpr SafeCopyCase kSafeCopyCases[] = {
  {"CpyNullDestination", Routine::Cpy, TRUE, u""sv, TRUE, 8, u"abc", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CpyNullSource", Routine::Cpy, FALSE, u""sv, TRUE, 8, nullptr, kSourceNull, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CpyDestMaxAboveLimit", Routine::Cpy, FALSE, u""sv, TRUE, kTooBig, u"abc", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CpyDestMaxZero", Routine::Cpy, FALSE, u""sv, TRUE, 0, u"abc", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CpyDestMaxEqualsLength", Routine::Cpy, FALSE, u"xy"sv, TRUE, 3, u"abc", kSourceLiteral, 0, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"CpyDestMaxOneMore", Routine::Cpy, FALSE, u"xy"sv, TRUE, 4, u"abc", kSourceLiteral, 0, RETURN_SUCCESS, u"abc"},
  {"CpyEmptySource", Routine::Cpy, FALSE, u"xy"sv, TRUE, 1, u"", kSourceLiteral, 0, RETURN_SUCCESS, u""},
  {"CpyOverlap", Routine::Cpy, FALSE, u"abcdef"sv, TRUE, 8, nullptr, 4, 0, RETURN_ACCESS_DENIED, nullptr},
  {"CpySourceStartsAtDestinationEnd", Routine::Cpy, FALSE, u"abcdef"sv, TRUE, 4, nullptr, 4, 0, RETURN_SUCCESS, u"ef"},
  // Earlier checks win: a zero DestMax is reported before a source too long or overlapping.
  {"CpyDestMaxZeroBeforeOverlap", Routine::Cpy, FALSE, u"abcdef"sv, TRUE, 0, nullptr, 0, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CpyTooSmallBeforeOverlap", Routine::Cpy, FALSE, u"abcdef"sv, TRUE, 2, nullptr, 1, 0, RETURN_BUFFER_TOO_SMALL, nullptr},

  {"NCpyLengthAboveLimit", Routine::NCpy, FALSE, u""sv, TRUE, 8, u"abc", kSourceLiteral, kTooBig, RETURN_INVALID_PARAMETER, nullptr},
  {"NCpyNullSource", Routine::NCpy, FALSE, u""sv, TRUE, 8, nullptr, kSourceNull, 2, RETURN_INVALID_PARAMETER, nullptr},
  {"NCpyDestMaxZero", Routine::NCpy, FALSE, u""sv, TRUE, 0, u"abc", kSourceLiteral, 2, RETURN_INVALID_PARAMETER, nullptr},
  {"NCpyLengthShorterThanBoth", Routine::NCpy, FALSE, u"xyzw"sv, TRUE, 4, u"abcdef", kSourceLiteral, 2, RETURN_SUCCESS, u"ab"},
  {"NCpyLengthAtDestMaxLongSource", Routine::NCpy, FALSE, u"xy"sv, TRUE, 4, u"abcdef", kSourceLiteral, 4, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"NCpyLengthAboveDestMaxShortSource", Routine::NCpy, FALSE, u"xy"sv, TRUE, 4, u"abc", kSourceLiteral, 10, RETURN_SUCCESS, u"abc"},
  {"NCpyLengthOneBelowDestMax", Routine::NCpy, FALSE, u"xy"sv, TRUE, 4, u"abcdef", kSourceLiteral, 3, RETURN_SUCCESS, u"abc"},
  {"NCpyStopsAtSourceEnd", Routine::NCpy, FALSE, u"xy"sv, TRUE, 8, u"ab", kSourceLiteral, 5, RETURN_SUCCESS, u"ab"},
  {"NCpyLengthZero", Routine::NCpy, FALSE, u"xy"sv, TRUE, 8, u"ab", kSourceLiteral, 0, RETURN_SUCCESS, u""},
  {"NCpyOverlap", Routine::NCpy, FALSE, u"abcdef"sv, TRUE, 8, nullptr, 2, 2, RETURN_ACCESS_DENIED, nullptr},

  {"CatNullDestination", Routine::Cat, TRUE, u""sv, TRUE, 8, u"abc", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CatNullSource", Routine::Cat, FALSE, u"ab"sv, TRUE, 8, nullptr, kSourceNull, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CatDestMaxAboveLimit", Routine::Cat, FALSE, u"ab"sv, TRUE, kTooBig, u"c", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CatDestMaxZero", Routine::Cat, FALSE, u"ab"sv, TRUE, 0, u"c", kSourceLiteral, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CatUnterminatedDestination", Routine::Cat, FALSE, u"abcd"sv, FALSE, 4, u"c", kSourceLiteral, 0, RETURN_BAD_BUFFER_SIZE, nullptr},
  {"CatUnterminatedBeforeNullSource", Routine::Cat, FALSE, u"abcd"sv, FALSE, 4, nullptr, kSourceNull, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"CatUnterminatedBeforeOverlap", Routine::Cat, FALSE, u"abcd"sv, FALSE, 4, nullptr, 1, 0, RETURN_BAD_BUFFER_SIZE, nullptr},
  {"CatSourceFillsRest", Routine::Cat, FALSE, u"ab"sv, TRUE, 4, u"cd", kSourceLiteral, 0, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"CatSourceFitsWithTerminator", Routine::Cat, FALSE, u"ab"sv, TRUE, 5, u"cd", kSourceLiteral, 0, RETURN_SUCCESS, u"abcd"},
  {"CatIntoEmpty", Routine::Cat, FALSE, u""sv, TRUE, 4, u"xyz", kSourceLiteral, 0, RETURN_SUCCESS, u"xyz"},
  {"CatOverlap", Routine::Cat, FALSE, u"ab\0de"sv, TRUE, 8, nullptr, 3, 0, RETURN_ACCESS_DENIED, nullptr},

  {"NCatLengthAboveLimit", Routine::NCat, FALSE, u"ab"sv, TRUE, 8, u"c", kSourceLiteral, kTooBig, RETURN_INVALID_PARAMETER, nullptr},
  {"NCatUnterminatedDestination", Routine::NCat, FALSE, u"abcd"sv, FALSE, 4, u"c", kSourceLiteral, 1, RETURN_BAD_BUFFER_SIZE, nullptr},
  {"NCatLengthBelowRoomLongSource", Routine::NCat, FALSE, u"ab"sv, TRUE, 6, u"cdefgh", kSourceLiteral, 2, RETURN_SUCCESS, u"abcd"},
  {"NCatLengthAtRoomLongSource", Routine::NCat, FALSE, u"ab"sv, TRUE, 6, u"cdefgh", kSourceLiteral, 4, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"NCatLengthAboveRoomShortSource", Routine::NCat, FALSE, u"ab"sv, TRUE, 6, u"cd", kSourceLiteral, 9, RETURN_SUCCESS, u"abcd"},
  {"NCatLengthOneBelowRoom", Routine::NCat, FALSE, u"ab"sv, TRUE, 6, u"cdefgh", kSourceLiteral, 3, RETURN_SUCCESS, u"abcde"},
  {"NCatOverlap", Routine::NCat, FALSE, u"ab\0de"sv, TRUE, 8, nullptr, 3, 1, RETURN_ACCESS_DENIED, nullptr},
};
// clang-format on

void PrintTo(const SafeCopyCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class SafeCopyTest : public FirmwareTest, public ::testing::WithParamInterface<SafeCopyCase> {};

// Takes the resolved pointers separately, because a row describes a NULL destination or a source
// inside the buffer without holding the address itself.
RETURN_STATUS RunSafeCopy(const SafeCopyCase &Case, CHAR16 *Destination, const CHAR16 *Source)
{
  switch (Case.Op) {
  case Routine::Cpy:
    return StrCpyS(Destination, Case.DestMax, Source);
  case Routine::NCpy:
    return StrnCpyS(Destination, Case.DestMax, Source, Case.Length);
  case Routine::Cat:
    return StrCatS(Destination, Case.DestMax, Source);
  case Routine::NCat:
    return StrnCatS(Destination, Case.DestMax, Source, Case.Length);
  }
  // Not reached by any of the four enumerators; it gives the function a value on the path behind
  // the switch.
  return RETURN_SUCCESS;
}

TEST_P(SafeCopyTest, ReturnsFirstFailedConstraintAndKeepsDestination)
{
  const SafeCopyCase &Case = GetParam();
  std::array<CHAR16, kBufferChars> Buffer;
  // The fill has to come first: the starting text then overwrites the front, and the rest stays
  // recognizable.
  Buffer.fill(kFill);
  std::copy(Case.Initial.begin(), Case.Initial.end(), Buffer.begin());
  if (Case.Terminated) {
    Buffer[Case.Initial.size()] = 0;
  }
  // Taken after the setup and before the call, so it holds the starting text, its terminator if
  // there is one, and the fill.
  const std::array<CHAR16, kBufferChars> Before = Buffer;
  CHAR16 *Destination = Case.NullDestination ? nullptr : Buffer.data();
  // A source inside the buffer can be formed only here, as the buffer's address is unknown to the
  // constant table.
  const CHAR16 *Source = Case.SourceAt >= 0 ? Buffer.data() + Case.SourceAt : Case.Source;

  RETURN_STATUS Status = RunSafeCopy(Case, Destination, Source);

  EXPECT_EQ(Status, Case.Expected);
  if (Case.Expected != RETURN_SUCCESS) {
    // Compares all sixteen characters, so a write beyond DestMax or a destination emptied on
    // failure is noticed as well.
    EXPECT_EQ(Buffer, Before) << "destination changed on failure";
  } else {
    // Building the string from a pointer stops at the first NUL, so the terminator's position is
    // checked too. Characters of a longer starting text may remain behind it.
    EXPECT_EQ(std::u16string(Buffer.data()), std::u16string(Case.Result));
  }
  // Constraint failures are statuses, not assertions, and their report is below the
  // run-time debug level.
  EXPECT_TRUE(Assertions().empty());
  EXPECT_EQ(SerialLog(), "");
}

// The row's Name becomes part of the test's name, so it must be unique in its table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, SafeCopyTest, ::testing::ValuesIn(kSafeCopyCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

using SafeStringTest = FirmwareTest;

TEST_F(SafeStringTest, NoStrOverlapCountsCharactersNotBytes)
{
  // Ranges are half open: {0, 4, 4, 4} touch without overlapping, while {0, 5, 4, 4} share
  // character 4. An empty range counts as overlapping at the other's start, as in {0, 0, 0, 1},
  // but not at its end, as in {3, 0, 0, 3}.
  struct OverlapCase {
    UINTN First;
    UINTN FirstSize;
    UINTN Second;
    UINTN SecondSize;
    BOOLEAN Overlap;
  };
  // Offsets and sizes in characters.
  constexpr OverlapCase Cases[] = {
      {0, 4, 4, 4, FALSE}, {0, 5, 4, 4, TRUE}, {4, 4, 0, 4, FALSE}, {4, 4, 0, 5, TRUE},
      {2, 1, 0, 8, TRUE},  {0, 8, 7, 1, TRUE}, {0, 0, 0, 1, TRUE},  {3, 0, 0, 3, FALSE},
  };
  std::array<CHAR16, kBufferChars> Buffer{};
  for (const OverlapCase &Case : Cases) {
    const CHAR16 *First = Buffer.data() + Case.First;
    const CHAR16 *Second = Buffer.data() + Case.Second;
    // The result is TRUE for ranges apart, hence the negation. Sizes taken as bytes would fail on
    // {0, 5, 4, 4}: the first range would end at byte 5, before the second starts at byte 8.
    EXPECT_EQ(InternalSafeStringNoStrOverlap(First, Case.FirstSize, Second, Case.SecondSize), !Case.Overlap)
        << Case.First << "+" << Case.FirstSize << " vs " << Case.Second << "+" << Case.SecondSize;
    // The same ranges in bytes, two for each character; this routine answers TRUE for an overlap.
    EXPECT_EQ(InternalSafeStringIsOverlap(First, Case.FirstSize * 2, Second, Case.SecondSize * 2), Case.Overlap);
  }
}

TEST_F(SafeStringTest, OverlapIsFoundWhereTheRangeEndWouldWrap)
{
  // Base + Size passes the top of the address space; the overlap must still be seen.
  const VOID *Top = (const VOID *)(MAX_UINTN - 3);
  // Two bytes above Top and so within its 16 bytes. Top + 16 wraps around to address 12, and a
  // plain comparison with that end would miss the overlap.
  const VOID *Inside = (const VOID *)(MAX_UINTN - 1);
  const VOID *Low = (const VOID *)0x1000;
  EXPECT_TRUE(InternalSafeStringIsOverlap(Top, 16, Inside, 1));
  // Repeated with the arguments swapped, as the answer must not depend on which range comes first.
  EXPECT_TRUE(InternalSafeStringIsOverlap(Inside, 1, Top, 16));
  EXPECT_FALSE(InternalSafeStringIsOverlap(Top, 16, Low, 16));
  EXPECT_FALSE(InternalSafeStringIsOverlap(Low, 16, Top, 16));
}

TEST_F(SafeStringTest, StrnLenSStopsAtMaxSizeWithoutReadingFurther)
{
  // Exactly sized on the heap, so a read past the end is caught by the address sanitizer.
  auto Unterminated = std::make_unique<CHAR16[]>(5);
  for (UINTN Index = 0; Index < 5; Index++) {
    Unterminated[Index] = u'a';
  }
  // Without a NUL in the first MaxSize characters the result is MaxSize itself, which is how a
  // caller recognizes unterminated text.
  EXPECT_EQ(StrnLenS(Unterminated.get(), 5), 5u);
  EXPECT_EQ(StrnLenS(Unterminated.get(), 3), 3u);
  EXPECT_EQ(StrnLenS(u"abc", 10), 3u);
  EXPECT_EQ(StrnLenS(u"abc", 0), 0u);
  // NULL counts as an empty string, and the check at the end of the test requires that it raises
  // no assertion.
  EXPECT_EQ(StrnLenS(nullptr, 10), 0u);

  auto Ascii = std::make_unique<CHAR8[]>(4);
  // Copies four bytes and so leaves out the literal's NUL, which makes this text unterminated as
  // well.
  std::memcpy(Ascii.get(), "wxyz", 4);
  EXPECT_EQ(AsciiStrnLenS(Ascii.get(), 4), 4u);
  EXPECT_EQ(AsciiStrnLenS("ab", 4), 2u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 4), 0u);
  EXPECT_EQ(AsciiStrnLenS("ab", 0), 0u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(SafeStringTest, MisalignedPointersAreAsserted)
{
  // The alignment makes Raw even, so that Raw + 1 is certain to be odd.
  alignas(2) UINT8 Raw[8] = {};
  // Zero sizes keep the routines from reading through the odd addresses.
  auto *Odd = reinterpret_cast<CHAR16 *>(Raw + 1);
  // The assertion is recorded and the routine carries on, so the zero DestMax still yields its
  // status. The source literal is aligned and adds no report of its own.
  EXPECT_EQ(StrCpyS(Odd, 0, u"a"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrnLenS(Odd, 0), 0u);
  std::vector<std::string> Reported = Assertions();
  // Stops the test on a wrong count, because the lines below index both entries. They are expected
  // in call order.
  ASSERT_EQ(Reported.size(), 2u);
  // Matches just the end of the message, which leaves the file path and line in front free to
  // change.
  EXPECT_TRUE(Reported[0].ends_with("): ((UINTN) Destination & 0x00000001) == 0")) << Reported[0];
  EXPECT_TRUE(Reported[1].ends_with("): ((UINTN) String & 0x00000001) == 0")) << Reported[1];
  EXPECT_NE(Reported[0].find("TesselPkg/Library/BaseLib/SafeString"), std::string::npos) << Reported[0];
}

struct ToAsciiCase {
  const char *Name;
  const CHAR16 *Source; // nullptr: Source is NULL
  BOOLEAN NullDestination;
  // In characters with the NUL included: "Hello" converts with 6 and is refused with 5.
  UINTN DestMax;
  RETURN_STATUS Expected;
  const char *Result;
};

// clang-format off
constexpr ToAsciiCase kToAsciiCases[] = {
  {"Converts", u"Hello", FALSE, 6, RETURN_SUCCESS, "Hello"},
  {"Empty", u"", FALSE, 1, RETURN_SUCCESS, ""},
  {"DestMaxEqualsLength", u"Hello", FALSE, 5, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"DestMaxZero", u"Hello", FALSE, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"DestMaxAboveLimit", u"Hello", FALSE, kTooBig, RETURN_INVALID_PARAMETER, nullptr},
  {"NullSource", nullptr, FALSE, 6, RETURN_INVALID_PARAMETER, nullptr},
  {"NullDestination", u"Hello", TRUE, 6, RETURN_INVALID_PARAMETER, nullptr},
};
// clang-format on

void PrintTo(const ToAsciiCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ToAsciiTest : public FirmwareTest, public ::testing::WithParamInterface<ToAsciiCase> {};

TEST_P(ToAsciiTest, ConvertsOrKeepsDestination)
{
  const ToAsciiCase &Case = GetParam();
  std::array<CHAR8, kBufferChars> Buffer;
  // Contains no NUL, so a missing terminator cannot pass for a correct result.
  Buffer.fill('#');
  const auto Before = Buffer;
  RETURN_STATUS Status =
      UnicodeStrToAsciiStrS(Case.Source, Case.NullDestination ? nullptr : Buffer.data(), Case.DestMax);
  EXPECT_EQ(Status, Case.Expected);
  if (Case.Expected == RETURN_SUCCESS) {
    EXPECT_STREQ(Buffer.data(), Case.Result);
  } else {
    // For the NULL destination row the buffer is not handed over at all, so there the status is
    // the real check.
    EXPECT_EQ(Buffer, Before);
  }
  EXPECT_TRUE(Assertions().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToAsciiTest, ::testing::ValuesIn(kToAsciiCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The mirror of ToAsciiCase. Its high-byte row expects 0xE9 to become 0x00E9; widening through a
// signed character would give 0xFFE9 instead.
struct ToUnicodeCase {
  const char *Name;
  const CHAR8 *Source;
  BOOLEAN NullDestination;
  UINTN DestMax;
  RETURN_STATUS Expected;
  const CHAR16 *Result;
};

// clang-format off
constexpr ToUnicodeCase kToUnicodeCases[] = {
  {"Converts", "fs0:\\a", FALSE, 7, RETURN_SUCCESS, u"fs0:\\a"},
  {"HighBytesAreZeroExtended", "\xE9\x80", FALSE, 3, RETURN_SUCCESS, u"\u00E9\u0080"},
  {"DestMaxEqualsLength", "abc", FALSE, 3, RETURN_BUFFER_TOO_SMALL, nullptr},
  {"DestMaxZero", "abc", FALSE, 0, RETURN_INVALID_PARAMETER, nullptr},
  {"DestMaxAboveLimit", "abc", FALSE, kTooBig, RETURN_INVALID_PARAMETER, nullptr},
  {"NullSource", nullptr, FALSE, 4, RETURN_INVALID_PARAMETER, nullptr},
  {"NullDestination", "abc", TRUE, 4, RETURN_INVALID_PARAMETER, nullptr},
};
// clang-format on

void PrintTo(const ToUnicodeCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ToUnicodeTest : public FirmwareTest, public ::testing::WithParamInterface<ToUnicodeCase> {};

TEST_P(ToUnicodeTest, ConvertsOrKeepsDestination)
{
  const ToUnicodeCase &Case = GetParam();
  std::array<CHAR16, kBufferChars> Buffer;
  Buffer.fill(kFill);
  const auto Before = Buffer;
  RETURN_STATUS Status =
      AsciiStrToUnicodeStrS(Case.Source, Case.NullDestination ? nullptr : Buffer.data(), Case.DestMax);
  EXPECT_EQ(Status, Case.Expected);
  if (Case.Expected == RETURN_SUCCESS) {
    // Compares up to the first NUL; as the fill is nonzero, that NUL has to come from the
    // conversion.
    EXPECT_EQ(std::u16string(Buffer.data()), std::u16string(Case.Result));
  } else {
    EXPECT_EQ(Buffer, Before);
  }
  EXPECT_TRUE(Assertions().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToUnicodeTest, ::testing::ValuesIn(kToUnicodeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SafeStringTest, ConversionsRefuseOverlappingBuffers)
{
  // The ASCII text sits in the bytes of the UCS-2 buffer.
  alignas(2) UINT8 Shared[16] = {'a', 'b', 'c', 0};
  auto *Wide = reinterpret_cast<CHAR16 *>(Shared);
  const auto Before = std::to_array(Shared);
  // The source "c" and its NUL take bytes 2 and 3, inside the 16 bytes that eight wide characters
  // cover. DestMax is ample, so the overlap is the one reason to refuse.
  EXPECT_EQ(AsciiStrToUnicodeStrS(reinterpret_cast<CHAR8 *>(Shared) + 2, Wide, 8), RETURN_ACCESS_DENIED);
  EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Shared));

  CHAR16 Source[8] = u"abc";
  // The wide text with its NUL takes bytes 0 to 7 and the destination bytes 4 to 7. Four
  // characters would be enough for "abc", so again just the overlap counts.
  EXPECT_EQ(UnicodeStrToAsciiStrS(Source, reinterpret_cast<CHAR8 *>(Source) + 4, 4), RETURN_ACCESS_DENIED);
  // The destination lies within the source, so an intact source also proves that nothing was
  // written.
  EXPECT_EQ(std::u16string(Source), u"abc");
}

TEST_F(SafeStringTest, WideCharacterIsAssertedAndStoredAsLowByte)
{
  CHAR8 Buffer[4] = {};
  // The character 0x263A does not fit in a byte: the call still succeeds and keeps the low byte,
  // 0x3A. Three characters and the NUL exactly fill the buffer.
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"a\u263Ab", Buffer, sizeof(Buffer)), RETURN_SUCCESS);
  // The literal is split because a hex escape takes every hex digit that follows, and the "b"
  // would become part of it.
  EXPECT_EQ(std::string(Buffer), std::string("a\x3A"
                                             "b"));
  std::vector<std::string> Reported = Assertions();
  // One report for three characters: the plain "a" and "b" must not raise any.
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_TRUE(Reported[0].ends_with("): *Source < 0x100")) << Reported[0];
}

} // namespace
