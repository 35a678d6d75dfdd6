// The link layer over managed network and ARP doubles: address resolution with waiting
// frames, broadcasts, the /32 retry through the gateway, cancellation per child, the
// receive, and address changes that keep the interface whole on failure.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include <string>

namespace {

using namespace Host::Test;

// The first octet 0x02 has the local bit set and the group bit clear, so this is a unicast address
// that a destination check cannot confuse with the broadcast or multicast ones.
const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
const Bytes kGatewayMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
const Bytes kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What a frame's completion reported.
struct Completion {
  PACKET_BUFFER *Packet;
  EFI_STATUS Status;
};
// Completions in the order the callback ran; the tests read order as well as count from it.
std::vector<Completion> gCompletions;

// Stores the packet's pointer without taking a reference. Comparing it later is fine because the
// fixture holds the packets until its destructor.
VOID RecordCompletion(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                      VOID *Context)
{
  gCompletions.push_back({Packet, IoStatus});
}

class LinkLayerTest : public LinkFixture {
protected:
  // The list is a global and outlives a test, so entries left by the previous one would break the
  // counts.
  LinkLayerTest() { gCompletions.clear(); }
  ~LinkLayerTest() override
  {
    // Drops the test's own reference to the packets that Datagram made. This body runs before the
    // base fixture is torn down.
    for (PACKET_BUFFER *Packet : Packets_) {
      PacketBufferRelease(Packet);
    }
  }
  // A packet holding Text.
  PACKET_BUFFER *Datagram(const std::string &Text)
  {
    // The buffer is exactly as large as the text, so growing it at the tail by the same size fills
    // it completely.
    PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Text.size());
    std::memcpy(PacketBufferGrow(Packet, (UINT32)Text.size(), FALSE), Text.data(), Text.size());
    Packets_.push_back(Packet);
    // The fixture keeps ownership; a test that released this packet itself would have it released
    // again in the destructor.
    return Packet;
  }
  // Without an Interface the frame goes out on the default one, looked up at the time of the call
  // because a test may have replaced it.
  EFI_STATUS Send(PACKET_BUFFER *Packet, UINT32 NextHop, IPV4_CHILD_INSTANCE *Child = nullptr,
                  IPV4_LINK_INTERFACE *Interface = nullptr)
  {
    return SendLinkFrame(Interface != NULL ? Interface : Sb.DefaultInterface, Child, Packet, NextHop, RecordCompletion,
                         nullptr, &Sb);
  }
  static std::string Text(const SentFrame &Frame) { return std::string(Frame.Data.begin(), Frame.Data.end()); }

private:
  std::vector<PACKET_BUFFER *> Packets_;
};

