// The ARP service over the in-process wire, on the manual clock.
#include "ArpDriver.h"
#include "ArpInstance.h"
#include "Clock.h"
#include "DeferredCallService.h"
#include "DriverModel.h"
#include "Events.h"
#include "ManagedNetworkDriver.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "TestBoard.h"
#include "WirePeer.h"

#include <cstring>

namespace Host::Test {
namespace {

// Locally administered address given to the NIC in SetUp; the tests expect it as sender of the
// frames the service sends, whichever child asks or answers.
constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};
constexpr Ipv4Bytes kStation = {10, 0, 0, 2};
constexpr Ipv4Bytes kPeerIp = {10, 0, 0, 1};
constexpr MacBytes kZeroMac = {};

struct Waiter {
  EFI_EVENT Event = nullptr;
  int Signalled = 0;
  UINT8 Mac[6] = {};
};

// Context is the Waiter that Watch registered, so one callback serves every event and the count
// shows a second signal as well as a missing one.
VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context)
{
  static_cast<Waiter *>(Context)->Signalled++;
}

class ArpTest : public BoardTest {
protected:
  void SetUp() override
  {
    // The deferred call service is made before the drivers and goes last in TearDown, so queued
    // calls have a place to go for the drivers' whole life.
    Calls_ = std::make_unique<DeferredCallService>(B());
    auto Backend = std::make_unique<WireBackend>();
    // The backend moves into the NicDevice three lines on, so the raw pointer has to be taken
    // first. Peer_ plays the far end of the same wire.
    Wire_ = Backend.get();
    Peer_ = std::make_unique<WirePeer>(*Wire_);
    Peer_->AddAddress(kPeerIp);
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Snp_ = std::make_unique<SimpleNetworkDriver>(B());
    Mnp_ = std::make_unique<ManagedNetworkDriver>(B());
    Arp_ = std::make_unique<ArpDriver>(B());
    // All three drivers must exist before this call: the recursive connect builds the stack on the
    // NIC's handle, and only then can the service binding looked up next be found there.
    ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiArpServiceBindingProtocolGuid,
                                             reinterpret_cast<VOID **>(&Binding_)),
              EFI_SUCCESS);
  }
  void TearDown() override
  {
    for (Waiter *W : Waiters_) {
      B().Events().CloseEvent(W->Event);
    }
    // The device goes while its drivers still exist; the drivers then follow from the top of the
    // stack down, ARP before MNP before SNP.
    Device_.reset();
    Arp_.reset();
    Mnp_.reset();
    Snp_.reset();
    Calls_.reset();
  }

  ArpService &Service() { return *Arp_->ServiceOn(Device_->Handle()); }

  // Makes a child through the service binding and configures it for one IPv4 station. The null
  // handle asks CreateChild for a new one. Zero for the count or time-out selects the service's
  // defaults, so tests that pass neither run with 2 retries a second apart.
  EFI_ARP_PROTOCOL *Child(const Ipv4Bytes &Station, UINT32 RetryCount = 0, UINT32 RetryTimeOut = 0)
  {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Binding_->CreateChild(Binding_, &Handle), EFI_SUCCESS);
    EFI_ARP_PROTOCOL *Arp = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Handle, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&Arp)),
              EFI_SUCCESS);
    // The configuration carries a pointer to the address, so each station is kept in the fixture.
    // A list never moves its elements, so adding a second child leaves the first one's address
    // where it was.
    Ipv4Bytes &Kept = Stations_.emplace_back(Station);
    EFI_ARP_CONFIG_DATA Config{};
    // EtherType of IPv4, whose addresses are 4 bytes long.
    Config.SwAddressType = 0x0800;
    Config.SwAddressLength = 4;
    Config.StationAddress = Kept.data();
    Config.RetryCount = RetryCount;
    Config.RetryTimeOut = RetryTimeOut;
    EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
    return Arp;
  }

  void Watch(Waiter &W, EFI_EVENT_NOTIFY Notify = CountSignal)
  {
    ASSERT_EQ(B().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, &W, nullptr, &W.Event), EFI_SUCCESS);
    Waiters_.push_back(&W);
  }

  // Lets the board's timer run until Ticks from now.
  void Pass(UINT64 Ticks)
  {
    // Time moves in steps of at most one timer period with a Tick after each, so timers expire one
    // by one as on a running board. The last step is cut to land exactly on End: 2.5 periods give
    // steps of 1, 1 and 0.5 and three Ticks.
    const UINT64 End = B().Clock().Now() + Ticks;
    while (B().Clock().Now() < End) {
      B().Clock().Advance(std::min<UINT64>(Events::TimerTickPeriod, End - B().Clock().Now()));
      B().Events().Tick();
    }
  }

  // Picks the ARP requests out of what the NIC has sent; injected frames are not in the peer's
  // log. The operation field sits at bytes 20 and 21, after the 14 byte Ethernet header and 6
  // bytes of ARP header, and its low byte is 1 for a request and 2 for a reply.
  std::vector<Frame> Requests() const
  {
    std::vector<Frame> Found;
    for (const Frame &F : Peer_->LoggedOfType(0x0806)) {
      if (F[21] == 1) {
        Found.push_back(F);
      }
    }
    return Found;
  }

  std::unique_ptr<DeferredCallService> Calls_;
  WireBackend *Wire_ = nullptr;
  std::unique_ptr<WirePeer> Peer_;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Snp_;
  std::unique_ptr<ManagedNetworkDriver> Mnp_;
  std::unique_ptr<ArpDriver> Arp_;
  EFI_SERVICE_BINDING_PROTOCOL *Binding_ = nullptr;
  std::list<Ipv4Bytes> Stations_;
  std::vector<Waiter *> Waiters_;
};

