// The DHCPv4 service over the in-process wire, on the manual clock, with a server the
// test scripts: what the client sends and when, what it binds, what it ignores.
#include "ArpDriver.h"
#include "BuiltinDriver.h"
#include "Clock.h"
#include "DeferredCallService.h"
#include "Dhcp4Driver.h"
#include "Dhcp4Service.h"
#include "DriverModel.h"
#include "Events.h"
#include "ManagedNetworkDriver.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "TestBoard.h"
#include "WireBackend.h"

#include <Protocol/Dhcp4.h>

#include <cstring>
#include <map>
#include <optional>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;
using Ip = std::array<UINT8, 4>;

constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};
constexpr MacBytes kServerMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
constexpr MacBytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr MacBytes kOtherMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x09};
constexpr Ip kServer = {10, 9, 0, 1};
constexpr Ip kOffered = {10, 9, 0, 55};
constexpr Ip kMask = {255, 255, 255, 0};
// The clock counts in units of 100 ns, so ten million of them make a second.
constexpr UINT64 kSecond = 10000000;

UINT16 Get16(const UINT8 *P)
{
  // DHCP, UDP and IPv4 fields travel high byte first: 08 00 reads as 0x0800.
  return UINT16((P[0] << 8) | P[1]);
}

UINT32 Get32(const UINT8 *P)
{
  // The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 as an int
  // would reach the sign bit.
  return (UINT32(P[0]) << 24) | (UINT32(P[1]) << 16) | (UINT32(P[2]) << 8) | P[3];
}

// A DHCP message the board sent, read here independently of the client's code.
struct Sent {
  MacBytes Destination{};
  Ip Source{};
  Ip Target{};
  UINT8 Op = 0;
  UINT32 Xid = 0;
  Ip ClientAddress{};
  MacBytes Chaddr{};
  std::map<UINT8, Bytes> Options;
  UINT64 At = 0;
  // Option 53 is the message type; 0, which is no DHCP type, stands for a message without one.
  UINT8 Type() const { return Options.count(53) ? Options.at(53)[0] : 0; }
};

std::optional<Sent> ReadSent(const Bytes &F, UINT64 Now)
{
  // The shortest frame of interest has 14 bytes of Ethernet, 20 of IPv4, 8 of UDP and 240 of DHCP
  // header with cookie: 282 in total. It must also be IPv4 (0x0800) carrying UDP (17).
  if (F.size() < 14 + 20 + 8 + 240 || Get16(&F[12]) != 0x0800 || F[14 + 9] != 17) {
    return std::nullopt;
  }
  const UINT8 *Ip4 = &F[14];
  // The low four bits count 32-bit words: 0x45 gives 5, so the UDP header starts 20 bytes on.
  const size_t Ihl = size_t(Ip4[0] & 15) * 4;
  const UINT8 *Udp = Ip4 + Ihl;
  // Client to server only, so other traffic of the board does not enter the log.
  if (Get16(Udp) != 68 || Get16(Udp + 2) != 67) {
    return std::nullopt;
  }
  const UINT8 *M = Udp + 8;
  // The UDP length includes its own 8 byte header.
  const size_t Length = Get16(Udp + 4) - 8;
  Sent S;
  std::memcpy(S.Destination.data(), F.data(), 6);
  std::memcpy(S.Source.data(), Ip4 + 12, 4);
  std::memcpy(S.Target.data(), Ip4 + 16, 4);
  S.Op = M[0];
  S.Xid = Get32(M + 4);
  std::memcpy(S.ClientAddress.data(), M + 12, 4);
  std::memcpy(S.Chaddr.data(), M + 28, 6);
  S.At = Now;
  // Options start behind the 236 byte header and the cookie. The walk ends at the end option or
  // the end of the message, so the zeros that fill it up are not read as options.
  for (size_t At = 240; At < Length && M[At] != 255;) {
    if (M[At] == 0) {
      // A pad is a single byte with no length byte after it.
      At++;
      continue;
    }
    // Keyed by code: if an option came twice, the later one would replace the earlier.
    S.Options[M[At]] = Bytes(M + At + 2, M + At + 2 + M[At + 1]);
    // Code and length bytes plus the data: 53, 1, 1 moves the offset from 240 to 243.
    At += 2 + M[At + 1];
  }
  return S;
}

UINT16 Checksum(const UINT8 *Data, size_t Length, UINT32 Sum = 0)
{
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Sum += Get16(Data + Index);
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (Length % 2 != 0) {
    Sum += UINT32(Data[Length - 1]) << 8;
  }
  // Carries are added back in until the sum fits 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return UINT16(~Sum);
}

// A frame from the server to the board with Message as its UDP payload (port 67 to 68).
Bytes ServerFrame(const Bytes &Message, const MacBytes &From = kServerMac, const Ip &Source = kServer)
{
  // The Ethernet header comes first, with the board's own address as destination although the IPv4
  // destination below is the broadcast address.
  Bytes F(kBoardMac.begin(), kBoardMac.end());
  F.insert(F.end(), From.begin(), From.end());
  F.push_back(0x08);
  F.push_back(0x00);
  Bytes Ip4(20 + 8, 0);
  Ip4[0] = 0x45;
  // With the 278 byte message that the usual options give, this is 306, or 0x0132, stored as 01
  // and 32.
  const size_t Total = Ip4.size() + Message.size();
  Ip4[2] = UINT8(Total >> 8);
  Ip4[3] = UINT8(Total);
  Ip4[8] = 64;
  Ip4[9] = 17;
  std::memcpy(&Ip4[12], Source.data(), 4);
  std::memset(&Ip4[16], 0xFF, 4);
  // Computed while the checksum bytes are still zero, as the IPv4 sum requires. The UDP checksum
  // stays zero, which over IPv4 means that none was computed.
  const UINT16 Sum = Checksum(Ip4.data(), 20);
  Ip4[10] = UINT8(Sum >> 8);
  Ip4[11] = UINT8(Sum);
  Ip4[20] = 0;
  Ip4[21] = 67;
  Ip4[22] = 0;
  Ip4[23] = 68;
  Ip4[24] = UINT8((Message.size() + 8) >> 8);
  Ip4[25] = UINT8(Message.size() + 8);
  F.insert(F.end(), Ip4.begin(), Ip4.end());
  F.insert(F.end(), Message.begin(), Message.end());
  return F;
}

// A reply message: op 2, the xid and chaddr of Request, yiaddr, the cookie, Options
// (raw bytes, end option included by the caller).
Bytes ReplyMessage(UINT32 Xid, const Ip &Your, const Bytes &Options, const MacBytes &Chaddr = kBoardMac)
{
  // Zero filled, so fields not set below, sname (from 44) and file (from 108) among them, are
  // empty unless a test writes into them.
  Bytes M(236, 0);
  M[0] = 2;
  M[1] = 1;
  M[2] = 6;
  M[4] = UINT8(Xid >> 24);
  M[5] = UINT8(Xid >> 16);
  M[6] = UINT8(Xid >> 8);
  M[7] = UINT8(Xid);
  // The offered address goes to offset 16 (yiaddr) and the client's hardware address to 28; the
  // client compares the latter with its own.
  std::memcpy(&M[16], Your.data(), 4);
  std::memcpy(&M[28], Chaddr.data(), 6);
  M.insert(M.end(), {0x63, 0x82, 0x53, 0x63});
  M.insert(M.end(), Options.begin(), Options.end());
  return M;
}

