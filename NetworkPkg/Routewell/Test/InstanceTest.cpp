// IPv4 protocol instances made through the service binding of a started service, over
// the managed network and ARP doubles, with the manual clock: configuration onto
// interfaces, the default address waiting for DHCP, transmit checks and fragments, raw
// headers, receive and cancel, groups, routes, the transmit time-out and Poll.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestService.h"

#include "Clock.h"
#include "Events.h"

#include "Config2.h"
#include "Delivery.h"
#include "Igmp.h"
#include "Instance.h"

#include <Library/MemoryAllocationLib.h>

#include <deque>
#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kStation = Ip(10, 9, 0, 2);
constexpr UINT32 kPeer = Ip(10, 9, 0, 1);
constexpr UINT32 kMask = 0xFFFFFF00u;
const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

// Takes the most significant byte first, so the result compares directly with Ip() values. At + 3
// must lie inside D, as nothing here checks it.
UINT32 Read32(const Bytes &D, size_t At)
{
  return ((UINT32)D[At] << 24) | ((UINT32)D[At + 1] << 16) | ((UINT32)D[At + 2] << 8) | D[At + 3];
}

// Header fields are read this way too: the bytes 0x20 0x00 give 0x2000.
UINT16 Read16(const Bytes &D, size_t At)
{
  return (UINT16)((D[At] << 8) | D[At + 1]);
}

// A datagram from the peer, checksummed.
Bytes Datagram(UINT32 Src, UINT32 Dst, UINT8 Protocol, const Bytes &Payload)
{
  // The vector starts zeroed, so the fields not set below, such as the identification and the
  // fragment offset, stay 0 and the datagram counts as unfragmented.
  Bytes D(20 + Payload.size());
  // Version 4 with a header of five 32-bit words, which is why the payload starts at offset 20.
  D[0] = 0x45;
  // The total length includes the header: a payload of 40 bytes makes 60, stored as 0 and 60.
  D[2] = (UINT8)(D.size() >> 8);
  D[3] = (UINT8)D.size();
  D[8] = 64;
  D[9] = Protocol;
  for (int Byte = 0; Byte < 4; Byte++) {
    // Byte 0 shifts by 24 and byte 3 by 0, so kPeer goes out as 10, 9, 0, 1.
    D[12 + Byte] = (UINT8)(Src >> (24 - 8 * Byte));
    D[16 + Byte] = (UINT8)(Dst >> (24 - 8 * Byte));
  }
  // This has to follow every other header write, while bytes 10 and 11 are still 0. The result is
  // copied in the byte order it has in memory, without a swap.
  const UINT16 Sum = (UINT16)~BlockChecksum(D.data(), 20);
  std::memcpy(&D[10], &Sum, 2);
  std::copy(Payload.begin(), Payload.end(), D.begin() + 20);
  return D;
}

// Each byte is the seed plus 13 times its index, modulo 256: seed 1 gives 1, 14, 27 and seed 7
// gives 7, 20, 33. Pieces with different seeds show whether data was joined in the right order.
Bytes Pattern(size_t Length, UINT8 Seed = 1)
{
  Bytes P(Length);
  for (size_t Index = 0; Index < Length; Index++) {
    P[Index] = (UINT8)(Seed + Index * 13);
  }
  return P;
}

// A completion token with its event and, for transmits, its data over fragments the
// token owns.
struct Token {
  // The driver and the event both work with addresses inside this object, so it must stay where it
  // is from its construction until the token has completed.
  EFI_IP4_COMPLETION_TOKEN T{};
  int Signalled = 0;
  EFI_STATUS SeenStatus = EFI_SUCCESS;
  std::vector<Bytes> Pieces;
  Bytes TxStorage;
  // The object's own address is the event's context, which is how OnDone finds its way back here.
  Token() { EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDone, this, &T.Event), EFI_SUCCESS); }
  // Closes whatever event the token holds at that moment. A test that swaps or clears T.Event must
  // put the original back first, or one event is closed twice and another not at all.
  ~Token() { gBS->CloseEvent(T.Event); }
  static VOID EFIAPI OnDone(EFI_EVENT Event, VOID *Context)
  {
    Token *Self = static_cast<Token *>(Context);
    // The count shows a double completion, and the copied status shows what the token held at the
    // moment of the signal, not what was written to it later.
    Self->Signalled++;
    Self->SeenStatus = Self->T.Status;
  }
  EFI_IP4_TRANSMIT_DATA *Tx() { return reinterpret_cast<EFI_IP4_TRANSMIT_DATA *>(TxStorage.data()); }
  // Transmit data to Dest over Pieces; Total 0: their sum.
  void SetTx(UINT32 Dest, std::vector<Bytes> NewPieces, UINT32 Total = 0)
  {
    // The pieces move in before the table is built because the table points straight into their
    // buffers; they must stay unchanged while the transmit is pending.
    Pieces = std::move(NewPieces);
    // The transmit structure already contains one fragment entry, so three pieces need room for
    // two more. Counting an empty list as one keeps Count - 1 from wrapping. The zero fill leaves
    // the options and override pointers null until a test sets them.
    const size_t Count = Pieces.empty() ? 1 : Pieces.size();
    TxStorage.assign(sizeof(EFI_IP4_TRANSMIT_DATA) + (Count - 1) * sizeof(EFI_IP4_FRAGMENT_DATA), 0);
    EFI_IP4_TRANSMIT_DATA *TxData = Tx();
    TxData->DestinationAddress = Wire(Dest);
    UINT32 Sum = 0;
    for (size_t Index = 0; Index < Pieces.size(); Index++) {
      TxData->FragmentTable[Index].FragmentLength = (UINT32)Pieces[Index].size();
      TxData->FragmentTable[Index].FragmentBuffer = Pieces[Index].data();
      Sum += (UINT32)Pieces[Index].size();
    }
    TxData->FragmentCount = (UINT32)Pieces.size();
    // A non-zero Total lets a test declare a length that disagrees with the pieces. Since 0
    // selects the sum, a declared total of 0 has to be written into TotalDataLength afterwards.
    TxData->TotalDataLength = Total != 0 ? Total : Sum;
    T.Packet.TxData = TxData;
  }
  // Returns a copy, so a snapshot taken before Transmit can be compared with the state after it.
  Bytes TableBytes() const { return TxStorage; }
};

