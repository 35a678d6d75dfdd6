// sermode at the board's prompt on a --serial-port port: the attributes it sets are in the
// port's 16550 registers (read with mm on the bus) and on its pty (stty -F); refused
// arguments and settings change nothing.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

class SerialPortBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/stty")) << "stty is missing: install the Debian package coreutils";
  }

  // Types a line and returns what it printed up to the next prompt.
  std::string Line(BoardProcess &Board, const std::string &Text)
  {
    const size_t Before = PlainText(Board.OutputSoFar()).size();
    Board.Send(Text + "\r");
    // The marker prints what its typed line does not show: %M% is "done" (set at start).
    const std::string Marker = "echo %M%-" + std::to_string(++Lines_);
    Board.Send(Marker + "\r");
    EXPECT_TRUE(Board.WaitForOutput("done-" + std::to_string(Lines_))) << Board.OutputSoFar();
    const std::string All = PlainText(Board.OutputSoFar()).substr(Before);
    const size_t Start = All.find(Text + "\n");
    const size_t End = All.find("Shell> " + Marker);
    if (Start == std::string::npos || End == std::string::npos) {
      ADD_FAILURE() << "no output for " << Text << "\n" << All;
      return "";
    }
    return All.substr(Start + Text.size() + 1, End - Start - Text.size() - 1);
  }

  TempDir State_;
  unsigned Lines_ = 0;
};

TEST_F(SerialPortBoardTest, SermodeSetsTheModelsRegistersAndThePty)
{
  BoardProcess Board(State_.Path(), {"--serial-port", "0", "--boot", "Shell.efi", "--", "-nostartup"});
  ASSERT_TRUE(Board.WaitForOutput("Shell>")) << Board.OutputSoFar();
  Board.Send("set M done\r");
  std::smatch Match;
  const std::string Log = ReadHostFile(State_.Path() / "serial.log");
  ASSERT_TRUE(std::regex_search(Log, Match, std::regex("serial port 0 on (/dev/pts/[0-9]+)"))) << Log;
  const std::string Pty = Match[1].str();

  const std::string Listed = Line(Board, "sermode");
  ASSERT_TRUE(std::regex_search(Listed, Match, std::regex("([0-9A-F]+)\\(([0-9A-F]{8})\\) - \\(115200, N, 8, 1\\)")))
      << Listed;
  const std::string Handle = Match[1].str();
  // Messages give the handle in two digits.
  const std::string Two = Handle.size() < 2 ? "0" + Handle : Handle;
  EXPECT_THAT(Line(Board, "sermode " + Handle + " 9600 E 7 2"), HasSubstr("Mode set on handle "));
  EXPECT_THAT(Line(Board, "sermode " + Handle), HasSubstr("- (9600, E, 7, 2)"));
  // Line control 7 bits, two stop bits, even parity; divisor 12 behind the latch.
  EXPECT_THAT(Line(Board, "mm F051300C -mmio -w 1 -n"), HasSubstr(": 0x1E"));
  Line(Board, "mm F051300C 9E -mmio -w 1 -n");
  EXPECT_THAT(Line(Board, "mm F0513000 -mmio -w 1 -n"), HasSubstr(": 0x0C"));
  EXPECT_THAT(Line(Board, "mm F0513004 -mmio -w 1 -n"), HasSubstr(": 0x00"));
  Line(Board, "mm F051300C 1E -mmio -w 1 -n");
  const std::string Stty = HostOutput("stty -F " + Pty + " -a");
  EXPECT_THAT(Stty, HasSubstr("speed 9600 baud"));
  EXPECT_THAT(Stty, ::testing::ContainsRegex("[^-]cstopb"));

  // Refused arguments and settings leave the port as it was.
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 9600 no 7 2"), "sermode: Invalid argument - 'no'\n");
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 9600 x 7 2"), "sermode: Invalid argument - 'x'\n");
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 9600 E 5 2"), "sermode: Invalid argument - '5'\n");
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 9600 E 4 1"),
            "sermode: One or more of the new settings is not supported on handle " + Two + ".\n");
  EXPECT_EQ(Line(Board, "echo %lasterror%"), "0x3\n");
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 1234 N 8 1"),
            "sermode: One or more of the new settings is not supported on handle " + Two + ".\n");
  EXPECT_EQ(Line(Board, "sermode " + Handle + " 9600 N 7 15"),
            "sermode: One or more of the new settings is not supported on handle " + Two + ".\n");
  EXPECT_THAT(Line(Board, "sermode " + Handle), HasSubstr("- (9600, E, 7, 2)"));
  EXPECT_THAT(Line(Board, "mm F051300C -mmio -w 1 -n"), HasSubstr(": 0x1E"));
  EXPECT_EQ(Line(Board, "sermode FF"), "sermode: No serial port or specified serial port found.\n");
  EXPECT_EQ(Line(Board, "sermode FF 9600 N 8 1"), "sermode: Handle FF is not a serial device handle.\n");
  EXPECT_EQ(Line(Board, "sermode FF 9600 N"), "sermode: Too few arguments.\n");
  EXPECT_EQ(Line(Board, "sermode FF 9600 N 8 1 1"), "sermode: Too many arguments.\n");

  // Mark and space parity stick the pty's parity bit at one (odd) or zero (even).
  EXPECT_THAT(Line(Board, "sermode " + Handle + " 9600 M 8 1"), HasSubstr("Mode set on handle "));
  const std::string Mark = HostOutput("stty -F " + Pty + " -a");
  EXPECT_THAT(Mark, ::testing::ContainsRegex("[^-]cmspar"));
  EXPECT_THAT(Mark, ::testing::ContainsRegex("[^-]parodd"));
  EXPECT_THAT(Line(Board, "sermode " + Handle + " 9600 S 8 1"), HasSubstr("Mode set on handle "));
  const std::string Space = HostOutput("stty -F " + Pty + " -a");
  EXPECT_THAT(Space, ::testing::ContainsRegex("[^-]cmspar"));
  EXPECT_THAT(Space, HasSubstr("-parodd"));
  EXPECT_THAT(Line(Board, "sermode " + Handle + " 9600 O 8 1"), HasSubstr("Mode set on handle "));
  EXPECT_THAT(HostOutput("stty -F " + Pty + " -a"), HasSubstr("-cmspar"));

  Board.Send("exit\r");
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
}

TEST_F(SerialPortBoardTest, WithoutPortsSermodeFindsNone)
{
  BoardProcess Board(State_.Path(), {"--boot", "Shell.efi", "--", "-nostartup"});
  ASSERT_TRUE(Board.WaitForOutput("Shell>")) << Board.OutputSoFar();
  Board.Send("set M done\r");
  EXPECT_EQ(Line(Board, "sermode"), "sermode: No serial ports found.\n");
  Board.Send("exit\r");
  EXPECT_EQ(Board.Wait().ExitCode, 0);
}

} // namespace
} // namespace Host::Test
