// The text editor in the booted shell: keys typed into edit, and the files it saves, the
// screen grid it leaves and the shell's answers read back.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr unsigned kColumns = 80;
// The keys after it wait for the shell's prompt on fs0:.
const std::string kPrompt = "{wait \"FS0:\\\\>\" 10s}";
constexpr unsigned kLastRow = 24;

// UTF-16LE with its byte-order mark, for ASCII text.
std::string Ucs2(const std::string &Text)
{
  std::string Bytes = "\xFF\xFE";
  for (const char Char : Text) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

using EditRun = ScreenSession;

class EditBoardTest : public ::testing::Test {
protected:
  std::filesystem::path Fs() const { return Volume_.Path(); }

  // Boots the shell, goes to fs0: and types Keys. A script that ends in the editor
  // leaves the board polling until it is stopped.
  EditRun Boot(const std::string &Keys, int ExitCode, std::vector<std::string> Options = {})
  {
    if (Options.empty()) {
      Options = {"--fs", Fs().string()};
    }
    return BootShellOnScreen(State_.Path(), Keys, ExitCode, Options);
  }

  // Keys that open the editor on Name once the shell is at fs0:.
  static std::string Open(const std::string &Name) { return "edit " + Name + "\n{wait \"UEFI EDIT\" 10s}"; }

  TempDir State_;
  TempDir Volume_;
};

TEST_F(EditBoardTest, TypedTextIsSavedWithF2AndTheEditorLeftWithF3)
{
  const EditRun Run = Boot("fs0:\n" + Open("a.txt") + "hello\nworld{f2}\n{f3}echo %lasterror%\nexit\n", 0);
  // A new buffer is UCS-2 and its lines end with CR LF.
  EXPECT_EQ(HostOutput("od -c " + (Fs() / "a.txt").string(), HostErrors::Shown),
            "0000000 377 376   h  \\0   e  \\0   l  \\0   l  \\0   o  \\0  \\r  \\0  \\n  \\0\n"
            "0000020   w  \\0   o  \\0   r  \\0   l  \\0   d  \\0\n"
            "0000032\n");
  EXPECT_THAT(Run.Output, HasSubstr("echo %lasterror%\n0x0\n"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "EditSave0.tmp"));
}

TEST_F(EditBoardTest, FilesAreSavedBackByteForByte)
{
  struct Case {
    const char *Name;
    std::string Bytes;
  };
  const std::vector<Case> Cases = {
      {"lf.txt", "one\ntwo\n"},
      {"cr.txt", "one\rtwo\r"},
      {"crlf.txt", "one\r\ntwo\r\n"},
      {"lfcr.txt", "a\n\rb"},
      {"mixed.txt", "a\nb\r\nc\rd\n\re\n"},
      {"nolast.txt", "one\ntwo"},
      {"trail.txt", "x\r\n"},
      {"ucs2.txt", Ucs2("alpha\r\nbeta\n")},
      {"empty.txt", ""},
      {"one.txt", "z"},
      {"nul.txt", std::string("a\0b\nc", 5)},
  };
  std::string Keys = "fs0:\n";
  for (const Case &C : Cases) {
    WriteHostFile(Fs() / C.Name, C.Bytes);
    // F2 and Enter save under the same name, unchanged but written.
    Keys += Open(C.Name) + "{f2}\n{f3}" + kPrompt;
  }
  Keys += "exit\n";
  const auto Before = std::filesystem::file_time_type::clock::now();
  Boot(Keys, 0);
  for (const Case &C : Cases) {
    EXPECT_EQ(ReadHostFile(Fs() / C.Name), C.Bytes) << C.Name;
  }
  EXPECT_GE(std::filesystem::last_write_time(Fs() / "lf.txt"), Before - std::chrono::seconds(2));
  EXPECT_EQ(HostOutput("iconv -f UTF-16 -t UTF-8 " + (Fs() / "ucs2.txt").string(), HostErrors::Shown),
            "alpha\r\nbeta\n");
}

TEST_F(EditBoardTest, EditedLinesKeepTheirFormat)
{
  WriteHostFile(Fs() / "lf.txt", "a\nb\n");
  WriteHostFile(Fs() / "wide.txt", Ucs2("first\r\nsecond"));
  WriteHostFile(Fs() / "odd.txt", Ucs2("abc") + "x");
  const EditRun Run = Boot("fs0:\n" + Open("lf.txt") + "{pgdn}c\nd{f2}\n{f3}" + kPrompt + Open("wide.txt") +
                               "{down}{end}!{f2}\n{f3}" + kPrompt + "edit odd.txt\necho %lasterror%\nexit\n",
                           0);
  // A line typed after LF lines is saved with LF.
  EXPECT_EQ(ReadHostFile(Fs() / "lf.txt"), "a\nb\nc\nd");
  EXPECT_EQ(HostOutput("iconv -f UTF-16 -t UTF-8 " + (Fs() / "wide.txt").string(), HostErrors::Shown),
            "first\r\nsecond!");
  EXPECT_EQ(ReadHostFile(Fs() / "wide.txt").substr(0, 2), "\xFF\xFE");
  // A UCS-2 file of odd size is refused and left alone.
  EXPECT_THAT(Run.Output, HasSubstr("edit: File Format Wrong\n"));
  EXPECT_THAT(Run.Output, HasSubstr("echo %lasterror%\n0x3\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "odd.txt"), Ucs2("abc") + "x");
}

// The editor's frame on an 80 x 25 screen, as a user meets it.
TEST_F(EditBoardTest, TheScreenShowsTitleTextAndStatusWithoutScrolling)
{
  WriteHostFile(Fs() / "abcdefghijklmnop.txt", "50%H off\n100%% ^%N sure\n");
  // The script ends in the editor: the board stops once the editor has polled long
  // enough with no key left.
  const EditRun Run = Boot("fs0:\n" + Open("abcdefghijklmnop.txt") + "{down}{end}!", 3);
  EXPECT_THAT(Run.Result.Stderr, HasSubstr("polled the keyboard"));
  const ScreenDump &Screen = Run.Screen;
  ASSERT_EQ(Screen.Rows, 25u);
  EXPECT_EQ(Screen.Line(0), "UEFI EDIT abcdefghijklmnop.txt        ASCII                Modified");
  for (unsigned Column = 0; Column < kColumns; Column++) {
    EXPECT_EQ(Screen.Attributes[0][Column], 0x70u) << Column;
  }
  EXPECT_EQ(Screen.Line(1), "50%H off");
  EXPECT_EQ(Screen.Line(2), "100%% ^%N sure!");
  EXPECT_EQ(Screen.Line(3), "");
  for (unsigned Column = 0; Column < kColumns; Column++) {
    EXPECT_EQ(Screen.Attributes[1][Column], 0x07u) << Column;
  }
  const std::string Status = Screen.Text[kLastRow];
  EXPECT_EQ(Status.substr(0, 5), " 2,16");
  EXPECT_EQ(Status.substr(59, 20), "|INS|   Help: Ctrl-E");
  for (unsigned Column = 0; Column + 1 < kColumns; Column++) {
    EXPECT_EQ(Screen.Attributes[kLastRow][Column], 0x70u) << Column;
  }
  // The last cell is never written, so the screen never scrolls.
  EXPECT_EQ(Screen.Attributes[kLastRow][kColumns - 1], 0x07u);
  EXPECT_EQ(Status.size() > kColumns - 1 ? Status[kColumns - 1] : ' ', ' ');
  EXPECT_EQ(Screen.CursorColumn, 15u);
  EXPECT_EQ(Screen.CursorRow, 2u);
  EXPECT_TRUE(Screen.CursorVisible);
  // The shell's output before the editor is gone: nothing scrolled the editor's rows.
  EXPECT_THAT(Screen.JoinedText(), Not(HasSubstr("FS0:")));
}

TEST_F(EditBoardTest, ALongNameIsCutAndALoadReportsItsLines)
{
  WriteHostFile(Fs() / "abcdefghijklmnopq.txt", "one\ntwo\nthree");
  const EditRun Run = Boot("fs0:\n" + Open("abcdefghijklmnopq.txt"), 3);
  EXPECT_EQ(Run.Screen.Line(0), "UEFI EDIT abcdefghijklmnopq...        ASCII");
  EXPECT_EQ(Run.Screen.Line(kLastRow).substr(0, 23), " 1,1       3 Lines Read");
  EXPECT_EQ(Run.Screen.Line(3), "three");
}

// The save prompt shows the whole name up to 49 characters; a longer one its first 46
// and "...".
TEST_F(EditBoardTest, TheSavePromptCutsANameOfFiftyCharacters)
{
  struct Case {
    std::string Name;
    std::string Shown;
  };
  const std::string Long = std::string(46, 'a') + "bcde.txt";
  const std::vector<Case> Cases = {
      {std::string(45, 'n') + ".txt", std::string(45, 'n') + ".txt]"},
      {std::string(46, 'm') + ".txt", std::string(46, 'm') + "...]"},
      {Long, std::string(46, 'a') + "...]"},
  };
  for (const Case &C : Cases) {
    WriteHostFile(Fs() / C.Name, "text\n");
    const EditRun Run = Boot("fs0:\n" + Open(C.Name) + "{f2}", 3);
    EXPECT_EQ(Run.Screen.Line(kLastRow), "File to Save: [" + C.Shown) << C.Name.size();
  }
}

TEST_F(EditBoardTest, HelpShowsWithCtrlEAndLeavesWithCtrlW)
{
  WriteHostFile(Fs() / "h.txt", "text\n");
  const EditRun InHelp = Boot("fs0:\n" + Open("h.txt") + "{ctrl-e}", 3);
  EXPECT_THAT(InHelp.Screen.JoinedText(), HasSubstr("Use Ctrl-W to exit this help"));
  EXPECT_THAT(InHelp.Screen.JoinedText(), HasSubstr("Ctrl-G          F1              Go To Line"));
  const EditRun Left = Boot("fs0:\n" + Open("h.txt") + "{ctrl-e}x{ctrl-w}", 3);
  EXPECT_THAT(Left.Screen.JoinedText(), Not(HasSubstr("Use Ctrl-W")));
  EXPECT_EQ(Left.Screen.Line(1), "text");
}

// Every Ctrl command as the board's terminal sends it: the control character with Ctrl.
// The shell pauses its output on Ctrl-S as the key arrives, and the key that ends the
// pause is its own: Ctrl-S comes once the keys before it are read, and a blank after it
// ends the pause.
TEST_F(EditBoardTest, EveryCtrlCommandWorksWithTheBoardsKeys)
{
  WriteHostFile(Fs() / "c.txt", "one\ntwo\nthree\n");
  WriteHostFile(Fs() / "b.txt", "b\n");
  const EditRun Run = Boot("fs0:\n" + Open("c.txt") +
                               "{ctrl-g}3\n"                  // Go To Line 3
                               "{ctrl-k}"                     // cut "three"
                               "{ctrl-g}1\n"                  // back to line 1
                               "{ctrl-u}"                     // paste it above "one"
                               "{ctrl-f}two\nn"               // find "two", no next
                               "{ctrl-r}o\n0\na"              // replace every "o" from there by "0"
                               "{ctrl-e}{ctrl-w}"             // help and back
                               "{ctrl-t}"                     // ASCII to UNICODE
                               "{wait 100ms}{ctrl-s} \n"      // save under its name
                               "{ctrl-o}b.txt\n"              // open another file
                               "\tX\n{wait 100ms}{ctrl-s} \n" // Tab does nothing, Enter splits
                               "{ctrl-q}" +
                               kPrompt + "exit\n",
                           0);
  EXPECT_EQ(HostOutput("iconv -f UTF-16 -t UTF-8 " + (Fs() / "c.txt").string(), HostErrors::Shown),
            "three\none\ntw0\n");
  EXPECT_EQ(ReadHostFile(Fs() / "b.txt"), "X\nb\n");
}

TEST_F(EditBoardTest, FunctionKeysAndTheirMessages)
{
  WriteHostFile(Fs() / "f.txt", "alpha\nbeta\n");
  // F10 switches the type like F9; F11 is no command; F1 to a line that is not there.
  const EditRun Run = Boot("fs0:\n" + Open("f.txt") + "{f10}{f11}", 3);
  EXPECT_THAT(Run.Screen.Line(0), HasSubstr("UNICODE"));
  EXPECT_THAT(Run.Screen.Line(kLastRow), HasSubstr("Unknown Command"));
  const EditRun NoLine = Boot("fs0:\n" + Open("f.txt") + "{f1}9\n", 3);
  EXPECT_THAT(NoLine.Screen.Line(kLastRow), HasSubstr("No Such Line"));
  const EditRun Prompt = Boot("fs0:\n" + Open("f.txt") + "{f4}", 3);
  EXPECT_EQ(Prompt.Screen.Line(kLastRow), "Enter Search String:");
}

TEST_F(EditBoardTest, SavingOverAReadOnlyFileIsRefused)
{
  WriteHostFile(Fs() / "a.txt", "mine\n");
  WriteHostFile(Fs() / "locked.txt", "keep\n");
  const EditRun Run = Boot("fs0:\nattrib +r locked.txt\n" + Open("a.txt") + "X{f2}locked.txt\n", 3);
  EXPECT_THAT(Run.Screen.Line(kLastRow), HasSubstr("Access Denied - Read Only"));
  EXPECT_EQ(ReadHostFile(Fs() / "locked.txt"), "keep\n");
  EXPECT_EQ(ReadHostFile(Fs() / "a.txt"), "mine\n");
}

TEST_F(EditBoardTest, AVolumeThatFillsDuringASaveKeepsTheOriginal)
{
  std::string Original;
  for (int Line = 0; Line < 100; Line++) {
    Original += "line " + std::to_string(Line) + " of a file that nearly fills its volume\n";
  }
  const auto Config = State_.Path() / "board.conf";
  WriteHostFile(Config, "[folder]\npath = " + Fs().string() +
                            "\nsize-limit = " + std::to_string(Original.size() + 1000) + "\n");
  WriteHostFile(Fs() / "big.txt", Original);
  const EditRun Run = Boot("fs0:\n" + Open("big.txt") + "more{f2}\n", 3, {"--config", Config.string()});
  EXPECT_EQ(ReadHostFile(Fs() / "big.txt"), Original);
  // The editor is still open with the edit.
  EXPECT_THAT(Run.Screen.Line(0), HasSubstr("Modified"));
  EXPECT_THAT(Run.Screen.Line(kLastRow), HasSubstr("Write File Failed"));
  EXPECT_EQ(Run.Screen.Line(1).substr(0, 10), "moreline 0");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Fs()), std::filesystem::directory_iterator()), 1);
}