TEST_F(LinkLayerTest, FramesToAnUnresolvedNextHopWaitForOneRequestAndLeaveInOrder)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u);
  ASSERT_EQ(Arp->Stations, std::vector<UINT32>{Ip(10, 9, 0, 2)});
  for (const char *Text : {"one", "two", "three"}) {
    // Success here means the frame was accepted. Nothing has reached MNP yet, as the checks after
    // the loop show.
    EXPECT_EQ(Send(Datagram(Text), Ip(10, 9, 0, 1)), EFI_SUCCESS);
  }
  // Three frames for one next hop share a single ARP request.
  EXPECT_EQ(Arp->Requested, std::vector<UINT32>{Ip(10, 9, 0, 1)});
  EXPECT_TRUE(Mnp.Sent.empty());
  Arp->Resolve(Ip(10, 9, 0, 1), kPeerMac);
  ASSERT_EQ(Mnp.Sent.size(), 3u);
  EXPECT_EQ(Text(Mnp.Sent[0]), "one");
  EXPECT_EQ(Text(Mnp.Sent[1]), "two");
  EXPECT_EQ(Text(Mnp.Sent[2]), "three");
  EXPECT_EQ(Mnp.Sent[0].Dst, kPeerMac);
  // Handing a frame to MNP does not complete it; the callback waits for the transmit to finish.
  EXPECT_TRUE(gCompletions.empty());
  Mnp.CompleteTransmits();
  ASSERT_EQ(gCompletions.size(), 3u);
  EXPECT_EQ(gCompletions[0].Status, EFI_SUCCESS);
  // Resolved now: the next frame goes at once.
  Arp->Known[Ip(10, 9, 0, 1)] = kPeerMac;
  EXPECT_EQ(Send(Datagram("four"), Ip(10, 9, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(Mnp.Sent.size(), 4u);
  Mnp.CompleteTransmits();
}

TEST_F(LinkLayerTest, AddressZeroHasNoMappingForUnicastButSendsBroadcasts)
{
  // Address zero still configures the interface but creates no ARP child, so there is nothing that
  // could resolve a unicast next hop.
  Configure(0, 0);
  EXPECT_TRUE(Sb.DefaultInterface->Configured);
  EXPECT_EQ(Arp->Children(), 0u);
  EXPECT_EQ(Send(Datagram("unicast"), Ip(10, 9, 0, 1)), EFI_NO_MAPPING);
  EXPECT_EQ(Send(Datagram("broadcast"), 0xFFFFFFFFu), EFI_SUCCESS);
  EXPECT_EQ(Send(Datagram("multicast"), Ip(224, 0, 0, 22)), EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 2u);
  EXPECT_EQ(Mnp.Sent[0].Dst, kBroadcastMac);
  EXPECT_EQ(Mnp.Sent[1].Dst, (Bytes{0x01, 0x00, 0x5E, 0x00, 0x00, 0x16}));
  Mnp.CompleteTransmits();
  // The refused frame's callback never ran.
  EXPECT_EQ(gCompletions.size(), 2u);
}

TEST_F(LinkLayerTest, HostInterfaceFallsBackToTheGatewayOnce)
{
  // With a /32 mask no other host is on the subnet, so the destination and the gateway are both
  // candidates for the next hop.
  Configure(Ip(10, 9, 0, 2), 0xFFFFFFFFu, Ip(10, 9, 0, 1));
  // Output resolved the destination itself through the default route.
  IPV4_ROUTING_CACHE_ENTRY *Entry =
      ResolveNextHop(Sb.DefaultRouteTable, Ip(10, 9, 0, 7), Ip(10, 9, 0, 2), 0xFFFFFFFFu, TRUE);
  ASSERT_NE(Entry, nullptr);
  ASSERT_EQ(Entry->NextHop, Ip(10, 9, 0, 7));
  ReleaseRouteCacheEntry(Entry);

  EXPECT_EQ(Send(Datagram("first"), Ip(10, 9, 0, 7)), EFI_SUCCESS);
  EXPECT_EQ(Send(Datagram("second"), Ip(10, 9, 0, 7)), EFI_SUCCESS);
  Arp->GiveUp(Ip(10, 9, 0, 7));
  EXPECT_EQ(Arp->Requested, (std::vector<UINT32>{Ip(10, 9, 0, 7), Ip(10, 9, 0, 1)}));
  EXPECT_TRUE(gCompletions.empty());
  Arp->Resolve(Ip(10, 9, 0, 1), kGatewayMac);
  ASSERT_EQ(Mnp.Sent.size(), 2u);
  EXPECT_EQ(Mnp.Sent[0].Dst, kGatewayMac);
  EXPECT_EQ(Text(Mnp.Sent[1]), "second");
  Mnp.CompleteTransmits();
  EXPECT_EQ(gCompletions.size(), 2u);

  // The gateway silent too: no third try.
  gCompletions.clear();
  // With no known mapping left, the next send to the gateway has to wait for ARP again.
  Arp->Known.clear();
  EXPECT_EQ(Send(Datagram("third"), Ip(10, 9, 0, 1)), EFI_SUCCESS);
  // This frame was addressed to the gateway from the start, so there is no other hop to fall back
  // to and it completes with EFI_NO_MAPPING. The request count goes from two to three, not four.
  Arp->GiveUp(Ip(10, 9, 0, 1));
  ASSERT_EQ(gCompletions.size(), 1u);
  EXPECT_EQ(gCompletions[0].Status, EFI_NO_MAPPING);
  EXPECT_EQ(Arp->Requested.size(), 3u);
}

TEST_F(LinkLayerTest, OneChildsReleaseCancelsOnlyItsFrames)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u);
  IPV4_CHILD_INSTANCE First{};
  IPV4_CHILD_INSTANCE Second{};
  // The two ReleaseLinkInterface calls below give back one reference for each child. Without these
  // two extra ones the interface could be destroyed while the test still uses it.
  Sb.DefaultInterface->RefCnt += 2;
  Arp->Known[Ip(10, 9, 0, 5)] = kPeerMac;
  PACKET_BUFFER *FirstSent = Datagram("first sent");
  PACKET_BUFFER *FirstWaiting = Datagram("first waiting");
  PACKET_BUFFER *SecondSent = Datagram("second sent");
  PACKET_BUFFER *SecondWaiting = Datagram("second waiting");
  ASSERT_EQ(Send(FirstSent, Ip(10, 9, 0, 5), &First), EFI_SUCCESS);
  ASSERT_EQ(Send(FirstWaiting, Ip(10, 9, 0, 6), &First), EFI_SUCCESS);
  ASSERT_EQ(Send(SecondSent, Ip(10, 9, 0, 5), &Second), EFI_SUCCESS);
  ASSERT_EQ(Send(SecondWaiting, Ip(10, 9, 0, 6), &Second), EFI_SUCCESS);

  // Releasing for a child cancels that child's frames in both places, the ones waiting for ARP
  // first and then the ones already sent, which fixes the order checked below.
  ASSERT_EQ(ReleaseLinkInterface(Sb.DefaultInterface, &First), EFI_SUCCESS);
  // The double's cancel also completed the frames already on the wire.
  ASSERT_EQ(gCompletions.size(), 3u);
  EXPECT_EQ(gCompletions[0].Packet, FirstWaiting);
  EXPECT_EQ(gCompletions[0].Status, EFI_ABORTED);
  EXPECT_EQ(gCompletions[1].Packet, FirstSent);
  EXPECT_EQ(gCompletions[1].Status, EFI_ABORTED);
  EXPECT_EQ(gCompletions[2].Packet, SecondSent);
  EXPECT_EQ(gCompletions[2].Status, EFI_SUCCESS);
  // The other child's waiting frame still leaves when its next hop answers.
  Arp->Resolve(Ip(10, 9, 0, 6), kPeerMac);
  // Two frames went out at once and this is the third; the first child's waiting frame was
  // cancelled and does not appear.
  ASSERT_EQ(Mnp.Sent.size(), 3u);
  EXPECT_EQ(Text(Mnp.Sent[2]), "second waiting");
  // The frame that just left has not completed, so it now counts as sent and this release aborts
  // it from there.
  ASSERT_EQ(ReleaseLinkInterface(Sb.DefaultInterface, &Second), EFI_SUCCESS);
  EXPECT_EQ(gCompletions.back().Packet, SecondWaiting);
  EXPECT_EQ(gCompletions.back().Status, EFI_ABORTED);
}

