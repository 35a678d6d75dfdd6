// The test images' load-option words and dotted addresses.
#include "FirmwareTest.h"
#include "TestImageLib.h"

#include <array>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Runs SplitWords and ParseIpv4 over tables of inputs, with a scoped trace naming the row that
// fails. The fixture adds nothing to FirmwareTest, and each row gets its own buffers, so no row
// depends on an earlier one.
class TestImageLibTest : public FirmwareTest {};

TEST_F(TestImageLibTest, LoadOptionsSplitIntoWordsInPlace)
{
  struct Case {
    const char *What;
    std::u16string Options;
    UINTN MaxWords;
    std::vector<std::u16string> Words;
  };
  // The terminator row gives its length, 13, because a plain literal would end at the embedded
  // zero and drop "three".
  const Case kCases[] = {
      {"spaces around and between", u"  arp  10.0.0.2 x ", 8, {u"arp", u"10.0.0.2", u"x"}},
      {"nothing but spaces", u"   ", 8, {}},
      {"a terminator ends the options", std::u16string(u"one two\0three", 13), 8, {u"one", u"two"}},
      {"no more words than asked", u"a b c d", 2, {u"a", u"b"}},
      {"a last word without terminator", u"tail", 8, {u"tail"}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    // Room past the options holds a terminator the split must not rely on for the last word.
    std::u16string Buffer = C.Options + u'\xFFFF';
    std::array<CHAR16 *, 8> Words{};
    // The length passed leaves out the extra U+FFFF, so in the all-spaces row a split that read
    // past it would count one word instead of none.
    const UINTN Count = SplitWords(Buffer.data(), C.Options.size(), Words.data(), C.MaxWords);
    ASSERT_EQ(Count, C.Words.size());
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 *End = Words[Index];
      // Words are not all terminated: with two words asked from "a b c d" the space after "b"
      // stays, and "tail" runs to the end of the options.
      while (End < Buffer.data() + C.Options.size() && *End != CHAR_NULL && *End != u' ') {
        End++;
      }
      EXPECT_EQ(std::u16string(Words[Index], End), C.Words[Index]);
    }
  }
}

TEST_F(TestImageLibTest, DottedAddressesAreFourPartsOfAtMostThreeDigits)
{
  struct Case {
    const CHAR16 *Text;
    bool Valid;
    std::array<UINT8, 4> Address;
  };
  const Case kCases[] = {
      {u"10.0.0.2", true, {10, 0, 0, 2}},
      {u"255.255.255.255", true, {255, 255, 255, 255}},
      {u"192.168.001.010", true, {192, 168, 1, 10}},
      {u"256.1.1.1", false, {}},
      {u"1.2.3", false, {}},
      {u"1.2.3.4.5", false, {}},
      {u"1.2.3.4 ", false, {}},
      {u"1..2.3", false, {}},
      {u"0001.2.3.4", false, {}},
      {u"", false, {}},
      {u"a.b.c.d", false, {}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<CHAR16>::length(C.Text)));
    std::array<UINT8, 4> Address{};
    ASSERT_EQ(ParseIpv4(C.Text, Address.data()), C.Valid ? TRUE : FALSE);
    // A rejected text can leave bytes behind: "1.2.3" stores 1 and 2 before its third part fails.
    if (C.Valid) {
      EXPECT_EQ(Address, C.Address);
    }
  }
}

} // namespace
} // namespace Host::Test
