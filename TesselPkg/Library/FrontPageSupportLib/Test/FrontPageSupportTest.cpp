// Support routines of the front page: zero tests, the ASCII comparison, pages, adding
// path instances, display widths, the pop-up box on the terminal console, TPL routines
// and the status-code interface.
#include "Events.h"
#include "Faults.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"

#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<UINT8>;

// Drives the support routines against a simulated board and checks results, recorded assertions
// and, for device paths, the count of pool blocks. Pop-up tests start the terminal console through
// the fixture and then read its character grid. Assertions are collected rather than fatal, so a
// test can call a routine wrongly and go on to check both the returned value and the assertion
// text. Faults armed on the board make chosen boot services fail.
class FrontPageSupportTest : public FirmwareTest {
protected:
  // Runs before Console_ and the base fixture are destroyed, so the console stops while B() can
  // still be reached.
  ~FrontPageSupportTest() override { Console_.Stop(); }
  // Compared before and after a group of calls, it shows whether a block was leaked.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // Cuts each line after "): " to drop the source position. Reading also empties the record, so
  // each expectation sees just the assertions since the previous read.
  std::vector<std::string> AssertionTexts()
  {
    std::vector<std::string> Texts;
    for (const std::string &Line : Assertions()) {
      Texts.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Texts;
  }
  // The terminal console as the system console, its keys from Script.
  TerminalConsole &Console(const std::string &Script = "")
  {
    Console_.Start(Script);
    return *Console_;
  }

  KeyScriptConsole Console_{B()};
};

// ---- Zero tests and the ASCII comparison ----

TEST_F(FrontPageSupportTest, GuidIsZeroLooksAtEveryByte)
{
  EFI_GUID Zero = {};
  EXPECT_TRUE(GuidIsZero(&Zero));
  // One set byte at a time, so that neither 8-byte half can be left out of the test.
  for (size_t Index = 0; Index < sizeof(EFI_GUID); Index++) {
    EFI_GUID Guid = {};
    reinterpret_cast<UINT8 *>(&Guid)[Index] = 1;
    EXPECT_FALSE(GuidIsZero(&Guid)) << "byte " << Index;
  }
  // Unaligned.
  alignas(8) UINT8 Shifted[sizeof(EFI_GUID) + 1] = {};
  EXPECT_TRUE(GuidIsZero(reinterpret_cast<EFI_GUID *>(Shifted + 1)));
  // Shifted[16] is byte 15 of the GUID that starts at Shifted + 1, its last byte.
  Shifted[16] = 1;
  EXPECT_FALSE(GuidIsZero(reinterpret_cast<EFI_GUID *>(Shifted + 1)));
}

TEST_F(FrontPageSupportTest, BufferIsZeroStopsAtTheFirstNonZeroByte)
{
  UINT8 Buffer[40] = {};
  EXPECT_TRUE(BufferIsZero(Buffer, sizeof(Buffer)));
  EXPECT_TRUE(BufferIsZero(Buffer, 0));
  EXPECT_TRUE(BufferIsZero(nullptr, 0));
  for (size_t Index : {0u, 17u, 39u}) {
    Buffer[Index] = 0x80;
    EXPECT_FALSE(BufferIsZero(Buffer, sizeof(Buffer))) << Index;
    // Length Index ends just before the set byte; for Index 0 that is the empty range, which
    // counts as zero.
    EXPECT_EQ(BufferIsZero(Buffer, Index), TRUE) << "the bytes before " << Index;
    Buffer[Index] = 0;
  }
  EXPECT_THAT(Assertions(), IsEmpty());
  EXPECT_FALSE(BufferIsZero(nullptr, 4));
  EXPECT_THAT(AssertionTexts(), ElementsAre("!(Buffer == ((void *) 0) && Length > 0)"));
  // A range past the top of the address space is reported and never read.
  EXPECT_FALSE(BufferIsZero(reinterpret_cast<const VOID *>(MAX_ADDRESS - 1), 4));
  // From MAX_ADDRESS - 1 only 1 further byte can be addressed, while Length - 1 is 3.
  EXPECT_THAT(AssertionTexts(), ElementsAre("(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"));
}

struct AsciiDiffCase {
  const char *First;
  const char *Second;
  INTN Expected;
};

TEST_F(FrontPageSupportTest, AsciiStrDiffGivesTheUnsignedByteDifference)
{
  // "ab" against "abc" compares the terminator with 'c', 0 - 99 = -99. 0xC0 counts as 192, so
  // against 'a' it gives 192 - 97 = 95.
  const AsciiDiffCase Cases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -99}, {"abc", "ab", 99},  {"abc", "abc", 0},
      {"", "", 0},        {"\xC0", "a", 95},  {"a", "\xC0", -95}, {"Z", "a", 'Z' - 'a'},
  };
  for (const AsciiDiffCase &Case : Cases) {
    EXPECT_EQ(AsciiStrDiff(Case.First, Case.Second), Case.Expected) << Case.First << " / " << Case.Second;
  }
  EXPECT_THAT(Assertions(), IsEmpty());
}

