// The format engine through every entry: ASCII and Unicode formatting, packed argument
// lists, count-only length, truncation and the refused calls.
#include "FirmwareTest.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

using Args = std::array<UINT64, 4>;

// Runs tables of formats through the print library and compares both the text and the returned
// length. Each row of mCases goes through AsciiFormat, UnicodeFormat, AsciiFormatMarker and
// FormattedLength against the same expected text, so a new row is checked by four entries at once.
// Separate tests cover wide characters, status names, unaligned GUIDs, cut texts, buffer sizes and
// refused calls. Reported assertions are read from the shared FirmwareTest base, and several tests
// end by requiring that there are none.
struct FormatCase {
  const char *Format;
  // Slots a row does not name are zero. Signed values are stored as their 64-bit pattern, so a
  // plain %d must look at the low 32 bits: 0x100000005 prints 5, while %Ld prints 4294967301.
  Args Arguments;
  // Its size is also the expected return value, so padding and the CR added before a line feed
  // count: "%d\n" with 1 gives "1\r\n" and a length of 3.
  std::string Expected;
};

// Lets a pointer share the integer argument array. Nothing is copied, so the object must outlive
// the format call; the tables use literals and globals.
UINT64 Ptr(const void *Pointer)
{
  return (UINT64)(UINTN)Pointer;
}

// The first three fields print as numbers and the eight trailing bytes in memory order, with a
// dash after the second: 8BE4DF61-93CA-11D2-AA0D-00E098032B8C.
const EFI_GUID mGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// The one-digit month, day, hour and minute show the zero padding in "03/07/2024  09:05". The 59
// seconds do not appear in the text.
const EFI_TIME mTime = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
// A five-digit year shows that four digits are a minimum and not a cut: the text is "12/31/12345
// 23:59".
const EFI_TIME mWideTime = {12345, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};