// Each test runs on its own started service. The fixture keeps the handles of the children and
// owns the tokens, and its destructor takes everything down in a fixed order before it compares
// the pool with the count at the start, so a leak in a test body fails that test.
class InstanceTest : public ServiceFixture {
protected:
  InstanceTest()
  {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. The same holds for the destructor and for helpers that return a value.
    EXPECT_EQ(Start(), EFI_SUCCESS);
    Sb_ = Service();
  }
  ~InstanceTest() override
  {
    // Children go first: destroying one aborts its pending tokens, and that signals events whose
    // context is a Token. Clearing the tokens before this would leave those notifications with a
    // dead object.
    for (EFI_HANDLE Handle : Children_) {
      EXPECT_EQ(Sb_->ServiceBinding.DestroyChild(&Sb_->ServiceBinding, Handle), EFI_SUCCESS);
    }
    // Frames the link double still holds are completed while the tokens and the service exist.
    if (Mnp->Ipv4Child() != nullptr) {
      Mnp->Ipv4Child()->CompleteTransmits();
    }
    Tokens_.clear();
    EXPECT_EQ(Stop(), EFI_SUCCESS);
    // Deferred work runs before the comparison, so that blocks it releases do not count as leaked.
    RunDeferred();
    EXPECT_EQ(PoolBlocks(), Baseline_);
  }
  EFI_IP4_PROTOCOL *NewChild()
  {
    // A null handle asks the service binding to create a new one. It is remembered so that the
    // destructor can destroy the child.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Sb_->ServiceBinding.CreateChild(&Sb_->ServiceBinding, &Handle), EFI_SUCCESS);
    Children_.push_back(Handle);
    return On<EFI_IP4_PROTOCOL>(Handle, gEfiIp4ProtocolGuid);
  }
  // Goes from the public protocol to the child's private record around it, so that tests can check
  // state the protocol does not report. Ip4 must come from this service's CreateChild.
  static IPV4_CHILD_INSTANCE *Record(EFI_IP4_PROTOCOL *Ip4) { return IPV4_CHILD_FROM_PROTOCOL(Ip4); }
  static EFI_IP4_CONFIG_DATA Own(UINT32 Address, UINT32 Mask = kMask)
  {
    // Fields not set here are zero: no default address, no raw data, fragmentation allowed and no
    // transmit time-out. Tests switch on just the one they are about.
    EFI_IP4_CONFIG_DATA Config{};
    Config.DefaultProtocol = 17;
    Config.AcceptBroadcast = TRUE;
    Config.StationAddress = Wire(Address);
    Config.SubnetMask = Wire(Mask);
    Config.TimeToLive = 64;
    return Config;
  }
  static EFI_IP4_CONFIG_DATA DefaultAddress()
  {
    // The station address and mask stay 0 because the service supplies them once it has an
    // address.
    EFI_IP4_CONFIG_DATA Config = Own(0, 0);
    Config.UseDefaultAddress = TRUE;
    return Config;
  }
  void SetStatic(UINT32 Address, UINT32 Mask)
  {
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Wire(Address), Wire(Mask)};
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(Config2()->SetData(Config2(), Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  }
  Token &NewToken()
  {
    // Each token is allocated on its own, so references handed out earlier stay valid while the
    // deque grows.
    Tokens_.push_back(std::make_unique<Token>());
    return *Tokens_.back();
  }
  // The managed network child must exist, as the pointer is not checked here.
  MnpDouble &Link() { return *Mnp->Ipv4Child(); }
  // Lets the board's timers run for Ticks of 100 ns.
  void Pass(UINT64 Ticks)
  {
    // The clock moves by at most one timer period before each Tick, so periodic timers fire as
    // often as they would in real time. The last step is cut short to end exactly at End. One
    // second is 10000000 ticks.
    const UINT64 End = B().Clock().Now() + Ticks;
    while (B().Clock().Now() < End) {
      B().Clock().Advance(std::min<UINT64>(Host::Events::TimerTickPeriod, End - B().Clock().Now()));
      B().Events().Tick();
    }
  }
  // A configured child of its own address on a service without one.
  EFI_IP4_PROTOCOL *OwnChild(EFI_IP4_CONFIG_DATA Config = Own(kStation))
  {
    EFI_IP4_PROTOCOL *Ip4 = NewChild();
    EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    return Ip4;
  }

  IPV4_SERVICE_CONTEXT *Sb_ = nullptr;
  // Children still to be destroyed by the destructor. A test that destroys one itself has to
  // remove its handle from here.
  std::vector<EFI_HANDLE> Children_;
  std::deque<std::unique_ptr<Token>> Tokens_;
};

TEST_F(InstanceTest, ADefaultAddressChildOnAStaticServiceWaitsForTheLeaseThenKeepsItsAddress)
{
  ASSERT_EQ(Sb_->Config2Context.Policy, (UINT32)Ip4Config2PolicyStatic);
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  EFI_IP4_CONFIG_DATA Config = DefaultAddress();
  // EFI_NO_MAPPING is not a refusal here: the child becomes configured and waits for an address,
  // and the request itself moves the service from the static policy to DHCP.
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING);
  EXPECT_EQ(Sb_->Config2Context.Policy, (UINT32)Ip4Config2PolicyDhcp);
  // The new policy is written to the stored variable too, not just kept in the context.
  EXPECT_EQ(StoredVariable(), MakeVariable({{1, {1, 0, 0, 0}}}));
  EXPECT_EQ(Record(Ip4)->State, (UINTN)IPV4_CHILD_CONFIGURED);
  // Asking again while waiting gives the same answer instead of EFI_ALREADY_STARTED.
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING);
  // Members that need an address.
  EFI_IPv4_ADDRESS Group = Wire(Ip(224, 0, 0, 5));
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_NO_MAPPING);
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_NO_MAPPING);
  Token &Tx = NewToken();
  Tx.SetTx(kPeer, {Pattern(8)});
  EXPECT_EQ(Ip4->Transmit(Ip4, &Tx.T), EFI_NO_MAPPING);

  // The lease gives the default interface its address and mask, with kPeer as the gateway. After
  // that the same request succeeds on the same child.
  ASSERT_EQ(ApplyDhcpLease(&Sb_->Config2Context, kStation, kMask, kPeer), EFI_SUCCESS);
  Config.AcceptPromiscuous = TRUE;
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  EXPECT_TRUE(Record(Ip4)->ConfigData.AcceptPromiscuous) << "the filters change";
  // The child's filter reaches the link as well: the latest managed network configuration asks for
  // promiscuous receive.
  EXPECT_TRUE(Link().Configurations.back().EnablePromiscuousReceive);
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mode.IsStarted);
  EXPECT_TRUE(Mode.IsConfigured);
  EXPECT_EQ(HostOf(Mode.ConfigData.StationAddress), kStation);
  EXPECT_EQ(HostOf(Mode.ConfigData.SubnetMask), kMask);
  EXPECT_EQ(Mode.RouteCount, 2u) << "the default table's subnet and default routes";

  // Another address, or the own-address form, only after a reset.
  EFI_IP4_CONFIG_DATA Other = Own(Ip(10, 9, 0, 7));
  EXPECT_EQ(Ip4->Configure(Ip4, &Other), EFI_ALREADY_STARTED);
  EXPECT_EQ(Record(Ip4)->Interface, Sb_->DefaultInterface);
  // A null configuration resets the child. With its filter gone, the link is configured again
  // without promiscuous receive.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Record(Ip4)->State, (UINTN)IPV4_CHILD_UNCONFIGURED);
  EXPECT_FALSE(Link().Configurations.back().EnablePromiscuousReceive);
  EXPECT_EQ(Ip4->Configure(Ip4, &Other), EFI_SUCCESS);
  EXPECT_EQ(Record(Ip4)->Interface->StationIp, Ip(10, 9, 0, 7));
  // The address is the current one and just the mask differs, which is still a change that needs a
  // reset.
  EFI_IP4_CONFIG_DATA OtherMask = Own(Ip(10, 9, 0, 7), 0xFFFF0000u);
  EXPECT_EQ(Ip4->Configure(Ip4, &OtherMask), EFI_ALREADY_STARTED);
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_ALREADY_STARTED);
}