// ---- Pages ----

TEST_F(FrontPageSupportTest, PagesComeFromTheFirmwareAndGoBack)
{
  EXPECT_EQ(PagesAllocOfType(EfiBootServicesData, 0), nullptr);
  VOID *Pages = PagesAllocReserved(3);
  ASSERT_NE(Pages, nullptr);
  EXPECT_EQ(reinterpret_cast<UINTN>(Pages) % 4096, 0u);
  std::memset(Pages, 0xA5, 3 * 4096);
  PagesFree(Pages, 3);
  EXPECT_THAT(Assertions(), IsEmpty());
  // A second free of the same pages is refused by the firmware and asserted.
  PagesFree(Pages, 3);
  EXPECT_THAT(AssertionTexts(), ElementsAre("!EFI_ERROR (Status)"));

  B().Faults().Arm("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PagesAllocOfType(EfiBootServicesData, 1), nullptr);
}

// ---- Adding path instances ----

Bytes Node(UINT8 Type, UINT8 SubType, std::initializer_list<UINT8> Payload)
{
  // The length field is little-endian and includes the 4-byte header; with the high byte fixed at
  // 0, a payload may have at most 251 bytes.
  Bytes Result = {Type, SubType, static_cast<UINT8>(4 + Payload.size()), 0};
  Result.insert(Result.end(), Payload);
  return Result;
}
Bytes Cat(std::initializer_list<Bytes> Parts)
{
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}
const Bytes kEnd = Node(0x7F, 0xFF, {});
const Bytes kEndInstance = Node(0x7F, 0x01, {});
// kA and kB differ in their last byte only, so a swapped or repeated instance shows up in a
// comparison.
const Bytes kA = Node(1, 1, {0, 1});
const Bytes kB = Node(1, 1, {0, 2});
const Bytes kC = Node(3, 5, {3, 0});

// A view without a copy: Data must outlive the call that uses it, which a temporary does until the
// end of its full expression.
const EFI_DEVICE_PATH_PROTOCOL *Path(const Bytes &Data)
{
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.data());
}

// Takes ownership: copies the bytes out, then frees the pool block. Null becomes an empty vector,
// which no expected path equals.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Result)
{
  if (Result == nullptr) {
    return {};
  }
  UINTN Size = DevicePathByteSize(Result);
  Bytes Data(reinterpret_cast<UINT8 *>(Result), reinterpret_cast<UINT8 *>(Result) + Size);
  PoolFree(Result);
  return Data;
}

