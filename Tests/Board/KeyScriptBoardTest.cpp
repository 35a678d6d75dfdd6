// Key scripts that wait for the screen, as expect would: keys typed once a text has
// appeared in the console's output after the keys before them, and a run that fails
// clearly when the text never comes.
#include "BoardProcess.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class KeyScriptBoardTest : public ::testing::Test {
protected:
  BoardResult Run(const std::string &Keys)
  {
    const auto KeyFile = State_.Path() / "keys";
    std::ofstream(KeyFile) << Keys;
    return RunBoardProgram(State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(),
                                           "--screen-dump", (State_.Path() / "screen").string()});
  }
  std::string Screen() { return ScreenText(State_.Path() / "screen"); }

  TempDir State_;
};

TEST_F(KeyScriptBoardTest, KeysWaitForThePromptAndForACommandsOutput)
{
  // The first key is typed only once the prompt is there, past the start-up countdown.
  const BoardResult Result = Run("{wait \"Shell>\" 30s}echo first\n{wait \"first\" 5s}"
                                 "{wait \"Shell>\" 5s}echo second\n{wait \"second\" 5s}exit\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Shell> echo first\nfirst\n"));
  EXPECT_THAT(Text, HasSubstr("Shell> echo second\nsecond\n"));
}

TEST_F(KeyScriptBoardTest, WaitForTextThatNeverComesStopsTheRunWithItsMessage)
{
  const BoardResult Result = Run("{wait \"Shell>\" 30s}echo hi\n{wait \"no such text\" 2s}exit\n");
  EXPECT_EQ(Result.ExitCode, 5);
  EXPECT_THAT(Result.Stderr, HasSubstr("the key script waited 2000 ms for \"no such text\", which did not appear"));
  EXPECT_THAT(Screen(), Not(HasSubstr("exit")));
}

TEST_F(KeyScriptBoardTest, TextShownBeforeTheKeysTypedLastDoesNotEndAWait)
{
  // "Shell>" is on the screen from the first prompt, but no new prompt follows the
  // stall, so the wait runs out instead of typing over the running command.
  const BoardResult Result = Run("{wait \"Shell>\" 30s}stall 100000000\n{wait \"Shell>\" 1s}exit\n");
  EXPECT_EQ(Result.ExitCode, 5) << Result.Stderr;
}

} // namespace
} // namespace Host::Test
