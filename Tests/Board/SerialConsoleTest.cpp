// What an image writes reaches the user: coloured text on the console, debug lines and
// assertion reports in the serial log, and an assertion stops the board or not as the
// image's switches say.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Host::Test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Boots a probe image without the board's drivers and compares what it leaves on each channel: the
// screen dump, standard output, standard error, the serial log and the exit code. Each test has a
// state folder of its own, so a log can be compared as a whole without lines from another run.
TEST(SerialConsoleTest, ConsoleShowsColouredTextAndUartGetsTheDebugLine)
{
  TempDir State;
  const auto Screen = State.Path() / "screen.txt";
  const BoardResult Result =
      RunBoardProgram(State.Path(), {"--no-drivers", "--boot", "SerialProbe.efi", "--screen-dump", Screen.string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;

  const auto Dump = ReadScreenDump(Screen);
  ASSERT_TRUE(Dump.has_value());
  EXPECT_EQ(Dump->Columns, 80u);
  EXPECT_EQ(Dump->Rows, 25u);
  EXPECT_EQ(Dump->Line(0), "Yellow plain");
  EXPECT_EQ(Dump->CursorColumn, 0u);
  EXPECT_EQ(Dump->CursorRow, 1u);
  // "Yellow" fills columns 0 to 5 with attribute 0x1E, yellow (0xE) on blue (1). Column 6 is the
  // space after it, already back at 0x07.
  for (unsigned Column = 0; Column < 6; Column++) {
    EXPECT_EQ(Dump->Attributes[0][Column], 0x1Eu) << Column;
  }
  EXPECT_EQ(Dump->Attributes[0][6], 0x07u);

  // Only the error-level line passes the run-time debug level.
  EXPECT_EQ(ReadHostFile(State.Path() / "serial.log"), "SerialProbe: debug line 42\r\n");
}

TEST(SerialConsoleTest, AssertionStopsAnImageThatWaitsForever)
{
  TempDir State;
  const BoardResult Result =
      RunBoardProgram(State.Path(), {"--no-drivers", "--boot", "SerialProbe.efi", "--", "assert"});
  // The board stops the run with code 3 instead of hanging with the image.
  EXPECT_EQ(Result.ExitCode, 3) << Result.Stderr;
  EXPECT_THAT(Result.Stdout, Not(HasSubstr("after the assertion")));
  // Anchored at both ends, so the report is all the log holds; the source line is matched as any
  // number.
  EXPECT_THAT(ReadHostFile(State.Path() / "serial.log"),
              ContainsRegex("^ASSERT \\[SerialProbe\\] Tests/Images/SerialProbe/SerialProbe\\.cpp\\([0-9]+\\): "
                            "Probe == 2\r\n$"));
}

TEST(SerialConsoleTest, AssertionInTheShellRaisesABreakpointAndGoesOn)
{
  TempDir State;
  const BoardResult Result =
      RunBoardProgram(State.Path(), {"--no-drivers", "--boot", "SerialProbeShell.efi", "--", "assert"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Result.Stdout, HasSubstr("after the assertion"));
  // The breakpoint is reported on standard error, yet the image runs on and exits with 0.
  EXPECT_THAT(Result.Stderr, HasSubstr("breakpoint"));
  EXPECT_THAT(ReadHostFile(State.Path() / "serial.log"),
              ContainsRegex("^ASSERT \\[SerialProbeShell\\] .*: Probe == 2\r\n$"));
}

TEST(SerialConsoleTest, SerialLogCanBeNamed)
{
  TempDir State;
  const auto Log = State.Path() / "elsewhere.log";
  const BoardResult Result =
      RunBoardProgram(State.Path(), {"--no-drivers", "--boot", "SerialProbe.efi", "--serial-log", Log.string()});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_EQ(ReadHostFile(Log), "SerialProbe: debug line 42\r\n");
}

} // namespace
} // namespace Host::Test
