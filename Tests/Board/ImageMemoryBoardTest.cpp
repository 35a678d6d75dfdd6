// What an application still holds when it ends is reported on the board's standard error,
// and only what its own code took: the shell's blocks taken for its pipes and redirections
// while the application runs are the shell's.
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

class ImageMemoryBoardTest : public ::testing::Test {
protected:
  ImageMemoryBoardTest()
  {
    std::filesystem::create_directories(Fs());
    for (const char *Image : {"ArgsProbe.efi", "LeakProbe.efi"}) {
      std::filesystem::copy_file(BoardProcess::ImageDir() / Image, Fs() / Image);
    }
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell, types Line at the prompt of fs0: and leaves.
  BoardResult Type(const std::string &Line)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\n" << Line << "\nexit\n";
    return RunBoardProgram(State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(),
                                           "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  }

  TempDir State_;
};

struct LedgerCase {
  const char *Line;
  const char *Shows;  // on the screen, after the line
  const char *Report; // the one report on standard error; null for none
};

constexpr LedgerCase kLedgerCases[] = {
    {"ArgsProbe.efi a | echo x", "x\n", nullptr},
    {"ArgsProbe.efi b >v out", "", nullptr},
    {"LeakProbe.efi", "", "hostboard: LeakProbe.efi still holds 1 pool block (24 bytes) and 0 pages\n"},
    {"LeakProbe.efi | echo y", "y\n", "hostboard: LeakProbe.efi still holds 1 pool block (24 bytes) and 0 pages\n"},
    {"LeakProbe.efi >v out", "", "hostboard: LeakProbe.efi still holds 1 pool block (24 bytes) and 0 pages\n"},
};

TEST_F(ImageMemoryBoardTest, AnEndedApplicationIsChargedOnlyWithWhatItsOwnCodeTook)
{
  for (const LedgerCase &Case : kLedgerCases) {
    SCOPED_TRACE(Case.Line);
    const BoardResult Result = Type(Case.Line);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Screen = ScreenText(ScreenFile());
    EXPECT_THAT(Screen, HasSubstr(std::string(Case.Line) + "\n" + Case.Shows)) << Screen;
    if (Case.Report == nullptr) {
      EXPECT_THAT(Result.Stderr, Not(HasSubstr("still holds"))) << Result.Stderr;
      continue;
    }
    EXPECT_EQ(Result.Stderr, Case.Report);
  }
}

} // namespace
} // namespace Host::Test
