// The scripted key feed's text form.
#include "KeyScript.h"

#include <gtest/gtest.h>

#include <ostream>

namespace Host {
namespace {

// Parses key scripts and compares the resulting steps, or the error text, with tables. A step
// carries a delay in ticks, the terminal bytes to send, and optionally a text to wait for or a
// snapshot name. Named keys and mouse moves are expected as the escape sequences a terminal would
// send, so a script's output has the same form as typed input.
struct ScriptCase {
  const char *Name;
  std::string Script;
  std::vector<KeyScriptStep> Steps;
};

// Test listings name a case by its name.
void PrintTo(const ScriptCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// A tick is 100 ns, so 250ms is 250 * 10000 = 2500000. Each wait or snapshot opens a new step,
// which is why a leading wait leaves an empty first step and a trailing one a last step without
// bytes. Mouse moves are relative and start at the top left cell, reported as 1;1: "3 2" gives
// 4;3, "-1 0" gives 3;3, and "-9 -9" stops at 1;1.
const ScriptCase kScripts[] = {
    {"PlainText", "dir", {{0, "dir"}}},
    {"Escapes", "a\\nb\\tc\\e\\\\\\{", {{0, "a\rb\tc\x1b\\{"}}},
    {"NamedKeys", "{up}{f1}{f12}{del}{bs}", {{0, "\x1b[A\x1bOP\x1b[24~\x1b[3~\x7f"}}},
    {"CtrlLetters", "{ctrl-c}{ctrl-S}", {{0, "\x03\x13"}}},
    {"Waits", "a{wait 250ms}b{wait 2s}", {{0, "a"}, {2500000, "b"}, {20000000, ""}}},
    {"LeadingWait", "{wait 1s}x", {{0, ""}, {10000000, "x"}}},
    {"TextWait", "{wait \"Shell>\" 10s}ls\n", {{0, ""}, {100000000, "ls\n", u"Shell>"}}},
    {"MouseMovesFromTheCornerAndClicks",
     "{mouse 3 2}{mouse -1 0 left}{mouse -9 -9}",
     {{0, "\x1b[<35;4;3M\x1b[<35;3;3M\x1b[<0;3;3M\x1b[<0;3;3m\x1b[<35;1;1M"}}},
    {"Snapshot", "a{snap form-1.txt}{esc}", {{0, "a"}, {0, "\x1b", u"", "form-1.txt"}}},
    {"TextWaitWithQuoteBraceAndWide", "a{wait \"x\\\"}\xc3\xa9\" 5ms}b", {{0, "a"}, {50000, "b", u"x\"}\u00e9"}}},
};

class KeyScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptTest, ParsesIntoTimedSteps)
{
  std::string Error;
  const auto Steps = ParseKeyScript(GetParam().Script, Error);
  // Steps is dereferenced below, so a failed parse must end the test here.
  ASSERT_TRUE(Steps.has_value()) << Error;
  ASSERT_EQ(Steps->size(), GetParam().Steps.size());
  for (size_t Index = 0; Index < Steps->size(); Index++) {
    EXPECT_EQ((*Steps)[Index].DelayTicks, GetParam().Steps[Index].DelayTicks) << Index;
    EXPECT_EQ((*Steps)[Index].Bytes, GetParam().Steps[Index].Bytes) << Index;
    EXPECT_TRUE((*Steps)[Index].WaitText == GetParam().Steps[Index].WaitText) << Index;
    EXPECT_EQ((*Steps)[Index].Snap, GetParam().Steps[Index].Snap) << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, KeyScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(KeyScriptErrors, AreReportedWithTheirCause)
{
  const struct {
    const char *Script;
    const char *Error;
  } Cases[] = {
      {"abc\\", "lone \\"},
      {"\\q", "unknown escape"},
      {"{up", "without its }"},
      {"{wait}", "unknown key"},
      {"{wait 5}", "bad duration"},
      {"{wait -1s}", "bad duration"},
      {"{ctrl-1}", "unknown key"},
      {"{frobnicate}", "unknown key"},
      {"{wait \"Shell>\"}", "bad text wait"},
      {"{wait \"\" 1s}", "bad text wait"},
      {"{wait \"Shell> 1s}", "without its }"},
      {"{wait \"Shell>\" soon}", "bad text wait"},
      {"{mouse 1}", "bad mouse step"},
      {"{mouse 1 2 right}", "bad mouse step"},
      {"{mouse x 2}", "bad mouse step"},
      {"{snap }", "bad snapshot name"},
      {"{snap ../screen}", "bad snapshot name"},
      {"{snap a/b}", "bad snapshot name"},
      {"{snap ..}", "bad snapshot name"},
  };
  for (const auto &Case : Cases) {
    std::string Error;
    EXPECT_FALSE(ParseKeyScript(Case.Script, Error).has_value()) << Case.Script;
    // The table holds only a fragment of each message, so the wording around it can change freely.
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Case.Script << ": " << Error;
  }
}

} // namespace
} // namespace Host
