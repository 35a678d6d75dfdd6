// The general commands in the booted shell: lines typed at the prompt or run from a
// script, and what they did read back from the screen grid, the files and the variables.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Boots the shell on a folder of its own for the test, types lines at the fs0: prompt, and checks
// the outcome on the dumped screen grid, in files under fs0 and in the variable store. The boots
// of one test share that folder, so whatever a second boot still knows came through it. Variables
// are read or planted between boots by opening a board directly on the same folder. Expected UCS-2
// files are built from plain text by adding a byte-order mark and a zero high byte per character,
// which holds for ASCII text.
std::string Ucs2(const std::string &Text)
{
  std::string Bytes("\xFF\xFE", 2);
  for (char Char : Text) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

class GeneralCommandsBoardTest : public ::testing::Test {
protected:
  // State_ is declared last but is still constructed before this body runs, so its path is usable
  // here. A test that writes no file of its own also finds the fs0 folder in place.
  GeneralCommandsBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots the shell, types the lines at the prompt of fs0: and leaves it.
  BoardResult Type(const std::vector<std::string> &Lines, const std::string &After = "exit\n")
  {
    // The dump path is the same for each boot of a test, so Screen() and Dump() must be read
    // before the next Type.
    return BootShellWithKeys(State_.Path(), ShellKeys(Lines, After), {}, {"--screen-dump", ScreenFile().string()});
  }

  std::optional<ScreenDump> Dump() const { return ReadScreenDump(ScreenFile()); }
  std::string Screen() const { return ScreenText(ScreenFile()); }

  // A variable of the board's store, read on the state folder between boots.
  std::optional<std::vector<UINT8>> Stored(const std::u16string &Name, const EFI_GUID &Guid,
                                           UINT32 *Attributes = nullptr)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    // A variable longer than 512 bytes makes GetVariable fail, and the caller then gets nullopt
    // just as for a missing one.
    std::vector<UINT8> Data(512);
    UINTN Size = Data.size();
    if (EFI_ERROR(B.Variables().GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data.data()))) {
      return std::nullopt;
    }
    // GetVariable leaves the real byte count in Size; without the trim the caller would see 512
    // bytes whatever was stored.
    Data.resize(Size);
    return Data;
  }
  void Store(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<UINT8> &Data)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    // A failed ASSERT here leaves just this helper, not the calling test, which runs on without
    // the variable.
    ASSERT_EQ(B.Variables().SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), Data.data()), EFI_SUCCESS);
  }

  // Holds fs0, the screen dump and the variable store, which is what carries state from one boot
  // to the next.
  TempDir State_;
};