// A NUL read from a file is a character of its line: search and replace see past it.
TEST_F(EditBoardTest, SearchAndReplaceSeeTheTextAfterANul)
{
  const std::string Text("a\0foo\nbar foo\n", 14);
  WriteHostFile(Fs() / "n.txt", Text);
  const EditRun Found = Boot("fs0:\n" + Open("n.txt") + "{ctrl-f}foo\n", 3);
  EXPECT_EQ(Found.Screen.Line(kLastRow), "Find Next (Yes/No) ?");
  EXPECT_EQ(Found.Screen.CursorColumn, 2u);
  EXPECT_EQ(Found.Screen.CursorRow, 1u);
  Boot("fs0:\n" + Open("n.txt") + "{ctrl-f}foo\nn{ctrl-r}foo\nX\na{f2}\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "n.txt"), std::string("a\0X\nbar X\n", 10));
}

// The shell's page-break flag holds no row of the editor's screen.
TEST_F(EditBoardTest, ThePageBreakFlagLeavesTheScreenWhole)
{
  std::string Text;
  for (int Line = 1; Line <= 60; Line++) {
    Text += "line " + std::to_string(Line) + "\n";
  }
  WriteHostFile(Fs() / "p.txt", Text);
  const EditRun Run = Boot("fs0:\n" + Open("-b p.txt") + "{pgdn}{pgdn}", 3);
  EXPECT_EQ(Run.Screen.Line(0), "UEFI EDIT p.txt                       ASCII");
  EXPECT_EQ(Run.Screen.Line(1), "line 47");
  EXPECT_EQ(Run.Screen.Line(14), "line 60");
  EXPECT_EQ(Run.Screen.Line(15), "");
  EXPECT_EQ(Run.Screen.Line(kLastRow).substr(0, 5), " 47,1");
}

// The terminal's mouse starts at its top left cell and the editor's pointer on the first
// text row: 3 columns right and 2 rows down is the fourth character of the third line.
TEST_F(EditBoardTest, AMouseClickMovesTheCursor)
{
  WriteHostFile(Fs() / "m.txt", "first\nsecond\nthird\n");
  const EditRun Run = Boot("fs0:\n" + Open("m.txt") + "{mouse 3 2 left}Z{f2}\n{f3}" + kPrompt + "exit\n", 0,
                           {"--fs", Fs().string(), "--mouse"});
  EXPECT_EQ(ReadHostFile(Fs() / "m.txt"), "first\nsecond\nthiZrd\n");
  // Without --mouse there is no pointer, and the reports move nothing.
  WriteHostFile(Fs() / "m.txt", "first\nsecond\nthird\n");
  Boot("fs0:\n" + Open("m.txt") + "{mouse 3 2 left}Z{f2}\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "m.txt"), "Zfirst\nsecond\nthird\n");
}

// Opening a new name only proves it usable: the folders the proof makes on the way go
// again, the ones that were there stay; saving then makes the folders it needs.
TEST_F(EditBoardTest, ANewNameInMissingFoldersLeavesNoFolderUntilSaved)
{
  std::filesystem::create_directories(Fs() / "keep");
  const EditRun Run = Boot("fs0:\n" + Open("missing\\\\x.txt") + "{f3}" + kPrompt + Open("keep\\\\new\\\\x.txt") +
                               "{f3}" + kPrompt + Open("made\\\\y.txt") + "hi{f2}\n{f3}" + kPrompt + "exit\n",
                           0);
  EXPECT_THAT(Run.Output, Not(HasSubstr("Access Denied")));
  EXPECT_THAT(Run.Output, Not(HasSubstr("Invalid File Name")));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "missing"));
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "keep"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "keep" / "new"));
  EXPECT_EQ(ReadHostFile(Fs() / "made" / "y.txt"), Ucs2("hi"));
}