// The usual options of a reply of Type: type, server id, mask, router, lease, DNS, end.
Bytes Usual(UINT8 Type, const Ip &Mask = kMask)
{
  return {53, 1, Type, 54, 4, 10, 9, 0,   1, 1, 4,  Mask[0], Mask[1], Mask[2], Mask[3], 3, 4, 10, 9,
          0,  1, 51,   4,  0, 0,  0, 120, 6, 8, 10, 9,       0,       1,       10,      9, 0, 53, 255};
}

// A driver over a DHCPv4 child of its own that destroys the child in its Stop, as the
// IPv4 driver does when the child's protocol is taken away.
class TidyDriver : public BuiltinDriver {
public:
  explicit TidyDriver(Board &B) : BuiltinDriver(B, u"Tidy", 1) {}
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    VOID *Interface = nullptr;
    // One child per driver: a second connect is refused while Child is set.
    if (Child != nullptr) {
      return EFI_ALREADY_STARTED;
    }
    return Owner().Protocols().OpenProtocol(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, &Interface, ImageHandle(),
                                            Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    Owner().Protocols().HandleProtocol(Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                                       reinterpret_cast<VOID **>(&Binding_));
    EFI_STATUS Status = Binding_->CreateChild(Binding_, &Child);
    VOID *Interface = nullptr;
    if (!EFI_ERROR(Status)) {
      // Opened BY_DRIVER, which makes this driver the child's user: taking the protocol away then
      // goes through the driver's Stop.
      Status = Owner().Protocols().OpenProtocol(Child, &gEfiDhcp4ProtocolGuid, &Interface, ImageHandle(), Controller,
                                                EFI_OPEN_PROTOCOL_BY_DRIVER);
    }
    // Kept because Stop has to close the protocol with the same agent and controller that opened
    // it here.
    Controller_ = Controller;
    return Status;
  }
  EFI_STATUS Stop(EFI_HANDLE, UINTN, EFI_HANDLE *) override
  {
    // The open is given up before the child is destroyed; otherwise the destruction would find
    // this driver still using the protocol.
    Owner().Protocols().CloseProtocol(Child, &gEfiDhcp4ProtocolGuid, ImageHandle(), Controller_);
    const EFI_STATUS Status = Binding_->DestroyChild(Binding_, Child);
    // Tells the test that Stop ran, and lets Supported accept a controller again.
    Child = nullptr;
    return Status;
  }
  EFI_HANDLE Child = nullptr;

private:
  EFI_SERVICE_BINDING_PROTOCOL *Binding_ = nullptr;
  EFI_HANDLE Controller_ = nullptr;
};

VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context)
{
  // Counts signals instead of setting a flag, so a test can tell one completion from two.
  ++*static_cast<int *>(Context);
}

class Dhcp4Test : public BoardTest {
protected:
  void SetUp() override
  {
    Calls_ = std::make_unique<DeferredCallService>(B());
    auto Backend = std::make_unique<WireBackend>();
    // The device takes ownership of the backend below, so this plain pointer is good only while
    // Device_ lives.
    Wire_ = Backend.get();
    Wire_->Attach([this](const Bytes &F) { OnFrame(F); });
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Snp_ = std::make_unique<SimpleNetworkDriver>(B());
    Mnp_ = std::make_unique<ManagedNetworkDriver>(B());
    Dhcp_ = std::make_unique<Dhcp4Driver>(B());
    // Recursive, so one call brings up the network drivers on the device; the DHCP service binding
    // is then looked up on the same handle.
    ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiDhcp4ServiceBindingProtocolGuid,
                                             reinterpret_cast<VOID **>(&Binding_)),
              EFI_SUCCESS);
    // A notify event: its function runs when the service signals it, with Signalled_ as the
    // counter.
    ASSERT_EQ(B().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Signalled_, nullptr, &Done_),
              EFI_SUCCESS);
  }
  void TearDown() override
  {
    B().Events().CloseEvent(Done_);
    // The device goes first, while the drivers bound to it still exist; these then go in the
    // reverse of the order they were made in.
    Device_.reset();
    Dhcp_.reset();
    Mnp_.reset();
    Snp_.reset();
    Calls_.reset();
  }

  void OnFrame(const Bytes &F)
  {
    std::optional<Sent> S = ReadSent(F, B().Clock().Now());
    if (!S) {
      return;
    }
    // Logged whether or not the server answers, so tests can count messages in either mode.
    Log_.push_back(*S);
    if (!Answer_) {
      return;
    }
    // A DISCOVER (1) gets an offer (2) and a REQUEST (3) an acknowledgement (5), both with the xid
    // of the message they answer.
    if (S->Type() == 1) {
      Wire_->Put(ServerFrame(ReplyMessage(S->Xid, kOffered, Usual(2))));
    } else if (S->Type() == 3) {
      Wire_->Put(ServerFrame(ReplyMessage(S->Xid, kOffered, Usual(5))));
    }
  }

  EFI_DHCP4_PROTOCOL *Child(EFI_HANDLE *Handle = nullptr)
  {
    EFI_HANDLE Made = nullptr;
    EXPECT_EQ(Binding_->CreateChild(Binding_, &Made), EFI_SUCCESS);
    EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Made, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID **>(&Dhcp)),
              EFI_SUCCESS);
    if (Handle != nullptr) {
      *Handle = Made;
    }
    return Dhcp;
  }

  EFI_DHCP4_PROTOCOL *Configured(std::vector<UINT32> Discover = {}, std::vector<UINT32> Request = {})
  {
    EFI_DHCP4_PROTOCOL *Dhcp = Child();
    // Moved into members so that the lists outlive this call, since the configuration holds only
    // pointers to them.
    Discovers_ = std::move(Discover);
    Requests_ = std::move(Request);
    EFI_DHCP4_CONFIG_DATA Config{};
    // An empty list gives a count of zero and a null pointer, which selects the service's default
    // tries and time-outs.
    Config.DiscoverTryCount = UINT32(Discovers_.size());
    Config.DiscoverTimeout = Discovers_.empty() ? nullptr : Discovers_.data();
    Config.RequestTryCount = UINT32(Requests_.size());
    Config.RequestTimeout = Requests_.empty() ? nullptr : Requests_.data();
    // The IPv4 driver's parameter request list.
    static UINT8 Parameters[] = {55, 3, 1, 3, 6};
    // An option is laid out as code, length and data, so the raw bytes can stand in for the
    // structure: option 55 with three codes.
    EFI_DHCP4_PACKET_OPTION *List[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Parameters)};
    Config.OptionCount = 1;
    Config.OptionList = List;
    EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    return Dhcp;
  }

  void Pass(UINT64 Ticks)
  {
    const UINT64 End = B().Clock().Now() + Ticks;
    // Time moves one timer tick at a time, with the events run after each step. One big jump would
    // give a single tick for several deadlines, and messages would be logged later than they are
    // due. The last step is cut short to land on End.
    while (B().Clock().Now() < End) {
      B().Clock().Advance(std::min<UINT64>(Events::TimerTickPeriod, End - B().Clock().Now()));
      B().Events().Tick();
    }
  }

  // Delivers what the server put on the wire.
  void Deliver() { Pass(Events::TimerTickPeriod); }

  // The board's messages of one type.
  std::vector<Sent> OfType(UINT8 Type) const
  {
    // Copies, in the order sent, so a result stays valid when the log grows or is cleared.
    std::vector<Sent> Found;
    for (const Sent &S : Log_) {
      if (S.Type() == Type) {
        Found.push_back(S);
      }
    }
    return Found;
  }

  EFI_DHCP4_MODE_DATA Mode(EFI_DHCP4_PROTOCOL *Dhcp)
  {
    EFI_DHCP4_MODE_DATA M{};
    // The copy's ReplyPacket still points into the service and must be read before the lease
    // changes.
    EXPECT_EQ(Dhcp->GetModeData(Dhcp, &M), EFI_SUCCESS);
    return M;
  }

  // Start, the server's offer and acknowledgement: bound.
  EFI_DHCP4_PROTOCOL *Bound()
  {
    EFI_DHCP4_PROTOCOL *Dhcp = Configured();
    // Switched on before Start, because the DISCOVER goes out inside that call.
    Answer_ = true;
    EXPECT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
    // One tick brings the offer in and the next the acknowledgement.
    Pass(2 * Events::TimerTickPeriod);
    // Off again, so a later renewal is answered only when the test does it. Signalled_ is left at
    // 1 here; tests that count further reset it.
    Answer_ = false;
    EXPECT_EQ(Mode(Dhcp).State, Dhcp4Bound);
    return Dhcp;
  }

  std::unique_ptr<DeferredCallService> Calls_;
  // Owned by Device_.
  WireBackend *Wire_ = nullptr;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Snp_;
  std::unique_ptr<ManagedNetworkDriver> Mnp_;
  std::unique_ptr<Dhcp4Driver> Dhcp_;
  EFI_SERVICE_BINDING_PROTOCOL *Binding_ = nullptr;
  EFI_EVENT Done_ = nullptr;
  int Signalled_ = 0;
  // Whether OnFrame plays the server by itself; when false, a test puts each reply on the wire.
  bool Answer_ = false;
  std::vector<Sent> Log_;
  std::vector<UINT32> Discovers_;
  std::vector<UINT32> Requests_;
};

