// Boot options written by an image through the boot manager library on the board: each
// run adds the next free number at the end of BootOrder, and the options are read back
// after the board restarts on the same state folder.
#include "BoardProcess.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <string>

namespace Host::Test {
namespace {

TEST(LoadOptionBoardTest, OptionsAreNumberedOrderedAndKeptAcrossRestarts)
{
  TempDir State;
  const char *Expected[] = {
      "Added Boot0000: Success\n1 boot options\nBoot0000 Probe option\n",
      "Added Boot0001: Success\n2 boot options\nBoot0000 Probe option\nBoot0001 Probe option\n",
      "Added Boot0002: Success\n3 boot options\nBoot0000 Probe option\nBoot0001 Probe option\n"
      "Boot0002 Probe option\n",
  };
  for (const char *Text : Expected) {
    const BoardResult Result = RunBoardProgram(State.Path(), {"--boot", "LoadOptionProbe.efi"});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_NE(WithoutEscapes(Result.Stdout).find(Text), std::string::npos) << WithoutEscapes(Result.Stdout);
  }
}

} // namespace
} // namespace Host::Test
