// The screen-dump reader the board tests use: rows that the console filled to the last
// column run on into the next row, whatever their characters' UTF-8 lengths and widths.
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Host::Test {
namespace {

// Writes a dump of 10 columns: Rows as the console writes them (a wide glyph's right half
// as nothing), and each row's cells with their wide ('W') and right-half ('c') marks.
std::filesystem::path WriteDump(const TempDir &Dir, const std::vector<std::pair<std::string, std::string>> &Rows)
{
  const auto Path = Dir.Path() / "screen.txt";
  std::ofstream Out(Path, std::ios::binary);
  Out << "screen 10 " << Rows.size() << " cursor 0 0 visible\n";
  for (const auto &Row : Rows) {
    Out << Row.first << "\n";
  }
  for (const auto &Row : Rows) {
    for (const char Mark : Row.second) {
      Out << "07" << (Mark == '.' ? ' ' : Mark);
    }
    Out << "\n";
  }
  return Path;
}

TEST(ScreenDumpTest, OnlyRowsFilledToTheLastColumnRunOn)
{
  TempDir Dir;
  const auto Path = WriteDump(Dir, {
                                       {"ab        ", ".........."},
                                       {"\u2500\u2500\u2500x      ", ".........."},
                                       {"\u00e9\u00e9\u00e9\u00e9\u00e9      ", ".........."},
                                       {"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", "WcWcWcWcWc"},
                                       {"\u4e2d\u4e2d  ", "WcWc......"},
                                       {"0123456789", ".........."},
                                       {"end       ", ".........."},
                                       {"          ", ".........."},
                                   });
  const auto Dump = ReadScreenDump(Path);
  ASSERT_TRUE(Dump.has_value());
  EXPECT_EQ(Dump->JoinedText(), "ab\n"
                                "\u2500\u2500\u2500x\n"
                                "\u00e9\u00e9\u00e9\u00e9\u00e9\n"
                                "\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d"
                                "\u4e2d\u4e2d\n"
                                "0123456789"
                                "end\n");
}

} // namespace
} // namespace Host::Test
