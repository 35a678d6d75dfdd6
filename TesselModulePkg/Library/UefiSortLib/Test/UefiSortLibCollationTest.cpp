// The collation-based comparators with the board's Unicode collation service installed.
//
// The library keeps the protocol it located for the life of the image, so every case
// that needs it runs on one board, in one test.
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"
#include "UnicodeCollation.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>

#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

int Sign(INTN Value)
{
  return Value < 0 ? -1 : (Value > 0 ? 1 : 0);
}

std::u16string Joined(const CHAR16 *const *Strings, size_t Count)
{
  std::u16string Out;
  for (size_t Index = 0; Index < Count; Index++) {
    Out += Strings[Index];
    Out += u"|";
  }
  return Out;
}

using CollationComparatorTest = FirmwareTest;

TEST_F(CollationComparatorTest, StringsAndDevicePathsCompareIgnoringCase)
{
  Host::UnicodeCollation Collation(B());
  ASSERT_EQ(Collation.Status(), EFI_SUCCESS);

  struct NoCaseCase {
    const CHAR16 *First;
    const CHAR16 *Second;
    int Sign;
  };
  const NoCaseCase StringCases[] = {
      {u"abc", u"ABC", 0}, {u"a", u"B", -1}, {u"B", u"a", 1}, {u"map", u"MAPS", -1}, {u"\u00e9", u"\u00c9", 0},
  };
  for (const NoCaseCase &Case : StringCases) {
    EXPECT_EQ(Sign(CompareStringsNoCase(&Case.First, &Case.Second)), Case.Sign);
  }

  // "A" and "a" compare equal: the partition steps put "A" first here.
  const CHAR16 *Names[] = {u"b", u"A", u"a"};
  QuickSortBuffer(Names, 3, sizeof(Names[0]), CompareStringsNoCase);
  EXPECT_EQ(Joined(Names, 3), u"A|a|b|");

  // Paths compare by their full text: Ata(Primary,...) before Ata(Secondary,...) although
  // the display forms would order them the other way; file names ignore case.
  struct PathCase {
    const CHAR16 *First;
    const CHAR16 *Second;
    int Sign;
  };
  const PathCase PathCases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x0)", u"PciRoot(0x1)", -1},
      {u"Ata(Primary,Master,0x1)", u"Ata(Secondary,Master,0x0)", -1},
      {u"\\a.txt", u"\\A.TXT", 0},
      {u"\\b.txt", u"\\A.TXT", 1},
      {u"PciRoot(0x0)", u"PciRoot(0x0),PciRoot(0x1)", -1},
  };
  for (const PathCase &Case : PathCases) {
    EFI_DEVICE_PATH_PROTOCOL *First = TextAsDevicePath(Case.First);
    EFI_DEVICE_PATH_PROTOCOL *Second = TextAsDevicePath(Case.Second);
    ASSERT_NE(First, nullptr);
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Sign(CompareDevicePathText(&First, &Second)), Case.Sign);
    EXPECT_EQ(Sign(CompareDevicePathText(&Second, &First)), -Case.Sign);
    PoolFree(First);
    PoolFree(Second);
  }

  // Ignoring case "a" sorts before "B"; exactly, "B" would come first and "a" last.
  const CHAR16 *Texts[] = {u"PciRoot(0x1)", u"B", nullptr, u"PciRoot(0x0)/Pci(0x2,0x0)", u"a"};
  EFI_DEVICE_PATH_PROTOCOL *Paths[5];
  for (size_t Index = 0; Index < 5; Index++) {
    Paths[Index] = Texts[Index] == nullptr ? nullptr : TextAsDevicePath(Texts[Index]);
  }
  EFI_DEVICE_PATH_PROTOCOL *Expected[] = {Paths[2], Paths[4], Paths[1], Paths[3], Paths[0]};
  QuickSortBuffer(Paths, 5, sizeof(Paths[0]), CompareDevicePathText);
  for (size_t Index = 0; Index < 5; Index++) {
    EXPECT_EQ(Paths[Index], Expected[Index]) << Index;
    if (Paths[Index] != nullptr) {
      PoolFree(Paths[Index]);
    }
  }

  // Sorting by texts made once gives QuickSortBuffer's order, also for the order it
  // leaves paths whose texts compare equal, and frees every text it made.
  const size_t Blocks = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  std::vector<std::u16string> Distinct;
  for (unsigned Index = 0; Index < 300; Index++) {
    const std::string Number = std::to_string(Index + 1);
    Distinct.push_back(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(" +
                       std::u16string(Number.begin(), Number.end()) + u",MBR,0x1,0x800,0x2)");
  }
  const std::vector<std::vector<std::u16string>> Sets = {
      Distinct,
      {u"\\a.txt", u"\\B", u"\\A.TXT", u"PciRoot(0x0)", u"\\a.TXT", u"PciRoot(0x0)", u"\\b"},
      {u"PciRoot(0x1)", u"PciRoot(0x0)"},
  };
  for (const std::vector<std::u16string> &Set : Sets) {
    for (unsigned Arrangement = 0; Arrangement < 3; Arrangement++) {
      std::vector<EFI_DEVICE_PATH_PROTOCOL *> Quick;
      for (size_t Index = 0; Index < Set.size(); Index++) {
        // As given, reversed, and with a null path in the middle.
        const size_t From = Arrangement == 1 ? Set.size() - 1 - Index : Index;
        Quick.push_back(Arrangement == 2 && Index == Set.size() / 2 ? nullptr : TextAsDevicePath(Set[From].c_str()));
      }
      std::vector<EFI_DEVICE_PATH_PROTOCOL *> Once = Quick;
      QuickSortBuffer(Quick.data(), Quick.size(), sizeof(Quick[0]), CompareDevicePathText);
      ASSERT_EQ(SortDevicePathsByText(Once.data(), Once.size()), EFI_SUCCESS);
      EXPECT_EQ(Once, Quick) << "set of " << Set.size() << ", arrangement " << Arrangement;
      for (EFI_DEVICE_PATH_PROTOCOL *Path : Quick) {
        if (Path != nullptr) {
          PoolFree(Path);
        }
      }
    }
  }
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Blocks);
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
