// Failure injection: which calls of a service fail, and with what status.
#include "Faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Checks Faults through two tables of cases. The first test arms a schedule's rules on a fresh
// Faults, replays its calls through Check and compares the answer to each call, passed or failed.
// The second gives rule texts to ArmFromText and then makes one call to see whether a rule was
// armed. No state is carried from one row to the next.
struct Rule {
  const char *Service;
  // Counted from 1: with Nth 3 and Times 1, calls 1 and 2 pass, call 3 fails and call 4 passes
  // again.
  unsigned Nth;
  EFI_STATUS Status;
  // How many calls in a row fail, starting with the Nth: Nth 2 with Times 2 fails calls 2 and 3.
  unsigned Times;
};

struct Call {
  const char *Service;
  EFI_STATUS Expected; // EFI_SUCCESS: the call is not failed
};

struct ScheduleCase {
  const char *Name;
  std::vector<Rule> Rules;
  std::vector<Call> Calls;
};

// Every rule counts the calls of its service from the moment it is armed, whatever the
// other rules of that service do.
const ScheduleCase kSchedules[] = {
    {"OneRuleFailsTheNthCall",
     {{"SetVariable", 3, EFI_DEVICE_ERROR, 1}},
     {{"SetVariable", EFI_SUCCESS},
      {"SetVariable", EFI_SUCCESS},
      {"SetVariable", EFI_DEVICE_ERROR},
      {"SetVariable", EFI_SUCCESS}}},
    {"OtherServicesDoNotCount",
     {{"SetVariable", 2, EFI_DEVICE_ERROR, 1}},
     {{"GetVariable", EFI_SUCCESS}, {"SetVariable", EFI_SUCCESS}, {"SetVariable", EFI_DEVICE_ERROR}}},
    {"TimesFailsTheCallsThatFollow",
     {{"FileWrite", 2, EFI_VOLUME_FULL, 2}},
     {{"FileWrite", EFI_SUCCESS},
      {"FileWrite", EFI_VOLUME_FULL},
      {"FileWrite", EFI_VOLUME_FULL},
      {"FileWrite", EFI_SUCCESS}}},
    {"TwoRulesOfOneServiceEachKeepTheirCount",
     {{"SetVariable", 1, EFI_DEVICE_ERROR, 1}, {"SetVariable", 3, EFI_OUT_OF_RESOURCES, 1}},
     {{"SetVariable", EFI_DEVICE_ERROR},
      {"SetVariable", EFI_SUCCESS},
      {"SetVariable", EFI_OUT_OF_RESOURCES},
      {"SetVariable", EFI_SUCCESS}}},
    {"LaterRuleCountsWhileTheEarlierWaits",
     {{"AllocatePool", 3, EFI_OUT_OF_RESOURCES, 1}, {"AllocatePool", 5, EFI_DEVICE_ERROR, 1}},
     {{"AllocatePool", EFI_SUCCESS},
      {"AllocatePool", EFI_SUCCESS},
      {"AllocatePool", EFI_OUT_OF_RESOURCES},
      {"AllocatePool", EFI_SUCCESS},
      {"AllocatePool", EFI_DEVICE_ERROR},
      {"AllocatePool", EFI_SUCCESS}}},
    {"TwoRulesDueTogetherFailOneCallWithTheFirst",
     {{"OpenProtocol", 2, EFI_ACCESS_DENIED, 1}, {"OpenProtocol", 2, EFI_DEVICE_ERROR, 1}},
     {{"OpenProtocol", EFI_SUCCESS}, {"OpenProtocol", EFI_ACCESS_DENIED}, {"OpenProtocol", EFI_SUCCESS}}},
};

TEST(FaultsTest, ArmedRulesFailExactlyTheirCalls)
{
  for (const ScheduleCase &Case : kSchedules) {
    Faults F;
    // Table order matters when two rules are due on one call: the first armed gives the status,
    // and the second is spent on that call too, so the next one passes.
    for (const Rule &R : Case.Rules) {
      F.Arm(R.Service, R.Nth, R.Status, R.Times);
    }
    for (size_t Index = 0; Index < Case.Calls.size(); Index++) {
      const Call &C = Case.Calls[Index];
      const auto Got = F.Check(C.Service);
      EXPECT_EQ(Got.value_or(EFI_SUCCESS), C.Expected) << Case.Name << ", call " << Index + 1;
      // The comparison above can't tell an empty answer from one that holds EFI_SUCCESS; this one
      // can.
      EXPECT_EQ(Got.has_value(), C.Expected != EFI_SUCCESS) << Case.Name << ", call " << Index + 1;
    }
  }
}

TEST(FaultsTest, TextRulesAreParsedOrRefused)
{
  struct {
    const char *Text;
    bool Accepted;
    EFI_STATUS Status; // what the first call fails with, when accepted
  } const Cases[] = {
      {"SetVariable:1:EFI_DEVICE_ERROR", true, EFI_DEVICE_ERROR},
      {"SetVariable:1:0x8000000000000009", true, EFI_OUT_OF_RESOURCES},
      {"SetVariable:1:7", true, 7},
      {"SetVariable:0:EFI_DEVICE_ERROR", false, 0},
      {"SetVariable:x:EFI_DEVICE_ERROR", false, 0},
      {":1:EFI_DEVICE_ERROR", false, 0},
      {"SetVariable:1:", false, 0},
      {"SetVariable:1:EFI_NO_SUCH_STATUS", false, 0},
      {"SetVariable:1", false, 0},
      {"SetVariable", false, 0},
  };
  for (const auto &Case : Cases) {
    Faults F;
    EXPECT_EQ(F.ArmFromText(Case.Text), Case.Accepted) << Case.Text;
    // Accepted rows name this service with a count of 1, so this first call must fail. After a
    // refused text it must pass, which shows that nothing was armed.
    const auto Got = F.Check("SetVariable");
    EXPECT_EQ(Got.has_value(), Case.Accepted) << Case.Text;
    // A failed EXPECT doesn't end the test, so Got is tested before it is dereferenced.
    if (Case.Accepted && Got) {
      EXPECT_EQ(*Got, Case.Status) << Case.Text;
    }
  }
}

} // namespace
} // namespace Host::Test