// Expected texts follow the engine's rules: upper-case hexadecimal, CR LF line ends,
// precision fills strings on the left.
const FormatCase mCases[] = {
    {"plain text", {}, "plain text"},
    {"%d", {42}, "42"},
    {"%d", {(UINT64)-7}, "-7"},
    {"%5d", {(UINT64)-42}, "  -42"},
    {"%05d", {(UINT64)-42}, "-0042"},
    {"%-5d|", {(UINT64)-42}, "-42  |"},
    {"%--5d|", {(UINT64)-42}, "-42  |"},
    {"%+d", {5}, "+5"},
    {"%+d", {(UINT64)-5}, "-5"},
    {"% d", {5}, " 5"},
    {"%+ d", {5}, "+5"},
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {(UINT64)-1234}, "-1,234"},
    {"%,d", {123}, "123"},
    {"%,d", {1000}, "1,000"},
    {"%,d", {0}, "0"},
    {"%,ld", {1234567890123ULL}, "1,234,567,890,123"},
    {"%,08d", {1234}, "   1,234"},
    {"%,.6d", {1234}, "1,234"},
    {"%x", {(UINT64)-1}, "FFFFFFFF"},
    {"%lx", {(UINT64)-1}, "FFFFFFFFFFFFFFFF"},
    {"%x", {0xabcdef}, "ABCDEF"},
    {"%,x", {0x12345}, "12345"},
    {"%+x", {255}, "+FF"},
    {"% x", {255}, " FF"},
    {"%X", {0x1F}, "1F"},
    {"%8X", {0x1F}, "0000001F"},
    {"%8x", {0x1F}, "      1F"},
    {"%08x", {0x1F}, "0000001F"},
    {"%-8X|", {0x1F}, "1F      |"},
    {"%u", {(UINT64)-1}, "4294967295"},
    {"%lu", {(UINT64)-1}, "18446744073709551615"},
    {"%+u", {5}, "5"},
    {"% u", {5}, " 5"},
    {"%d", {0x100000005ULL}, "5"},
    {"%d", {0x80000000ULL}, "-2147483648"},
    {"%ld", {0x8000000000000000ULL}, "-9223372036854775808"},
    {"%Ld", {0x100000005ULL}, "4294967301"},
    {"%.0d", {0}, ""},
    {"%.0x", {0}, ""},
    {"%5.0d|", {0}, "     |"},
    {"%.0d", {3}, "3"},
    {"%.3d", {7}, "007"},
    {"%.3d", {(UINT64)-7}, "-007"},
    {"%8.3d", {7}, "     007"},
    {"%08.3d", {5}, "     005"},
    {"%-08d|", {5}, "5       |"},
    {"%0d", {5}, "5"},
    {"%.2.4d", {7}, "0007"},
    {"%3 5d", {1}, "    1"},
    {"%p", {0x1234}, "1234"},
    {"%16p", {0x1234}, "0000000000001234"},
    {"%+ p", {1}, "1"},
    {"%p", {0xFFFFFFFF00000000ULL}, "FFFFFFFF00000000"},
    {"%*d", {5, 42}, "   42"},
    {"%.*d", {4, 42}, "0042"},
    {"%-*d|", {4, 1}, "1   |"},
    {"%*.*d", {6, 3, 9}, "   009"},
    {"%5s", {Ptr(u"ab")}, "   ab"},
    {"%-5s|", {Ptr(u"ab")}, "ab   |"},
    {"%.5s", {Ptr(u"ab")}, "   ab"},
    {"%.1s", {Ptr(u"ab")}, "a"},
    {"%.0s|", {Ptr(u"ab")}, "|"},
    {"%5.2s|", {Ptr(u"abc")}, "   ab|"},
    {"%S", {Ptr(u"xy")}, "xy"},
    {"%s%s", {Ptr(u"x"), Ptr(u"")}, "x"},
    {"%a", {Ptr("hello")}, "hello"},
    {"%3a", {Ptr("abcd")}, "abcd"},
    {"%-6a|", {Ptr("abcd")}, "abcd  |"},
    {"%.2a", {Ptr("abcd")}, "ab"},
    {"%s", {0}, "<null string>"},
    {"%a", {0}, "<null string>"},
    {"%15a|", {0}, "  <null string>|"},
    {"%c", {'A'}, "A"},
    {"%c|", {0}, " |"},
    {"%3c", {'x'}, "  x"},
    {"%-3c|", {'x'}, "x  |"},
    {"%c%c", {'o', 'k'}, "ok"},
    {"%g", {Ptr(&mGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"%g", {0}, "<null guid>"},
    {"%40g|", {Ptr(&mGuid)}, "    8BE4DF61-93CA-11D2-AA0D-00E098032B8C|"},
    {"%t", {Ptr(&mTime)}, "03/07/2024  09:05"},
    {"%t", {Ptr(&mWideTime)}, "12/31/12345  23:59"},
    {"%t", {0}, "<null time>"},
    {"%r", {0}, "Success"},
    {"%r", {0x8000000000000002ULL}, "Invalid Parameter"},
    {"%r", {0x8000000000000022ULL}, "00000022"},
    {"%r", {6}, "00000006"},
    {"%r", {0x8000000000000000ULL}, "00000000"},
    {"%r", {0x100000001ULL}, "00000001"},
    {"%r", {0x80000001ABCDEF12ULL}, "ABCDEF12"},
    {"%12r|", {0x800000000000000EULL}, "   Not Found|"},
    {"%.3r", {0}, "Suc"},
    {"%%", {}, "%"},
    {"100%%!", {}, "100%!"},
    {"%q", {}, "q"},
    {"%3q", {}, "  q"},
    {"100%", {}, "100"},
    {"ab%5", {}, "ab     "},
    {"ab%-5", {}, "ab     "},
    {"%l", {}, ""},
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"a\n\nb", {}, "a\r\n\r\nb"},
    {"a\r\rb", {}, "a\r\rb"},
    {"%d\n", {1}, "1\r\n"},
    {"[%d|%a|%x]", {(UINT64)-3, Ptr("mid"), 0xBEEF}, "[-3|mid|BEEF]"},
};

