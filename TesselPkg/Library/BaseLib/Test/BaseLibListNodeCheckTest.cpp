// The ring list built with membership preconditions and a short walk bound.
#include "FirmwareTest.h"
#include "AssertionReports.h"
#include "ListTestSupport.h"

#include <Library/BaseLib.h>

#include <functional>

// This program's build settings, in place of the library's defaults.
extern const BOOLEAN ListNodeCheck = TRUE;
// A const at namespace scope is local to its source file unless declared extern, and the library
// has to link to this one. A limit of 6 accepts rings of up to 4 entries, since the head and the
// entries together must stay below it.
extern const UINT32 ListLengthLimit = 6;

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;
using Host::Test::TestRing;

constexpr const char *kListFile = "TesselPkg/Library/BaseLib/LinkedList.cpp";
// The condition as the report prints it, with TRUE already expanded, so it must match the
// library's assertion character for character.
constexpr const char *kNotInList = "((BOOLEAN)(1==1)) == IsNodeInList ((List), (Node))";

class BaseLibListNodeCheckTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
};

TEST_F(BaseLibListNodeCheckTest, ValidityUsesTheBuildsLimit)
{
  struct Case {
    size_t Entries;
    bool Valid;
  };
  // Four entries and the head make 5 nodes, below the limit of 6; a fifth entry reaches it. Called
  // on its own, the check answers FALSE without a report.
  constexpr Case Cases[] = {{0, true}, {3, true}, {4, true}, {5, false}, {6, false}};
  TestRing Ring(6);
  for (const Case &C : Cases) {
    Ring.Link(C.Entries);
    EXPECT_EQ(InternalBaseLibIsListValid(Ring.Head()), C.Valid) << C.Entries;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListNodeCheckTest, MembershipAtTheLimitAnswersForTheEntryReached)
{
  // Eight entries: too many for the limit, so a walk ends after six steps.
  TestRing Ring(8);
  Ring.Link(8);
  struct Case {
    size_t Node;
    bool InList;
  };
  // The first step from the head lands on entry 0, so the sixth lands on entry 5, which is still
  // found. Entries 6 and 7 are linked too, but lie past the bound and count as absent.
  constexpr Case Cases[] = {{0, true}, {4, true}, {5, true}, {6, false}, {7, false}};
  for (const Case &C : Cases) {
    EXPECT_EQ(IsNodeInList(Ring.Head(), Ring.Entry(C.Node)), C.InList) << C.Node;
    // The overlong ring is reported even when the node is found.
    EXPECT_EQ(Reports(), (std::vector<AssertionReport>{{kListFile, "InternalBaseLibIsListValid (FirstEntry)"}}));
  }
}

TEST_F(BaseLibListNodeCheckTest, NodeOperationsAssertMembership)
{
  TestRing Ring(4);
  LIST_LINK Stranger{};
  struct Case {
    const char *Name;
    std::function<void()> Call;
    std::vector<AssertionReport> Reports;
    // Goes on past its report and reports the steps that follow as well.
    bool Continues = false;
  };
  // The calls capture the ring and the stranger by reference, so they act on the links as set up
  // again before each call.
  const Case Cases[] = {
      {"insert a new entry", [&] { InsertAtListTail(Ring.Head(), Ring.Entry(3)); }, {}},
      {"insert an entry twice at the head",
       [&] { InsertAtListHead(Ring.Head(), Ring.Entry(2)); },
       {{kListFile, "((BOOLEAN)(0==1)) == IsNodeInList ((ListHead), (Entry))"}}},
      {"insert an entry twice at the tail",
       [&] { InsertAtListTail(Ring.Head(), Ring.Entry(2)); },
       {{kListFile, "((BOOLEAN)(0==1)) == IsNodeInList ((ListHead), (Entry))"}}},
      {"step from a member", [&] { GetNodeAfter(Ring.Head(), Ring.Entry(0)); }, {}},
      {"step after a stranger", [&] { GetNodeAfter(Ring.Head(), &Stranger); }, {{kListFile, kNotInList}}},
      {"step before a stranger", [&] { GetNodeBefore(Ring.Head(), &Stranger); }, {{kListFile, kNotInList}}},
      {"head test of a stranger", [&] { IsHeadNode(Ring.Head(), &Stranger); }, {{kListFile, kNotInList}}},
      {"last test of a stranger", [&] { IsLastNode(Ring.Head(), &Stranger); }, {{kListFile, kNotInList}}},
      {"swap with a stranger",
       [&] { SwapNodes(&Stranger, Ring.Entry(0)); },
       {{kListFile, "((BOOLEAN)(1==1)) == IsNodeInList ((FirstEntry), (SecondEntry))"}},
       true},
  };
  for (const Case &C : Cases) {
    // Entries 0 to 2 in the list, entry 3 and the stranger outside it.
    Ring.Link(3);
    // A call that goes on past its report can change the stranger's links, so it is made a ring of
    // its own again first.
    ResetListHead(&Stranger);
    C.Call();
    std::vector<AssertionReport> Got = Reports();
    // Only the leading reports are compared for such a call. A list that is too short is left as
    // it is, so a missing report still fails.
    if (C.Continues && Got.size() > C.Reports.size()) {
      Got.resize(C.Reports.size());
    }
    EXPECT_EQ(Got, C.Reports) << C.Name;
  }
}

} // namespace
