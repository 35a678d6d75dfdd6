// The shell's own console roads as a user meets them at the prompt: the page break of
// -b, the Ctrl-S pause and the Tab completion of file names, read from the screen grid.
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPageBreak[] = "Press ENTER to continue or 'Q' break:";

class ShellCoreBoardTest : public ::testing::Test {
protected:
  ShellCoreBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  // Boots the shell without its start-up script and types Keys.
  BoardResult Boot(const std::string &Keys)
  {
    std::filesystem::remove(State_.Path() / "screen.txt");
    return BootShellWithKeys(State_.Path(), Keys, {}, {"--screen-dump", (State_.Path() / "screen.txt").string()},
                             {"-nostartup", "-nomap", "-noversion"});
  }

  // The grid of the dump named Name (a {snap} of the keys, or "screen.txt").
  std::string Grid(const std::string &Name) const { return ScreenText(State_.Path() / Name); }

  // The rows of the dump named Name, trailing blanks dropped.
  std::vector<std::string> Rows(const std::string &Name) const
  {
    std::vector<std::string> Lines;
    const std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / Name);
    if (Dump) {
      for (unsigned Row = 0; Row < Dump->Rows; Row++) {
        Lines.push_back(Dump->Line(Row));
      }
    }
    return Lines;
  }

  TempDir State_;
};

// Line Number of a listing: its two-digit number, then Fill up to Length characters.
std::string NumberedLine(int Number, size_t Length, char Fill)
{
  std::string Line = (Number < 10 ? "0" : "") + std::to_string(Number);
  Line.resize(Length, Fill);
  return Line;
}