TEST_F(ArpTest, ARequestWithoutThenWithAnEventSendsOneRequestRetriesAndGivesUpAtTheDocumentedTimes)
{
  // With a silent peer only the retry timer can end the resolution.
  Peer_->AnswerArp(false);
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  Ipv4Bytes Target = kPeerIp;
  Waiter W;
  Watch(W);
  UINT8 Ignored[6] = {};
  // With no event there is nobody to signal, yet the resolution starts and a frame goes out. The
  // next call joins it, which is why one request is on the wire after two calls.
  EXPECT_EQ(Arp->Request(Arp, Target.data(), nullptr, Ignored), EFI_NOT_READY);
  EXPECT_EQ(Arp->Request(Arp, Target.data(), W.Event, W.Mac), EFI_NOT_READY);
  ASSERT_EQ(Requests().size(), 1u);
  const Frame First = Requests()[0];
  EXPECT_EQ(std::memcmp(First.data(), WirePeer::kBroadcast.data(), 6), 0);
  // Offsets in the frame: sender hardware address at 14 + 8 = 22, sender protocol address at 28,
  // target protocol address at 14 + 24 = 38.
  EXPECT_EQ(std::memcmp(&First[22], kBoardMac.data(), 6), 0);
  EXPECT_EQ(std::memcmp(&First[28], kStation.data(), 4), 0);
  EXPECT_EQ(std::memcmp(&First[38], kPeerIp.data(), 4), 0);

  // Retries a second apart, kDefaultRetryCount of them, then the request gives up.
  Pass(ArpService::kDefaultRetryTimeOut - Events::TimerTickPeriod);
  // One tick short of the time-out nothing may have been repeated; the tick after it brings the
  // first retry.
  EXPECT_EQ(Requests().size(), 1u);
  Pass(Events::TimerTickPeriod);
  EXPECT_EQ(Requests().size(), 2u);
  Pass(ArpService::kDefaultRetryTimeOut);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(W.Signalled, 0);
  // The last retry gets a full time-out of its own. The frames go out at 0, 1 and 2 s, and the
  // waiter is signalled at 3 s without a fourth frame.
  Pass(ArpService::kDefaultRetryTimeOut);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(W.Signalled, 1);
  // The event is signalled on failure too, so the untouched buffer is what tells the waiter that
  // no address was found.
  EXPECT_EQ(std::memcmp(W.Mac, kZeroMac.data(), 6), 0);
}

