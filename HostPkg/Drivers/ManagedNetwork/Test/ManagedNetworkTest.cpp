// The managed network service over the in-process wire, on the manual clock.
#include "Clock.h"
#include "DeferredCallService.h"
#include "DriverModel.h"
#include "Events.h"
#include "Faults.h"
#include "ManagedNetworkDriver.h"
#include "MnpChild.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "TestBoard.h"
#include "WirePeer.h"

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// Drives the managed network protocol from both ends: children send and receive on one side, while
// a wire peer injects frames and logs what was sent on the other. SetUp puts the simple network
// and managed network drivers on one in-process controller and connects them, after which tests
// make children through Binding_. An injected frame waits in the controller until a Poll, called
// by the test or by the timer, reads it; it then completes a posted receive or waits in the
// child's queue. Test frames carry a marker byte, so an expectation can tell which one arrived.
constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};
// The low bit of the first byte, 0x01, makes this a multicast address, so a child gets its frames
// only after joining it with Groups.
constexpr MacBytes kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};

// A completion token whose event counts its signals.
struct Token {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Mnp{};
  int Signalled = 0;
};

VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context)
{
  static_cast<Token *>(Context)->Signalled++;
}

class ManagedNetworkTest : public BoardTest {
protected:
  void SetUp() override
  {
    Calls_ = std::make_unique<DeferredCallService>(B());
    auto Backend = std::make_unique<WireBackend>();
    // The backend is about to move into the device; Wire_ and the peer keep referring to the same
    // object, which the device then owns.
    Wire_ = Backend.get();
    Peer_ = std::make_unique<WirePeer>(*Wire_);
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Snp_ = std::make_unique<SimpleNetworkDriver>(B());
    Mnp_ = std::make_unique<ManagedNetworkDriver>(B());
    ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiManagedNetworkServiceBindingProtocolGuid,
                                             reinterpret_cast<VOID **>(&Binding_)),
              EFI_SUCCESS);
  }
  void TearDown() override
  {
    for (auto &T : Tokens_) {
      if (T->Mnp.Event != nullptr) {
        B().Events().CloseEvent(T->Mnp.Event);
      }
    }
    // The device goes first, while its drivers still exist to be stopped, and the deferred calls
    // go last.
    Device_.reset();
    Mnp_.reset();
    Snp_.reset();
    Calls_.reset();
  }

  MnpService &Service() { return *Mnp_->ServiceOn(Device_->Handle()); }

  EFI_MANAGED_NETWORK_PROTOCOL *NewChild(EFI_HANDLE *Handle = nullptr)
  {
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Binding_->CreateChild(Binding_, &Child), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Child, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Mnp)),
              EFI_SUCCESS);
    if (Handle != nullptr) {
      *Handle = Child;
    }
    return Mnp;
  }

  static EFI_MANAGED_NETWORK_CONFIG_DATA ConfigFor(UINT16 Type)
  {
    // Everything not set here stays zero: no promiscuous receive, no queue timeout, and background
    // polling left on.
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = Type;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableMulticastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    Config.FlushQueuesOnReset = TRUE;
    return Config;
  }

  EFI_MANAGED_NETWORK_PROTOCOL *ConfiguredChild(UINT16 Type, EFI_HANDLE *Handle = nullptr)
  {
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewChild(Handle);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = ConfigFor(Type);
    EXPECT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
    return Mnp;
  }

  Token &NewToken(EFI_EVENT_NOTIFY Notify = CountSignal, VOID *Context = nullptr)
  {
    // Each token is allocated on its own, so the reference returned and the event's context stay
    // valid while Tokens_ grows.
    Tokens_.push_back(std::make_unique<Token>());
    Token &T = *Tokens_.back();
    // TPL_NOTIFY lets the notify run at once when a token is completed at TPL_CALLBACK or below.
    EXPECT_EQ(B().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, Context != nullptr ? Context : &T,
                                       nullptr, &T.Mnp.Event),
              EFI_SUCCESS);
    return T;
  }

  Token &PostReceive(EFI_MANAGED_NETWORK_PROTOCOL *Mnp)
  {
    Token &T = NewToken();
    EXPECT_EQ(Mnp->Receive(Mnp, &T.Mnp), EFI_SUCCESS);
    return T;
  }

  Frame FrameTo(const MacBytes &Destination, UINT16 Type, UINT8 Marker = 0)
  {
    // 46 bytes is the least payload of an Ethernet frame: with the 14-byte header it makes 60.
    std::vector<UINT8> Payload(46, 0);
    Payload[0] = Marker;
    return WirePeer::Ethernet(Destination, Peer_->Mac(), Type, Payload);
  }

  // Marker bytes of what a receive token got, recycling it.
  static UINT8 MarkerOf(Token &T)
  {
    // Without receive data the answer is 0xEE, a value the tests never expect, so a missing frame
    // fails the comparison instead of crashing. The frame stays outstanding until Recycle signals
    // its event.
    const auto *Rx = T.Mnp.Packet.RxData;
    return Rx == nullptr ? 0xEE : static_cast<const UINT8 *>(Rx->PacketData)[0];
  }

  // Needs a completed receive, and the data may not be read afterwards: the signal ends the
  // frame's life.
  void Recycle(Token &T) { B().Events().SignalEvent(T.Mnp.Packet.RxData->RecycleEvent); }

  std::unique_ptr<DeferredCallService> Calls_;
  WireBackend *Wire_ = nullptr;
  std::unique_ptr<WirePeer> Peer_;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Snp_;
  std::unique_ptr<ManagedNetworkDriver> Mnp_;
  EFI_SERVICE_BINDING_PROTOCOL *Binding_ = nullptr;
  std::vector<std::unique_ptr<Token>> Tokens_;
};