TEST_F(Dhcp4Test, DiscoverOfferRequestAckBindsTheLeaseAndSignalsTheEventOnce)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Init);
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Selecting);
  // Sent within Start itself, with no time passed yet.
  ASSERT_EQ(OfType(1).size(), 1u);
  const Sent Discover = OfType(1)[0];
  EXPECT_EQ(Discover.Destination, kBroadcast);
  EXPECT_EQ(Discover.Source, (Ip{0, 0, 0, 0}));
  EXPECT_EQ(Discover.Target, (Ip{255, 255, 255, 255}));
  EXPECT_EQ(Discover.Op, 1);
  EXPECT_EQ(Discover.Chaddr, kBoardMac);
  // The caller's list is sent in place of the default one, which names the same three codes.
  EXPECT_EQ(Discover.Options.at(55), (Bytes{1, 3, 6}));

  Wire_->Put(ServerFrame(ReplyMessage(Discover.Xid, kOffered, Usual(2))));
  Deliver();
  ASSERT_EQ(OfType(3).size(), 1u);
  const Sent Request = OfType(3)[0];
  // The REQUEST keeps the DISCOVER's transaction id, so the acknowledgement below can use it too.
  EXPECT_EQ(Request.Xid, Discover.Xid);
  // Options 50 and 54 repeat the offer's address and server id, which tells the server whose offer
  // was taken.
  EXPECT_EQ(Request.Options.at(50), (Bytes{10, 9, 0, 55}));
  EXPECT_EQ(Request.Options.at(54), (Bytes{10, 9, 0, 1}));
  EXPECT_EQ(Request.Destination, kBroadcast);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Requesting);
  // Taking the offer is not the end of the exchange, so the event must still be silent.
  EXPECT_EQ(Signalled_, 0);

  Wire_->Put(ServerFrame(ReplyMessage(Discover.Xid, kOffered, Usual(5))));
  Deliver();
  EXPECT_EQ(Signalled_, 1);
  const EFI_DHCP4_MODE_DATA M = Mode(Dhcp);
  EXPECT_EQ(M.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(M.ClientAddress.Addr, kOffered.data(), 4), 0);
  EXPECT_EQ(std::memcmp(M.SubnetMask.Addr, kMask.data(), 4), 0);
  EXPECT_EQ(std::memcmp(M.RouterAddress.Addr, kServer.data(), 4), 0);
  EXPECT_EQ(std::memcmp(M.ServerAddress.Addr, kServer.data(), 4), 0);
  EXPECT_EQ(std::memcmp(M.ClientMacAddress.Addr, kBoardMac.data(), 6), 0);
  EXPECT_EQ(M.LeaseTime, 120u);
  ASSERT_NE(M.ReplyPacket, nullptr);

  // The acknowledgement's options, in order, pointing into the packet.
  UINT32 Count = 0;
  // Asking with a count of zero and no list yields the number needed together with the error.
  EXPECT_EQ(Dhcp->Parse(Dhcp, M.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Count, 6u);
  std::vector<EFI_DHCP4_PACKET_OPTION *> List(Count);
  ASSERT_EQ(Dhcp->Parse(Dhcp, M.ReplyPacket, &Count, List.data()), EFI_SUCCESS);
  // The order in which the reply carried them; the end option is not listed.
  const UINT8 Codes[] = {53, 54, 1, 3, 51, 6};
  for (UINT32 Index = 0; Index < Count; Index++) {
    EXPECT_EQ(List[Index]->OpCode, Codes[Index]);
  }
  EXPECT_EQ(List[5]->Length, 8);
  // Both DNS servers: 0x35 is 53, so the second is 10.9.0.53.
  EXPECT_EQ(std::memcmp(List[5]->Data, "\x0a\x09\x00\x01\x0a\x09\x00\x35", 8), 0);

  // The exchange is over: more time sends nothing and signals nothing.
  Pass(100 * kSecond);
  // The 100 seconds are more than the 60 in which unanswered default tries run out, yet less than
  // the 120 of the lease, so the log holds just the DISCOVER and the REQUEST.
  EXPECT_EQ(Log_.size(), 2u);
  EXPECT_EQ(Signalled_, 1);
}