// A folder that is there stays, whatever characters its name holds: one whose name a
// search would read as a pattern is there all the same.
TEST_F(EditBoardTest, ANewNameInAFolderWithPatternCharactersKeepsTheFolder)
{
  std::filesystem::create_directories(Fs() / "a[1]");
  std::filesystem::create_directories(Fs() / "b[2]");
  WriteHostFile(Fs() / "b[2]" / "old.txt", "old");
  const EditRun Run = Boot(
      "fs0:\n" + Open("a[1]\\\\x.txt") + "{f3}" + kPrompt + Open("b[2]\\\\y.txt") + "{f3}" + kPrompt + "exit\n", 0);
  EXPECT_THAT(Run.Output, Not(HasSubstr("Access Denied")));
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "a[1]"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "a[1]" / "x.txt"));
  EXPECT_EQ(ReadHostFile(Fs() / "b[2]" / "old.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "b[2]" / "y.txt"));
}

// A file that is there but fails to open is no new name: it is never deleted to prove
// one. Whichever of the first opens fails, the file stays, and one of them is the
// editor's own, which says why.
TEST_F(EditBoardTest, AFileThatFailsToOpenIsKept)
{
  bool Told = false;
  for (int Nth = 1; Nth <= 4; Nth++) {
    WriteHostFile(Fs() / "a.txt", "keep me\n");
    // F3 leaves the editor when it opened and does nothing at the shell's prompt.
    const EditRun Run =
        Boot("fs0:\nedit a.txt\n{f3}exit\n", 0,
             {"--fs", Fs().string(), "--fail", "FileOpen:" + std::to_string(Nth) + ":EFI_DEVICE_ERROR"});
    EXPECT_EQ(ReadHostFile(Fs() / "a.txt"), "keep me\n") << Nth;
    Told = Told || Run.Output.find("edit: Disk Error\n") != std::string::npos;
  }
  EXPECT_TRUE(Told);
}

// Names are names, not patterns: a '[' in a file's or its folder's name.
TEST_F(EditBoardTest, ABracketInANameIsNoPattern)
{
  std::filesystem::create_directories(Fs() / "d[1]");
  WriteHostFile(Fs() / "d[1]" / "NewFile0.txt", "not new\n");
  WriteHostFile(Fs() / "a[1].txt", "kept\n");
  // Saving as an existing "a[1].txt" asks first (no "a1.txt" is there to match it as a
  // pattern); No keeps it.
  const EditRun Asked = Boot("fs0:\n" + Open("z.txt") + "new{f2}a[1].txt\n", 3);
  EXPECT_EQ(Asked.Screen.Line(kLastRow), "File exists. Overwrite (Yes/No/Cancel) ?");
  Boot("fs0:\n" + Open("z.txt") + "new{f2}a[1].txt\nn{f3}n" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "a[1].txt"), "kept\n");
  // A new buffer in that folder takes a name that is not there; saving it keeps the
  // file that was.
  const EditRun New =
      Boot("fs0:\ncd d[1]\nedit\n{wait \"UEFI EDIT\" 10s}x{f2}\n{f3}{wait \"FS0:\\\\d[1]\\\\>\" 10s}exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "d[1]" / "NewFile0.txt"), "not new\n");
  EXPECT_EQ(ReadHostFile(Fs() / "d[1]" / "NewFile1.txt"), Ucs2("x"));
}

TEST_F(EditBoardTest, EditRightAfterBootLandsInThePathsFirstVolume)
{
  const EditRun Run = Boot(Open("first.txt") + "text{f2}\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "first.txt"), Ucs2("text"));
}

// The path's first entry other than "." names the volume, up to its first '\', or whole
// when it has none.
TEST_F(EditBoardTest, EditRightAfterBootTakesThePathsFirstEntryWithOrWithoutAFolder)
{
  for (const std::string Path : {".;fs0:\\\\efi\\\\tools", "fs0:;fs1:\\\\"}) {
    std::filesystem::remove(Fs() / "first.txt");
    Boot("set path " + Path + "\n" + Open("first.txt") + "text{f2}\n{f3}" + kPrompt + "exit\n", 0);
    EXPECT_EQ(ReadHostFile(Fs() / "first.txt"), Ucs2("text")) << Path;
  }
}

} // namespace
} // namespace Host::Test
