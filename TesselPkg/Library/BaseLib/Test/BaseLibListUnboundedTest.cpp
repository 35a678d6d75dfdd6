// The ring list built without a walk bound.
#include "FirmwareTest.h"
#include "AssertionReports.h"
#include "ListTestSupport.h"

#include <Library/BaseLib.h>

// This program's build setting, in place of the library's default.
extern const UINT32 ListLengthLimit = 0;

namespace {

using Host::Test::TestRing;

class BaseLibListUnboundedTest : public Host::Test::FirmwareTest {};

TEST_F(BaseLibListUnboundedTest, ValidityHoldsWithoutWalking)
{
  // A ring that never returns to the head: any walk would go on for ever.
  TestRing Ring(2);
  Ring.Link(2);
  Ring.Entry(1)->ForwardLink = Ring.Entry(0);
  EXPECT_TRUE(InternalBaseLibIsListValid(Ring.Head()));
  EXPECT_FALSE(IsListEmpty(Ring.Head()));
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(BaseLibListUnboundedTest, MembershipWalksTheWholeRing)
{
  constexpr size_t kEntries = 2000;
  TestRing Ring(kEntries + 1);
  Ring.Link(kEntries);
  struct Case {
    size_t Entry;
    bool InList;
  };
  constexpr Case Cases[] = {{0, true}, {kEntries / 2, true}, {kEntries - 1, true}, {kEntries, false}};
  for (const Case &C : Cases) {
    EXPECT_EQ(IsNodeInList(Ring.Head(), Ring.Entry(C.Entry)), C.InList) << C.Entry;
  }
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