TEST_F(ArpTest, AReplyFillsTheAddressSignalsEveryWaiterAndLaterRequestsAnswerFromTheCache)
{
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  Ipv4Bytes Target = kPeerIp;
  Waiter First;
  Waiter Second;
  Watch(First);
  Watch(Second);
  EXPECT_EQ(Arp->Request(Arp, Target.data(), First.Event, First.Mac), EFI_NOT_READY);
  // The reply is handled only when the timer ticks, so this second request still finds the
  // resolution under way and joins it as another waiter.
  EXPECT_EQ(Arp->Request(Arp, Target.data(), Second.Event, Second.Mac), EFI_NOT_READY);
  EXPECT_EQ(Requests().size(), 1u);
  Pass(Events::TimerTickPeriod);
  EXPECT_EQ(First.Signalled, 1);
  EXPECT_EQ(Second.Signalled, 1);
  EXPECT_EQ(std::memcmp(First.Mac, Peer_->Mac().data(), 6), 0);
  EXPECT_EQ(std::memcmp(Second.Mac, Peer_->Mac().data(), 6), 0);
  UINT8 Cached[6] = {};
  // A cached answer is given at once: the call returns success with the address filled in, needs
  // no event and sends nothing.
  EXPECT_EQ(Arp->Request(Arp, Target.data(), nullptr, Cached), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Cached, Peer_->Mac().data(), 6), 0);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ArpTest, EveryConfiguredStationAddressIsAnsweredAndNoOther)
{
  Child(kStation);
  Child({10, 0, 0, 3});
  const Ipv4Bytes Asked[] = {{10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 9}};
  for (const Ipv4Bytes &Target : Asked) {
    // The arguments are the operation, sender MAC and IP, target MAC and IP, and the Ethernet
    // destination. The target MAC is zero because it is what the request asks for.
    Peer_->Inject(WirePeer::Arp(1, Peer_->Mac(), kPeerIp, kZeroMac, Target, WirePeer::kBroadcast));
  }
  Pass(Events::TimerTickPeriod);
  const std::vector<Frame> Replies = Peer_->LoggedOfType(0x0806);
  ASSERT_EQ(Replies.size(), 2u);
  for (size_t Index = 0; Index < Replies.size(); Index++) {
    const Frame &R = Replies[Index];
    // The reply goes straight to the asker, not to broadcast, and its target fields at 32 and 38
    // repeat the asker's addresses.
    EXPECT_EQ(std::memcmp(R.data(), Peer_->Mac().data(), 6), 0);
    EXPECT_EQ(R[21], 2);
    EXPECT_EQ(std::memcmp(&R[22], kBoardMac.data(), 6), 0);
    EXPECT_EQ(std::memcmp(&R[28], Asked[Index].data(), 4), 0);
    EXPECT_EQ(std::memcmp(&R[32], Peer_->Mac().data(), 6), 0);
    EXPECT_EQ(std::memcmp(&R[38], kPeerIp.data(), 4), 0);
  }
}

// The IPv4 driver's way: the notify only queues its work as a deferred call.
struct DeferringWaiter {
  // Must stay the first member: Watch hands the notify a pointer to W, and QueueMark turns it back
  // into a pointer to the whole struct.
  Waiter W;
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  bool Ran = false;
};

VOID EFIAPI MarkRan(VOID *Context)
{
  static_cast<DeferringWaiter *>(Context)->Ran = true;
}

// Only queues MarkRan, so Ran turns true when the deferred calls are dispatched and not merely
// when the event is signalled.
VOID EFIAPI QueueMark(EFI_EVENT Event, VOID *Context)
{
  auto *D = reinterpret_cast<DeferringWaiter *>(Context);
  D->Calls->Queue(D->Calls, TPL_CALLBACK, MarkRan, D);
}