TEST_F(GeneralCommandsBoardTest, ClsColoursTheWholeGridAndClearsIt)
{
  const BoardResult Result = Type({"echo before", "cls 1 14", "echo after"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Grid = Dump();
  ASSERT_TRUE(Grid.has_value());
  const std::string Text = Screen();
  EXPECT_THAT(Text, Not(HasSubstr("before"))) << Text;
  // The prompt after cls has to be on the top row, so the text starts with it and nothing from
  // before is left above.
  EXPECT_TRUE(Text.starts_with("FS0:\\> echo after\nafter\n")) << Text;
  // The background is the high nibble and the foreground the low one: 1 and 14 give 0x10 + 0x0E =
  // 0x1E. The last cell holds no text, so it shows that the blank part of the grid was coloured
  // too.
  EXPECT_EQ(Grid->Attributes[Grid->Rows - 1][Grid->Columns - 1], 0x1Eu);
  // This cell is the first letter of "after", printed once cls was done, so the colour also
  // applies to later output.
  EXPECT_EQ(Grid->Attributes[1][0], 0x1Eu);
}

TEST_F(GeneralCommandsBoardTest, AliasesKeepTheirVolatilityAcrossARestart)
{
  // Without -v an alias is non-volatile. The listing right-aligns names in twelve columns and puts
  // '*' in the first one for a volatile alias.
  ASSERT_EQ(Type({"alias keep echo", "alias -v gone echo", "alias"}).ExitCode, 0);
  const std::string First = Screen();
  EXPECT_THAT(First, HasSubstr("\n        keep:echo\n")) << First;
  EXPECT_THAT(First, HasSubstr("\n*       gone:echo\n")) << First;
  EXPECT_THAT(First, HasSubstr("\n         cat:type\n")) << First;

  // The second delete has to fail, which proves that the first one worked. Failing commands leave
  // the exit code at 0, so they are checked by their messages.
  ASSERT_EQ(Type({"keep kept", "gone lost", "alias -d keep", "alias -d keep"}).ExitCode, 0);
  const std::string Second = Screen();
  EXPECT_THAT(Second, HasSubstr("FS0:\\> keep kept\nkept\n")) << Second;
  EXPECT_THAT(Second, HasSubstr("'gone' is not recognized")) << Second;
  EXPECT_THAT(Second, HasSubstr("alias: 'keep' does not exist.\n")) << Second;
}

TEST_F(GeneralCommandsBoardTest, EchoOffHidesTheLinesOfAScript)
{
  WriteHostFile(Fs() / "quiet.nsh", "echo -off\r\necho shown\r\necho\r\necho -on\r\necho again\r\n");
  ASSERT_EQ(Type({"quiet.nsh"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("shown\nEcho is off.\n")) << Text;
  // The script's line would read "echo shown" if it were displayed; its output is just "shown".
  EXPECT_THAT(Text, Not(HasSubstr("echo shown"))) << Text;
  EXPECT_THAT(Text, HasSubstr("echo again\nagain\n")) << Text;
}

TEST_F(GeneralCommandsBoardTest, PauseEndsAScriptOnQAndGoesOnOnAnotherKey)
{
  WriteHostFile(Fs() / "wait.nsh", "pause\r\necho went on\r\n");
  // The x answers the pause, and the wait gives the script time to finish before exit is typed.
  ASSERT_EQ(Type({"wait.nsh"}, "x{wait 1s}exit\n").ExitCode, 0);
  EXPECT_THAT(Screen(), HasSubstr("Enter 'q' to quit, any other key to continue:\n")) << Screen();
  EXPECT_THAT(Screen(), HasSubstr("went on\n")) << Screen();
  ASSERT_EQ(Type({"wait.nsh"}, "q{wait 1s}exit\n").ExitCode, 0);
  // This rules out both the command's output and the script line itself, since "echo went on"
  // contains the same words.
  EXPECT_THAT(Screen(), Not(HasSubstr("went on"))) << Screen();
  ASSERT_EQ(Type({"pause"}).ExitCode, 0);
  EXPECT_THAT(Screen(), HasSubstr("The command 'pause' is not allowed outside of a script\n")) << Screen();
}

TEST_F(GeneralCommandsBoardTest, VerAndGetMtcShowTheVersionsAndARisingCount)
{
  ASSERT_EQ(Type({"ver -s", "ver -terse", "getmtc", "getmtc"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> ver -s\n2.2\n")) << Text;
  // The prompt at the end of the expected text proves that -terse prints one line and no more.
  EXPECT_THAT(Text, HasSubstr("FS0:\\> ver -terse\nUEFI Interactive Shell v2.2\nFS0:\\>")) << Text;
  std::smatch Match;
  // Four backslashes stand for one on the screen: the compiler halves them, then the regex does.
  const std::regex Counts("getmtc\n([0-9a-f]{16})\nFS0:\\\\> getmtc\n([0-9a-f]{16})\n");
  ASSERT_TRUE(std::regex_search(Text, Match, Counts)) << Text;
  // Sixteen hexadecimal digits fit unsigned long long exactly, and the comparison is strict, so a
  // repeated count fails.
  EXPECT_LT(std::stoull(Match[1].str(), nullptr, 16), std::stoull(Match[2].str(), nullptr, 16));
}

TEST_F(GeneralCommandsBoardTest, HelpListsTheCommandsAndReadsAManFileOnThePath)
{
  WriteHostFile(Fs() / "man" / "probe.man", ".TH probe 0 \"Probes\"\r\n.SH NAME\r\nProbes things.\r\n");
  // The key script halves backslashes once more after the compiler, so the shell receives
  // fs0:\man\. The path must be set before help can find probe.man there.
  ASSERT_EQ(Type({"help > list.txt", "set path fs0:\\\\man\\\\", "help probe"}).ExitCode, 0);
  std::ifstream In(Fs() / "list.txt", std::ios::binary);
  const std::string Wide{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  std::string List;
  // Starts past the two-byte mark and keeps the low byte of each pair. The bound drops an odd last
  // byte and leaves List empty for an empty or missing file.
  for (size_t At = 2; At + 1 < Wide.size(); At += 2) {
    List += Wide[At];
  }
  for (const char *Line : {"alias         - Displays, creates, or deletes UEFI Shell aliases.",
                           "date          - Displays and sets the current date for the system.",
                           "ls            - Lists the contents of a directory or file information.",
                           "type          - Sends the contents of a file to the standard output device."}) {
    EXPECT_THAT(List, HasSubstr(std::string(Line) + "\r\n")) << List;
  }
  EXPECT_THAT(List, HasSubstr("\r\nHelp usage:help [cmd|pattern|special]")) << List;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> help probe\nProbes things.\n")) << Text;
}

TEST_F(GeneralCommandsBoardTest, TypeShowsAsciiAndUcs2FilesAndTouchStampsThem)
{
  WriteHostFile(Fs() / "a.txt", "plain\nline\n");
  WriteHostFile(Fs() / "u.txt", Ucs2("wide\r\ntext"));
  const auto Old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  // Must come after the file is written, because writing sets a fresh time.
  std::filesystem::last_write_time(Fs() / "a.txt", Old);
  ASSERT_EQ(Type({"type a.txt", "type u.txt", "touch a.txt", "type nothere.txt"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> type a.txt\nplain\nline\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("FS0:\\> type u.txt\nwide\ntext\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("type: Cannot open file - 'nothere.txt'\n")) << Text;
  // Asks for a day's move off the old date, not for an exact time.
  EXPECT_GT(std::filesystem::last_write_time(Fs() / "a.txt"), Old + std::chrono::hours(24));
}

// type of a file of several reads, redirected into a UCS-2 and an ASCII file: every
// byte as each 4,096-byte block prints it, a line feed after a carriage return that ends
// a block, within a read or at its end, getting one of its own.
TEST_F(GeneralCommandsBoardTest, TypeOfALongFileIntoFilesKeepsEveryLine)
{
  std::string Text;
  for (int Line = 0; Text.size() < 200000; Line++) {
    Text += "line " + std::to_string(Line) + " of a long log\n";
  }
  // Overwrites two characters in place, so the length stays the same. For 4096 the carriage return
  // is byte 4095, the last of its block, and the line feed byte 4096, the first of the next.
  for (size_t Edge : {4096, 65536}) {
    Text[Edge - 1] = '\r';
    Text[Edge] = '\n';
  }
  WriteHostFile(Fs() / "long.txt", Text);
  std::string Expected;
  for (size_t At = 0; At < Text.size(); At++) {
    // A line feed gets a carriage return unless one stands before it in the same block. At 4096
    // the remainder is 0, so the pair becomes CR CR LF; 65536 is 16 blocks and behaves alike.
    // Testing the remainder first also keeps At = 0 from reading Text[-1].
    if (Text[At] == '\n' && (At % 4096 == 0 || Text[At - 1] != '\r')) {
      Expected += '\r';
    }
    Expected += Text[At];
  }
  // type ends the file's output with a line break of its own.
  Expected += "\r\n";
  ASSERT_EQ(Type({"type long.txt > wide.txt", "type long.txt >a narrow.txt"}).ExitCode, 0);
  EXPECT_EQ(ReadHostFile(Fs() / "narrow.txt"), Expected);
  // The > redirection writes UCS-2 with its mark and >a writes ASCII, so one expected text serves
  // both.
  EXPECT_EQ(ReadHostFile(Fs() / "wide.txt"), Ucs2(Expected));
}

// type into a file on a volume too small for it (fs1:, a folder with a size limit) fails
// the print, with its status, instead of succeeding over a file that lost the text; a
// file that fits is typed whole.
TEST_F(GeneralCommandsBoardTest, TypeIntoAFullVolumeFailsInsteadOfLosingTheText)
{
  const std::string Small = "a short line\n";
  WriteHostFile(Fs() / "small.txt", Small);
  WriteHostFile(Fs() / "big.txt", std::string(20000, 'x'));
  std::filesystem::create_directories(State_.Path() / "small");
  const auto Config = State_.Path() / "board.ini";
  // The folders become fs0: and fs1: in the order listed, so fs0 has to stay first.
  WriteHostFile(Config, "[folder]\npath = fs0\n\n[folder]\npath = small\nsize-limit = 8K\n");
  // Calls the boot directly because Type has no way to pass --config.
  const BoardResult Result = BootShellWithKeys(
      State_.Path(),
      ShellKeys({"type small.txt > fs1:\\\\fits.txt", "echo [%lasterror%]", "type big.txt > fs1:\\\\full.txt",
                 "echo [%lasterror%]", "type small.txt big.txt >a fs1:\\\\both.txt", "echo [%lasterror%]"},
                "exit\n"),
      {"--config", Config.string()}, {"--screen-dump", ScreenFile().string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("type small.txt > fs1:\\fits.txt\nFS0:\\> echo [%lasterror%]\n[0x0]\n")) << Text;
  // The line feed became CR LF and type added another, making 16 characters, or 34 bytes with the
  // mark, well within 8K.
  EXPECT_EQ(ReadHostFile(State_.Path() / "small" / "fits.txt"), Ucs2("a short line\r\n\r\n"));
  EXPECT_THAT(Text, HasSubstr("type big.txt > fs1:\\full.txt\nFS0:\\> echo [%lasterror%]\n[0x2]\n")) << Text;
  // Even at one byte per character the 20,000 of big.txt exceed 8,192, so the small file before it
  // cannot make the command succeed.
  EXPECT_THAT(Text, HasSubstr("type small.txt big.txt >a fs1:\\both.txt\nFS0:\\> echo [%lasterror%]\n[0x2]\n")) << Text;
}

TEST_F(GeneralCommandsBoardTest, SetKeepsNonVolatileVariablesAndParseReadsBackStandardFormat)
{
  WriteHostFile(Fs() / "one.txt", "1");
  // tmp is deleted before it is queried, so that query must fail. The ls output goes to a file
  // because parse reads its table from there.
  ASSERT_EQ(Type({"set keepme yes", "set -v tmp no", "set -d tmp", "set tmp", "ls -sfo > out.txt",
                  "parse out.txt FileInfo 2"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("set: Environment Variable 'tmp' not defined.\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("parse out.txt FileInfo 2\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("FS0:\\one.txt\n")) << Text;
  static constexpr EFI_GUID ShellVariables = {
      0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
  const auto Kept = Stored(u"keepme", ShellVariables);
  ASSERT_TRUE(Kept.has_value());
  // Two bytes make a character, so "yes" is six bytes; a stored terminator would make a fourth
  // character and fail the comparison.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Kept->data()), Kept->size() / 2), u"yes");
  EXPECT_EQ(Stored(u"tmp", ShellVariables), std::nullopt);
}

// Shell variables set at one boot: the non-volatile ones are there at the next, the
// volatile ones are not.
TEST_F(GeneralCommandsBoardTest, NonVolatileVariablesOutlastARestartAndVolatileOnesDoNot)
{
  ASSERT_EQ(Type({"set kept yes", "set -v gone no", "echo [%kept%][%gone%]"}).ExitCode, 0);
  EXPECT_THAT(Screen(), HasSubstr("[yes][no]\n")) << Screen();
  ASSERT_EQ(Type({"echo after [%kept%][%gone%]"}).ExitCode, 0);
  // An undefined variable expands to nothing, leaving the empty brackets.
  EXPECT_THAT(Screen(), HasSubstr("after [yes][]\n")) << Screen();
}

TEST_F(GeneralCommandsBoardTest, DateTimeAndZoneAreShownSetAndRefused)
{
  // The zone is given in minutes, so -300 is shown as UTC-05:00. The bad date and time come after
  // the good ones, and the last date shows what survived them.
  ASSERT_EQ(Type({"date 7/4/2030", "time 13:14:15 -tz -300", "date", "time", "timezone -f", "date 2/30/2030",
                  "time 25:00", "date"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("FS0:\\> date\n07/04/2030\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("FS0:\\> time\n13:14:15 (UTC-05:00)\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("UTC-05:00, Bogota, Lima, Quito, Eastern Time(US & Canada)\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("date: Invalid argument - '2/30/2030'\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("time: Invalid argument - '25:00'\n")) << Text;
  // The refused date changed nothing: the last date shows the one set.
  const std::string Shown = "FS0:\\> date\n07/04/2030\n";
  const size_t First = Text.find(Shown);
  ASSERT_NE(First, std::string::npos) << Text;
  // Searching from First + 1 keeps the first match from being counted twice.
  EXPECT_NE(Text.find(Shown, First + 1), std::string::npos) << Text;
}

TEST_F(GeneralCommandsBoardTest, ResetRestartsTheBoardAndFwuiSetsTheRequestWhenOffered)
{
  const UINT64 Offered = 1;
  // Copies the integer as it lies in memory, low byte first, which puts the offered bit in byte 0.
  std::vector<UINT8> Bytes(reinterpret_cast<const UINT8 *>(&Offered), reinterpret_cast<const UINT8 *>(&Offered) + 8);
  // Kept non-volatile so that it outlasts this set-up board; the firmware reads it alike.
  Store(u"OsIndicationsSupported", gEfiGlobalVariableGuid,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes);
  // The reset restarts the shell within the same run, so the keys after it wait for the new prompt
  // and select fs0: again.
  const BoardResult Result = Type({"reset -fwui"}, "{wait 2s}fs0:\necho back again\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("back again\n")) << Screen();
  UINT32 Attributes = 0;
  const auto Indications = Stored(u"OsIndications", gEfiGlobalVariableGuid, &Attributes);
  ASSERT_TRUE(Indications.has_value());
  // Stops here on a wrong size, so that indexing byte 0 below stays in range.
  ASSERT_EQ(Indications->size(), 8u);
  EXPECT_EQ((*Indications)[0] & 1, 1);
  // Non-volatile, boot-service and runtime access: 1 + 2 + 4.
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(GeneralCommandsBoardTest, LoadStartsDriversAndFailsWhenAnyFileFails)
{
  for (const char *Image : {"TestDriver.efi", "Hello.efi"}) {
    std::filesystem::copy_file(BoardProcess::ImageDir() / Image, Fs() / Image);
  }
  ASSERT_EQ(
      Type({"load TestDriver.efi", "echo %lasterror%", "load Hello.efi TestDriver.efi", "echo %lasterror%"}).ExitCode,
      0);
  const std::string Text = Screen();
  // The load address is matched as a pattern because its value is not fixed by the test.
  const std::regex Started("load TestDriver.efi\nImage 'FS0:\\\\TestDriver.efi' loaded at [0-9A-F]+ - Success\n"
                           "FS0:\\\\> echo %lasterror%\n0x0\n");
  EXPECT_TRUE(std::regex_search(Text, Started)) << Text;
  // The driver after the refused file is still loaded, yet the status stays non-zero, so a later
  // success does not hide an earlier failure.
  const std::regex Failed("Image 'FS0:\\\\Hello.efi' is not a driver.\n"
                          "Image 'FS0:\\\\TestDriver.efi' loaded at [0-9A-F]+ - Success\n"
                          "FS0:\\\\> echo %lasterror%\n0x7\n");
  EXPECT_TRUE(std::regex_search(Text, Failed)) << Text;
}

} // namespace
} // namespace Host::Test
