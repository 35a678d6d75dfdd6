// Files and images reached through the shell protocol in the booted shell: the NUL
// device beside a file of that name, redirection to a new file, and an image that is no
// application.
#include "BoardProcess.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ShellProtocolBoardTest : public ::testing::Test {
protected:
  ShellProtocolBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  void PutFile(const std::string &Name, const std::string &Bytes) const
  {
    std::ofstream(Fs() / Name, std::ios::binary) << Bytes;
  }
  std::string FsFile(const std::string &Name) const
  {
    std::ifstream In(Fs() / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  // Types the lines at the prompt of fs0: and leaves the shell.
  BoardResult Type(const std::vector<std::string> &Lines)
  {
    return TypeAtShell(State_.Path(), Lines, {}, {"--screen-dump", ScreenFile().string()});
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

  TempDir State_;
};

TEST_F(ShellProtocolBoardTest, OutputToNulLeavesAFileOfThatNameAndANewFileIsMade)
{
  PutFile("NUL", "a file named NUL");
  const BoardResult Result = Type({"echo hidden > NUL", "echo hidden >> nul", "echo shown > new.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_EQ(FsFile("NUL"), "a file named NUL");
  EXPECT_EQ(FsFile("new.txt"), std::string("\xFF\xFEs\0h\0o\0w\0n\0\r\0\n\0", 16));
  const std::string Text = Screen();
  EXPECT_THAT(Text, Not(HasSubstr("\nhidden\n"))) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("Unable to redirect"))) << Text;
}

TEST_F(ShellProtocolBoardTest, ImageThatIsNoApplicationIsRefusedAndLastErrorSaysSo)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "TestDriver.efi", Fs() / "TestDriver.efi");
  const BoardResult Result = Type({"TestDriver.efi", "echo [%lasterror%]"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("The image is not an application.\n")) << Text;
  // EFI_UNSUPPORTED without its error bit.
  EXPECT_THAT(Text, HasSubstr("\n[0x3]\n")) << Text;
}

} // namespace
} // namespace Host::Test