TEST_F(InstanceTest, UnusableStationAddressesAreRefused)
{
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  for (const auto &[Address, Mask] : std::vector<std::pair<UINT32, UINT32>>{
           {0, kMask}, {Ip(10, 9, 0, 255), kMask}, {Ip(224, 0, 0, 5), kMask}, {kStation, 0xFF00FF00u}}) {
    SCOPED_TRACE(std::to_string(Address) + "/" + std::to_string(Mask));
    EFI_IP4_CONFIG_DATA Config = Own(Address, Mask);
    EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Record(Ip4)->State, (UINTN)IPV4_CHILD_UNCONFIGURED);
  }
  EXPECT_EQ(Ip4->Configure(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(InstanceTest, ChildrenOfOneAddressAndMaskShareAnInterfaceAndAnotherMaskGetsItsOwn)
{
  EFI_IP4_PROTOCOL *First = OwnChild();
  EFI_IP4_PROTOCOL *Second = OwnChild();
  EFI_IP4_PROTOCOL *Wider = OwnChild(Own(kStation, 0xFFFF0000u));
  IPV4_LINK_INTERFACE *Shared = Record(First)->Interface;
  EXPECT_EQ(Record(Second)->Interface, Shared);
  // One reference for each of the two children; the interface is looked up by address and mask
  // together, so the child with the wider mask does not add a third.
  EXPECT_EQ(Shared->RefCnt, 2);
  EXPECT_NE(Record(Wider)->Interface, Shared);
  EXPECT_EQ(Record(Wider)->Interface->SubnetMask, 0xFFFF0000u);
  // The default interface and the two of the children.
  size_t Interfaces = 0;
  // The list is circular with its head inside the service record, so the walk ends when it comes
  // back to the head.
  for (LIST_LINK *Link = Sb_->Interfaces.ForwardLink; Link != &Sb_->Interfaces; Link = Link->ForwardLink) {
    Interfaces++;
  }
  EXPECT_EQ(Interfaces, 3u);
  // Each own-address child's table holds its subnet's direct route.
  EXPECT_EQ(Record(First)->RouteTable->TotalNum, 1u);
  // No further table is chained behind it, so this child does not fall back on the default table's
  // routes.
  EXPECT_EQ(Record(First)->RouteTable->Next, nullptr);
  // Resetting one child drops just its own reference; the other child keeps the interface.
  ASSERT_EQ(First->Configure(First, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Shared->RefCnt, 1);
}

TEST_F(InstanceTest, AFailedArpOpenLeavesNoInterfaceReferenceOrRouteTable)
{
  // With a static address the default interface has its ARP child, so Configure can go straight to
  // opening the protocol, the step made to fail below.
  SetStatic(kStation, kMask);
  ASSERT_NE(Sb_->DefaultInterface->Arp, nullptr);
  const INTN InterfaceRefs = Sb_->DefaultInterface->RefCnt;
  const INTN TableRefs = Sb_->DefaultRouteTable->RefCnt;
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  // Counted after the child is made, so its own record belongs to the expected figure and anything
  // above it was left by Configure.
  const size_t Blocks = PoolBlocks();
  EFI_IP4_CONFIG_DATA Config = DefaultAddress();
  // The fault is armed just around Configure and cleared straight after, so that the checks and
  // later calls run undisturbed.
  B().Faults().Arm("OpenProtocol", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(Record(Ip4)->State, (UINTN)IPV4_CHILD_UNCONFIGURED);
  EXPECT_EQ(Record(Ip4)->RouteTable, nullptr);
  EXPECT_EQ(Sb_->DefaultInterface->RefCnt, InterfaceRefs);
  EXPECT_EQ(Sb_->DefaultRouteTable->RefCnt, TableRefs) << "the default table's reference goes back";
  // The child's table must also be unlinked from the default table, not just released.
  EXPECT_TRUE(IsListEmpty(&Sb_->DefaultRouteTable->Chained));
  EXPECT_EQ(PoolBlocks(), Blocks);
  // An own address whose new interface cannot open its ARP child: the interface goes.
  EFI_IP4_CONFIG_DATA Mine = Own(Ip(10, 9, 0, 7));
  B().Faults().Arm("OpenProtocol", 1, EFI_OUT_OF_RESOURCES);
  // Here the failure happens while a new interface is being set up, and it is reported as a device
  // error, not with the status of the failed open as above.
  EXPECT_EQ(Ip4->Configure(Ip4, &Mine), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  EXPECT_EQ(FindInterfaceByAddressMask(Sb_, Ip(10, 9, 0, 7), kMask), nullptr);
  EXPECT_EQ(PoolBlocks(), Blocks);
  // The same child can be configured after both failures, so neither left it half set up.
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
}

TEST_F(InstanceTest, DontFragmentDatagramsMustFitOneFrameAndOthersAreFragmented)
{
  Arp->Known[kPeer] = kPeerMac;
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  // Both children use the same address and mask and differ just in this flag, so the different
  // results below come from it.
  Config.DoNotFragment = TRUE;
  EFI_IP4_PROTOCOL *Strict = OwnChild(Config);
  EFI_IP4_PROTOCOL *Loose = OwnChild();
  // The limit counts data without the IP header: 1500 - 20 = 1480.
  ASSERT_EQ(Sb_->MaxPacketSize, 1480u);

  Token &TooLong = NewToken();
  // 1000 + 481 = 1481, one byte over the limit, so the datagram would need a second frame.
  TooLong.SetTx(kPeer, {Pattern(1000), Pattern(481)});
  EXPECT_EQ(Strict->Transmit(Strict, &TooLong.T), EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(Link().Sent.empty());
  EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Strict)->TxTokens));

  Token &Fits = NewToken();
  // 1000 + 480 = 1480 fills the frame exactly. The second piece has another seed, so a wrong order
  // or a wrong boundary shows in the payload.
  Fits.SetTx(kPeer, {Pattern(1000), Pattern(480, 7)});
  ASSERT_EQ(Strict->Transmit(Strict, &Fits.T), EFI_SUCCESS);
  ASSERT_EQ(Link().Sent.size(), 1u);
  const Bytes &Frame = Link().Sent[0].Data;
  ASSERT_EQ(Frame.size(), 1500u);
  EXPECT_EQ(Read16(Frame, 6), 0x4000) << "DF, offset 0";
  EXPECT_EQ(Frame[9], 17);
  EXPECT_EQ(Read32(Frame, 12), kStation);
  EXPECT_EQ(Read32(Frame, 16), kPeer);
  Bytes Payload = Pattern(1000);
  const Bytes Tail = Pattern(480, 7);
  Payload.insert(Payload.end(), Tail.begin(), Tail.end());
  EXPECT_EQ(Bytes(Frame.begin() + 20, Frame.end()), Payload);
  // Transmit returns with the token still pending; the status becomes final and the event fires
  // when the link completes the frame.
  EXPECT_EQ(Fits.T.Status, EFI_NOT_READY);
  Link().CompleteTransmits();
  EXPECT_EQ(Fits.Signalled, 1);
  EXPECT_EQ(Fits.T.Status, EFI_SUCCESS);
  EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Strict)->TxTokens));

  Token &Fragmented = NewToken();
  // 1481 bytes split into 1480 and 1. The child sent nothing before, so with the one earlier frame
  // the link now holds three.
  Fragmented.SetTx(kPeer, {Pattern(1481)});
  ASSERT_EQ(Loose->Transmit(Loose, &Fragmented.T), EFI_SUCCESS);
  ASSERT_EQ(Link().Sent.size(), 3u);
  // The offset field counts units of 8 bytes, so the last fragment carries 185. Its frame is 20
  // bytes of header and 1 of data.
  EXPECT_EQ(Read16(Link().Sent[1].Data, 6), 1480 / 8) << "the last fragment first, MF clear";
  EXPECT_EQ(Link().Sent[1].Data.size(), 21u);
  // Offset 0 with the more-fragments bit set marks the first fragment.
  EXPECT_EQ(Read16(Link().Sent[2].Data, 6), 0x2000);
  Link().CompleteTransmits();
  // Two frames went out, yet the token is signalled once, after both are done.
  EXPECT_EQ(Fragmented.Signalled, 1);
  EXPECT_EQ(Fragmented.T.Status, EFI_SUCCESS);
}