// Tries and time-outs (seconds): when each DISCOVER goes, and when the exchange gives up.
TEST_F(Dhcp4Test, DiscoversAreRetriedAtTheDocumentedTimesAndTheExchangeGivesUpOnce)
{
  // Giving up comes after the sum of the waits, the last one included: 4 + 8 + 16 + 32 = 60 by
  // default, and 1 + 3 = 4 for two tries. Zeros count as one second, so 0, 0, 2 sends at 0, 1 and
  // 2 and ends at 4.
  const struct {
    const char *Name;
    std::vector<UINT32> Timeouts;
    std::vector<UINT64> SentAt;
    UINT64 GivesUpAt;
  } Cases[] = {
      {"defaults", {}, {0, 4, 12, 28}, 60},
      {"two tries", {1, 3}, {0, 1}, 4},
      {"a zero time-out is a second", {0, 0, 2}, {0, 1, 2}, 4},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Log_.clear();
    Signalled_ = 0;
    EFI_HANDLE Handle = nullptr;
    EFI_DHCP4_PROTOCOL *Dhcp = Child(&Handle);
    // A copy, because the configuration wants a pointer to non-const values and the case table is
    // const.
    std::vector<UINT32> Timeouts = Case.Timeouts;
    EFI_DHCP4_CONFIG_DATA Config{};
    Config.DiscoverTryCount = UINT32(Timeouts.size());
    Config.DiscoverTimeout = Timeouts.empty() ? nullptr : Timeouts.data();
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    const UINT64 Start = B().Clock().Now();
    ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
    // Stops one tick short of the end, so the two passes pin the completion to a single tick.
    Pass(Case.GivesUpAt * kSecond - Events::TimerTickPeriod);
    EXPECT_EQ(Signalled_, 0);
    EXPECT_EQ(Mode(Dhcp).State, Dhcp4Selecting);
    Pass(Events::TimerTickPeriod);
    EXPECT_EQ(Signalled_, 1);
    EXPECT_EQ(Mode(Dhcp).State, Dhcp4Init);
    ASSERT_EQ(OfType(1).size(), Case.SentAt.size());
    for (size_t Index = 0; Index < Case.SentAt.size(); Index++) {
      // Exact equality holds because the manual clock moves in ticks that meet every whole second.
      EXPECT_EQ(OfType(1)[Index].At - Start, Case.SentAt[Index] * kSecond) << Index;
    }
    // Long enough for another full round of default tries, had the exchange not really ended.
    Pass(200 * kSecond);
    EXPECT_EQ(Signalled_, 1);
    EXPECT_EQ(OfType(1).size(), Case.SentAt.size());
    // Only one child can be configured at a time, so this one must go before the next case.
    ASSERT_EQ(Binding_->DestroyChild(Binding_, Handle), EFI_SUCCESS);
  }
}

TEST_F(Dhcp4Test, AnUnansweredRequestIsRetriedByTheRequestTriesThenTheExchangeGivesUp)
{
  // Default discover tries, but two request tries that wait 2 and 5 seconds.
  EFI_DHCP4_PROTOCOL *Dhcp = Configured({}, {2, 5});
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  Wire_->Put(ServerFrame(ReplyMessage(OfType(1)[0].Xid, kOffered, Usual(2))));
  Deliver();
  const UINT64 First = OfType(3).at(0).At;
  // 2 + 5 = 7 seconds covers the repeated REQUEST and the wait after it.
  Pass(7 * kSecond);
  ASSERT_EQ(OfType(3).size(), 2u);
  EXPECT_EQ(OfType(3)[1].At - First, 2 * kSecond);
  EXPECT_EQ(Signalled_, 1);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Init);
  // A REQUEST left unanswered ends the exchange; only a NAK sends the client back to a DISCOVER.
  EXPECT_EQ(OfType(1).size(), 1u);
}

TEST_F(Dhcp4Test, ANakToTheRequestStartsOverWithADiscoverAndRepeatedNaksEndTheExchange)
{
  // Two discover tries allow two restarts, so the third NAK is the one that ends it. The 10 second
  // waits keep repeated messages out of the counts, as the rounds take only a few ticks.
  EFI_DHCP4_PROTOCOL *Dhcp = Configured({10, 10});
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  // Type 6 with the server id of the offer; a NAK that names another server would be ignored.
  const Bytes Nak = {53, 1, 6, 54, 4, 10, 9, 0, 1, 255};
  for (size_t Round = 1; Round <= 3; Round++) {
    SCOPED_TRACE(Round);
    // Read anew in each round, since every restart draws another id and replies with the old one
    // no longer count.
    const UINT32 Xid = OfType(1).back().Xid;
    Wire_->Put(ServerFrame(ReplyMessage(Xid, kOffered, Usual(2))));
    Deliver();
    ASSERT_EQ(OfType(3).size(), Round);
    Wire_->Put(ServerFrame(ReplyMessage(Xid, kOffered, Nak)));
    Deliver();
    if (Round < 3) {
      // At once, with a new transaction.
      ASSERT_EQ(OfType(1).size(), Round + 1);
      EXPECT_NE(OfType(1).back().Xid, Xid);
      EXPECT_EQ(Signalled_, 0);
      EXPECT_EQ(Mode(Dhcp).State, Dhcp4Selecting);
    }
  }
  // One signal for the whole chain of restarts, not one for each NAK.
  EXPECT_EQ(Signalled_, 1);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Init);
  EXPECT_EQ(OfType(1).size(), 3u);
}

