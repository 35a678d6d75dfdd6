// if, else and endif: comparisons with every operator and option, boolean and map
// functions, joined conditions, nested blocks and the errors of each command.
#include "Level1Test.h"

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Runs small scripts through the command handlers and checks which echo lines ran, the last
// status, the printed text and the number of pool blocks in use. Two tables drive parameterised
// suites, one of conditions with their truth values and one of faulty scripts with their messages.
// The separate tests cover the file functions, NextWordIs called directly, refused allocations,
// and the way nested or final blocks move the script's current line.
class ConditionalTest : public Level1Test {};

// Condition is the text between "if" and "then", options included. Value tells which branch has to
// echo.
struct ExpressionCase {
  const char16_t *Condition;
  bool Value;
};

// Each condition runs as "if <condition> then", a true branch and an else branch.
const ExpressionCase kExpressionCases[] = {
    {u"10 gt 9", true},
    {u"/s 10 gt 9", false},
    {u"9 lt 10", true},
    {u"/s 9 lt 10", false},
    {u"-1 lt 2", true},
    {u"-1 ult 2", false},
    {u"-1 ugt 2", true},
    {u"2 uge 2", true},
    {u"3 ule 2", false},
    {u"-5 ge -5", true},
    {u"-6 le -7", false},
    {u"ab == AB", true},
    {u"/s ab == AB", false},
    {u"xy == XY", false},
    {u"/i xy == XY", true},
    {u"/i xy eq XY", true},
    {u"/i xy ne XY", true},
    {u"/i Y le x", true},
    {u"/i /s AB == ab", true},
    {u"/s /i AB == ab", true},
    {u"xy ne xy", false},
    {u"0x10 eq 16", true},
    {u"010 eq 10", true},
    {u"abc lt abd", true},
    {u"abd ge abc", true},
    {u"not abc == abc", false},
    {u"9 gte 8", true},
    {u"efierror(8) == 0x8", true},
    {u"pierror(8) == efierror(8)", true},
    {u"oemerror(0x1F) == 0x1f", true},
    {u"isint(12)", true},
    {u"isint(0x1F)", true},
    {u"isint(x)", false},
    {u"not isint(x)", true},
    {u"profile(Driver1)", true},
    {u"profile(Driver)", false},
    {u"profile(First)", false},
    {u"isint(12) and 12 le 6", false},
    {u"isint(12) and 6 le 12", true},
    {u"xa == xa or xb == xc", true},
    {u"xa == xb or xb == xb", true},
    {u"xa == xb or xb == xc", false},
    // Combined from left to right: (c1 and c2) or c3.
    {u"xa == xb and xc == xc or xd == xd", true},
    {u"xa == xb and xc == xc or xd == xe", false},
    {u"xa == xa or xb == xc and xd == xe", false},
    {u"xa == xa or xb == xc and xd == xd", true},
};

class ExpressionTest : public ConditionalTest, public ::testing::WithParamInterface<ExpressionCase> {};

// The final "echo end" shows that both branches rejoin the script behind "endif". An empty output
// is required too, so a condition that gives the right branch but prints a message still fails.
TEST_P(ExpressionTest, ChoosesTheBranchItsValueNames)
{
  // The first entry has no ';' in front of it, which is why the table expects profile(First) to be
  // false and profile(Driver1) to be true.
  SetEnv(u"profiles", u"First;Driver1;Network1;");
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  ScriptRun Run = RunLines(
      {u"if " + std::u16string(GetParam().Condition) + u" then", u"echo T", u"else", u"echo F", u"endif", u"echo end"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS) << std::string(StdOutText().begin(), StdOutText().end());
  // For "xa == xa or xb == xc and xd == xe" the value is (true or false) and false, so "F" and
  // "end" are expected.
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{GetParam().Value ? u"T" : u"F", u"end"}));
  EXPECT_EQ(StdOutText(), u"");
  // The script and the arguments of its last line may still hold pool blocks, so both are replaced
  // before the count is compared.
  PopScript();
  SetArgs({u"none"});
  EXPECT_EQ(PoolBlocks(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpressionTest, ::testing::ValuesIn(kExpressionCases));

// The rows cover both spellings of the function, the form with a blank, negation, and wildcards,
// which are true when some file matches and false when none does.
TEST_F(ConditionalTest, FileTestsSeeTheVolume)
{
  PutFile(u"fs0:", "present.nsh", "echo hi\r\n");
  struct Case {
    const char16_t *Condition;
    bool Value;
  };
  const Case Cases[] = {
      {u"exist(fs0:\\present.nsh)", true},     {u"exists(fs0:\\present.nsh)", true},
      {u"exist fs0:\\present.nsh", true},      {u"not exist(fs0:\\missing.nsh)", true},
      {u"exist(fs0:\\*.nsh)", true},           {u"exist(fs0:\\*.txt)", false},
      {u"available(fs0:\\present.nsh)", true}, {u"available(fs0:\\missing.efi)", false},
  };
  for (const Case &Each : Cases) {
    // The iterator pair narrows each char16_t to char, which keeps the trace readable because the
    // conditions are plain ASCII.
    SCOPED_TRACE(std::string(Each.Condition, Each.Condition + StrLen(Each.Condition)));
    ScriptRun Run =
        RunLines({u"if " + std::u16string(Each.Condition) + u" then", u"echo T", u"else", u"echo F", u"endif"});
    EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
    EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{Each.Value ? u"T" : u"F"}));
    PushOrPopScript(nullptr);
  }
}

