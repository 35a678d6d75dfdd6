// The script interpreter: the line list read from a file, argument replacement, labels,
// comments, echo, exit requests, Ctrl-C, failing lines and nested scripts. The
// command-line processing and the argument-vector swap are stood in for by this test
// program: each line is split at blanks and dispatched to the commands registered here,
// and the shell variables the interpreter stores are kept in a table.
#include "Faults.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"
#include "ShellTest.h"
#include "ShellScript.h"
#include "ShellParametersProtocol.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// What the stand-ins saw, for the test that runs.
struct StandInState {
  std::vector<std::u16string> Lines;                   // every line handed to the command-line processing
  std::vector<UINTN> LineNumbers;                      // the current line's number at each
  std::vector<bool> EchoWhileRunning;                  // the echo state each line ran with
  std::map<std::u16string, std::u16string> Stored;     // variables the shell would keep
  // One entry per run of "args", as long as the script's Argc, so more than ten words can appear
  // in it.
  std::vector<std::vector<std::u16string>> ScriptArgs; // %0-%9 slots seen by "args"
  // Lets the plain handler function behind "brk" reach the fixture's SignalBreak. The fixture's
  // constructor sets it, and it is empty outside a test.
  std::function<void()> SignalBreak;
  unsigned Swaps = 0;
  unsigned Restores = 0;
};
StandInState gState;

// Splits at blanks only: a run of blanks counts as one separator, tabs stay in the word and quotes
// have no meaning. "a  b " gives "a" and "b"; a line of blanks gives no words.
std::vector<std::u16string> SplitWords(const CHAR16 *Line)
{
  std::vector<std::u16string> Words;
  std::u16string Current;
  for (const CHAR16 *Walk = Line; *Walk != CHAR_NULL; Walk++) {
    if (*Walk == u' ') {
      if (!Current.empty()) {
        Words.push_back(Current);
        Current.clear();
      }
      continue;
    }
    Current.push_back(*Walk);
  }
  // A word that reaches the end of the line has no blank after it to store it, so it is stored
  // here.
  if (!Current.empty()) {
    Words.push_back(Current);
  }
  return Words;
}

// Declared ahead because NewArgv frees a half-built vector with it.
VOID FreeArgv(CHAR16 **Argv, UINTN Argc);

// A pool vector of pool words; NULL when the pool runs out.
CHAR16 **NewArgv(const std::vector<std::u16string> &Words)
{
  // The extra zeroed slot ends the vector with NULL. It also keeps the size above zero for an
  // empty word list, so NULL can be kept for a failed allocation.
  auto **Argv = static_cast<CHAR16 **>(PoolAllocZeroed((Words.size() + 1) * sizeof(CHAR16 *)));
  if (Argv == nullptr) {
    return nullptr;
  }
  for (size_t Index = 0; Index < Words.size(); Index++) {
    Argv[Index] =
        static_cast<CHAR16 *>(PoolAllocCopy((Words[Index].size() + 1) * sizeof(CHAR16), Words[Index].c_str()));
    if (Argv[Index] == nullptr) {
      // Index is the number of words copied so far, so exactly those are freed along with the
      // vector.
      FreeArgv(Argv, Index);
      return nullptr;
    }
  }
  return Argv;
}

// Takes the vector and its words. A NULL vector, as a failed SwapArgv leaves behind, is accepted.
VOID FreeArgv(CHAR16 **Argv, UINTN Argc)
{
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] != NULL) {
      PoolFree(Argv[Index]);
    }
  }
  PoolFree(Argv);
}

} // namespace

// Stand-ins of the command-line processing, the argument-vector swap and the variable store.
EFI_STATUS EFIAPI RunCommandLine(CHAR16 *CmdLine, UINT64 *CommandStatus);
EFI_STATUS EFIAPI StoreEnvVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);

