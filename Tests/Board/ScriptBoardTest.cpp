// Scripts on the board: hostboard boots the shell, a script on fs0: is run from the
// prompt (or as startup.nsh), and its screen text and "lasterror" are read back.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Boots the shell in a board process, types scripted keys at it and compares the text left on the
// screen with what the scripts ought to print. Each test first writes its scripts into the host
// folder that the shell sees as fs0:, then lets Boot or RunBoardProgram run the board to its end,
// and only then reads the dump with Screen(). RunScript is the short way for one script, and the
// table of cases goes through it with one boot per case. Every key text ends with exit, so the run
// comes to an end by itself.
class ScriptBoardTest : public ::testing::Test {
protected:
  // State_ is built before this body runs, though it is declared last, so its path is valid here.
  ScriptBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell with ShellOptions and types Keys (key-script text).
  BoardResult Boot(const std::string &Keys, const std::vector<std::string> &ShellOptions = {"-nostartup"})
  {
    // The key file and the screen dump lie beside fs0, not in it, so a script's patterns cannot
    // meet them: *.txt finds a.txt and b.txt but not keys.txt.
    const auto KeyFile = State_.Path() / "keys.txt";
    WriteHostFile(KeyFile, Keys);
    std::vector<std::string> Arguments = {"--boot",         "Shell.efi",     "--manual-clock",     "--keys",
                                          KeyFile.string(), "--screen-dump", ScreenFile().string()};
    // What follows "--" goes to the shell instead of the board. An empty list leaves out the
    // separator as well.
    if (!ShellOptions.empty()) {
      Arguments.push_back("--");
      Arguments.insert(Arguments.end(), ShellOptions.begin(), ShellOptions.end());
    }
    return RunBoardProgram(State_.Path(), Arguments);
  }

  // Writes fs0:\test.nsh, runs it from the prompt with Arguments, shows "lasterror".
  BoardResult RunScript(const std::string &Script, const std::string &Arguments = "")
  {
    WriteHostFile(Fs() / "test.nsh", Script);
    // These two files are what the FilePatterns case finds with *.txt; the script itself does not
    // match, as it ends in .nsh.
    WriteHostFile(Fs() / "a.txt", "a");
    WriteHostFile(Fs() / "b.txt", "b");
    // With the arguments "one two" the keys are "fs0:", "test.nsh one two", "echo [%lasterror%]"
    // and "exit", a line each. Without arguments no space follows the script's name. The echo has
    // to come directly after the script, because a command in between could change "lasterror".
    return Boot("fs0:\ntest.nsh" + (Arguments.empty() ? std::string() : " " + Arguments) +
                "\necho [%lasterror%]\nexit\n");
  }

  // Reads the dump again at each call, so a test that boots more than once gets the screen of its
  // latest boot.
  std::string Screen() const { return ScreenText(ScreenFile()); }

  // GoogleTest builds a new fixture for each test, so no test sees another's files. Boots within
  // one test do share the folder.
  TempDir State_;
};

struct ScriptCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *Name;
  const char *Script;
  const char *Arguments;
  // A text listed twice must appear twice. ArgumentsAndShift relies on this: before the shift %1
  // to %3 give "[one] [two] []", and after it %0 to %2 give the same.
  std::vector<std::string> Shown;    // texts the screen holds, in this order
  // Searched in the whole screen, typed lines included, so a text that RunScript itself types,
  // such as "test.nsh", cannot stand here.
  std::vector<std::string> NotShown; // texts it must not hold
  const char *LastError;             // "lasterror" at the prompt afterwards
};