TEST_F(InstanceTest, MalformedTransmitTokensAreRefusedAndNothingIsSent)
{
  Arp->Known[kPeer] = kPeerMac;
  EFI_IP4_PROTOCOL *Ip4 = OwnChild();
  // 65516 bytes pass the check on the data length alone, but with the 20-byte header they make
  // 65536, one more than the 16-bit length field can hold. Huge is too long even without a header.
  Bytes Big(65535 - 20 + 1);
  Bytes Huge(65536);
  struct Case {
    const char *Name;
    // Each entry changes a fresh token in one respect, so the expected status can be tied to that
    // one defect.
    std::function<void(Token &)> Make;
    EFI_STATUS Expected;
  };
  const Bytes BadOption = {7, 8, 4, 0}; // a record route running past the list
  const std::vector<Case> Cases = {
      {"no transmit data", [](Token &T) { T.T.Packet.TxData = nullptr; }, EFI_INVALID_PARAMETER},
      {"no event",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.T.Event = nullptr;
       },
       EFI_INVALID_PARAMETER},
      {"total 0",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.Tx()->TotalDataLength = 0;
       },
       EFI_INVALID_PARAMETER},
      {"no fragments",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.Tx()->FragmentCount = 0;
       },
       EFI_INVALID_PARAMETER},
      {"total above 65535", [&](Token &T) { T.SetTx(kPeer, {Huge}); }, EFI_BAD_BUFFER_SIZE},
      {"lengths that wrap in 32 bits",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8), Pattern(200)}, 100);
         // 0xFFFFFF9C is 2^32 - 100. Added to 200 it wraps to 100 in 32 bits, exactly the declared
         // total, so a plain 32-bit sum would accept lengths that reach far beyond the buffers.
         T.Tx()->FragmentTable[0].FragmentLength = 0xFFFFFF9Cu;
       },
       EFI_INVALID_PARAMETER},
      {"lengths short of the total",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8), Pattern(8)}, 17);
       },
       EFI_INVALID_PARAMETER},
      {"empty fragment",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8), Pattern(8)});
         T.Tx()->FragmentTable[1].FragmentLength = 0;
         // The total is lowered to 8 to match 8 + 0, so the mismatch check cannot be what refuses
         // this token.
         T.Tx()->TotalDataLength = 8;
       },
       EFI_INVALID_PARAMETER},
      {"fragment without buffer",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.Tx()->FragmentTable[0].FragmentBuffer = nullptr;
       },
       EFI_INVALID_PARAMETER},
      {"options above 40",
       [&](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         // The token keeps the option bytes alive along with its data. Growing the outer vector
         // moves the inner ones without moving their buffers, so the fragment pointers stay good.
         // All 44 bytes are no-operations and 44 is a multiple of 4, so just the length is wrong.
         T.Pieces.push_back(Bytes(44, 1));
         T.Tx()->OptionsLength = 44;
         T.Tx()->OptionsBuffer = T.Pieces.back().data();
       },
       EFI_INVALID_PARAMETER},
      {"options without buffer",
       [](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.Tx()->OptionsLength = 4;
       },
       EFI_INVALID_PARAMETER},
      {"malformed options",
       [&](Token &T) {
         T.SetTx(kPeer, {Pattern(8)});
         T.Pieces.push_back(BadOption);
         T.Tx()->OptionsLength = 4;
         T.Tx()->OptionsBuffer = T.Pieces.back().data();
       },
       EFI_INVALID_PARAMETER},
      {"data and header above 65535", [&](Token &T) { T.SetTx(kPeer, {Big}); }, EFI_BAD_BUFFER_SIZE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Token &T = NewToken();
    // Kept because one case clears the event, which the token's destructor has to close.
    EFI_EVENT Event = T.T.Event;
    C.Make(T);
    EXPECT_EQ(Ip4->Transmit(Ip4, &T.T), C.Expected);
    T.T.Event = Event;
    EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Ip4)->TxTokens));
  }
  // Override data: the source and gateway are checked against the interface.
  struct Override {
    const char *Name;
    UINT32 Source;
    UINT32 Gateway;
    EFI_STATUS Expected;
  };
  for (const Override &O : std::vector<Override>{
           {"source class D", Ip(224, 0, 0, 1), 0, EFI_INVALID_PARAMETER},
           {"source all ones", 0xFFFFFFFFu, 0, EFI_INVALID_PARAMETER},
           {"source subnet broadcast", Ip(10, 9, 0, 255), 0, EFI_INVALID_PARAMETER},
           {"gateway off the subnet", kStation, Ip(10, 8, 0, 1), EFI_INVALID_PARAMETER},
           {"gateway subnet broadcast", kStation, Ip(10, 9, 0, 255), EFI_INVALID_PARAMETER},
           {"gateway on the subnet", Ip(10, 9, 0, 3), kPeer, EFI_SUCCESS},
       }) {
    SCOPED_TRACE(O.Name);
    Token &T = NewToken();
    // The destination lies outside the subnet and the child has just its subnet's route, so the
    // datagram can leave only through the gateway given in the override.
    T.SetTx(Ip(192, 168, 7, 7), {Pattern(8)});
    EFI_IP4_OVERRIDE_DATA Data{Wire(O.Source), Wire(O.Gateway), 99, 0x10, 9, FALSE};
    T.Tx()->OverrideData = &Data;
    // Frames from earlier cases remain in the list, so each case compares with the count before
    // it.
    const size_t Before = Link().Sent.size();
    EXPECT_EQ(Ip4->Transmit(Ip4, &T.T), O.Expected);
    if (O.Expected == EFI_SUCCESS) {
      ASSERT_EQ(Link().Sent.size(), Before + 1);
      const Bytes &Frame = Link().Sent.back().Data;
      EXPECT_EQ(Frame[1], 0x10);
      EXPECT_EQ(Frame[8], 9);
      EXPECT_EQ(Frame[9], 99);
      EXPECT_EQ(Read32(Frame, 12), Ip(10, 9, 0, 3));
      EXPECT_EQ(Link().Sent.back().Dst, kPeerMac) << "through the gateway given";
    } else {
      EXPECT_EQ(Link().Sent.size(), Before);
    }
  }
  // A token or its event queued already.
  Arp->Known.clear();
  Token &Waiting = NewToken();
  Waiting.SetTx(Ip(10, 9, 0, 50), {Pattern(8)});
  ASSERT_EQ(Ip4->Transmit(Ip4, &Waiting.T), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Transmit(Ip4, &Waiting.T), EFI_ACCESS_DENIED);
  Token &SameEvent = NewToken();
  SameEvent.SetTx(Ip(10, 9, 0, 50), {Pattern(8)});
  EFI_EVENT Own = SameEvent.T.Event;
  // A different token with an event that is already in use is refused as well, so both the token
  // and its event have to be unique in the queue.
  SameEvent.T.Event = Waiting.T.Event;
  EXPECT_EQ(Ip4->Transmit(Ip4, &SameEvent.T), EFI_ACCESS_DENIED);
  // Each token gets its own event back before the destructors close them.
  SameEvent.T.Event = Own;
  ASSERT_EQ(Ip4->Cancel(Ip4, &Waiting.T), EFI_SUCCESS);
  EXPECT_EQ(Waiting.SeenStatus, EFI_ABORTED);
}

