// Delivery of received datagrams to child instances made directly on the service's
// interfaces: who takes what, when a copy is made, the receive data handed out, ageing,
// and a child destroyed while its user still holds delivered data.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include "Delivery.h"
#include "Igmp.h"
#include "Instance.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kLocal = Ip(10, 9, 0, 2);
constexpr UINT32 kPeer = Ip(10, 9, 0, 1);
constexpr UINT8 kUdp = 17;
constexpr UINT8 kIcmp = 1;

struct Fields {
  UINT32 Src = kPeer;
  UINT32 Dst = kLocal;
  UINT8 Protocol = kUdp;
  Bytes Options;
};

// Builds an unfragmented IPv4 datagram from host-order addresses, writing each field high byte
// first. The options must fill whole 32-bit words and take at most 40 bytes, since the header
// length is counted in words, in four bits.
Bytes Datagram(const Fields &F, const Bytes &Payload)
{
  const size_t HeadLen = 20 + F.Options.size();
  Bytes D(HeadLen + Payload.size());
  // Division binds tighter than the bitwise or: 20 header bytes give 0x45, and 24 with one word of
  // options give 0x46.
  D[0] = (UINT8)(0x40 | HeadLen / 4);
  D[2] = (UINT8)(D.size() >> 8);
  D[3] = (UINT8)D.size();
  D[5] = 9;
  D[8] = 64;
  D[9] = F.Protocol;
  for (int Byte = 0; Byte < 4; Byte++) {
    D[12 + Byte] = (UINT8)(F.Src >> (24 - 8 * Byte));
    D[16 + Byte] = (UINT8)(F.Dst >> (24 - 8 * Byte));
  }
  std::copy(F.Options.begin(), F.Options.end(), D.begin() + 20);
  // The sum is taken while bytes 10 and 11 are still zero, because the checksum field must count
  // as zero in its own sum. Options are already in place by now, as the header checksum covers
  // them; the payload is not covered and follows later.
  const UINT16 Sum = (UINT16)~BlockChecksum(D.data(), (UINT32)HeadLen);
  std::memcpy(&D[10], &Sum, 2);
  std::copy(Payload.begin(), Payload.end(), D.begin() + (ptrdiff_t)HeadLen);
  return D;
}

// Length counts the 8-byte UDP header too and goes into one byte of the length field, so it must
// lie between 8 and 255. The data follows a pattern of its index: Udp(12) ends in 56, 63, 70, 77.
// The checksum stays zero, which over IPv4 means none was computed.
Bytes Udp(size_t Length = 12)
{
  Bytes P = {0x30, 0x39, 0x00, 0x35, 0, (UINT8)Length, 0, 0};
  for (size_t Index = 8; Index < Length; Index++) {
    P.push_back((UINT8)(Index * 7));
  }
  return P;
}

// A port unreachable from the peer quoting a UDP datagram the local address sent.
Bytes PortUnreachable()
{
  // Eight bytes of ICMP header (type 3, code 3) come first, then the quoted IP header, whose total
  // length of 28 is its own 20 bytes plus the 8 of UDP header added below. The quoted protocol,
  // not the outer one, is what ties the error to UDP children.
  Bytes M = {3, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28, 0, 1, 0, 0, 64, kUdp, 0, 0, 10, 9, 0, 2, 10, 9, 0, 1};
  M.insert(M.end(), {0x30, 0x39, 0x00, 0x35, 0, 8, 0, 0});
  // An ICMP checksum covers the whole message, all 36 bytes here, so it can be computed only once
  // the quoted UDP header is in.
  const UINT16 Sum = (UINT16)~BlockChecksum(M.data(), (UINT32)M.size());
  std::memcpy(&M[2], &Sum, 2);
  return M;
}

