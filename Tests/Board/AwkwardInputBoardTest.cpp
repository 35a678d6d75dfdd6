// Awkward command lines on the board: unbalanced quotes, repeated and clashing
// redirections, empty and long pipes, escapes at line ends, over-long script lines and
// deep script nesting each end with a clear message or result, the next line still runs,
// and no file is written that the line did not ask for.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The test writes Text to the file byte for byte, so each script brings its own CRLF line ends.
struct ScriptFile {
  std::string Name;
  std::string Text;
};

// One row of the table. Missing covers files only; SameVariableForOutputAndErrors shows its
// variable unset by echoing it between brackets and expecting "[]".
struct AwkwardCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *Name;
  // The last line needs its own "\n", because Boot() appends "exit" directly after it.
  std::string Lines;                // typed at the FS0: prompt
  std::vector<ScriptFile> Scripts;  // put on fs0 first
  std::vector<std::string> Shown;   // texts the screen holds, in this order
  std::vector<std::string> Missing; // fs0 files that must not exist afterwards
};

// A script that calls itself until "d" has Depth characters.
ScriptFile NestingScript(unsigned Depth)
{
  // Each run appends one x to the volatile variable d before it compares, so the nth nested copy
  // sees n characters. With Depth 64 the 64th copy prints "deepest" and jumps past the nested
  // call, just within the limit that ScriptPastTheNestingLimit expects to be reported. The outer
  // copies then go on to :end one by one.
  return {"nest.nsh", "@echo -off\r\nset -v d %d%x\r\nif %d% == " + std::string(Depth, 'x') +
                          " then\r\necho deepest\r\ngoto end\r\nendif\r\nnest.nsh\r\n:end\r\n"};
}

// Many expected texts begin with the echoed command line, which ties a message to the line that
// caused it. In ScriptLineLongerThanTheLineBuffer the redirection stands after 9000 z's: the z's
// must reach the screen and big.txt must not appear.
const AwkwardCase kCases[] = {
    {"UnbalancedQuotes",
     "echo \"abc\necho a\"b\"c \"d\necho ^\"x\necho next\n",
     {},
     {"echo \"abc\nCommand Error Status: Invalid Parameter\n",
      "echo a\"b\"c \"d\nCommand Error Status: Invalid Parameter\n", "\"x\n", "next\n"},
     {}},
    {"RepeatedOutputOperator",
     "echo a > a.txt > b.txt\necho next\n",
     {},
     {"Redundant redirection specified.\nCommand Error Status: Not Found\n", "next\n"},
     {"a.txt", "b.txt"}},
    {"OneFileForTwoOutputOperators",
     "echo a > a.txt >> a.txt\necho next\n",
     {},
     {"Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", "next\n"},
     {"a.txt"}},
    {"SameVariableForOutputAndErrors",
     "echo a >v v1 2>v v1\necho [%v1%]\n",
     {},
     {"Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", "[]\n"},
     {}},
    {"InputFileMissing",
     "echo a > o.txt < nosuch.txt\necho next\n",
     {},
     {"Unable to redirect file.\nCommand Error Status: Not Found\n", "next\n"},
     {"o.txt", "nosuch.txt"}},
    {"QuoteOpenInTarget",
     "echo a > \"q\necho next\n",
     {},
     {"Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", "next\n"},
     {"q", "\"q"}},
    {"SevenStagePipe",
     "echo a | echo b | echo c | echo d | echo e | echo f | echo g\necho next\n",
     {},
     {"echo g\ng\n", "next\n"},
     {}},
    {"EmptyPipeStages",
     "| echo a\necho a |\necho a || echo b\necho a |a\necho next\n",
     {},
     {"| echo a\nInvalid use of pipe (|).\n", "echo a |\nInvalid use of pipe (|).\n",
      "echo a || echo b\nInvalid use of pipe (|).\nInvalid use of pipe (|).\n", "echo a |a\nInvalid use of pipe (|).\n",
      "next\n"},
     {}},
    {"RedirectionInsideAPipe",
     "echo x > p.txt | echo y\necho x | echo y < p.txt\necho next\n",
     {},
     {"Unable to redirect file.\nCommand Error Status: Invalid Parameter\nInvalid use of pipe (|).\n",
      "Unable to redirect file.\nCommand Error Status: Invalid Parameter\nInvalid use of pipe (|).\n", "next\n"},
     {"p.txt"}},
    {"EscapesAndPercentsAtLineEnds",
     "echo ab^\necho ab%\necho ab^%\necho ^^\necho %%\necho a^#b\necho next\n",
     {},
     {"echo ab^\nab\n", "echo ab%\nab%\n", "echo ab^%\nab%\n", "echo ^^\n^\n", "echo %%\n%%\n", "echo a^#b\na#b\n",
      "next\n"},
     {}},
    {"ScriptLineLongerThanTheLineBuffer",
     "long.nsh\necho next\n",
     {{"long.nsh", "@echo -off\r\necho " + std::string(9000, 'z') + " > big.txt\r\necho after-long\r\n"}},
     {"zzzz\nafter-long\n", "next\n"},
     {"big.txt"}},
    {"DeepScriptNesting", "nest.nsh\necho [%lasterror%]\n", {NestingScript(64)}, {"deepest\n", "[0x0]\n"}, {}},
    {"ScriptPastTheNestingLimit",
     "forever.nsh\necho next\n",
     {{"forever.nsh", "forever.nsh\r\n"}},
     {"Script 'FS0:\\forever.nsh' not run: scripts nest at most 64 levels deep.\n"
      "Script Error Status: Aborted (line number 1)\n",
      "next\n"},
     {}},
};