TEST_F(FrontPageSupportTest, DevicePathAddInstanceAppendsAsTheLastInstance)
{
  const Bytes P = Cat({kA, kEnd});
  const Bytes I = Cat({kB, kC, kEnd});
  size_t Blocks = PoolBlocks();
  EXPECT_EQ(Take(DevicePathAddInstance(nullptr, Path(I))), I);
  EXPECT_EQ(DevicePathAddInstance(Path(P), nullptr), nullptr);
  EXPECT_EQ(Take(DevicePathAddInstance(Path(P), Path(I))), Cat({kA, kEndInstance, kB, kC, kEnd}));
  const Bytes Two = Cat({kA, kEndInstance, kB, kEnd});
  // The separator already in Two stays; only its final end node becomes a separator.
  EXPECT_EQ(Take(DevicePathAddInstance(Path(Two), Path(Cat({kC, kEnd})))),
            Cat({kA, kEndInstance, kB, kEndInstance, kC, kEnd}));
  // Malformed on either side: a node of length 0.
  const Bytes Malformed = Cat({Bytes{1, 1, 0, 0}, kEnd});
  // A length of 0 would keep a walk on the same node for ever, so such paths must be refused
  // before they are sized.
  EXPECT_EQ(DevicePathAddInstance(Path(Malformed), Path(I)), nullptr);
  EXPECT_EQ(DevicePathAddInstance(Path(P), Path(Malformed)), nullptr);
  EXPECT_EQ(DevicePathAddInstance(nullptr, Path(Malformed)), nullptr);
  EXPECT_EQ(PoolBlocks(), Blocks);
  // The inputs are left as they were.
  EXPECT_EQ(P, Cat({kA, kEnd}));

  // The joined buffer cannot be had, and the call must fail without leaving a block behind.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(DevicePathAddInstance(Path(P), Path(I)), nullptr);
  EXPECT_EQ(PoolBlocks(), Blocks);
}

// ---- Display width ----

struct WidthCase {
  const char *Name;
  std::u16string Text;
  bool LimitLen;
  // Limit in columns, not characters; it applies when LimitLen is true.
  UINTN MaxWidth;
  // Two per column, so three narrow characters give 6.
  UINTN Expected;
  UINTN Offset; // kUnwritten: left as it was
};
constexpr UINTN kUnwritten = 0xBAD;

TEST_F(FrontPageSupportTest, StrDisplayWidthCountsColumnsWithTheMarkers)
{
  const std::u16string Wide(1, DISPLAY_WIDE_MARKER);
  const std::u16string Narrow(1, DISPLAY_NARROW_MARKER);
  // A wide character takes 2 columns and a marker none: Wide + "ab" + Narrow + "c" is 2 + 2 + 1 =
  // 5 columns, 10 in the result. At a limit, the character that exceeds it is still counted and
  // Offset is its index: for WideCut, 'a' makes 2 and 'b' makes 4 > 3, so the result is 8 and the
  // offset 2.
  const WidthCase Cases[] = {
      {"Narrow", u"abc", false, 0, 6, kUnwritten},
      {"Wide", Wide + u"ab", false, 0, 8, kUnwritten},
      {"WideThenNarrow", Wide + u"ab" + Narrow + u"c", false, 0, 10, kUnwritten},
      {"OnlyMarkers", Wide + Narrow, false, 0, 0, kUnwritten},
      {"Empty", u"", false, 0, 0, kUnwritten},
      {"CutAtLimit", u"abcdef", true, 4, 10, 4},
      {"FitsTheLimit", u"abcd", true, 4, 8, kUnwritten},
      {"WideCut", Wide + u"abc", true, 3, 8, 2},
      {"MarkerBeforeCut", u"ab" + Wide + u"cd", true, 3, 8, 3},
  };
  for (const WidthCase &Case : Cases) {
    UINTN Offset = kUnwritten;
    EXPECT_EQ(StrDisplayWidth(Case.Text.c_str(), Case.LimitLen, Case.MaxWidth, &Offset), Case.Expected) << Case.Name;
    EXPECT_EQ(Offset, Case.Offset) << Case.Name;
  }
  EXPECT_EQ(StrDisplayWidth(nullptr, FALSE, 0, nullptr), 0u);
}

// ---- Pop-up box ----

