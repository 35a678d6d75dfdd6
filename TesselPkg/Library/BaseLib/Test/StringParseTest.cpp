// Text to numbers, addresses, GUIDs and bytes: accepted and refused texts, end pointers.
#include "FirmwareTest.h"

#include <Library/BaseLib.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Host::Test::FirmwareTest;

// Runs the converters from text to numbers, IPv4 and IPv6 addresses, GUIDs and bytes over tables
// of accepted and refused texts. Outputs are filled with marker values before a call, so a test
// can tell a written result from an untouched one. A refused address, GUID or byte text must leave
// its outputs alone, whereas a number that overflows still stores the largest value and an end
// pointer. The tests also check that these routines report bad input by status and raise no
// assertion.
constexpr UINT64 kAllOnes = MAX_UINT64;
// Differs from every value the number tables expect, so an output that was never written shows up.
constexpr UINTN kUnset = 0x5A5A5A5A5A5A5A5AULL;

// Does not accept null; callers whose tables hold a null text test for it first.
std::string Narrow(const CHAR16 *Text)
{
  std::string Result;
  for (; *Text != 0; Text++) {
    Result += *Text < 0x80 ? (char)*Text : '?';
  }
  return Result;
}

// End is where parsing stopped, also after an overflow, where it points at the digit that no
// longer fitted.
struct NumberCase {
  const CHAR16 *Text;
  RETURN_STATUS Expected;
  UINT64 Value;
  UINTN End; // characters from the start to EndPointer
};

// clang-format off
constexpr NumberCase kDecimalCases[] = {
  {u"0", RETURN_SUCCESS, 0, 1},
  {u"123", RETURN_SUCCESS, 123, 3},
  {u"  \t42abc", RETURN_SUCCESS, 42, 5},
  {u"007", RETURN_SUCCESS, 7, 3},
  {u"00000000000000000000000000001", RETURN_SUCCESS, 1, 29},
  {u"1 2", RETURN_SUCCESS, 1, 1},
  {u"", RETURN_SUCCESS, 0, 0},
  {u"abc", RETURN_SUCCESS, 0, 0},
  {u"-1", RETURN_SUCCESS, 0, 0},
  {u"   ", RETURN_SUCCESS, 0, 3},
  {u"18446744073709551615", RETURN_SUCCESS, kAllOnes, 20},
  {u"18446744073709551616", RETURN_UNSUPPORTED, kAllOnes, 19},
  {u"99999999999999999999", RETURN_UNSUPPORTED, kAllOnes, 19},
  {u"184467440737095516150", RETURN_UNSUPPORTED, kAllOnes, 20},
};

// The prefix needs a zero before the x: "x1F" gives 0 with the end at the start, while "00x10" is
// accepted. Only one prefix counts, so "0x0x1" stops at the second x with End 3. "0x" without
// digits is 0 and still consumes both characters. In the last row the prefix and 16 digits fit and
// the 17th digit overflows, so End is 18.
constexpr NumberCase kHexCases[] = {
  {u"  0x1F", RETURN_SUCCESS, 0x1F, 6},
  {u"x1F", RETURN_SUCCESS, 0, 0},
  {u" x1", RETURN_SUCCESS, 0, 0},
  {u"00x10", RETURN_SUCCESS, 0x10, 5},
  {u"0x", RETURN_SUCCESS, 0, 2},
  {u"0X", RETURN_SUCCESS, 0, 2},
  {u"0xg", RETURN_SUCCESS, 0, 2},
  {u"1x5", RETURN_SUCCESS, 1, 1},
  {u"0x0x1", RETURN_SUCCESS, 0, 3},
  {u"abcdefG", RETURN_SUCCESS, 0xABCDEF, 6},
  {u"\tDEADbeef", RETURN_SUCCESS, 0xDEADBEEF, 9},
  {u"", RETURN_SUCCESS, 0, 0},
  {u"000000000000000000000001", RETURN_SUCCESS, 1, 24},
  {u"FFFFFFFFFFFFFFFF", RETURN_SUCCESS, kAllOnes, 16},
  {u"0x10000000000000000", RETURN_UNSUPPORTED, kAllOnes, 18},
};
// clang-format on

using NumberTextTest = FirmwareTest;