// Crafted offers: each one ignored (no REQUEST), and a good offer after them binds.
TEST_F(Dhcp4Test, CraftedOffersAreIgnoredAndTheExchangeThenBinds)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  const UINT32 Xid = OfType(1)[0].Xid;
  const Bytes Good = ReplyMessage(Xid, kOffered, Usual(2));
  // A good offer with some bytes overwritten from offset At on; its length is unchanged.
  const auto With = [&Good](size_t At, std::initializer_list<UINT8> Values) {
    Bytes M = Good;
    std::copy(Values.begin(), Values.end(), M.begin() + std::ptrdiff_t(At));
    return M;
  };
  // A reply with the right header but its own options and, if given, its own address.
  const auto Options = [Xid](const Bytes &O, const Ip &Your = kOffered) { return ReplyMessage(Xid, Your, O); };
  // The cases fail at different depths: in the header checks, in the option walk, in the address
  // and mask rules, or because an offer needs type 2 and a server id. They share one exchange, so
  // none of them may disturb it for the next.
  const struct {
    const char *Name;
    Bytes Message;
  } Cases[] = {
      {"short", Bytes(Good.begin(), Good.begin() + 200)},
      {"header only", Bytes(Good.begin(), Good.begin() + 236)},
      {"wrong op", With(0, {1})},
      {"wrong xid", With(4, {UINT8((Xid >> 24) ^ 1)})},
      {"wrong chaddr", ReplyMessage(Xid, kOffered, Usual(2), kOtherMac)},
      {"no magic cookie", With(236, {0, 0, 0, 0})},
      {"address 0", Options(Usual(2), {0, 0, 0, 0})},
      {"class D address", Options(Usual(2), {224, 0, 0, 5})},
      {"class E address", Options(Usual(2), {240, 1, 2, 3})},
      {"broadcast address", Options(Usual(2), {255, 255, 255, 255})},
      {"subnet broadcast address", Options(Usual(2), {10, 9, 0, 255})},
      {"non-contiguous mask", Options(Usual(2, {255, 0, 255, 0}))},
      {"mask of 3 bytes", Options({53, 1, 2, 54, 4, 10, 9, 0, 1, 1, 3, 255, 255, 255, 255})},
      {"no server id", Options({53, 1, 2, 1, 4, 255, 255, 255, 0, 255})},
      {"no message type", Options({54, 4, 10, 9, 0, 1, 255})},
      {"an acknowledgement", Options(Usual(5))},
      {"option past the end", Options({53, 1, 2, 54, 4, 10, 9, 0, 1, 6, 40, 10, 9})},
      {"length byte past the end", Options({53, 1, 2, 54, 4, 10, 9, 0, 1, 6})},
      {"no end option", Options({53, 1, 2, 54, 4, 10, 9, 0, 1})},
      {"overload of 4", Options({52, 1, 4, 53, 1, 2, 54, 4, 10, 9, 0, 1, 255})},
      {"overload loop",
       [&] {
         // Value 3 sends the walk on into file (offset 108) and sname (offset 44), whose own
         // overload options would send it round again.
         Bytes M = Options({52, 1, 3, 53, 1, 2, 255});
         const Bytes InFile = {52, 1, 3, 54, 4, 10, 9, 0, 1, 255};
         std::copy(InFile.begin(), InFile.end(), M.begin() + 108);
         const Bytes InSname = {52, 1, 1, 255};
         std::copy(InSname.begin(), InSname.end(), M.begin() + 44);
         return M;
       }()},
      {"overload into a broken file",
       [&] {
         Bytes M = Options({52, 1, 1, 53, 1, 2, 54, 4, 10, 9, 0, 1, 255});
         // Option 12 claims 200 bytes, but the file field has only 128, from 108 up to 236.
         M[108] = 12;
         M[109] = 200;
         return M;
       }()},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Wire_->Put(ServerFrame(Case.Message));
    Deliver();
    // A REQUEST would show that the offer had been taken.
    EXPECT_EQ(OfType(3).size(), 0u);
    EXPECT_EQ(Mode(Dhcp).State, Dhcp4Selecting);
  }
  // Options carried in the file and sname fields count.
  Bytes Overloaded = Options({52, 1, 3, 53, 1, 2, 255});
  // The offer is spread over three places: the type is in the options field, the server id in file
  // and the mask in sname. The client has an acceptable offer only if it reads them all.
  const Bytes InFile = {54, 4, 10, 9, 0, 1, 255};
  std::copy(InFile.begin(), InFile.end(), Overloaded.begin() + 108);
  const Bytes InSname = {1, 4, 255, 255, 255, 0, 255};
  std::copy(InSname.begin(), InSname.end(), Overloaded.begin() + 44);
  Wire_->Put(ServerFrame(Overloaded));
  Deliver();
  ASSERT_EQ(OfType(3).size(), 1u);
  Wire_->Put(ServerFrame(ReplyMessage(Xid, kOffered, Usual(5))));
  Deliver();
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Bound);
  // The ignored offers have neither ended the exchange nor signalled its event.
  EXPECT_EQ(Signalled_, 1);
}

TEST_F(Dhcp4Test, CraftedAcknowledgementsAreIgnoredAndNeverReportedAsBound)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  const UINT32 Xid = OfType(1)[0].Xid;
  Wire_->Put(ServerFrame(ReplyMessage(Xid, kOffered, Usual(2))));
  Deliver();
  ASSERT_EQ(OfType(3).size(), 1u);
  const struct {
    const char *Name;
    Bytes Message;
  } Cases[] = {
      {"address 0", ReplyMessage(Xid, {0, 0, 0, 0}, Usual(5))},
      {"class D", ReplyMessage(Xid, {230, 1, 1, 1}, Usual(5))},
      {"non-contiguous mask", ReplyMessage(Xid, kOffered, Usual(5, {255, 255, 0, 255}))},
      {"another server", ReplyMessage(Xid, kOffered, {53, 1, 5, 54, 4, 10, 9, 0, 7, 255})},
      {"another server's NAK", ReplyMessage(Xid, kOffered, {53, 1, 6, 54, 4, 10, 9, 0, 7, 255})},
      {"wrong xid", ReplyMessage(Xid + 1, kOffered, Usual(5))},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Wire_->Put(ServerFrame(Case.Message));
    Deliver();
    // Still waiting for the chosen server: a bad acknowledgement neither binds nor sends the
    // client back to selecting.
    EXPECT_EQ(Mode(Dhcp).State, Dhcp4Requesting);
    EXPECT_EQ(Signalled_, 0);
  }
  Wire_->Put(ServerFrame(ReplyMessage(Xid, kOffered, Usual(5))));
  Deliver();
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Bound);
}

TEST_F(Dhcp4Test, FramesThatAreNotDhcpRepliesAreIgnored)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  const Bytes Good = ServerFrame(ReplyMessage(OfType(1)[0].Xid, kOffered, Usual(2)));
  // Changes one byte of the frame. The IPv4 header starts at 14 and the UDP header 20 bytes later,
  // so 14 + 21 and 14 + 23 are the low bytes of the source and destination ports.
  const auto With = [&Good](size_t At, UINT8 Value) {
    Bytes F = Good;
    F[At] = Value;
    return F;
  };
  const struct {
    const char *Name;
    Bytes Frame;
  } Cases[] = {
      {"bad IP checksum", With(14 + 10, Good[14 + 10] ^ 0xFF)},
      {"a fragment", With(14 + 6, 0x20)},
      {"TCP", With(14 + 9, 6)},
      {"to port 69", With(14 + 23, 69)},
      {"from port 68", With(14 + 21, 68)},
      {"total length past the frame", With(14 + 2, 0x7F)},
      {"bad UDP checksum",
       [&] {
         Bytes F = Good;
         // ServerFrame leaves the UDP checksum at zero, meaning none; a nonzero value has to be
         // verified.
         F[14 + 26] = 0x12;
         F[14 + 27] = 0x34;
         return F;
       }()},
      {"truncated", Bytes(Good.begin(), Good.begin() + 60)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Wire_->Put(Case.Frame);
    Deliver();
    EXPECT_EQ(OfType(3).size(), 0u);
  }
  // The untouched frame is taken at the end, so the exchange was still listening all along.
  Wire_->Put(Good);
  Deliver();
  EXPECT_EQ(OfType(3).size(), 1u);
}

