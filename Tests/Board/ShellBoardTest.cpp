// The shell on the board: hostboard boots Shell.efi, lines are typed at its prompt, and
// what they did is read back from the screen grid, the files of fs0: and the variables.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"
#include "Variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Only the tail of the message: a test puts the refused word before it in single quotes and a
// space, as in "'nosuch' " + kNotRecognised, so that the check also covers which word the shell
// refused.
constexpr char kNotRecognised[] =
    "is not recognized as an internal or external command, operable program, or script file.";

// UCS-2 bytes of ASCII text, with the byte-order mark first when asked.
std::string Ucs2(const std::string &Text, bool Mark = true)
{
  // The mark is FF FE, so the text is little-endian: each character becomes its own byte and then
  // a zero byte. "hi" gives FF FE 68 00 69 00. Pass Mark as false for text expected in the middle
  // of a file, where no mark stands. Only ASCII input gives valid UCS-2 here.
  std::string Bytes = Mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char Char : Text) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

// The lines ArgsProbe prints for an argument vector.
std::string ArgsLines(const std::vector<std::string> &Argv)
{
  // The count includes the program's name, so {"A", "x"} gives Argc=2, Argv[0]=A and Argv[1]=x.
  // Lines end in CR LF as they do in a redirected file; the checks on the screen text spell the
  // same lines out with a bare LF instead.
  std::string Text = "Argc=" + std::to_string(Argv.size()) + "\r\n";
  for (size_t Index = 0; Index < Argv.size(); Index++) {
    Text += "Argv[" + std::to_string(Index) + "]=" + Argv[Index] + "\r\n";
  }
  return Text;
}

// Each test gets its own state folder, with fs0 inside it and both probes in fs0. A test writes
// its input files there, boots once or more with typed keys, and after the board has ended reads
// the screen dump, the files the shell wrote, or a stored variable. Several boots in one test
// share the folder, so what one leaves behind is there for the next.
class ShellBoardTest : public ::testing::Test {
protected:
  // The folder has to exist before the copies, since copy_file does not create it. The probes must
  // lie in fs0 because the tests start them by bare name at its prompt.
  ShellBoardTest()
  {
    std::filesystem::create_directories(Fs());
    for (const char *Image : {"ArgsProbe.efi", "ShellProbe.efi"}) {
      std::filesystem::copy_file(BoardProcess::ImageDir() / Image, Fs() / Image);
    }
  }

  // The folder the board mounts as its one file system.
  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  // One path serves every boot of a test, so read the screen of one boot before starting the next.
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell with ShellOptions and types Keys (key-script text).
  BoardResult Boot(const std::string &Keys, const std::vector<std::string> &ShellOptions = {"-nostartup"})
  {
    // ShellOptions replaces the default and does not add to it: a caller that passes its own list
    // and still wants no start-up script must repeat "-nostartup", as the tests of -nomap and
    // -nonest do.
    return BootShellWithKeys(State_.Path(), Keys, {}, {"--screen-dump", ScreenFile().string()}, ShellOptions);
  }

  // Types the lines at the prompt of fs0: and leaves the shell.
  BoardResult Type(const std::vector<std::string> &Lines, const std::vector<std::string> &ShellOptions = {"-nostartup"})
  {
    // For tests that need the shell's first prompt, or keys other than whole lines, Boot() takes
    // the key script directly.
    return Boot(ShellKeys(Lines), ShellOptions);
  }

  std::string Screen() const { return ScreenText(ScreenFile()); }

  // The bytes come back as stored, so a comparison for equality also checks the byte-order mark
  // and the CR LF line ends.
  std::string FsFile(const std::string &Name) const { return ReadHostFile(Fs() / Name); }