TEST_F(FrontPageSupportTest, PopUpBoxIsCentredAndWaitsForOneKey)
{
  TerminalConsole &Terminal = Console("x\n");
  ScreenGrid const &Grid = Terminal.Grid();
  ASSERT_EQ(Grid.Columns(), 80u);
  ASSERT_EQ(Grid.Rows(), 25u);
  // A distinct attribute, position and cursor state, so that the restore can be checked at the
  // end.
  gST->ConOut->SetAttribute(gST->ConOut, 0x07);
  gST->ConOut->SetCursorPosition(gST->ConOut, 3, 4);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);

  EFI_INPUT_KEY Key = {};
  ShowPopUpBox(0x17, &Key, u"Configuration changed. Reset to apply it Now.", u"Press ENTER to reset", nullptr);
  EXPECT_EQ(Key.UnicodeChar, u'x');

  const std::u16string Top = u"\u250C" + std::u16string(45, u'\u2500') + u"\u2510";
  const std::u16string Bottom = u"\u2514" + std::u16string(45, u'\u2500') + u"\u2518";
  // The longer line has 45 characters, 47 with borders: (80 - 47) / 2 = 16 is the left column. Two
  // lines and two borders make 4 rows: (25 - 4) / 2 = 10 is the top.
  EXPECT_EQ(Grid.RowText(10).substr(16, 47), Top);
  EXPECT_EQ(Grid.RowText(11).substr(16, 47), u"\u2502Configuration changed. Reset to apply it Now.\u2502");
  // 20 characters in 45 leave 25 spaces; the odd one goes to the right.
  EXPECT_EQ(Grid.RowText(12).substr(16, 47),
            u"\u2502" + std::u16string(12, u' ') + u"Press ENTER to reset" + std::u16string(13, u' ') + u"\u2502");
  EXPECT_EQ(Grid.RowText(13).substr(16, 47), Bottom);
  EXPECT_EQ(Grid.RowText(9), std::u16string(80, u' '));
  EXPECT_EQ(Grid.RowText(14), std::u16string(80, u' '));
  EXPECT_EQ(Grid.Cell(16, 10).Attribute, 0x17);
  EXPECT_EQ(Grid.Cell(29, 12).Attribute, 0x17);
  EXPECT_EQ(Grid.Cell(15, 10).Attribute, 0x07);
  // The console as it was before the box.
  EXPECT_EQ(Grid.CursorColumn(), 3u);
  EXPECT_EQ(Grid.CursorRow(), 4u);
  EXPECT_TRUE(Grid.CursorVisible());
  EXPECT_EQ(Grid.Attribute(), 0x07);
}

TEST_F(FrontPageSupportTest, PopUpBoxCutsWideLinesAndExtraRows)
{
  TerminalConsole &Terminal = Console();
  const ScreenGrid &Grid = Terminal.Grid();
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  std::u16string Long(100, u'w');
  // Index 74 is the last of the 75 characters kept, so the E marks the exact cut.
  Long[74] = u'E';
  std::vector<std::u16string> Lines;
  for (int Index = 0; Index < 30; Index++) {
    Lines.push_back(u"line " + std::u16string(1, static_cast<char16_t>(u'A' + Index)));
  }
  Lines[0] = Long;
  // Key NULL: returns once the box is drawn.
  ShowPopUpBox(0x1F, nullptr, Lines[0].c_str(), Lines[1].c_str(), Lines[2].c_str(), Lines[3].c_str(), Lines[4].c_str(),
               Lines[5].c_str(), Lines[6].c_str(), Lines[7].c_str(), Lines[8].c_str(), Lines[9].c_str(),
               Lines[10].c_str(), Lines[11].c_str(), Lines[12].c_str(), Lines[13].c_str(), Lines[14].c_str(),
               Lines[15].c_str(), Lines[16].c_str(), Lines[17].c_str(), Lines[18].c_str(), Lines[19].c_str(),
               Lines[20].c_str(), Lines[21].c_str(), Lines[22].c_str(), Lines[23].c_str(), Lines[24].c_str(),
               Lines[25].c_str(), Lines[26].c_str(), Lines[27].c_str(), Lines[28].c_str(), Lines[29].c_str(), nullptr);
  // 25 rows: 22 lines shown, the box 78 columns wide inside, at column 0, row 0.
  EXPECT_EQ(Grid.RowText(0).substr(0, 2), u"\u250C\u2500");
  EXPECT_EQ(Grid.RowText(0)[79], u'\u2510');
  // The cut line: K = 78, so 75 characters and "...".
  EXPECT_EQ(Grid.RowText(1).substr(1, 78), std::u16string(74, u'w') + u"E...");
  // The 22nd and last line shown is index 21, 'V'. Its 6 characters are centred at (78 - 6) / 2 =
  // 36, plus 1 for the border.
  EXPECT_EQ(Grid.RowText(22).find(u"line V"), 37u);
  EXPECT_EQ(Grid.RowText(23)[0], u'\u2514');
  EXPECT_EQ(Grid.RowText(24), std::u16string(80, u' '));
  EXPECT_FALSE(Grid.CursorVisible());
}

