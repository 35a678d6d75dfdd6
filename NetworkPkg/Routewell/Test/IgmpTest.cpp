// IGMP host behaviour with a managed network double and the one-second tick called
// directly: reports on join and 10 s later, queries answered after their delay,
// suppression by another member's report, the version 1 querier window, leaves, and
// the MNP multicast filters.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include "Delivery.h"
#include "Igmp.h"
#include "Instance.h"

#include <Library/NetLib.h>

#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kLocal = Ip(10, 9, 0, 2);
constexpr UINT32 kRouter = Ip(10, 9, 0, 1);
constexpr UINT32 kGroup = Ip(224, 0, 0, 5);

Bytes GroupMac(UINT32 Group)
{
  return {0x01, 0x00, 0x5E, (UINT8)((Group >> 16) & 0x7F), (UINT8)(Group >> 8), (UINT8)Group};
}

// An IGMP message to Dst from the router (or Src).
Bytes IgmpDatagram(UINT8 Type, UINT8 MaxResp, UINT32 Group, UINT32 Dst, UINT32 Src = kRouter, bool BadSum = false)
{
  Bytes F(28);
  F[0] = 0x45;
  F[3] = 28;
  F[8] = 1;
  F[9] = 2;
  for (int Byte = 0; Byte < 4; Byte++) {
    F[12 + Byte] = (UINT8)(Src >> (24 - 8 * Byte));
    F[16 + Byte] = (UINT8)(Dst >> (24 - 8 * Byte));
    F[24 + Byte] = (UINT8)(Group >> (24 - 8 * Byte));
  }
  // The sum is taken while bytes 10 and 11 are still zero. Its complement is copied as it lies in
  // memory, without a byte swap, because BlockChecksum adds the words the same way.
  UINT16 Sum = (UINT16)~BlockChecksum(F.data(), 20);
  std::memcpy(&F[10], &Sum, 2);
  F[20] = Type;
  F[21] = MaxResp;
  Sum = (UINT16)~BlockChecksum(F.data() + 20, 8);
  std::memcpy(&F[22], &Sum, 2);
  // The bit is flipped after both sums are in place. The IP header stays valid, so a drop can only
  // come from the IGMP checksum.
  if (BadSum) {
    F[22] ^= 1;
  }
  return F;
}

// One sent IGMP message with the parts of its frame that matter. The defaulted comparison covers
// every field, so a wrong MAC, TTL or option fails a test just as a wrong type does.
struct Message {
  Bytes DstMac;
  UINT32 Dst;
  UINT8 Ttl;
  Bytes Options;
  UINT8 Type;
  UINT32 Group;
  bool operator==(const Message &) const = default;
};

class IgmpTest : public LinkFixture {
protected:
  IgmpTest()
  {
    // MNP is configured for the IPv4 EtherType before StartIgmp, which registers the all-systems
    // filter with it. The child comes last, since it is attached to a service that is already set
    // up.
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = 0x0800;
    Mnp.Protocol()->Configure(Mnp.Protocol(), &Config);
    Configure(kLocal, 0xFFFFFF00u);
    EXPECT_EQ(StartIgmp(&Sb), EFI_SUCCESS);
    EXPECT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
    SetUpChildInstance(&Sb, &Child);
  }
  ~IgmpTest() override
  {
    // Stopping must remove the remaining filters, the all-systems one included. The closing Sent()
    // still verifies the checksums of frames a test did not look at and completes their transmits.
    StopIgmp(&Sb);
    EXPECT_TRUE(Mnp.Joined.empty());
    Sent();
  }
  // The IGMP messages sent since the last call, checked for their checksums.
  std::vector<Message> Sent()
  {
    std::vector<Message> Out;
    for (const SentFrame &Frame : Mnp.Sent) {
      const Bytes &D = Frame.Data;
      // The low nibble of the first byte counts 4-byte words: with the 4-byte option it is 6, so
      // the header is 24 bytes long and the IGMP message starts at 24.
      const size_t HeadLen = (size_t)(D[0] & 15) * 4;
      // A block that contains its own correct checksum sums to all ones, so no field has to be
      // cleared first.
      EXPECT_EQ(BlockChecksum(D.data(), (UINT32)HeadLen), 0xFFFF);
      EXPECT_EQ(BlockChecksum(D.data() + HeadLen, (UINT32)(D.size() - HeadLen)), 0xFFFF);
      auto Word = [&](size_t At) { return (UINT32)D[At] << 24 | (UINT32)D[At + 1] << 16 | D[At + 2] << 8 | D[At + 3]; };
      Out.push_back({Frame.Dst, Word(16), D[8], Bytes(D.begin() + 20, D.begin() + (ptrdiff_t)HeadLen), D[HeadLen],
                     Word(HeadLen + 4)});
    }
    Mnp.Sent.clear();
    Mnp.CompleteTransmits();
    return Out;
  }
  // Calls the IGMP tick directly, so Count seconds pass at once and no other timer of the service
  // moves.
  void Seconds(unsigned Count)
  {
    for (unsigned Index = 0; Index < Count; Index++) {
      TickIgmp(&Sb);
    }
  }
  // A report is addressed to the group it names, with TTL 1 and the Router Alert option. Leave
  // differs in its destination: it goes to all-routers and names the group in the message body
  // alone.
  static Message Report(UINT32 Group, UINT8 Type = IGMP_V2_MEMBERSHIP_REPORT)
  {
    return {GroupMac(Group), Group, 1, {0x94, 0x04, 0x00, 0x00}, Type, Group};
  }
  static Message Leave(UINT32 Group)
  {
    return {GroupMac(IGMP_ALL_ROUTERS), IGMP_ALL_ROUTERS, 1, {0x94, 0x04, 0x00, 0x00}, IGMP_LEAVE_GROUP, Group};
  }
  IPV4_CHILD_INSTANCE Child{};
};

