// Lines a user types or a script holds, and state the board finds, that once crashed the
// board, stopped it at an assertion, lost data or gave a wrong result: each now gives its
// command's result.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "Platform.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"
#include "Variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ShellFaultsBoardTest : public ::testing::Test {
protected:
  ShellFaultsBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }
  std::string Screen() const { return ScreenText(ScreenFile()); }
  std::string Serial() const { return ReadHostFile(State_.Path() / "serial.log"); }

  // Boots the shell with the board options Extra, types the lines at the prompt of fs0:
  // and leaves it.
  BoardResult Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Extra = {})
  {
    std::vector<std::string> After = {"--screen-dump", ScreenFile().string()};
    After.insert(After.end(), Extra.begin(), Extra.end());
    return TypeAtShell(State_.Path(), Literally(Lines), {}, After);
  }

  // The board ran the lines to the end: no crash, no assertion, no refused free.
  void ExpectCleanRun(const BoardResult &Result)
  {
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr << Screen();
    EXPECT_THAT(Serial(), Not(HasSubstr("ASSERT"))) << Serial();
  }

  TempDir State_;
};

struct ParseInputCase {
  const char *Name;
  std::vector<std::string> Lines;
};

void PrintTo(const ParseInputCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class ShellFaultsParseTest : public ShellFaultsBoardTest, public ::testing::WithParamInterface<ParseInputCase> {};

// Every way of handing parse its text gives the column of the table.
TEST_P(ShellFaultsParseTest, PrintsTheColumn)
{
  WriteHostFile(Fs() / "one.txt", "1");
  std::vector<std::string> Lines = {"ls -sfo one.txt > list.sfo", "ls -sfo one.txt >a lista.sfo",
                                    "ls -sfo one.txt >v v"};
  Lines.insert(Lines.end(), GetParam().Lines.begin(), GetParam().Lines.end());
  Lines.push_back("echo done");
  const BoardResult Result = Type(Lines);
  ExpectCleanRun(Result);
  const std::string Text = Screen();
  const std::string Typed = "FS0:\\> " + GetParam().Lines.back() + "\nFS0:\\one.txt\nFS0:\\> echo done\ndone\n";
  EXPECT_THAT(Text, HasSubstr(Typed)) << Text;
}

const ParseInputCase kParseInputCases[] = {
    {"File", {"parse list.sfo FileInfo 2"}},
    {"InputFile", {"parse FileInfo 2 < list.sfo"}},
    {"AsciiInputFile", {"parse FileInfo 2 <a lista.sfo"}},
    {"InputVariable", {"parse FileInfo 2 <v v"}},
    {"Pipe", {"ls -sfo one.txt | parse FileInfo 2"}},
    {"AsciiPipe", {"ls -sfo one.txt |a parse FileInfo 2"}},
    {"PipeTwice", {"ls -sfo one.txt | parse FileInfo 2", "ls -sfo one.txt | parse FileInfo 2"}},
};

INSTANTIATE_TEST_SUITE_P(Forms, ShellFaultsParseTest, ::testing::ValuesIn(kParseInputCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct ScriptFile {
  std::string Name;
  std::string Text;
};

struct ScriptTextCase {
  const char *Name;
  std::vector<ScriptFile> Scripts;  // put on fs0 first
  std::vector<std::string> Lines;   // typed at the FS0: prompt
  std::vector<std::string> Shown;   // texts the screen holds, in this order
  std::vector<std::string> Missing; // texts the screen does not hold
};

void PrintTo(const ScriptTextCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class ShellFaultsScriptTest : public ShellFaultsBoardTest, public ::testing::WithParamInterface<ScriptTextCase> {};

// What a script says gives the command's result, never an assertion.
TEST_P(ShellFaultsScriptTest, GivesTheResultWithoutAnAssertion)
{
  const ScriptTextCase &Case = GetParam();
  for (const ScriptFile &Script : Case.Scripts) {
    WriteHostFile(Fs() / Script.Name, Script.Text);
  }
  ExpectCleanRun(Type(Case.Lines));
  const std::string Text = Screen();
  size_t From = 0;
  for (const std::string &Shown : Case.Shown) {
    const size_t At = Text.find(Shown, From);
    ASSERT_NE(At, std::string::npos) << "missing, in order: " << Shown << "\n--- screen:\n" << Text;
    From = At + Shown.size();
  }
  for (const std::string &Missing : Case.Missing) {
    EXPECT_THAT(Text, Not(HasSubstr(Missing))) << Text;
  }
}

const ScriptTextCase kScriptTextCases[] = {
    {"ProfileWithoutProfilesVariable",
     {{"p.nsh", "@echo -off\r\nif profile(x) then\r\necho yes\r\nelse\r\necho no\r\nendif\r\n"}},
     {"p.nsh"},
     {"FS0:\\> p.nsh\nno\n"},
     {"yes\n"}},
    {"ExitOnTheLeftOfAPipe",
     {{"inner.nsh", "@echo -off\r\necho inner\r\n"},
      {"e.nsh", "@echo -off\r\nexit /b 3 | inner.nsh\r\necho after\r\n"}},
     {"e.nsh", "echo [%lasterror%]"},
     {"FS0:\\> e.nsh\nFS0:\\> echo [%lasterror%]\n[0x3]\n"},
     {"inner\n", "after\n"}},
    {"EmptyWordsJoinAsEmptyText",
     {{"first.nsh", "@echo -off\r\necho %1 is first\r\n"}},
     {"echo \"\" x", "first.nsh", "echo \"\"", "echo next"},
     {"FS0:\\> echo \"\" x\n x\n", "FS0:\\> first.nsh\n is first\n", "FS0:\\> echo \"\"\n\nFS0:\\> echo next\n"},
     {}},
    {"NegativeNumberIsAnInteger",
     {{"int.nsh", "@echo -off\r\nif isint(-5) then\r\necho integer\r\nelse\r\necho no integer\r\nendif\r\n"}},
     {"int.nsh"},
     {"FS0:\\> int.nsh\ninteger\n"},
     {"no integer"}},
    {"HelpWithSeveralSectionNames",
     {},
     {"help ls -section EXAMPLES NAME"},
     {"FS0:\\> help ls -section EXAMPLES NAME\nLists the contents of a directory or file information.\n  fs0:\\> ls"},
     {"No help could be found"}},
    {"OutputOntoAnEmptyDirectory",
     {},
     {"mkdir edir", "echo a > edir", "echo a >a edir", "cd edir"},
     {"FS0:\\> echo a > edir\nUnable to redirect file.\nCommand Error Status: Access Denied\n",
      "FS0:\\> echo a >a edir\nUnable to redirect file.\nCommand Error Status: Access Denied\n", "FS0:\\edir\\> "},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ShellFaultsScriptTest, ::testing::ValuesIn(kScriptTextCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct LineResult {
  std::string Line;
  std::string Shown; // what the line prints
  std::string LastError;
};

// Types each line followed by "echo [%lasterror%]" and checks what it printed and left.
void ExpectLineResults(const std::string &Text, const std::string &Prompt, const std::vector<LineResult> &Rows)
{
  for (const LineResult &Row : Rows) {
    const std::string Expected =
        Prompt + Row.Line + "\n" + Row.Shown + Prompt + "echo [%lasterror%]\n[" + Row.LastError + "]\n";
    EXPECT_THAT(Text, HasSubstr(Expected)) << Row.Line << "\n--- screen:\n" << Text;
  }
}

std::vector<std::string> WithLastError(const std::vector<LineResult> &Rows)
{
  std::vector<std::string> Lines;
  for (const LineResult &Row : Rows) {
    Lines.push_back(Row.Line);
    Lines.push_back("echo [%lasterror%]");
  }
  return Lines;
}

// A read-only file and a file on a read-only volume are copied from, and refused by rm,
// mv and touch with their read-only results; nothing is lost or changed.
TEST_F(ShellFaultsBoardTest, ReadOnlySourcesAreReadAndRefusedAsReadOnly)
{
  const auto Ro = State_.Path() / "ro";
  WriteHostFile(Fs() / "r.txt", "kept");
  WriteHostFile(Ro / "src.txt", "volume");
  const std::vector<LineResult> OnFs0 = {
      {"cp r.txt c.txt", "Copying FS0:\\r.txt -> FS0:\\c.txt\n- [ok]\n", "0x0"},
      {"rm r.txt", "rm: 'FS0:\\r.txt' is read-only\n", "0xF"},
      {"mv r.txt m.txt", "Cannot move to or from a read-only file or directory 'FS0:\\r.txt'\n", "0x2"},
      {"touch r.txt", "touch: Cannot open file - 'r.txt'\n", "0x0"},
  };
  const std::vector<LineResult> OnFs1 = {
      {"cp src.txt fs0:\\c2.txt", "Copying FS1:\\src.txt -> fs0:\\c2.txt\n- [ok]\n", "0x0"},
      {"rm src.txt", "Delete error.  Couldn't open file: Write Protected\n", "0xF"},
      {"mv src.txt s.txt", "Cannot move to or from a read-only file or directory 'FS1:\\src.txt'\n", "0x2"},
      {"touch src.txt", "touch: Cannot open file - 'src.txt'\n", "0xE"},
  };
  const std::vector<std::string> Volumes = {"--fs", Fs().string(), "--fs", Ro.string() + ",ro"};
  // One boot per volume, so that every line stays on the screen.
  std::vector<std::string> Lines = {"attrib +r r.txt", "cls"};
  for (const std::string &Line : WithLastError(OnFs0)) {
    Lines.push_back(Line);
  }
  ExpectCleanRun(Type(Lines, Volumes));
  ExpectLineResults(Screen(), "FS0:\\> ", OnFs0);
  Lines = {"fs1:", "cls"};
  for (const std::string &Line : WithLastError(OnFs1)) {
    Lines.push_back(Line);
  }
  ExpectCleanRun(Type(Lines, Volumes));
  ExpectLineResults(Screen(), "FS1:\\> ", OnFs1);
  EXPECT_EQ(ReadHostFile(Fs() / "r.txt"), "kept");
  EXPECT_EQ(ReadHostFile(Fs() / "c.txt"), "kept");
  EXPECT_EQ(ReadHostFile(Fs() / "c2.txt"), "volume");
  EXPECT_EQ(ReadHostFile(Ro / "src.txt"), "volume");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "m.txt"));
  EXPECT_FALSE(std::filesystem::exists(Ro / "s.txt"));
}

// The directory a drive was left in goes away (here removed from another drive): going
// back to the drive goes to its root, and the drive keeps working.
TEST_F(ShellFaultsBoardTest, ADriveWhoseDirectoryWentAwayGoesToItsRoot)
{
  const auto Other = State_.Path() / "other";
  std::filesystem::create_directories(Other);
  ExpectCleanRun(Type({"mkdir d", "cd d", "fs1:", "rm -q fs0:\\d", "fs0:", "echo [%cwd%]", "fs1:", "fs0:", "echo back"},
                      {"--fs", Fs().string(), "--fs", Other.string()}));
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS1:\\> fs0:\nFS0:\\> echo [%cwd%]\n[FS0:]\nFS0:\\> fs1:\nFS1:\\> fs0:\nFS0:\\> echo "
                              "back\nback\n"))
      << Text;
  EXPECT_FALSE(std::filesystem::exists(Fs() / "d"));
}

// A variable store written by another build may hold more than this board's store: its
// checksum is right, but it is set aside like a damaged store and the board boots empty.
TEST_F(ShellFaultsBoardTest, AStoreOverTheBoardsCapacityIsSetAside)
{
  const auto StoreFile = State_.Path() / Variables::kStoreFileName;
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    static constexpr EFI_GUID Vendor = {0x6C1F02A4, 0x5E37, 0x4B8D, {0x9A, 0x60, 0x13, 0xE2, 0x7F, 0x45, 0xC8, 0x0B}};
    const char Data[] = "one";
    ASSERT_EQ(B.Variables().SetVariable(u"Seed", &Vendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                        sizeof(Data), Data),
              EFI_SUCCESS);
  }
  // The store: a 16-byte header (magic, version, count), records of GUID, attributes,
  // name size and data size with the name and data, and a CRC-32 of all that.
  const std::string Seed = ReadHostFile(StoreFile);
  ASSERT_GT(Seed.size(), 40u);
  std::string Grown = Seed.substr(0, 16);
  const UINT32 Records = 9;
  std::memcpy(Grown.data() + 12, &Records, 4);
  for (UINT32 Index = 0; Index < Records; Index++) {
    Grown += Seed.substr(16, 20);
    const UINT32 Sizes[] = {6, 30000};
    Grown.append(reinterpret_cast<const char *>(Sizes), sizeof(Sizes));
    const char16_t Name[3] = {u'V', char16_t(u'0' + Index), 0};
    Grown.append(reinterpret_cast<const char *>(Name), sizeof(Name));
    Grown.append(30000, char(Index));
  }
  const UINT32 Crc = Platform::Crc32(Grown.data(), Grown.size());
  Grown.append(reinterpret_cast<const char *>(&Crc), 4);
  WriteHostFile(StoreFile, Grown);

  const BoardResult Result = Type({"echo booted"});
  ExpectCleanRun(Result);
  EXPECT_THAT(Screen(), HasSubstr("FS0:\\> echo booted\nbooted\n")) << Screen();
  EXPECT_THAT(Result.Stderr, HasSubstr("is damaged; kept as")) << Result.Stderr;
  EXPECT_TRUE(ReadHostFile(StoreFile.string() + ".corrupt") == Grown) << "the store set aside is not the one found";
}

} // namespace
} // namespace Host::Test
