// for and endfor: word sets, file patterns, numeric ranges with steps, nesting, the
// index variable's lifetime and the errors of both commands.
#include "Level1Test.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Lines = std::vector<std::u16string>;

// Runs small scripts through the for and endfor commands and checks what their echo lines
// recorded, the last status, the printed text and the pool. Two tables cover loops that run and
// loops that fail; the other tests refuse pool allocations, match files or call the loop helpers
// directly. Scripts go through the base fixture, which expands a line, dispatches its command and
// moves on when the command left the current line alone. For a leak check the pool is counted
// before a script is pushed and again after it is popped.
class ForLoopTest : public Level1Test {};

struct LoopCase {
  // Becomes part of the GoogleTest name, so it has to be unique in its table and made of letters
  // and digits.
  const char *Name;
  Lines Script;
  // One entry for each echo line run, in order, with the index variables already replaced. The
  // fixture handles echo itself, so nothing of this reaches the standard output.
  Lines Echoed;
};

// Plain digits are read as decimal, but 1e to 1f gives 30 and 31. Without a step the direction
// follows the bounds, and a step leading away from the end, as in (1 5 -1), skips the body without
// an error. The caret in ^%a stops the fixture's expansion, which would otherwise turn the inner
// header into "for 1 in x y". That inner loop writes the outer loop's variable and leaves it at
// its last item, so both outer passes echo y.
const LoopCase kLoopCases[] = {
    {"WordSet", {u"for %a in x y z", u"echo %a", u"endfor"}, {u"x", u"y", u"z"}},
    {"QuotedItemKeepsItsBlank", {u"for %a in \"x y\" z", u"echo [%a]", u"endfor"}, {u"[x y]", u"[z]"}},
    {"UpperCaseInAndRun",
     {u"FOR %a IN p q", u"echo %a", u"ENDFOR", u"for %b RUN (1 2)", u"echo %b", u"endfor"},
     {u"p", u"q", u"1", u"2"}},
    {"RangeUp", {u"for %a run (1 3)", u"echo %a", u"endfor"}, {u"1", u"2", u"3"}},
    {"RangeDown", {u"for %a run (3 1)", u"echo %a", u"endfor"}, {u"3", u"2", u"1"}},
    {"RangeOfOne", {u"for %a run (1 1)", u"echo %a", u"endfor"}, {u"1"}},
    {"RangeWithStep", {u"for %a run (1 5 2)", u"echo %a", u"endfor"}, {u"1", u"3", u"5"}},
    {"RangeWithNegativeStep", {u"for %a run (10 4 -3)", u"echo %a", u"endfor"}, {u"10", u"7", u"4"}},
    {"StepAwayFromTheEndRunsNoPass", {u"for %a run (1 5 -1)", u"echo %a", u"endfor", u"echo after"}, {u"after"}},
    {"BlankBeforeCloseWithoutStep", {u"for %a run (1 2 )", u"echo %a", u"endfor"}, {u"1", u"2"}},
    {"NegativeSixDigits", {u"for %a run (-100000 -99999)", u"echo %a", u"endfor"}, {u"-100000", u"-99999"}},
    {"HexDigitsReadAsHex", {u"for %a run (1e 1f)", u"echo %a", u"endfor"}, {u"30", u"31"}},
    {"NestedOverWordSets",
     {u"for %a in 1 2", u"for %b in x y", u"echo %a%b", u"endfor", u"endfor"},
     {u"1x", u"1y", u"2x", u"2y"}},
    {"NestedRangeInWordSet",
     {u"for %a in p q", u"for %n run (1 2)", u"echo %a%n", u"endfor", u"echo %a-done", u"endfor"},
     {u"p1", u"p2", u"p-done", u"q1", u"q2", u"q-done"}},
    {"VariableGoneAfterTheLoop", {u"for %a in x", u"endfor", u"echo [%a]"}, {u"[%a]"}},
    {"VariablesAreCaseSensitive", {u"for %a in x", u"echo %a%A", u"endfor"}, {u"x%A"}},
    {"InnerLoopOfTheSameVariableKeepsTheNode",
     {u"for %a in 1 2", u"for ^%a in x y", u"endfor", u"echo %a", u"endfor", u"echo [%a]"},
     {u"y", u"y", u"[%a]"}},
    {"ReenteredFromAboveStartsAgain",
     {u":Top", u"for %a in x y", u"echo %a", u"endfor", u"if %1 == \"\" then", u"goto End", u"endif", u"shift",
      u"goto Top", u":End"},
     {u"x", u"y", u"x", u"y"}},
};