// Logs the line, then lends its words to the shared parameters protocol while the command is
// dispatched and puts the earlier vector back afterwards. Only an aborted command or an exhausted
// pool is reported as an error.
EFI_STATUS EFIAPI RunCommandLine(CHAR16 *CmdLine, UINT64 *CommandStatus)
{
  // Logged before anything can fail, so a line whose words could not be allocated still counts as
  // handed over.
  gState.Lines.emplace_back(CmdLine);
  SCRIPT_RECORD *Script = CurrentScript();
  // Taken before the dispatch, because "last" moves CurrentLine. Zero stands for no running
  // script.
  gState.LineNumbers.push_back(Script != nullptr && Script->CurrentLine != nullptr ? Script->CurrentLine->LineNumber
                                                                                   : 0);
  gState.EchoWhileRunning.push_back(IsEchoOn());
  std::vector<std::u16string> Words = SplitWords(CmdLine);
  if (Words.empty()) {
    return EFI_SUCCESS;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  // Kept in locals because "nest" comes back into this function during the dispatch; each level
  // then restores its own vector.
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  Parameters->Argv = NewArgv(Words);
  Parameters->Argc = Words.size();
  // The caller's vector must be back in place before leaving, as the exhausted-pool test checks
  // that Argv[0] is still "Shell.efi".
  if (Parameters->Argv == nullptr) {
    Parameters->Argv = SavedArgv;
    Parameters->Argc = SavedArgc;
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_STATUS Status = DispatchCommand(Words[0].c_str(), &Result, nullptr);
  // Frees whatever vector the protocol holds now, so a nested script must have undone its own swap
  // before its command returns.
  FreeArgv(Parameters->Argv, Parameters->Argc);
  Parameters->Argv = SavedArgv;
  Parameters->Argc = SavedArgc;
  if (CommandStatus != nullptr) {
    *CommandStatus = Result;
  }
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS; // an unknown word does not stop a script
  }
  // Other failing results travel through CommandStatus only. SHELL_NOT_FOUND from "nest", for
  // example, still gives EFI_SUCCESS here.
  return Result == SHELL_ABORTED ? EFI_ABORTED : EFI_SUCCESS;
}

// Hands the current vector to the caller through OldArgv and OldArgc and installs the words of the
// script's command line. When the pool runs out the protocol is left with NULL and 0, but the old
// vector is already saved, so RestoreArgv can still undo the swap.
EFI_STATUS EFIAPI SwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine, COMMAND_KIND Kind,
                           CHAR16 ***OldArgv, UINTN *OldArgc)
{
  // Counted on entry, so failed swaps count too; a total of zero proves the interpreter did not
  // get this far.
  gState.Swaps++;
  EXPECT_EQ(Kind, CommandKindScript);
  *OldArgv = ShellParameters->Argv;
  *OldArgc = ShellParameters->Argc;
  std::vector<std::u16string> Words = SplitWords(CommandLine);
  ShellParameters->Argv = NewArgv(Words);
  ShellParameters->Argc = ShellParameters->Argv != nullptr ? Words.size() : 0;
  return ShellParameters->Argv != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Frees the script's vector and gives the saved one back. Clearing the caller's copies leaves the
// protocol as the sole holder, so this belongs once to each swap.
VOID EFIAPI RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc)
{
  gState.Restores++;
  FreeArgv(ShellParameters->Argv, ShellParameters->Argc);
  ShellParameters->Argv = *OldArgv;
  ShellParameters->Argc = *OldArgc;
  *OldArgv = nullptr;
  *OldArgc = 0;
}

// Storing a name again overwrites its value, so after nested scripts the table shows the last code
// stored.
EFI_STATUS EFIAPI StoreEnvVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
{
  EXPECT_TRUE(Volatile);
  gState.Stored[Name] = Value;
  return EFI_SUCCESS;
}

namespace Host::Test {
namespace {

using Texts = std::vector<std::u16string>;

const CHAR16 *EFIAPI TestManFile(VOID)
{
  return u"TestCommands";
}

// "args": records the running script's %0-%9 slots.
SHELL_STATUS EFIAPI ArgsCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  SCRIPT_RECORD *Script = CurrentScript();
  std::vector<std::u16string> Slots;
  // Walks the full Argc, which may exceed the slots that were filled; those hold NULL and are
  // recorded as "(none)".
  for (UINTN Index = 0; Index < Script->Argc; Index++) {
    Slots.push_back(Script->Argv[Index] != nullptr ? Script->Argv[Index] : u"(none)");
  }
  gState.ScriptArgs.push_back(Slots);
  return SHELL_SUCCESS;
}

// "leave code": the script-only exit; "quit": the whole shell's.
SHELL_STATUS EFIAPI LeaveCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  UINT64 Code = 0;
  // Argv[1] is read without a check of Argc, so each "leave" in a script needs a code after it.
  StringToUint64(mShellParameters->Argv[1], &Code, FALSE, FALSE);
  RequestExit(TRUE, Code);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI QuitCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  // FALSE asks for more than the end of the script: the request is still pending after the run,
  // unlike the one made by "leave".
  RequestExit(FALSE, 4);
  return SHELL_SUCCESS;
}