// Parse over packets the caller hands in: the count, or the error for a broken one.
TEST_F(Dhcp4Test, ParseListsTheOptionsOfAWellFormedPacketAndRefusesABrokenOne)
{
  // Not configured: Parse works on the packet it is given and needs no exchange or lease.
  EFI_DHCP4_PROTOCOL *Dhcp = Child();
  const auto Message = [](const Bytes &Options) { return ReplyMessage(1, kOffered, Options); };
  const struct {
    const char *Name;
    Bytes Dhcp4;
    EFI_STATUS Status;
    UINT32 Count;
  } Cases[] = {
      {"usual", Message(Usual(5)), EFI_SUCCESS, 6},
      {"pads are not options", Message({0, 0, 53, 1, 5, 0, 255}), EFI_SUCCESS, 1},
      {"nothing but the end", Message({255}), EFI_SUCCESS, 0},
      {"zero-length option", Message({12, 0, 255}), EFI_SUCCESS, 1},
      {"overload of file and sname",
       [&] {
         // Three options in all: the overload option itself, one in file and one in sname.
         Bytes M = Message({52, 1, 3, 255});
         M[108] = 12;
         M[109] = 1;
         M[110] = 'x';
         M[111] = 255;
         M[44] = 15;
         M[45] = 1;
         M[46] = 'y';
         M[47] = 255;
         return M;
       }(),
       EFI_SUCCESS, 3},
      {"only the header", Bytes(236, 0), EFI_INVALID_PARAMETER, 0},
      {"wrong cookie",
       [&] {
         Bytes M = Message(Usual(5));
         // The cookie takes the bytes 236 to 239; this spoils its last one.
         M[239] = 0;
         return M;
       }(),
       EFI_INVALID_PARAMETER, 0},
      {"option past the end", Message({53, 1, 5, 6, 9, 1, 2, 3}), EFI_INVALID_PARAMETER, 0},
      {"no end option", Message({53, 1, 5}), EFI_INVALID_PARAMETER, 0},
      {"bad overload value", Message({52, 1, 9, 255}), EFI_INVALID_PARAMETER, 0},
      {"overload option of length 2", Message({52, 2, 1, 1, 255}), EFI_INVALID_PARAMETER, 0},
      {"overloaded file overloading again",
       [&] {
         // Only the options field may overload; the same option inside file is an error even
         // though its value is a legal one.
         Bytes M = Message({52, 1, 1, 255});
         M[108] = 52;
         M[109] = 1;
         M[110] = 2;
         M[111] = 255;
         return M;
       }(),
       EFI_INVALID_PARAMETER, 0},
      {"overloaded file with an option past its end",
       [&] {
         Bytes M = Message({52, 1, 1, 255});
         // The zeros before it in the file field are pads, so the walk gets here. The data would
         // run from 232 to 252, past the field's end at 236.
         M[230] = 12;
         M[231] = 20;
         return M;
       }(),
       EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The packet starts with two 32-bit fields, Size and Length, so the message begins at 8.
    Bytes Buffer(8 + Case.Dhcp4.size());
    auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Buffer.data());
    Packet->Size = UINT32(Buffer.size());
    Packet->Length = UINT32(Case.Dhcp4.size());
    std::memcpy(&Packet->Dhcp4, Case.Dhcp4.data(), Case.Dhcp4.size());
    UINT32 Count = 0;
    // More room than any case needs, so the second call cannot fail for want of space.
    std::vector<EFI_DHCP4_PACKET_OPTION *> List(16);
    const EFI_STATUS First = Dhcp->Parse(Dhcp, Packet, &Count, nullptr);
    if (Case.Status != EFI_SUCCESS) {
      EXPECT_EQ(First, Case.Status);
      Count = 16;
      // A broken packet is refused with a list as well as without one.
      EXPECT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, List.data()), Case.Status);
      continue;
    }
    // With no options to return, a missing list is big enough.
    EXPECT_EQ(First, Case.Count == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Count, Case.Count);
    Count = 16;
    ASSERT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, List.data()), EFI_SUCCESS);
    ASSERT_EQ(Count, Case.Count);
    for (UINT32 Index = 0; Index < Count; Index++) {
      const auto *At = reinterpret_cast<const UINT8 *>(List[Index]);
      // 240 - 196 = 44 is the offset of sname, the first field that can hold options. The pointers
      // must lie in the caller's buffer, from there on.
      EXPECT_GE(At, Buffer.data() + 8 + 240 - 196);
      // Two bytes of code and length plus the data must end inside the buffer.
      EXPECT_LE(At + 2 + List[Index]->Length, Buffer.data() + Buffer.size());
    }
  }
  // A length beyond the buffer's size.
  Bytes Buffer(8 + 300);
  auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Buffer.data());
  // Length claims 300 bytes while the whole packet is said to have 200, so the sizes are refused
  // although the real buffer is large enough.
  Packet->Size = 200;
  Packet->Length = 300;
  UINT32 Count = 0;
  EXPECT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dhcp->Parse(Dhcp, nullptr, &Count, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Dhcp4Test, StopEndsAnExchangeOnceAndStopAfterBindingSendsNothing)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  // The refused second Start leaves the running exchange and its event alone.
  EXPECT_EQ(Dhcp->Start(Dhcp, Done_), EFI_ALREADY_STARTED);
  EXPECT_EQ(Dhcp->Stop(Dhcp), EFI_SUCCESS);
  Deliver();
  EXPECT_EQ(Signalled_, 1);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Stopped);
  // Longer than the 60 seconds of default tries: a stopped exchange sends no further DISCOVER.
  Pass(100 * kSecond);
  EXPECT_EQ(OfType(1).size(), 1u);
  EXPECT_EQ(Signalled_, 1);
  // Stop leaves the child configured, but the stopped state needs a new Configure before Start
  // works.
  EXPECT_EQ(Dhcp->Start(Dhcp, Done_), EFI_NOT_STARTED);

  // A bound child that stops and goes: no message at all, the lease is not given back.
  Log_.clear();
  Signalled_ = 0;
  EFI_DHCP4_CONFIG_DATA Config{};
  // Brings the same child from stopped back to the initial state.
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  Answer_ = true;
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  Pass(2 * Events::TimerTickPeriod);
  Answer_ = false;
  ASSERT_EQ(Mode(Dhcp).State, Dhcp4Bound);
  const size_t Before = Log_.size();
  EXPECT_EQ(Dhcp->Stop(Dhcp), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Configure(Dhcp, nullptr), EFI_SUCCESS);
  Pass(10 * kSecond);
  EXPECT_EQ(Log_.size(), Before);
  // Type 7 is RELEASE; only a call of Release sends one.
  EXPECT_EQ(OfType(7).size(), 0u);
}

