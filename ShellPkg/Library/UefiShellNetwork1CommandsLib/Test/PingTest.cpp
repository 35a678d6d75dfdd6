// ping against a double of an interface's IP service binding, IP child and configuration
// protocols, IPv4 and IPv6: each request the child sends is answered with the
// completions a case scripts, delivered one per Poll while the board's manual clock moves
// on by one timer tick per Poll.
#include "Network1Test.h"

#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/ServiceBinding.h>

#include <array>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <regex>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;
using Address = std::array<UINT8, 16>;

// Both address families share 16 bytes. An IPv4 address fills the first four and leaves the rest
// zero, so it can be compared as a whole array with Destination, of which Transmit4 writes just
// four bytes.
constexpr Address kTarget4 = {10, 9, 0, 1};
constexpr Address kStation4 = {10, 9, 0, 2};
constexpr Address kOther4 = {10, 9, 0, 9};
// This is 2001:db8::1, which the IPv6 cases also give ping as text; the two must change together.
constexpr Address kTarget6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Address kStation6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
// GetData6 reports this address ahead of kStation6, so a command that simply took the first one
// would fail the Station check.
constexpr Address kLinkLocal6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr Address kOther6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
// Goes into the IP header of each reply with data. The IPv6 case for a counted reply looks for it
// as "ttl=64", while the IPv4 pattern expects ttl=0.
constexpr UINT8 kHopLimit = 64;

// One completion of the receive token: a reply from Source, in fragments of the leading
// lengths given and one of the rest, or a status without data.
struct Completion {
  EFI_STATUS Status = EFI_SUCCESS;
  // When false, the token's RxData is null and the completion does not count as one to be
  // recycled.
  bool HasData = true;
  Address Source{};
  Bytes Message;
  // Left empty, the whole message is delivered as one fragment.
  std::vector<UINT32> Fragments;
};

// The echo reply to a request: its bytes with the reply's type and code 0.
Bytes EchoOf(const Bytes &Request, UINT8 Type)
{
  // The sequence and payload bytes stay as they were sent, because a reply is matched against
  // them. The request must hold at least two bytes.
  Bytes Reply = Request;
  Reply[0] = Type;
  Reply[1] = 0;
  return Reply;
}

// The interface: a service binding whose one child at a time answers as the test
// scripts, and a configuration protocol that reports one configured address.
class IpDouble {
public:
  // Fills the protocol tables by position, so the order must follow the members of each protocol.
  // A nullptr slot is a member this double does not provide, and the command must not call it. The
  // records keep a pointer to this object, so it has to stay at its address.
  explicit IpDouble(Board &B, bool Ip6) : Board_(B), Ip6_(Ip6)
  {
    Binding_ = {{CreateChild, DestroyChild}, this};
    Config4_ = {{nullptr, GetData4, nullptr, nullptr}, this};
    Config6_ = {{nullptr, GetData6, nullptr, nullptr}, this};
    Ip4_ = {{nullptr, Configure4, nullptr, nullptr, Transmit4, ReceiveOf, CancelOf, PollOf}, this};
    Ip6_Protocol = {{nullptr, Configure6, nullptr, nullptr, nullptr, Transmit6, ReceiveOf, CancelOf, PollOf}, this};
    // The command signals this event to hand a reply back, and the notification counts it in
    // Recycled.
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRecycle, &Recycled, &Recycle_), EFI_SUCCESS);
    // Nic_ is null here, so the boot services make a new handle that carries the binding and the
    // configuration protocol together, as one interface.
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Nic_, BindingGuid(), &Binding_.Protocol, ConfigGuid(),
                                                     ConfigInterface(), nullptr),
              EFI_SUCCESS);
  }
  ~IpDouble()
  {
    // Takes the same interface pointers that were installed. It comes before the members go, so
    // that no handle is left pointing at a destroyed table.
    gBS->UninstallMultipleProtocolInterfaces(Nic_, BindingGuid(), &Binding_.Protocol, ConfigGuid(), ConfigInterface(),
                                             nullptr);
    gBS->CloseEvent(Recycle_);
  }

  // The completions that answer each request sent.
  std::function<std::vector<Completion>(const Bytes &Request)> Answer;
  // One entry per transmit, its fragments joined in order.
  std::vector<Bytes> Requests;
  // Taken from the packet for IPv4 and from the instance's configuration for IPv6.
  Address Destination{};
  // Written by Configure6 alone; it stays zero on an IPv4 double.
  Address Station{};
  // Created and Destroyed count calls that succeeded, so equal numbers mean that no child was left
  // behind.
  unsigned Created = 0;
  unsigned Destroyed = 0;
  unsigned Recycled = 0;
  // Replies delivered with data, each to be recycled.
  unsigned DeliveredData = 0;

