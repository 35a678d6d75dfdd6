// The board's memory as an operating system is told it: the device tree's memory nodes,
// the SRAT's memory affinity ranges and the UEFI memory map describe the same RAM; the
// BGRT's image is a bitmap in memory the map holds.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// [start, end) address ranges.
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

// Sorted, with touching and overlapping ranges joined.
Ranges Joined(Ranges List)
{
  std::sort(List.begin(), List.end());
  Ranges Result;
  for (const auto &[Start, End] : List) {
    if (!Result.empty() && Start <= Result.back().second) {
      Result.back().second = std::max(Result.back().second, End);
    } else {
      Result.push_back({Start, End});
    }
  }
  return Result;
}

std::string Shown(const Ranges &List)
{
  std::ostringstream Text;
  for (const auto &[Start, End] : List) {
    Text << std::hex << Start << "-" << End << " ";
  }
  return Text.str();
}

struct MapEntry {
  std::string Type;
  UINT64 Start;
  UINT64 End; // past the last byte
};

// The descriptors memmap printed.
std::vector<MapEntry> MemoryMap(const std::string &Text)
{
  std::vector<MapEntry> Map;
  const std::regex Line("\n(\\S+) +([0-9A-F]{16})-([0-9A-F]{16}) [0-9A-F]{16} [0-9A-F]{16}");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    Map.push_back({(*It)[1], std::stoull((*It)[2], nullptr, 16), std::stoull((*It)[3], nullptr, 16) + 1});
  }
  return Map;
}

