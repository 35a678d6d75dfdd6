// Forms on the board before the front page: the form probe driver started at boot
// publishes its form sets, FormOpen.efi typed at the shell lists them with their titles,
// GUIDs and owners' device paths, and without a display engine says it cannot show one.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FormOpenBoardTest : public ::testing::Test {
protected:
  FormOpenBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs() / "FormOpen.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell with the form probe driver (and without the dispatch list's drivers
  // when asked), types Lines at fs0: and leaves.
  BoardResult Type(const std::string &Lines, bool DispatchList = true)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\n" << Lines << "exit\n";
    std::vector<std::string> Arguments = {"--driver",       "FormProbe.efi",  "--boot",
                                          "Shell.efi",      "--manual-clock", "--keys",
                                          KeyFile.string(), "--screen-dump",  ScreenFile().string()};
    if (!DispatchList) {
      Arguments.insert(Arguments.begin(), "--no-drivers");
    }
    Arguments.insert(Arguments.end(), {"--", "-nostartup"});
    return RunBoardProgram(State_.Path(), Arguments);
  }

  TempDir State_;
};

TEST_F(FormOpenBoardTest, ListsThePublishedFormSetsWithTitleGuidAndOwner)
{
  const BoardResult Result = Type("FormOpen.efi\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());
  EXPECT_TRUE(std::regex_search(Screen, std::regex(" [0-9]+\\. Form Probe Settings "
                                                   "\\{C3A81F40-5D2E-4B77-9C14-6A0E523B7101\\}\n"
                                                   "    VenHw\\(c3a81f40-5d2e-4b77-9c14-6a0e523b7101\\)\n")))
      << Screen;
  EXPECT_TRUE(std::regex_search(Screen, std::regex(" [0-9]+\\. Form Probe Variable "
                                                   "\\{C3A81F41-5D2E-4B77-9C14-6A0E523B7101\\}\n"
                                                   "    VenHw\\(c3a81f41-5d2e-4b77-9c14-6a0e523b7101\\)\n")))
      << Screen;
  // The set of the boot maintenance class, on a handle of its own with a device path.
  EXPECT_TRUE(std::regex_search(Screen, std::regex(" [0-9]+\\. Form Probe Boot Maintenance "
                                                   "\\{C3A81F45-5D2E-4B77-9C14-6A0E523B7101\\}\n"
                                                   "    VenHw\\(c3a81f45-5d2e-4b77-9c14-6a0e523b7101\\)\n")))
      << Screen;
  EXPECT_THAT(ReadHostFile(State_.Path() / "serial.log"), HasSubstr("FormProbe: form sets published (Success)"));
}

TEST_F(FormOpenBoardTest, ListsTheHardwareDescriptionFormOfTheDispatchedLeafmount)
{
  const BoardResult Result = Type("FormOpen.efi\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());
  EXPECT_TRUE(std::regex_search(Screen, std::regex(" [0-9]+\\. O/S Hardware Description Selection "
                                                   "\\{2B7A240D-D5AD-4FD6-BE1C-DFA4415F5526\\}\n"
                                                   "    VenHw\\(2b7a240d-d5ad-4fd6-be1c-dfa4415f5526\\)\n")))
      << Screen;
}

TEST_F(FormOpenBoardTest, OpeningAFormSetWithoutADisplayEngineSaysSo)
{
  // Without the dispatch list no display engine is started.
  const BoardResult Result = Type("FormOpen.efi C3A81F41-5D2E-4B77-9C14-6A0E523B7101\n"
                                  "echo [%lasterror%]\n"
                                  "FormOpen.efi 99\n"
                                  "FormOpen.efi C3A81F41-5D2E-4B77-9C14-6A0E523B7101 zz\n",
                                  false);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Screen = ScreenText(ScreenFile());
  EXPECT_THAT(Screen, HasSubstr("No display engine is installed: forms cannot be shown.\n"
                                "FS0:\\> echo [%lasterror%]\n[0x3]\n"));
  EXPECT_THAT(Screen, HasSubstr("No form set '99'.\n"));
  EXPECT_THAT(Screen, HasSubstr("Bad form id 'zz'.\n"));
  // Nothing was shown, so the probe's store was never read.
  EXPECT_THAT(ReadHostFile(State_.Path() / "serial.log"), Not(HasSubstr("ExtractConfig")));
}

} // namespace
} // namespace Host::Test