private:
  // Protocol has to be the first member: Of turns the protocol pointer the command passes back
  // into the record around it, and finds the double through Self.
  template <typename T> struct Record {
    T Protocol;
    IpDouble *Self;
  };
  // The storage behind one received packet. The receive data points into Message and the headers,
  // so a delivery may not move or be freed while the command can still read it.
  struct Delivery {
    Bytes Message;
    EFI_IP4_HEADER Header4{};
    EFI_IP6_HEADER Header6{};
    std::vector<UINT64> Rx; // the receive data with its fragment table, aligned
  };

  // The three GUID choices follow Ip6_, so an IPv4 double offers no IPv6 binding at all. The last
  // test depends on that.
  const EFI_GUID *BindingGuid() const
  {
    return Ip6_ ? &gEfiIp6ServiceBindingProtocolGuid : &gEfiIp4ServiceBindingProtocolGuid;
  }
  const EFI_GUID *ConfigGuid() const { return Ip6_ ? &gEfiIp6ConfigProtocolGuid : &gEfiIp4Config2ProtocolGuid; }
  const EFI_GUID *IpGuid() const { return Ip6_ ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid; }
  VOID *ConfigInterface() { return Ip6_ ? (VOID *)&Config6_.Protocol : (VOID *)&Config4_.Protocol; }
  VOID *IpInterface() { return Ip6_ ? (VOID *)&Ip6_Protocol.Protocol : (VOID *)&Ip4_.Protocol; }
  template <typename T> static IpDouble &Of(T *This) { return *reinterpret_cast<Record<T> *>(This)->Self; }

  static VOID EFIAPI CountRecycle(EFI_EVENT, VOID *Context) { ++*static_cast<unsigned *>(Context); }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Handle)
  {
    IpDouble &Self = Of(This);
    EXPECT_EQ(Self.Child_, nullptr) << "one child at a time";
    // Child_ is null at this point, which makes the call create a new handle instead of adding to
    // an existing one.
    EFI_STATUS Status =
        gBS->InstallMultipleProtocolInterfaces(&Self.Child_, Self.IpGuid(), Self.IpInterface(), nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Handle = Self.Child_;
    Self.Created++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Handle)
  {
    IpDouble &Self = Of(This);
    if (Handle != Self.Child_ || Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A failed uninstall leaves Child_ and Destroyed as they were, so the tests' check for one
    // destroyed child catches it.
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Handle, Self.IpGuid(), Self.IpInterface(), nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self.Child_ = nullptr;
    Self.Destroyed++;
    return EFI_SUCCESS;
  }

  // The usual two-call pattern: a null or short buffer gets the needed size and
  // EFI_BUFFER_TOO_SMALL, and a second call with that size gets the data.
  static EFI_STATUS Copy(const VOID *From, UINTN Needed, UINTN *Size, VOID *Data)
  {
    if (Data == nullptr || *Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    *Size = Needed;
    std::memcpy(Data, From, Needed);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetData4(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                    VOID *Data)
  {
    if (Type != Ip4Config2DataTypeInterfaceInfo) {
      return EFI_NOT_FOUND;
    }
    EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
    // Copies 10 bytes, the four characters and their terminator.
    std::memcpy(Info.Name, u"eth0", sizeof(u"eth0"));
    Info.HwAddressSize = 6;
    std::memcpy(Info.StationAddress.Addr, kStation4.data(), 4);
    Info.SubnetMask = {{255, 255, 255, 0}};
    return Copy(&Info, sizeof(Info), Size, Data);
  }
  // Two addresses, link-local first; the address table follows the record.
  static EFI_STATUS EFIAPI GetData6(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size,
                                    VOID *Data)
  {
    if (Type != Ip6ConfigDataTypeInterfaceInfo) {
      return EFI_NOT_FOUND;
    }
    // The size covers the record and two table entries. Copy cannot serve here, because
    // AddressInfo must point into the caller's own buffer.
    const UINTN Needed = sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) + 2 * sizeof(EFI_IP6_ADDRESS_INFO);
    if (Data == nullptr || *Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = static_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Data);
    std::memset(Data, 0, Needed);
    std::memcpy(Info->Name, u"eth0", sizeof(u"eth0"));
    Info->HwAddressSize = 6;
    Info->AddressInfoCount = 2;
    // The table starts right behind the record, so the pointer is good for as long as the caller
    // keeps this buffer in place.
    Info->AddressInfo = reinterpret_cast<EFI_IP6_ADDRESS_INFO *>(Info + 1);
    std::memcpy(Info->AddressInfo[0].Address.Addr, kLinkLocal6.data(), 16);
    Info->AddressInfo[0].PrefixLength = 64;
    std::memcpy(Info->AddressInfo[1].Address.Addr, kStation6.data(), 16);
    Info->AddressInfo[1].PrefixLength = 64;
    *Size = Needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure4(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Config)
  {
    // Protocol 1 is ICMP. A null configuration, which would reset a real instance, is refused.
    return Config != nullptr && Config->DefaultProtocol == 1 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Configure6(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Config)
  {
    // Protocol 58 is ICMPv6.
    if (Config == nullptr || Config->DefaultProtocol != 58) {
      return EFI_INVALID_PARAMETER;
    }
    // The instance's destination applies to every send.
    std::memcpy(Of(This).Station.data(), Config->StationAddress.Addr, 16);
    std::memcpy(Of(This).Destination.data(), Config->DestinationAddress.Addr, 16);
    return EFI_SUCCESS;
  }

  // Records a request and queues its scripted answers, then completes the transmit at once. The
  // answers wait in Pending_ until later Poll calls, so no reply arrives inside the transmit
  // itself.
  template <typename Fragment> void Sent(EFI_EVENT Event, EFI_STATUS *Status, const Fragment *Table, UINT32 Count)
  {
    Bytes Message;
    for (UINT32 Index = 0; Index < Count; Index++) {
      const auto *From = static_cast<const UINT8 *>(Table[Index].FragmentBuffer);
      Message.insert(Message.end(), From, From + Table[Index].FragmentLength);
    }
    Requests.push_back(Message);
    if (Answer) {
      for (Completion &C : Answer(Message)) {
        Pending_.push_back(std::move(C));
      }
    }
    *Status = EFI_SUCCESS;
    // Signalled after the status is set, since whoever waits on the event may read the status
    // straight away.
    gBS->SignalEvent(Event);
  }
  static EFI_STATUS EFIAPI Transmit4(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
  {
    IpDouble &Self = Of(This);
    EFI_IP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    std::memcpy(Self.Destination.data(), Tx->DestinationAddress.Addr, 4);
    // Holds when the first fragment carries the whole message, as the single-fragment request of
    // ping does.
    EXPECT_EQ(Tx->TotalDataLength, Tx->FragmentTable[0].FragmentLength);
    Self.Sent(Token->Event, &Token->Status, Tx->FragmentTable, Tx->FragmentCount);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Transmit6(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token)
  {
    IpDouble &Self = Of(This);
    EFI_IP6_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    // With IPv6 the packet's own destination must stay unspecified; the one checked by the test
    // was stored by Configure6.
    EXPECT_EQ(Address(), std::to_array(Tx->DestinationAddress.Addr)) << "the configured destination applies";
    EXPECT_EQ(Tx->DataLength, Tx->FragmentTable[0].FragmentLength);
    Self.Sent(Token->Event, &Token->Status, Tx->FragmentTable, Tx->FragmentCount);
    return EFI_SUCCESS;
  }
  // Both protocols' tokens share their shape.
  template <typename P, typename T> static EFI_STATUS EFIAPI ReceiveOf(P *This, T *Token)
  {
    return Of(This).Receive(reinterpret_cast<EFI_IP4_COMPLETION_TOKEN *>(Token));
  }
  template <typename P, typename T> static EFI_STATUS EFIAPI CancelOf(P *This, T *Token)
  {
    return Of(This).Cancel(reinterpret_cast<EFI_IP4_COMPLETION_TOKEN *>(Token));
  }
  template <typename P> static EFI_STATUS EFIAPI PollOf(P *This) { return Of(This).Poll(); }

  EFI_STATUS Receive(EFI_IP4_COMPLETION_TOKEN *Token)
  {
    // One receive may be outstanding. A second one before completion or cancel is denied, and the
    // first stays armed.
    if (Armed_ != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    Armed_ = Token;
    return EFI_SUCCESS;
  }
  EFI_STATUS Cancel(EFI_IP4_COMPLETION_TOKEN *Token)
  {
    // Cancels exactly the armed token; a null token is refused as not found.
    if (Token == nullptr || Token != Armed_) {
      return EFI_NOT_FOUND;
    }
    // Disarmed before the event is signalled, so a notification may arm a new receive. The null
    // RxData keeps stale data out of its reach.
    Armed_ = nullptr;
    Token->Status = EFI_ABORTED;
    Token->Packet.RxData = nullptr;
    gBS->SignalEvent(Token->Event);
    return EFI_SUCCESS;
  }
  // One timer tick passes; then the next completion, if a receive waits for it.
  EFI_STATUS Poll()
  {
    Board_.Clock().Advance(Events::TimerTickPeriod);
    Board_.Events().Tick();
    // With nothing to deliver, the poll still moves the clock on, which is how a request without a
    // valid reply reaches its timeout.
    if (Armed_ == nullptr || Pending_.empty()) {
      return EFI_SUCCESS;
    }
    Completion C = std::move(Pending_.front());
    Pending_.erase(Pending_.begin());
    EFI_IP4_COMPLETION_TOKEN *Token = Armed_;
    // Cleared before the signal: the command's notification can then call Receive again for the
    // next completion.
    Armed_ = nullptr;
    Token->Status = C.Status;
    Token->Packet.RxData = C.HasData ? static_cast<EFI_IP4_RECEIVE_DATA *>(Deliver(C)) : nullptr;
    DeliveredData += C.HasData ? 1 : 0;
    gBS->SignalEvent(Token->Event);
    return EFI_SUCCESS;
  }

  // Builds the receive data for one completion in storage owned by Deliveries_, which keeps it
  // until the double is destroyed.
  VOID *Deliver(const Completion &C)
  {
    // Made in its final place first, because pointers to its message and headers are taken below.
    auto &D = Deliveries_.emplace_back();
    D.Message = C.Message;
    std::vector<UINT32> Lengths;
    UINT32 Used = 0;
    for (UINT32 Length : C.Fragments) {
      Lengths.push_back(Length);
      Used += Length;
    }
    // Adds the remainder as a last fragment. For a 16-byte reply with lengths 8 and 4, Used is 12
    // and a third fragment of 4 follows; with no lengths, one fragment of 16. The scripted lengths
    // must not add up to more than the message.
    if (Used < D.Message.size() || Lengths.empty()) {
      Lengths.push_back(UINT32(D.Message.size() - Used));
    }
    // The fragment table is the trailing array of the receive data, so the block's size is the
    // table's offset plus its entries.
    const size_t Table =
        Ip6_ ? OFFSET_OF(EFI_IP6_RECEIVE_DATA, FragmentTable) : OFFSET_OF(EFI_IP4_RECEIVE_DATA, FragmentTable);
    // The added word covers the part lost by the division: 60 bytes give 7 + 1 words, or 64 bytes.
    // UINT64 elements also give the structure its alignment.
    D.Rx.assign((Table + Lengths.size() * sizeof(EFI_IP4_FRAGMENT_DATA)) / sizeof(UINT64) + 1, 0);
    EFI_IP4_FRAGMENT_DATA *Fragments = nullptr;
    if (Ip6_) {
      auto *Rx = reinterpret_cast<EFI_IP6_RECEIVE_DATA *>(D.Rx.data());
      D.Header6.Version = 6;
      D.Header6.NextHeader = 58;
      D.Header6.HopLimit = kHopLimit;
      std::memcpy(D.Header6.SourceAddress.Addr, C.Source.data(), 16);
      std::memcpy(D.Header6.DestinationAddress.Addr, kStation6.data(), 16);
      Rx->RecycleSignal = Recycle_;
      Rx->HeaderLength = sizeof(D.Header6);
      Rx->Header = &D.Header6;
      Rx->DataLength = UINT32(D.Message.size());
      Rx->FragmentCount = UINT32(Lengths.size());
      // An IPv6 fragment entry has the same layout as an IPv4 one, a length and a pointer, so the
      // loop below fills either.
      Fragments = reinterpret_cast<EFI_IP4_FRAGMENT_DATA *>(Rx->FragmentTable);
    } else {
      auto *Rx = reinterpret_cast<EFI_IP4_RECEIVE_DATA *>(D.Rx.data());
      D.Header4.Version = 4;
      // Counted in 32-bit words: 5 words are the 20 bytes of a header without options.
      D.Header4.HeaderLength = 5;
      D.Header4.Protocol = 1;
      D.Header4.TimeToLive = kHopLimit;
      std::memcpy(D.Header4.SourceAddress.Addr, C.Source.data(), 4);
      std::memcpy(D.Header4.DestinationAddress.Addr, kStation4.data(), 4);
      Rx->RecycleSignal = Recycle_;
      Rx->HeaderLength = sizeof(D.Header4);
      Rx->Header = &D.Header4;
      Rx->DataLength = UINT32(D.Message.size());
      Rx->FragmentCount = UINT32(Lengths.size());
      Fragments = Rx->FragmentTable;
    }
    // For lengths 8, 4 and 4 the fragments start at bytes 0, 8 and 12 of the message.
    UINT32 At = 0;
    for (size_t Index = 0; Index < Lengths.size(); Index++) {
      Fragments[Index].FragmentLength = Lengths[Index];
      Fragments[Index].FragmentBuffer = D.Message.data() + At;
      At += Lengths[Index];
    }
    return D.Rx.data();
  }

  Board &Board_;
  bool Ip6_;
  EFI_HANDLE Nic_ = nullptr;
  EFI_HANDLE Child_ = nullptr;
  EFI_EVENT Recycle_ = nullptr;
  Record<EFI_SERVICE_BINDING_PROTOCOL> Binding_{};
  Record<EFI_IP4_CONFIG2_PROTOCOL> Config4_{};
  Record<EFI_IP6_CONFIG_PROTOCOL> Config6_{};
  Record<EFI_IP4_PROTOCOL> Ip4_{};
  Record<EFI_IP6_PROTOCOL> Ip6_Protocol{};
  // The command's token, not owned here; null when no receive is outstanding.
  EFI_IP4_COMPLETION_TOKEN *Armed_ = nullptr;
  // Completions in the order of delivery. They stay queued while no receive is armed.
  std::vector<Completion> Pending_;
  // A list, since its elements keep their addresses when more are added.
  std::list<Delivery> Deliveries_;
};

class PingTest : public Network1Test {
protected:
  // The run's last lines: the statistics, with the Rtt line when a reply counted.
  static std::string Statistics(unsigned Received)
  {
    // Fits runs of a single request: one reply gives 0% loss, none gives 100%. The text stops
    // before the time, which varies.
    return "\r\n1 packets transmitted, " + std::to_string(Received) + " received, " + (Received == 1 ? "0" : "100") +
           "% packet loss, time ";
  }
};

// Runs one request per case and changes one property of a right reply at a time, so a wrong result
// points at the check concerned. Each case has its own interface, gone before the next begins.
TEST_F(PingTest, RepliesCountOnlyWhenTheyAnswerTheRequestSent)
{
  const auto Reply = [](const Bytes &Request) {
    return Completion{EFI_SUCCESS, true, kTarget4, EchoOf(Request, 0), {}};
  };
  const struct {
    const char *Name;
    std::function<std::vector<Completion>(const Bytes &)> Answer;
    bool Counted;
  } Cases[] = {
      {"right reply", [&](const Bytes &R) { return std::vector<Completion>{Reply(R)}; }, true},
      {"wrong sequence",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         // Low byte of the little-endian sequence number: 1 becomes 2.
         C.Message[6]++;
         return std::vector<Completion>{C};
       },
       false},
      {"wrong send tick",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         // First payload byte, right behind the 8-byte ICMP header.
         C.Message[8]++;
         return std::vector<Completion>{C};
       },
       false},
      {"wrong length",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         // Makes the reply 17 bytes long, one more than the request.
         C.Message.push_back(0);
         return std::vector<Completion>{C};
       },
       false},
      {"wrong source",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         C.Source = kOther4;
         return std::vector<Completion>{C};
       },
       false},
      {"destination unreachable",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         // ICMP type 3, where an echo reply has type 0.
         C.Message[0] = 3;
         return std::vector<Completion>{C};
       },
       false},
      {"fragments of 8 and 4 bytes",
       [&](const Bytes &R) {
         Completion C = Reply(R);
         // The remaining 4 of the 16 bytes become a third fragment, so the ICMP header and the
         // payload arrive in separate pieces.
         C.Fragments = {8, 4};
         return std::vector<Completion>{C};
       },
       true},
      {"an error without data, then the reply",
       [&](const Bytes &R) {
         // The first poll with an armed receive delivers the error. The reply needs a later one,
         // so the command must arm its receive again after an error.
         return std::vector<Completion>{{EFI_ICMP_ERROR, false, {}, {}, {}}, Reply(R)};
       },
       true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    IpDouble Nic(B(), false);
    Nic.Answer = Case.Answer;
    EXPECT_EQ(Run({u"ping", u"-n", u"1", u"10.9.0.1"}), SHELL_SUCCESS);
    const std::string Text = Out();
    // Stops the test here if there is no request, because the lines below index into it.
    ASSERT_EQ(Nic.Requests.size(), 1u);
    const Bytes &Request = Nic.Requests[0];
    ASSERT_EQ(Request.size(), 16u);
    EXPECT_EQ(Request[0], 8);
    EXPECT_EQ(Request[4] | Request[5], 0) << "identifier 0";
    EXPECT_EQ(Request[6] | (Request[7] << 8), 1) << "sequence 1, little-endian";
    EXPECT_EQ(Nic.Destination, kTarget4);
    // A search limited to position 0, which tests how the output begins.
    EXPECT_EQ(Text.rfind("Ping 10.9.0.1 16 data bytes.\r\n", 0), 0u) << Text;
    if (Case.Counted) {
      EXPECT_TRUE(std::regex_search(
          Text, std::regex("\r\n16 bytes from 10\\.9\\.0\\.1 : icmp_seq=1 ttl=0 time\\d+~\\d+ms\r\n")))
          << Text;
      EXPECT_NE(Text.find(Statistics(1)), std::string::npos) << Text;
      EXPECT_NE(Text.find("Rtt(round trip time) min="), std::string::npos) << Text;
      EXPECT_EQ(Text.find("timeout"), std::string::npos) << Text;
    } else {
      EXPECT_EQ(Text.find("bytes from"), std::string::npos) << Text;
      EXPECT_NE(Text.find("Echo request sequence 1 timeout.\r\n"), std::string::npos) << Text;
      EXPECT_NE(Text.find(Statistics(0)), std::string::npos) << Text;
      EXPECT_EQ(Text.find("Rtt"), std::string::npos) << Text;
    }
    // Also holds for the rejected replies: ping must hand back the data even when it ignores the
    // message.
    EXPECT_EQ(Nic.Recycled, Nic.DeliveredData) << "every reply with data recycled";
    EXPECT_EQ(Nic.Created, 1u);
    EXPECT_EQ(Nic.Destroyed, 1u);
  }
}

// A counted reply needs both type 129 and the target's address; the two other cases break one of
// these each and end in the timeout.
TEST_F(PingTest, TheIpv6PathSendsType128WithoutChecksumAndCountsAType129Reply)
{
  const auto Reply = [](const Bytes &Request, UINT8 Type, const Address &From) {
    return std::vector<Completion>{{EFI_SUCCESS, true, From, EchoOf(Request, Type), {}}};
  };
  const struct {
    const char *Name;
    UINT8 Type;
    Address Source;
    bool Counted;
  } Cases[] = {
      {"echo reply from the target", 129, kTarget6, true},
      {"an IPv4 echo reply type", 0, kTarget6, false},
      {"from another address", 129, kOther6, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    IpDouble Nic(B(), true);
    Nic.Answer = [&](const Bytes &R) { return Reply(R, Case.Type, Case.Source); };
    EXPECT_EQ(Run({u"ping", u"-_ip6", u"-n", u"1", u"2001:db8::1"}), SHELL_SUCCESS);
    const std::string Text = Out();
    ASSERT_EQ(Nic.Requests.size(), 1u);
    const Bytes &Request = Nic.Requests[0];
    ASSERT_EQ(Request.size(), 16u);
    EXPECT_EQ(Request[0], 128);
    EXPECT_EQ(Request[2] | Request[3], 0) << "the checksum is left to the IPv6 driver";
    EXPECT_EQ(Request[6] | (Request[7] << 8), 1);
    EXPECT_EQ(Nic.Destination, kTarget6);
    // Shows that ping chose the second entry of the address table.
    EXPECT_EQ(Nic.Station, kStation6) << "the global address, not the link-local one";
    if (Case.Counted) {
      EXPECT_NE(Text.find("16 bytes from 2001:db8::1 : icmp_seq=1 ttl=64 time"), std::string::npos) << Text;
      EXPECT_NE(Text.find(Statistics(1)), std::string::npos) << Text;
    } else {
      EXPECT_NE(Text.find("Echo request sequence 1 timeout.\r\n"), std::string::npos) << Text;
      EXPECT_NE(Text.find(Statistics(0)), std::string::npos) << Text;
    }
    EXPECT_EQ(Nic.Destroyed, 1u);
  }
}

// The interface present is IPv4 only, so the IPv6 run finds no binding and ends before it sends or
// prints anything.
TEST_F(PingTest, NoIpv6ServiceBindingEndsWithNothingPrinted)
{
  IpDouble Nic(B(), false);
  EXPECT_EQ(Run({u"ping", u"-_ip6", u"2001:db8::1"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(Nic.Requests.empty());
}

} // namespace
} // namespace Host::Test