// One posted receive. The child's token map holds the address of Token and the event holds the
// address of the record itself, so a Receive must not move while it is posted.
struct Receive {
  EFI_IP4_COMPLETION_TOKEN Token{};
  int Signalled = 0;
  static VOID EFIAPI OnDone(EFI_EVENT Event, VOID *Context) { static_cast<Receive *>(Context)->Signalled++; }
  // The data handed out, fragment by fragment.
  Bytes Data() const
  {
    // RxData is null until a delivery sets it, so a test must see the receive signalled before it
    // asks for the data, and must ask before it recycles.
    Bytes Out;
    const EFI_IP4_RECEIVE_DATA *Rx = Token.Packet.RxData;
    for (UINT32 Index = 0; Index < Rx->FragmentCount; Index++) {
      const UINT8 *Piece = static_cast<const UINT8 *>(Rx->FragmentTable[Index].FragmentBuffer);
      Out.insert(Out.end(), Piece, Piece + Rx->FragmentTable[Index].FragmentLength);
    }
    EXPECT_EQ(Out.size(), Rx->DataLength);
    return Out;
  }
  void Recycle() { gBS->SignalEvent(Token.Packet.RxData->RecycleSignal); }
};

class DeliveryTest : public LinkFixture {
protected:
  DeliveryTest()
  {
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    // 0x0800 is the EtherType of IPv4.
    Config.ProtocolTypeFilter = 0x0800;
    Mnp.Protocol()->Configure(Mnp.Protocol(), &Config);
  }
  ~DeliveryTest() override
  {
    // Destroy takes the child out of Children_, which is what ends this loop. Children go first:
    // destroying one completes its pending receives, which needs their events still open, and each
    // child counts as a user of its interface.
    while (!Children_.empty()) {
      Destroy(Children_.back());
    }
    for (auto &R : Receives_) {
      gBS->CloseEvent(R->Token.Event);
    }
    for (IPV4_LINK_INTERFACE *Interface : Extra_) {
      ReleaseLinkInterface(Interface, nullptr);
    }
    StopIgmp(&Sb);
    Mnp.CompleteTransmits();
  }
  void Start(UINT32 Address = kLocal, UINT32 Mask = 0xFFFFFF00u)
  {
    Configure(Address, Mask);
    // The default interface gets its address before frames are accepted, so the first delivery is
    // already matched against it. Each test must call Start before it delivers anything.
    ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  }
  // The interface joins the service's list, where delivery finds it, and is remembered in Extra_
  // so that the destructor releases it after the children using it.
  IPV4_LINK_INTERFACE *AddInterface(UINT32 Address, UINT32 Mask)
  {
    IPV4_LINK_INTERFACE *Interface = MakeLinkInterface(Sb.Mnp, Controller, gImageHandle);
    EXPECT_EQ(AssignInterfaceAddress(Interface, Address, Mask), EFI_SUCCESS);
    InsertAtListTail(&Sb.Interfaces, &Interface->Link);
    Extra_.push_back(Interface);
    return Interface;
  }
  // A configured child on Interface (the default one when none), as Configure leaves it.
  IPV4_CHILD_INSTANCE *MakeChild(EFI_IP4_CONFIG_DATA Config, IPV4_LINK_INTERFACE *Interface = nullptr)
  {
    Interface = Interface != nullptr ? Interface : Sb.DefaultInterface;
    // The record comes from the pool because Destroy gives it back with PoolFree. Its memory is
    // not set yet, so the setup call has to run before the fields below are written.
    auto *IpInstance = (IPV4_CHILD_INSTANCE *)PoolAlloc(sizeof(IPV4_CHILD_INSTANCE));
    SetUpChildInstance(&Sb, IpInstance);
    IpInstance->ConfigData = Config;
    IpInstance->State = IPV4_CHILD_CONFIGURED;
    IpInstance->Interface = Interface;
    // The child's use of the interface is counted by hand, as no Configure call runs here to do
    // it.
    Interface->RefCnt++;
    // A child sits on two lists, its interface's through AddrLink and the service's through Link.
    // Adding at the tail keeps the order of the MakeChild calls, on which the test of the copied
    // and the original frame relies.
    InsertAtListTail(&Interface->IpInstances, &IpInstance->AddrLink);
    InsertAtListTail(&Sb.Children, &IpInstance->Link);
    Children_.push_back(IpInstance);
    return IpInstance;
  }
  // Fields not set here stay zero: no raw data, no promiscuous receive and a receive timeout of 0.
  // Tests that need another value change the returned copy before MakeChild.
  static EFI_IP4_CONFIG_DATA Udp4(bool Broadcast = false, bool IcmpErrors = false)
  {
    EFI_IP4_CONFIG_DATA Config{};
    Config.DefaultProtocol = kUdp;
    Config.AcceptBroadcast = Broadcast;
    Config.AcceptIcmpErrors = IcmpErrors;
    Config.TimeToLive = 64;
    return Config;
  }
  Receive *Post(IPV4_CHILD_INSTANCE *IpInstance)
  {
    auto R = std::make_unique<Receive>();
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Receive::OnDone, R.get(), &R->Token.Event),
              EFI_SUCCESS);
    // The token goes straight into the child's map, keyed by its address. This does not hand over
    // a datagram that is already queued; a test that wants that calls DeliverToChild afterwards.
    EXPECT_EQ(KeyValueMapAppend(&IpInstance->RxTokens, &R->Token, nullptr), EFI_SUCCESS);
    // Moving the unique_ptr leaves the Receive where it is, so the map key and the event context
    // stay valid as the vector grows.
    Receives_.push_back(std::move(R));
    return Receives_.back().get();
  }
  // What DestroyChild does to the record once the protocol is gone.
  void Destroy(IPV4_CHILD_INSTANCE *IpInstance)
  {
    // The reset has to come while the record is whole, and the delivered wraps must be detached
    // before the record is freed: a user may recycle them later, and they would otherwise still
    // lead to the child. IpInstance must come from MakeChild, or the erase below has nothing to
    // find.
    ResetChild(IpInstance);
    DetachDeliveredWraps(IpInstance);
    UnlinkNode(&IpInstance->Link);
    PoolFree(IpInstance);
    Children_.erase(std::find(Children_.begin(), Children_.end(), IpInstance));
  }

  std::vector<IPV4_CHILD_INSTANCE *> Children_;
  std::vector<std::unique_ptr<Receive>> Receives_;
  std::vector<IPV4_LINK_INTERFACE *> Extra_;
};