TEST_F(LinkLayerTest, CancelWithoutAPredicateEmptiesBothLists)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u);
  Arp->Known[Ip(10, 9, 0, 5)] = kPeerMac;
  for (int Index = 0; Index < 4; Index++) {
    ASSERT_EQ(Send(Datagram("sent"), Ip(10, 9, 0, 5)), EFI_SUCCESS);
    ASSERT_EQ(Send(Datagram("waiting"), Ip(10, 9, 0, (UINT32)(20 + Index % 2))), EFI_SUCCESS);
  }
  // With no predicate to select frames, both lists are emptied whoever the frames belong to.
  CancelLinkFrames(Sb.DefaultInterface, EFI_ABORTED, nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->ArpQues));
  EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->SentFrames));
  EXPECT_EQ(gCompletions.size(), 8u);
  // The two outstanding ARP requests are withdrawn along with their frames.
  EXPECT_TRUE(Arp->Pending.empty());
}

TEST_F(LinkLayerTest, RefusedSendsReturnTheErrorWithoutTheCallback)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u);
  Arp->Known[Ip(10, 9, 0, 5)] = kPeerMac;
  // MNP refuses the frame at once, so the error comes back as the return value; calling the
  // callback too would report the same failure twice.
  Mnp.TransmitStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Send(Datagram("x"), Ip(10, 9, 0, 5)), EFI_DEVICE_ERROR);
  Mnp.TransmitStatus = EFI_SUCCESS;
  // Every refused allocation of a frame that must wait for ARP: nothing kept, nothing called.
  PACKET_BUFFER *Waiting = Datagram("y");
  // Counted after the packet is made, so a difference later can come only from what Send allocated
  // and kept.
  const size_t Blocks = PoolBlocks();
  unsigned Nth = 1;
  // Refuses the first allocation, then the second, and so on until a send needs fewer than Nth and
  // succeeds. The bound of 10 keeps the loop finite.
  for (; Nth < 10; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = Send(Waiting, Ip(10, 9, 0, 77));
    B().Faults().Clear();
    if (Status == EFI_SUCCESS) {
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_EQ(PoolBlocks(), Blocks) << Nth;
    EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->ArpQues)) << Nth;
  }
  // At least one pass was refused, so the checks inside the loop really ran.
  EXPECT_GT(Nth, 1u);
  // Only the final, successful send asked ARP; the refused ones failed without leaving a request
  // behind.
  EXPECT_EQ(Arp->Requested.size(), 1u);
  EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->SentFrames));
  EXPECT_TRUE(gCompletions.empty());
}