// A raw header: version 4, HeadWords 32-bit words, DF as given, towards the peer.
Bytes RawHeader(UINT8 HeadWords, bool DontFragment, const Bytes &Options = {})
{
  // The length and checksum stay 0; the driver fills them in when it sends.
  Bytes H(20);
  // HeadWords is written as given, without regard to the real size: 15 claims 60 bytes while just
  // 20 are present, which one of the cases below relies on.
  H[0] = (UINT8)(0x40 | HeadWords);
  H[4] = 0x12;
  H[5] = 0x34;
  H[6] = DontFragment ? 0x40 : 0;
  // This and the next value differ from the child's configured 64 and 17, so a driver that rewrote
  // them would be noticed.
  H[8] = 33;
  H[9] = 253;
  for (int Byte = 0; Byte < 4; Byte++) {
    H[12 + Byte] = (UINT8)(kStation >> (24 - 8 * Byte));
    H[16 + Byte] = (UINT8)(kPeer >> (24 - 8 * Byte));
  }
  H.insert(H.end(), Options.begin(), Options.end());
  return H;
}

TEST_F(InstanceTest, RawHeadersAreCheckedAndTheCallersFragmentTableIsLeftAsItWas)
{
  Arp->Known[kPeer] = kPeerMac;
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  // In raw mode the first fragment begins with the caller's own IP header.
  Config.RawData = TRUE;
  EFI_IP4_PROTOCOL *Ip4 = OwnChild(Config);
  const Bytes Options = {1, 1, 1, 0}; // no-operations and the end
  const Bytes Plain = RawHeader(5, true);
  struct Case {
    const char *Name;
    std::vector<Bytes> Pieces;
    EFI_STATUS Expected;
  };
  // The split header holds all 20 bytes, 12 and 8, but is refused because the first fragment alone
  // must contain the fixed part. In the case with options, 24 + 1000 + 456 is 1480; the full frame
  // is 20 + 1480 = 1500, and one more data byte is too much.
  const std::vector<Case> Cases = {
      {"no DF", {RawHeader(5, false), Pattern(16)}, EFI_INVALID_PARAMETER},
      {"header length below 5", {RawHeader(4, true), Pattern(16)}, EFI_INVALID_PARAMETER},
      {"first fragment shorter than 20",
       {Bytes(Plain.begin(), Plain.begin() + 12), Bytes(Plain.begin() + 12, Plain.end())},
       EFI_INVALID_PARAMETER},
      {"header longer than the first fragment", {RawHeader(15, true), Pattern(60)}, EFI_INVALID_PARAMETER},
      {"whole datagram above one frame", {RawHeader(5, true), Pattern(1481)}, EFI_BAD_BUFFER_SIZE},
      {"header and data in one fragment",
       {[] {
         Bytes P = RawHeader(5, true);
         const Bytes Data = Pattern(30);
         P.insert(P.end(), Data.begin(), Data.end());
         return P;
       }()},
       EFI_SUCCESS},
      {"header with options, data apart", {RawHeader(6, true, Options), Pattern(1000), Pattern(456, 3)}, EFI_SUCCESS},
      {"a full frame", {RawHeader(5, true), Pattern(1480)}, EFI_SUCCESS},
      {"a header alone", {RawHeader(5, true)}, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Token &T = NewToken();
    T.SetTx(kPeer, C.Pieces);
    // Sending a raw datagram means separating the header from the data, and that must not be done
    // by editing the caller's table. The snapshot shows it for refused tokens too.
    const Bytes Table = T.TableBytes();
    const size_t Before = Link().Sent.size();
    EXPECT_EQ(Ip4->Transmit(Ip4, &T.T), C.Expected);
    EXPECT_EQ(T.TableBytes(), Table) << "the caller's fragment table is unchanged";
    if (C.Expected != EFI_SUCCESS) {
      EXPECT_EQ(Link().Sent.size(), Before);
      continue;
    }
    ASSERT_EQ(Link().Sent.size(), Before + 1);
    Bytes Expected;
    for (const Bytes &Piece : C.Pieces) {
      Expected.insert(Expected.end(), Piece.begin(), Piece.end());
    }
    // As the caller laid it out, with the length and checksum filled in.
    Bytes Frame = Link().Sent.back().Data;
    ASSERT_EQ(Frame.size(), Expected.size());
    EXPECT_EQ(Read16(Frame, 2), Expected.size());
    // The low half of the first byte counts 32-bit words: 6 makes 24 bytes, so the checksum covers
    // the options as well.
    const UINT32 HeadLen = (Frame[0] & 15u) * 4;
    // A header summed together with its correct checksum gives 0xFFFF.
    EXPECT_EQ(BlockChecksum(Frame.data(), HeadLen), 0xFFFF);
    // The four bytes the driver filled in are set back to the caller's values, so the comparison
    // below demands that all others arrive untouched.
    Frame[2] = Expected[2];
    Frame[3] = Expected[3];
    Frame[10] = Expected[10];
    Frame[11] = Expected[11];
    EXPECT_EQ(Frame, Expected);
    Link().CompleteTransmits();
    EXPECT_EQ(T.Signalled, 1);
    EXPECT_EQ(T.T.Status, EFI_SUCCESS);
  }
}

TEST_F(InstanceTest, ReceiveTakesQueuedDatagramsAndCancelAbortsWhatWaits)
{
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  Token &Early = NewToken();
  EXPECT_EQ(Ip4->Receive(Ip4, &Early.T), EFI_NOT_STARTED);
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_NOT_STARTED);
  // The missing token is reported although the child is not configured either, so the parameter
  // check comes before the state check.
  EXPECT_EQ(Ip4->Receive(Ip4, nullptr), EFI_INVALID_PARAMETER);
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);

  // A datagram that waits for a token is handed to the next one.
  ASSERT_TRUE(Link().Deliver(Datagram(kPeer, kStation, 17, Pattern(40))));
  Token &First = NewToken();
  // A datagram is already waiting, so the token completes inside this call.
  ASSERT_EQ(Ip4->Receive(Ip4, &First.T), EFI_SUCCESS);
  ASSERT_EQ(First.Signalled, 1);
  ASSERT_EQ(First.T.Status, EFI_SUCCESS);
  // The length covers the data without the 20-byte header.
  EXPECT_EQ(First.T.Packet.RxData->DataLength, 40u);
  // Signalling the recycle event hands the receive data back to the driver; until then the buffers
  // belong to the caller.
  gBS->SignalEvent(First.T.Packet.RxData->RecycleSignal);

  // A refused allocation while delivering: the token stays queued and takes the next.
  ASSERT_TRUE(Link().Deliver(Datagram(kPeer, kStation, 17, Pattern(41))));
  Token &Starved = NewToken();
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // The failure is not reported to the caller, since the token has been accepted. The refusal of
  // the same token three lines on shows that it is still queued.
  EXPECT_EQ(Ip4->Receive(Ip4, &Starved.T), EFI_SUCCESS);
  B().Faults().Clear();
  EXPECT_EQ(Starved.Signalled, 0);
  EXPECT_EQ(Ip4->Receive(Ip4, &Starved.T), EFI_ACCESS_DENIED);
  ASSERT_TRUE(Link().Deliver(Datagram(kPeer, kStation, 17, Pattern(42))));
  ASSERT_EQ(Starved.Signalled, 1);
  // The arrival of the 42-byte datagram restarts delivery, but the token gets the older one of 41
  // bytes, and the newer waits for the next token.
  EXPECT_EQ(Starved.T.Packet.RxData->DataLength, 41u);
  gBS->SignalEvent(Starved.T.Packet.RxData->RecycleSignal);
  Token &Next = NewToken();
  ASSERT_EQ(Ip4->Receive(Ip4, &Next.T), EFI_SUCCESS);
  ASSERT_EQ(Next.Signalled, 1);
  EXPECT_EQ(Next.T.Packet.RxData->DataLength, 42u);
  gBS->SignalEvent(Next.T.Packet.RxData->RecycleSignal);

  // Two receives and a transmit waiting for its next hop.
  Token &A = NewToken();
  Token &Bee = NewToken();
  ASSERT_EQ(Ip4->Receive(Ip4, &A.T), EFI_SUCCESS);
  ASSERT_EQ(Ip4->Receive(Ip4, &Bee.T), EFI_SUCCESS);
  Token &SameEvent = NewToken();
  EFI_EVENT OwnEvent = SameEvent.T.Event;
  SameEvent.T.Event = A.T.Event;
  EXPECT_EQ(Ip4->Receive(Ip4, &SameEvent.T), EFI_ACCESS_DENIED);
  SameEvent.T.Event = OwnEvent;
  Token &Tx = NewToken();
  Tx.SetTx(Ip(10, 9, 0, 60), {Pattern(20)});
  ASSERT_EQ(Ip4->Transmit(Ip4, &Tx.T), EFI_SUCCESS);
  EXPECT_EQ(Arp->Requested, std::vector<UINT32>{Ip(10, 9, 0, 60)});

  Token &Unknown = NewToken();
  // Cancelling a token that was not queued must leave the waiting ones alone.
  EXPECT_EQ(Ip4->Cancel(Ip4, &Unknown.T), EFI_NOT_FOUND);
  EXPECT_EQ(A.Signalled + Bee.Signalled + Tx.Signalled, 0);
  ASSERT_EQ(Ip4->Cancel(Ip4, &Bee.T), EFI_SUCCESS);
  EXPECT_EQ(Bee.Signalled, 1);
  EXPECT_EQ(Bee.SeenStatus, EFI_ABORTED);
  // An aborted receive carries no data, so there is nothing to recycle.
  EXPECT_EQ(Bee.T.Packet.RxData, nullptr);
  EXPECT_EQ(A.Signalled, 0);
  // A null token stands for everything pending, receives and transmits alike.
  ASSERT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(A.Signalled, 1);
  EXPECT_EQ(A.SeenStatus, EFI_ABORTED);
  EXPECT_EQ(Tx.Signalled, 1);
  EXPECT_EQ(Tx.SeenStatus, EFI_ABORTED);
  EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Ip4)->RxTokens));
  EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Ip4)->TxTokens));
  EXPECT_EQ(Ip4->Cancel(Ip4, &A.T), EFI_NOT_FOUND);
}