TEST_F(ManagedNetworkTest, ChildrenGetTheFramesOfTheirTypeAndGroupsOnlyOnceJoined)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  EFI_MANAGED_NETWORK_PROTOCOL *Arp = ConfiguredChild(0x0806);
  EFI_MANAGED_NETWORK_PROTOCOL *Any = ConfiguredChild(0);
  ASSERT_TRUE(Peer_->Inject(FrameTo(WirePeer::kBroadcast, 0x0800, 1)));
  ASSERT_TRUE(Peer_->Inject(FrameTo(WirePeer::kBroadcast, 0x0806, 2)));
  ASSERT_TRUE(Peer_->Inject(FrameTo(kGroup, 0x0800, 3)));
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 4)));
  // One child's poll reads the device for all three. No receive is posted yet, so each frame waits
  // in the queues of the children that want it.
  ASSERT_EQ(Ip->Poll(Ip), EFI_SUCCESS);

  Token &IpFirst = PostReceive(Ip);
  Token &IpSecond = PostReceive(Ip);
  // Gets nothing yet: marker 3 went to a group nobody had joined, so only 1 and 4 were queued for
  // this child. It stays posted for the group frame sent after the join.
  Token &IpThird = PostReceive(Ip);
  Token &ArpFirst = PostReceive(Arp);
  Token &ArpSecond = PostReceive(Arp);
  Token &AnyFirst = PostReceive(Any);
  Token &AnySecond = PostReceive(Any);
  Token &AnyThird = PostReceive(Any);
  EXPECT_EQ(MarkerOf(IpFirst), 1);
  EXPECT_TRUE(IpFirst.Mnp.Packet.RxData->BroadcastFlag);
  EXPECT_EQ(IpFirst.Mnp.Packet.RxData->ProtocolType, 0x0800);
  EXPECT_EQ(MarkerOf(IpSecond), 4);
  EXPECT_EQ(IpThird.Signalled, 0);
  EXPECT_EQ(MarkerOf(ArpFirst), 2);
  EXPECT_EQ(ArpSecond.Signalled, 0);
  EXPECT_EQ(MarkerOf(AnyFirst), 1);
  EXPECT_EQ(MarkerOf(AnySecond), 2);
  EXPECT_EQ(MarkerOf(AnyThird), 4);

  // After the join the group frame reaches the child that joined, flagged multicast.
  EFI_MAC_ADDRESS Group = {};
  std::memcpy(Group.Addr, kGroup.data(), 6);
  ASSERT_EQ(Ip->Groups(Ip, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Ip->Groups(Ip, TRUE, &Group), EFI_ALREADY_STARTED);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kGroup, 0x0800, 5)));
  Ip->Poll(Ip);
  EXPECT_EQ(MarkerOf(IpThird), 5);
  EXPECT_TRUE(IpThird.Mnp.Packet.RxData->MulticastFlag);
  EXPECT_EQ(ArpSecond.Signalled, 0);
  ASSERT_EQ(Ip->Groups(Ip, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ip->Groups(Ip, FALSE, &Group), EFI_NOT_FOUND);
}

