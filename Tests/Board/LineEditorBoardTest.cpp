// The shell's line editor on the board's console: scripted keys typed into the
// LineEditorProbe image, which shows each line it reads in brackets on the screen and in
// the serial log; the screen grid and the lines are checked.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr unsigned kRows = 25;

struct ProbeRun {
  BoardResult Result;
  ScreenDump Screen;
  std::vector<std::string> Lines; // as the editor returned them, in order
};

class LineEditorBoardTest : public ::testing::Test {
protected:
  LineEditorBoardTest()
  {
    Put("sub/alpha.txt");
    Put("sub/alpine.txt");
    Put("sub/my notes.txt");
    Put("sub/deep/x.txt");
    Put("beta.txt");
  }

  void Put(const std::filesystem::path &Relative)
  {
    const auto Path = Volume_.Path() / Relative;
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path) << "text";
  }

  // Boots the probe with the key script; the board ends when the probe does or, when
  // the keys run out first, when it waits for a key that cannot come.
  ProbeRun Boot(const std::string &Keys, int ExitCode = 0)
  {
    const auto KeyFile = State_.Path() / "keys";
    const auto ScreenFile = State_.Path() / "screen";
    std::ofstream(KeyFile) << Keys;
    std::filesystem::remove(State_.Path() / "serial.log");
    std::filesystem::remove(ScreenFile);
    ProbeRun Result;
    Result.Result =
        RunBoardProgram(State_.Path(), {"--boot", "LineEditorProbe.efi", "--manual-clock", "--keys", KeyFile.string(),
                                        "--screen-dump", ScreenFile.string(), "--fs", Volume_.Path().string()});
    EXPECT_EQ(Result.Result.ExitCode, ExitCode) << Result.Result.Stderr;
    const auto Screen = ReadScreenDump(ScreenFile);
    EXPECT_TRUE(Screen.has_value());
    if (Screen) {
      Result.Screen = *Screen;
    }
    std::istringstream Log(ReadHostFile(State_.Path() / "serial.log"));
    for (std::string Line; std::getline(Log, Line);) {
      const auto Open = Line.find('[');
      const auto Close = Line.rfind(']');
      if (Line.rfind("line ", 0) == 0 && Open != std::string::npos && Close > Open) {
        const std::string Text = Line.substr(Open + 1, Close - Open - 1);
        // The size the read reported is the line's length in bytes.
        EXPECT_EQ(Line.substr(5, Open - 6), std::to_string(Text.size() * 2)) << Line;
        Result.Lines.push_back(Text);
      }
    }
    return Result;
  }

  static std::vector<std::string> Rows(const ScreenDump &Screen, unsigned First, unsigned Count)
  {
    std::vector<std::string> Result;
    for (unsigned Row = First; Row < First + Count; Row++) {
      Result.push_back(Screen.Line(Row));
    }
    return Result;
  }

  TempDir State_;
  TempDir Volume_;
};

TEST_F(LineEditorBoardTest, InsertOverwriteAndCursorKeysEditTheLineOnTheScreen)
{
  const ProbeRun Run = Boot("hello{left}{left}XY{ins}Z{ins}!\n"
                            "abcd{home}{del}{end}{bs}{left}-\n"
                            "wrong{esc}right\n"
                            "{ins}one{home}tw{ins}\n"
                            "quit\n");
  EXPECT_THAT(Run.Lines, ElementsAre("helXYZ!o", "b-c", "right", "twe", "quit"));
  EXPECT_THAT(Rows(Run.Screen, 0, 11), ElementsAre("> helXYZ!o", "[helXYZ!o]", "> b-c", "[b-c]", "> right", "[right]",
                                                   "> twe", "[twe]", "> quit", "[quit]", ""));
}

TEST_F(LineEditorBoardTest, HistoryKeepsTheLast32LinesAndF7ListsThemAPageAtATime)
{
  std::string Keys;
  std::vector<std::string> Typed;
  for (int Index = 1; Index <= 33; Index++) {
    char Line[8];
    std::snprintf(Line, sizeof(Line), "c%02d", Index);
    Typed.push_back(Line);
    Keys += std::string(Line) + "\n";
  }
  // Up from the start shows the newest line and Down the oldest one still kept: c33
  // pushed out c01, the recalled c33 then c02, and c03x then c03.
  Keys += "{up}{up}{down}\n{down}x\n{f7}\nquit\n";
  const ProbeRun Run = Boot(Keys);
  std::vector<std::string> Expected = Typed;
  Expected.insert(Expected.end(), {"c33", "c03x", "", "quit"});
  EXPECT_THAT(Run.Lines, ElementsAreArray(Expected));

  // F7 numbers the 32 kept lines: c04 .. c33, c33, c03x; after 24 rows it asks for
  // Enter and goes on with the rest.
  std::vector<std::string> Listing;
  for (int Number = 1; Number <= 32; Number++) {
    char Line[16];
    if (Number <= 30) {
      std::snprintf(Line, sizeof(Line), "%2d. c%02d", Number, Number + 3);
    } else {
      std::snprintf(Line, sizeof(Line), "%2d. %s", Number, Number == 31 ? "c33" : "c03x");
    }
    Listing.push_back(Line);
  }
  std::vector<std::string> Bottom = {"Press ENTER to continue:"};
  Bottom.insert(Bottom.end(), Listing.begin() + 24, Listing.end());
  Bottom.insert(Bottom.end(), {"[]", "> quit", "[quit]", ""});
  EXPECT_THAT(Rows(Run.Screen, kRows - 13, 13), ElementsAreArray(Bottom));
}