TEST_F(Dhcp4Test, OneChildAtATimeIsConfiguredAndAnotherSeesItsLease)
{
  EFI_DHCP4_PROTOCOL *First = Bound();
  EFI_DHCP4_PROTOCOL *Second = Child();
  EFI_DHCP4_CONFIG_DATA Config{};
  EXPECT_EQ(Second->Configure(Second, &Config), EFI_ACCESS_DENIED);
  // Access denied, not merely not started, because another child holds the service.
  EXPECT_EQ(Second->Start(Second, Done_), EFI_ACCESS_DENIED);
  EXPECT_EQ(Second->Stop(Second), EFI_ACCESS_DENIED);
  // The lease is the service's: the second child reads it.
  const EFI_DHCP4_MODE_DATA M = Mode(Second);
  EXPECT_EQ(M.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(M.ClientAddress.Addr, kOffered.data(), 4), 0);
  // The second child sees no options in its configuration, while the first still sees the one it
  // was configured with.
  EXPECT_EQ(M.ConfigData.OptionCount, 0u);
  EXPECT_EQ(Mode(First).ConfigData.OptionCount, 1u);
  // Once the first lets go, the second may configure.
  EXPECT_EQ(First->Configure(First, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Second->Configure(Second, &Config), EFI_SUCCESS);
  // Init and not bound: the first child's Configure(NULL) stopped the service, so the second has
  // to run an exchange of its own.
  EXPECT_EQ(Mode(Second).State, Dhcp4Init);
}

TEST_F(Dhcp4Test, BadConfigurationsAndUnsupportedMembersAreRefused)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Child();
  EFI_DHCP4_CONFIG_DATA Config{};
  // One option announced, but no list to hold it.
  Config.OptionCount = 1;
  EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_INVALID_PARAMETER);
  // A list whose only entry is null is refused as well.
  EFI_DHCP4_PACKET_OPTION *Missing[] = {nullptr};
  Config.OptionList = Missing;
  EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_INVALID_PARAMETER);
  Config = {};
  // A class D address cannot be asked for as the client's own.
  Config.ClientAddress = {{224, 0, 0, 1}};
  EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_INVALID_PARAMETER);
  // The refused calls have claimed nothing, which is why Start and RenewRebind report not started.
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Stopped);
  EXPECT_EQ(Dhcp->Start(Dhcp, Done_), EFI_NOT_STARTED);
  EXPECT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, Done_), EFI_NOT_STARTED);
  EXPECT_EQ(Dhcp->Release(Dhcp), EFI_ACCESS_DENIED);
  EXPECT_EQ(Dhcp->GetModeData(Dhcp, nullptr), EFI_INVALID_PARAMETER);
  EFI_DHCP4_PACKET *Built = nullptr;
  EXPECT_EQ(Dhcp->Build(Dhcp, nullptr, 0, nullptr, 0, nullptr, &Built), EFI_UNSUPPORTED);
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN Token{};
  EXPECT_EQ(Dhcp->TransmitReceive(Dhcp, &Token), EFI_UNSUPPORTED);
  // Configure while an exchange runs.
  Config = {};
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  // The configured child itself is refused too, until its exchange ends.
  EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_ACCESS_DENIED);
  // Renewing needs a bound lease, and this exchange is still selecting.
  EXPECT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, Done_), EFI_ACCESS_DENIED);
  // Configure(NULL) ends it.
  EXPECT_EQ(Dhcp->Configure(Dhcp, nullptr), EFI_SUCCESS);
  Deliver();
  // Configure(NULL) completes the pending Start, so its event is signalled like that of any other
  // ending.
  EXPECT_EQ(Signalled_, 1);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Stopped);
}

TEST_F(Dhcp4Test, RenewGoesToTheServerRebindToEveryoneAndTheirAnswersDecideTheLease)
{
  const struct {
    const char *Name;
    BOOLEAN Rebind;
    int Answer; // 5 ACK, 6 NAK, 0 none
    MacBytes Destination;
    Ip Target;
    EFI_DHCP4_STATE After;
    bool Kept;
  } Cases[] = {
      {"renew acknowledged", FALSE, 5, kServerMac, kServer, Dhcp4Bound, true},
      {"rebind acknowledged", TRUE, 5, kBroadcast, {255, 255, 255, 255}, Dhcp4Bound, true},
      {"renew refused", FALSE, 6, kServerMac, kServer, Dhcp4Init, false},
      {"renew unanswered", FALSE, 0, kServerMac, kServer, Dhcp4Bound, true},
  };
  // Carried from case to case: a lease that survives one case is used by the next.
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Dhcp == nullptr || Mode(Dhcp).State != Dhcp4Bound) {
      if (Dhcp != nullptr) {
        // Lets go of the service, or the new child made by Bound could not be configured.
        Dhcp->Configure(Dhcp, nullptr);
      }
      Dhcp = Bound();
    }
    Log_.clear();
    Signalled_ = 0;
    ASSERT_EQ(Dhcp->RenewRebind(Dhcp, Case.Rebind, Done_), EFI_SUCCESS);
    EXPECT_EQ(Mode(Dhcp).State, Case.Rebind ? Dhcp4Rebinding : Dhcp4Renewing);
    ASSERT_EQ(OfType(3).size(), 1u);
    const Sent Request = OfType(3)[0];
    EXPECT_EQ(Request.Destination, Case.Destination);
    EXPECT_EQ(Request.Target, Case.Target);
    // A client with a lease sends from its own address and states it in ciaddr, where the first
    // exchange used zeros.
    EXPECT_EQ(Request.Source, kOffered);
    EXPECT_EQ(Request.ClientAddress, kOffered);
    // The requested address and the server id belong only to the REQUEST that answers an offer.
    EXPECT_EQ(Request.Options.count(50), 0u);
    EXPECT_EQ(Request.Options.count(54), 0u);
    if (Case.Answer != 0) {
      Wire_->Put(ServerFrame(ReplyMessage(Request.Xid, kOffered, Usual(UINT8(Case.Answer)))));
      Deliver();
    } else {
      // 4 + 8 + 16 + 32 = 60 seconds: four REQUESTs and the end of the renewal, with the 120
      // second lease still running. Giving up therefore returns to bound.
      Pass(60 * kSecond);
      EXPECT_EQ(OfType(3).size(), 4u);
    }
    EXPECT_EQ(Signalled_, 1);
    const EFI_DHCP4_MODE_DATA M = Mode(Dhcp);
    EXPECT_EQ(M.State, Case.After);
    // A refused renewal takes the address away; an unanswered one does not.
    EXPECT_EQ(std::memcmp(M.ClientAddress.Addr, kOffered.data(), 4) == 0, Case.Kept);
  }
}

