// The file commands on the board: hostboard boots the shell with fs0: over a host folder,
// lines are typed at its prompt, and the screen and the folder are read back.
#include "BoardProcess.h"
#include "ScreenDump.h"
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

std::string ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path &Path, const std::string &Bytes)
{
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream Out(Path, std::ios::binary);
  Out << Bytes;
}

class FileCommandsBoardTest : public ::testing::Test {
protected:
  FileCommandsBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Types the lines at the prompt of fs0: and leaves the shell.
  BoardResult Type(const std::vector<std::string> &Lines)
  {
    std::string Keys = "fs0:\n";
    for (const std::string &Line : Lines) {
      // A backslash starts an escape in a key script.
      for (char Char : Line) {
        Keys += Char == '\\' ? std::string("\\\\") : std::string(1, Char);
      }
      Keys += "\n";
    }
    Keys += "exit\n";
    const auto KeyFile = State_.Path() / "keys.txt";
    WriteFile(KeyFile, Keys);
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

  TempDir State_;
};

TEST_F(FileCommandsBoardTest, TypedFileCommandsChangeTheFolderAndShowTheirResults)
{
  WriteFile(Fs() / "a.txt", "alpha");
  WriteFile(Fs() / "t" / "b.txt", "beta");
  const BoardResult Result =
      Type({"mkdir new\\deep", "cp a.txt new\\deep", "copy -r t new", "mv a.txt moved.txt", "ls new\\deep", "cd new",
            "cd", "cd ..", "rm -q new\\t", "attrib +r moved.txt", "attrib moved.txt", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_EQ(ReadFile(Fs() / "new" / "deep" / "a.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "a.txt"));
  EXPECT_EQ(ReadFile(Fs() / "moved.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "new" / "t"));
  EXPECT_THAT(Text, HasSubstr("Directory of: FS0:\\new\\deep"));
  EXPECT_THAT(Text, HasSubstr("1 File(s)           5 bytes"));
  EXPECT_THAT(Text, HasSubstr("Attrib:     R moved.txt"));
}

TEST_F(FileCommandsBoardTest, RefusedCommandsSetLastError)
{
  WriteFile(Fs() / "a.txt", "alpha");
  const BoardResult Result =
      Type({"cp missing.txt x", "echo %lasterror%", "rm fs0:\\", "echo %lasterror%", "ls -ax", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("cp: File not found - 'missing.txt'\n"));
  EXPECT_THAT(Text, HasSubstr("0xE\n"));
  EXPECT_THAT(Text, HasSubstr("Delete error.  Invalid target 'fs0:\\'\n"));
  EXPECT_THAT(Text, HasSubstr("ls: Invalid argument - '-ax'\n"));
  EXPECT_THAT(Text, HasSubstr("0x2\n"));
  EXPECT_EQ(ReadFile(Fs() / "a.txt"), "alpha");
}

TEST_F(FileCommandsBoardTest, OverwritePromptTakesTheTypedAnswer)
{
  WriteFile(Fs() / "a.txt", "new");
  WriteFile(Fs() / "b.txt", "old");
  WriteFile(Fs() / "c.txt", "old");
  const BoardResult Result = Type({"cp a.txt b.txt", "n", "cp a.txt c.txt", "y"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("Destination file already exists.  Overwrite? Yes, No, All, Cancel "));
  EXPECT_EQ(ReadFile(Fs() / "b.txt"), "old");
  EXPECT_EQ(ReadFile(Fs() / "c.txt"), "new");
}

TEST_F(FileCommandsBoardTest, VolumeLabelAndMappingsOfTheBoardsDisk)
{
  const BoardResult Result = Type({"vol -n BOARDVOL", "vol", "map -c", "md sub", "cd sub", "vol"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Volume BOARDVOL (rw)\n"));
  EXPECT_THAT(Text, HasSubstr("bytes total disk space\n"));
  // Shown after setting it, then from the root and from a subdirectory.
  size_t Shown = 0;
  for (size_t At = Text.find("Volume BOARDVOL (rw)\n"); At != std::string::npos;
       At = Text.find("Volume BOARDVOL (rw)\n", At + 1)) {
    Shown++;
  }
  EXPECT_EQ(Shown, 3u) << Text;
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "sub"));
  EXPECT_THAT(Text, HasSubstr("Alias(s):"));
}

} // namespace
} // namespace Host::Test