TEST_F(ArpTest, CancelSignalsTheEventAndHasRunTheDeferredCallsWhenItReturns)
{
  Peer_->AnswerArp(false);
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  Ipv4Bytes Target = kPeerIp;
  DeferringWaiter D;
  D.Calls = Calls_->Protocol();
  Watch(D.W, QueueMark);
  ASSERT_EQ(Arp->Request(Arp, Target.data(), D.W.Event, D.W.Mac), EFI_NOT_READY);
  // At TPL_CALLBACK the TPL_NOTIFY event can still run, but no timer callback at TPL_CALCULATED
  // level gets in before RestoreTpl. Ran being true inside this section therefore shows that
  // Cancel itself dispatched the queue.
  const EFI_TPL Old = B().Events().RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(Arp->Cancel(Arp, Target.data(), D.W.Event), EFI_SUCCESS);
  EXPECT_TRUE(D.Ran);
  // The first Cancel removed the waiter, so the same target and event no longer match anything.
  EXPECT_EQ(Arp->Cancel(Arp, Target.data(), D.W.Event), EFI_NOT_FOUND);
  B().Events().RestoreTpl(Old);
  // Nothing is asked again for a resolution nobody waits for.
  Pass(ArpService::kDefaultRetryTimeOut * 2);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ArpTest, PacketsOfWrongTypesOrLengthsAreIgnored)
{
  Child(kStation);
  Frame Good = WirePeer::Arp(1, Peer_->Mac(), kPeerIp, kZeroMac, kStation, WirePeer::kBroadcast);
  struct Case {
    // A nonzero Length cuts the good frame to that size and leaves Offset and Value unused; with
    // zero Length the one byte at Offset is replaced. Each case thus differs from a valid request
    // in one respect.
    size_t Offset;
    UINT8 Value;
    size_t Length;
  };
  const Case Cases[] = {
      {15, 6, 0},      // hardware type 6
      {17, 0xDD, 0},   // protocol type 0x08DD
      {18, 8, 0},      // hardware address length 8
      {19, 16, 0},     // protocol address length 16 (a truncated packet for it)
      {21, 3, 0},      // operation 3
      {0, 0, 14 + 27}, // one byte short
      {0, 0, 14 + 7},  // not even a header
  };
  for (const Case &C : Cases) {
    Frame Bad = Good;
    if (C.Length != 0) {
      Bad.resize(C.Length);
    } else {
      Bad[C.Offset] = C.Value;
    }
    Peer_->Inject(Bad);
  }
  Pass(Events::TimerTickPeriod);
  EXPECT_TRUE(Peer_->LoggedOfType(0x0806).empty());
  // A bad packet must not teach the cache its sender either, even though its sender fields are
  // intact in most cases.
  EXPECT_TRUE(Service().Cache().empty());
  // The unaltered frame is answered, so the silence before came from the defects and not from a
  // station that does not listen.
  Peer_->Inject(Good);
  Pass(Events::TimerTickPeriod);
  EXPECT_EQ(Peer_->LoggedOfType(0x0806).size(), 1u);
}

TEST_F(ArpTest, TenThousandSendersKeepTheCacheBoundedAndAreAnsweredAfter)
{
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  for (UINT32 Sender = 0; Sender < 10000; Sender++) {
    const Ipv4Bytes Ip = {10, 1, UINT8(Sender >> 8), UINT8(Sender & 0xFF)};
    const MacBytes Mac = {0x02, 0x01, 0x00, 0x00, UINT8(Sender >> 8), UINT8(Sender & 0xFF)};
    Peer_->Inject(WirePeer::Arp(1, Mac, Ip, kZeroMac, kStation, WirePeer::kBroadcast));
    // Bursts the service's MNP queue holds; longer ones lose their oldest packets.
    if (Sender % 64 == 63) {
      Pass(Events::TimerTickPeriod);
    }
  }
  // 10000 is 156 bursts of 64 and 16 more, and those last 16 still wait to be handled.
  Pass(Events::TimerTickPeriod);
  EXPECT_EQ(Service().Cache().size(), ArpService::kCacheLimit);
  // Eviction costs only the cache entry; every sender still got its reply.
  EXPECT_EQ(Peer_->LoggedOfType(0x0806).size(), 10000u);
  // The newest sender is known, the first one went to make room.
  Ipv4Bytes Newest = {10, 1, 0x27, 0x0F};
  Ipv4Bytes Oldest = {10, 1, 0, 0};
  UINT8 Mac[6] = {};
  EXPECT_EQ(Arp->Request(Arp, Newest.data(), nullptr, Mac), EFI_SUCCESS);
  // Not being cached, the address starts a resolution and puts a request on the wire. The log is
  // cleared next so that this frame is not counted as a reply.
  EXPECT_EQ(Arp->Request(Arp, Oldest.data(), nullptr, Mac), EFI_NOT_READY);
  Peer_->ClearLog();
  Peer_->Inject(WirePeer::Arp(1, Peer_->Mac(), kPeerIp, kZeroMac, kStation, WirePeer::kBroadcast));
  Pass(Events::TimerTickPeriod);
  EXPECT_EQ(Peer_->LoggedOfType(0x0806).size(), 1u);
}