TEST_F(NumberTextTest, DecimalTextsGiveValueStatusAndEnd)
{
  // Parsing stops at the first character that isn't a digit, so "  \t42abc" gives 42 with End 5,
  // and a text without digits gives 0 with success. For 18446744073709551616 the first 19 digits
  // fit and the last 6 would pass the 64-bit maximum, so End is 19 and the value all ones. Leading
  // zeros don't count towards overflow.
  for (const NumberCase &Case : kDecimalCases) {
    // Both variants must agree on every row, as UINTN is 64 bits wide here.
    for (BOOLEAN Native : {TRUE, FALSE}) {
      // Reset on each pass, so the second variant can't pass on the result of the first.
      UINT64 Value = kUnset;
      CHAR16 *End = nullptr;
      RETURN_STATUS Status =
          Native ? StrDecimalToUintnS(Case.Text, &End, &Value) : StrDecimalToUint64S(Case.Text, &End, &Value);
      SCOPED_TRACE(Narrow(Case.Text) + (Native ? " (UINTN)" : " (UINT64)"));
      EXPECT_EQ(Status, Case.Expected);
      EXPECT_EQ(Value, Case.Value);
      EXPECT_EQ(End, Case.Text + Case.End);
    }
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NumberTextTest, HexTextsGiveValueStatusAndEnd)
{
  for (const NumberCase &Case : kHexCases) {
    for (BOOLEAN Native : {TRUE, FALSE}) {
      UINT64 Value = kUnset;
      CHAR16 *End = nullptr;
      RETURN_STATUS Status =
          Native ? StrHexToUintnS(Case.Text, &End, &Value) : StrHexToUint64S(Case.Text, &End, &Value);
      SCOPED_TRACE(Narrow(Case.Text) + (Native ? " (UINTN)" : " (UINT64)"));
      EXPECT_EQ(Status, Case.Expected);
      EXPECT_EQ(Value, Case.Value);
      EXPECT_EQ(End, Case.Text + Case.End);
    }
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NumberTextTest, EndPointerIsOptional)
{
  UINT64 Value = 0;
  // Without an end pointer the overflow still stores the largest value.
  EXPECT_EQ(StrDecimalToUint64S(u"18446744073709551616", nullptr, &Value), RETURN_UNSUPPORTED);
  EXPECT_EQ(Value, kAllOnes);
  EXPECT_EQ(StrHexToUint64S(u"x1", nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 0u);
}

TEST_F(NumberTextTest, MissingStringOrDataIsRefusedWithoutWriting)
{
  using Parser = RETURN_STATUS(EFIAPI *)(const CHAR16 *, CHAR16 **, UINT64 *);
  // One pointer type fits all four only because UINTN and UINT64 are the same type here.
  constexpr Parser Parsers[] = {StrDecimalToUintnS, StrDecimalToUint64S, StrHexToUintnS, StrHexToUint64S};
  // Its address serves as a marker: End must still point here after a refused call.
  CHAR16 Sentinel = 0;
  for (Parser Parse : Parsers) {
    UINT64 Value = kUnset;
    CHAR16 *End = &Sentinel;
    EXPECT_EQ(Parse(nullptr, &End, &Value), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(Value, kUnset);
    EXPECT_EQ(End, &Sentinel);
    // The text is valid here, yet End must stay untouched because the missing data pointer refuses
    // the call first.
    EXPECT_EQ(Parse(u"12", &End, nullptr), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(End, &Sentinel);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NumberTextTest, TextLongerThanTheLimitIsRefused)
{
  struct LimitCase {
    UINTN Length;
    RETURN_STATUS Expected;
  };
  // The text is all zeros, so it can't overflow and only its length can cause the refusal.
  constexpr LimitCase Cases[] = {{1000000, RETURN_SUCCESS}, {1000001, RETURN_INVALID_PARAMETER}};
  for (const LimitCase &Case : Cases) {
    std::u16string Text(Case.Length, u'0');
    UINT64 Value = kUnset;
    EXPECT_EQ(StrDecimalToUint64S(Text.c_str(), nullptr, &Value), Case.Expected) << Case.Length;
    EXPECT_EQ(Value, Case.Expected == RETURN_SUCCESS ? 0 : kUnset) << Case.Length;
    Value = kUnset;
    EXPECT_EQ(StrHexToUintnS(Text.c_str(), nullptr, &Value), Case.Expected) << Case.Length;
    EXPECT_EQ(Value, Case.Expected == RETURN_SUCCESS ? 0 : kUnset) << Case.Length;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(NumberTextTest, ValueRoutinesReturnStoredValueWhateverTheStatus)
{
  struct ValueCase {
    UINT64(EFIAPI *Convert)(const CHAR16 *);
    const CHAR16 *Text;
    UINT64 Value;
  };
  // These routines return no status, so a caller can't tell failure from a real value: overflow
  // gives all ones, and null gives 0 just like "x5". The 17-digit hex text is one digit too long
  // for 64 bits.
  const ValueCase Cases[] = {
      {DecimalTextToUintn, u"12x", 12},
      {DecimalTextToUint64, u" 4096", 4096},
      {DecimalTextToUintn, u"18446744073709551616", kAllOnes},
      {DecimalTextToUint64, nullptr, 0},
      {HexTextToUintnValue, u"0x1F", 0x1F},
      {HexTextToUint64, u"1234567890ABCDEF0", kAllOnes},
      {HexTextToUint64, nullptr, 0},
      {HexTextToUintnValue, u"x5", 0},
  };
  for (const ValueCase &Case : Cases) {
    // The null rows need their own label, since Narrow reads through its pointer.
    EXPECT_EQ(Case.Convert(Case.Text), Case.Value) << (Case.Text != nullptr ? Narrow(Case.Text) : "NULL");
  }
}

// Prefix is 0xFF when the text has none. Text after a complete address is left unread: "1.2.3.4.5"
// succeeds with End 7. Leading space, a missing or empty part, a part above 255 or a prefix above
// 32 refuses the text. On refusal only Text and Expected are used.
struct Ipv4Case {
  const CHAR16 *Text;
  RETURN_STATUS Expected;
  std::array<UINT8, 4> Address;
  UINT8 Prefix;
  UINTN End;
};

// clang-format off
constexpr Ipv4Case kIpv4Cases[] = {
  {u"192.168.1.1/24", RETURN_SUCCESS, {192, 168, 1, 1}, 24, 14},
  {u"10.0.0.1", RETURN_SUCCESS, {10, 0, 0, 1}, 0xFF, 8},
  {u"255.255.255.255/32", RETURN_SUCCESS, {255, 255, 255, 255}, 32, 18},
  {u"0.0.0.0/0", RETURN_SUCCESS, {0, 0, 0, 0}, 0, 9},
  {u"001.02.3.4", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 10},
  {u"1.2.3.4.5", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 7},
  {u"1.2.3.4/", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 8},
  {u"1.2.3.4/24/16", RETURN_SUCCESS, {1, 2, 3, 4}, 16, 13},
  {u"1.2.3.4/24abc", RETURN_SUCCESS, {1, 2, 3, 4}, 24, 10},
  {u"1.2.3.4 x", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 7},
  {u"1.2.3.256", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1.2.3", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1.2.3.", RETURN_UNSUPPORTED, {}, 0, 0},
  {u" 1.2.3.4", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1.2.3.4/33", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1..2.3.4", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1,2.3.4", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1.2.3.18446744073709551616", RETURN_UNSUPPORTED, {}, 0, 0},
};
// clang-format on

void PrintTo(const Ipv4Case &Case, std::ostream *Os)
{
  *Os << Narrow(Case.Text);
}

// Each table row becomes a test of its own, so one failing text doesn't hide the others.
class Ipv4TextTest : public FirmwareTest, public ::testing::WithParamInterface<Ipv4Case> {};

TEST_P(Ipv4TextTest, ParsesOrLeavesOutputsUnwritten)
{
  const Ipv4Case &Case = GetParam();
  EFI_IPv4_ADDRESS Address;
  // 0xA5 is not a prefix any row expects, so it shows whether an output was written.
  std::memset(&Address, 0xA5, sizeof(Address));
  UINT8 Prefix = 0xA5;
  CHAR16 Sentinel = 0;
  CHAR16 *End = &Sentinel;
  RETURN_STATUS Status = StrToIpv4Address(Case.Text, &End, &Address, &Prefix);
  EXPECT_EQ(Status, Case.Expected);
  // Success must fill all three outputs, and refusal must leave all three as they were, even if
  // the first parts of the address were valid.
  if (Case.Expected == RETURN_SUCCESS) {
    EXPECT_EQ(std::to_array(Address.Addr), Case.Address);
    EXPECT_EQ(Prefix, Case.Prefix);
    EXPECT_EQ(End, Case.Text + Case.End);
  } else {
    EXPECT_EQ(std::to_array(Address.Addr), (std::array<UINT8, 4>{0xA5, 0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(Prefix, 0xA5);
    EXPECT_EQ(End, &Sentinel);
  }
  EXPECT_TRUE(Assertions().empty());
}

// Names use the index because the texts hold dots and slashes, which GoogleTest doesn't allow in
// test names.
INSTANTIATE_TEST_SUITE_P(Texts, Ipv4TextTest, ::testing::ValuesIn(kIpv4Cases),
                         [](const auto &Info) { return "Case" + std::to_string(Info.index); });

// Groups holds the numbers as written; the test turns them into bytes. "::" stands for at least
// one zero group, so "1:2:3:4:5:6:7::" is accepted, but "1::2:3:4:5:6:7:8" already has eight
// groups and is refused. It may appear once, and a group has at most four digits. A slash without
// a number after it refuses the text, and so does a prefix above 128.
struct Ipv6Case {
  const CHAR16 *Text;
  RETURN_STATUS Expected;
  std::array<UINT16, 8> Groups;
  UINT8 Prefix;
  UINTN End;
};

// clang-format off
constexpr Ipv6Case kIpv6Cases[] = {
  {u"::", RETURN_SUCCESS, {}, 0xFF, 2},
  {u"::1", RETURN_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 1}, 0xFF, 3},
  {u"1::", RETURN_SUCCESS, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 3},
  {u"fe80::1/64", RETURN_SUCCESS, {0xFE80, 0, 0, 0, 0, 0, 0, 1}, 64, 10},
  {u"::/0", RETURN_SUCCESS, {}, 0, 4},
  {u"1::/64", RETURN_SUCCESS, {1, 0, 0, 0, 0, 0, 0, 0}, 64, 6},
  {u"2001:db8:0:0:1:0:0:1", RETURN_SUCCESS, {0x2001, 0xDB8, 0, 0, 1, 0, 0, 1}, 0xFF, 20},
  {u"ABCD:EF01::2:3", RETURN_SUCCESS, {0xABCD, 0xEF01, 0, 0, 0, 0, 2, 3}, 0xFF, 14},
  {u"1:2:3:4:5:6:7:8", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 0xFF, 15},
  {u"1:2:3:4:5:6:7:8/128", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 128, 19},
  {u"1:2:3:4:5:6:7:8:9", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 0xFF, 15},
  {u"1:2:3:4:5:6:7::", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 0}, 0xFF, 15},
  {u"::1 rest", RETURN_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 1}, 0xFF, 3},
  {u"1::2:3:4:5:6:7:8", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"12345::", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1:2:3:4:5:6:7", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1::2::3", RETURN_UNSUPPORTED, {}, 0, 0},
  {u":1", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1:", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1:/64", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"1:2:3:4:5:6:7:8/129", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"fe80::1/x", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"::/a", RETURN_UNSUPPORTED, {}, 0, 0},
  {u"", RETURN_UNSUPPORTED, {}, 0, 0},
  {u" ::1", RETURN_UNSUPPORTED, {}, 0, 0},
};
// clang-format on

void PrintTo(const Ipv6Case &Case, std::ostream *Os)
{
  *Os << Narrow(Case.Text);
}

class Ipv6TextTest : public FirmwareTest, public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(Ipv6TextTest, ParsesOrLeavesOutputsUnwritten)
{
  const Ipv6Case &Case = GetParam();
  EFI_IPv6_ADDRESS Address;
  std::memset(&Address, 0xA5, sizeof(Address));
  UINT8 Prefix = 0xA5;
  CHAR16 Sentinel = 0;
  CHAR16 *End = &Sentinel;
  RETURN_STATUS Status = StrToIpv6Address(Case.Text, &End, &Address, &Prefix);
  EXPECT_EQ(Status, Case.Expected);
  std::array<UINT8, 16> Expected;
  // Starts as the untouched pattern and is overwritten only for accepted texts, so the one
  // comparison of the address at the end serves both outcomes.
  Expected.fill(0xA5);
  if (Case.Expected == RETURN_SUCCESS) {
    for (UINTN Group = 0; Group < 8; Group++) {
      // The address is stored high byte first: group 0xFE80 becomes the bytes 0xFE, 0x80 on any
      // host.
      Expected[2 * Group] = (UINT8)(Case.Groups[Group] >> 8);
      Expected[2 * Group + 1] = (UINT8)Case.Groups[Group];
    }
    EXPECT_EQ(Prefix, Case.Prefix);
    EXPECT_EQ(End, Case.Text + Case.End);
  } else {
    EXPECT_EQ(Prefix, 0xA5);
    EXPECT_EQ(End, &Sentinel);
  }
  EXPECT_EQ(std::to_array(Address.Addr), Expected);
  EXPECT_TRUE(Assertions().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv6TextTest, ::testing::ValuesIn(kIpv6Cases),
                         [](const auto &Info) { return "Case" + std::to_string(Info.index); });

using AddressTextTest = FirmwareTest;

TEST_F(AddressTextTest, MissingArgumentsAreRefusedAndOptionalOnesMayBeOmitted)
{
  EFI_IPv4_ADDRESS V4;
  EFI_IPv6_ADDRESS V6;
  // Only the text and the address are required; the end pointer and prefix may be null, as the
  // accepted calls further down show.
  EXPECT_EQ(StrToIpv4Address(nullptr, nullptr, &V4, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv4Address(u"1.2.3.4", nullptr, nullptr, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv6Address(nullptr, nullptr, &V6, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv6Address(u"::1", nullptr, nullptr, nullptr), RETURN_INVALID_PARAMETER);
  // The text has a prefix but no place to store it, and the call must still succeed.
  EXPECT_EQ(StrToIpv4Address(u"9.8.7.6/5", nullptr, &V4, nullptr), RETURN_SUCCESS);
  EXPECT_EQ(std::to_array(V4.Addr), (std::array<UINT8, 4>{9, 8, 7, 6}));
  EXPECT_EQ(StrToIpv6Address(u"::2/8", nullptr, &V6, nullptr), RETURN_SUCCESS);
  // "::2" puts its only group last, so the 2 is in the final byte.
  EXPECT_EQ(V6.Addr[15], 2);
  EXPECT_TRUE(Assertions().empty());
}

// Has no value column, because every accepted text spells the same GUID, kTextGuid.
struct GuidCase {
  const CHAR16 *Text;
  RETURN_STATUS Expected;
};

constexpr GUID kTextGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

// clang-format off
constexpr GuidCase kGuidCases[] = {
  {u"12345678-9abc-def0-1234-56789abcdef0", RETURN_SUCCESS},
  {u"12345678-9ABC-DEF0-1234-56789ABCDEF0", RETURN_SUCCESS},
  {u"12345678-9ABC-DEF0-1234-56789ABCDEF0 and more", RETURN_SUCCESS},
  {u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", RETURN_UNSUPPORTED},
  {u"12345678-9ABC-DEF0-1234-56789ABCDEF", RETURN_UNSUPPORTED},
  {u"12345678_9ABC-DEF0-1234-56789ABCDEF0", RETURN_UNSUPPORTED},
  {u"12345678-9ABC-DEF0-12345-6789ABCDEF0", RETURN_UNSUPPORTED},
  {u"1234567G-9ABC-DEF0-1234-56789ABCDEF0", RETURN_UNSUPPORTED},
  {u"12345678-9ABC-DEF0-1234-56789ABCDEFG", RETURN_UNSUPPORTED},
  {u"123456789ABCDEF0123456789ABCDEF01234", RETURN_UNSUPPORTED},
  {u"", RETURN_UNSUPPORTED},
};
// clang-format on

TEST_F(AddressTextTest, GuidTextsInRegistryFormOnly)
{
  // Hyphens must stand at their exact places: two of the refused texts are 36 characters long, as
  // a valid one is, but have a hyphen one place off or none at all. Braces are refused, while text
  // after the last digit is ignored.
  for (const GuidCase &Case : kGuidCases) {
    SCOPED_TRACE(Narrow(Case.Text));
    GUID Guid;
    std::memset(&Guid, 0xA5, sizeof(Guid));
    // Copy of the marker pattern, compared with Guid after a refusal to show that not even the
    // leading numbers were stored.
    GUID Untouched = Guid;
    EXPECT_EQ(StrToGuid(Case.Text, &Guid), Case.Expected);
    const GUID &Expected = Case.Expected == RETURN_SUCCESS ? kTextGuid : Untouched;
    EXPECT_EQ(std::memcmp(&Guid, &Expected, sizeof(GUID)), 0);
  }
  // Data1..Data3 are numbers, so their bytes in memory are reversed from the text.
  GUID Guid;
  ASSERT_EQ(StrToGuid(u"00112233-4455-6677-8899-AABBCCDDEEFF", &Guid), RETURN_SUCCESS);
  // The last eight bytes keep the order of the text, 0x88 to 0xFF, unlike the three numbers before
  // them. Every byte of this GUID differs, so any swap is seen.
  constexpr UINT8 Layout[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(&Guid, Layout, sizeof(Layout)), 0);
  EXPECT_EQ(StrToGuid(nullptr, &Guid), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToGuid(u"12345678-9abc-def0-1234-56789abcdef0", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_TRUE(Assertions().empty());
}

// Length counts characters and MaxBufferSize counts bytes, so a conversion needs Length / 2 bytes
// of room.
struct HexBytesCase {
  const CHAR16 *Text;
  UINTN Length;
  BOOLEAN NullBuffer;
  UINTN MaxBufferSize;
  RETURN_STATUS Expected;
  std::array<UINT8, 4> Bytes; // the whole buffer afterwards; 0xA5 is untouched
};

// clang-format off
constexpr HexBytesCase kHexBytesCases[] = {
  {u"0aFf", 4, FALSE, 2, RETURN_SUCCESS, {0x0A, 0xFF, 0xA5, 0xA5}},
  {u"12345678", 4, FALSE, 2, RETURN_SUCCESS, {0x12, 0x34, 0xA5, 0xA5}},
  {u"deadBEEF", 8, FALSE, 4, RETURN_SUCCESS, {0xDE, 0xAD, 0xBE, 0xEF}},
  {u"", 0, FALSE, 0, RETURN_SUCCESS, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aF", 3, FALSE, 2, RETURN_INVALID_PARAMETER, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aF", 3, FALSE, 0, RETURN_INVALID_PARAMETER, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aFf", 4, FALSE, 1, RETURN_BUFFER_TOO_SMALL, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aFf", 4, TRUE, 2, RETURN_INVALID_PARAMETER, {0xA5, 0xA5, 0xA5, 0xA5}},
  {nullptr, 4, FALSE, 2, RETURN_INVALID_PARAMETER, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aFf", 1000002, FALSE, 4, RETURN_INVALID_PARAMETER, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0a", 4, FALSE, 2, RETURN_UNSUPPORTED, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0aZf", 4, FALSE, 2, RETURN_UNSUPPORTED, {0xA5, 0xA5, 0xA5, 0xA5}},
  {u"0x12", 4, FALSE, 2, RETURN_UNSUPPORTED, {0xA5, 0xA5, 0xA5, 0xA5}},
};
// clang-format on

TEST_F(AddressTextTest, HexBytesFillBufferFromItsStart)
{
  // The rows fix the order of the checks. An odd length is an invalid parameter even with a buffer
  // size of 0, and length 1000002 is refused as too long, not as too big for four bytes. "0a" with
  // length 4 meets the terminator where a digit is due and is unsupported; the buffer stays
  // untouched although the first pair was valid. A "0x" prefix isn't accepted, as x is no digit.
  for (const HexBytesCase &Case : kHexBytesCases) {
    SCOPED_TRACE(std::string(Case.Text != nullptr ? Narrow(Case.Text) : "NULL") + " length " +
                 std::to_string(Case.Length));
    std::array<UINT8, 4> Buffer;
    // Refilled for every row, so bytes past the converted ones must still read 0xA5: four
    // characters change only the first two bytes.
    Buffer.fill(0xA5);
    EXPECT_EQ(StrHexToBytes(Case.Text, Case.Length, Case.NullBuffer ? nullptr : Buffer.data(), Case.MaxBufferSize),
              Case.Expected);
    EXPECT_EQ(Buffer, Case.Bytes);
  }
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
