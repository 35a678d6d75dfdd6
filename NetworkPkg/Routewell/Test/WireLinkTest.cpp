// The link layer over the board's managed network and ARP services on the in-process
// wire, with the manual clock: what leaves on the wire, and when.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "FirmwareTest.h"

#include "ArpDriver.h"
#include "Clock.h"
#include "DeferredCallService.h"
#include "DriverModel.h"
#include "Events.h"
#include "Images.h"
#include "ManagedNetworkDriver.h"
#include "Memory.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "WirePeer.h"

#include "Input.h"
#include "Instance.h"
#include "LinkLayer.h"
#include "Output.h"

#include <Library/BaseLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Host;
using namespace Host::Test;

constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};

// Packs a dotted address into a host-order number, so Ip(10, 0, 0, 1) is 0x0A000001. The unsigned
// parameters keep A << 24 well defined when A is 128 or more.
constexpr UINT32 Ip(UINT32 A, UINT32 B, UINT32 C, UINT32 D)
{
  return (A << 24) | (B << 16) | (C << 8) | D;
}

// Turns a host-order address into the byte order used on the wire: 0x0A000001 becomes {10, 0, 0,
// 1}.
Ipv4Bytes Bytes4(UINT32 Address)
{
  return {(UINT8)(Address >> 24), (UINT8)(Address >> 16), (UINT8)(Address >> 8), (UINT8)Address};
}

struct Completion {
  PACKET_BUFFER *Packet;
  EFI_STATUS Status;
};
// A global because the completion callback is a plain function with no fixture pointer; the
// fixture's constructor empties it so that no test sees an earlier test's entries.
std::vector<Completion> gCompletions;

// Keeps the packet pointer and status in the order of completion. It does not release the packet,
// which stays with the fixture's Packets_ until the destructor.
VOID RecordCompletion(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                      VOID *Context)
{
  gCompletions.push_back({Packet, IoStatus});
}

