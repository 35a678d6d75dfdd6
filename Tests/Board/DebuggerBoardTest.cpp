// The board under a debugger: gdb stops in a shell command typed by a key script and
// names the command's function and source file, as it would for any program.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

TEST(DebuggerBoardTest, GdbBreaksInAShellCommandAndShowsItsSource)
{
  ASSERT_EQ(std::system("command -v gdb >/dev/null"), 0) << "gdb is missing: install the Debian package gdb";
  TempDir State;
  const auto Keys = State.Path() / "keys";
  std::ofstream(Keys) << "echo hello\n{wait 100ms}exit\n";
  const auto Output = State.Path() / "gdb.out";
  const std::string Command =
      "timeout 120 gdb -nx -batch -ex 'set breakpoint pending on' -ex 'break EchoCommandMain' -ex run -ex bt "
      "-ex 'info source' -ex kill --args '" +
      BoardProcess::Program().string() + "' --state '" + State.Path().string() + "' --boot Shell.efi --keys '" +
      Keys.string() + "' --manual-clock -- -nostartup >'" + Output.string() + "' 2>&1 </dev/null";
  std::system(Command.c_str());
  const std::string Text = ReadHostFile(Output);
  EXPECT_THAT(Text, HasSubstr("Breakpoint 1, EchoCommandMain")) << Text;
  EXPECT_THAT(Text, HasSubstr("in PromptAndRunOneLine")) << Text;
  EXPECT_THAT(Text, HasSubstr("ShellPkg/Library/UefiShellLevel3CommandsLib/Echo.cpp")) << Text;
}

} // namespace
} // namespace Host::Test