TEST_F(InstanceTest, GroupsAreJoinedOnceAndLeftNewestFirst)
{
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  EFI_IPv4_ADDRESS First = Wire(Ip(224, 0, 0, 5));
  EFI_IPv4_ADDRESS Second = Wire(Ip(239, 1, 2, 3));
  EFI_IPv4_ADDRESS Unicast = Wire(kPeer);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &First), EFI_NOT_STARTED);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, nullptr), EFI_INVALID_PARAMETER);
  // A unicast address is refused before the child's state is looked at, for joining and for
  // leaving.
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Groups(Ip4, FALSE, &Unicast), EFI_INVALID_PARAMETER);
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);

  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &First), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &First), EFI_ALREADY_STARTED);
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Second), EFI_SUCCESS);
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mode.GroupCount, 2u);
  EXPECT_EQ(HostOf(Mode.GroupTable[0]), Ip(224, 0, 0, 5));
  EXPECT_EQ(HostOf(Mode.GroupTable[1]), Ip(239, 1, 2, 3));
  // The group is also registered with the service, not just listed in the child.
  EXPECT_NE(LookupGroup(Sb_, Ip(239, 1, 2, 3)), nullptr);
  EFI_IPv4_ADDRESS Other = Wire(Ip(239, 9, 9, 9));
  EXPECT_EQ(Ip4->Groups(Ip4, FALSE, &Other), EFI_NOT_FOUND);

  // Leaving all: a leave for each, newest first.
  Link().Sent.clear();
  ASSERT_EQ(Ip4->Groups(Ip4, FALSE, nullptr), EFI_SUCCESS);
  std::vector<UINT32> Left;
  for (const SentFrame &Frame : Link().Sent) {
    // The IP header may carry options, so the start of the IGMP message is taken from the header
    // length instead of assuming 20.
    const size_t HeadLen = (Frame.Data[0] & 15u) * 4;
    if (Frame.Data[9] == 2 && Frame.Data[HeadLen] == IGMP_LEAVE_GROUP) {
      // Protocol 2 is IGMP; its first byte is the message type and the group address follows 4
      // bytes in.
      Left.push_back(Read32(Frame.Data, HeadLen + 4));
    }
  }
  EXPECT_EQ(Left, (std::vector<UINT32>{Ip(239, 1, 2, 3), Ip(224, 0, 0, 5)}));
  EXPECT_EQ(Record(Ip4)->GroupCount, 0u);
  // The array is released with the last group, not kept empty.
  EXPECT_EQ(Record(Ip4)->Groups, nullptr);
  EXPECT_EQ(LookupGroup(Sb_, Ip(224, 0, 0, 5)), nullptr);
  EXPECT_EQ(Ip4->Groups(Ip4, FALSE, &First), EFI_NOT_FOUND);
  // A reset leaves what is still joined.
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Second), EFI_SUCCESS);
  // The reset has to leave the group by itself, as no Groups call comes before it.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LookupGroup(Sb_, Ip(239, 1, 2, 3)), nullptr);
}