// The test depends on list order: First was added first and is served with a copy, while Last,
// with nobody after it, can take the received frame.
TEST_F(DeliveryTest, TwoChildrenTakeOneDatagramTheFirstACopyTheLastTheFrameItself)
{
  Start();
  IPV4_CHILD_INSTANCE *First = MakeChild(Udp4());
  IPV4_CHILD_INSTANCE *Last = MakeChild(Udp4());
  Receive *A = Post(First);
  Receive *B = Post(Last);
  const Bytes Payload = Udp(40);
  ASSERT_TRUE(Mnp.Deliver(Datagram({}, Payload)));
  ASSERT_EQ(A->Signalled, 1);
  ASSERT_EQ(B->Signalled, 1);
  for (Receive *R : {A, B}) {
    EXPECT_EQ(R->Token.Status, EFI_SUCCESS);
    EXPECT_EQ(R->Data(), Payload);
    const EFI_IP4_RECEIVE_DATA *Rx = R->Token.Packet.RxData;
    ASSERT_EQ(Rx->HeaderLength, 20u);
    EXPECT_EQ(Rx->OptionsLength, 0u);
    EXPECT_EQ(Rx->Header->Protocol, kUdp);
    EXPECT_EQ(Bytes(Rx->Header->SourceAddress.Addr, Rx->Header->SourceAddress.Addr + 4), (Bytes{10, 9, 0, 1}));
    // The header is handed out as it was on the wire, so the length needs a swap before it reads
    // 20 + 40 = 60.
    EXPECT_EQ(ByteSwap16(Rx->Header->TotalLength), 20u + Payload.size()) << "network order";
  }
  EXPECT_TRUE(IsListEmpty(&First->Received));
  EXPECT_TRUE(IsListEmpty(&Last->Received));
  // The first child's data is a copy: only the last one's recycle returns the frame.
  A->Recycle();
  EXPECT_EQ(Mnp.Recycled, 0u);
  B->Recycle();
  EXPECT_EQ(Mnp.Recycled, 1u);
  // Recycling also takes the wrap off the child's list of delivered data, so a later reset finds
  // nothing left to detach.
  EXPECT_TRUE(IsListEmpty(&First->Delivered));
}