std::u16string Widen(const std::string &Text)
{
  std::u16string Wide;
  for (const char Character : Text) {
    // The step through unsigned char prevents sign extension. Where char is signed, 0xE9 would
    // otherwise widen to 0xFFE9 instead of 0x00E9.
    Wide.push_back((char16_t)(unsigned char)Character);
  }
  return Wide;
}

class PrintFormatTest : public FirmwareTest {
protected:
  // Larger than any expected text in mCases, so those tests never meet truncation.
  static constexpr UINTN kBufferCharacters = 256;

  std::string Ascii(const FormatCase &Case, UINTN &Length)
  {
    // The Z fill makes a missing terminator visible, since the string read back would run on into
    // the Zs.
    std::vector<CHAR8> Buffer(kBufferCharacters, 'Z');
    // All four arguments are passed for each row; a format that names fewer leaves the rest
    // unread.
    Length = AsciiFormat(Buffer.data(), Buffer.size(), Case.Format, Case.Arguments[0], Case.Arguments[1],
                         Case.Arguments[2], Case.Arguments[3]);
    return std::string(Buffer.data());
  }

  std::u16string Unicode(const std::u16string &Format, const Args &Arguments, UINTN &Length)
  {
    std::vector<CHAR16> Buffer(kBufferCharacters, u'Z');
    // The Unicode entry takes its size in bytes, so 256 characters are passed as 512. The ASCII
    // entry needs no such conversion.
    Length = UnicodeFormat(Buffer.data(), Buffer.size() * sizeof(CHAR16), Format.c_str(), Arguments[0], Arguments[1],
                           Arguments[2], Arguments[3]);
    return std::u16string(Buffer.data());
  }

  // FormattedLength takes a VA_LIST, so this wrapper builds one from variable arguments. No buffer
  // is involved, and the result is the length without a terminator.
  static UINTN EFIAPI Length(const CHAR16 *Format, ...)
  {
    VA_LIST Marker;
    VA_START(Marker, Format);
    const UINTN Result = FormattedLength(Format, Marker);
    VA_END(Marker);
    return Result;
  }
};