// The lease (120 s) ends 120 s after its acknowledgement unless a renewal is acknowledged:
// then it is no longer the client's, also while an unanswered renewal runs.
TEST_F(Dhcp4Test, ALeaseEndsAtItsTimeUnlessARenewalIsAcknowledged)
{
  const struct {
    const char *Name;
    bool Renew;
    bool Acknowledged;
    size_t Requests;
    EFI_DHCP4_STATE After;
    bool Kept;
  } Cases[] = {
      {"idle", false, false, 0, Dhcp4Init, false},
      {"renewal unanswered", true, false, 3, Dhcp4Init, false},
      {"renewal acknowledged", true, true, 1, Dhcp4Bound, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_DHCP4_PROTOCOL *Dhcp = Bound();
    Log_.clear();
    Signalled_ = 0;
    // 20 seconds before the lease ends, so it must still be held.
    Pass(100 * kSecond);
    ASSERT_EQ(Mode(Dhcp).State, Dhcp4Bound);
    if (Case.Renew) {
      ASSERT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, Done_), EFI_SUCCESS);
      if (Case.Acknowledged) {
        // The new 120 seconds count from this acknowledgement, so the lease now lasts until about
        // 220 and outlives the wait below.
        Wire_->Put(ServerFrame(ReplyMessage(OfType(3)[0].Xid, kOffered, Usual(5))));
        Deliver();
      }
    }
    // Renewals at 100, 104 and 112 s; the lease ends at 120 s, before the fourth.
    Pass(30 * kSecond);
    EXPECT_EQ(OfType(3).size(), Case.Requests);
    // An idle lease ends without a signal, since no call is waiting for anything.
    EXPECT_EQ(Signalled_, Case.Renew ? 1 : 0) << "a running renewal ends once";
    const EFI_DHCP4_MODE_DATA M = Mode(Dhcp);
    EXPECT_EQ(M.State, Case.After);
    EXPECT_EQ(std::memcmp(M.ClientAddress.Addr, kOffered.data(), 4) == 0, Case.Kept);
    // The stored acknowledgement goes together with the lease.
    EXPECT_EQ(M.ReplyPacket != nullptr, Case.Kept);
    if (!Case.Kept) {
      EXPECT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, Done_), EFI_ACCESS_DENIED) << "no lease to renew";
    }
    // Frees the service for the child that the next case makes.
    Dhcp->Configure(Dhcp, nullptr);
  }
}

TEST_F(Dhcp4Test, ReleaseGivesTheLeaseBackToItsServer)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Bound();
  Log_.clear();
  ASSERT_EQ(Dhcp->Release(Dhcp), EFI_SUCCESS);
  Deliver();
  ASSERT_EQ(OfType(7).size(), 1u);
  const Sent Release = OfType(7)[0];
  // Sent straight to the station the acknowledgement came from, not broadcast.
  EXPECT_EQ(Release.Destination, kServerMac);
  EXPECT_EQ(Release.Target, kServer);
  // The message still carries the address, although the lease is forgotten within the same call.
  EXPECT_EQ(Release.ClientAddress, kOffered);
  EXPECT_EQ(Release.Options.at(54), (Bytes{10, 9, 0, 1}));
  const EFI_DHCP4_MODE_DATA M = Mode(Dhcp);
  EXPECT_EQ(M.State, Dhcp4Init);
  EXPECT_EQ(std::memcmp(M.ClientAddress.Addr, "\0\0\0\0", 4), 0);
  EXPECT_EQ(M.ReplyPacket, nullptr);
  // The first release left the service in its initial state, with nothing to give back.
  EXPECT_EQ(Dhcp->Release(Dhcp), EFI_ACCESS_DENIED);
}

TEST_F(Dhcp4Test, StartWithoutAnEventWaitsForTheExchangeToEnd)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured({1, 1});
  // The call returns only when the exchange is over, here after 1 + 1 seconds without an answer;
  // the test passes no time itself.
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(OfType(1).size(), 2u);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Init);
  // Giving up left the child configured and in the initial state, so it can start again at once.
  Answer_ = true;
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode(Dhcp).State, Dhcp4Bound);
}

TEST_F(Dhcp4Test, TheServiceEndsWithItsControllerAndARunningExchangeIsSignalled)
{
  EFI_DHCP4_PROTOCOL *Dhcp = Configured();
  ASSERT_EQ(Dhcp->Start(Dhcp, Done_), EFI_SUCCESS);
  // Takes the DHCP service off the controller, which ends its children and with them the exchange
  // still selecting.
  ASSERT_EQ(B().Drivers().DisconnectController(Device_->Handle(), nullptr, nullptr), EFI_SUCCESS);
  Deliver();
  EXPECT_EQ(Signalled_, 1);
  VOID *Interface = nullptr;
  // The service binding is gone from the handle as well, so no new child can be made.
  EXPECT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiDhcp4ServiceBindingProtocolGuid, &Interface),
            EFI_UNSUPPORTED);
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// The completion of a caller that destroys its child when the exchange ends.
struct Reaper {
  // What the notification needs to destroy the child by itself, plus a count of how often it ran.
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  int Signalled = 0;
};

VOID EFIAPI ReapOnSignal(EFI_EVENT Event, VOID *Context)
{
  auto *R = static_cast<Reaper *>(Context);
  R->Signalled++;
  // Destroys the child from inside the completion, while the member that ended the exchange has
  // not yet returned.
  EXPECT_EQ(R->Binding->DestroyChild(R->Binding, R->Child), EFI_SUCCESS);
}

TEST_F(Dhcp4Test, AChildItsCallerDestroysWhenTheExchangeEndsSurvivesTheMemberThatEndedIt)
{
  // The completion runs as the member's level drops, before the member returns.
  using Member = EFI_STATUS (*)(EFI_DHCP4_PROTOCOL *);
  const struct {
    const char *Name;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    Member Call;
  } Cases[] = {
      {"Stop", [](EFI_DHCP4_PROTOCOL *Dhcp) { return Dhcp->Stop(Dhcp); }},
      {"Configure(NULL)", [](EFI_DHCP4_PROTOCOL *Dhcp) { return Dhcp->Configure(Dhcp, nullptr); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Reaper R;
    R.Binding = Binding_;
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(B().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReapOnSignal, &R, nullptr, &Event),
              EFI_SUCCESS);
    // The handle goes straight into R, so it is set before the event can be signalled.
    EFI_DHCP4_PROTOCOL *Dhcp = Child(&R.Child);
    EFI_DHCP4_CONFIG_DATA Config{};
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    ASSERT_EQ(Dhcp->Start(Dhcp, Event), EFI_SUCCESS);
    EXPECT_EQ(Case.Call(Dhcp), EFI_SUCCESS);
    // Destroying the child clears its configuration again, but the exchange has already ended by
    // then and is not signalled twice.
    EXPECT_EQ(R.Signalled, 1);
    EXPECT_FALSE(B().Protocols().IsValidHandle(R.Child));
    B().Events().CloseEvent(Event);
  }
}

TEST_F(Dhcp4Test, DestroyingAChildWhoseDriverDestroysItWhenStoppedSucceeds)
{
  TidyDriver Tidy(B());
  // The list of driver images ends with a null entry; naming the driver makes it the one tried
  // first.
  EFI_HANDLE Drivers[] = {Tidy.ImageHandle(), nullptr};
  ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), Drivers, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Tidy.Child, nullptr);
  // Copied, because the driver's Stop sets its own Child to null during the call below.
  const EFI_HANDLE Child = Tidy.Child;
  // Taking the protocol away stops the driver, whose Stop asks for the same child to be destroyed:
  // the inner call runs inside the outer one, and the outer one must still succeed.
  EXPECT_EQ(Binding_->DestroyChild(Binding_, Child), EFI_SUCCESS);
  // Shows that the driver's Stop did run, so the nested destruction was really exercised.
  EXPECT_EQ(Tidy.Child, nullptr);
  EXPECT_FALSE(B().Protocols().IsValidHandle(Child));
}

} // namespace
} // namespace Host::Test