// Returns the one result that RunCommandLine turns into an error, which makes this the failing
// line of the tests.
SHELL_STATUS EFIAPI AbortCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  return SHELL_ABORTED;
}

// Raises Ctrl-C in the middle of a line and still succeeds, so the script can only end because of
// the signal, not because of the result.
SHELL_STATUS EFIAPI BreakCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  gState.SignalBreak();
  return SHELL_SUCCESS;
}

// "stay": leaves the current line where it is, as a goto to its own line would.
SHELL_STATUS EFIAPI StayCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  return SHELL_SUCCESS;
}

// "last": moves to the script's last line, as a script-flow command would.
SHELL_STATUS EFIAPI LastCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  SCRIPT_RECORD *Script = CurrentScript();
  // The list head's BackLink is the last node, and BASE_CR steps from its Link member back to the
  // whole SCRIPT_LINE.
  Script->CurrentLine = BASE_CR(Script->LineList.BackLink, SCRIPT_LINE, Link);
  return SHELL_SUCCESS;
}

// "reset?": records whether the line it runs on was arrived at from above.
std::vector<bool> gResetSeen;
SHELL_STATUS EFIAPI ResetSeenCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  gResetSeen.push_back(CurrentScript()->CurrentLine->ResetLoop);
  return SHELL_SUCCESS;
}

// "nest file": runs another script from this one.
SHELL_STATUS EFIAPI NestCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  std::u16string Line;
  // Joins the words from Argv[1] on with single blanks, so "nest fs0:\inner.nsh x" passes on
  // "fs0:\inner.nsh x", whose first word is the script's name.
  for (UINTN Index = 1; Index < mShellParameters->Argc; Index++) {
    Line += (Index > 1 ? u" " : u"") + std::u16string(mShellParameters->Argv[Index]);
  }
  // A copy of its own gives the interpreter a writable path that lasts through the nested run,
  // whatever happens to Argv meanwhile.
  std::u16string Path = mShellParameters->Argv[1];
  EFI_STATUS Status = RunScriptByName(Path.data(), nullptr, Line.data(), ShellInfoObject.NewShellParametersProtocol);
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

// "echoctl on|off": switches echo as the echo command does.
SHELL_STATUS EFIAPI EchoControlCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  // Any word that does not compare equal to "-on" switches echo off.
  SwitchEcho(StrCompare(mShellParameters->Argv[1], u"-on") == 0);
  return SHELL_SUCCESS;
}

// "hang": leaves a loop variable on the script, as a loop that never reached its end.
SHELL_STATUS EFIAPI HangCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  auto *Entry = static_cast<ALIAS_ENTRY *>(PoolAllocZeroed(sizeof(ALIAS_ENTRY)));
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"%a"), u"%a"));
  CHAR16 *Value = static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"x"), u"x"));
  // All three blocks are requested before the check, so whichever of them arrived has to be given
  // back.
  if (Entry == nullptr || Name == nullptr || Value == nullptr) {
    for (VOID *Block : {static_cast<VOID *>(Entry), static_cast<VOID *>(Name), static_cast<VOID *>(Value)}) {
      if (Block != nullptr) {
        PoolFree(Block);
      }
    }
    return SHELL_OUT_OF_RESOURCES;
  }
  Entry->Alias = Name;
  Entry->CommandString = Value;
  // From here the script's list holds the entry and both strings, and nothing in this program
  // frees them. The block count in RunScript shows whether the interpreter did.
  InsertAtListTail(&CurrentScript()->SubstitutionList, &Entry->Link);
  return SHELL_SUCCESS;
}