// Puts the link layer on a real driver stack but builds the IPv4 service context by hand, so
// frames go straight to SendLinkFrame without the IPv4 driver binding. Tests queue frames with
// Send, let time run with Pass, then compare the peer's log and gCompletions.
class WireLinkTest : public FirmwareTest {
protected:
  WireLinkTest()
  {
    gCompletions.clear();
    Calls_ = std::make_unique<DeferredCallService>(B());
    EXPECT_EQ(LocateDeferredCallService(nullptr, St()), EFI_SUCCESS);
    auto Backend = std::make_unique<WireBackend>();
    // The raw pointer is taken before the move: the NIC owns the backend afterwards, while the
    // peer still needs a reference to the same object.
    Wire_ = Backend.get();
    Peer = std::make_unique<WirePeer>(*Wire_);
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Snp_ = std::make_unique<SimpleNetworkDriver>(B());
    MnpDriver_ = std::make_unique<ManagedNetworkDriver>(B());
    ArpDriver_ = std::make_unique<ArpDriver>(B());
    // The connect has to follow the creation of the three drivers, since the service binding
    // looked up below comes from them.
    EXPECT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    Controller = Device_->Handle();
    // Taken once the drivers are connected but before the child, the interface and the route table
    // exist, so the destructor's comparison covers those and the packets.
    Baseline_ = PoolBlocks();

    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Binding),
              EFI_SUCCESS);
    EXPECT_EQ(Binding->CreateChild(Binding, &MnpChild_), EFI_SUCCESS);
    EXPECT_EQ(gBS->HandleProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = 0x0800;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableMulticastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    Config.FlushQueuesOnReset = TRUE;
    EXPECT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);

    std::memset(&Sb, 0, sizeof(Sb));
    Sb.Signature = IPV4_SERVICE_SIGNATURE;
    // The zeroed list heads must be made into empty lists before anything is linked; the insertion
    // into Interfaces below relies on it.
    ResetListHead(&Sb.Children);
    ResetListHead(&Sb.Interfaces);
    ResetListHead(&Sb.IgmpGroups);
    InitReassemblyTable(&Sb.ReassemblyTable);
    Sb.Image = gImageHandle;
    Sb.Controller = Controller;
    Sb.Mnp = Mnp;
    Sb.MaxPacketSize = 1480;
    Sb.OldMaxPacketSize = 1480;
    Sb.DefaultRouteTable = MakeRoutingTable();
    Sb.DefaultInterface = MakeLinkInterface(Mnp, Controller, gImageHandle);
    InsertAtListHead(&Sb.Interfaces, &Sb.DefaultInterface->Link);
  }
  // Everything allocated since the baseline goes before the pool count is compared. The interface
  // uses Mnp, so it is released ahead of the child that provides it. The device is then removed
  // while the drivers still exist, and the deferred call service goes last.
  ~WireLinkTest() override
  {
    for (PACKET_BUFFER *Packet : Packets_) {
      PacketBufferRelease(Packet);
    }
    ReleaseLinkInterface(Sb.DefaultInterface, nullptr);
    ReleaseRoutingTable(Sb.DefaultRouteTable);
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    gBS->HandleProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Binding);
    Binding->DestroyChild(Binding, MnpChild_);
    EXPECT_EQ(PoolBlocks(), Baseline_);
    Device_.reset();
    ArpDriver_.reset();
    MnpDriver_.reset();
    Snp_.reset();
    Calls_.reset();
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Lets the board's timers run for Ticks of 100 ns.
  void Pass(UINT64 Ticks)
  {
    const UINT64 End = B().Clock().Now() + Ticks;
    // Time moves by at most one timer period per round, with a tick after each, so timers expire
    // in steps and not in one jump. The last step is cut to the remainder: 2.5 periods run as 1, 1
    // and 0.5.
    while (B().Clock().Now() < End) {
      B().Clock().Advance(std::min<UINT64>(Events::TimerTickPeriod, End - B().Clock().Now()));
      B().Events().Tick();
    }
  }
  void Configure(UINT32 Address, UINT32 Mask)
  {
    // A failed ASSERT only returns from this helper; the calling test carries on.
    ASSERT_EQ(AssignInterfaceAddress(Sb.DefaultInterface, Address, Mask), EFI_SUCCESS);
  }
  PACKET_BUFFER *Datagram(const std::string &Text)
  {
    PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Text.size());
    std::memcpy(PacketBufferGrow(Packet, (UINT32)Text.size(), FALSE), Text.data(), Text.size());
    Packets_.push_back(Packet);
    return Packet;
  }
  // The returned status covers only the queueing; the outcome of an accepted frame arrives later
  // through RecordCompletion. Child marks whose frame it is, which ReleaseLinkInterface uses to
  // cancel.
  EFI_STATUS Send(const std::string &Text, UINT32 NextHop, IPV4_CHILD_INSTANCE *Child = nullptr)
  {
    return SendLinkFrame(Sb.DefaultInterface, Child, Datagram(Text), NextHop, RecordCompletion, nullptr, &Sb);
  }
  // The IPv4 frames on the wire as text, and the ARP requests for a target.
  std::vector<std::string> Sent() const
  {
    std::vector<std::string> Texts;
    for (const Frame &F : Peer->LoggedOfType(0x0800)) {
      // Skips the 14-byte Ethernet header (two 6-byte addresses and the type). No IP header is
      // added at this level, so the text follows directly.
      Texts.emplace_back(F.begin() + 14, F.end());
    }
    return Texts;
  }
  size_t ArpRequestsFor(UINT32 Target) const
  {
    const Ipv4Bytes Wanted = Bytes4(Target);
    size_t Count = 0;
    for (const Frame &F : Peer->LoggedOfType(0x0806)) {
      // The ARP packet starts at byte 14: its operation's low byte is at 14 + 7 = 21, where 1
      // means request, and its target address is at 14 + 24 = 38.
      Count += F[21] == 1 && std::equal(Wanted.begin(), Wanted.end(), F.begin() + 38);
    }
    return Count;
  }

  std::unique_ptr<WirePeer> Peer;
  EFI_HANDLE Controller = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  IPV4_SERVICE_CONTEXT Sb{};

private:
  std::unique_ptr<DeferredCallService> Calls_;
  WireBackend *Wire_ = nullptr;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Snp_;
  std::unique_ptr<ManagedNetworkDriver> MnpDriver_;
  std::unique_ptr<ArpDriver> ArpDriver_;
  EFI_HANDLE MnpChild_ = nullptr;
  size_t Baseline_ = 0;
  std::vector<PACKET_BUFFER *> Packets_;
};

