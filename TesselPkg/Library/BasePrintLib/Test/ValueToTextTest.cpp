// Number-to-text conversion: flags, widths, grouping and the refused requests.
#include "FirmwareTest.h"

#include <Library/PrintLib.h>

#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

// Puts UnicodeValueToText through three tables: values with the text they must give, buffer sizes
// on either side of the smallest that works, and requests that must be refused. Each case starts
// from a buffer marked with 'Z', so a stray write shows as a changed mark. A refusal must both
// return an error and report exactly one assertion, so status and reports are checked together.
struct ValueCase {
  VALUE_TEXT_FLAGS Flags;
  INT64 Value;
  UINTN Width;
  std::u16string Expected;
};

// Width counts every character, sign and commas included, and a longer text loses its end: -123456
// at 3 gives "-12", and 1234567 with commas at 4 gives "1,23". Zeros go between sign and digits,
// so -5 at 4 gives "-005". A width of 0 neither cuts nor pads, and with commas the zero padding is
// dropped.
const ValueCase mValueCases[] = {
    {0, 0, 0, u"0"},
    {0, 123, 0, u"123"},
    {0, -123, 0, u"-123"},
    {VALUE_TEXT_ZERO_PAD, -5, 4, u"-005"},
    {VALUE_TEXT_ZERO_PAD, 42, 6, u"000042"},
    {VALUE_TEXT_ZERO_PAD, 0, 3, u"000"},
    {VALUE_TEXT_ZERO_PAD, 123456, 3, u"123"},
    {VALUE_TEXT_ZERO_PAD, 5, 0, u"5"},
    {VALUE_TEXT_COMMA, 1234567, 0, u"1,234,567"},
    {VALUE_TEXT_COMMA, -1234567, 0, u"-1,234,567"},
    {VALUE_TEXT_COMMA, 999, 0, u"999"},
    {VALUE_TEXT_COMMA, 1000, 0, u"1,000"},
    {VALUE_TEXT_COMMA, 1234567, 4, u"1,23"},
    {VALUE_TEXT_COMMA | VALUE_TEXT_ZERO_PAD, 1234, 8, u"1,234"},
    {VALUE_TEXT_COMMA, INT64(0x8000000000000000ULL), 0, u"-9,223,372,036,854,775,808"},
    {0, INT64(0x8000000000000000ULL), 0, u"-9223372036854775808"},
    {0, 0x7FFFFFFFFFFFFFFFLL, 0, u"9223372036854775807"},
    {0, 123456, 3, u"123"},
    {0, -123456, 3, u"-12"},
    {0, 42, 6, u"42"},
    {VALUE_TEXT_LEFT_JUSTIFY, 42, 6, u"42"},
    {VALUE_TEXT_HEX, 255, 0, u"FF"},
    {VALUE_TEXT_HEX, -1, 0, u"FFFFFFFFFFFFFFFF"},
    {VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, 0xAB, 4, u"00AB"},
    {VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, -1, 20, u"0000FFFFFFFFFFFFFFFF"},
    {VALUE_TEXT_HEX, 0x12345, 2, u"12"},
    {VALUE_TEXT_ZERO_PAD, 7, 37, std::u16string(36, u'0') + u"7"},
};

class ValueToTextTest : public FirmwareTest {};