class BoardMemoryBoardTest : public ::testing::Test {
protected:
  BoardMemoryBoardTest()
  {
    std::filesystem::create_directories(Fs());
    // Leafmount publishes the board's ACPI tables when the stored choice says ACPI.
    const BoardResult Import = ImportHardwareDescriptionChoice(State_.Path(), true);
    EXPECT_EQ(Import.ExitCode, 0) << Import.Stderr;
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  std::string Type(const std::vector<std::string> &Lines)
  {
    const BoardResult Result = TypeAtShell(State_.Path(), Lines);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }

  TempDir State_;
};

TEST_F(BoardMemoryBoardTest, DeviceTreeSratAndMemoryMapDescribeTheSameRam)
{
  const std::string Text = Type({"memmap", "acpiview -s SRAT -d"});
  const std::vector<MapEntry> Map = MemoryMap(Text);
  ASSERT_FALSE(Map.empty()) << Text;
  // What the operating system may use: every type but reserved, unusable and I/O.
  Ranges FromMap;
  for (const MapEntry &Entry : Map) {
    if (Entry.Type != "Reserved" && Entry.Type != "Unusable" && Entry.Type != "MMIO" && Entry.Type != "MMIO_Port") {
      FromMap.push_back({Entry.Start, Entry.End});
    }
  }
  FromMap = Joined(FromMap);

  // The device tree the board hands over: each node whose device_type is "memory".
  const auto Blob = BoardProcess::ImageDir() / "hostboard.dtb";
  const std::string Nodes = HostOutput("fdtget -l " + Blob.string() + " /");
  ASSERT_THAT(Nodes, HasSubstr("memory")) << "fdtget (device-tree-compiler) is needed: " << Nodes;
  Ranges FromTree;
  std::istringstream NodeLines(Nodes);
  for (std::string Node; std::getline(NodeLines, Node);) {
    if (HostOutput("fdtget " + Blob.string() + " /" + Node + " device_type 2>/dev/null") != "memory\n") {
      continue;
    }
    std::istringstream Cells(HostOutput("fdtget -t x " + Blob.string() + " /" + Node + " reg"));
    std::vector<UINT64> Values;
    for (std::string Cell; Cells >> Cell;) {
      Values.push_back(std::stoull(Cell, nullptr, 16));
    }
    // Two address cells and two size cells per range.
    ASSERT_EQ(Values.size() % 4, 0u) << Node;
    for (size_t Index = 0; Index < Values.size(); Index += 4) {
      const UINT64 Start = Values[Index] << 32 | Values[Index + 1];
      FromTree.push_back({Start, Start + (Values[Index + 2] << 32 | Values[Index + 3])});
    }
  }
  FromTree = Joined(FromTree);

  // The SRAT as the ACPI compiler reads the board's dump of it: its enabled memory ranges.
  const auto Stem = State_.Path() / "srat";
  const std::string Srat = HostOutput("iasl -d -p " + Stem.string() + " " + (Fs() / "SRAT0000.bin").string() +
                                          " >/dev/null 2>&1 && cat " + Stem.string() + ".dsl",
                                      HostErrors::Shown);
  ASSERT_THAT(Srat, HasSubstr("Memory Affinity")) << "iasl -d is needed: " << Srat;
  Ranges FromSrat;
  const std::regex Affinity("Subtable Type : 01 \\[Memory Affinity\\][\\s\\S]*?Base Address : ([0-9A-F]+)\\s*\n"
                            ".*Address Length : ([0-9A-F]+)\\s*\n[\\s\\S]*?Enabled : ([01])");
  for (auto It = std::sregex_iterator(Srat.begin(), Srat.end(), Affinity); It != std::sregex_iterator(); ++It) {
    if ((*It)[3] == "1") {
      const UINT64 Start = std::stoull((*It)[1], nullptr, 16);
      FromSrat.push_back({Start, Start + std::stoull((*It)[2], nullptr, 16)});
    }
  }
  EXPECT_GE(FromSrat.size(), 2u) << "each proximity domain's memory";
  FromSrat = Joined(FromSrat);

  EXPECT_EQ(Shown(FromTree), Shown(FromMap)) << Text;
  EXPECT_EQ(Shown(FromSrat), Shown(FromMap)) << Srat;
}

// The BGRT's image address holds the board's logo: a BMP of the size the table's offsets
// centre, in boot-services data that the memory map reports.
TEST_F(BoardMemoryBoardTest, TheBgrtImageIsABitmapInBootServicesData)
{
  const std::string Tables = Type({"acpiview -s BGRT", "memmap"});
  std::smatch Address;
  ASSERT_TRUE(std::regex_search(Tables, Address, std::regex("Image Address +: 0x([0-9A-F]+)", std::regex::icase)))
      << Tables;
  const UINT64 Image = std::stoull(Address[1], nullptr, 16);
  ASSERT_NE(Image, 0u);

  char Line[64];
  std::snprintf(Line, sizeof(Line), "dmem %llX 36", static_cast<unsigned long long>(Image));
  const std::string Dump = Type({Line});
  // The bytes dmem shows, in order.
  std::vector<UINT8> Header;
  const std::regex Row("\n  [0-9A-F]{8}: ((?:[0-9A-F]{2}[ -]){0,16})");
  for (auto It = std::sregex_iterator(Dump.begin(), Dump.end(), Row); It != std::sregex_iterator(); ++It) {
    std::string Bytes = (*It)[1];
    std::replace(Bytes.begin(), Bytes.end(), '-', ' ');
    std::istringstream Values(Bytes);
    for (std::string Byte; Values >> Byte;) {
      Header.push_back(UINT8(std::stoul(Byte, nullptr, 16)));
    }
  }
  ASSERT_EQ(Header.size(), 0x36u) << Dump;
  auto Field = [&Header](size_t Offset, size_t Size) {
    UINT64 Value = 0;
    for (size_t Index = 0; Index < Size; Index++) {
      Value |= UINT64(Header[Offset + Index]) << (8 * Index);
    }
    return Value;
  };
  EXPECT_EQ(Header[0], 'B');
  EXPECT_EQ(Header[1], 'M');
  const UINT64 FileSize = Field(2, 4);
  EXPECT_EQ(Field(10, 4), 54u) << "the pixels follow the two headers";
  EXPECT_EQ(Field(14, 4), 40u);
  EXPECT_EQ(Field(18, 4), 256u);
  EXPECT_EQ(Field(22, 4), 288u);
  EXPECT_EQ(Field(26, 2), 1u);
  EXPECT_EQ(Field(28, 2), 24u);
  EXPECT_EQ(Field(30, 4), 0u) << "uncompressed";
  EXPECT_EQ(FileSize, 54u + 256u * 3 * 288);
  // Centred on a 1024 by 768 screen, as the table's offsets say.
  EXPECT_THAT(Tables, HasSubstr("Image Offset X")) << Tables;
  std::smatch Offsets;
  ASSERT_TRUE(std::regex_search(Tables, Offsets, std::regex("Image Offset X +: (\\d+)\\s+Image Offset Y +: (\\d+)")))
      << Tables;
  EXPECT_EQ(std::stoul(Offsets[1]), (1024u - 256u) / 2);
  EXPECT_EQ(std::stoul(Offsets[2]), (768u - 288u) / 2);

  // The whole file lies in one boot-services data range of the map.
  const std::vector<MapEntry> Map = MemoryMap(Tables);
  const auto Holder = std::find_if(Map.begin(), Map.end(), [&](const MapEntry &Entry) {
    return Entry.Start <= Image && Image + FileSize <= Entry.End;
  });
  ASSERT_NE(Holder, Map.end()) << Tables;
  EXPECT_EQ(Holder->Type, "BS_Data") << Tables;
}

} // namespace
} // namespace Host::Test
