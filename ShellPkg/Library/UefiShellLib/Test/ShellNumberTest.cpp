// Number text of command arguments: what counts as a number and what it converts to.
#include "FirmwareTest.h"

#include <Library/ShellLib.h>

namespace Host::Test {
namespace {

using ShellNumberTest = FirmwareTest;

// Table-driven checks of number text, from single digit characters up to converters that return a
// status or a bare UINTN. Each test walks a local table, passes a row's text and flags to the
// functions and compares the results, with null and signed texts checked apart from the loops.
// Where a status comes back, the output variable starts with a marker value, so the tests also see
// whether a failed call wrote to it.
constexpr UINT64 AllOnes = ~0ull;

struct NumberTextCase {
  const CHAR16 *Text;
  bool ForceHex;
  bool StopAtSpace;
  bool Clock;
  bool Number;
};

TEST_F(ShellNumberTest, NumberTextAcceptsDigitsOfTheChosenBaseOnly)
{
  // Without ForceHex a hex number needs its prefix here: "0x1F" passes, "1F" and "x1F" do not.
  // "0x" passes with no digit after it, while a lone "-" fails. With StopAtSpace the text behind
  // the blank is not judged, so "12 zz" passes, and a colon counts only with Clock set.
  const NumberTextCase Cases[] = {
      {u"12", false, false, false, true},     {u"-12", false, false, false, true},
      {u"-", false, false, false, false},     {u"", false, false, false, false},
      {u"000", false, false, false, true},    {u"0x", false, false, false, true},
      {u"0x1F", false, false, false, true},   {u"0X1f", false, false, false, true},
      {u"x1F", false, false, false, false},   {u"1F", false, false, false, false},
      {u"1F", true, false, false, true},      {u"1G", true, false, false, false},
      {u"12 34", false, false, false, false}, {u"12 34", false, true, false, true},
      {u"12 zz", false, true, false, true},   {u"08:00", false, false, false, false},
      {u"08:00", false, false, true, true},   {u"--5", false, false, false, false},
      {u"1.5", false, false, false, false},
  };
  for (const NumberTextCase &Case : Cases) {
    EXPECT_EQ(IsNumberText(Case.Text, Case.ForceHex, Case.StopAtSpace, Case.Clock), Case.Number)
        << std::u16string(Case.Text).size() << " chars, hex " << Case.ForceHex << " space " << Case.StopAtSpace;
  }
  // Null stays out of the table because the failure message in the loop builds a std::u16string
  // from Text, which must not be null.
  EXPECT_FALSE(IsNumberText(nullptr, FALSE, FALSE, FALSE));
}

struct ConversionCase {
  const CHAR16 *Text;
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value; // expected when Status is success
};

TEST_F(ShellNumberTest, StringToUint64ConvertsOrReportsWhyNot)
{
  // The conversion is wider than IsNumberText: "1F" without ForceHex is rejected there but gives
  // 0x1F here. 18446744073709551615 is 2^64 - 1, the last value that fits; one more is
  // EFI_DEVICE_ERROR, which keeps overflow apart from text that is no number,
  // EFI_INVALID_PARAMETER.
  const ConversionCase Cases[] = {
      {u"10", false, false, EFI_SUCCESS, 10},
      {u"0x10", false, false, EFI_SUCCESS, 0x10},
      {u"10", true, false, EFI_SUCCESS, 0x10},
      {u"1F", false, false, EFI_SUCCESS, 0x1F},
      {u"0x", false, false, EFI_SUCCESS, 0},
      {u"000", false, false, EFI_SUCCESS, 0},
      {u"18446744073709551615", false, false, EFI_SUCCESS, AllOnes},
      {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
      {u"0xFFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, AllOnes},
      {u"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0},
      {u"12 34", false, true, EFI_SUCCESS, 12},
      {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
      {u" 12", false, true, EFI_SUCCESS, 12},
      {u"", false, false, EFI_INVALID_PARAMETER, 0},
      {u"zz", false, false, EFI_INVALID_PARAMETER, 0},
      {u"1G", true, false, EFI_INVALID_PARAMETER, 0},
  };
  for (const ConversionCase &Case : Cases) {
    const std::u16string Text(Case.Text);
    // No row expects 0x5A5A, so finding it after the call proves that nothing was written.
    UINT64 Value = 0x5A5A;
    EXPECT_EQ(StringToUint64(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace), Case.Status)
        << "case of " << Text.size() << " chars, hex " << Case.ForceHex;
    EXPECT_EQ(Value, Case.Status == EFI_SUCCESS ? Case.Value : 0x5A5A) << "value untouched on failure";
    // Without a value pointer success reads as "found a number"; IsValidNumber is that test.
    EXPECT_EQ(StringToUint64(Case.Text, nullptr, Case.ForceHex, Case.StopAtSpace),
              Case.Status == EFI_SUCCESS ? EFI_NOT_FOUND : Case.Status);
    // Overflow counts as invalid too: 18446744073709551616 is all digits, yet IsValidNumber must
    // say false because the conversion fails.
    EXPECT_EQ(IsValidNumber(Case.Text, Case.ForceHex, Case.StopAtSpace), Case.Status == EFI_SUCCESS);
  }
  // One leading '-' makes signed number text: a valid number, but no unsigned value.
  UINT64 Value = 0x5A5A;
  // These texts can't go in the table, whose loop expects success with a pointer exactly when the
  // call without one gives EFI_NOT_FOUND. For "-5" the two calls part: EFI_INVALID_PARAMETER with
  // a pointer, EFI_NOT_FOUND without.
  EXPECT_EQ(StringToUint64(u"-5", &Value, false, false), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5Au);
  EXPECT_EQ(StringToUint64(u"-5", nullptr, false, false), EFI_NOT_FOUND);
  EXPECT_TRUE(IsValidNumber(u"-5", false, false));
  // The sign goes in front of the hex prefix.
  EXPECT_TRUE(IsValidNumber(u"-0x1F", false, false));
  EXPECT_FALSE(IsValidNumber(u"--5", false, false));
  EXPECT_FALSE(IsValidNumber(u"-", false, false));
}

TEST_F(ShellNumberTest, AZeroEndsAtTheBlankAsAnyOtherNumber)
{
  // Leading zeros must not carry the reader past the blank: "0 1" is 0 and not 1, and "10 1" in
  // hex is 0x10 and not 0x101. "0x" at the end of the text converts to 0 in the table above, but
  // "0x 7" is an error even with StopAtSpace.
  const ConversionCase Cases[] = {
      {u"0", true, true, EFI_SUCCESS, 0},
      {u"00", true, true, EFI_SUCCESS, 0},
      {u"0 1", true, true, EFI_SUCCESS, 0},
      {u"00 1", true, true, EFI_SUCCESS, 0},
      {u"0 zz", true, true, EFI_SUCCESS, 0},
      {u" 0", true, true, EFI_SUCCESS, 0},
      {u" 0 1", true, true, EFI_SUCCESS, 0},
      {u"0x0 7", true, true, EFI_SUCCESS, 0},
      {u"0X00 7", false, true, EFI_SUCCESS, 0},
      {u"0 1", false, true, EFI_SUCCESS, 0},
      // The same texts with a non-zero number.
      {u"1 0", true, true, EFI_SUCCESS, 1},
      {u"01 0", true, true, EFI_SUCCESS, 1},
      {u"0x1 7", true, true, EFI_SUCCESS, 1},
      {u"10 1", true, true, EFI_SUCCESS, 0x10},
      // Unchanged: a blank is no number text without stop at space, nor right after "0x".
      {u"0 1", true, false, EFI_INVALID_PARAMETER, 0},
      {u"0x 7", true, true, EFI_INVALID_PARAMETER, 0},
  };
  for (const ConversionCase &Case : Cases) {
    const std::u16string Text(Case.Text);
    UINT64 Value = 0x5A5A;
    EXPECT_EQ(StringToUint64(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace), Case.Status)
        << "case of " << Text.size() << " chars, hex " << Case.ForceHex << " space " << Case.StopAtSpace;
    EXPECT_EQ(Value, Case.Status == EFI_SUCCESS ? Case.Value : 0x5A5A) << "value untouched on failure";
    EXPECT_EQ(IsValidNumber(Case.Text, Case.ForceHex, Case.StopAtSpace), Case.Status == EFI_SUCCESS);
  }
}

struct UintnCase {
  const CHAR16 *Text;
  UINTN Decimal; // StringToUintn
  UINTN Hex;     // HexTextToUintn
};

// A bare UINTN has no room for a status, so all ones stands for failure. Code that must tell why a
// text failed needs StringToUint64.
TEST_F(ShellNumberTest, UintnFormsGiveAllOnesOnAnyFailure)
{
  // Only "10" differs between the two columns, 10 against 16; "1F" is read as hex by both. "7 8"
  // gives 7 although neither function takes a stop flag. AllOnes in a braced UINTN field compiles
  // only where UINTN has 64 bits.
  const UintnCase Cases[] = {
      {u"10", 10, 0x10},     {u"0x10", 0x10, 0x10},    {u"1F", 0x1F, 0x1F},
      {u"0X1f", 0x1F, 0x1F}, {u"", AllOnes, AllOnes},  {u"18446744073709551616", AllOnes, AllOnes},
      {u"7 8", 7, 7},        {u"g", AllOnes, AllOnes}, {u"0 8", 0, 0},
      {u"00 8", 0, 0},
  };
  for (const UintnCase &Case : Cases) {
    EXPECT_EQ(StringToUintn(Case.Text), Case.Decimal) << std::u16string(Case.Text).size();
    EXPECT_EQ(HexTextToUintn(Case.Text), Case.Hex) << std::u16string(Case.Text).size();
  }
  EXPECT_EQ(StringToUintn(nullptr), AllOnes);
  EXPECT_EQ(HexTextToUintn(nullptr), AllOnes);
}

TEST_F(ShellNumberTest, StrictConvertersStopAtTheFirstNonDigit)
{
  // Unlike StringToUint64, these take whatever digits they find and ignore the rest: "\t 0012z"
  // skips blanks and zeros and gives 12, and "-5" succeeds with 0 because it stops at the sign. A
  // hex prefix still needs a digit right behind it, so "0x 5" fails with either StopAtSpace
  // setting.
  const struct {
    const CHAR16 *Text;
    bool Hex;
    bool StopAtSpace;
    EFI_STATUS Status;
    UINT64 Value;
  } Cases[] = {
      {u"\t 0012z", false, false, EFI_SUCCESS, 12},
      {u"00 5", false, true, EFI_SUCCESS, 0},
      {u"0x 5", true, false, EFI_INVALID_PARAMETER, 0},
      {u"0 5", true, true, EFI_SUCCESS, 0},
      {u"00 5", true, false, EFI_SUCCESS, 0},
      {u"0x0 5", true, true, EFI_SUCCESS, 0},
      {u"0x 5", true, true, EFI_INVALID_PARAMETER, 0},
      {u"0xABg", true, false, EFI_SUCCESS, 0xAB},
      {u"-5", false, false, EFI_SUCCESS, 0},
      {u"99999999999999999999", false, false, EFI_DEVICE_ERROR, 0},
  };
  for (const auto &Case : Cases) {
    UINT64 Value = 0x77;
    EFI_STATUS Status = Case.Hex ? HexTextToUint64Strict(Case.Text, &Value, Case.StopAtSpace)
                                 : DecimalTextToUint64Strict(Case.Text, &Value, Case.StopAtSpace);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Value, Case.Status == EFI_SUCCESS ? Case.Value : 0x77);
  }
}

TEST_F(ShellNumberTest, DigitCharactersAndTheirValues)
{
  // Value is filler in the rows that are not hex digits.
  const struct {
    CHAR16 Char;
    bool Hex;
    bool Decimal;
    UINTN Value;
  } Cases[] = {
      {u'0', true, true, 0},   {u'9', true, true, 9},   {u'a', true, false, 10},
      {u'F', true, false, 15}, {u'g', false, false, 0}, {u' ', false, false, 0},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsHexDigitChar(Case.Char), Case.Hex) << char(Case.Char);
    EXPECT_EQ(IsDecimalDigitChar(Case.Char), Case.Decimal) << char(Case.Char);
    // HexDigitCharValue is asked only about hex digits; these tests fix no result for other
    // characters.
    if (Case.Hex) {
      EXPECT_EQ(HexDigitCharValue(Case.Char), Case.Value) << char(Case.Char);
    }
  }
}

} // namespace
} // namespace Host::Test