// GoogleTest builds a new fixture for each case, so every case boots with a state folder of its
// own.
class AwkwardInputBoardTest : public ::testing::TestWithParam<AwkwardCase> {
protected:
  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  // Runs the board to its end and leaves the screen's text in Screen_, which is empty until then.
  // Scripts must be on fs0 before the call.
  BoardResult Boot(const std::string &Lines)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    // Changing to fs0: first makes the relative names in a case refer to Fs(); the closing exit
    // leaves the shell.
    WriteHostFile(KeyFile, "fs0:\n" + Lines + "exit\n");
    const auto Screen = State_.Path() / "screen.txt";
    // What follows "--" goes to the shell; -nostartup keeps it from running a startup script ahead
    // of the typed lines.
    BoardResult Result =
        RunBoardProgram(State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(),
                                        "--screen-dump", Screen.string(), "--", "-nostartup"});
    Screen_ = ScreenText(Screen);
    return Result;
  }

  TempDir State_;
  std::string Screen_;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AwkwardCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const AwkwardCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

TEST_P(AwkwardInputBoardTest, EndsWithAClearResultAndTheNextLineRuns)
{
  const AwkwardCase &Case = GetParam();
  std::filesystem::create_directories(Fs());
  for (const ScriptFile &Script : Case.Scripts) {
    WriteHostFile(Fs() / Script.Name, Script.Text);
  }
  const BoardResult Result = Boot(Case.Lines);
  EXPECT_EQ(Result.Signal, 0);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Each search starts behind the previous match, so a text listed twice, as in
  // RedirectionInsideAPipe, must be on the screen twice.
  size_t From = 0;
  for (const std::string &Text : Case.Shown) {
    const size_t At = Screen_.find(Text, From);
    ASSERT_NE(At, std::string::npos) << "missing, in order: " << Text << "\n--- screen:\n" << Screen_;
    From = At + Text.size();
  }
  std::ifstream Serial(State_.Path() / "serial.log");
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string SerialText((std::istreambuf_iterator<char>(Serial)), std::istreambuf_iterator<char>());
  EXPECT_THAT(SerialText, Not(HasSubstr("ASSERT")));
  for (const std::string &Name : Case.Missing) {
    EXPECT_FALSE(std::filesystem::exists(Fs() / Name)) << Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, AwkwardInputBoardTest, ::testing::ValuesIn(kCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test