struct TestCommandEntry {
  const CHAR16 *Name;
  INTERNAL_COMMAND_HANDLER Handler;
};

// EchoControlCommand is registered as "echo" since the interpreter treats lines with that word
// specially.
constexpr TestCommandEntry kCommands[] = {
    {u"args", ArgsCommand}, {u"leave", LeaveCommand},      {u"quit", QuitCommand}, {u"abort", AbortCommand},
    {u"brk", BreakCommand}, {u"stay", StayCommand},        {u"last", LastCommand}, {u"reset?", ResetSeenCommand},
    {u"nest", NestCommand}, {u"echo", EchoControlCommand}, {u"hang", HangCommand},
};

// Brings up the string database, the shell globals and the command library around each test, and
// offers RunScript to write a script file, run it and check for leftovers.
class ShellScriptTest : public ShellTest {
protected:
  ShellScriptTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    ResetShellInfo();
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    EXPECT_NE(ShellInfoObject.ShellHiiHandle, nullptr);
    ShellInfoObject.NewShellParametersProtocol = &Parameters();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    // Comes after CommandLibInit, since the handlers are registered with the library that call
    // sets up.
    for (const TestCommandEntry &Command : kCommands) {
      EXPECT_EQ(RegisterCommand(Command.Name, Command.Handler, TestManFile, 0, u"", FALSE, nullptr, 0), EFI_SUCCESS);
    }
    gState = {};
    // The lambda captures this fixture, so the destructor's reset of gState also keeps it from
    // outliving the object.
    gState.SignalBreak = [this] { SignalBreak(); };
    gResetSeen.clear();
    // The one-word vector that must be in place again after every script; the nested and
    // exhausted-pool tests compare against it.
    SetArgs({u"Shell.efi"});
    SetBatchActive(true);
  }
  // Hii_ is a member and is destroyed after this body, so the database still exists while the
  // package list is removed.
  ~ShellScriptTest() override
  {
    CommandLibExit(gImageHandle, gST);
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ShellInfoObject.ShellHiiHandle = nullptr;
    ShellInfoObject.NewShellParametersProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gState = {};
  }

  // Writes fs0:\Name with these bytes and runs it with the command line (its first
  // word the script's name as typed).
  EFI_STATUS RunScript(const std::string &Bytes, const std::u16string &CommandLine = u"fs0:\\test.nsh",
                       const std::u16string &Name = u"test.nsh")
  {
    PutFile(u"fs0:", std::string(Name.begin(), Name.end()), Bytes);
    std::u16string Path = u"fs0:\\" + Name;
    std::u16string Line = CommandLine;
    // Taken once the file is written, so the comparison covers only what the run itself allocates.
    const size_t Blocks = PoolBlocks();
    EFI_STATUS Status = RunScriptByName(Path.data(), nullptr, Line.data(), &Parameters());
    // The record, its lines, the work buffers and the file are gone with the script.
    EXPECT_EQ(PoolBlocks(), Blocks);
    EXPECT_EQ(OpenShellFiles(), 0u);
    return Status;
  }

  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Builds a file with the FF FE mark and each character low byte first: U+00E9 becomes E9 00.
  static std::string Ucs2File(const std::u16string &Text)
  {
    std::string Bytes = "\xFF\xFE";
    for (char16_t Char : Text) {
      Bytes.push_back(char(Char & 0xFF));
      Bytes.push_back(char(Char >> 8));
    }
    return Bytes;
  }

private:
  HiiDatabase Hii_;
};

// Blank and comment lines are not run but still take a number, hence 1, 4 and 6. Cutting "#
// trailing" leaves the blank before it in "stay two ".
TEST_F(ShellScriptTest, RunsEachStoredLineAndCountsEveryLineRead)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("args\r\n\r\n# a comment\r\nstay one\r\n   \r\nstay two # trailing\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"args", u"stay one", u"stay two "}));
  EXPECT_EQ(gState.LineNumbers, (std::vector<UINTN>{1, 4, 6}));
  EXPECT_EQ(CurrentScript(), nullptr);
  EXPECT_EQ(StdOutText(), u"");
}