TEST_F(PrintFormatTest, AsciiFormatProducesEachConversionExactly)
{
  for (const FormatCase &Case : mCases) {
    UINTN Length = 0;
    EXPECT_EQ(Ascii(Case, Length), Case.Expected) << "format " << Case.Format;
    EXPECT_EQ(Length, Case.Expected.size()) << "format " << Case.Format;
  }
  // Even odd formats such as "%q", a lone trailing "%" or a null %s pointer must format without an
  // assertion.
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, UnicodeFormatMatchesAsciiFormat)
{
  for (const FormatCase &Case : mCases) {
    UINTN Length = 0;
    // The format is widened but the arguments are not: %s still points to CHAR16 text and %a to
    // CHAR8 text, whichever output is produced.
    EXPECT_EQ(Unicode(Widen(Case.Format), Case.Arguments, Length), Widen(Case.Expected)) << "format " << Case.Format;
    EXPECT_EQ(Length, Case.Expected.size()) << "format " << Case.Format;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, PackedListGivesTheSameTextAsVariableArguments)
{
  for (const FormatCase &Case : mCases) {
    // One 8-byte slot per argument; 32-bit values sit in the low half of theirs.
    UINTN Slots[4];
    for (UINTN Index = 0; Index < 4; Index++) {
      Slots[Index] = (UINTN)Case.Arguments[Index];
    }
    std::vector<CHAR8> Buffer(kBufferCharacters, 'Z');
    // The slots are read in order, and a width given as * takes one of its own: "%*d" uses slot 0
    // for the width 5 and slot 1 for the value 42.
    const UINTN Length = AsciiFormatMarker(Buffer.data(), Buffer.size(), Case.Format, Slots);
    EXPECT_EQ(std::string(Buffer.data()), Case.Expected) << "format " << Case.Format;
    EXPECT_EQ(Length, Case.Expected.size()) << "format " << Case.Format;
  }
}

TEST_F(PrintFormatTest, PackedListReadsThirtyTwoBitValuesFromTheLowHalfOfTheirSlot)
{
  // Upper halves that a 64-bit read would show.
  UINTN Slots[] = {0xDEADBEEF00000007ULL, 0x12345678FFFFFFFFULL, 0x0000000100000000ULL};
  CHAR8 Buffer[64];
  // %d and %x each use half of a slot yet still advance by a whole one. Otherwise %x would pick up
  // the upper half of the first slot, and %lx would not find its 64-bit value in the third.
  AsciiFormatMarker(Buffer, sizeof(Buffer), "%d %x %lx", Slots);
  EXPECT_STREQ(Buffer, "7 FFFFFFFF 100000000");
}

TEST_F(PrintFormatTest, FormattedLengthCountsWhatUnicodeFormatWrites)
{
  for (const FormatCase &Case : mCases) {
    const std::u16string Format = Widen(Case.Format);
    const Args &A = Case.Arguments;
    EXPECT_EQ(Length(Format.c_str(), A[0], A[1], A[2], A[3]), Case.Expected.size()) << "format " << Case.Format;
  }
  // Width is a minimum, so three digits in a field of two still count as 3.
  EXPECT_EQ(Length(u"%2d", (UINTN)123), 3u);
  // No buffer bounds a count: a width far beyond any buffer is counted in full.
  EXPECT_EQ(Length(u"%*d", (UINTN)100000, (UINTN)1), 100000u);
  // Seven digits and two commas make 9: "1,234,567".
  EXPECT_EQ(Length(u"%,d", (UINTN)1234567), 9u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, WideCharactersSurviveUnicodeOutputAndAsciiOutputKeepsTheLowByte)
{
  struct WideCase {
    const char *Format;
    Args Arguments;
    std::u16string UnicodeExpected;
    std::string AsciiExpected;
  };
  const WideCase Cases[] = {
      {"%s", {Ptr(u"\u0141x")}, u"\u0141x", "Ax"},
      {"%c", {0x2541}, u"\u2541", "A"},
      {"%c", {0x10141}, u"\u0141", "A"},
      {"%a", {Ptr("\xe9t")}, u"\u00e9t", "\xe9t"},
      {"%5s|", {Ptr(u"\u0141")}, u"    \u0141|", "    A|"},
  };
  for (const WideCase &Case : Cases) {
    UINTN Length = 0;
    // Unicode output keeps 16 bits of a %c argument, so 0x10141 becomes 0x0141.
    EXPECT_EQ(Unicode(Widen(Case.Format), Case.Arguments, Length), Case.UnicodeExpected) << Case.Format;
    CHAR8 Ascii[64];
    AsciiFormat(Ascii, sizeof(Ascii), Case.Format, Case.Arguments[0]);
    // ASCII output keeps the low byte, so 0x0141 and 0x2541 both become 0x41, the letter A.
    // Padding counts characters and not bytes, hence four spaces before a single character in
    // "%5s|".
    EXPECT_EQ(std::string(Ascii), Case.AsciiExpected) << Case.Format;
  }
  // Format characters beyond one byte are copied whole.
  CHAR16 Wide[16];
  // The format itself holds characters above 0xFF on both sides of a conversion, so this covers
  // the copying of plain text and not of arguments.
  UnicodeFormat(Wide, sizeof(Wide), u"\u0142%d\u20ac", (UINTN)1);
  EXPECT_EQ(std::u16string(Wide), u"\u01421\u20ac");
}

TEST_F(PrintFormatTest, StatusTextsNameEveryKnownStatus)
{
  struct StatusCase {
    // The top bit separates errors from warnings, so the same low value has two names: 2 is
    // "Warning Delete Failure" and 0x8000000000000002 is "Invalid Parameter".
    UINT64 Status;
    const char *Text;
  };
  const StatusCase Cases[] = {
      {0, "Success"},
      {1, "Warning Unknown Glyph"},
      {2, "Warning Delete Failure"},
      {3, "Warning Write Failure"},
      {4, "Warning Buffer Too Small"},
      {5, "Warning Stale Data"},
      {0x8000000000000001ULL, "Load Error"},
      {0x8000000000000002ULL, "Invalid Parameter"},
      {0x8000000000000003ULL, "Unsupported"},
      {0x8000000000000004ULL, "Bad Buffer Size"},
      {0x8000000000000005ULL, "Buffer Too Small"},
      {0x8000000000000006ULL, "Not Ready"},
      {0x8000000000000007ULL, "Device Error"},
      {0x8000000000000008ULL, "Write Protected"},
      {0x8000000000000009ULL, "Out of Resources"},
      {0x800000000000000AULL, "Volume Corrupt"},
      {0x800000000000000BULL, "Volume Full"},
      {0x800000000000000CULL, "No Media"},
      {0x800000000000000DULL, "Media changed"},
      {0x800000000000000EULL, "Not Found"},
      {0x800000000000000FULL, "Access Denied"},
      {0x8000000000000010ULL, "No Response"},
      {0x8000000000000011ULL, "No mapping"},
      {0x8000000000000012ULL, "Time out"},
      {0x8000000000000013ULL, "Not started"},
      {0x8000000000000014ULL, "Already started"},
      {0x8000000000000015ULL, "Aborted"},
      {0x8000000000000016ULL, "ICMP Error"},
      {0x8000000000000017ULL, "TFTP Error"},
      {0x8000000000000018ULL, "Protocol Error"},
      {0x8000000000000019ULL, "Incompatible Version"},
      {0x800000000000001AULL, "Security Violation"},
      {0x800000000000001BULL, "CRC Error"},
      {0x800000000000001CULL, "End of Media"},
      {0x800000000000001DULL, "Reserved (29)"},
      {0x800000000000001EULL, "Reserved (30)"},
      {0x800000000000001FULL, "End of File"},
      {0x8000000000000020ULL, "Invalid Language"},
      {0x8000000000000021ULL, "Compromised Data"},
      {0x8000000000000022ULL, "00000022"},
      {7, "00000007"},
  };
  // Values past the end of either group fall back to the low 32 bits as eight hexadecimal digits:
  // 7 gives "00000007" and 0x8000000000000022 gives "00000022", without the error bit.
  for (const StatusCase &Case : Cases) {
    CHAR8 Ascii[64];
    AsciiFormat(Ascii, sizeof(Ascii), "%r", Case.Status);
    EXPECT_STREQ(Ascii, Case.Text) << std::hex << Case.Status;
    CHAR16 Wide[64];
    UnicodeFormat(Wide, sizeof(Wide), u"%r", Case.Status);
    EXPECT_EQ(std::u16string(Wide), Widen(Case.Text)) << std::hex << Case.Status;
  }
}

TEST_F(PrintFormatTest, GuidIsReadWithoutAlignment)
{
  // The GUID at an odd address inside a byte buffer.
  UINT8 Bytes[1 + sizeof(EFI_GUID)] = {};
  // The GUID is placed with a byte copy, because assigning through an EFI_GUID pointer at this
  // address would itself demand alignment.
  CopyBuffer(Bytes + 1, &mGuid, sizeof(mGuid));
  CHAR8 Buffer[64];
  AsciiFormat(Buffer, sizeof(Buffer), "%g", Bytes + 1);
  EXPECT_STREQ(Buffer, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
}

struct TruncationCase {
  // Includes the terminator, so at most BufferCharacters - 1 characters of text can appear.
  UINTN BufferCharacters;
  const char *Format;
  Args Arguments;
  std::string Expected;
};

// Cuts may fall anywhere, even inside one conversion or line end. "%5d" in 4 characters leaves
// three padding spaces and no digit, "x%,d" in 6 stops at "x1,23", and "a\nb" in 3 keeps the CR
// but loses the LF. "abc" in 4 is the exact fit.
const TruncationCase mTruncationCases[] = {
    {4, "abcdef", {}, "abc"},
    {1, "abc", {}, ""},
    {2, "abc", {}, "a"},
    {4, "abc", {}, "abc"},
    {4, "%d", {123456}, "123"},
    {4, "%5d", {1}, "   "},
    {4, "%-5d", {1}, "1  "},
    {6, "x%,d", {1234567}, "x1,23"},
    {3, "a\nb", {}, "a\r"},
    {4, "a\nb", {}, "a\r\n"},
    {5, "%s", {Ptr(u"abcdefgh")}, "abcd"},
    {8, "%r", {0x8000000000000002ULL}, "Invalid"},
    {10, "%g", {Ptr(&mGuid)}, "8BE4DF61-"},
    {3, "%c%c%c", {'a', 'b', 'c'}, "ab"},
};

TEST_F(PrintFormatTest, FullBufferCutsTheTextAndKeepsItTerminated)
{
  for (const TruncationCase &Case : mTruncationCases) {
    const Args &A = Case.Arguments;
    // The four extra characters lie beyond the size passed to the call and serve as a guard area.
    std::vector<CHAR8> Ascii(Case.BufferCharacters + 4, 'Z');
    const UINTN AsciiLength = AsciiFormat(Ascii.data(), Case.BufferCharacters, Case.Format, A[0], A[1], A[2], A[3]);
    EXPECT_EQ(std::string(Ascii.data()), Case.Expected) << Case.Format;
    // The return value is what was written and not what the full text would have needed: "%d" with
    // 123456 in 4 characters returns 3.
    EXPECT_EQ(AsciiLength, Case.Expected.size()) << Case.Format;
    // Nothing past the buffer is touched.
    EXPECT_EQ(std::string(Ascii.data() + Case.BufferCharacters, 4), "ZZZZ") << Case.Format;

    std::vector<CHAR16> Wide(Case.BufferCharacters + 4, u'Z');
    const std::u16string Format = Widen(Case.Format);
    const UINTN WideLength =
        UnicodeFormat(Wide.data(), Case.BufferCharacters * sizeof(CHAR16), Format.c_str(), A[0], A[1], A[2], A[3]);
    EXPECT_EQ(std::u16string(Wide.data()), Widen(Case.Expected)) << Case.Format;
    EXPECT_EQ(WideLength, Case.Expected.size()) << Case.Format;
    // The guard check is repeated for wide output, where treating the byte size as a character
    // count would let the text run past the end.
    EXPECT_EQ(std::u16string(Wide.data() + Case.BufferCharacters, 4), u"ZZZZ") << Case.Format;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, UnicodeBufferSizeIsInBytes)
{
  CHAR16 Buffer[8];
  for (CHAR16 &Character : Buffer) {
    Character = u'Z';
  }
  // 9 bytes hold three characters and the terminator.
  EXPECT_EQ(UnicodeFormat(Buffer, 9, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(Buffer), u"abc");
  // The ninth byte is the first half of this character. A size of 9 rounds down to four whole
  // characters, so the terminator goes in Buffer[3] and this one stays as it was.
  EXPECT_EQ(Buffer[4], u'Z');
}

TEST_F(PrintFormatTest, ZeroSizedBufferIsLeftAlone)
{
  CHAR8 Ascii[4] = {'Z', 'Z', 'Z', 0};
  // With no room even for a terminator, nothing is written and the old contents remain.
  EXPECT_EQ(AsciiFormat(Ascii, 0, "abc"), 0u);
  EXPECT_STREQ(Ascii, "ZZZ");
  CHAR16 Wide[4] = {u'Z', u'Z', u'Z', 0};
  // One byte holds no whole CHAR16, so this size rounds down to zero characters and behaves like
  // an empty buffer.
  EXPECT_EQ(UnicodeFormat(Wide, 1, u"abc"), 0u);
  EXPECT_EQ(std::u16string(Wide), u"ZZZ");
  // A zero size with no buffer and no format is no error.
  EXPECT_EQ(AsciiFormat(nullptr, 0, nullptr), 0u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, RefusedCallsAssertAndReturnZero)
{
  CHAR8 Ascii[8] = {'Z', 'Z', 'Z', 0};
  CHAR16 Wide[8] = {u'Z', u'Z', u'Z', 0};
  // One character over the limit of 1000000, so the length check on the format is what refuses the
  // call, although the buffer size passed with it is small.
  const std::u16string LongWideFormat(1000001, u'a');
  const std::string LongAsciiFormat(1000001, 'a');
  struct RefusedCase {
    const char *Name;
    // The lambdas refer to the local buffers and formats, so they must be run inside this test.
    std::function<UINTN()> Call;
    std::string Assertion;
  };
  // Each row breaks a single rule, so the assertion can be matched exactly. The oversized rows
  // pass a size far beyond the real 8-character buffers, which works because the call is refused
  // before any write. For Unicode the size is doubled, as the limit is in characters and the
  // argument in bytes.
  const RefusedCase Cases[] = {
      {"no buffer", [&] { return AsciiFormat(nullptr, 8, "abc"); }, "(Buffer != ((void *) 0))"},
      {"no format", [&] { return AsciiFormat(Ascii, 8, nullptr); }, "(Format != ((void *) 0))"},
      {"no unicode format", [&] { return UnicodeFormat(Wide, 16, nullptr); }, "(Format != ((void *) 0))"},
      {"ascii buffer too large", [&] { return AsciiFormat(Ascii, 1000001, "abc"); },
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"unicode buffer too large", [&] { return UnicodeFormat(Wide, 2 * 1000001, u"abc"); },
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"ascii format too long", [&] { return AsciiFormat(Ascii, 8, LongAsciiFormat.c_str()); },
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"unicode format too long", [&] { return UnicodeFormat(Wide, 16, LongWideFormat.c_str()); },
       "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
  };
  for (const RefusedCase &Case : Cases) {
    EXPECT_EQ(Case.Call(), 0u) << Case.Name;
    const std::vector<std::string> Reported = Assertions();
    // Exactly one report means the call stops at its first failed check. Reading the reports also
    // empties them for the next row.
    ASSERT_EQ(Reported.size(), 1u) << Case.Name;
    EXPECT_NE(Reported[0].find("TesselPkg/Library/BasePrintLib/PrintLibInternal"), std::string::npos) << Reported[0];
    // The expected texts carry expanded macros, so renaming a limit or rewording a check in the
    // engine changes them too.
    EXPECT_TRUE(Reported[0].ends_with("): " + Case.Assertion)) << Reported[0];
  }
  // The buffers were never written.
  EXPECT_STREQ(Ascii, "ZZZ");
  EXPECT_EQ(std::u16string(Wide), u"ZZZ");
  // The largest accepted sizes pass.
  std::vector<CHAR8> Largest(1000000);
  EXPECT_EQ(AsciiFormat(Largest.data(), Largest.size(), "ok"), 2u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(PrintFormatTest, MisalignedUnicodeBuffersAreReported)
{
  // The alignment makes Bytes start at an even address, so Bytes + 1 is certain to be odd.
  alignas(2) UINT8 Bytes[32] = {};
  CHAR16 *Odd = (CHAR16 *)(Bytes + 1);
  UnicodeFormat(Odd, 16, u"ab");
  const std::vector<std::string> Reported = Assertions();
  // Unlike the refused calls, a misaligned buffer is reported once and formatting then goes on.
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_TRUE(Reported[0].ends_with("): (((UINTN) (StartOfBuffer)) & 0x01) == 0")) << Reported[0];
  EXPECT_NE(Reported[0].find("TesselPkg/Library/BasePrintLib/PrintLib"), std::string::npos) << Reported[0];
  // The shell's assertions continue: the text is still written, byte by byte.
  EXPECT_EQ(Bytes[1], 'a');
  // Characters are two bytes apart from offset 1: a at 1, b at 3 and the terminator at 5.
  EXPECT_EQ(Bytes[3], 'b');
  EXPECT_EQ(Bytes[5], 0);
}

} // namespace