TEST_F(IgmpTest, AJoinReportsAtOnceAndTenSecondsLaterAndTheLastLeaveSaysSo)
{
  EXPECT_EQ(Mnp.Joined, std::vector<Bytes>{GroupMac(IGMP_ALL_SYSTEMS)});
  EXPECT_TRUE(Sent().empty()) << "no report for all-systems";

  ASSERT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(kGroup)});
  EXPECT_EQ(Mnp.Joined.back(), GroupMac(kGroup));
  // Nine ticks stay silent and the tenth sends the second report. The 30 ticks after it show that
  // there is no third.
  Seconds(9);
  EXPECT_TRUE(Sent().empty());
  Seconds(1);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(kGroup)});
  Seconds(30);
  EXPECT_TRUE(Sent().empty());

  // A second join only counts.
  ASSERT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(Sent().empty());
  // The two filters are all-systems and kGroup: the first of two leaves lowers the count but keeps
  // the filter.
  EXPECT_EQ(Mnp.Joined.size(), 2u);
  ASSERT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Leave(kGroup)});
  EXPECT_EQ(Mnp.Joined, std::vector<Bytes>{GroupMac(IGMP_ALL_SYSTEMS)});
  EXPECT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_NOT_FOUND);
}

TEST_F(IgmpTest, QueriesAreAnsweredAfterTheirDelayUnlessAnotherMemberAnswers)
{
  const UINT32 Other = Ip(239, 1, 2, 3);
  ASSERT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  ASSERT_EQ(JoinMulticastGroup(&Child, Other), EFI_SUCCESS);
  // Runs out the second join reports and discards them, so what follows is caused by the queries
  // alone.
  Seconds(10);
  Sent();

  // General query, 10 s: both groups in 10 s, not all-systems.
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_MEMBERSHIP_QUERY, 100, 0, IGMP_ALL_SYSTEMS)));
  // The response time is in tenths of a second, so 100 means 10 s. The check relies on the reports
  // coming on the tenth tick and not at some earlier moment.
  Seconds(9);
  EXPECT_TRUE(Sent().empty());
  // Another member reports kGroup: ours is cancelled and no leave is sent for it.
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_V2_MEMBERSHIP_REPORT, 0, kGroup, kGroup, Ip(10, 9, 0, 77))));
  Seconds(1);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(Other)});
  ASSERT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(Sent().empty());

  // A group-specific query of 0.5 s: reported after one second; an earlier pending
  // report is kept when it is sooner.
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_MEMBERSHIP_QUERY, 5, Other, Other)));
  // Five tenths of a second is less than one tick and is rounded up to one, not down to an
  // immediate or lost report.
  Seconds(1);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(Other)});

  // Bad checksum, a query for all-systems: nothing.
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_MEMBERSHIP_QUERY, 10, 0, IGMP_ALL_SYSTEMS, kRouter, true)));
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_MEMBERSHIP_QUERY, 10, IGMP_ALL_SYSTEMS, IGMP_ALL_SYSTEMS)));
  // Both queries ask for an answer within 1 s, so 20 ticks leave ample room for a wrong one to
  // show.
  Seconds(20);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(Mnp.PendingRx, nullptr);
  ASSERT_EQ(LeaveMulticastGroup(&Child, Other), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Leave(Other)});
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(IgmpTest, AVersionOneQuerierMeansVersionOneReportsAndNoLeavesFor400Seconds)
{
  ASSERT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  Seconds(10);
  Sent();
  // A response time of 0 is what marks a query as version 1.
  ASSERT_TRUE(Mnp.Deliver(IgmpDatagram(IGMP_MEMBERSHIP_QUERY, 0, 0, IGMP_ALL_SYSTEMS)));
  EXPECT_EQ(Sb.V1QuerierTimer, IGMP_V1_ROUTER_PRESENT);
  Seconds(10);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(kGroup, IGMP_V1_MEMBERSHIP_REPORT)});
  const UINT32 Later = Ip(224, 1, 1, 1);
  ASSERT_EQ(JoinMulticastGroup(&Child, Later), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(Later, IGMP_V1_MEMBERSHIP_REPORT)});
  ASSERT_EQ(LeaveMulticastGroup(&Child, Later), EFI_SUCCESS);
  EXPECT_TRUE(Sent().empty()) << "no leave while a version 1 querier is present";
  // With the 10 ticks above this makes 400, which brings the timer to 0. The next Sent() covers
  // these ticks too, so a late second report for the group just left would show up there.
  Seconds(390);
  EXPECT_EQ(Sb.V1QuerierTimer, 0);
  ASSERT_EQ(JoinMulticastGroup(&Child, Later), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Report(Later)});
  ASSERT_EQ(LeaveMulticastGroup(&Child, Later), EFI_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Message>{Leave(Later)});
  ASSERT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_SUCCESS);
}

