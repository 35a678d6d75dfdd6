// The Level1 frame and the flow commands goto, exit, shift and stall, run as script
// lines on a script record of the framework's stack.
#include "Level1Test.h"

#include <Library/ReveVizozIdododaZar.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Checks how the flow commands behave at the prompt and inside scripts, and that the library
// registers its commands with their help. Prompt tests switch the batch state off and dispatch one
// command; script tests push lines and let the base fixture run them until the end, an error or an
// exit request. Results are read from the recorded echo texts, the last status, the printed text,
// the exit request and the script record itself. That record is still on the stack after a run,
// which is why its Argc can be examined then.
class ScriptFlowTest : public Level1Test {};

// The fixture's constructor has already initialized the library, so the commands are looked up
// here without running one.
TEST_F(ScriptFlowTest, ConstructorRegistersTheNineCommandsWithTheirHelpPages)
{
  struct HelpCase {
    const CHAR16 *Command;
    // A piece of the help text, searched for anywhere in it.
    const char16_t *Title;
  };
  const HelpCase Cases[] = {
      {u"exit", u"exits the script or shell"}, {u"for", u"starts a for loop"},
      {u"endfor", u"ends a for loop"},         {u"goto", u"moves to a label"},
      {u"endif", u"ends an if block"},         {u"if", u"controls the execution of a block of a script"},
      {u"shift", u"move parameters 1 down"},   {u"else", u"part of an 'if' conditional statement"},
      {u"stall", u"stall the operation"},
  };
  for (const HelpCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Command, Case.Command + StrLen(Case.Command)));
    EXPECT_TRUE(IsInternalCommand(Case.Command));
    EXPECT_EQ(std::u16string(GetCommandManFileName(Case.Command)), u"ShellCommands");
    CHAR16 *Help = GetInternalCommandHelp(Case.Command);
    // Has to stop the test on null, because the next check builds a string from the pointer. The
    // text belongs to the caller, hence the PoolFree at the end of each round.
    ASSERT_NE(Help, nullptr);
    EXPECT_NE(std::u16string(Help).find(Case.Title), std::u16string::npos);
    PoolFree(Help);
  }
}

struct PromptCase {
  const char *Name;
  std::vector<std::u16string> Args;
  const char16_t *Message;
  SHELL_STATUS Status;
};

