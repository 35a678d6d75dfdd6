// Device path to text: every known node kind in its full and display forms, the
// shortcuts, the generic form of unknown and short nodes, instances and failures.
#include "DevicePathTextCases.h"
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Faults.h"

#include <string>
#include <vector>

namespace {

using namespace Host::Test;

class DevicePathToTextTest : public FirmwareTest {
protected:
  // The text of Path, or "<null>" for a NULL result; the text is freed.
  std::u16string Text(const Bytes &Path, bool DisplayOnly, bool AllowShortcuts)
  {
    CHAR16 *Result = DevicePathAsText(AsPath(Path), DisplayOnly, AllowShortcuts);
    if (Result == NULL) {
      return u"<null>";
    }
    std::u16string Out(Result);
    PoolFree(Result);
    return Out;
  }
};

std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

TEST_F(DevicePathToTextTest, EveryNodeKindPrintsItsFullAndDisplayForms)
{
  for (const TextCase &Case : TextCases()) {
    const std::u16string Display = Case.Display.empty() ? Case.Full : Case.Display;
    EXPECT_EQ(Narrow(Text(Case.Path, false, Case.AllowShortcuts)), Narrow(Case.Full)) << Case.Name;
    EXPECT_EQ(Narrow(Text(Case.Path, true, Case.AllowShortcuts)), Narrow(Display)) << Case.Name << " (display)";
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(DevicePathToTextTest, NodesAtOddAddressesPrintTheSame)
{
  // Paths inside variables and files need not be aligned.
  for (const TextCase &Case : TextCases()) {
    Bytes Shifted = Cat({{0x5A}, Case.Path});
    CHAR16 *Result =
        DevicePathAsText((const EFI_DEVICE_PATH_PROTOCOL *)(Shifted.data() + 1), FALSE, Case.AllowShortcuts);
    ASSERT_NE(Result, nullptr) << Case.Name;
    EXPECT_EQ(Narrow(Result), Narrow(Case.Full)) << Case.Name;
    PoolFree(Result);
  }
}

// Every truncation of each path, and each node's Length set to values around the truth,
// in a buffer of exactly the path's size: what the bounded check admits must print, and
// nothing may be read beyond the buffer (the sanitizer build checks the reads).
TEST_F(DevicePathToTextTest, DamagedPathsAreCheckedWithinTheirBuffer)
{
  auto Check = [this](const Bytes &Damaged, const char *Name) {
    std::vector<UINT8> Exact(Damaged.begin(), Damaged.end());
    const auto *Path = (const EFI_DEVICE_PATH_PROTOCOL *)Exact.data();
    if (!IsDevicePathWellFormed(Path, Exact.size())) {
      return;
    }
    for (const BOOLEAN DisplayOnly : {FALSE, TRUE}) {
      CHAR16 *Result = DevicePathAsText(Path, DisplayOnly, TRUE);
      EXPECT_NE(Result, nullptr) << Name;
      if (Result != nullptr) {
        PoolFree(Result);
      }
    }
  };
  size_t Admitted = 0;
  for (const TextCase &Case : TextCases()) {
    for (size_t Length = 4; Length < Case.Path.size(); Length++) {
      Check(Bytes(Case.Path.begin(), Case.Path.begin() + (long)Length), Case.Name);
    }
    for (size_t Offset = 0; Offset + 4 <= Case.Path.size();) {
      const UINT16 True = (UINT16)(Case.Path[Offset + 2] | (Case.Path[Offset + 3] << 8));
      for (const int Delta : {-5, -2, -1, 1, 2, 16}) {
        Bytes Damaged = Case.Path;
        const UINT16 Length = (UINT16)(True + Delta);
        Damaged[Offset + 2] = (UINT8)Length;
        Damaged[Offset + 3] = (UINT8)(Length >> 8);
        Admitted += IsDevicePathWellFormed((const EFI_DEVICE_PATH_PROTOCOL *)Damaged.data(), Damaged.size());
        Check(Damaged, Case.Name);
      }
      if (True < 4) {
        break;
      }
      Offset += True;
    }
  }
  // Some damaged paths still fit their buffers and were printed.
  EXPECT_GT(Admitted, 0u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(DevicePathToTextTest, LongPathsGrowTheBuffer)
{
  std::vector<Bytes> Nodes;
  std::u16string Expected;
  Bytes Path;
  for (int Index = 0; Index < 40; Index++) {
    std::u16string Name(50 + Index * 7, (char16_t)(u'a' + Index % 26));
    Bytes File = FileNode(Name);
    Path.insert(Path.end(), File.begin(), File.end());
    Expected += (Index == 0 ? u"" : u"/") + Name;
  }
  Bytes End = EndNode();
  Path.insert(Path.end(), End.begin(), End.end());
  EXPECT_EQ(Text(Path, false, false), Expected);
}

TEST_F(DevicePathToTextTest, NullAndMalformedPathsGiveNoText)
{
  EXPECT_EQ(DevicePathAsText(nullptr, FALSE, FALSE), nullptr);

  struct MalformedCase {
    const char *Name;
    Bytes Path;
  };
  const MalformedCase Cases[] = {
      {"zero-length node", Cat({PciNode(0, 0), RawNode(1, 1, 0), EndNode()})},
      {"node of length 2", Cat({RawNode(3, 5, 2), EndNode()})},
      {"end node of length 5", Cat({PciNode(0, 0), RawNode(0x7F, 0xFF, 5), {0}})},
      {"unterminated file name", Path({Node(4, 4, Utf16(u"abc", false))})},
  };
  for (const MalformedCase &Case : Cases) {
    EXPECT_EQ(Narrow(Text(Case.Path, false, true)), "<null>") << Case.Name;
  }
}

TEST_F(DevicePathToTextTest, EndNodeAloneGivesAnEmptyString)
{
  const Bytes End = EndNode();
  CHAR16 *Result = DevicePathAsText(AsPath(End), TRUE, TRUE);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result[0], 0);
  PoolFree(Result);
}

TEST_F(DevicePathToTextTest, AllocationFailuresGiveNoPartialText)
{
  const Bytes Sample = Path({AcpiNode(0x0A0341D0, 0), PciNode(0x1C, 2), Node(3, 24, Ascii("http://a", false))});
  struct FailureCase {
    unsigned Nth;
    std::vector<std::string> Reports;
  };
  // Allocations in order: node copy, text buffer, node copy, "/" growth, ...
  const FailureCase Cases[] = {
      {1, {}},
      {2, {"Str->Str != ((void *) 0)"}},
  };
  for (const FailureCase &Case : Cases) {
    B().Faults().Arm("AllocatePool", Case.Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Narrow(Text(Sample, false, false)), "<null>") << Case.Nth;
    B().Faults().Clear();
    std::vector<std::string> Reports = Assertions();
    ASSERT_EQ(Reports.size(), Case.Reports.size()) << Case.Nth;
    for (size_t Index = 0; Index < Reports.size(); Index++) {
      EXPECT_TRUE(Reports[Index].ends_with("): " + Case.Reports[Index])) << Reports[Index];
    }
  }
  // Every allocation from the third on: each fails the whole conversion, none crashes.
  for (unsigned Nth = 3; Nth < 12; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    std::u16string Result = Text(Sample, false, false);
    B().Faults().Clear();
    Assertions();
    EXPECT_TRUE(Result == u"<null>" || Result == u"PciRoot(0x0)/Pci(0x1c,0x2)/Uri(http://a)") << Nth;
  }
}

} // namespace
