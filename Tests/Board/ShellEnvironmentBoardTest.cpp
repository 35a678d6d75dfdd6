// The shell's environment around a command line that an application runs with an
// environment of its own: what the line sees, what the shell has afterwards, and what
// the board still has when it is reset in the middle.
#include "BoardProcess.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr EFI_GUID kShellVariables = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
constexpr EFI_GUID kKeptAside = {0x3F1D7C52, 0x8A04, 0x4E6B, {0x91, 0x2E, 0x5C, 0xA8, 0x40, 0x17, 0xD3, 0x66}};

class ShellEnvironmentBoardTest : public ::testing::Test {
protected:
  ShellEnvironmentBoardTest()
  {
    std::filesystem::create_directories(Fs());
    std::filesystem::copy_file(BoardProcess::ImageDir() / "EnvProbe.efi", Fs() / "EnvProbe.efi");
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  BoardResult Type(const std::string &Keys)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    return RunBoardProgram(State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(),
                                           "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  }

  std::string Screen() const
  {
    const auto Dump = ReadScreenDump(ScreenFile());
    if (!Dump) {
      return "(no screen dump)";
    }
    std::string Text;
    for (unsigned Row = 0; Row < Dump->Rows; Row++) {
      const std::string Line = Dump->Line(Row);
      Text += Line;
      if (Line.size() < Dump->Columns) {
        Text += "\n";
      }
    }
    return Text;
  }

  // The variables under Vendor left in the state folder, with their attributes.
  std::map<std::u16string, std::pair<std::u16string, UINT32>> Stored(const EFI_GUID &Vendor)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    std::map<std::u16string, std::pair<std::u16string, UINT32>> Result;
    std::vector<CHAR16> Name(512, 0);
    EFI_GUID Guid = {};
    while (true) {
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (B.Variables().GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) {
        return Result;
      }
      if (std::memcmp(&Guid, &Vendor, sizeof(Guid)) != 0) {
        continue;
      }
      char16_t Data[256] = {};
      UINTN DataSize = sizeof(Data);
      UINT32 Attributes = 0;
      EXPECT_EQ(B.Variables().GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data), EFI_SUCCESS);
      Result[std::u16string(Name.data())] = {std::u16string(Data, DataSize / sizeof(char16_t)), Attributes};
    }
  }

  TempDir State_;
};

constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST_F(ShellEnvironmentBoardTest, LineSeesOnlyTheGivenEnvironmentAndTheShellGetsItsOwnBack)
{
  // ^% keeps the variables for the line that the application runs.
  const BoardResult Result = Type("fs0:\nset keep stored\nEnvProbe keep=given echo [^%keep^%]\n"
                                  "EnvProbe other=given echo [^%keep^%][^%other^%]\n"
                                  "echo after [%keep%][%other%]\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("[given]\n")) << Text;
  // The stored variable is not part of the given environment.
  EXPECT_THAT(Text, HasSubstr("[][given]\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("after [stored][]\n")) << Text;
  EXPECT_EQ(Stored(kShellVariables)[u"keep"], std::make_pair(std::u16string(u"stored"), kNonVolatile));
  EXPECT_TRUE(Stored(kKeptAside).empty());
}

TEST_F(ShellEnvironmentBoardTest, ResetWhileTheLineRunsLosesNoStoredVariable)
{
  // The nested shell resets the board; the shell that boots next has the stored
  // variables back, and the given ones are gone.
  const BoardResult Result = Type("fs0:\nset keep stored\nset -v passing volatile\nEnvProbe keep=given reset\n"
                                  "{wait 2s}fs0:\necho back [%keep%][%passing%]\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("back [stored][]\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("Execute="))) << Text;
  const auto Shell = Stored(kShellVariables);
  EXPECT_EQ(Shell.count(u"keep"), 1u);
  if (Shell.count(u"keep") == 1) {
    EXPECT_EQ(Shell.at(u"keep"), std::make_pair(std::u16string(u"stored"), kNonVolatile));
  }
  EXPECT_TRUE(Stored(kKeptAside).empty());
}

} // namespace
} // namespace Host::Test