// Scripts end their lines with CR LF, the screen text with LF alone, and reported line numbers
// start at 1 with the "@echo -off" line. Some results need working out. The range (1 7 3) gives 1,
// 4, 7 and stops before 10. With /s, 10 and 9 compare as strings, and "1" sorts before "9", so gt
// is false. For ult, -1 is a huge unsigned number, so it is not below 2. "a == b and c == c or d
// == d" is true only from left to right: (false and true) or true. The space after "-off" keeps
// echoing on.
const ScriptCase kScriptCases[] = {
    {"GotoMissingLabel",
     "@echo -off\r\necho before\r\ngoto Nowhere\r\necho never\r\n",
     "",
     {"before\n", "No matching ':Nowhere' for 'Goto' statement found. Line: 3\n",
      "Script Error Status: Aborted (line number 3)\n"},
     {"never"},
     "0x0"},
    {"IfWithoutEndif",
     "@echo -off\r\nif a == a then\r\necho inside\r\n",
     "",
     {"No matching 'EndIf' for 'If' statement found. Line: 2\n"},
     {"inside"},
     "0x0"},
    {"EndforWithoutFor",
     "@echo -off\r\nendfor\r\necho never\r\n",
     "",
     {"No matching 'For' for 'EndFor' statement found. Line: 2\n"},
     {"never"},
     "0x0"},
    {"NestedLoopsOverWordSets",
     "@echo -off\r\nfor %a in 1 2\r\n  for %b in x y\r\n    echo %a%b\r\n  endfor\r\nendfor\r\n",
     "",
     {"1x\n1y\n2x\n2y\n"},
     {},
     "0x0"},
    {"FilePatterns",
     "@echo -off\r\nfor %f in *.txt\r\necho file %f\r\nendfor\r\n",
     "",
     {"file FS0:\\a.txt\n", "file FS0:\\b.txt\n"},
     {"file *.txt"},
     "0x0"},
    {"RangesWithSteps",
     "@echo -off\r\nfor %n run (1 7 3)\r\necho up %n\r\nendfor\r\nfor %n run (3 1)\r\necho down %n\r\nendfor\r\n",
     "",
     {"up 1\nup 4\nup 7\ndown 3\ndown 2\ndown 1\n"},
     {"up 10"},
     "0x0"},
    {"RangeBoundThatIsNoNumber",
     "@echo -off\r\nfor %n run (1x 3)\r\necho %n\r\nendfor\r\n",
     "",
     {"for: Invalid argument - '1x'\n"},
     {"-1\n"},
     "0x0"},
    {"ComparisonsWithOptions",
     "@echo -off\r\nif /i xy == XY then\r\necho i-equal\r\nendif\r\nif /s 10 gt 9 then\r\necho s-greater\r\nelse\r\n"
     "echo s-smaller\r\nendif\r\nif -1 ult 2 then\r\necho wrong\r\nelse\r\necho unsigned\r\nendif\r\n",
     "",
     {"i-equal\n", "s-smaller\n", "unsigned\n"},
     {"wrong", "s-greater"},
     "0x0"},
    {"ConditionsCombineFromLeftToRight",
     "@echo -off\r\nif a == b and c == c or d == d then\r\necho left-to-right\r\nendif\r\n",
     "",
     {"left-to-right\n"},
     {},
     "0x0"},
    {"FileTests",
     "@echo -off\r\nif exist(fs0:\\test.nsh) then\r\necho exists\r\nendif\r\nif not exist fs0:\\missing then\r\n"
     "echo missing\r\nendif\r\n",
     "",
     {"exists\n", "missing\n"},
     {},
     "0x0"},
    {"ErrorClasses",
     "@echo -off\r\nif efierror(8) == 0x8 then\r\necho class\r\nendif\r\nif isint(x) then\r\necho bad\r\nendif\r\n",
     "",
     {"class\n"},
     {"bad\n"},
     "0x0"},
    {"ArgumentsAndShift",
     "@echo -off\r\necho [%1] [%2] [%3]\r\nshift\r\necho [%0] [%1] [%2]\r\n",
     "one two",
     {"[one] [two] []\n", "[one] [two] []\n"},
     {},
     "0x0"},
    {"EchoOffNeedsTheExactLine",
     "@echo -off \r\necho still-echoed\r\n",
     "",
     {"FS0:\\> echo still-echoed\nstill-echoed\n"},
     {},
     "0x0"},
    {"ScriptNameIsItsFullPath", "@echo -off\r\necho [%0]\r\n", "", {"[FS0:\\test.nsh]\n"}, {}, "0x0"},
    {"ExitWithCode",
     "@echo -off\r\necho leaving\r\nexit /b 0x1F\r\necho never\r\n",
     "",
     {"leaving\n"},
     {"never"},
     "0x1F"},
};

