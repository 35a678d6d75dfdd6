// The ring list with its validity bound and its assertion reports.
#include "FirmwareTest.h"
#include "AssertionReports.h"
#include "ListTestSupport.h"

#include <Library/BaseLib.h>

#include <functional>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;
using Host::Test::TestRing;

// Compared whole with the file part of a report, so it has to follow the library's source path.
constexpr const char *kListFile = "TesselPkg/Library/BaseLib/LinkedList.cpp";

// Checks the ring list through TestRing, which owns a head and a fixed number of entries, links
// the first few in index order and spells the resulting order as digits. A test changes or walks
// the ring, compares the order or the node returned, and then reads Reports, which is expected to
// be empty unless the ring or the argument was made invalid. Tests that loop over cases and read
// reports inside the loop rely on a read yielding only what is new since the last one.
class BaseLibListTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
};

TEST_F(BaseLibListTest, InsertsAtHeadAndTailInOrder)
{
  struct Step {
    bool AtHead;
    size_t Entry;
    const char *Order;
  };
  // Order lists the entry numbers from the head onwards. The steps build on one another: 0 and 1
  // go to the tail, 2 and then 3 go in front of them, and 4 ends the ring, giving 32014.
  constexpr Step Steps[] = {
      {false, 0, "0"}, {false, 1, "01"}, {true, 2, "201"}, {true, 3, "3201"}, {false, 4, "32014"},
  };
  TestRing Ring(5);
  ResetListHead(Ring.Head());
  EXPECT_TRUE(IsListEmpty(Ring.Head()));
  for (const Step &S : Steps) {
    LIST_LINK *Result = S.AtHead ? InsertAtListHead(Ring.Head(), Ring.Entry(S.Entry))
                                 : InsertAtListTail(Ring.Head(), Ring.Entry(S.Entry));
    // Both insertions return the head, not the entry put in.
    EXPECT_EQ(Result, Ring.Head());
    EXPECT_EQ(Ring.Order(), S.Order);
    EXPECT_FALSE(IsListEmpty(Ring.Head()));
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListTest, NavigationFollowsTheLinks)
{
  TestRing Ring(3);
  Ring.Link(3);
  LIST_LINK *Head = Ring.Head();
  EXPECT_EQ(GetFirstNode(Head), Ring.Entry(0));
  EXPECT_EQ(GetNodeAfter(Head, Ring.Entry(0)), Ring.Entry(1));
  // The head is a node of the ring, so stepping past the last entry, or back from the first,
  // arrives at it. Loops over the list use that as their end.
  EXPECT_EQ(GetNodeAfter(Head, Ring.Entry(2)), Head);
  EXPECT_EQ(GetNodeBefore(Head, Ring.Entry(0)), Head);
  EXPECT_EQ(GetNodeBefore(Head, Ring.Entry(2)), Ring.Entry(1));
  EXPECT_TRUE(IsHeadNode(Head, Head));
  EXPECT_FALSE(IsHeadNode(Head, Ring.Entry(0)));
  EXPECT_TRUE(IsLastNode(Head, Ring.Entry(2)));
  EXPECT_FALSE(IsLastNode(Head, Ring.Entry(1)));
  // The head does not count as the last node, although it closes the ring.
  EXPECT_FALSE(IsLastNode(Head, Head));

  TestRing Empty(1);
  // In an empty ring the head is its own neighbour, so the first node is the head itself; callers
  // have to compare with the head before using the result as an entry.
  EXPECT_EQ(GetFirstNode(Empty.Head()), Empty.Head());
  EXPECT_FALSE(IsLastNode(Empty.Head(), Empty.Head()));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListTest, SwapExchangesPositionsInEveryArrangement)
{
  struct Case {
    size_t First;
    size_t Second;
    const char *Order;
  };
  // Neighbours need their own rows because their links point at each other, and both argument
  // orders must give the same ring. Swapping 0 and 4 also changes both links of the head.
  constexpr Case Cases[] = {
      {1, 2, "02134"},                                   // neighbours, first before second
      {2, 1, "02134"},                                   // neighbours, second before first
      {0, 4, "41230"},                                   // first and last entry
      {4, 0, "41230"}, {1, 3, "03214"},                  // apart
      {3, 1, "03214"}, {0, 1, "10234"}, {2, 2, "01234"}, // an entry with itself
  };
  for (const Case &C : Cases) {
    // A new ring for each case, so the expected order always starts from 01234.
    TestRing Ring(5);
    Ring.Link(5);
    // The second argument is returned, also when an entry is swapped with itself.
    EXPECT_EQ(SwapNodes(Ring.Entry(C.First), Ring.Entry(C.Second)), Ring.Entry(C.Second));
    EXPECT_EQ(Ring.Order(), C.Order) << C.First << " with " << C.Second;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListTest, UnlinkLeavesTheRemovedEntryPointingAtItsOldNeighbours)
{
  struct Case {
    size_t Count;
    size_t Entry;
    const char *Order;
  };
  constexpr Case Cases[] = {{1, 0, ""}, {3, 0, "12"}, {3, 1, "02"}, {3, 2, "01"}};
  for (const Case &C : Cases) {
    TestRing Ring(C.Count);
    Ring.Link(C.Count);
    LIST_LINK *Entry = Ring.Entry(C.Entry);
    // Saved before the call, since the test compares the removed entry's own links with them
    // afterwards.
    LIST_LINK *Before = Entry->BackLink;
    LIST_LINK *After = Entry->ForwardLink;
    // The result is the node that followed, so a loop can remove an entry and go on from there.
    // For a ring of one entry that is the head.
    EXPECT_EQ(UnlinkNode(Entry), After);
    EXPECT_EQ(Ring.Order(), C.Order);
    EXPECT_EQ(Entry->BackLink, Before);
    EXPECT_EQ(Entry->ForwardLink, After);
  }
  TestRing Single(1);
  Single.Link(1);
  UnlinkNode(Single.Entry(0));
  EXPECT_TRUE(IsListEmpty(Single.Head()));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListTest, MembershipWalksTheRing)
{
  TestRing Ring(4);
  Ring.Link(3);
  LIST_LINK Outside{};
  ResetListHead(&Outside);
  struct Case {
    const LIST_LINK *From;
    const LIST_LINK *Node;
    bool InList;
  };
  // The walk may start at any node and the starting node counts as a member, as does the head when
  // starting from entry 1. Entry 3 exists in the ring's storage but was not linked.
  const Case Cases[] = {
      {Ring.Head(), Ring.Entry(0), true},  {Ring.Head(), Ring.Entry(2), true}, {Ring.Head(), Ring.Head(), true},
      {Ring.Head(), Ring.Entry(3), false}, {Ring.Head(), &Outside, false},     {Ring.Entry(1), Ring.Head(), true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsNodeInList(C.From, C.Node), C.InList) << (C.Node - Ring.Entry(0));
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibListTest, ValidityAllowsAtMostOneEntryLessThanTheLimitBelowIt)
{
  // The cases below are worked out for this limit, so the test stops here if the library is built
  // with another one.
  ASSERT_EQ(ListLengthLimit, 1000000u);
  struct Case {
    size_t Entries;
    bool Valid;
  };
  // The head counts as a node: 999998 entries make 999999 nodes, below the limit, while 999999
  // entries make 1000000 and reach it.
  constexpr Case Cases[] = {{0, true}, {1, true}, {999997, true}, {999998, true}, {999999, false}, {1000000, false}};
  TestRing Ring(1000000);
  for (const Case &C : Cases) {
    Ring.Link(C.Entries);
    EXPECT_EQ(InternalBaseLibIsListValid(Ring.Head()), C.Valid) << C.Entries;
    EXPECT_EQ(IsListEmpty(Ring.Head()), C.Entries == 0);
    // The single report comes from IsListEmpty, which asserts validity under its own parameter
    // name; the direct call before it only returns its answer. IsListEmpty still answers correctly
    // for the overlong ring.
    const std::vector<AssertionReport> Expected =
        C.Valid ? std::vector<AssertionReport>{}
                : std::vector<AssertionReport>{{kListFile, "InternalBaseLibIsListValid (ListHead)"}};
    EXPECT_EQ(Reports(), Expected) << C.Entries;
  }
}

TEST_F(BaseLibListTest, ACheckedWalkChecksTheRingOnceWhereItStandsThenFollowsTheLinks)
{
  ASSERT_EQ(ListLengthLimit, 1000000u);
  struct Case {
    size_t Entries;
    bool Valid;
  };
  // A ring past the length bound is reported once, at the walk, and still walked to its
  // end.
  constexpr Case Cases[] = {{0, true}, {1, true}, {3, true}, {999999, false}};
  TestRing Ring(1000000);
  for (const Case &C : Cases) {
    Ring.Link(C.Entries);
    size_t Visited = 0;
    // Mismatches are counted and checked once after the walk, so a wrong order gives one failure
    // instead of up to 999999.
    size_t OutOfOrder = 0;
    FOR_EACH_LINK_CHECKED(Link, Ring.Head()) {
      OutOfOrder += Link == Ring.Entry(Visited) ? 0 : 1;
      Visited++;
    }
    EXPECT_EQ(Visited, C.Entries);
    EXPECT_EQ(OutOfOrder, 0u) << C.Entries;
    // The macro asserts where it is expanded, so the report names this test file and quotes the
    // argument as written in the loop above. Changing that argument means changing this text.
    const std::vector<AssertionReport> Expected =
        C.Valid ? std::vector<AssertionReport>{}
                : std::vector<AssertionReport>{{__FILE__, "InternalBaseLibIsListValid(Ring.Head())"}};
    EXPECT_EQ(Reports(), Expected) << C.Entries;
  }
}

TEST_F(BaseLibListTest, BrokenListsAreReported)
{
  TestRing Ring(3);
  LIST_LINK Loop{};
  struct Case {
    const char *Name;
    std::function<void()> Call;
    std::vector<AssertionReport> Reports;
  };
  // The cases share one ring and run in order, and several leave it broken, so each call that uses
  // the ring first sets the links it depends on. NULL appears in the conditions in its expanded
  // form.
  const Case Cases[] = {
      {"reset NULL", [] { EXPECT_EQ(ResetListHead(nullptr), nullptr); }, {{kListFile, "ListHead != ((void *) 0)"}}},
      {"validity of NULL",
       [] { EXPECT_FALSE(InternalBaseLibIsListValid(nullptr)); },
       {{kListFile, "List != ((void *) 0)"}}},
      {"head without forward link",
       [&] {
         Ring.Head()->ForwardLink = nullptr;
         Ring.Head()->BackLink = Ring.Head();
         EXPECT_FALSE(InternalBaseLibIsListValid(Ring.Head()));
       },
       {{kListFile, "List->ForwardLink != ((void *) 0)"}}},
      {"head without back link",
       [&] {
         Ring.Head()->ForwardLink = Ring.Head();
         Ring.Head()->BackLink = nullptr;
         EXPECT_FALSE(InternalBaseLibIsListValid(Ring.Head()));
       },
       {{kListFile, "List->BackLink != ((void *) 0)"}}},
      {"ring that never returns to the head",
       [&] {
         Loop.ForwardLink = &Loop;
         Loop.BackLink = &Loop;
         Ring.Head()->ForwardLink = &Loop;
         Ring.Head()->BackLink = &Loop;
         // The walk from the head circles in Loop until the length limit stops it. After the
         // report the step is still taken, and Loop's forward link leads back to Loop.
         EXPECT_EQ(GetNodeAfter(Ring.Head(), &Loop), &Loop);
       },
       {{kListFile, "InternalBaseLibIsListValid (List)"}}},
      {"membership in a ring that loops past the head",
       [&] {
         Ring.Link(2);
         // The walk now alternates between entries 0 and 1 and does not get back to the head, so
         // only the length limit ends the search for the unlinked entry 2.
         Ring.Entry(1)->ForwardLink = Ring.Entry(0);
         EXPECT_FALSE(IsNodeInList(Ring.Head(), Ring.Entry(2)));
       },
       {{kListFile, "InternalBaseLibIsListValid (FirstEntry)"}}},
      {"membership of NULL",
       [&] {
         Ring.Link(2);
         EXPECT_FALSE(IsNodeInList(Ring.Head(), nullptr));
       },
       {{kListFile, "SecondEntry != ((void *) 0)"}}},
      {"unlink from an empty list",
       [&] {
         Ring.Link(0);
         // With nothing linked, the head is its own neighbour: unlinking it is reported, returns
         // the head and leaves the ring empty.
         EXPECT_EQ(UnlinkNode(Ring.Head()), Ring.Head());
         EXPECT_TRUE(IsListEmpty(Ring.Head()));
       },
       {{kListFile, "!IsListEmpty (Entry)"}}},
  };
  for (const Case &C : Cases) {
    C.Call();
    // Compared in full, so a further report from the same call would fail the case too.
    EXPECT_EQ(Reports(), C.Reports) << C.Name;
  }
}

} // namespace