TEST_F(LineEditorBoardTest, TabCompletesNamesOfTheFolderTreeAndCyclesThroughMatches)
{
  const ProbeRun Run = Boot("type b\t\n"
                            "type sub\\\\my\t\n"
                            "type sub\\\\de\t\\\\x\t\n"
                            "type sub\\\\alp\t\n"
                            "type sub\\\\alp\t\t\n"
                            "type sub\\\\alp\t\t\t\n"
                            "type fs0:\\\\sub\\\\alpha\t\n"
                            "type zz\t\n"
                            "quit\n");
  ASSERT_EQ(Run.Lines.size(), 9u);
  EXPECT_EQ(Run.Lines[0], "type beta.txt");
  EXPECT_EQ(Run.Lines[1], "type sub\\\"my notes.txt\"");
  EXPECT_EQ(Run.Lines[2], "type sub\\deep\\x.txt");
  const std::vector<std::string> Alps = {"type sub\\alpha.txt", "type sub\\alpine.txt"};
  EXPECT_THAT(Alps, ::testing::Contains(Run.Lines[3]));
  EXPECT_THAT(Alps, ::testing::Contains(Run.Lines[4]));
  EXPECT_NE(Run.Lines[3], Run.Lines[4]) << "the second Tab takes the next name";
  EXPECT_EQ(Run.Lines[5], Run.Lines[3]) << "the third wraps to the first";
  EXPECT_EQ(Run.Lines[6], "type fs0:\\sub\\alpha.txt");
  EXPECT_EQ(Run.Lines[7], "type zz");
  EXPECT_EQ(Run.Screen.Line(2), "> type sub\\\"my notes.txt\"");
}

TEST_F(LineEditorBoardTest, LineThatWrapsAtTheBottomScrollsTheScreenAndEscClearsBothRows)
{
  // Twelve short lines fill 24 rows: the next prompt is on the bottom row.
  std::string Keys;
  for (int Index = 1; Index <= 12; Index++) {
    Keys += "r" + std::to_string(Index) + "\n";
  }
  std::string Long;
  for (int Index = 0; Index < 100; Index++) {
    Long += char('a' + Index % 26);
  }
  Keys += Long + "{home}{right}{right}X{end}!\n";
  Keys += Long + "{esc}short\n";
  Keys += "quit\n";
  const ProbeRun Run = Boot(Keys);
  ASSERT_EQ(Run.Lines.size(), 15u);
  const std::string Edited = Long.substr(0, 2) + "X" + Long.substr(2) + "!";
  EXPECT_EQ(Run.Lines[12], Edited);
  EXPECT_EQ(Run.Lines[13], "short");
  // From the bottom: the edited line over two rows, its bracketed copy over two more,
  // the cleared line and its copy, then quit.
  const std::string Shown = "> " + Edited;
  const std::string Copy = "[" + Edited + "]";
  EXPECT_THAT(Rows(Run.Screen, kRows - 9, 9),
              ElementsAre(Shown.substr(0, 80), Shown.substr(80), Copy.substr(0, 80), Copy.substr(80), "> short",
                          "[short]", "> quit", "[quit]", ""));
}

TEST_F(LineEditorBoardTest, PageUpShowsEarlierOutputUntilTheNextKey)
{
  std::string Keys;
  for (int Index = 1; Index <= 20; Index++) {
    Keys += "p" + std::to_string(Index) + "\n";
  }
  // Back and forth, then a key that returns to the live screen.
  const ProbeRun Live = Boot(Keys + "{pgup}{pgup}{pgdn}x\nquit\n");
  EXPECT_EQ(Live.Lines.back(), "quit");
  EXPECT_EQ(Live.Screen.Line(kRows - 5), "> x");
  EXPECT_EQ(Live.Screen.Line(kRows - 3), "> quit");

  // The keys end while the view is scrolled back: the last screen is the view, half a
  // screen earlier than the live one, and the board stops its endless wait.
  const ProbeRun Back = Boot(Keys + "{pgup}", 3);
  ASSERT_EQ(Back.Lines.size(), 20u);
  // Live: the lines on output rows 0 .. 39 and the prompt on row 40, so rows 16 .. 40
  // are shown; half a screen (12 rows) back the view shows rows 4 .. 28.
  EXPECT_EQ(Back.Screen.Line(0), "> p3");
  EXPECT_EQ(Back.Screen.Line(1), "[p3]");
  EXPECT_EQ(Back.Screen.Line(kRows - 1), "> p15");
}

} // namespace
} // namespace Host::Test