TEST_F(LinkLayerTest, AddressChangeKeepsTheInterfaceWholeWhenTheNewArpChildFails)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u);
  IPV4_LINK_INTERFACE *Interface = Sb.DefaultInterface;
  EFI_HANDLE OldArp = Interface->ArpHandle;
  ASSERT_NE(OldArp, nullptr);
  // The first attempt fails while creating the new ARP child. The second gets past creation and
  // fails at configuring, so the new child has to be destroyed again.
  Arp->CreateFailures = 1;
  EXPECT_EQ(AssignInterfaceAddress(Interface, Ip(10, 9, 1, 2), 0xFFFFFF00u), EFI_OUT_OF_RESOURCES);
  Arp->ConfigureStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(AssignInterfaceAddress(Interface, Ip(10, 9, 1, 2), 0xFFFFFF00u), EFI_DEVICE_ERROR);
  // Address, broadcast and ARP handle must all still be the old ones; a mix of old and new would
  // answer ARP for one address and send from another.
  EXPECT_EQ(Interface->StationIp, Ip(10, 9, 0, 2));
  EXPECT_EQ(Interface->SubnetBroadcast, Ip(10, 9, 0, 255));
  EXPECT_EQ(Interface->ArpHandle, OldArp);
  EXPECT_EQ(Arp->Children(), 1u);
  Arp->ConfigureStatus = EFI_SUCCESS;
  EXPECT_EQ(AssignInterfaceAddress(Interface, Ip(10, 9, 1, 2), 0xFFFF0000u), EFI_SUCCESS);
  EXPECT_EQ(Interface->SubnetBroadcast, Ip(10, 9, 255, 255));
  EXPECT_NE(Interface->ArpHandle, OldArp);
  // Still one child: the old one is destroyed once the new one has taken over.
  EXPECT_EQ(Arp->Children(), 1u);
}

std::vector<Completion> gArrivals;
VOID RecordArrival(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                   VOID *Context)
{
  gArrivals.push_back({Packet, IoStatus});
}