TEST_F(ArpTest, EntriesAreAddedFoundDeletedAndFlushed)
{
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  Ipv4Bytes Static = {10, 0, 0, 50};
  Ipv4Bytes Dynamic = {10, 0, 0, 51};
  MacBytes Mac = {0x02, 0xAA, 0, 0, 0, 0x50};
  // A time-out of 0 makes the entry static. Adding it again without the overwrite flag is refused,
  // while 10000000 makes the next entry a dynamic one that lives 1 s.
  ASSERT_EQ(Arp->Add(Arp, FALSE, Static.data(), Mac.data(), 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Arp->Add(Arp, FALSE, Static.data(), Mac.data(), 0, FALSE), EFI_ACCESS_DENIED);
  ASSERT_EQ(Arp->Add(Arp, FALSE, Dynamic.data(), Mac.data(), 10000000, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Arp->Add(Arp, FALSE, nullptr, Mac.data(), 0, FALSE), EFI_INVALID_PARAMETER);

  UINT32 Length = 0;
  UINT32 Count = 0;
  EFI_ARP_FIND_DATA *Entries = nullptr;
  ASSERT_EQ(Arp->Find(Arp, TRUE, Static.data(), &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // Each found record is the fixed header followed by the 4 byte protocol address and the 6 byte
  // hardware address. The buffer is the caller's to free.
  EXPECT_EQ(Length, sizeof(EFI_ARP_FIND_DATA) + 4 + 6);
  EXPECT_TRUE(Entries->StaticFlag);
  EXPECT_EQ(Entries->SwAddressType, 0x0800);
  const UINT8 *Body = reinterpret_cast<const UINT8 *>(Entries) + sizeof(EFI_ARP_FIND_DATA);
  EXPECT_EQ(std::memcmp(Body, Static.data(), 4), 0);
  EXPECT_EQ(std::memcmp(Body + 4, Mac.data(), 6), 0);
  Bs()->FreePool(Entries);
  // Looked up by hardware address, which both entries share, hence two. With no place for the
  // entries only the length and count come back and there is nothing to free.
  ASSERT_EQ(Arp->Find(Arp, FALSE, Mac.data(), &Length, &Count, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);

  // The dynamic entry ages out; the static one stays, and Flush leaves it.
  Pass(10000000 + Events::TimerTickPeriod);
  EXPECT_EQ(Arp->Find(Arp, TRUE, Dynamic.data(), &Length, &Count, nullptr, FALSE), EFI_NOT_FOUND);
  // Flush removes only dynamic entries, and with the one such entry aged out it finds none.
  EXPECT_EQ(Arp->Flush(Arp), EFI_NOT_FOUND);
  ASSERT_EQ(Arp->Delete(Arp, TRUE, Static.data()), EFI_SUCCESS);
  EXPECT_EQ(Arp->Delete(Arp, TRUE, Static.data()), EFI_NOT_FOUND);

  // A deny entry refuses a request for its address.
  Ipv4Bytes Denied = {10, 0, 0, 66};
  // A deny entry needs no hardware address, so null is accepted here, unlike the null protocol
  // address above.
  ASSERT_EQ(Arp->Add(Arp, TRUE, Denied.data(), nullptr, 0, FALSE), EFI_SUCCESS);
  UINT8 Out[6] = {};
  EXPECT_EQ(Arp->Request(Arp, Denied.data(), nullptr, Out), EFI_ACCESS_DENIED);
}

TEST_F(ArpTest, ConfigurationKeepsItsAddressUntilAResetWhichSignalsWhatWaits)
{
  Peer_->AnswerArp(false);
  EFI_ARP_PROTOCOL *Arp = Child(kStation);
  Ipv4Bytes Other = {10, 0, 0, 7};
  EFI_ARP_CONFIG_DATA Config{};
  Config.SwAddressType = 0x0800;
  Config.SwAddressLength = 4;
  Config.StationAddress = Other.data();
  // A configured child cannot change its station address directly; it has to be reset with a null
  // configuration first, as done below.
  EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_ACCESS_DENIED);
  Config.StationAddress = nullptr;
  EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_INVALID_PARAMETER);
  Ipv4Bytes Target = kPeerIp;
  Waiter W;
  Watch(W);
  ASSERT_EQ(Arp->Request(Arp, Target.data(), W.Event, W.Mac), EFI_NOT_READY);
  // The reset ends the pending resolution's wait with a signal, and until the next Configure a
  // request fails with EFI_NOT_STARTED.
  ASSERT_EQ(Arp->Configure(Arp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(W.Signalled, 1);
  UINT8 Out[6] = {};
  EXPECT_EQ(Arp->Request(Arp, Target.data(), nullptr, Out), EFI_NOT_STARTED);
  Config.StationAddress = Other.data();
  EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