// Here the map function is the right operand. efierror(8) is written as "0x8", so both sides are
// numbers equal to 8.
TEST_F(ConditionalTest, LastErrorComparesWithTheErrorClassOfItsCode)
{
  // An application that ended with EFI_WRITE_PROTECTED leaves its low 32 bits.
  ScriptRun Run = RunLines({u"if 0x8 == efierror(8) then", u"echo write-protected", u"endif"});
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"write-protected"}));
}

// Name becomes part of the generated test name, Lines is the whole script, and Output is the
// complete printed text with its line ends.
struct IfErrorCase {
  const char *Name;
  std::vector<std::u16string> Lines;
  SHELL_STATUS Status;
  const char16_t *Output;
};

const IfErrorCase kIfErrorCases[] = {
    {"WithoutEndif",
     {u"if a == a then", u"echo x"},
     SHELL_DEVICE_ERROR,
     u"No matching 'EndIf' for 'If' statement found. Line: 1\r\n"},
    {"TooFew", {u"if a", u"endif"}, SHELL_INVALID_PARAMETER, u"if: Too few arguments\r\n"},
    {"WithoutThen",
     {u"if a == b", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"No matching 'Then' for 'If' statement found. Line: 1\r\n"},
    {"ThenNotLast",
     {u"if a == b then x", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"if: Then cannot be followed by anything\r\n"},
    {"FourWordsAndNoOperator",
     {u"if a b x y then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after x\r\nBinary operator not found first in 'b'\r\n"},
    // A word that begins with "not" negates the condition.
    {"NothingReadsAsNot",
     {u"if nothing == nothing then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing ==\r\n"},
    {"TwoWords", {u"if a b then", u"endif"}, SHELL_INVALID_PARAMETER, u"Syntax after analyzing a\r\n"},
    {"ExistWithTwoWords",
     {u"if exist a b then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing exist(s)\r\n"},
    {"IsintWithoutParentheses",
     {u"if isint 5 then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing isint\r\n"},
    {"ProfileWithoutParentheses",
     {u"if profile x then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing profile\r\n"},
    {"AvailableWithoutParentheses",
     {u"if available x then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing available\r\n"},
    {"MapFunctionNotANumber",
     {u"if efierror(zz) == 1 then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing efierror\r\n"},
    {"MapFunctionUnclosed",
     {u"if 1 == oemerror(5 then", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"Syntax after analyzing oemerror\r\n"},
    {"ElseWithoutIf",
     {u"echo x", u"else", u"endif"},
     SHELL_DEVICE_ERROR,
     u"No matching 'If' for 'Else' statement found. Line: 2\r\n"},
    {"SecondElse",
     {u"if a == b then", u"else", u"else", u"endif"},
     SHELL_DEVICE_ERROR,
     u"No matching 'If' for 'Else' statement found. Line: 3\r\n"},
    {"EndifWithoutIf",
     {u"echo x", u"endif"},
     SHELL_DEVICE_ERROR,
     u"No matching 'If' for 'EndIf' statement found. Line: 2\r\n"},
    {"ElseWithArgument",
     {u"if a == a then", u"else x", u"endif"},
     SHELL_INVALID_PARAMETER,
     u"if: Too many arguments\r\n"},
    {"EndifWithArgument", {u"if a == a then", u"endif x"}, SHELL_INVALID_PARAMETER, u"if: Too many arguments\r\n"},
};

class IfErrorTest : public ConditionalTest, public ::testing::WithParamInterface<IfErrorCase> {};

TEST_P(IfErrorTest, EndsTheScriptWithItsMessage)
{
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  ScriptRun Run = RunLines(GetParam().Lines);
  EXPECT_EQ(Run.LastStatus, GetParam().Status);
  // The full text is compared, so an additional message fails the row. "FourWordsAndNoOperator"
  // expects two lines because EvaluateComparison goes on after its first error.
  EXPECT_EQ(StdOutText(), GetParam().Output);
  PopScript();
  SetArgs({u"none"});
  EXPECT_EQ(PoolBlocks(), Blocks);
}

// GoogleTest allows only letters, digits and underscores in a generated name and needs each to be
// unique in the suite, so new Name texts must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, IfErrorTest, ::testing::ValuesIn(kIfErrorCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A word matches when the text begins with it, whatever its length; the text then moves
// past it and the blanks after it.
TEST_F(ConditionalTest, NextWordMatchesTheBeginningOfTheTextIgnoringCase)
{
  // Twenty characters are more than the 15 that fit the stack buffer of NextWordIs, so the rows
  // that search for Long take the pool path.
  const std::u16string Long(20, u'w');
  // Rest counts the word and the blanks after it: "not  x" passes three letters and two blanks,
  // hence 5.
  const struct {
    std::u16string Text;
    std::u16string Word;
    bool Match;
    size_t Rest; // characters passed on a match
  } Cases[] = {
      {u"not  x", u"not", true, 5},   {u"NOTHING", u"not", true, 3},
      {u"no", u"not", false, 0},      {u"", u"not", false, 0},
      {u"gte", u"gt", true, 2},       {u"isint(5)", u"isint", true, 5},
      {Long + u" y", Long, true, 21}, {Long, Long + u"w", false, 0},
      {u"W" + Long, Long, true, 20},  {Long.substr(1) + u"x", Long, false, 0},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *Text = Case.Text.c_str();
    // 7 is neither TRUE nor FALSE, so the check below fails if NextWordIs leaves Match unwritten.
    BOOLEAN Match = 7;
    EXPECT_EQ(NextWordIs(&Text, Case.Word.c_str(), &Match), EFI_SUCCESS);
    EXPECT_EQ(Match, Case.Match ? TRUE : FALSE) << std::string(Case.Text.begin(), Case.Text.end());
    // Without a match the pointer must not have moved, so the expected distance is 0.
    EXPECT_EQ(size_t(Text - Case.Text.c_str()), Case.Match ? Case.Rest : 0)
        << std::string(Case.Text.begin(), Case.Text.end());
  }
  EXPECT_EQ(Assertions(), std::vector<std::string>{});
}

// One allocation is refused per run: Step picks the line run and Nth the allocation within it. The
// script's result is not checked, since a refusal may end it early; what has to hold is that no
// block stays allocated and no assertion fires.
TEST_F(ConditionalTest, RefusedPoolInAnyConditionalLineLeavesNothingBehind)
{
  const std::vector<std::u16string> Script = {u"if /i a == A and isint(5) or efierror(8) == 0x8 then",
                                              u"if not profile(a) then",
                                              u"else",
                                              u"endif",
                                              u"else",
                                              u"endif"};
  // The name has ';' on both sides, so profile(a) is true and its negation sends the inner block
  // to its "else".
  SetEnv(u"profiles", u";a;");
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  for (unsigned Step = 0; Step < 6; Step++) {
    for (unsigned Nth = 1; Nth <= 24; Nth++) {
      SCOPED_TRACE("line run " + std::to_string(Step) + ", allocation " + std::to_string(Nth));
      RefuseAllocation(Step, Nth);
      RunLines(Script);
      PopScript();
      ClearOutput();
      SetArgs({u"none"});
      // ASSERT_EQ stops at the first surplus, whose trace names the step and allocation. Later
      // counts would carry the same surplus and hide where it began.
      ASSERT_EQ(PoolBlocks(), Blocks);
    }
  }
  EXPECT_EQ(Assertions(), std::vector<std::string>{});
}

// The seek reaches depth 2 at the inner "if", ignores the inner "else", returns to 1 at the inner
// "endif" and stops at the outer "else". The indented lines also show that leading blanks do not
// hide a tag.
TEST_F(ConditionalTest, FalseOuterIfSkipsAnInnerBlockAndStopsAtItsOwnElse)
{
  ScriptRun Run =
      RunLines({u"if a == b then", u"  if c == c then", u"    echo inner-true", u"  else", u"    echo inner-false",
                u"  endif", u"  echo outer-true", u"else", u"  echo outer-false", u"endif", u"echo end"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"outer-false", u"end"}));
}

// The inner condition is false, so its "else" branch runs inside the true outer one. The outer
// "else" then runs as a command and jumps over "echo outer-false".
TEST_F(ConditionalTest, TrueIfJumpsFromItsElseToItsEndif)
{
  ScriptRun Run =
      RunLines({u"if a == a then", u"  if c == d then", u"    echo inner-true", u"  else", u"    echo inner-false",
                u"  endif", u"  echo outer-true", u"else", u"  echo outer-false", u"endif", u"echo end"});
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"inner-false", u"outer-true", u"end"}));
}

// With no "else" at depth 1 the seek goes on to "endif" and continues with the line after it.
TEST_F(ConditionalTest, FalseIfWithoutElseContinuesAfterEndif)
{
  ScriptRun Run = RunLines({u"if 1 gt 2 then", u"echo no", u"endif", u"echo after"});
  EXPECT_EQ(Run.Echoed, (std::vector<std::u16string>{u"after"}));
}

// No line follows the "endif", so the seek leaves the current line at the list head. AtEnd checks
// that this counts as the normal end of the script, and the status must still be success.
TEST_F(ConditionalTest, FalseIfAsLastBlockEndsTheScript)
{
  SCRIPT_RECORD *Script = PushScript({u"if 1 gt 2 then", u"echo no", u"endif"});
  ScriptRun Run = RunScript();
  EXPECT_EQ(Run.LastStatus, SHELL_SUCCESS);
  EXPECT_TRUE(Run.Echoed.empty());
  EXPECT_TRUE(AtEnd(Script));
}

} // namespace
} // namespace Host::Test
