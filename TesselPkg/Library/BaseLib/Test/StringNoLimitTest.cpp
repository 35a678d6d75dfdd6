// An image whose longest-string settings are 0: the length checks are switched off.
#include "FirmwareTest.h"

#include <Library/BaseLib.h>

#include <memory>
#include <string>

// Sets both longest-string settings to 0 for this program, then repeats calls with texts longer
// than the default limit. Lengths, comparisons, copies and conversions must succeed or fail on
// other grounds, with no assertion raised. The extern is needed because a const at namespace scope
// would otherwise be local to this file and the library would not see it.
extern const UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 0;
extern const UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 0;

namespace {

using Host::Test::FirmwareTest;

// One above the default limit of 1000000.
constexpr UINTN kPastDefaultLimit = 1000001;

using StringNoLimitTest = FirmwareTest;

TEST_F(StringNoLimitTest, LengthsPastTheDefaultLimitAreNotAsserted)
{
  std::u16string Wide(kPastDefaultLimit + 1, u'w');
  std::string Ascii(kPastDefaultLimit + 1, 'a');
  EXPECT_EQ(StrLen(Wide.c_str()), kPastDefaultLimit + 1);
  EXPECT_EQ(AsciiLength(Ascii.c_str()), kPastDefaultLimit + 1);
  EXPECT_EQ(StrCompareN(Wide.c_str(), Wide.c_str(), kPastDefaultLimit + 1), 0);
  EXPECT_EQ(AsciiStrCompareN(Ascii.c_str(), Ascii.c_str(), kPastDefaultLimit + 1), 0);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(StringNoLimitTest, SizesPastTheDefaultLimitAreAccepted)
{
  std::u16string Source(kPastDefaultLimit, u's');
  auto Destination = std::make_unique<CHAR16[]>(kPastDefaultLimit + 1);
  EXPECT_EQ(StrCpyS(Destination.get(), kPastDefaultLimit + 1, Source.c_str()), RETURN_SUCCESS);
  EXPECT_EQ(StrnLenS(Destination.get(), kPastDefaultLimit + 1), kPastDefaultLimit);
  // Empties the result of the first copy, so the next check can't pass on old text.
  Destination[0] = 0;
  EXPECT_EQ(StrnCpyS(Destination.get(), kPastDefaultLimit + 1, Source.c_str(), kPastDefaultLimit), RETURN_SUCCESS);
  // Leaves one character, so appending kPastDefaultLimit - 1 more fills the buffer exactly,
  // terminator included.
  Destination[1] = 0;
  EXPECT_EQ(StrnCatS(Destination.get(), kPastDefaultLimit + 1, Source.c_str(), kPastDefaultLimit - 1), RETURN_SUCCESS);
  EXPECT_EQ(StrnLenS(Destination.get(), kPastDefaultLimit + 1), kPastDefaultLimit);

  std::u16string Digits(kPastDefaultLimit, u'0');
  // The 7 comes last, so the value proves that the whole text was read.
  Digits.back() = u'7';
  UINT64 Value = 0;
  EXPECT_EQ(StrDecimalToUint64S(Digits.c_str(), nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 7u);
  UINT8 Bytes[1] = {};
  // The even length 1000002 needs 500001 bytes, so the one-byte buffer is what refuses it. With
  // the limit on, the length itself would be refused first.
  EXPECT_EQ(StrHexToBytes(u"ab", kPastDefaultLimit + 1, Bytes, sizeof(Bytes)), RETURN_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