class LoopTest : public ForLoopTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, RunsTheBodyOncePerItem)
{
  // The same one-word Argv stands at both pool counts, so the words of the last command run cannot
  // show up as a difference.
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  // The argument "again" serves the case that reenters its loop. %1 is first "again", so the
  // script shifts and goes back to Top; then %1 is missing, expands to an empty quoted word, and
  // the goto leaves for End. The loop has run twice by then, giving x y x y.
  ScriptRun Run = RunLines(GetParam().Script, {u"fs0:\\test.nsh", u"again"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS) << std::string(StdOutText().begin(), StdOutText().end());
  EXPECT_EQ(Run.Echoed, GetParam().Echoed);
  EXPECT_EQ(StdOutText(), u"");
  // Checked before PopScript, which frees leftover variables itself and would hide a loop that did
  // not drop its own.
  EXPECT_TRUE(IsListEmpty(&CurrentScript()->SubstitutionList));
  // Every loop record and variable is gone with the script.
  PopScript();
  SetArgs({u"none"});
  EXPECT_EQ(PoolBlocks(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopTest, ::testing::ValuesIn(kLoopCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Sweeps 12 line runs by 16 allocations, 192 scripts in all. The goto leaves the inner loop on its
// second pass, when %n is 2 and the range is unfinished, so cleanup of an abandoned loop is
// covered too.
TEST_F(ForLoopTest, RefusedPoolInAnyLoopCommandLeavesNothingBehind)
{
  const Lines Script = {u"for %a in x \"y z\"",
                        u"for %n run (1 3)",
                        u"if %n == 2 then",
                        u"goto Out",
                        u"endif",
                        u"endfor",
                        u":Out",
                        u"endfor"};
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  for (unsigned Step = 0; Step < 12; Step++) {
    for (unsigned Nth = 1; Nth <= 16; Nth++) {
      SCOPED_TRACE("line run " + std::to_string(Step) + ", allocation " + std::to_string(Nth));
      // This just stores the pair; RunScript arms the refusal for the command of that line run and
      // clears it afterwards. Label lines count as steps too, and an Nth beyond the command's
      // allocations refuses nothing, so such a script runs normally.
      RefuseAllocation(Step, Nth);
      // The line fails with a status of its own (a tag search that cannot copy a line
      // finds no match) or goes on; either way the script stays whole.
      RunLines(Script);
      PopScript();
      ClearOutput();
      SetArgs({u"none"});
      // An ASSERT, because a lost block would stay in the count and fail the later runs as well,
      // hiding which pair lost it.
      ASSERT_EQ(PoolBlocks(), Blocks);
    }
  }
  // Only a parse that runs out of pool reports an assertion, in the shared parse step.
  for (const std::string &Report : Assertions()) {
    EXPECT_THAT(Report, ::testing::HasSubstr("UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.cpp("));
  }
}

TEST_F(ForLoopTest, PatternRunsOncePerMatchingFileWithItsFullPath)
{
  PutFile(u"fs0:", "one.txt", "1");
  PutFile(u"fs0:", "two.txt", "2");
  PutFile(u"fs0:", "other.log", "3");
  ScriptRun Run = RunLines({u"for %f in fs0:\\*.txt", u"echo %f", u"endfor"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  std::vector<std::u16string> Seen = Run.Echoed;
  // Sorted so that the test does not depend on the order in which matching files are found.
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, (Lines{u"fs0:\\one.txt", u"fs0:\\two.txt"}));
}

// A pattern that matches nothing stays as an ordinary word: the loop makes one pass with the
// pattern as the value and reports success.
TEST_F(ForLoopTest, PatternWithoutMatchRunsOnceWithThePattern)
{
  ScriptRun Run = RunLines({u"for %f in fs0:\\*.none", u"echo %f", u"endfor"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  EXPECT_EQ(Run.Echoed, (Lines{u"fs0:\\*.none"}));
}

struct LoopErrorCase {
  const char *Name;
  Lines Script;
  SHELL_STATUS Status;
  // Compared exactly; empty where the command is expected to fail without a message.
  const char16_t *Output;
};

// Range errors come with two kinds of message. Text that does not start like a number, or has more
// than six digits, is reported with the range up to but not including its closing parenthesis, and
// so is a step of zero. Text such as 1x passes that first look and is refused when it cannot be
// converted, with just that word quoted. In DigitVariable the caret keeps %1 from expanding to an
// empty quoted word, so the command sees the name %1.
const LoopErrorCase kLoopErrorCases[] = {
    {"EndforWithoutFor",
     {u":x", u"endfor"},
     SHELL_NOT_FOUND,
     u"No matching 'For' for 'EndFor' statement found. Line: 2\r\n"},
    {"EndforWithArgument", {u"for %a in x", u"endfor x"}, SHELL_INVALID_PARAMETER, u"endfor: Too many arguments\r\n"},
    {"ForWithoutEndfor",
     {u"for %a in x", u"echo %a"},
     SHELL_DEVICE_ERROR,
     u"No matching 'EndFor' for 'For' statement found. Line: 1\r\n"},
    {"TooFew", {u"for %a in", u"endfor"}, SHELL_INVALID_PARAMETER, u"for: Too few arguments\r\n"},
    {"LongVariable",
     {u"for %ab in x", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The script's Indexvar '%ab' is incorrect\r\n"},
    {"VariableWithoutPercent",
     {u"for a in x", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The script's Indexvar 'a' is incorrect\r\n"},
    {"DigitVariable",
     {u"for ^%1 in x", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The script's Indexvar '%1' is incorrect\r\n"},
    {"NeitherInNorRun",
     {u"for %a on x", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument 'on' is incorrect. Line: 1\r\n"},
    {"RangeWithoutParentheses",
     {u"for %a run 1 3", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '1 3' is incorrect. Line: 1\r\n"},
    {"TextAfterClose", {u"for %a run (1 3) x", u"endfor"}, SHELL_INVALID_PARAMETER, u""},
    {"CloseInsideAnArgument", {u"for %a run (1) 3", u"endfor"}, SHELL_INVALID_PARAMETER, u""},
    {"BlankAfterStep",
     {u"for %a run (1 5 2 )", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '(1 5 2 ' is incorrect. Line: 1\r\n"},
    {"SevenDigits",
     {u"for %a run (1234567 1)", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '(1234567 1' is incorrect. Line: 1\r\n"},
    {"OneNumber",
     {u"for %a run (1)", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '(1' is incorrect. Line: 1\r\n"},
    {"WordAsBound",
     {u"for %a run (x 3)", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '(x 3' is incorrect. Line: 1\r\n"},
    {"StepOfZero",
     {u"for %a run (1 3 0)", u"echo %a", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"The argument '(1 3 0' is incorrect. Line: 1\r\n"},
    // Not a number at all: refused instead of read as all ones.
    {"StartNotANumber",
     {u"for %a run (1x 3)", u"echo %a", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"for: Invalid argument - '1x'\r\n"},
    {"EndNotANumber",
     {u"for %a run (1 3z)", u"echo %a", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"for: Invalid argument - '3z'\r\n"},
    {"StepNotANumber",
     {u"for %a run (1 3 1q)", u"echo %a", u"endfor"},
     SHELL_INVALID_PARAMETER,
     u"for: Invalid argument - '1q'\r\n"},
};

class LoopErrorTest : public ForLoopTest, public ::testing::WithParamInterface<LoopErrorCase> {};

TEST_P(LoopErrorTest, EndsTheScriptWithItsMessage)
{
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  ScriptRun Run = RunLines(GetParam().Script);
  EXPECT_EQ(Run.LastStatus, GetParam().Status);
  // Several cases have an echo in the body, which would be recorded if a pass began before the
  // error.
  EXPECT_TRUE(Run.Echoed.empty());
  EXPECT_EQ(StdOutText(), GetParam().Output);
  // EndforWithArgument fails with its loop already begun, so popping the script must also release
  // what that loop holds.
  PopScript();
  SetArgs({u"none"});
  EXPECT_EQ(PoolBlocks(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopErrorTest, ::testing::ValuesIn(kLoopErrorCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Runs the for line by itself, outside RunScript, to see the loop's state before its body starts.
// The script stays on the stack and the fixture's destructor pops it.
TEST_F(ForLoopTest, LoopRecordHangsOnItsLineWhileRunning)
{
  SCRIPT_RECORD *Script = PushScript({u"for %a run (4 6)", u"echo %a", u"endfor"});
  SCRIPT_LINE *ForLine = Script->CurrentLine;
  ASSERT_EQ(RunLine(ForLine->Text), SHELL_SUCCESS);
  // Confirmed by the signature below, since the cast alone would accept whatever the line's Data
  // points to.
  auto *Loop = static_cast<FOR_LOOP_RECORD *>(ForLine->Data);
  ASSERT_NE(Loop, nullptr);
  EXPECT_EQ(Loop->Signature, SIGNATURE_32('S', 'F', 'I', 's'));
  // During the first pass the record still holds the start value. No step was given, so the rising
  // bounds 4 and 6 yield a step of 1.
  EXPECT_EQ(Loop->CurrentNumber, 4);
  EXPECT_EQ(Loop->LastNumber, 6);
  EXPECT_EQ(Loop->Step, 1);
  // No enclosing loop uses %a, so this loop owns the variable's node.
  EXPECT_TRUE(Loop->OwnsSubstitution);
  EXPECT_EQ(std::u16string(Loop->IndexVariable), u"%a");
  // On entering the body, for leaves the current line on itself; moving to the next line is the
  // runner's work.
  EXPECT_EQ(Script->CurrentLine, ForLine);
}

// Setting a name again replaces its value, and names differ by letter case: after the three calls
// %a holds 3 and %A holds 2. The second drop of %a finds nothing, which shows that the repeated
// set added no second node.
TEST_F(ForLoopTest, SubstitutionListKeepsOneNodePerName)
{
  LIST_LINK List;
  ResetListHead(&List);
  ASSERT_EQ(SetLoopSubstitution(u"%a", u"1", &List), EFI_SUCCESS);
  ASSERT_EQ(SetLoopSubstitution(u"%A", u"2", &List), EFI_SUCCESS);
  ASSERT_EQ(SetLoopSubstitution(u"%a", u"3", &List), EFI_SUCCESS);
  EXPECT_TRUE(FindLoopSubstitution(u"%a", &List));
  auto *First = BASE_CR(GetFirstNode(&List), ALIAS_ENTRY, Link);
  EXPECT_EQ(std::u16string(First->CommandString), u"3");
  EXPECT_TRUE(DropLoopSubstitution(u"%a", &List));
  EXPECT_FALSE(DropLoopSubstitution(u"%a", &List));
  EXPECT_TRUE(FindLoopSubstitution(u"%A", &List));
  EXPECT_TRUE(DropLoopSubstitution(u"%A", &List));
  EXPECT_TRUE(IsListEmpty(&List));
}

TEST_F(ForLoopTest, LoopNumberTestLooksAtTheFirstCharacterAndTheLength)
{
  struct Case {
    const CHAR16 *Text;
    BOOLEAN Number;
  };
  // Characters are counted up to the first blank, six at most, and a leading minus is not counted:
  // "-123456 7" passes, "1234567 8" does not. Later characters are not examined, so 5x passes and
  // x5 fails.
  const Case Cases[] = {
      {u"", FALSE},        {u"-", FALSE},        {u"5", TRUE},          {u"-5", TRUE},
      {u"x5", FALSE},      {u"5x", TRUE},        {u"123456", TRUE},     {u"1234567", FALSE},
      {u"123456 7", TRUE}, {u"-123456 7", TRUE}, {u"1234567 8", FALSE}, {u"1 2 3 4 5", TRUE},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(IsLoopNumber(Each.Text), Each.Number) << std::string(Each.Text, Each.Text + StrLen(Each.Text));
  }
  EXPECT_EQ(IsLoopNumber(nullptr), FALSE);
  EXPECT_EQ(LoopTextToNumber(u"1f"), 31u);
  EXPECT_EQ(LoopTextToNumber(u"12 5"), 12u);
  // MAX_UINTN marks text that cannot be converted. The check above lets such text through, so a
  // caller has to test for this value before using the result.
  EXPECT_EQ(LoopTextToNumber(u"1x"), MAX_UINTN);
}

} // namespace
} // namespace Host::Test