TEST_F(ValueToTextTest, WritesTheValueAsFlagsAndWidthSay)
{
  for (const ValueCase &Case : mValueCases) {
    // The call is told of 40 characters while 48 exist; the longest text has 37, so the mark
    // checked behind its terminator, at index 38, still lies inside the buffer.
    std::vector<CHAR16> Buffer(48, u'Z');
    EXPECT_EQ(UnicodeValueToText(Buffer.data(), 40 * sizeof(CHAR16), Case.Flags, Case.Value, Case.Width),
              RETURN_SUCCESS)
        << Case.Value;
    EXPECT_EQ(std::u16string(Buffer.data()), Case.Expected) << "value " << Case.Value << " flags " << Case.Flags;
    // Nothing is written past the terminator.
    EXPECT_EQ(Buffer[Case.Expected.size() + 1], u'Z') << Case.Value;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(ValueToTextTest, BufferMustHoldTheTextAndItsTerminator)
{
  struct SizeCase {
    INT64 Value;
    UINTN Width;
    UINTN BufferSize;
    RETURN_STATUS Status;
  };
  // Sizes are in bytes and must cover the text and its terminator: 123 needs (3 + 1) * 2 = 8. The
  // text after cutting is what counts, so 123456 at width 2 needs only 6.
  const SizeCase Cases[] = {
      {123, 0, 8, RETURN_SUCCESS},    {123, 0, 7, RETURN_BUFFER_TOO_SMALL},
      {-1, 0, 6, RETURN_SUCCESS},     {-1, 0, 5, RETURN_BUFFER_TOO_SMALL},
      {0, 0, 4, RETURN_SUCCESS},      {0, 0, 2, RETURN_BUFFER_TOO_SMALL},
      {123456, 2, 6, RETURN_SUCCESS}, {123456, 2, 5, RETURN_BUFFER_TOO_SMALL},
  };
  for (const SizeCase &Case : Cases) {
    std::vector<CHAR16> Buffer(16, u'Z');
    EXPECT_EQ(UnicodeValueToText(Buffer.data(), Case.BufferSize, 0, Case.Value, Case.Width), Case.Status)
        << Case.Value << " in " << Case.BufferSize;
    const std::vector<std::string> Reported = Assertions();
    if (Case.Status == RETURN_SUCCESS) {
      EXPECT_TRUE(Reported.empty());
      continue;
    }
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_TRUE(Reported[0].ends_with("): (BufferSize >= (Width + 1) * Increment)")) << Reported[0];
    EXPECT_EQ(Buffer[0], u'Z');
  }
}

TEST_F(ValueToTextTest, RefusesBadRequestsWithInvalidParameter)
{
  CHAR16 Buffer[64];
  struct RefusedCase {
    CHAR16 *Buffer;
    UINTN BufferSize;
    VALUE_TEXT_FLAGS Flags;
    UINTN Width;
    std::string Assertion;
  };
  // The expected strings are the library's conditions after macro expansion, so a changed flag
  // value or check must be repeated here. 0x88 joins two flags that exclude each other, 0x02 and
  // 0x100 lie outside the allowed mask, and 38 and 2000002 are one past the accepted limits.
  const RefusedCase Cases[] = {
      {nullptr, sizeof(Buffer), 0, 0, "(Buffer != ((void *) 0))"},
      {Buffer, sizeof(Buffer), 0, 38, "(Width < 38)"},
      {Buffer, sizeof(Buffer), 0, 1000, "(Width < 38)"},
      {Buffer, sizeof(Buffer), 0x88, 0, "(((Flags & 0x08) == 0) || ((Flags & 0x80) == 0))"},
      {Buffer, sizeof(Buffer), 0x02, 0, "((Flags & ~(0x01 | 0x08 | 0x20 | 0x80)) == 0)"},
      {Buffer, sizeof(Buffer), 0x100, 0, "((Flags & ~(0x01 | 0x08 | 0x20 | 0x80)) == 0)"},
      {Buffer, 2000002, 0, 0,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1)"},
  };
  for (const RefusedCase &Case : Cases) {
    Buffer[0] = u'Z';
    EXPECT_EQ(UnicodeValueToText(Case.Buffer, Case.BufferSize, Case.Flags, 5, Case.Width), RETURN_INVALID_PARAMETER)
        << Case.Assertion;
    const std::vector<std::string> Reported = Assertions();
    ASSERT_EQ(Reported.size(), 1u) << Case.Assertion;
    EXPECT_TRUE(Reported[0].ends_with("): " + Case.Assertion)) << Reported[0];
    EXPECT_NE(Reported[0].find("TesselPkg/Library/BasePrintLib/PrintLibInternal"), std::string::npos);
    EXPECT_EQ(Buffer[0], u'Z') << Case.Assertion;
  }
  // The largest accepted size and width.
  EXPECT_EQ(UnicodeValueToText(Buffer, 2000001, 0, 5, 37), RETURN_SUCCESS);
  // Without zero padding the width is only an upper bound, so 37 leaves the single digit alone.
  EXPECT_EQ(std::u16string(Buffer), u"5");
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
