// Terminal bytes to UEFI keys.
#include "KeyDecoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace Host {
namespace {

// Feeds terminal byte strings to a KeyDecoder and compares the keys that come out with a table.
// Each table case runs twice, once in a single Feed and once with one byte per Feed, so whatever
// the decoder holds between calls must lead to the same keys. Both runs end with Flush, because
// input that may still be the start of a sequence stays pending until then. Mouse reports, which
// go to a queue of their own, and a lone ESC have separate tests that share ExpectKeys.
struct Expected {
  UINT16 Scan;
  CHAR16 Char;
  UINT32 Shift; // without EFI_SHIFT_STATE_VALID
};

struct DecodeCase {
  const char *Name;
  // Built from a plain literal, so a case cannot contain a zero byte: the string would end there.
  std::string Bytes;
  std::vector<Expected> Keys;
};

// Test listings name a case by its name.
void PrintTo(const DecodeCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// The number after the semicolon is one more than a set of modifier bits: in "\x1b[1;5C" 5 - 1 = 4
// means Control, and in "\x1b[15;2~" 2 - 1 = 1 means Shift. A sequence that makes no key must be
// consumed up to its final byte, or its tail would be typed as text; hence the trailing q in those
// cases. For UTF-8, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, while F0 9F 98 80 is U+1F600, which
// does not fit a 16-bit CHAR16.
const DecodeCase kDecodeCases[] = {
    {"Letters", "aZ", {{SCAN_NULL, u'a', 0}, {SCAN_NULL, u'Z', 0}}},
    {"EnterFromTerminalOrPipe", "\r\n", {{SCAN_NULL, CHAR_CARRIAGE_RETURN, 0}, {SCAN_NULL, CHAR_CARRIAGE_RETURN, 0}}},
    {"Backspace", "\x7f\x08", {{SCAN_NULL, CHAR_BACKSPACE, 0}, {SCAN_NULL, CHAR_BACKSPACE, 0}}},
    {"Tab", "\t", {{SCAN_NULL, CHAR_TAB, 0}}},
    {"CtrlC", "\x03", {{SCAN_NULL, 3, EFI_LEFT_CONTROL_PRESSED}}},
    {"CtrlS", "\x13", {{SCAN_NULL, 19, EFI_LEFT_CONTROL_PRESSED}}},
    {"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{SCAN_UP, 0, 0}, {SCAN_DOWN, 0, 0}, {SCAN_RIGHT, 0, 0}, {SCAN_LEFT, 0, 0}}},
    {"ApplicationArrows", "\x1bOA", {{SCAN_UP, 0, 0}}},
    {"HomeEnd",
     "\x1b[H\x1b[F\x1b[1~\x1b[4~",
     {{SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}, {SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}}},
    {"EditingKeys",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {{SCAN_INSERT, 0, 0}, {SCAN_DELETE, 0, 0}, {SCAN_PAGE_UP, 0, 0}, {SCAN_PAGE_DOWN, 0, 0}}},
    {"FunctionKeys",
     "\x1bOP\x1bOS\x1b[15~\x1b[18~\x1b[21~\x1b[24~",
     {{SCAN_F1, 0, 0}, {SCAN_F4, 0, 0}, {SCAN_F5, 0, 0}, {SCAN_F7, 0, 0}, {SCAN_F10, 0, 0}, {SCAN_F12, 0, 0}}},
    {"ModifiedArrow", "\x1b[1;5C", {{SCAN_RIGHT, 0, EFI_LEFT_CONTROL_PRESSED}}},
    {"ShiftedFunctionKey", "\x1b[15;2~", {{SCAN_F5, 0, EFI_LEFT_SHIFT_PRESSED}}},
    {"EscThenLetter", "\x1bx", {{SCAN_ESC, 0, 0}, {SCAN_NULL, u'x', 0}}},
    {"UnknownSequenceIsSwallowed", "\x1b[99~q", {{SCAN_NULL, u'q', 0}}},
    {"OverlongSequenceIsSwallowedWhole", "\x1b[12345678901234567890;5Aq", {{SCAN_NULL, u'q', 0}}},
    {"OverlongSequenceCutByFlushIsDropped", "x\x1b[12345678901234567890", {{SCAN_NULL, u'x', 0}}},
    {"LongestParametersStillMakeAKey", "\x1b[000000000001;5A", {{SCAN_UP, 0, EFI_LEFT_CONTROL_PRESSED}}},
    {"Utf8", "\xc3\xa9\xe4\xb8\xad", {{SCAN_NULL, 0x00E9, 0}, {SCAN_NULL, 0x4E2D, 0}}},
    {"Utf8OutsideTheBasicPlaneIsDropped", "\xf0\x9f\x98\x80!", {{SCAN_NULL, u'!', 0}}},
    {"BrokenUtf8IsDropped", "\xc3!", {{SCAN_NULL, u'!', 0}}},
};

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

void ExpectKeys(const std::deque<EFI_KEY_DATA> &Keys, const std::vector<Expected> &Want)
{
  // Stops this helper when the counts differ, so the loop cannot index past the end of Keys; the
  // calling test carries on.
  ASSERT_EQ(Keys.size(), Want.size());
  for (size_t Index = 0; Index < Want.size(); Index++) {
    EXPECT_EQ(Keys[Index].Key.ScanCode, Want[Index].Scan) << "key " << Index;
    EXPECT_EQ(Keys[Index].Key.UnicodeChar, Want[Index].Char) << "key " << Index;
    EXPECT_EQ(Keys[Index].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | Want[Index].Shift) << "key " << Index;
  }
}

TEST_P(KeyDecoderTest, DecodesWholeInput)
{
  KeyDecoder Decoder;
  std::deque<EFI_KEY_DATA> Keys;
  Decoder.Feed(GetParam().Bytes, Keys);
  Decoder.Flush(Keys);
  ExpectKeys(Keys, GetParam().Keys);
}

TEST_P(KeyDecoderTest, DecodesInputArrivingByteByByte)
{
  KeyDecoder Decoder;
  std::deque<EFI_KEY_DATA> Keys;
  // This splits escape sequences and multi-byte characters at every possible place.
  for (char Byte : GetParam().Bytes) {
    Decoder.Feed(std::string(1, Byte), Keys);
  }
  Decoder.Flush(Keys);
  ExpectKeys(Keys, GetParam().Keys);
}

// GoogleTest builds test names from these, so each Name must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, KeyDecoderTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// SGR mouse reports are no keys: whole or split, they come out as reports, and the keys
// around them stay.
TEST(KeyDecoderMouse, ReportsAreDecodedHoweverTheyAreSplit)
{
  // A final M is a press or move and a final m a release, which sets the last field of the report.
  // The report with only two numbers, "<1;2M", must yield neither a report nor a key.
  const std::string Bytes = "a\x1b[<35;12;5M\x1b[<0;12;5M\x1b[<0;12;5mb\x1b[<1;2M\x1b[<64;300;200M";
  const std::vector<MouseReport> Want = {{35, 12, 5, true}, {0, 12, 5, true}, {0, 12, 5, false}, {64, 300, 200, true}};
  for (const bool ByteByByte : {false, true}) {
    KeyDecoder Decoder;
    std::deque<EFI_KEY_DATA> Keys;
    std::deque<MouseReport> Reports;
    if (ByteByByte) {
      for (const char Byte : Bytes) {
        Decoder.Feed(std::string(1, Byte), Keys, &Reports);
      }
    } else {
      Decoder.Feed(Bytes, Keys, &Reports);
    }
    Decoder.Flush(Keys);
    ExpectKeys(Keys, {{SCAN_NULL, u'a', 0}, {SCAN_NULL, u'b', 0}});
    EXPECT_EQ(std::vector<MouseReport>(Reports.begin(), Reports.end()), Want) << ByteByByte;
  }
  // Without a place for reports they are dropped, never typed.
  KeyDecoder Decoder;
  std::deque<EFI_KEY_DATA> Keys;
  Decoder.Feed("\x1b[<0;3;4Mx", Keys);
  ExpectKeys(Keys, {{SCAN_NULL, u'x', 0}});
}

TEST(KeyDecoderEscape, LoneEscWaitsUntilFlushed)
{
  KeyDecoder Decoder;
  std::deque<EFI_KEY_DATA> Keys;
  // ESC may be a key or the first byte of a sequence, so Feed alone cannot decide.
  Decoder.Feed("\x1b", Keys);
  EXPECT_TRUE(Keys.empty());
  EXPECT_TRUE(Decoder.HasPending());
  Decoder.Flush(Keys);
  ExpectKeys(Keys, {{SCAN_ESC, 0, 0}});
}

} // namespace
} // namespace Host