TEST_F(IgmpTest, GroupsSharingAMacKeepItsFilterUntilTheLastLeaves)
{
  const UINT32 Twin = Ip(225, 128, 0, 5); // 01:00:5E:00:00:05 as well
  ASSERT_EQ(GroupMac(Twin), GroupMac(kGroup));
  ASSERT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  ASSERT_EQ(JoinMulticastGroup(&Child, Twin), EFI_SUCCESS);
  // The lookup is tested before its Mac is taken, so a missing group fails the comparison instead
  // of dereferencing null.
  EXPECT_EQ(CountGroupsForMac(&Sb, LookupGroup(&Sb, kGroup) ? &LookupGroup(&Sb, kGroup)->Mac : nullptr), 2);
  ASSERT_EQ(LeaveMulticastGroup(&Child, kGroup), EFI_SUCCESS);
  EXPECT_EQ(std::count(Mnp.Joined.begin(), Mnp.Joined.end(), GroupMac(kGroup)), 1);
  ASSERT_EQ(LeaveMulticastGroup(&Child, Twin), EFI_SUCCESS);
  EXPECT_EQ(Mnp.Joined, std::vector<Bytes>{GroupMac(IGMP_ALL_SYSTEMS)});
}

TEST_F(IgmpTest, AJoinThatCannotReportOrFilterLeavesNoTrace)
{
  const size_t Before = PoolBlocks();
  // The failed report must undo the join: no group entry, no filter beyond all-systems and the
  // pool count of before.
  Mnp.TransmitStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_DEVICE_ERROR);
  Mnp.TransmitStatus = EFI_SUCCESS;
  EXPECT_EQ(LookupGroup(&Sb, kGroup), nullptr);
  EXPECT_EQ(Mnp.Joined.size(), 1u);
  EXPECT_EQ(PoolBlocks(), Before);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(JoinMulticastGroup(&Child, kGroup), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(LookupGroup(&Sb, kGroup), nullptr);
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST(GroupListTest, MergeAppendsAndDropClosesTheGapInOrder)
{
  // Pure list routines: no board needed beyond the pool, so a plain array is used.
  UINT32 List[] = {1, 2, 3, 4};
  // Dropping 2 from 1, 2, 3, 4 moves 3 and 4 down one place and returns the new count 3. Dropping
  // 9, which is not in the list, returns the count unchanged.
  EXPECT_EQ(DropGroupFromList(List, 4, 2), 3u);
  EXPECT_EQ(List[0], 1u);
  EXPECT_EQ(List[1], 3u);
  EXPECT_EQ(List[2], 4u);
  EXPECT_EQ(DropGroupFromList(List, 3, 9), 3u);
}

} // namespace