  // A variable the shell keeps across boots (non-volatile), read on the state folder.
  std::optional<std::u16string> StoredEnv(const std::u16string &Name)
  {
    // This opens a second board inside the test process on the same state folder, so call it only
    // after Boot() or Type() has returned. A volatile variable is gone by then; to check one, have
    // the shell expand it into a file during the same boot.
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    // A variable is identified by its name together with this GUID; the same name under another
    // GUID would not be found.
    static constexpr EFI_GUID ShellVariables = {
        0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
    char16_t Data[256] = {};
    // GetVariable takes and returns the size in bytes, here 512 at most. A longer value is refused
    // as too small a buffer and so looks the same as an absent variable.
    UINTN Size = sizeof(Data);
    if (EFI_ERROR(B.Variables().GetVariable(Name.c_str(), &ShellVariables, nullptr, &Size, Data))) {
      return std::nullopt;
    }
    // The value is stored without a terminating zero, so its length comes from Size alone: "value"
    // takes 10 bytes, and 10 / 2 gives 5 characters.
    return std::u16string(Data, Size / sizeof(char16_t));
  }

  TempDir State_;
};

TEST_F(ShellBoardTest, BannerNamesTheShellTheVendorAndTheFirmwareThenPrompts)
{
  const BoardResult Result = Boot("exit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // starts_with also proves that nothing is printed ahead of the banner.
  EXPECT_TRUE(Text.starts_with("UEFI Interactive Shell v2.2\nVorna\nUEFI v2.70 (Tessel, 0x00010000)\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("Shell> exit\n")) << Text;
}

TEST_F(ShellBoardTest, PlainHostboardBootsTheShellWithItsFileSystemMapped)
{
  // No boot target and no shell options: the board boots its default; Escape skips the
  // start-up countdown.
  const auto KeyFile = State_.Path() / "keys.txt";
  WriteHostFile(KeyFile, "{esc}{wait 1s}fs0:\nArgsProbe\nexit\n");
  // The program is run directly because Boot() would name the shell and hand it options, while
  // this test is about the defaults.
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--manual-clock", "--keys", KeyFile.string(), "--screen-dump", ScreenFile().string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_TRUE(Text.starts_with("UEFI Interactive Shell v2.2\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("FS0:\\> ArgsProbe\nArgc=1\nArgv[0]=FS0:\\ArgsProbe.EFI\n")) << Text;
}

TEST_F(ShellBoardTest, UnknownCommandIsReportedAndLeavesNotFoundInLastError)
{
  const BoardResult Result = Type({"nosuchcommand a b", "ArgsProbe %lasterror% %debuglasterror%"});
  // A line that fails at the prompt does not end the shell, and the later exit still gives 0.
  // Failures of typed lines therefore have to be checked in the screen text or through
  // %lasterror%.
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr(std::string("'nosuchcommand' ") + kNotRecognised)) << Text;
  // 0xE is the number of EFI_NOT_FOUND, shown without the error bit. Both variables are expanded
  // before ArgsProbe runs, so they still tell about the line before it.
  EXPECT_THAT(Text, HasSubstr("Argv[1]=0xE\nArgv[2]=0xE\n")) << Text;
}

TEST_F(ShellBoardTest, ApplicationGetsItsWordsAndItsStatusBecomesLastError)
{
  // The caret keeps the quote in t^"q as a plain character, so it opens no quoted word. "-r" with
  // a number makes ArgsProbe end with that status, and both words are still printed as arguments,
  // which makes six with the name.
  const BoardResult Result =
      Type({"ArgsProbe one \"two words\" t^\"q -r 0x8000000000000007", "ArgsProbe %lasterror% > status.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("Argc=6\nArgv[0]=FS0:\\ArgsProbe.EFI\nArgv[1]=one\nArgv[2]=two words\n"
                                  "Argv[3]=t\"q\nArgv[4]=-r\nArgv[5]=0x8000000000000007\n"));
  // The error bit is the top bit of 64: "lasterror" keeps the low 32 bits.
  EXPECT_EQ(FsFile("status.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "0x7"})));
}

TEST_F(ShellBoardTest, CommentsAreCutAndEscapedHashesKept)
{
  // The comment is cut before redirections are looked at: "> never.txt" belongs to it, so the
  // output goes to the screen and no file is made.
  const BoardResult Result = Type({"ArgsProbe a # b c > never.txt", "ArgsProbe x^#y > kept.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("ArgsProbe a # b c > never.txt\nArgc=2\nArgv[0]=FS0:\\ArgsProbe.EFI\nArgv[1]=a\n"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "never.txt"));
  EXPECT_EQ(FsFile("kept.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "x#y"})));
}

TEST_F(ShellBoardTest, VariablesAreExpandedEscapedOrRemoved)
{
  // The brackets keep an unset variable visible: %nosuch% turns into nothing and leaves "[]" as a
  // word. %9z% stays as typed, and the caret keeps %uefiversion% from being expanded.
  const BoardResult Result = Type({"ArgsProbe %uefishellversion% [%nosuch%] %9z% ^%uefiversion% > vars.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_EQ(FsFile("vars.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "2.2", "[]", "%9z%", "%uefiversion%"})));
}

TEST_F(ShellBoardTest, AliasesAndSetVariablesExpand)
{
  const BoardResult Result = Type({
      "alias ap \"ArgsProbe first\"",
      "ap second > alias.txt",
      "alias echo ArgsProbe",
      "echo plain",
      "set greeting \"hello there\"",
      "ArgsProbe %greeting%! > set.txt",
      "dir > dir.txt",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The alias text takes the place of the typed name, so its own word "first" comes ahead of
  // "second".
  EXPECT_EQ(FsFile("alias.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "first", "second"})));
  // A registered command wins over an alias of its name.
  EXPECT_THAT(Screen(), HasSubstr("FS0:\\> echo plain\nplain\n")) << Screen();
  // The value is put in before the line is split into words and the quotes given to set are not
  // part of it, so "hello there" plus "!" arrives as two arguments.
  EXPECT_EQ(FsFile("set.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "hello", "there!"})));
  // The built-in alias dir is ls.
  EXPECT_THAT(FsFile("dir.txt"), HasSubstr(Ucs2("ArgsProbe.efi", false)));
}

TEST_F(ShellBoardTest, MappingTableIsShownAtStartUnlessNomap)
{
  for (const bool NoMap : {false, true}) {
    std::vector<std::string> Options = {"-nostartup"};
    if (NoMap) {
      Options.push_back("-nomap");
    }
    const BoardResult Result = Boot("exit\n", Options);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Text = Screen();
    // The first check wants the table directly after the banner; the second makes sure that with
    // -nomap its title appears nowhere at all.
    EXPECT_EQ(Text.find("UEFI v2.70 (Tessel, 0x00010000)\nMapping table\n      FS0: ") != std::string::npos, !NoMap)
        << Text;
    EXPECT_EQ(Text.find("Mapping table") == std::string::npos, NoMap) << Text;
  }
}

TEST_F(ShellBoardTest, RedirectionToFilesInEachFormAndAppending)
{
  // The file must already hold ASCII text, because an append in the other text form is refused.
  WriteHostFile(Fs() / "ascii.txt", "old\r\n");
  const BoardResult Result = Type({
      "ArgsProbe u > u.txt",
      "ArgsProbe a >a a.txt",
      "ArgsProbe b 1>a b.txt",
      "ArgsProbe c >> u.txt",
      "ArgsProbe d >>a ascii.txt",
      "ArgsProbe e 1> \"named with blank.txt\"",
      "ArgsProbe f > NUL",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // There is one mark for both outputs: an append to an existing file must not write a second one
  // in the middle.
  EXPECT_EQ(FsFile("u.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "u"}) + ArgsLines({"FS0:\\ArgsProbe.EFI", "c"})));
  EXPECT_EQ(FsFile("a.txt"), ArgsLines({"FS0:\\ArgsProbe.EFI", "a"}));
  EXPECT_EQ(FsFile("b.txt"), ArgsLines({"FS0:\\ArgsProbe.EFI", "b"}));
  EXPECT_EQ(FsFile("ascii.txt"), "old\r\n" + ArgsLines({"FS0:\\ArgsProbe.EFI", "d"}));
  EXPECT_EQ(FsFile("named with blank.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "e"})));
  // Output sent to NUL is dropped: it makes no file of that name and does not reach the screen
  // either.
  EXPECT_FALSE(std::filesystem::exists(Fs() / "NUL"));
  EXPECT_THAT(Screen(), Not(HasSubstr("Argv[1]=f")));
}

// Every output operator: its stream, whether it appends, its text form and its target.
struct OutputOperator {
  const char *Text;
  // True for operators that begin with 2, the error stream; 1 or no digit means standard output.
  bool Error;
  bool Append;
  bool Ascii;
  bool Variable;
};

// The position in this table names an entry's target: "2>>v" at 0 writes the variable v0, "1>>a"
// at 4 the file t4.txt. A new entry needs no other change.
constexpr OutputOperator kOutputOperators[] = {
    {"2>>v", true, true, false, true},  {"1>>v", false, true, false, true}, {">>v", false, true, false, true},
    {">v", false, false, false, true},  {"1>>a", false, true, true, false}, {"1>>", false, true, false, false},
    {">>", false, true, false, false},  {">>a", false, true, true, false},  {"1>a", false, false, true, false},
    {">a", false, false, true, false},  {"2>>", true, true, false, false},  {"2>v", true, false, false, true},
    {"1>v", false, false, false, true}, {"2>a", true, false, true, false},  {"2>", true, false, false, false},
    {"1>", false, false, false, false}, {">", false, false, false, false},
};

TEST_F(ShellBoardTest, EveryOutputOperatorWritesItsStreamInItsForm)
{
  // All lines are gathered first and typed in a single boot; the second loop derives the same
  // names from the index again. Entry 0, "2>>v", types "set -v v0 old", "ShellProbe both w0 2>>v
  // v0" and "ArgsProbe %v0% > c0.txt", and c0.txt must then show oldErr=w0.
  std::vector<std::string> Lines;
  for (size_t Index = 0; Index < std::size(kOutputOperators); Index++) {
    const OutputOperator &Op = kOutputOperators[Index];
    const std::string Target = (Op.Variable ? "v" : "t") + std::to_string(Index) + (Op.Variable ? "" : ".txt");
    if (Op.Append && Op.Variable) {
      Lines.push_back("set -v " + Target + " old"); // appending to a non-volatile one is refused
    } else if (Op.Append) {
      // The old content has the text form of the operator, since a mismatch would be refused.
      // Entry 4 starts from "old" and must end as "old", "Out=w4", each on its line.
      WriteHostFile(Fs() / Target, Op.Ascii ? std::string("old\r\n") : Ucs2("old\r\n"));
    }
    // "both" writes Out= to standard output and Err= to the error stream. As the targets are
    // compared whole, text from the wrong stream would fail the test.
    Lines.push_back("ShellProbe both w" + std::to_string(Index) + " " + Op.Text + " " + Target);
    if (Op.Variable) {
      // The variables are volatile and do not outlive the boot, so their value is saved to a file
      // while the shell still runs.
      Lines.push_back("ArgsProbe %" + Target + "% > c" + std::to_string(Index) + ".txt");
    }
  }
  const BoardResult Result = Type(Lines);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  for (size_t Index = 0; Index < std::size(kOutputOperators); Index++) {
    const OutputOperator &Op = kOutputOperators[Index];
    const std::string Word = std::string(Op.Error ? "Err=w" : "Out=w") + std::to_string(Index);
    if (Op.Variable) {
      // The variable's file drops the closing CR LF; appending follows the old value.
      const std::string Value = (Op.Append ? "old" : "") + Word;
      EXPECT_EQ(FsFile("c" + std::to_string(Index) + ".txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", Value})))
          << Op.Text;
      continue;
    }
    const std::string Text = (Op.Append ? "old\r\n" : "") + Word + "\r\n";
    EXPECT_EQ(FsFile("t" + std::to_string(Index) + ".txt"), Op.Ascii ? Text : Ucs2(Text)) << Op.Text;
  }
}

TEST_F(ShellBoardTest, RedirectionToVariablesAndInputFromThem)
{
  const BoardResult Result = Type({
      "ArgsProbe one >v collected",
      "ArgsProbe two >>v collected",
      "ShellProbe read <v collected > read.txt",
      "ShellProbe read <v nosuchvariable",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Closing the variable drops the CR LF that ends it, so the appended text follows at once.
  std::string One = ArgsLines({"FS0:\\ArgsProbe.EFI", "one"});
  // Each text loses its last two bytes, the CR LF, so the join reads "Argv[1]=oneArgc=2".
  std::string Two = ArgsLines({"FS0:\\ArgsProbe.EFI", "two"});
  One.resize(One.size() - 2);
  Two.resize(Two.size() - 2);
  EXPECT_THAT(FsFile("read.txt"), HasSubstr(Ucs2("In=" + One + Two + "\r\n", false)));
  EXPECT_THAT(Screen(), HasSubstr("ShellProbe read <v nosuchvariable\nUnable to redirect file.\n"
                                  "Command Error Status: Invalid Parameter\n"));
}

TEST_F(ShellBoardTest, InputFromFilesInBothForms)
{
  WriteHostFile(Fs() / "in-u.txt", Ucs2("wide text"));
  WriteHostFile(Fs() / "in-a.txt", "narrow text");
  const BoardResult Result =
      Type({"ShellProbe read < in-u.txt > got-u.txt", "ShellProbe read <a in-a.txt > got-a.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // 20 bytes are the 2 of the mark and 9 characters of 2 bytes each; the probe counts the mark but
  // does not print it.
  EXPECT_EQ(FsFile("got-u.txt"), Ucs2("In=wide text\r\nInBytes=20\r\n"));
  EXPECT_THAT(FsFile("got-a.txt"), HasSubstr(Ucs2("narrow text", false)));
}

TEST_F(ShellBoardTest, RefusedRedirectionsChangeNothing)
{
  // One file without a mark and one with it, so that each append below meets the form it does not
  // match.
  WriteHostFile(Fs() / "ascii.txt", "keep\r\n");
  WriteHostFile(Fs() / "wide.txt", Ucs2("keep"));
  const BoardResult Result = Type({
      "ArgsProbe twice > one.txt > two.txt",
      "ArgsProbe mixed > same.txt >> same.txt",
      "ArgsProbe wide >> ascii.txt",
      "ArgsProbe narrow >>a wide.txt",
      "ShellProbe read < missing.txt",
      "set kept value",
      "ArgsProbe stored >v kept",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("ArgsProbe twice > one.txt > two.txt\nRedundant redirection specified.\n"
                              "Command Error Status: Not Found\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("ArgsProbe mixed > same.txt >> same.txt\nUnable to redirect file.\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("ShellProbe read < missing.txt\nUnable to redirect file.\n"
                              "Command Error Status: Not Found\n"))
      << Text;
  // None of the refused lines may run its program: a probe that ran unredirected would print its
  // word here. The echo of the typed lines does not contain "Argv[1]=".
  EXPECT_THAT(Text, Not(HasSubstr("Argv[1]="))) << Text;
  EXPECT_THAT(Text, HasSubstr("ArgsProbe stored >v kept\nUnable to redirect file.\n")) << Text;
  // A non-volatile variable is no redirection target: it keeps its value across boots.
  EXPECT_EQ(StoredEnv(u"kept"), u"value");
  EXPECT_EQ(FsFile("ascii.txt"), "keep\r\n");
  EXPECT_EQ(FsFile("wide.txt"), Ucs2("keep"));
  // A refusal comes before any target is created, even the first of two.
  for (const char *Name : {"one.txt", "two.txt", "same.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(Fs() / Name)) << Name;
  }
}

TEST_F(ShellBoardTest, PipeCarriesTheLeftOutputToTheRightInput)
{
  const BoardResult Result = Type({
      "ArgsProbe left | ShellProbe read > wide.txt",
      "ArgsProbe \"a|b\" |a ShellProbe read > narrow.txt",
      "ArgsProbe x ^| y > escaped.txt",
      "| ArgsProbe",
      "ArgsProbe |",
      "nosuch | ArgsProbe never",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The byte count is the mark, 2, plus 2 for each character of the left side's output. The empty
  // line before it arises because that output already ends in CR LF and the probe adds its own.
  EXPECT_EQ(FsFile("wide.txt"),
            Ucs2("In=" + ArgsLines({"FS0:\\ArgsProbe.EFI", "left"}) +
                 "\r\nInBytes=" + std::to_string(2 + 2 * ArgsLines({"FS0:\\ArgsProbe.EFI", "left"}).size()) + "\r\n"));
  // The ASCII text arrives as it was written, a byte a character.
  EXPECT_THAT(FsFile("narrow.txt"), HasSubstr("Argv[1]=a|b\r\n"));
  // An escaped bar is an ordinary word and starts no pipe, so ArgsProbe gets four arguments and
  // the redirection still applies.
  EXPECT_EQ(FsFile("escaped.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "x", "|", "y"})));
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("| ArgsProbe\nInvalid use of pipe (|).\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("ArgsProbe |\nInvalid use of pipe (|).\n")) << Text;
  EXPECT_THAT(Text, HasSubstr(std::string("'nosuch' ") + kNotRecognised)) << Text;
  // The typed line also holds "never", but only a probe that ran could print it behind "Argv[1]=".
  EXPECT_THAT(Text, Not(HasSubstr("Argv[1]=never"))) << Text;
}

TEST_F(ShellBoardTest, DriveChangeAndBadMappings)
{
  const BoardResult Result = Boot("fs0: ignored words\nfs9:\nfs0:a:\nArgsProbe %cwd%\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("fs9:\n'fs9:' is not a valid mapping.\n")) << Text;
  EXPECT_THAT(Text, HasSubstr(std::string("'fs0:a:' ") + kNotRecognised)) << Text;
  // The failed change to fs9: leaves the current drive alone, and the words after "fs0:" did not
  // hinder the first change. The value ends at the colon, with no backslash.
  EXPECT_THAT(Text, HasSubstr("Argv[1]=FS0:\n")) << Text;
}

TEST_F(ShellBoardTest, StartupCommandRunsWithItsWordsAndExitLeavesWithItsStatus)
{
  // The first word that is no shell option starts the command, and everything after it, "-r"
  // included, belongs to the command. No keys are given, as -exit must end the shell without a
  // prompt.
  const BoardResult Result = Boot("", {"-nomap", "-exit", "ArgsProbe", "\"with blank\"", "-r", "0x5"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Argv[1]=with blank\nArgv[2]=-r\nArgv[3]=0x5\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("Shell>"))) << Text;
}

TEST_F(ShellBoardTest, StartupScriptRunsAfterTheCountdownUnlessSkipped)
{
  // The script changes to fs0: itself, because the shell starts with no current drive. The file
  // started.txt is the sign that it ran.
  WriteHostFile(Fs() / "startup.nsh", "fs0:\r\nArgsProbe from-startup > started.txt\r\n");
  // The count may be decimal, follow a colon or be hexadecimal, where 0x10 gives 16 seconds;
  // -delay as the last word gives 5. A key other than Esc does not skip the script.
  struct {
    std::vector<std::string> Options;
    std::string Keys;
    bool Runs;
    const char *Countdown; // text the countdown shows, or nullptr
  } Cases[] = {
      {{"-delay", "2"}, "", true, "Press ESC in 2 seconds"},
      {{"-delay", ":3"}, "", true, "in 3 seconds"},
      {{"-delay", "0x10"}, "", true, "in 16 seconds"},
      {{"-nomap", "-delay"}, "", true, "in 5 seconds"},
      // A word that is no count is the start-up command.
      {{"-delay", "x"}, "", false, nullptr},
      {{"-nointerrupt"}, "", true, nullptr},
      {{"-nostartup"}, "", false, nullptr},
      {{"-delay", "2"}, "{esc}", false, "Press ESC in 2 seconds"},
      {{"-delay", "2"}, "x", true, "Press ESC in 2 seconds"},
      // No key is read: the countdown runs out, the script runs and no prompt follows.
      {{"-noconsolein", "-delay", "1"}, "{esc}", true, "in 1 seconds"},
  };
  for (const auto &Case : Cases) {
    // The cases share one folder, so a file left by an earlier case would pass for a run of this
    // one.
    std::filesystem::remove(Fs() / "started.txt");
    // The countdown reads a key: the exit comes after it.
    const BoardResult Result = Boot(Case.Keys + "{wait 20s}exit\n", Case.Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(std::filesystem::exists(Fs() / "started.txt"), Case.Runs) << Case.Options[0] << Screen();
    // Since no key is read, the typed "exit" must not even be echoed.
    if (Case.Options[0] == "-noconsolein") {
      EXPECT_THAT(Screen(), Not(HasSubstr("exit"))) << Screen();
    }
    if (Case.Countdown != nullptr) {
      EXPECT_THAT(Result.Stdout, HasSubstr(Case.Countdown)) << Case.Options[0];
    } else {
      EXPECT_THAT(Result.Stdout, Not(HasSubstr("seconds to skip"))) << Case.Options[0];
    }
  }
}

TEST_F(ShellBoardTest, ScriptRunsFromItsNameWithArgumentsPastAFailingLine)
{
  // The second argument stays one word although %2 stands without quotes, unlike the value of a
  // set variable, which is split at its blank. The unknown command in the middle must not stop the
  // last line.
  WriteHostFile(Fs() / "twice.nsh", "ArgsProbe %1 %2 > args.txt\r\nnosuchcommand\r\nArgsProbe after > after.txt\r\n");
  const BoardResult Result = Type({"twice one \"two words\"", "goto nowhere"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_EQ(FsFile("args.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "one", "two words"})));
  EXPECT_EQ(FsFile("after.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "after"})));
  // A script-flow command that fails at the prompt aborts its line.
  EXPECT_THAT(Screen(), HasSubstr("FS0:\\> goto nowhere\n")) << Screen();
  EXPECT_THAT(Screen(), HasSubstr("Command Error Status: Aborted\n")) << Screen();
}

TEST_F(ShellBoardTest, ScriptNamedOnTheCommandLineRunsInsteadOfStartupUnlessStartupIsAsked)
{
  WriteHostFile(Fs() / "startup.nsh", "fs0:\r\nArgsProbe startup > startup.txt\r\n");
  WriteHostFile(Fs() / "named.nsh", "fs0:\r\nArgsProbe %1 %2 > named.txt\r\n");
  // Each script writes a file of its own, so the two files show which one ran. With -startup the
  // named script and its words do not run.
  const struct {
    std::vector<std::string> Options;
    bool Startup;
    bool Named;
  } Cases[] = {
      {{"-nomap", "fs0:\\named.nsh", "a", "b"}, false, true},
      {{"-nomap", "-delay", "0", "-startup", "fs0:\\named.nsh", "a", "b"}, true, false},
  };
  for (const auto &Case : Cases) {
    std::filesystem::remove(Fs() / "startup.txt");
    std::filesystem::remove(Fs() / "named.txt");
    const BoardResult Result = Boot("exit\n", Case.Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(std::filesystem::exists(Fs() / "startup.txt"), Case.Startup) << Case.Options[1] << Screen();
    EXPECT_EQ(std::filesystem::exists(Fs() / "named.txt"), Case.Named) << Case.Options[1] << Screen();
    if (Case.Named) {
      EXPECT_EQ(FsFile("named.txt"), Ucs2(ArgsLines({"FS0:\\ArgsProbe.EFI", "a", "b"})));
    }
  }
}

TEST_F(ShellBoardTest, NonestRunsExecutedLinesInThisShell)
{
  for (const bool NoNest : {false, true}) {
    std::vector<std::string> Options = {"-nostartup", "-nomap"};
    if (NoNest) {
      Options.push_back("-nonest");
    }
    std::filesystem::remove(Fs() / "exec.txt");
    // The typed line is expanded and redirected by the outer shell, so %nonesting% is its value,
    // and exec.txt also collects whatever a nested shell prints.
    const BoardResult Result = Boot("fs0:\nShellProbe exec ArgsProbe %nonesting% > exec.txt\nexit\n", Options);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Text = FsFile("exec.txt");
    EXPECT_THAT(Text, HasSubstr(Ucs2(NoNest ? "Argv[1]=True\r\n" : "Argv[1]=False\r\n", false))) << NoNest;
    // A nested shell shows its own banner.
    EXPECT_EQ(Text.find(Ucs2("UEFI Interactive Shell v2.2", false)) != std::string::npos, !NoNest) << NoNest;
  }
}

TEST_F(ShellBoardTest, NoversionLeavesOutTheBanner)
{
  const BoardResult Result = Boot("exit\n", {"-nostartup", "-nomap", "-noversion"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // -nomap is needed as well: the mapping table would otherwise stand before the prompt.
  EXPECT_TRUE(Screen().starts_with("Shell> exit\n")) << Screen();
}

TEST_F(ShellBoardTest, UnknownShellOptionEndsTheShell)
{
  // No keys are given, since the shell must end by itself before it shows a prompt.
  const BoardResult Result = Boot("", {"-frobnicate"});
  EXPECT_EQ(Result.ExitCode, 2) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("The argument '-frobnicate' is incorrect.")) << Screen();
}

TEST_F(ShellBoardTest, CtrlCBreaksARunningCommand)
{
  const BoardResult Result =
      Boot("fs0:\nShellProbe wait 30 > waited.txt\n{wait 2s}{ctrl-c}ArgsProbe %lasterror%\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The expected text begins with the mark, which ties it to the start of the file: the probe was
  // already waiting when the key arrived 2 seconds into its wait of 30.
  EXPECT_THAT(FsFile("waited.txt"), HasSubstr(Ucs2("Waiting\r\nBroken\r\n")));
  // 0x15 is 21, the number of EFI_ABORTED.
  EXPECT_THAT(Screen(), HasSubstr("Argv[1]=0x15\n")) << Screen();
}

TEST_F(ShellBoardTest, NestedShellRunsALineAndGivesItsStatus)
{
  const BoardResult Result = Type({"ShellProbe exec ArgsProbe nested -r 0x3 > nested.txt", "ArgsProbe %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The redirection belongs to the outer line, so the file holds the nested shell's output as well
  // as the probe's own report; the checks therefore look for parts and leave out the mark.
  EXPECT_THAT(FsFile("nested.txt"), HasSubstr(Ucs2("Argv[1]=nested\r\n", false)));
  // The nested shell's exit code is the line's status code; Execute itself succeeded, and
  // the probe returns what Execute returned.
  EXPECT_THAT(FsFile("nested.txt"), HasSubstr(Ucs2("Execute=Success Code=0x3\r\n", false)));
  EXPECT_THAT(Screen(), HasSubstr("Argv[1]=0x0\n")) << Screen();
}

} // namespace
} // namespace Host::Test