TEST_F(ShellCoreBoardTest, PageBreakHoldsEachScreenOfRowsAndQuitEndsTheCommandAsAborted)
{
  // On the board's 80 x 25 screen a page is 24 rows; a line of 80 characters or more
  // takes two of them.
  struct {
    size_t Length;
    int LinesPerPage;
  } Cases[] = {{79, 24}, {80, 12}, {100, 12}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE("lines of " + std::to_string(Case.Length));
    std::string Text;
    for (int Number = 0; Number < 60; Number++) {
      Text += NumberedLine(Number, Case.Length, 'x') + "\r\n";
    }
    WriteHostFile(Fs() / "lines.txt", Text);
    const BoardResult Result = Boot("fs0:\ncls\ntype -b lines.txt\n{wait \"continue or\" 10s}{snap page1}\n"
                                    "{wait \"continue or\" 10s}{snap page2}q"
                                    "echo after %lasterror%\nexit\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const int Lines = Case.LinesPerPage;
    for (const auto &[Snap, Last] : {std::pair{"page1", Lines - 1}, std::pair{"page2", 2 * Lines - 1}}) {
      const std::vector<std::string> Screen = Rows(Snap);
      ASSERT_EQ(Screen.size(), 25U) << Grid(Snap);
      EXPECT_EQ(Screen[24], kPageBreak) << Grid(Snap);
      const int LastRow = Case.Length < 80 ? 23 : 22;
      EXPECT_EQ(Screen[LastRow], NumberedLine(Last, Case.Length, 'x').substr(0, 80)) << Grid(Snap);
      EXPECT_THAT(Grid(Snap), Not(HasSubstr(NumberedLine(Last + 1, 2, 'x') + "xxx"))) << Grid(Snap);
    }
    // q ends the listing as aborted and the next command's output shows again.
    const std::string Final = Grid("screen.txt");
    EXPECT_THAT(Final, HasSubstr(std::string(kPageBreak) + "q\nFS0:\\> echo after %lasterror%\nafter 0x15\n")) << Final;
    EXPECT_THAT(Final, Not(HasSubstr(NumberedLine(2 * Lines, 2, 'x') + "xxx"))) << Final;
  }
}

TEST_F(ShellCoreBoardTest, CtrlSHoldsOutputUntilAnotherKeyWhichNoCommandSees)
{
  WriteHostFile(Fs() / "slow.nsh", "echo -off\r\necho first\r\nstall 2000000\r\necho second\r\nstall 2000000\r\n"
                                   "echo third\r\n");
  // A second Ctrl-S while paused keeps the output held; k resumes it and is consumed.
  const BoardResult Result = Boot("fs0:\nslow.nsh\n{wait \"first\" 10s}{ctrl-s}{wait 3s}{ctrl-s}{wait 10s}"
                                  "{snap paused}k{wait \"third\" 20s}echo after\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Paused = Grid("paused");
  EXPECT_THAT(Paused, HasSubstr("\nfirst\n")) << Paused;
  EXPECT_THAT(Paused, Not(HasSubstr("second"))) << Paused;
  const std::string Final = Grid("screen.txt");
  EXPECT_THAT(Final, HasSubstr("\nfirst\nsecond\nthird\nFS0:\\> echo after\nafter\nFS0:\\> exit")) << Final;
}

TEST_F(ShellCoreBoardTest, TabCompletesFileNamesAtThePrompt)
{
  std::filesystem::create_directories(Fs() / "sub" / "inner");
  std::filesystem::create_directories(Fs() / "my dir");
  WriteHostFile(Fs() / "subfile.txt", "s");
  WriteHostFile(Fs() / "my dir" / "in.txt", "i");
  WriteHostFile(Fs() / "sub" / "alpha.txt", "a");
  WriteHostFile(Fs() / "rootonly.txt", "r");
  struct {
    std::string Keys;  // typed in the folder sub
    std::string Shown; // the line on the screen then
  } Cases[] = {
      // cd offers directories only.
      {"cd \t", "cd inner"},
      {"cd ..\\su\t", "cd ..\\sub"},
      // A name with a blank is quoted.
      {"type ..\\subf\t", "type ..\\subfile.txt"},
      {"type ..\\my\t\\\t", "type ..\\\"my dir\"\\in.txt"},
      // A word that starts at the root takes the mapping of the current directory.
      {"type \\root\t", "type \\rootonly.txt"},
      {"type fs0:\\root\t", "type fs0:\\rootonly.txt"},
      // Nothing matches: the line stays as typed.
      {"type zz\t", "type zz"},
  };
  // The completed name is what the command gets.
  const BoardResult Result = Boot("fs0:\ncd sub\n" + Literally("type ..\\my\t\\\t\n") + "exit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Final = Grid("screen.txt");
  EXPECT_THAT(Final, HasSubstr("FS0:\\sub\\> type ..\\\"my dir\"\\in.txt\ni\n")) << Final;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Shown);
    const BoardResult One = Boot("fs0:\ncd sub\n" + Literally(Case.Keys) + "{snap typed}{esc}exit\n");
    ASSERT_EQ(One.ExitCode, 0) << One.Stderr;
    EXPECT_THAT(Grid("typed"), EndsWith("FS0:\\sub\\> " + Case.Shown + "\n")) << Grid("typed");
  }
}

TEST_F(ShellCoreBoardTest, OutputThatAFullVolumeCannotTakeFailsTheLineAsVolumeFull)
{
  std::filesystem::create_directories(State_.Path() / "small");
  WriteHostFile(State_.Path() / "board.ini", "[folder]\npath = fs0\n\n[folder]\npath = small\nsize-limit = 4K\n");
  // Three times the variable is 5400 bytes of ASCII text.
  WriteHostFile(Fs() / "full.nsh", "echo %long%%long%%long% > script.txt\r\necho not reached\r\n");
  // Output that fits reports nothing; every form of a file target that runs out of room
  // fails the line and leaves lasterror 0xB.
  std::vector<std::string> Lines = {"set -v long " + std::string(1800, 'e'), "fs1:", "ls > fits.txt",
                                    "echo %lasterror%"};
  const std::vector<std::string> Targets = {"> out.txt", ">a out.txt", "1>> more.txt", "1>a out.txt"};
  for (const std::string &Target : Targets) {
    Lines.insert(Lines.end(), {"ls > NUL", "echo %long%%long%%long% " + Target, "echo %lasterror%"});
  }
  Lines.insert(Lines.end(), {"fs0:\\full.nsh", "echo %lasterror%"});
  const BoardResult Result = BootShellWithKeys(
      State_.Path(), ShellKeys(Literally(Lines)), {"--config", (State_.Path() / "board.ini").string()},
      {"--screen-dump", (State_.Path() / "screen.txt").string()}, {"-nostartup", "-nomap"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = PlainText(Result.Stdout);
  EXPECT_THAT(Text, HasSubstr("FS1:\\> ls > fits.txt\nFS1:\\> echo %lasterror%\n0x0\n")) << Text;
  for (const std::string &Target : Targets) {
    EXPECT_THAT(Text, HasSubstr("FS1:\\> echo %long%%long%%long% " + Target +
                                "\nCommand Error Status: Volume Full\nFS1:\\> echo %lasterror%\n0xB\n"))
        << Text;
  }
  // In a script the line names its number and the script stops.
  EXPECT_THAT(Text, HasSubstr("Script Error Status: Volume Full (line number 1)\nFS1:\\> echo %lasterror%\n0xB\n"))
      << Text;
  EXPECT_THAT(Text, Not(HasSubstr("not reached\n"))) << Text;
  EXPECT_LE(std::filesystem::file_size(State_.Path() / "small" / "out.txt"), 4096U);
}

} // namespace
} // namespace Host::Test