TEST_F(InstanceTest, RoutesAreCheckedAgainstTheInterfaceAndShowInTheModeData)
{
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  EFI_IPv4_ADDRESS Subnet = Wire(Ip(192, 168, 5, 0));
  EFI_IPv4_ADDRESS Mask = Wire(0xFFFFFF00u);
  EFI_IPv4_ADDRESS Gateway = Wire(Ip(10, 9, 0, 254));
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Subnet, &Mask, &Gateway), EFI_NOT_STARTED);
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  struct Case {
    const char *Name;
    UINT32 Mask;
    UINT32 Gateway;
    EFI_STATUS Expected;
  };
  // Each row breaks one rule: a mask must be contiguous, and a gateway must be a host address on
  // the interface's subnet.
  for (const Case &C : std::vector<Case>{
           {"mask with a hole", 0xFF00FF00u, Ip(10, 9, 0, 254), EFI_INVALID_PARAMETER},
           {"gateway off the subnet", 0xFFFFFF00u, Ip(10, 8, 0, 254), EFI_INVALID_PARAMETER},
           {"gateway the subnet broadcast", 0xFFFFFF00u, Ip(10, 9, 0, 255), EFI_INVALID_PARAMETER},
       }) {
    SCOPED_TRACE(C.Name);
    EFI_IPv4_ADDRESS M = Wire(C.Mask);
    EFI_IPv4_ADDRESS G = Wire(C.Gateway);
    EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Subnet, &M, &G), C.Expected);
  }
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, nullptr, &Mask, &Gateway), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Subnet, &Mask, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Ip4->Routes(Ip4, FALSE, &Subnet, &Mask, &Gateway), EFI_SUCCESS);
  // The same subnet, mask and gateway cannot be added twice.
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Subnet, &Mask, &Gateway), EFI_ACCESS_DENIED);
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  bool Found = false;
  // The table also holds the subnet's direct route, so the new one is searched for without relying
  // on its position.
  for (UINT32 Index = 0; Index < Mode.RouteCount; Index++) {
    Found = Found || (HostOf(Mode.RouteTable[Index].SubnetAddress) == Ip(192, 168, 5, 0) &&
                      HostOf(Mode.RouteTable[Index].GatewayAddress) == Ip(10, 9, 0, 254));
  }
  EXPECT_TRUE(Found);
  // Datagrams to that subnet go through the gateway.
  Arp->Known[Ip(10, 9, 0, 254)] = kPeerMac;
  Token &T = NewToken();
  T.SetTx(Ip(192, 168, 5, 9), {Pattern(10)});
  ASSERT_EQ(Ip4->Transmit(Ip4, &T.T), EFI_SUCCESS);
  ASSERT_FALSE(Link().Sent.empty());
  EXPECT_EQ(Link().Sent.back().Dst, kPeerMac);
  ASSERT_EQ(Ip4->Routes(Ip4, TRUE, &Subnet, &Mask, &Gateway), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Routes(Ip4, TRUE, &Subnet, &Mask, &Gateway), EFI_NOT_FOUND);
}