// Adds the table parameter to the plain fixture, which the TEST_F tests go on using without one.
class ScriptTableTest : public ScriptBoardTest, public ::testing::WithParamInterface<ScriptCase> {};

// Walks the screen text once for the expected texts, moving a start position forward, then
// searches all of it for the forbidden ones.
TEST_P(ScriptTableTest, ShowsWhatTheScriptDid)
{
  const BoardResult Result = RunScript(GetParam().Script, GetParam().Arguments);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  size_t At = 0;
  for (const std::string &Shown : GetParam().Shown) {
    const size_t Found = Text.find(Shown, At);
    // Has to end the test here: adding a length to npos would wrap round to a small position, and
    // the next search would start near the top again.
    ASSERT_NE(Found, std::string::npos) << "missing '" << Shown << "' in\n" << Text;
    // Goes on behind the match, not at its start, so that neither an equal nor an overlapping text
    // can match the same characters again.
    At = Found + Shown.size();
  }
  for (const std::string &Hidden : GetParam().NotShown) {
    EXPECT_THAT(Text, Not(HasSubstr(Hidden))) << Text;
  }
  // The typed line shows the variable's name and only the line below it shows the value. Matching
  // both together ties the value to the prompt, not to an echo inside the script.
  EXPECT_THAT(Text, HasSubstr("echo [%lasterror%]\n[" + std::string(GetParam().LastError) + "]\n")) << Text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptTableTest, ::testing::ValuesIn(kScriptCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ScriptBoardTest, NestedScriptsExitOneAtATime)
{
  // The argument differs from the outer script's "top", so "inner [deep]" shows that %1 belongs to
  // the script that is running.
  WriteHostFile(Fs() / "inner.nsh", "@echo -off\r\necho inner [%1]\r\nexit /b 3\r\necho inner-never\r\n");
  const BoardResult Result =
      RunScript("@echo -off\r\necho outer [%1]\r\ninner.nsh deep\r\necho outer sees [%lasterror%]\r\n", "top");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // One unbroken text proves the order: exit /b 3 ends the inner script alone, and the outer one
  // goes on at its next line with 3 as "lasterror".
  EXPECT_THAT(Text, HasSubstr("outer [top]\ninner [deep]\nouter sees [0x3]\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("inner-never"))) << Text;
}

TEST_F(ScriptBoardTest, PlainExitInAScriptEndsTheShell)
{
  const BoardResult Result = RunScript("@echo -off\r\necho leaving\r\nexit\r\necho never\r\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("leaving\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("never"))) << Text;
  // The keys that RunScript typed after the script must not reach a prompt, because the shell is
  // already gone. With exit /b they would.
  EXPECT_THAT(Text, Not(HasSubstr("echo [%lasterror%]"))) << Text;
}

TEST_F(ScriptBoardTest, FlowCommandsAreRefusedAtThePrompt)
{
  // Stays at the first prompt without entering fs0:, as no file is needed. The closing exit still
  // has to work after three refused commands.
  const BoardResult Result = Boot("goto x\nshift\nendfor\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("The command 'Goto' is incorrect outside of a script\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("The command 'shift' is incorrect outside of a script\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("The command 'endfor' is incorrect outside of a script\n")) << Text;
}

TEST_F(ScriptBoardTest, EchoedLinesShowThePromptAndLabelsStayHidden)
{
  // Has no "@echo -off" line, so each command is shown behind the prompt before it runs. The label
  // is the exception being tested.
  const BoardResult Result = RunScript(":start\r\necho shown\r\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> echo shown\nshown\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr(":start"))) << Text;
}

TEST_F(ScriptBoardTest, CtrlCBreaksARunningScript)
{
  // Loops for good unless it is broken off. The short stall in each round lets Ctrl-C arrive
  // during a command as well as between lines.
  WriteHostFile(Fs() / "loop.nsh", "@echo -off\r\n:top\r\nstall 100000\r\ngoto top\r\n");
  // The first wait lets the loop get going before Ctrl-C; the second gives the script time to end,
  // so that the next line is typed at the prompt.
  const BoardResult Result = Boot("fs0:\nloop.nsh\n{wait 2s}{ctrl-c}{wait 1s}echo back at the prompt\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("back at the prompt\n")) << Screen();
}

// An application that runs and returns an error status leaves that status in
// "lasterror" (its low 32 bits) and is no failed line: the script goes on to check it,
// and the prompt reports nothing. An image that cannot be loaded ends the script.
TEST_F(ScriptBoardTest, AnApplicationsErrorStatusIsCheckedByTheLinesAfterIt)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "ArgsProbe.efi", Fs() / "ArgsProbe.efi");
  // Carries the .efi name but holds plain text, so the shell tries to load it as an image and
  // fails.
  WriteHostFile(Fs() / "bad.efi", "not an image");
  WriteHostFile(Fs() / "check.nsh", "@echo -off\r\nArgsProbe -r 0x8000000000000008\r\n"
                                    "if %lasterror% == efierror(8) then\r\n  echo write protected [%lasterror%]\r\n"
                                    "endif\r\nif %lasterror% ne 0 then\r\n  echo failed\r\nendif\r\n"
                                    "bad.efi\r\necho never\r\n");
  const BoardResult Result =
      Boot("fs0:\ncheck.nsh\nArgsProbe -r 0x800000000000000E\necho [%lasterror%]\nbad.efi\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Argv[2]=0x8000000000000008\nwrite protected [0x8]\nfailed\n"
                              "Script Error Status: Load Error (line number 9)\nFS0:\\> ArgsProbe"))
      << Text;
  EXPECT_THAT(Text, Not(HasSubstr("never"))) << Text;
  // Here the two kinds of failure stand side by side at the prompt: after ArgsProbe the next
  // prompt follows at once, while bad.efi brings a Command Error Status line.
  EXPECT_THAT(Text, HasSubstr("Argv[2]=0x800000000000000E\nFS0:\\> echo [%lasterror%]\n[0xE]\n"
                              "FS0:\\> bad.efi\nCommand Error Status: Load Error\n"))
      << Text;
}

// Ctrl-C taken by an application that a script runs (it ends aborted) ends the script as
// it ends it during an internal command; the application's status is "lasterror".
TEST_F(ScriptBoardTest, CtrlCThatAnApplicationTookEndsTheScript)
{
  std::filesystem::copy_file(BoardProcess::ImageDir() / "ShellProbe.efi", Fs() / "ShellProbe.efi");
  WriteHostFile(Fs() / "long.nsh", "@echo -off\r\nShellProbe wait 30\r\necho after [%lasterror%]\r\n");
  // The wait before Ctrl-C lets the application start and print "Waiting", so that the key reaches
  // it and not the shell.
  const BoardResult Result = Boot("fs0:\nlong.nsh\n{wait 2s}{ctrl-c}{wait 1s}echo [%lasterror%]\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Waiting\nBroken\nScript Error Status: Aborted (line number 2)\n"
                              "FS0:\\> echo [%lasterror%]\n[0x15]\n"))
      << Text;
  EXPECT_THAT(Text, Not(HasSubstr("after"))) << Text;
}

TEST_F(ScriptBoardTest, StartupScriptRunsAfterTheCountdown)
{
  WriteHostFile(Fs() / "startup.nsh", "@echo -off\r\necho from startup\r\n");
  // Passing its own options replaces the default -nostartup, which would keep startup.nsh from
  // running. Six seconds cover the countdown of two and the script, so exit is typed at the
  // prompt.
  const BoardResult Result = Boot("{wait 6s}exit\n", {"-delay", "2"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("startup.nsh")) << Text;
  EXPECT_THAT(Text, HasSubstr("from startup\n")) << Text;
}

TEST_F(ScriptBoardTest, EscapeSkipsTheStartupScript)
{
  WriteHostFile(Fs() / "startup.nsh", "@echo -off\r\necho from startup\r\n");
  // Escape comes at the start of a countdown of five seconds. The wait then leaves time for the
  // prompt before exit is typed.
  const BoardResult Result = Boot("{esc}{wait 2s}exit\n", {"-delay", "5"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), Not(HasSubstr("from startup"))) << Screen();
}

// A script run from a folder keeps it current through its lines until a line removes the
// folder (through fs1:, a second volume over the same host folder): then "cwd" and the
// current mapping are forgotten after that line, and fs0: later gives its root.
TEST_F(ScriptBoardTest, ScriptRunFromAFolderThatALineRemovesForgetsIt)
{
  // The file gives rm a folder that is not empty; -q in the script keeps it from asking, as nobody
  // would answer.
  WriteHostFile(Fs() / "work" / "data.txt", "d");
  WriteHostFile(Fs() / "run.nsh",
                "@echo -off\r\necho in [%cwd%]\r\nfor %a run (1 3)\r\n  set -v x %a\r\nendfor\r\n"
                "echo looped [%cwd%]\r\nrm -q fs1:\\work\r\necho removed [%cwd%]\r\necho x is %x%\r\n");
  const auto KeyFile = State_.Path() / "keys.txt";
  // A doubled backslash in the key text types a single one, so the four in this literal reach the
  // shell as one: fs0:\run.nsh.
  WriteHostFile(KeyFile, "fs0:\ncd work\nfs0:\\\\run.nsh\necho [%cwd%]\nfs0:\necho back [%cwd%]\nexit\n");
  // Calls the board directly because Boot has no way to pass --fs. The same folder given twice
  // becomes fs0: and fs1:.
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--fs", Fs().string(), "--fs", Fs().string(), "--boot", "Shell.efi", "--manual-clock", "--keys",
                      KeyFile.string(), "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // The loop and the line after it still see the folder. Once rm has run, "cwd" is empty, yet the
  // last line still runs and finds x at 3, the loop's final value. The prompt is then "Shell>"
  // until fs0: is typed, which leads to the root and not back to the lost folder.
  EXPECT_THAT(Text, HasSubstr("FS0:\\work\\> fs0:\\run.nsh\nin [FS0:\\work]\nlooped [FS0:\\work]\nremoved []\nx is 3\n"
                              "Shell> echo [%cwd%]\n[]\nShell> fs0:\nFS0:\\> echo back [%cwd%]\nback [FS0:]\n"))
      << Text;
  EXPECT_FALSE(std::filesystem::exists(Fs() / "work"));
}

// Run from a folder reached through a host link that leads up and back in, a script sees
// each change another volume over the same folder makes between its lines.
TEST_F(ScriptBoardTest, ScriptRunThroughAHostLinkSeesChangesMadeBetweenItsLines)
{
  WriteHostFile(Fs() / "real" / "Work" / "data.txt", "d");
  std::filesystem::create_directories(Fs() / "top");
  // The target is relative to the folder that holds the link, so from top it goes up to fs0 and
  // down again into real.
  std::filesystem::create_directory_symlink("../real", Fs() / "top" / "link");
  WriteHostFile(Fs() / "real" / "Work" / "run.nsh",
                "@echo -off\r\necho in [%cwd%]\r\nattrib data.txt\r\nattrib +h fs1:\\real\\work\\data.txt\r\n"
                "attrib data.txt\r\nattrib -h fs1:\\real\\work\\data.txt\r\nattrib data.txt\r\n"
                "echo out [%cwd%]\r\n");
  const auto KeyFile = State_.Path() / "keys.txt";
  // Typed in capitals while the host has top, link and Work: names match whatever their case, and
  // "cwd" keeps them as typed.
  WriteHostFile(KeyFile, "fs0:\ncd TOP\\\\LINK\\\\WORK\nrun.nsh\nexit\n");
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--fs", Fs().string(), "--fs", Fs().string(), "--boot", "Shell.efi", "--manual-clock", "--keys",
                      KeyFile.string(), "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // The middle Attrib line shows H, set through fs1:, and the last one shows it gone again, so
  // each attrib reads the file's present state.
  EXPECT_THAT(Text, HasSubstr("FS0:\\TOP\\LINK\\WORK\\> run.nsh\nin [FS0:\\TOP\\LINK\\WORK]\n"
                              "Attrib:       data.txt\nAttrib:    H  data.txt\nAttrib:       data.txt\n"
                              "out [FS0:\\TOP\\LINK\\WORK]\n"))
      << Text;
  // With the hidden attribute taken off again, no metadata file may stay behind in the folder.
  EXPECT_FALSE(std::filesystem::exists(Fs() / "real" / "Work" / ".hostfs-meta"));
}

// A script reads a file line by line through its standard input while a later line of
// the file changes on the host between its lines: the change is made through a second
// volume over the same host folder, which to fs0: is another program. Each read sees the
// file as the host holds it then.
TEST_F(ScriptBoardTest, AScriptReadingAFileLineByLineSeesALaterLineTheHostChanged)
{
  // The file as parse reads it from standard input: UCS-2 text with its byte-order mark.
  const auto Wide = [](const std::string &Text) {
    // These two bytes are the little-endian byte-order mark. Each character follows as itself and
    // a zero byte, "T" as 54 00, which is right for ASCII text only.
    std::string Bytes = "\xFF\xFE";
    for (const char Character : Text) {
      Bytes += Character;
      Bytes += '\0';
    }
    return Bytes;
  };
  // Shared by both versions, so what the first parse has already read is the same before and after
  // the copy, and the place reached in the file still fits.
  const std::string First = "ShellCommand,\"a\"\r\nT,\"one\"\r\nT,\"two\"\r\n\r\n";
  WriteHostFile(Fs() / "data.txt",
                Wide(First + "ShellCommand,\"b\"\r\nT,\"three\"\r\n\r\nShellCommand,\"c\"\r\nT,\"four\"\r\n"));
  WriteHostFile(Fs() / "new.txt", Wide(First + "ShellCommand,\"b\"\r\nT,\"changed\"\r\n\r\nShellCommand,\"c\"\r\n"
                                               "T,\"four\"\r\nT,\"added\"\r\n"));
  // Each parse takes up the input where the one before stopped, so "-s 1" means the next section
  // every time. The output of cp goes to nul to keep the screen text unbroken.
  WriteHostFile(Fs() / "lines.nsh", "@echo -off\r\nparse T 2 -s 1\r\ncp -q fs1:\\new.txt fs1:\\data.txt > nul\r\n"
                                    "echo copied\r\nparse T 2 -s 1\r\nparse T 2 -s 1\r\n");
  const auto KeyFile = State_.Path() / "keys.txt";
  WriteHostFile(KeyFile, "fs0:\nlines.nsh < data.txt\nexit\n");
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--fs", Fs().string(), "--fs", Fs().string(), "--boot", "Shell.efi", "--manual-clock", "--keys",
                      KeyFile.string(), "--screen-dump", ScreenFile().string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> lines.nsh < data.txt\none\ntwo\ncopied\nchanged\nfour\nadded\nFS0:\\> exit"))
      << Text;
  // Confirms that the copy through fs1: replaced the whole file, including its added last line.
  EXPECT_EQ(ReadHostFile(Fs() / "data.txt"), ReadHostFile(Fs() / "new.txt"));
}

// One form of the same three sections: how it is redirected, encoded and ended.
struct StandardInputCase {
  const char *Name;
  const char *Operator;
  bool Wide;
  const char *LineEnd;
  bool LastLineEnded;
};

// A script whose lines each call parse on its standard input reads one section per line,
// whatever the file's text form, line ends and last line.
TEST_F(ScriptBoardTest, AScriptsLinesReadItsStandardInputSectionBySection)
{
  constexpr StandardInputCase Cases[] = {
      {"ascii lf", "<", false, "\n", true},
      {"ascii crlf", "<", false, "\r\n", true},
      {"ascii crlf unended", "<", false, "\r\n", false},
      {"ascii lf unended", "<", false, "\n", false},
      {"ascii form lf", "<a", false, "\n", true},
      {"ascii form crlf unended", "<a", false, "\r\n", false},
      {"ucs-2 crlf", "<", true, "\r\n", true},
      {"ucs-2 lf unended", "<", true, "\n", false},
  };
  for (const StandardInputCase &Case : Cases) {
    // Names the case in a failure message, as all cases share one test body.
    SCOPED_TRACE(Case.Name);
    const std::string End = Case.LineEnd;
    // An empty line parts the sections, hence the doubled End. When LastLineEnded is false the
    // file stops right after "four", and parse must still deliver that line.
    std::string Text = "ShellCommand,\"a\"" + End + "T,\"one\"" + End + "T,\"two\"" + End + End + "ShellCommand,\"b\"" +
                       End + "T,\"three\"" + End + End + "ShellCommand,\"c\"" + End + "T,\"four\"" +
                       (Case.LastLineEnded ? End : "");
    if (Case.Wide) {
      std::string Bytes = "\xFF\xFE";
      for (const char Character : Text) {
        Bytes += Character;
        Bytes += '\0';
      }
      Text = Bytes;
    }
    WriteHostFile(Fs() / "data.txt", Text);
    WriteHostFile(Fs() / "lines.nsh",
                  "@echo -off\r\nparse T 2 -s 1\r\necho next\r\nparse T 2 -s 1\r\nparse T 2 -s 1\r\n"
                  "echo [%lasterror%]\r\n");
    // Serves both as typed keys and as expected screen text, which works because it holds no
    // backslash for the key script to change.
    const std::string Command = std::string("lines.nsh ") + Case.Operator + " data.txt";
    const BoardResult Result = Boot("fs0:\n" + Command + "\nexit\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Screen_ = Screen();
    // The same result is expected for each case; the final 0x0 shows that the last parse succeeded
    // too.
    EXPECT_THAT(Screen_, HasSubstr("FS0:\\> " + Command + "\none\ntwo\nnext\nthree\nfour\n[0x0]\nFS0:\\> exit"))
        << Screen_;
    EXPECT_EQ(ReadHostFile(Fs() / "data.txt"), Text);
  }
}

// A folder whose name holds brackets stays the current directory from line to line: what
// its lines make lands in it, and a script run from it sees it as the current directory.
TEST_F(ScriptBoardTest, AFolderNamedWithBracketsStaysCurrentLineAfterLine)
{
  WriteHostFile(Fs() / "run.nsh", "@echo -off\r\necho from [%cwd%]\r\n");
  // Brackets form a character set in the shell's file patterns, so a[1] read as a pattern would
  // mean a1 and miss the folder. Each step here has to take the name literally.
  const BoardResult Result = Boot("fs0:\nmkdir a[1]\ncd a[1]\necho made > f.txt\nmkdir b[2]\ncd b[2]\necho [%cwd%]\n"
                                  "cd ..\nfs0:\\\\run.nsh\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> cd a[1]\nFS0:\\a[1]\\> echo made > f.txt\nFS0:\\a[1]\\> mkdir b[2]\n"
                              "FS0:\\a[1]\\> cd b[2]\nFS0:\\a[1]\\b[2]\\> echo [%cwd%]\n[FS0:\\a[1]\\b[2]]\n"
                              "FS0:\\a[1]\\b[2]\\> cd ..\nFS0:\\a[1]\\> "))
      << Text;
  EXPECT_THAT(Text, HasSubstr("FS0:\\a[1]\\> fs0:\\run.nsh\nfrom [FS0:\\a[1]]\nFS0:\\a[1]\\> exit")) << Text;
  // The length is given because the text holds zero bytes; without it the string would end after
  // "m". It counts 2 bytes of mark and 2 for each of the six characters, CR and LF included.
  EXPECT_EQ(ReadHostFile(Fs() / "a[1]" / "f.txt"), std::string("\xFF\xFEm\0a\0d\0e\0\r\0\n\0", 14));
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "a[1]" / "b[2]"));
}

} // namespace
} // namespace Host::Test
