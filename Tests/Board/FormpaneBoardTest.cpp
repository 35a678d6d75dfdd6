// The display engine on the board: FormOpen.efi typed at the shell opens a form set
// through the board's browser, Formpane draws it and runs its keys; each step's screen
// is compared cell by cell (characters, attributes, wide cells) with the snapshot kept
// beside this test.
#include "BoardProcess.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kSnapshots = FORMPANE_SNAPSHOTS;

std::string ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string &Text)
{
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Result.push_back(Line);
  }
  return Result;
}

class FormpaneBoardTest : public ::testing::Test {
protected:
  FormpaneBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs() / "FormOpen.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell, types Keys at fs0: and leaves the shell.
  BoardResult Run(const std::string &Keys, std::vector<std::string> Options = {})
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\n" << Keys << "exit\n";
    for (const std::string Flag : {std::string("--boot"), std::string("Shell.efi"), std::string("--manual-clock"),
                                   std::string("--keys"), KeyFile.string(), std::string("--screen-dump"),
                                   ScreenFile().string(), std::string("--"), std::string("-nostartup")}) {
      Options.push_back(Flag);
    }
    return RunBoardProgram(State_.Path(), Options);
  }

  // "PlatformLang" stored before the boot, as the front page would choose it.
  void ChoosePlatformLang(const std::string &Language)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board Before(Options);
    ASSERT_EQ(Before.Variables().SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             Language.size() + 1, Language.c_str()),
              EFI_SUCCESS);
  }

  // The snapshot NAME the key script took, as the screen dump writes it.
  std::string Snapshot(const std::string &Name) const { return ReadFile(State_.Path() / Name); }

  // Compares snapshot NAME with the one kept beside the test; the first differing cell
  // is named. FORMPANE_WRITE_SNAPSHOTS=1 writes the kept ones anew.
  void ExpectSnapshot(const std::string &Name) const
  {
    const std::string Actual = Snapshot(Name);
    ASSERT_FALSE(Actual.empty()) << "no snapshot " << Name << " was taken";
    const auto Kept = kSnapshots / (Name + ".txt");
    if (std::getenv("FORMPANE_WRITE_SNAPSHOTS") != nullptr) {
      std::ofstream(Kept, std::ios::binary) << Actual;
      return;
    }
    const std::string Expected = ReadFile(Kept);
    if (Actual == Expected) {
      return;
    }
    const auto Want = Lines(Expected);
    const auto Got = Lines(Actual);
    for (size_t Line = 0; Line < Want.size() || Line < Got.size(); Line++) {
      const std::string W = Line < Want.size() ? Want[Line] : "(none)";
      const std::string G = Line < Got.size() ? Got[Line] : "(none)";
      if (W != G) {
        ADD_FAILURE() << "snapshot " << Name << " differs in dump line " << Line << ":\n  kept: " << W
                      << "\n  seen: " << G << "\nscreen now:\n"
                      << Actual;
        return;
      }
    }
  }

  TempDir State_;
};

TEST_F(FormpaneBoardTest, LeafmountFormIsDrawnAndEscReturnsToTheShell)
{
  const BoardResult Result = Run("FormOpen.efi 1\n{snap leafmount-form}{esc}{snap leafmount-left}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  ExpectSnapshot("leafmount-form");
  const auto Form = ReadScreenDump(State_.Path() / "leafmount-form");
  ASSERT_TRUE(Form.has_value());
  EXPECT_EQ(Form->Line(1), "│                     O/S Hardware Description Selection                       │");
  EXPECT_EQ(Form->Line(4), "   O/S Hardware Description   <Device Tree>              Select the hardware");
  EXPECT_EQ(Form->Attributes[4][30], 0x07u) << "the highlighted value";
  EXPECT_EQ(Form->Attributes[0][0], 0x1Fu) << "the title box";
  EXPECT_EQ(Form->Line(21), "│                         F9=Reset to Defaults      F10=Save                   │");
  const auto Left = ReadScreenDump(State_.Path() / "leafmount-left");
  ASSERT_TRUE(Left.has_value());
  EXPECT_EQ(Left->Line(0), "SendForm: Success, action request 0");
  EXPECT_EQ(Left->Line(1), "FS0:\\>");
}

TEST_F(FormpaneBoardTest, HotKeyHelpFollowsPlatformLang)
{
  ChoosePlatformLang("fr-FR");
  const BoardResult Result = Run("FormOpen.efi 1\n{snap leafmount-fr}{esc}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Form = ReadScreenDump(State_.Path() / "leafmount-fr");
  ASSERT_TRUE(Form.has_value());
  EXPECT_THAT(Form->Line(21), HasSubstr("F9=Reset à Défauts"));
  EXPECT_THAT(Form->Line(21), HasSubstr("F10=Économiser"));
  EXPECT_THAT(Form->Line(22), HasSubstr("<Enter>=Choisir l'Entrée"));
  EXPECT_THAT(Form->Line(22), HasSubstr("Esc=Sortir"));
}

TEST_F(FormpaneBoardTest, F10AsksBeforeSavingAndNRedrawsTheForm)
{
  const BoardResult Result = Run("FormOpen.efi 1\n{f10}{snap save-asked}n{snap save-declined}{esc}");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  ExpectSnapshot("save-asked");
  const std::string Asked = ScreenText(State_.Path() / "save-asked");
  EXPECT_THAT(Asked, HasSubstr("Save configuration changes?"));
  EXPECT_THAT(Asked, HasSubstr("Press 'Y' to confirm, 'N'/'ESC' to ignore."));
  // N puts the form back as it was first drawn.
  EXPECT_EQ(Snapshot("save-declined"), ReadFile(kSnapshots / "leafmount-form.txt"));
}

} // namespace
} // namespace Host::Test