TEST_F(InstanceTest, ATransmitTimeoutOfOneAndAHalfSecondsAbortsAfterTwoTicks)
{
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  // The time-out is in microseconds, while a queued transmit's life is counted in ticks of one
  // second and rounded up: 1.5 seconds become 2.
  Config.TransmitTimeout = 1500000;
  EFI_IP4_PROTOCOL *Ip4 = OwnChild(Config);
  EFI_IP4_CONFIG_DATA Forever = Own(kStation);
  EFI_IP4_PROTOCOL *Patient = OwnChild(Forever);
  // Next hops that never resolve.
  Token &T = NewToken();
  T.SetTx(Ip(10, 9, 0, 77), {Pattern(30)});
  ASSERT_EQ(Ip4->Transmit(Ip4, &T.T), EFI_SUCCESS);
  Token &Kept = NewToken();
  Kept.SetTx(Ip(10, 9, 0, 78), {Pattern(30)});
  ASSERT_EQ(Patient->Transmit(Patient, &Kept.T), EFI_SUCCESS);
  // The map uses the token's address as its key and the transmit's wrap as its value. The find
  // result is used unchecked, so the token must still be queued here.
  EXPECT_EQ(((IPV4_TRANSMIT_WRAP *)KeyValueMapFind(&Record(Ip4)->TxTokens, &T.T)->Value)->Life, 2);

  Pass(10000000);
  EXPECT_EQ(T.Signalled, 0) << "one second left";
  EXPECT_EQ(T.T.Status, EFI_NOT_READY);
  Pass(10000000);
  EXPECT_EQ(T.Signalled, 1);
  EXPECT_EQ(T.SeenStatus, EFI_ABORTED);
  EXPECT_TRUE(KeyValueMapIsEmpty(&Record(Ip4)->TxTokens));
  // Five more seconds, well beyond the first child's time-out. The second child's time-out is 0,
  // which means no limit.
  Pass(50000000);
  EXPECT_EQ(Kept.Signalled, 0) << "a transmit without a time-out waits";
  // The next hop answers at last: the waiting datagram leaves.
  Arp->Resolve(Ip(10, 9, 0, 78), kPeerMac);
  ASSERT_FALSE(Link().Sent.empty());
  EXPECT_EQ(Read32(Link().Sent.back().Data, 16), Ip(10, 9, 0, 78));
  Link().CompleteTransmits();
  EXPECT_EQ(Kept.Signalled, 1);
  EXPECT_EQ(Kept.SeenStatus, EFI_SUCCESS);
}

TEST_F(InstanceTest, PollNeedsAConfiguredChildAndAsksTheManagedNetwork)
{
  EFI_IP4_PROTOCOL *Ip4 = NewChild();
  EXPECT_EQ(Ip4->Poll(Ip4), EFI_NOT_STARTED);
  EXPECT_EQ(Ip4->Poll(nullptr), EFI_INVALID_PARAMETER);
  // Neither refused call reached the link.
  EXPECT_EQ(Link().Polls, 0u);
  EFI_IP4_CONFIG_DATA Config = Own(kStation);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  // A status the driver would hardly produce by itself shows that the link's answer is passed on
  // unchanged.
  Link().PollStatus = EFI_TIMEOUT;
  EXPECT_EQ(Ip4->Poll(Ip4), EFI_TIMEOUT);
  EXPECT_EQ(Link().Polls, 1u);
}

TEST_F(InstanceTest, DestroyingAChildWithPendingTokensAbortsThemAndGivesThePoolBack)
{
  EFI_IP4_PROTOCOL *Ip4 = OwnChild();
  EFI_IPv4_ADDRESS Group = Wire(Ip(224, 0, 0, 5));
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  Token &Rx = NewToken();
  ASSERT_EQ(Ip4->Receive(Ip4, &Rx.T), EFI_SUCCESS);
  Token &Tx = NewToken();
  // 3000 bytes need three fragments, 1480 + 1480 + 40, but the single token must still be
  // signalled just once.
  Tx.SetTx(Ip(10, 9, 0, 99), {Pattern(3000)});
  ASSERT_EQ(Ip4->Transmit(Ip4, &Tx.T), EFI_SUCCESS);
  // No Cancel or Groups call comes first: destruction itself has to abort both tokens and leave
  // the group. The fixture's destructor then checks the pool.
  ASSERT_EQ(Sb_->ServiceBinding.DestroyChild(&Sb_->ServiceBinding, Children_.back()), EFI_SUCCESS);
  // Without this the fixture's destructor would destroy the same child again.
  Children_.pop_back();
  EXPECT_EQ(Rx.SeenStatus, EFI_ABORTED);
  EXPECT_EQ(Tx.Signalled, 1);
  EXPECT_EQ(Tx.SeenStatus, EFI_ABORTED);
  EXPECT_EQ(LookupGroup(Sb_, Ip(224, 0, 0, 5)), nullptr);
}

} // namespace