TEST_F(ShellScriptTest, ReadsUnicodeScriptsByTheirByteOrderMark)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript(Ucs2File(u"stay \u00e9t\u00e9\r\nstay two\r\n")), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay \u00e9t\u00e9", u"stay two"}));
}

TEST_F(ShellScriptTest, EmptyOrCommentOnlyScriptRunsNothing)
{
  for (const char *Bytes : {"", "# only\r\n#comments\r\n", "\r\n\r\n"}) {
    gState.Lines.clear();
    EXPECT_EQ(RunScript(Bytes), EFI_SUCCESS);
    EXPECT_TRUE(gState.Lines.empty());
    EXPECT_EQ(CurrentScript(), nullptr);
  }
}

// %0 becomes the full path even though the command line says only "test.nsh".
TEST_F(ShellScriptTest, ArgumentsReplacePercentDigitsAndMissingOnesBecomeEmptyQuotes)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay %0 [%1] [%2] [%3] [%9]\r\n", u"test.nsh first second"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay fs0:\\test.nsh [first] [second] [\"\"] [\"\"]"}));
}

// %2 is replaced first, giving "r%1s", then %1 gives "p%2q" everywhere, also inside that text:
// "rp%2qs". The %2 and %3 still left then become empty quotes, so the second word ends as rp""qs.
TEST_F(ShellScriptTest, ArgumentsHoldingArgumentNamesAreReplacedFromTheLastSlotDown)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay %1 %2 x%%1 %3%\r\n", u"test.nsh p%2q r%1s"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay p\"\"q rp\"\"qs x%p\"\"q \"\"%"}));
}

// The name and eleven arguments make Argc 12. Slots 0 to 9 are filled, "j" and "k" are dropped,
// and the last two slots stay NULL.
TEST_F(ShellScriptTest, ElevenArgumentsFillNineSlotsAndCountAll)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("args\r\nstay %9\r\n", u"t.nsh a b c d e f g h i j k"), EFI_SUCCESS);
  ASSERT_EQ(gState.ScriptArgs.size(), 1u);
  EXPECT_EQ(gState.ScriptArgs[0],
            (Texts{u"fs0:\\test.nsh", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"(none)", u"(none)"}));
  EXPECT_EQ(gState.Lines.back(), u"stay i");
}

TEST_F(ShellScriptTest, ScriptStartedWithoutArgumentsStillNamesItself)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay %0 %1\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay fs0:\\test.nsh \"\""}));
}

// Echo stays on here, as otherwise the missing label text would prove nothing. The caret is
// removed before the line is handed over.
TEST_F(ShellScriptTest, LabelsAreNeitherRunNorEchoedButCaretColonRuns)
{
  ASSERT_EQ(RunScript(":start\r\n   :indented\r\n^:stay\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u":stay"}));
  EXPECT_EQ(StdOutText().find(u"start"), std::u16string::npos);
  EXPECT_EQ(StdOutText().find(u"indented"), std::u16string::npos);
}

// The escaped "#" keeps its caret in the line handed over; the next, unescaped one starts the
// comment.
TEST_F(ShellScriptTest, CommentsAreCutUnlessEscaped)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay a^#b#c\r\n#stay never\r\nstay x#\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay a^#b", u"stay x"}));
}

// The echo shows the line with its leading blanks, while the command gets it without them. An
// empty cwd gives the "Shell> " prompt.
TEST_F(ShellScriptTest, EchoedLinesShowThePromptAndTheLine)
{
  SetEnv(u"cwd", u"fs0:\\work");
  ASSERT_EQ(RunScript("  stay one\r\n"), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), u"fs0:\\work\\>   stay one\r\n");
  EXPECT_EQ(gState.Lines, (Texts{u"stay one"}));
  ClearOutput();
  SetEnv(u"cwd", u"");
  ASSERT_EQ(RunScript("stay two\r\n"), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), u"Shell> stay two\r\n");
}