// Arguments are checked before the place of use: else with an extra word gets the argument error
// even though no script is running. Since stall and exit are allowed at the prompt, their cases
// fail on arguments alone; -5 is taken for a flag and never reaches the number check. Messages are
// compared letter for letter, including the case in which each spells its command.
const PromptCase kPromptCases[] = {
    {"Goto", {u"goto", u"x"}, u"The command 'Goto' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"Shift", {u"shift"}, u"The command 'shift' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"If",
     {u"if", u"a", u"==", u"a", u"then"},
     u"The command 'if' is incorrect outside of a script\r\n",
     SHELL_UNSUPPORTED},
    {"Else", {u"else"}, u"The command 'Else' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"ElseWithArgumentNamesIf", {u"else", u"x"}, u"if: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
    {"Endif", {u"endif"}, u"The command 'Endif' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"For", {u"for", u"%a", u"in", u"x"}, u"The command 'for' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"EndFor", {u"endfor"}, u"The command 'endfor' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
    {"StallTooMany", {u"stall", u"1", u"2"}, u"stall: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
    {"StallTooFew", {u"stall"}, u"stall: Too few arguments\r\n", SHELL_INVALID_PARAMETER},
    {"StallNotANumber", {u"stall", u"soon"}, u"stall: Invalid argument - 'soon'\r\n", SHELL_INVALID_PARAMETER},
    {"StallNegativeIsAFlag", {u"stall", u"-5"}, u"stall: Unknown flag - '-5'\r\n", SHELL_INVALID_PARAMETER},
    {"ExitBadFlag", {u"exit", u"/q"}, u"exit: Unknown flag - '/q'\r\n", SHELL_INVALID_PARAMETER},
    {"ExitBadCode", {u"exit", u"xyz"}, u"exit: Invalid argument - 'xyz'\r\n", SHELL_INVALID_PARAMETER},
};

class PromptRefusalTest : public ScriptFlowTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptRefusalTest, RefusesWithItsMessage)
{
  // Undoes the batch state that the fixture's constructor turned on.
  SetBatchActive(false);
  EXPECT_EQ(RunWords(GetParam().Args), GetParam().Status);
  EXPECT_EQ(StdOutText(), GetParam().Message);
  // Matters for the two exit cases: a refused flag or code must not leave an exit request behind.
  EXPECT_FALSE(IsExitRequested());
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptRefusalTest, ::testing::ValuesIn(kPromptCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The counterpart to the refusals above: with a valid number stall succeeds outside a script and
// prints nothing.
TEST_F(ScriptFlowTest, StallWorksAtThePrompt)
{
  SetBatchActive(false);
  EXPECT_EQ(RunLine(u"stall 0x10"), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"");
}

struct ExitCase {
  const char *Name;
  const char16_t *Line;
  bool InScript;
  // Whether the exit is expected to end just the script. It takes both /b and a running script, so
  // at the prompt the flag is accepted but has no effect on this value.
  BOOLEAN ScriptOnly;
  UINT64 Code;
};

// The code is decimal unless it has a 0x prefix or hex digits: 10 stays 10, 0x10 is 16, and 1A is
// 1 times 16 plus 10, or 26. The flag may stand before or after the code.
const ExitCase kExitCases[] = {
    {"HexPrefix", u"exit 0x10", true, FALSE, 16},        {"Decimal", u"exit 10", true, FALSE, 10},
    {"HexDigitsAlone", u"exit 1A", true, FALSE, 26},     {"NoCode", u"exit", true, FALSE, 0},
    {"ScriptOnlyInScript", u"exit /b 3", true, TRUE, 3}, {"ScriptOnlyIgnoredAtPrompt", u"exit /b 3", false, FALSE, 3},
    {"FlagAfterCode", u"exit 7 /b", true, TRUE, 7},
};

class ExitCodeTest : public ScriptFlowTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, RequestsTheExitWithItsCode)
{
  SetBatchActive(GetParam().InScript);
  EXPECT_EQ(RunLine(GetParam().Line), SHELL_SUCCESS);
  EXPECT_TRUE(IsExitRequested());
  EXPECT_EQ(ShellCommandGetScriptExit(), GetParam().ScriptOnly);
  EXPECT_EQ(GetExitCode(), GetParam().Code);
  EXPECT_EQ(StdOutText(), u"");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitCodeTest, ::testing::ValuesIn(kExitCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A script run with the arguments a and b, the echo texts it must record, the status of its last
// line run and the exact text printed.
struct GotoCase {
  const char *Name;
  std::vector<std::u16string> Lines;
  std::vector<std::u16string> Echoed;
  SHELL_STATUS Status;
  const char16_t *Output;
};

// A label longer than the words a tag search compares on the stack.
const std::u16string kLongLabel(70, u'q');

// A label matches on its whole first word, ignoring letter case. LongLabel differs from its target
// in the case of the 70th character, and LongLabelOneLonger has 71 against 70, so a comparison cut
// short would fail one of them. The search wraps from the last line to the first, which is how
// goto Top finds its label. A label inside a loop's body is not found from outside, nor from
// further down in the same body, while jumping out of a loop works in either direction.
const GotoCase kGotoCases[] = {
    {"Forward", {u"goto Done", u"echo skipped", u":Done", u"echo after"}, {u"after"}, SHELL_SUCCESS, u""},
    {"LongLabel",
     {u"goto " + kLongLabel, u"echo skipped", u":" + kLongLabel.substr(1) + u"Q", u"echo after"},
     {u"after"},
     SHELL_SUCCESS,
     u""},
    {"LongLabelOneLonger",
     {u"goto " + kLongLabel, u"echo one", u":" + kLongLabel + u"q", u"echo two"},
     {},
     SHELL_NOT_FOUND,
     u"No matching ':qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' for 'Goto' statement "
     u"found. Line: 1\r\n"},
    {"OtherLetterCase", {u"goto DONE", u"echo skipped", u":done", u"echo after"}, {u"after"}, SHELL_SUCCESS, u""},
    {"LabelLineWithMoreWords",
     {u"goto x", u"echo no", u":x trailing words", u"echo yes"},
     {u"yes"},
     SHELL_SUCCESS,
     u""},
    {"LabelAfterBlanks", {u"goto x", u"echo no", u"  :x", u"echo yes"}, {u"yes"}, SHELL_SUCCESS, u""},
    {"BackwardThroughTheWrap",
     {u":Top", u"echo pass %1", u"shift", u"if %1 == \"\" then", u"goto End", u"endif", u"goto Top", u":End"},
     {u"pass a", u"pass b"},
     SHELL_SUCCESS,
     u""},
    {"MissingLabel",
     {u"echo one", u"goto Nowhere", u"echo never"},
     {u"one"},
     SHELL_NOT_FOUND,
     u"No matching ':Nowhere' for 'Goto' statement found. Line: 2\r\n"},
    {"IntoAnotherLoopsBody",
     {u"goto Inside", u"for %a in x", u":Inside", u"echo in", u"endfor"},
     {},
     SHELL_NOT_FOUND,
     u"No matching ':Inside' for 'Goto' statement found. Line: 1\r\n"},
    {"BackIntoItsOwnLoop",
     {u"for %a in x y", u":Inside", u"echo %a", u"goto Inside", u"endfor"},
     {u"x"},
     SHELL_NOT_FOUND,
     u"No matching ':Inside' for 'Goto' statement found. Line: 4\r\n"},
    {"OutOfALoopBackward",
     {u"goto Start", u":Before", u"echo before", u"goto End", u":Start", u"for %a in x", u"goto Before", u"endfor",
      u":End"},
     {u"before"},
     SHELL_SUCCESS,
     u""},
    {"TooMany", {u"goto a b"}, {}, SHELL_INVALID_PARAMETER, u"goto: Too many arguments\r\n"},
    {"TooFew", {u"goto"}, {}, SHELL_INVALID_PARAMETER, u"goto: Too few arguments\r\n"},
    {"BadFlag", {u"goto -x"}, {}, SHELL_INVALID_PARAMETER, u"goto: Unknown flag - '-x'\r\n"},
};

class GotoTest : public ScriptFlowTest, public ::testing::WithParamInterface<GotoCase> {};

TEST_P(GotoTest, MovesToTheLabelOrFails)
{
  // BackwardThroughTheWrap needs both arguments: it echoes a, shifts, echoes b, shifts again, and
  // then finds %1 empty and goes to End.
  ScriptRun Run = RunLines(GetParam().Lines, {u"fs0:\\test.nsh", u"a", u"b"});
  EXPECT_EQ(Run.Echoed, GetParam().Echoed);
  EXPECT_EQ(Run.LastStatus, GetParam().Status);
  EXPECT_EQ(StdOutText(), GetParam().Output);
}

INSTANTIATE_TEST_SUITE_P(Cases, GotoTest, ::testing::ValuesIn(kGotoCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ScriptFlowTest, ShiftMovesEverySlotDownIncludingTheScriptName)
{
  ScriptRun Run = RunLines({u"echo %0 %1 %2 %3", u"shift", u"echo %0 %1 %2 %3", u"shift", u"echo %0 %1 %2 %3"},
                           {u"fs0:\\s.nsh", u"a", u"b", u"c"});
  // Slot 0 is shifted like the others, so the script's name is lost after the first shift. Slots
  // past Argc expand to an empty quoted word, and the quotes show because the fixture records an
  // echo line's text before it is split into words.
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"fs0:\\s.nsh a b c", u"a b c \"\"", u"b c \"\" \"\""}));
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  // Four words at the start, less one for each of the two shifts.
  EXPECT_EQ(CurrentScript()->Argc, 2u);
}

// Covers a command line with more words than the ten slots a script can name.
TEST_F(ScriptFlowTest, ShiftMovesEmptySlotsOfALongCommandLineDown)
{
  std::vector<std::u16string> Args = {u"fs0:\\s.nsh"};
  // Eleven letters and the name make Argc 12, but the fixture fills slots 0 to 9 only. Slot 9
  // therefore holds i, and the slots for j and k stay null.
  for (char16_t Letter = u'a'; Letter <= u'k'; Letter++) {
    Args.push_back(std::u16string(1, Letter));
  }
  ScriptRun Run = RunLines({u"echo %9", u"shift", u"echo [%9] %8"}, Args);
  // The shift moves i to slot 8 and the null of slot 10 into slot 9. Argc is now 11, so slot 9
  // still counts as present and expands to nothing at all, unlike a missing argument, which would
  // give a pair of quotes.
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"i", u"[] i"}));
  EXPECT_EQ(CurrentScript()->Argc, 11u);
}

// With just the script's name there is nothing to shift. The refusal ends the script and leaves
// Argc as it was, so the name stays in slot 0.
TEST_F(ScriptFlowTest, ShiftWithoutArgumentsIsRefused)
{
  ScriptRun Run = RunLines({u"shift", u"echo never"}, {u"fs0:\\s.nsh"});
  EXPECT_EQ(Run.LastStatus, SHELL_UNSUPPORTED);
  EXPECT_TRUE(Run.Echoed.empty());
  EXPECT_EQ(StdOutText(), u"shift: Too few arguments\r\n");
  EXPECT_EQ(CurrentScript()->Argc, 1u);
}

// The exit command itself succeeds; it is the request it leaves that makes the runner stop before
// the next line. The /b flag and the code 5 are read back afterwards.
TEST_F(ScriptFlowTest, ExitInAScriptStopsAtItsLine)
{
  ScriptRun Run = RunLines({u"echo before", u"exit /b 5", u"echo after"});
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"before"}));
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(GetExitCode(), 5u);
}

} // namespace
} // namespace Host::Test
