// Pool memory as a user at the prompt sees it: what dh -v shows of a pool block lies in
// the memory map, so dmem dumps it.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "Memory.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The bytes of the first dump line that follows Header, as the dump shows them.
std::string FirstDumpRow(const std::string &Text, const std::string &Header)
{
  const size_t At = Text.find(Header);
  if (At == std::string::npos) {
    return "";
  }
  const size_t Start = At + Header.size();
  return Text.substr(Start, Text.find('\n', Start) - Start);
}

TEST(PoolMemoryBoardTest, AProtocolInstanceThatDhShowsIsDumpedByDmem)
{
  TempDir State;
  BoardProcess Board(State.Path(), {"--boot", "Shell.efi", "--manual-clock", "--", "-nostartup"});
  ASSERT_TRUE(Board.WaitForOutput("Shell> ")) << Board.OutputSoFar();
  Board.Send("dh -v\necho dh%lasterror%done\n");
  ASSERT_TRUE(Board.WaitForOutput("dh0x0done")) << Board.OutputSoFar();

  // The shell's parameters protocol is a pool block: Argv, Argc and the three handles.
  std::smatch Match;
  const std::string Listing = PlainText(Board.OutputSoFar());
  ASSERT_TRUE(std::regex_search(Listing, Match, std::regex("ShellParameters\\(([0-9A-F]+)\\)"))) << Listing;
  const std::string Address = Match[1];
  Board.Send("dmem " + Address + " 28\necho %lasterror%\ndmem " + Address + "\nexit\n");
  const BoardResult Result = Board.Wait();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = PlainText(Result.Stdout);

  const std::string Padded = std::string(16 - Address.size(), '0') + Address;
  const std::string Header = "> dmem " + Address + " 28\nMemory Address " + Padded + " 28 Bytes\n";
  EXPECT_THAT(Text, HasSubstr(Header)) << Text;
  EXPECT_THAT(Text, HasSubstr(" 28 Bytes\n  " + Address + ": ")) << "rows show the block's own addresses";
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n"));
  EXPECT_THAT(Text, HasSubstr("> dmem " + Address + "\nMemory Address " + Padded + " 200 Bytes\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Invalid argument"))) << Text;

  // While dmem runs they are its own: Argc counts dmem, the address and the size, and Argv
  // points at pool in the page heap too.
  const std::string Row = FirstDumpRow(Text, Header + "  " + Address + ": ");
  ASSERT_GE(Row.size(), 48u) << Text;
  EXPECT_EQ(Row.substr(24, 23), "03 00 00 00 00 00 00 00") << Row;
  UINT64 Argv = 0;
  for (int Byte = 7; Byte >= 0; Byte--) {
    Argv = Argv << 8 | std::stoul(Row.substr(3 * Byte, 2), nullptr, 16);
  }
  EXPECT_GE(Argv, Memory::kHeapBase) << Row;
  EXPECT_LT(Argv, Memory::kHeapBase + Memory::kHeapSize) << Row;
}

// The pages of the map's BS_Data summary line.
unsigned long BootDataPages(const std::string &Memmap)
{
  std::smatch Match;
  if (!std::regex_search(Memmap, Match, std::regex("\n  BS_Data   : +([0-9,]+) Pages"))) {
    return 0;
  }
  std::string Digits = Match[1];
  std::erase(Digits, ',');
  return std::stoul(Digits);
}

// A script loop takes and gives back pool all the while: memmap after 3,000 passes shows
// the map, descriptor by descriptor, as it was after one pass. (A sanitizer build keeps
// the last 16 MiB of freed blocks from reuse, so there the pool's pages only stay within
// that much.)
TEST(PoolMemoryBoardTest, ALongScriptLoopLeavesTheMemoryMapAsOnePassLeftIt)
{
  TempDir State;
  TempDir Volume;
  const auto Loop = [](int Passes) {
    return "@echo -off\r\nfor %a run (1 " + std::to_string(Passes) +
           ")\r\n  set -v x %a\r\n  if %a == 5 then\r\n    set -v y %a\r\n  endif\r\nendfor\r\nset -d y\r\n";
  };
  WriteHostFile(Volume.Path() / "once.nsh", Loop(1));
  WriteHostFile(Volume.Path() / "long.nsh", Loop(3000));
  const std::vector<std::string> Lines = {"fs0:", "once.nsh", "memmap", "long.nsh", "memmap", "echo %x%"};
  const BoardResult Result = TypeAtShell(State.Path(), Lines, {"--fs", Volume.Path().string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::vector<std::string> Outputs = OutputsOfLines(PlainText(Result.Stdout), Lines);
  ASSERT_EQ(Outputs.size(), Lines.size());
  EXPECT_THAT(Outputs[2], HasSubstr("\nBS_Data    ")) << Outputs[2];
  EXPECT_THAT(Outputs[2], HasSubstr("Total Memory:")) << Outputs[2];
  ASSERT_GT(BootDataPages(Outputs[2]), 0u) << Outputs[2];
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(BootDataPages(Outputs[4]), BootDataPages(Outputs[2]) + 17 * 256) << Outputs[2] << Outputs[4];
#else
  EXPECT_EQ(Outputs[4], Outputs[2]);
#endif
  EXPECT_EQ(Outputs[5], "3000\n");
}
} // namespace
} // namespace Host::Test