TEST_F(DeliveryTest, BroadcastsReachOnlyChildrenThatAcceptThemAndGroupsOnlyTheirMembers)
{
  Start();
  IPV4_CHILD_INSTANCE *Takes = MakeChild(Udp4(true));
  IPV4_CHILD_INSTANCE *Refuses = MakeChild(Udp4(false));
  IPV4_CHILD_INSTANCE *Member = MakeChild(Udp4(false));
  const UINT32 Group = Ip(224, 0, 0, 5);
  // UpdateChildGroups takes the group in network order, while LookupGroup at the end of the test
  // takes it in host order.
  const UINT32 WireGroup = ByteSwap32(Group);
  ASSERT_EQ(UpdateChildGroups(Member, TRUE, &WireGroup), EFI_SUCCESS);

  const struct {
    const char *Name;
    UINT32 Dst;
    bool LinkBroadcast;
    // The order matters: Got is filled in the order Takes, Refuses, Member and the vectors are
    // compared element by element.
    std::vector<IPV4_CHILD_INSTANCE *> Expected;
  } Cases[] = {
      {"subnet broadcast", Ip(10, 9, 0, 255), true, {Takes}},
      {"limited broadcast", 0xFFFFFFFFu, true, {Takes}},
      {"group", Group, false, {Member}},
      {"another group", Ip(224, 0, 0, 6), false, {}},
      {"unicast", kLocal, false, {Takes, Refuses, Member}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::map<IPV4_CHILD_INSTANCE *, Receive *> Posted;
    for (IPV4_CHILD_INSTANCE *IpInstance : {Takes, Refuses, Member}) {
      Posted[IpInstance] = Post(IpInstance);
    }
    Fields F;
    F.Dst = Case.Dst;
    ASSERT_TRUE(Mnp.Deliver(Datagram(F, Udp()), Case.LinkBroadcast));
    std::vector<IPV4_CHILD_INSTANCE *> Got;
    for (IPV4_CHILD_INSTANCE *IpInstance : {Takes, Refuses, Member}) {
      if (Posted[IpInstance]->Signalled != 0) {
        Got.push_back(IpInstance);
        Posted[IpInstance]->Recycle();
      }
      // Receives not taken are withdrawn again.
      KeyValueMapClean(&IpInstance->RxTokens);
    }
    EXPECT_EQ(Got, Case.Expected);
  }
  // This covers the datagram for the other group as well: no child took it, and its frame must
  // still go back.
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  ASSERT_EQ(UpdateChildGroups(Member, FALSE, &WireGroup), EFI_SUCCESS);
  // Member was the group's sole member, so its leaving removes the service's record of the group.
  EXPECT_EQ(LookupGroup(&Sb, Group), nullptr);
}

TEST_F(DeliveryTest, AnIcmpErrorQuotingUdpReachesOnlyChildrenThatAcceptErrors)
{
  Start();
  IPV4_CHILD_INSTANCE *Accepts = MakeChild(Udp4(false, true));
  IPV4_CHILD_INSTANCE *Ignores = MakeChild(Udp4(false, false));
  EFI_IP4_CONFIG_DATA IcmpConfig{};
  // This child does not set AcceptIcmpErrors. It gets the datagram because the outer protocol is
  // the one it asked for, where the UDP children are matched through the quoted header.
  IcmpConfig.DefaultProtocol = kIcmp;
  IPV4_CHILD_INSTANCE *IcmpChild = MakeChild(IcmpConfig);
  Receive *A = Post(Accepts);
  Receive *I = Post(Ignores);
  Receive *C = Post(IcmpChild);
  Fields F;
  F.Protocol = kIcmp;
  ASSERT_TRUE(Mnp.Deliver(Datagram(F, PortUnreachable())));
  ASSERT_EQ(A->Signalled, 1);
  // The error is reported in the status, yet the message is delivered with it, so the receive
  // still has data to recycle.
  EXPECT_EQ(A->Token.Status, EFI_ICMP_ERROR);
  EXPECT_EQ(A->Data(), PortUnreachable());
  EXPECT_EQ(I->Signalled, 0);
  ASSERT_EQ(C->Signalled, 1);
  EXPECT_EQ(C->Token.Status, EFI_ICMP_ERROR);
  A->Recycle();
  C->Recycle();
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(DeliveryTest, ADatagramGoesToTheChildrenOfTheInterfaceItIsAddressedTo)
{
  Start(Ip(192, 168, 1, 1), 0xFFFFFF00u);
  IPV4_LINK_INTERFACE *Second = AddInterface(Ip(10, 0, 0, 1), 0xFF000000u);
  IPV4_CHILD_INSTANCE *OnFirst = MakeChild(Udp4());
  IPV4_CHILD_INSTANCE *OnSecond = MakeChild(Udp4(), Second);
  Fields F;
  F.Src = Ip(192, 168, 1, 9);
  F.Dst = Ip(192, 168, 1, 1);
  for (bool Promiscuous : {false, true}) {
    SCOPED_TRACE(Promiscuous ? "second interface promiscuous" : "plain");
    Second->PromiscuousReceive = Promiscuous;
    Receive *A = Post(OnFirst);
    Receive *B = Post(OnSecond);
    ASSERT_TRUE(Mnp.Deliver(Datagram(F, Udp())));
    EXPECT_EQ(A->Signalled, 1);
    EXPECT_EQ(B->Signalled, Promiscuous ? 1 : 0);
    for (Receive *R : {A, B}) {
      // A receive that was not completed has a null RxData and cannot be recycled.
      if (R->Signalled != 0) {
        R->Recycle();
      }
    }
    // In the plain round OnSecond's receive stays posted. Left in the map, it could take the
    // datagram of the promiscuous round in place of the receive that round checks.
    KeyValueMapClean(&OnSecond->RxTokens);
  }
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(DeliveryTest, ARawChildGetsThePrivateHeaderWithOptionsAndTheOthersAreUntouched)
{
  Start();
  EFI_IP4_CONFIG_DATA RawConfig = Udp4();
  RawConfig.RawData = TRUE;
  IPV4_CHILD_INSTANCE *Raw = MakeChild(RawConfig);
  IPV4_CHILD_INSTANCE *Plain = MakeChild(Udp4());
  Receive *R = Post(Raw);
  Receive *P = Post(Plain);
  Fields F;
  // Four option bytes make one extra header word, so the header length read back below is 24 / 4 =
  // 6.
  F.Options = {IPV4_OPTION_NOP, IPV4_OPTION_NOP, IPV4_OPTION_NOP, IPV4_OPTION_END};
  const Bytes Payload = Udp(20);
  const Bytes Wire = Datagram(F, Payload);
  ASSERT_TRUE(Mnp.Deliver(Wire));
  ASSERT_EQ(R->Signalled, 1);
  ASSERT_EQ(P->Signalled, 1);
  // The raw child is served before the plain one and sees the header as data, 24 + 20 = 44 bytes.
  // The checks on P then show that this left the header intact for the next child.
  EXPECT_EQ(R->Data(), Wire) << "header, options and data as on the wire";
  EXPECT_EQ(R->Token.Packet.RxData->Header, nullptr);
  EXPECT_EQ(P->Data(), Payload);
  ASSERT_EQ(P->Token.Packet.RxData->OptionsLength, 4u);
  EXPECT_EQ(Bytes((UINT8 *)P->Token.Packet.RxData->Options, (UINT8 *)P->Token.Packet.RxData->Options + 4), F.Options);
  EXPECT_EQ(P->Token.Packet.RxData->Header->HeaderLength, 6);
  R->Recycle();
  P->Recycle();
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(DeliveryTest, QueuedDatagramsAgeByTheReceiveTimeoutAndASendOnlyChildGetsNone)
{
  Start();
  EFI_IP4_CONFIG_DATA Timed = Udp4();
  // The timeout is in microseconds, so this is 1.5 seconds. Ageing counts whole seconds and rounds
  // up to 2: the first AgePackets call leaves the datagram queued and the second drops it.
  Timed.ReceiveTimeout = 1500000;
  IPV4_CHILD_INSTANCE *Ages = MakeChild(Timed);
  IPV4_CHILD_INSTANCE *Keeps = MakeChild(Udp4());
  EFI_IP4_CONFIG_DATA SendOnly = Udp4();
  // A timeout with all bits set marks a child that does not receive, so nothing is queued for it
  // even though its protocol matches.
  SendOnly.ReceiveTimeout = 0xFFFFFFFFu;
  IPV4_CHILD_INSTANCE *Sender = MakeChild(SendOnly);
  ASSERT_TRUE(Mnp.Deliver(Datagram({}, Udp())));
  EXPECT_FALSE(IsListEmpty(&Ages->Received));
  EXPECT_FALSE(IsListEmpty(&Keeps->Received));
  EXPECT_TRUE(IsListEmpty(&Sender->Received));
  AgePackets(&Sb);
  EXPECT_FALSE(IsListEmpty(&Ages->Received));
  AgePackets(&Sb);
  EXPECT_TRUE(IsListEmpty(&Ages->Received)) << "a life of two seconds";
  for (int Second = 0; Second < 200; Second++) {
    AgePackets(&Sb);
  }
  EXPECT_FALSE(IsListEmpty(&Keeps->Received)) << "timeout 0 never expires";
  // A receive posted later takes the queued datagram.
  Receive *K = Post(Keeps);
  ASSERT_EQ(DeliverToChild(Keeps), EFI_SUCCESS);
  ASSERT_EQ(K->Signalled, 1);
  EXPECT_EQ(K->Data(), Udp());
  K->Recycle();
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(DeliveryTest, AChildDestroyedWithQueuedAndDeliveredDataLeavesTheUsersRecycleSafe)
{
  Start();
  // Counted after Start and before the child exists, so the comparison at the end covers the
  // child, its queue and the delivered data.
  const size_t Before = PoolBlocks();
  IPV4_CHILD_INSTANCE *IpInstance = MakeChild(Udp4());
  Receive *R = Post(IpInstance);
  // One receive is posted for three datagrams: the first completes it and the other two stay
  // queued.
  ASSERT_TRUE(Mnp.Deliver(Datagram({}, Udp(30))));
  ASSERT_TRUE(Mnp.Deliver(Datagram({}, Udp(31))));
  ASSERT_TRUE(Mnp.Deliver(Datagram({}, Udp(32))));
  ASSERT_EQ(R->Signalled, 1);
  EXPECT_FALSE(IsListEmpty(&IpInstance->Received));
  // A receive the user posts and nothing completes yet.
  Receive *Pending = Post(IpInstance);

  // Destroying the child frees the two queued datagrams at once, so of three frames just the
  // delivered one is still out.
  Destroy(IpInstance);
  EXPECT_EQ(Pending->Signalled, 1);
  EXPECT_EQ(Pending->Token.Status, EFI_ABORTED);
  // The user still holds the first delivery; its recycle touches nothing of the child.
  EXPECT_EQ(Mnp.Unrecycled(), 1u);
  R->Recycle();
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  // The count can match only after the recycle, since the delivered data outlives its child until
  // then.
  EXPECT_EQ(PoolBlocks(), Before);
}

} // namespace