TEST_F(ManagedNetworkTest, QueueKeepsBackToBackFramesUntilReceivesArePostedAndDropsTheOldestPastItsCap)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  for (UINT8 Marker = 1; Marker <= 3; Marker++) {
    ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, Marker)));
  }
  // All three frames come in on one poll with no receive posted; each PostReceive below then
  // completes at once, in order of arrival.
  Ip->Poll(Ip);
  for (UINT8 Marker = 1; Marker <= 3; Marker++) {
    Token &T = PostReceive(Ip);
    EXPECT_EQ(T.Signalled, 1);
    EXPECT_EQ(MarkerOf(T), Marker);
    Recycle(T);
  }

  // Markers run from 0, and the five oldest, 0 to 4, make room for the last five; marker 5 is then
  // the oldest left.
  const size_t Flood = MnpChild::kQueueLimit + 5;
  for (size_t Index = 0; Index < Flood; Index++) {
    ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, UINT8(Index))));
  }
  Ip->Poll(Ip);
  MnpChild *Child = MnpChild::From(Ip);
  EXPECT_EQ(Child->Queued(), MnpChild::kQueueLimit);
  EXPECT_EQ(Child->QueueDropped(), 5u);
  Token &Oldest = PostReceive(Ip);
  EXPECT_EQ(MarkerOf(Oldest), 5);
}

TEST_F(ManagedNetworkTest, FramesQueuedLongerThanTheTimeOutAreDropped)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = NewChild();
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = ConfigFor(0x0800);
  Config.ReceivedQueueTimeoutValue = 50000; // 50 ms
  ASSERT_EQ(Ip->Configure(Ip, &Config), EFI_SUCCESS);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 1)));
  Ip->Poll(Ip);
  // The clock counts in units of 100 ns, so this is 40 ms, and the 200000 further down is 20 ms.
  // At the last poll frame 1 has waited 60 ms, over the 50 ms limit, and frame 2 only 20 ms.
  B().Clock().Advance(400000);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 2)));
  Ip->Poll(Ip);
  B().Clock().Advance(200000);
  Ip->Poll(Ip);
  Token &T = PostReceive(Ip);
  EXPECT_EQ(MarkerOf(T), 2);
}

TEST_F(ManagedNetworkTest, DeliveredFrameStaysValidUntilRecycledAfterItsChildIsDestroyed)
{
  EFI_HANDLE Handle = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800, &Handle);
  Token &T = PostReceive(Ip);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 7)));
  Ip->Poll(Ip);
  ASSERT_EQ(T.Signalled, 1);
  // The receive has already completed, so destroying the child has no pending token to abort, and
  // the frame belongs to the service's deliveries rather than to the child.
  ASSERT_EQ(Binding_->DestroyChild(Binding_, Handle), EFI_SUCCESS);
  EXPECT_EQ(MarkerOf(T), 7);
  EXPECT_EQ(Service().Outstanding(), 1u);
  Recycle(T);
  EXPECT_EQ(Service().Outstanding(), 0u);
}

