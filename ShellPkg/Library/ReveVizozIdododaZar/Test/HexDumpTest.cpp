// Hex dumps: the line format, short last lines, indents, and which bytes show as text.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "ShellTest.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <numeric>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// One input with two expected texts, since the console dump and the string dump do not show the
// same bytes as characters.
struct DumpCase {
  const char *Name;
  UINTN Indent;
  UINTN Offset;
  std::vector<UINT8> Data;
  std::u16string Console;
  std::u16string String;
};

// Values go up by one from First: 20 bytes from 0x41 end at 0x54, the letters A to T.
std::vector<UINT8> Counting(UINT8 First, size_t Count)
{
  std::vector<UINT8> Bytes(Count);
  std::iota(Bytes.begin(), Bytes.end(), First);
  return Bytes;
}

// A line holds the offset in eight hex digits, up to 16 bytes and their text; a short line is
// padded so the text column stays in place. The dash follows the eighth byte even when no ninth
// comes. Bytes 0x7B to 0x7E are text on the console but dots in the string. The byte 0x25 must
// come out as a plain percent sign, which would fail if the text were taken as a print format.
const DumpCase kDumpCases[] = {
    {"Empty", 0, 0, {}, u"", u""},
    {"TwentyBytesAtOffset", 0, 0x100, Counting(0x41, 20),
     u"00000100: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
     u"00000110: 51 52 53 54                                      *QRST*\r\n",
     u"00000100: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
     u"00000110: 51 52 53 54                                      *QRST*\r\n"},
    {"EightBytesEndWithTheDash", 2, 0, Counting(0x30, 8),
     u"  00000000: 30 31 32 33 34 35 36 37-                         *01234567*\r\n",
     u"  00000000: 30 31 32 33 34 35 36 37-                         *01234567*\r\n"},
    {"PrintableRangesDiffer",
     0,
     0xFFFFFFF0,
     {0x1F, 0x20, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0xFF, 0x00, 0x25},
     u"FFFFFFF0: 1F 20 7A 7B 7C 7D 7E 7F-80 FF 00 25              *. z{|}~....%*\r\n",
     u"FFFFFFF0: 1F 20 7A 7B 7C 7D 7E 7F-80 FF 00 25              *. z........%*\r\n"},
    {"IndentOfFour",
     4,
     0x10,
     {0xDE, 0xAD},
     u"    00000010: DE AD                                            *..*\r\n",
     u"    00000010: DE AD                                            *..*\r\n"},
};

class HexDumpTest : public ShellTest, public ::testing::WithParamInterface<DumpCase> {
protected:
  // An ASSERT macro cannot be used in a constructor, so a failed setup is only recorded here.
  HexDumpTest() { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
};

TEST_P(HexDumpTest, ConsoleDumpPrintsTheLinesOnStandardOutput)
{
  const DumpCase &Case = GetParam();
  DumpHexToConsole(Case.Indent, Case.Offset, Case.Data.size(), Case.Data.data());
  EXPECT_EQ(StdOutText(), Case.Console);
}

TEST_P(HexDumpTest, StringDumpAppendsToTheBufferAndFreesIt)
{
  const DumpCase &Case = GetParam();
  // The count is taken before the input buffer is allocated, so it can only be reached again if
  // both that buffer and the result are gone.
  const size_t Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  const std::u16string Prefix = u"Header\r\n";
  auto *Buffer = static_cast<CHAR16 *>(PoolAllocCopy((Prefix.size() + 1) * sizeof(CHAR16), Prefix.c_str()));
  CHAR16 *Result = DumpHexToString(Buffer, Case.Indent, Case.Offset, Case.Data.size(), Case.Data.data());
  ASSERT_NE(Result, nullptr);
  // With no data nothing is appended and the caller gets the same buffer back, still to be freed
  // once.
  if (Case.Data.empty()) {
    EXPECT_EQ(Result, Buffer);
  }
  EXPECT_EQ(std::u16string(Result), Prefix + Case.String);
  PoolFree(Result);
  // Only Result was freed here, so an equal count shows that the call itself released the buffer
  // it was given when it returned a new one.
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before);

  // A null buffer means there is no text to append to. With data the result is the dump alone;
  // without data it stays null instead of becoming an empty string.
  CHAR16 *Fresh = DumpHexToString(nullptr, Case.Indent, Case.Offset, Case.Data.size(), Case.Data.data());
  if (Case.Data.empty()) {
    EXPECT_EQ(Fresh, nullptr);
  } else {
    ASSERT_NE(Fresh, nullptr);
    EXPECT_EQ(std::u16string(Fresh), Case.String);
    PoolFree(Fresh);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HexDumpTest, ::testing::ValuesIn(kDumpCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test