TEST_F(WireLinkTest, ThreeDatagramsWaitForOneArpRequestAndLeaveInOrder)
{
  Peer->AddAddress(Bytes4(Ip(10, 0, 0, 1)));
  Configure(Ip(10, 0, 0, 2), 0xFFFFFF00u);
  for (const char *Text : {"one", "two", "three"}) {
    ASSERT_EQ(Send(Text, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  }
  // The clock has not moved since the sends, so all three frames are still waiting for the
  // address.
  EXPECT_TRUE(Sent().empty());
  Pass(1000000);
  EXPECT_EQ(ArpRequestsFor(Ip(10, 0, 0, 1)), 1u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(gCompletions.size(), 3u);
  for (const Completion &C : gCompletions) {
    EXPECT_EQ(C.Status, EFI_SUCCESS);
  }
  const Frame First = Peer->LoggedOfType(0x0800).front();
  EXPECT_TRUE(std::equal(Peer->Mac().begin(), Peer->Mac().end(), First.begin()));
}

TEST_F(WireLinkTest, AddressZeroHasNoMappingForUnicastAndSendsBroadcasts)
{
  Configure(0, 0);
  EXPECT_EQ(Send("unicast", Ip(10, 0, 0, 1)), EFI_NO_MAPPING);
  EXPECT_EQ(Send("broadcast", 0xFFFFFFFFu), EFI_SUCCESS);
  Pass(100000);
  EXPECT_EQ(Sent(), std::vector<std::string>{"broadcast"});
  const Frame F = Peer->LoggedOfType(0x0800).front();
  EXPECT_TRUE(std::all_of(F.begin(), F.begin() + 6, [](UINT8 Byte) { return Byte == 0xFF; }));
  // The refused unicast was reported by its return value alone; only the broadcast reaches the
  // callback.
  EXPECT_EQ(gCompletions.size(), 1u);
}

TEST_F(WireLinkTest, HostInterfaceFallsBackToTheGatewayOnce)
{
  // Only the gateway answers.
  Peer->AddAddress(Bytes4(Ip(10, 0, 0, 1)));
  Configure(Ip(10, 0, 0, 2), 0xFFFFFFFFu);
  ASSERT_EQ(InsertRoute(Sb.DefaultRouteTable, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  IPV4_ROUTING_CACHE_ENTRY *Entry =
      ResolveNextHop(Sb.DefaultRouteTable, Ip(10, 0, 0, 9), Ip(10, 0, 0, 2), 0xFFFFFFFFu, TRUE);
  ASSERT_NE(Entry, nullptr);
  ASSERT_EQ(Entry->NextHop, Ip(10, 0, 0, 9));
  ReleaseRouteCacheEntry(Entry);

  ASSERT_EQ(Send("via gateway", Ip(10, 0, 0, 9)), EFI_SUCCESS);
  Pass(50000000);
  // Three unanswered requests for the destination come first, then one answered by the gateway,
  // all within 5 seconds. The frame completes once, with success.
  EXPECT_EQ(ArpRequestsFor(Ip(10, 0, 0, 9)), 3u);
  EXPECT_EQ(ArpRequestsFor(Ip(10, 0, 0, 1)), 1u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"via gateway"});
  ASSERT_EQ(gCompletions.size(), 1u);
  EXPECT_EQ(gCompletions[0].Status, EFI_SUCCESS);

  // Neither answers now, and the gateway's entry has aged out of the ARP cache: the
  // frame fails once the gateway is given up too, without a third try.
  gCompletions.clear();
  Peer->AnswerArp(false);
  Pass(250000000);
  Entry = ResolveNextHop(Sb.DefaultRouteTable, Ip(10, 0, 0, 8), Ip(10, 0, 0, 2), 0xFFFFFFFFu, TRUE);
  ASSERT_NE(Entry, nullptr);
  ReleaseRouteCacheEntry(Entry);
  ASSERT_EQ(Send("lost", Ip(10, 0, 0, 8)), EFI_SUCCESS);
  Pass(100000000);
  ASSERT_EQ(gCompletions.size(), 1u);
  EXPECT_EQ(gCompletions[0].Status, EFI_NO_MAPPING);
  EXPECT_EQ(ArpRequestsFor(Ip(10, 0, 0, 8)), 3u);
  // The log is cumulative: one request from the first half plus three unanswered ones now.
  // Likewise, the single sent frame below is still "via gateway".
  EXPECT_EQ(ArpRequestsFor(Ip(10, 0, 0, 1)), 4u);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(WireLinkTest, OneChildsReleaseCancelsOnlyItsFrames)
{
  Peer->AddAddress(Bytes4(Ip(10, 0, 0, 1)));
  Configure(Ip(10, 0, 0, 2), 0xFFFFFF00u);
  IPV4_CHILD_INSTANCE First{};
  IPV4_CHILD_INSTANCE Second{};
  // One reference for each child, given back by the two releases below, which leaves the fixture's
  // own for the destructor. The child instances stay zeroed, as only their addresses matter for
  // telling frames apart.
  Sb.DefaultInterface->RefCnt += 2;
  ASSERT_EQ(Send("first", Ip(10, 0, 0, 1), &First), EFI_SUCCESS);
  ASSERT_EQ(Send("second", Ip(10, 0, 0, 1), &Second), EFI_SUCCESS);
  ASSERT_EQ(ReleaseLinkInterface(Sb.DefaultInterface, &First), EFI_SUCCESS);
  // The abort is reported during the release itself, before any time passes. Both frames wait for
  // the same next hop, so the second must survive the removal of the first.
  ASSERT_EQ(gCompletions.size(), 1u);
  EXPECT_EQ(gCompletions[0].Status, EFI_ABORTED);
  Pass(1000000);
  EXPECT_EQ(Sent(), std::vector<std::string>{"second"});
  ASSERT_EQ(gCompletions.size(), 2u);
  EXPECT_EQ(gCompletions[1].Status, EFI_SUCCESS);
  ASSERT_EQ(ReleaseLinkInterface(Sb.DefaultInterface, &Second), EFI_SUCCESS);
}

} // namespace