TEST_F(ManagedNetworkTest, TransmitWithHeaderLengthZeroBuildsTheHeaderSendsAtOnceAndCompletesAtThePoll)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  UINT8 First[10];
  UINT8 Second[36];
  std::memset(First, 0x11, sizeof(First));
  std::memset(Second, 0x22, sizeof(Second));
  EFI_MAC_ADDRESS Destination = {};
  std::memcpy(Destination.Addr, Peer_->Mac().data(), 6);
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
    // The transmit data ends in a one-entry fragment table; More lies right behind it and serves
    // as the second entry.
    EFI_MANAGED_NETWORK_FRAGMENT_DATA More;
  } Tx = {};
  Tx.Data.DestinationAddress = &Destination;
  // Differs from the child's filter of 0x0800, which applies to receiving only.
  Tx.Data.ProtocolType = 0x88B5;
  // 10 + 36 = 46 bytes. HeaderLength and SourceAddress stay zero, so the child builds the 14-byte
  // header with the board's own address as source.
  Tx.Data.DataLength = sizeof(First) + sizeof(Second);
  Tx.Data.FragmentCount = 2;
  Tx.Data.FragmentTable[0] = {sizeof(First), First};
  Tx.More = {sizeof(Second), Second};
  Token &T = NewToken();
  T.Mnp.Packet.TxData = &Tx.Data;
  ASSERT_EQ(Ip->Transmit(Ip, &T.Mnp), EFI_SUCCESS);
  ASSERT_EQ(Peer_->Log().size(), 1u);
  const Frame &Sent = Peer_->Log()[0];
  Frame Expected(Peer_->Mac().begin(), Peer_->Mac().end());
  Expected.insert(Expected.end(), kBoardMac.begin(), kBoardMac.end());
  Expected.push_back(0x88);
  Expected.push_back(0xB5);
  Expected.insert(Expected.end(), First, First + sizeof(First));
  Expected.insert(Expected.end(), Second, Second + sizeof(Second));
  EXPECT_EQ(Sent, Expected);
  // The frame is on the wire, but the token completes only when a poll takes the buffer back from
  // the device.
  EXPECT_EQ(T.Signalled, 0);
  EXPECT_EQ(T.Mnp.Status, EFI_NOT_READY);
  Ip->Poll(Ip);
  EXPECT_EQ(T.Signalled, 1);
  EXPECT_EQ(T.Mnp.Status, EFI_SUCCESS);
}

TEST_F(ManagedNetworkTest, TransmitRefusesInconsistentLengthsFramesAboveTheMtuAndReportsDeviceFailures)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  std::vector<UINT8> Data(1600, 0);
  EFI_MAC_ADDRESS Destination = {};
  struct Case {
    UINT32 FirstLength;
    UINT32 SecondLength;
    UINT32 DataLength;
    EFI_STATUS Expected;
  };
  // The fragment lengths must add up to DataLength without wrapping. In the first row 100 +
  // 0xFFFFFF9C is 0x100000000, which is 0 in 32 bits and would match the DataLength of 0; it has
  // to be refused before anything is copied, as the buffer holds just 1600 bytes.
  const Case Cases[] = {
      {100, 0xFFFFFF9C, 0, EFI_INVALID_PARAMETER}, // lengths that wrap to 0 in 32 bits
      {100, 100, 300, EFI_INVALID_PARAMETER},      // fragments shorter than the data
      {1000, 501, 1501, EFI_INVALID_PARAMETER},    // above the MTU
      {1000, 500, 1500, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.DataLength);
    struct {
      EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
      EFI_MANAGED_NETWORK_FRAGMENT_DATA More;
    } Tx = {};
    Tx.Data.DestinationAddress = &Destination;
    Tx.Data.ProtocolType = 0x0800;
    Tx.Data.DataLength = C.DataLength;
    Tx.Data.FragmentCount = 2;
    Tx.Data.FragmentTable[0] = {C.FirstLength, Data.data()};
    Tx.More = {C.SecondLength, Data.data()};
    Token &T = NewToken();
    T.Mnp.Packet.TxData = &Tx.Data;
    EXPECT_EQ(Ip->Transmit(Ip, &T.Mnp), C.Expected);
  }
  EXPECT_EQ(Peer_->Log().size(), 1u);

  // Makes the next frame send fail; the error has to come back from Transmit itself, and the log
  // must not grow.
  B().Faults().Arm("FrameSend", 1, EFI_DEVICE_ERROR);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.DestinationAddress = &Destination;
  Tx.DataLength = 46;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {46, Data.data()};
  Token &T = NewToken();
  T.Mnp.Packet.TxData = &Tx;
  EXPECT_EQ(Ip->Transmit(Ip, &T.Mnp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Peer_->Log().size(), 1u);
}