TEST_F(LinkLayerTest, ReceiveIsOneRequestAndFramesGoBackToMnpOnRelease)
{
  // The fixture's constructor clears only gCompletions, so this list is reset here.
  gArrivals.clear();
  IPV4_LINK_INTERFACE *Interface = Sb.DefaultInterface;
  ASSERT_EQ(ArmFrameReceive(Interface, nullptr, RecordArrival, nullptr), EFI_SUCCESS);
  // An interface holds one receive at a time; a second arm is refused and leaves the first in
  // place.
  EXPECT_EQ(ArmFrameReceive(Interface, nullptr, RecordArrival, nullptr), EFI_ALREADY_STARTED);
  ASSERT_TRUE(Mnp.Deliver({1, 2, 3, 4}, true));
  ASSERT_EQ(gArrivals.size(), 1u);
  // The request is used up by one frame, so the receiver has to arm again for the next.
  EXPECT_EQ(Interface->ReceiveRequest, nullptr);
  PACKET_BUFFER *Frame = gArrivals[0].Packet;
  ASSERT_NE(Frame, nullptr);
  EXPECT_EQ(Frame->TotalSize, 4u);
  // The packet still refers to MNP's receive data, which goes back only when the packet is
  // released. Keeping a frame therefore keeps MNP's buffer.
  EXPECT_EQ(Mnp.Recycled, 0u);
  PacketBufferRelease(Frame);
  EXPECT_EQ(Mnp.Recycled, 1u);

  // Success without data is a lost frame; a cancel reports its status.
  ASSERT_EQ(ArmFrameReceive(Interface, nullptr, RecordArrival, nullptr), EFI_SUCCESS);
  Mnp.FailReceive(EFI_SUCCESS);
  ASSERT_EQ(gArrivals.size(), 2u);
  EXPECT_EQ(gArrivals[1].Packet, nullptr);
  EXPECT_EQ(gArrivals[1].Status, EFI_SUCCESS);
  ASSERT_EQ(ArmFrameReceive(Interface, nullptr, RecordArrival, nullptr), EFI_SUCCESS);
  // Stopping cancels the armed receive, and its callback still runs once, with EFI_ABORTED, so
  // whoever armed it learns that it ended.
  StopInterfaceReceive(Interface);
  ASSERT_EQ(gArrivals.size(), 3u);
  EXPECT_EQ(gArrivals[2].Status, EFI_ABORTED);
}

} // namespace

namespace {

using namespace Host::Test;

class DefaultInterfaceTest : public LinkFixture {};

TEST_F(DefaultInterfaceTest, ReplacingKeepsTheOldOnesUntilTheNewOnesExist)
{
  Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u, Ip(10, 9, 0, 1));
  // A live receive on the old interface lets the test see whether a failed replacement disturbs
  // it.
  ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  IPV4_LINK_INTERFACE *Old = Sb.DefaultInterface;
  IPV4_ROUTING_TABLE *OldTable = Sb.DefaultRouteTable;
  const size_t Blocks = PoolBlocks();
  unsigned Nth = 1;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  for (; Nth < 10; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    Status = ReplaceDefaultInterface(&Sb);
    B().Faults().Clear();
    if (!EFI_ERROR(Status)) {
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Sb.DefaultInterface, Old) << Nth;
    EXPECT_EQ(Sb.DefaultRouteTable, OldTable) << Nth;
    // After a failure the old interface must still be receiving, or the service would go deaf
    // although nothing was replaced.
    EXPECT_NE(Old->ReceiveRequest, nullptr) << Nth;
    EXPECT_EQ(PoolBlocks(), Blocks) << Nth;
  }
  ASSERT_EQ(Status, EFI_SUCCESS);
  // At least two allocations were refused in turn, so one failure came after an earlier allocation
  // had succeeded and had to be undone.
  EXPECT_GT(Nth, 2u);
  EXPECT_NE(Sb.DefaultInterface, Old);
  EXPECT_EQ(GetFirstNode(&Sb.Interfaces), &Sb.DefaultInterface->Link);
  // The node after the first is the list head itself, so the new interface is the only one in the
  // list.
  EXPECT_EQ(GetNodeAfter(&Sb.Interfaces, &Sb.DefaultInterface->Link), &Sb.Interfaces);
  // The replacement starts without an address and with an empty route table; it has to be
  // configured before it can serve as the old one did.
  EXPECT_FALSE(Sb.DefaultInterface->Configured);
  EXPECT_EQ(Sb.DefaultRouteTable->TotalNum, 0u);
  // The old interface's ARP child and receive are gone with it.
  EXPECT_EQ(Arp->Children(), 0u);
  EXPECT_EQ(Mnp.PendingRx, nullptr);
  EXPECT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
}

} // namespace