// "@echo -off" matches exactly, so echo stays off after it. "@echo -on " has a trailing blank, so
// the switch it makes is undone after the line and the next line runs unechoed.
TEST_F(ShellScriptTest, AtSignSilencesOneLineAndOnlyExactEchoLinesKeepTheirState)
{
  ASSERT_EQ(RunScript("@stay quiet\r\n@echo -off\r\nstay unechoed\r\n@echo -on \r\nstay still-unechoed\r\n"),
            EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay quiet", u"echo -off", u"stay unechoed", u"echo -on ", u"stay still-unechoed"}));
  EXPECT_EQ(gState.EchoWhileRunning, (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(StdOutText(), u"");
  // The outermost script puts back the echo state it started with.
  EXPECT_TRUE(IsEchoOn());
}

// The remaining 1001 characters are dropped, not run as a second line.
TEST_F(ShellScriptTest, LongLineRunsAsItsFirst7999Characters)
{
  SwitchEcho(FALSE);
  std::string Line = "stay " + std::string(9000 - 5, 'x');
  ASSERT_EQ(RunScript(Line + "\r\n"), EFI_SUCCESS);
  ASSERT_EQ(gState.Lines.size(), 1u);
  EXPECT_EQ(gState.Lines[0].size(), 7999u);
}

TEST_F(ShellScriptTest, ScriptOnlyExitEndsTheScriptAndStoresItsCode)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay one\r\nleave 0x1F\r\nstay never\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay one", u"leave 0x1F"}));
  EXPECT_EQ(gState.Stored[u"lasterror"], u"0x1F");
  EXPECT_EQ(gState.Stored[u"debuglasterror"], u"0x1F");
  EXPECT_FALSE(IsExitRequested());
}

TEST_F(ShellScriptTest, ShellExitEndsTheScriptAndStaysPending)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("quit\r\nstay never\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"quit"}));
  EXPECT_TRUE(IsExitRequested());
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_TRUE(gState.Stored.empty());
}

// Covers two ways out of the loop, an exit request and a failing line. The lines of both runs add
// up in gState.
TEST_F(ShellScriptTest, ScriptLeftInsideALoopTakesItsVariablesAlong)
{
  SwitchEcho(FALSE);
  // RunScript checks that no block is left behind.
  ASSERT_EQ(RunScript("hang\r\nleave 1\r\n"), EFI_SUCCESS);
  ASSERT_EQ(RunScript("hang\r\nabort\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"hang", u"leave 1", u"hang", u"abort"}));
}

TEST_F(ShellScriptTest, CtrlCEndsTheScriptAfterTheLine)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay one\r\nbrk\r\nstay never\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay one", u"brk"}));
}

TEST_F(ShellScriptTest, FailingLineEndsTheScriptButTheRunSucceeds)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("stay one\r\nabort\r\nstay never\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"stay one", u"abort"}));
  EXPECT_EQ(CurrentScript(), nullptr);
}

TEST_F(ShellScriptTest, MovedLineRunsNextAndForwardMovesMarkTheArrival)
{
  SwitchEcho(FALSE);
  ASSERT_EQ(RunScript("reset?\r\nreset?\r\nlast\r\nstay skipped\r\nreset?\r\n"), EFI_SUCCESS);
  EXPECT_EQ(gState.Lines, (Texts{u"reset?", u"reset?", u"last", u"reset?"}));
  // The first line is not arrived at from above; a line a command moved to is not either.
  EXPECT_EQ(gResetSeen, (std::vector<bool>{false, true, false}));
}

// The inner "leave 2" ends only the inner script: the third "args" runs in the outer one and sees
// its own arguments again. Each script accounts for one swap and one restore.
TEST_F(ShellScriptTest, NestedScriptRunsOnTopAndGivesTheOuterOneBack)
{
  SwitchEcho(FALSE);
  PutFile(u"fs0:", "inner.nsh", "args\r\nleave 2\r\nstay never\r\n");
  ASSERT_EQ(RunScript("args\r\nnest fs0:\\inner.nsh x\r\nargs\r\n", u"outer.nsh o1", u"outer.nsh"), EFI_SUCCESS);
  ASSERT_EQ(gState.ScriptArgs.size(), 3u);
  EXPECT_EQ(gState.ScriptArgs[0], (Texts{u"fs0:\\outer.nsh", u"o1"}));
  EXPECT_EQ(gState.ScriptArgs[1], (Texts{u"fs0:\\inner.nsh", u"x"}));
  EXPECT_EQ(gState.ScriptArgs[2], (Texts{u"fs0:\\outer.nsh", u"o1"}));
  EXPECT_EQ(gState.Stored[u"lasterror"], u"0x2");
  EXPECT_EQ(gState.Swaps, 2u);
  EXPECT_EQ(gState.Restores, 2u);
  EXPECT_EQ(Parameters().Argc, 1u);
  EXPECT_EQ(std::u16string(Parameters().Argv[0]), u"Shell.efi");
}

// Refuses the first allocation, then the second and so on, checking after each round that script,
// pool, files and arguments are as before.
TEST_F(ShellScriptTest, ExhaustedPoolAtAnyAllocationLeavesNothingBehind)
{
  SwitchEcho(FALSE);
  PutFile(u"fs0:", "test.nsh", "stay %1\r\n# comment\r\nhang\r\nstay %2 two\r\nleave 3\r\n");
  std::u16string Path = u"fs0:\\test.nsh";
  unsigned Refused = 0;
  unsigned CutShort = 0;
  unsigned Whole = 0;
  // The limit must exceed the allocations of a complete run; otherwise no round would be free of a
  // refusal.
  for (unsigned Nth = 1; Nth <= 60; Nth++) {
    SCOPED_TRACE("allocation " + std::to_string(Nth));
    gState.Lines.clear();
    std::u16string Line = u"test.nsh one two";
    const size_t Blocks = PoolBlocks();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = RunScriptByName(Path.data(), nullptr, Line.data(), &Parameters());
    B().Faults().Clear();
    ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << Status;
    EXPECT_EQ(CurrentScript(), nullptr);
    EXPECT_EQ(PoolBlocks(), Blocks);
    EXPECT_EQ(OpenShellFiles(), 0u);
    ASSERT_EQ(Parameters().Argc, 1u);
    EXPECT_EQ(std::u16string(Parameters().Argv[0]), u"Shell.efi");
    // A run cut short may leave the request of "leave 3" pending, which must not carry over into
    // the next round.
    if (IsExitRequested()) {
      RequestExit(FALSE, 0);
    }
    // A refusal reported by RunScriptByName must come from the set-up, before any line ran. Four
    // lines is the full count, as the comment is not run; a refusal inside the fourth line
    // therefore counts as whole too.
    if (Status == EFI_OUT_OF_RESOURCES) {
      Refused++;
      EXPECT_TRUE(gState.Lines.empty());
    } else if (gState.Lines.size() == 4) {
      Whole++;
    } else {
      CutShort++;
    }
  }
  // Set-up failures, lines that could not run, and whole runs once the pool lasts.
  EXPECT_GT(Refused, 0u);
  EXPECT_GT(CutShort, 0u);
  EXPECT_GT(Whole, 0u);
}

// Calls RunScriptByName directly because RunScript would first write a plain file. Both refusals
// must come before the arguments are swapped.
TEST_F(ShellScriptTest, ScriptThatIsNoPlainFileIsRefused)
{
  PutFolder(u"fs0:", "folder.nsh");
  std::u16string Folder = u"fs0:\\folder.nsh";
  std::u16string Missing = u"fs0:\\missing.nsh";
  std::u16string Line = u"x";
  EXPECT_EQ(RunScriptByName(Folder.data(), nullptr, Line.data(), &Parameters()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunScriptByName(Missing.data(), nullptr, Line.data(), &Parameters()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gState.Swaps, 0u);
  EXPECT_TRUE(gState.Lines.empty());
}

// The line is 7011 characters long. The first 600-character argument brings it to 7609, which
// fits; the second would make 8207, beyond the 7999 a line can hold. The script ends there, and
// the error is shown although echo is off.
TEST_F(ShellScriptTest, ArgumentReplacementThatOverflowsIsNotRun)
{
  SwitchEcho(FALSE);
  std::string Line = "stay " + std::string(7000, 'x') + " %1 %1";
  ASSERT_EQ(RunScript(Line + "\r\nstay never\r\n", u"t.nsh " + std::u16string(600, u'y')), EFI_SUCCESS);
  EXPECT_TRUE(gState.Lines.empty());
  EXPECT_NE(StdOutText().find(u"Script Error Status"), std::u16string::npos);
}

} // namespace
} // namespace Host::Test