// The IPv4 driver's way: the token's notify only queues its work as a deferred call.
struct DeferringToken {
  Token T;
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  bool Ran = false;
  EFI_STATUS SeenStatus = EFI_SUCCESS;
};

VOID EFIAPI FinishLater(VOID *Context)
{
  auto *D = static_cast<DeferringToken *>(Context);
  D->Ran = true;
  D->SeenStatus = D->T.Mnp.Status;
}

VOID EFIAPI QueueFinish(EFI_EVENT Event, VOID *Context)
{
  auto *D = static_cast<DeferringToken *>(Context);
  // Runs at TPL_NOTIFY, where only the queueing is done; FinishLater runs when something
  // dispatches the deferred calls.
  D->Calls->Queue(D->Calls, TPL_CALLBACK, FinishLater, D);
}

TEST_F(ManagedNetworkTest, CancelSignalsWithAbortedAndHasRunTheDeferredCallsWhenItReturns)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  DeferringToken Receive;
  DeferringToken Send;
  // These tokens are locals outside Tokens_, so their events are closed at the end of the test and
  // not by TearDown.
  for (DeferringToken *D : {&Receive, &Send}) {
    D->Calls = Calls_->Protocol();
    ASSERT_EQ(B().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFinish, D, nullptr, &D->T.Mnp.Event),
              EFI_SUCCESS);
  }
  ASSERT_EQ(Ip->Receive(Ip, &Receive.T.Mnp), EFI_SUCCESS);
  UINT8 Data[46] = {};
  EFI_MAC_ADDRESS Destination = {};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.DestinationAddress = &Destination;
  Tx.DataLength = sizeof(Data);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Data), Data};
  Send.T.Mnp.Packet.TxData = &Tx;
  // With completions held the device keeps the buffer, so the transmit is still pending when it is
  // cancelled.
  Peer_->HoldCompletions(true);
  ASSERT_EQ(Ip->Transmit(Ip, &Send.T.Mnp), EFI_SUCCESS);

  // As the IPv4 driver calls it: at TPL_CALLBACK.
  const EFI_TPL Old = B().Events().RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(Ip->Cancel(Ip, &Receive.T.Mnp), EFI_SUCCESS);
  // Cancel itself has to dispatch the deferred calls before it returns; signalling alone would
  // only have queued FinishLater and left Ran false.
  EXPECT_TRUE(Receive.Ran);
  EXPECT_EQ(Receive.SeenStatus, EFI_ABORTED);
  EXPECT_EQ(Ip->Cancel(Ip, &Receive.T.Mnp), EFI_NOT_FOUND);
  EXPECT_EQ(Ip->Cancel(Ip, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Send.Ran);
  EXPECT_EQ(Send.SeenStatus, EFI_ABORTED);
  B().Events().RestoreTpl(Old);
  // The device gives the aborted frame's buffer back later; nothing completes twice.
  Peer_->HoldCompletions(false);
  Send.Ran = false;
  Ip->Poll(Ip);
  EXPECT_FALSE(Send.Ran);
  for (DeferringToken *D : {&Receive, &Send}) {
    B().Events().CloseEvent(D->T.Mnp.Event);
  }
}