TEST_F(FrontPageSupportTest, PopUpBoxWithoutTextIsRefused)
{
  Console();
  // An empty string counts as a line, so only the length check fires; with no strings at all, both
  // checks do.
  ShowPopUpBox(0x17, nullptr, u"", nullptr);
  EXPECT_THAT(AssertionTexts(), ElementsAre("MaxLength != 0"));
  ShowPopUpBox(0x17, nullptr, nullptr);
  EXPECT_THAT(AssertionTexts(), ElementsAre("NumberOfLines != 0", "MaxLength != 0"));
  EXPECT_EQ(Console_->Grid().RowText(10), std::u16string(80, u' '));
}

// ---- TPL routines ----

TEST_F(FrontPageSupportTest, TplLockRaisesAndRestoresTheLevel)
{
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_APPLICATION));
  // Asked twice, because the query raises to TPL_HIGH_LEVEL to learn the level; a missing restore
  // would show in the second answer.
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_APPLICATION));
  TPL_LOCK Lock = TPL_LOCK_INIT(TPL_NOTIFY);
  TplLockAcquire(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(Lock.OwnerTpl, static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_NOTIFY));
  TplLockRelease(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_THAT(Assertions(), IsEmpty());

  // Taken at the callback level, the lock gives that level back.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  TplLockAcquire(&Lock);
  EXPECT_EQ(Lock.OwnerTpl, static_cast<EFI_TPL>(TPL_CALLBACK));
  TplLockRelease(&Lock);
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_CALLBACK));
  gBS->RestoreTPL(Old);

  TPL_LOCK Fresh = TPL_LOCK_INIT(TPL_NOTIFY);
  // Releasing a lock that is not held must assert and leave the level alone.
  TplLockRelease(&Fresh);
  EXPECT_THAT(AssertionTexts(), ElementsAre("Lock->Lock == EfiLockAcquired"));
  EXPECT_EQ(CurrentTplGet(), static_cast<EFI_TPL>(TPL_APPLICATION));
  TplLockAcquire(&Fresh);
  TplLockAcquire(&Fresh);
  EXPECT_THAT(AssertionTexts(), ElementsAre("Lock->Lock == EfiLockReleased"));
  // Fresh is never released after the double acquire, so the level is brought down by hand.
  gBS->RestoreTPL(TPL_APPLICATION);
  EventEmptyNotify(nullptr, nullptr);
}

TEST_F(FrontPageSupportTest, StatusCodesAreNeitherEnabledNorReported)
{
  EXPECT_FALSE(StatusCodeProgressEnabled());
  EXPECT_FALSE(StatusCodeErrorEnabled());
  EXPECT_FALSE(StatusCodeDebugEnabled());
  EFI_GUID Guid = {};
  EXPECT_EQ(StatusCodeReport(STATUS_CODE_TYPE_ERROR, 0x12345678), EFI_SUCCESS);
  EXPECT_EQ(StatusCodeReportEx(STATUS_CODE_TYPE_PROGRESS, 1, 2, nullptr, &Guid, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(SerialLog(), "");
}

} // namespace
} // namespace Host::Test