TEST_F(ManagedNetworkTest, UnconfiguredChildReportsNotStartedWithAFreshMode)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewChild();
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.HwAddressSize, 6u);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, kBoardMac.data(), 6), 0);
  EXPECT_TRUE(Mode.MediaPresent);
  Peer_->PullCable();
  // The configuration pointer may be null. The media state is read again, so the pulled cable
  // shows without any poll.
  EXPECT_EQ(Mnp->GetModeData(Mnp, nullptr, &Mode), EFI_NOT_STARTED);
  EXPECT_FALSE(Mode.MediaPresent);
  Token &T = NewToken();
  EXPECT_EQ(Mnp->Receive(Mnp, &T.Mnp), EFI_NOT_STARTED);
  EXPECT_EQ(Mnp->Poll(Mnp), EFI_NOT_STARTED);
}

TEST_F(ManagedNetworkTest, ReconfiguringKeepsPostedReceivesAndResettingAbortsThem)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  Token &T = PostReceive(Ip);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = ConfigFor(0x0800);
  Config.EnablePromiscuousReceive = TRUE;
  ASSERT_EQ(Ip->Configure(Ip, &Config), EFI_SUCCESS);
  EXPECT_EQ(T.Signalled, 0);
  const MacBytes Stranger = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
  ASSERT_TRUE(Peer_->Inject(FrameTo(Stranger, 0x0800, 9)));
  Ip->Poll(Ip);
  ASSERT_EQ(T.Signalled, 1);
  EXPECT_EQ(MarkerOf(T), 9);
  EXPECT_TRUE(T.Mnp.Packet.RxData->PromiscuousFlag);
  Recycle(T);

  Token &Pending = PostReceive(Ip);
  ASSERT_EQ(Ip->Configure(Ip, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pending.Signalled, 1);
  EXPECT_EQ(Pending.Mnp.Status, EFI_ABORTED);
}

TEST_F(ManagedNetworkTest, BackgroundPollingDeliversAtTheTickUnlessDisabled)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = NewChild();
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = ConfigFor(0x0800);
  Config.DisableBackgroundPolling = TRUE;
  ASSERT_EQ(Ip->Configure(Ip, &Config), EFI_SUCCESS);
  Token &T = PostReceive(Ip);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 1)));
  // Two periods, so that the timer is due whatever its phase.
  B().Clock().Advance(MnpService::kPollPeriod * 2);
  B().Events().Tick();
  // The frame still waits in the controller; the same one is delivered once polling is back on.
  EXPECT_EQ(T.Signalled, 0);
  Config.DisableBackgroundPolling = FALSE;
  ASSERT_EQ(Ip->Configure(Ip, &Config), EFI_SUCCESS);
  B().Clock().Advance(MnpService::kPollPeriod * 2);
  B().Events().Tick();
  EXPECT_EQ(T.Signalled, 1);
}

TEST_F(ManagedNetworkTest, AFloodWithNoReceivePostedKeepsMemoryBoundedAndTheChildServedAfter)
{
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = ConfiguredChild(0x0800);
  for (int Burst = 0; Burst < 100; Burst++) {
    for (int Index = 0; Index < 1000; Index++) {
      // The result is ignored because a full ring may turn frames away during a burst.
      Peer_->Inject(FrameTo(kBoardMac, 0x0800, 1));
    }
    Ip->Poll(Ip);
  }
  MnpChild *Child = MnpChild::From(Ip);
  EXPECT_EQ(Child->Queued(), MnpChild::kQueueLimit);
  // What the controller's ring could not hold, and what the child's queue let go.
  EXPECT_EQ(Device_->Dropped() + Child->QueueDropped(), 100000u - MnpChild::kQueueLimit);
  // Queued frames have no delivery yet; one is made only when a receive takes the frame.
  EXPECT_EQ(Service().Outstanding(), 0u);
  // FlushQueuesOnReset was set, so the reset empties the queue; otherwise the receive below would
  // get an old marker 1 instead of 42.
  ASSERT_EQ(Ip->Configure(Ip, nullptr), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = ConfigFor(0x0800);
  ASSERT_EQ(Ip->Configure(Ip, &Config), EFI_SUCCESS);
  Token &T = PostReceive(Ip);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 0x0800, 42)));
  Ip->Poll(Ip);
  EXPECT_EQ(MarkerOf(T), 42);
}

} // namespace
} // namespace Host::Test
