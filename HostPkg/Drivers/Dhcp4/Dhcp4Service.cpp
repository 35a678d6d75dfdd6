/*
 * Drives one DHCPv4 client exchange at a time and keeps the lease it yields. Start and RenewRebind
 * check the caller and hand over to Run, whose Begin sets the phase, its first deadline and sends.
 * From there HandleFrame moves the exchange on with the server's answers, while Tick sends again,
 * gives up or lets the lease expire. State_ decides what Message writes, where SendCurrent sends
 * it and which answers count, so it has to be set before they are called. An exchange finishes in
 * End, which signals the stored event and forgets it.
 */
#include "Dhcp4Service.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "Clock.h"
#include "Dhcp4Instance.h"
#include "Events.h"

#include <cstring>

namespace Host {

namespace {

using Dhcp4::Ipv4;

constexpr UINT16 kTypeIpv4 = 0x0800;
constexpr UINT8 kBroadcastMac[MnpClient::kMacSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Ipv4 kAnywhere = {0, 0, 0, 0};
constexpr Ipv4 kEveryone = {255, 255, 255, 255};
// What the client asks for when its caller did not say.
constexpr UINT8 kDefaultParameters[] = {Dhcp4::kParameterList, 3, Dhcp4::kSubnetMask, Dhcp4::kRouter,
                                        Dhcp4::kDnsServer};
// Options the client writes itself; the caller's copies of them are not sent.
constexpr UINT8 kOwnOptions[] = {Dhcp4::kPad,      Dhcp4::kEnd,     Dhcp4::kMessageType, Dhcp4::kRequestedAddress,
                                 Dhcp4::kServerId, Dhcp4::kOverload};

void Put32(UINT8 *Bytes, UINT32 Value)
{
  // Network byte order: 0x01020304 is written as 01 02 03 04, with shifts of 24, 16, 8 and 0.
  for (int Index = 0; Index < 4; Index++) {
    Bytes[Index] = UINT8(Value >> (24 - 8 * Index));
  }
}

void CopyIp(EFI_IPv4_ADDRESS &To, const Ipv4 &From)
{
  std::memcpy(To.Addr, From.data(), 4);
}

void AddOption(std::vector<UINT8> &Message, UINT8 Code, const UINT8 *Data, UINT8 Length)
{
  Message.push_back(Code);
  Message.push_back(Length);
  Message.insert(Message.end(), Data, Data + Length);
}

bool OwnOption(UINT8 Code)
{
  for (UINT8 Own : kOwnOptions) {
    if (Own == Code) {
      return true;
    }
  }
  return false;
}

} // namespace

Dhcp4Service::Dhcp4Service(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
    : ChildService(gEfiDhcp4ProtocolGuid, B, Controller, DriverHandle), Random_(std::random_device{}())
{
  Open(kTypeIpv4, kTimerPeriod);
}

Dhcp4Service::~Dhcp4Service()
{
  // Closed here because once a base destructor runs, OnFrame, Tick and EndChild no longer reach
  // this class and its members are gone.
  Close();
}

void Dhcp4Service::EndChild(Dhcp4Instance &Child)
{
  // Its exchange ends as Configure(NULL) would end it: nothing is sent.
  Configure(Child, nullptr);
}

void Dhcp4Service::FillModeData(const Dhcp4Instance &By, EFI_DHCP4_MODE_DATA &Mode) const
{
  Mode = {};
  Mode.State = State_;
  // The state and the lease are shared by the children, but a configuration is shown only to the
  // child that made it; another one reads zeros.
  if (Active_ == &By) {
    Mode.ConfigData = By.Config();
  }
  std::memcpy(Mode.ClientMacAddress.Addr, Mac_.data(), kMacSize);
  CopyIp(Mode.ClientAddress, Client_);
  CopyIp(Mode.ServerAddress, Server_);
  CopyIp(Mode.RouterAddress, Router_);
  CopyIp(Mode.SubnetMask, Mask_);
  Mode.LeaseTime = LeaseTime_;
  // Points into Reply_, not to a copy: the next Bind or DropLease changes or empties that buffer,
  // so a caller must not keep the pointer across them.
  Mode.ReplyPacket =
      Reply_.empty() ? nullptr : reinterpret_cast<EFI_DHCP4_PACKET *>(const_cast<UINT8 *>(Reply_.data()));
}

EFI_STATUS Dhcp4Service::Configure(Dhcp4Instance &By, const EFI_DHCP4_CONFIG_DATA *Data)
{
  if (Data == nullptr) {
    // Clearing a child that is not the configured one succeeds without touching the other child's
    // exchange.
    if (Active_ != &By) {
      return EFI_SUCCESS;
    }
    if (Running()) {
      End(Outcome::Aborted, Dhcp4Stopped);
    }
    State_ = Dhcp4Stopped;
    Active_ = nullptr;
    By.Forget();
    return EFI_SUCCESS;
  }
  if (Active_ != nullptr && Active_ != &By) {
    return EFI_ACCESS_DENIED;
  }
  // A running exchange refuses new data even from its own child, since Tries and TimeoutOf read
  // the configuration while it runs.
  if (State_ != Dhcp4Stopped && State_ != Dhcp4Init && State_ != Dhcp4InitReboot && State_ != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  // Kept before Active_ and State_ change, so refused data leaves the service unclaimed and
  // stopped.
  const EFI_STATUS Status = By.Keep(*Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Active_ = &By;
  if (State_ == Dhcp4Stopped) {
    State_ = Dhcp4Init;
  }
  return EFI_SUCCESS;
}

bool Dhcp4Service::Running() const
{
  return State_ == Dhcp4Selecting || State_ == Dhcp4Requesting || State_ == Dhcp4Renewing || State_ == Dhcp4Rebinding;
}

UINT32 Dhcp4Service::Tries() const
{
  const EFI_DHCP4_CONFIG_DATA &Config = Active_->Config();
  const UINT32 Count = State_ == Dhcp4Selecting ? Config.DiscoverTryCount : Config.RequestTryCount;
  return Count == 0 ? kDefaultTries : Count;
}

UINT64 Dhcp4Service::TimeoutOf(UINT32 Try) const
{
  const EFI_DHCP4_CONFIG_DATA &Config = Active_->Config();
  const bool Discover = State_ == Dhcp4Selecting;
  const UINT32 Count = Discover ? Config.DiscoverTryCount : Config.RequestTryCount;
  const UINT32 *Given = Discover ? Config.DiscoverTimeout : Config.RequestTimeout;
  UINT32 Seconds = 64;
  if (Count != 0 && Given != nullptr) {
    // Try stays below Count: Begin passes 0 and Tick checks Tries() first. With a count of 6 and
    // no list the waits are 4, 8, 16, 32, 64 and 64 seconds.
    Seconds = Given[Try];
  } else if (Try < kDefaultTries) {
    Seconds = kDefaultTimeouts[Try];
  }
  return UINT64(Seconds == 0 ? 1 : Seconds) * kSecond;
}

void Dhcp4Service::Begin(EFI_DHCP4_STATE Phase)
{
  // Set first, because TimeoutOf and SendCurrent below choose by it.
  State_ = Phase;
  Try_ = 0;
  // Only a DISCOVER draws a new transaction id. The REQUEST after an offer carries the offer's id
  // on, and a renewal or rebinding reuses the last one.
  if (Phase == Dhcp4Selecting) {
    Xid_ = UINT32(Random_());
  }
  Deadline_ = Board_.Clock().Now() + TimeoutOf(0);
  SendCurrent();
}

void Dhcp4Service::End(Outcome How, EFI_DHCP4_STATE Next)
{
  State_ = Next;
  Outcome_ = How;
  if (Completion_ != nullptr) {
    EFI_EVENT Event = Completion_;
    // Cleared before the signal, so an End reached from the event's notification finds nothing
    // left to signal.
    Completion_ = nullptr;
    Board_.Events().SignalEvent(Event);
  }
}

EFI_STATUS Dhcp4Service::Run(EFI_EVENT CompletionEvent, EFI_DHCP4_STATE Phase)
{
  Events &E = Board_.Events();
  EFI_EVENT Wait = nullptr;
  if (CompletionEvent == nullptr) {
    // A caller without an event gets a private one, which makes both kinds of call the same
    // exchange; it is created before any state changes, so a failure leaves the service as it was.
    const EFI_STATUS Status = E.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Wait);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  {
    CallbackLevel Level(E);
    Outcome_ = Outcome::Running;
    Completion_ = CompletionEvent != nullptr ? CompletionEvent : Wait;
    // A renewal leaves Started_ alone, so the elapsed seconds in its messages still count from the
    // last Start.
    if (Phase == Dhcp4Selecting) {
      Restarts_ = 0;
      Started_ = Board_.Clock().Now();
    }
    Begin(Phase);
  }
  RunDeferredCalls();
  if (CompletionEvent != nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Index = 0;
  // WaitForEvent refuses callers above TPL_APPLICATION, which is why the raised level ends with
  // the block above.
  EFI_STATUS Status = E.WaitForEvent(1, &Wait, &Index);
  if (EFI_ERROR(Status)) {
    // The caller cannot wait here: the exchange does not go on without it.
    CallbackLevel Level(E);
    // Still holding Wait means the exchange has not ended by itself. The event is dropped before
    // End because it is closed below and nobody waits for it.
    if (Completion_ == Wait) {
      Completion_ = nullptr;
      End(Outcome::Aborted, Phase == Dhcp4Selecting ? Dhcp4Init : Dhcp4Bound);
    }
  }
  E.CloseEvent(Wait);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Outcome_) {
  case Outcome::Bound:
    return EFI_SUCCESS;
  case Outcome::Aborted:
    return EFI_ABORTED;
  case Outcome::Failed:
    return Phase == Dhcp4Selecting ? EFI_TIMEOUT : EFI_ABORTED;
  default:
    return EFI_TIMEOUT;
  }
}

EFI_STATUS Dhcp4Service::Start(Dhcp4Instance &By, EFI_EVENT CompletionEvent)
{
  {
    CallbackLevel Level(Board_.Events());
    if (Active_ != &By || State_ == Dhcp4Stopped) {
      // Not started when nobody is configured or the caller itself is stopped; access denied when
      // another child holds the service.
      return Active_ == nullptr || Active_ == &By ? EFI_NOT_STARTED : EFI_ACCESS_DENIED;
    }
    if (State_ != Dhcp4Init && State_ != Dhcp4InitReboot) {
      return EFI_ALREADY_STARTED;
    }
    if (CompletionEvent != nullptr && !Board_.Events().IsValid(CompletionEvent)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Run(CompletionEvent, Dhcp4Selecting);
}

EFI_STATUS Dhcp4Service::RenewRebind(Dhcp4Instance &By, bool Rebind, EFI_EVENT CompletionEvent)
{
  {
    CallbackLevel Level(Board_.Events());
    if (Active_ != &By || State_ == Dhcp4Stopped) {
      return Active_ == nullptr || Active_ == &By ? EFI_NOT_STARTED : EFI_ACCESS_DENIED;
    }
    if (State_ != Dhcp4Bound) {
      return EFI_ACCESS_DENIED;
    }
    if (CompletionEvent != nullptr && !Board_.Events().IsValid(CompletionEvent)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Run(CompletionEvent, Rebind ? Dhcp4Rebinding : Dhcp4Renewing);
}

EFI_STATUS Dhcp4Service::Release(Dhcp4Instance &By)
{
  if (Active_ != &By) {
    return EFI_ACCESS_DENIED;
  }
  if (State_ != Dhcp4Bound && State_ != Dhcp4Renewing && State_ != Dhcp4Rebinding) {
    return EFI_ACCESS_DENIED;
  }
  if (Running()) {
    End(Outcome::Aborted, Dhcp4Bound);
  }
  // With this state set, Message fills in ciaddr because of the RELEASE type alone. The message
  // must be built before DropLease, which zeroes the client and server addresses it carries.
  State_ = Dhcp4Init;
  Xid_ = UINT32(Random_());
  SendFrame(Client_, Server_, ServerMac_.data(), Message(Dhcp4::kRelease));
  DropLease();
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Service::Stop(Dhcp4Instance &By)
{
  if (Active_ != nullptr && Active_ != &By) {
    return EFI_ACCESS_DENIED;
  }
  if (Running()) {
    End(Outcome::Aborted, Dhcp4Stopped);
  }
  State_ = Dhcp4Stopped;
  return EFI_SUCCESS;
}

std::vector<UINT8> Dhcp4Service::Message(UINT8 Type) const
{
  std::vector<UINT8> M(Dhcp4::kMinMessage, 0);
  M[0] = 1; // BOOTREQUEST
  M[1] = 1;
  M[2] = kMacSize;
  Put32(&M[4], Xid_);
  const UINT64 Elapsed = (Board_.Clock().Now() - Started_) / kSecond;
  // Capped before it is split into two bytes: 70000 seconds are sent as FF FF instead of wrapping
  // round to 4464.
  M[8] = UINT8(std::min<UINT64>(Elapsed, 0xFFFF) >> 8);
  M[9] = UINT8(std::min<UINT64>(Elapsed, 0xFFFF) & 0xFF);
  // A client with a lease says so in ciaddr; while it selects it has none.
  const bool Leased = State_ == Dhcp4Renewing || State_ == Dhcp4Rebinding || Type == Dhcp4::kRelease;
  if (Leased) {
    std::memcpy(&M[12], Client_.data(), 4);
  }
  std::memcpy(&M[28], Mac_.data(), kMacSize);
  const UINT8 Cookie[4] = {0x63, 0x82, 0x53, 0x63};
  std::memcpy(&M[Dhcp4::kHeaderSize], Cookie, 4);
  AddOption(M, Dhcp4::kMessageType, &Type, 1);
  if (Type == Dhcp4::kRelease) {
    AddOption(M, Dhcp4::kServerId, Server_.data(), 4);
  } else if (Type == Dhcp4::kRequest && State_ == Dhcp4Requesting) {
    AddOption(M, Dhcp4::kRequestedAddress, Offered_.data(), 4);
    AddOption(M, Dhcp4::kServerId, OfferServer_.data(), 4);
  } else if (Type == Dhcp4::kDiscover && Active_ != nullptr) {
    const EFI_IPv4_ADDRESS &Hint = Active_->Config().ClientAddress;
    if (std::memcmp(Hint.Addr, kAnywhere.data(), 4) != 0) {
      AddOption(M, Dhcp4::kRequestedAddress, Hint.Addr, 4);
    }
  }
  if (Type != Dhcp4::kRelease && Active_ != nullptr) {
    bool Parameters = false;
    for (const std::vector<UINT8> &Option : Active_->Options()) {
      if (!OwnOption(Option[0])) {
        M.insert(M.end(), Option.begin(), Option.end());
        Parameters = Parameters || Option[0] == Dhcp4::kParameterList;
      }
    }
    if (!Parameters) {
      M.insert(M.end(), std::begin(kDefaultParameters), std::end(kDefaultParameters));
    }
  }
  M.push_back(Dhcp4::kEnd);
  // A DISCOVER with the default parameter list and no address hint has 240 + 3 + 5 + 1 = 249 bytes
  // and is filled with zeros, which read as pads, to 300.
  if (M.size() < kMinSent) {
    M.resize(kMinSent, 0);
  }
  return M;
}

void Dhcp4Service::SendCurrent()
{
  switch (State_) {
  case Dhcp4Selecting:
    SendFrame(kAnywhere, kEveryone, kBroadcastMac, Message(Dhcp4::kDiscover));
    break;
  case Dhcp4Requesting:
    SendFrame(kAnywhere, kEveryone, kBroadcastMac, Message(Dhcp4::kRequest));
    break;
  case Dhcp4Renewing:
    // To the server that gave the lease, through the station its acknowledgement came from.
    SendFrame(Client_, Server_, ServerMac_.data(), Message(Dhcp4::kRequest));
    break;
  case Dhcp4Rebinding:
    SendFrame(Client_, kEveryone, kBroadcastMac, Message(Dhcp4::kRequest));
    break;
  default:
    break;
  }
}

void Dhcp4Service::SendFrame(const Ipv4 &Source, const Ipv4 &Destination, const UINT8 *DestinationMac,
                             const std::vector<UINT8> &Dhcp)
{
  Transmit(DestinationMac, kTypeIpv4, Dhcp4::Datagram(Source, Destination, Dhcp));
}

void Dhcp4Service::Bind(const Dhcp4::Reply &R, const UINT8 *Message, size_t Length, const UINT8 *Source)
{
  Client_ = R.YourAddress;
  // The caller must have checked that the server id is present; HandleFrame does so before it
  // binds.
  Server_ = *R.ServerId;
  Mask_ = R.Mask.value_or(Dhcp4::ClassMask(R.YourAddress));
  Router_ = R.Router;
  LeaseTime_ = R.LeaseTime.value_or(0xFFFFFFFF);
  LeaseEnd_.reset();
  if (LeaseTime_ != 0xFFFFFFFF) {
    // Widened before multiplying: in 32 bits a lease longer than 429 seconds would overflow.
    LeaseEnd_ = Board_.Clock().Now() + UINT64(LeaseTime_) * kSecond;
  }
  std::memcpy(ServerMac_.data(), Source, kMacSize);
  Reply_.assign(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4) + Length, 0);
  auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Reply_.data());
  Packet->Size = UINT32(Reply_.size());
  Packet->Length = UINT32(Length);
  std::memcpy(&Packet->Dhcp4, Message, Length);
  // Last, so that whoever is signalled finds the lease and the packet complete.
  End(Outcome::Bound, Dhcp4Bound);
}

void Dhcp4Service::HandleFrame(const UINT8 *Source, const UINT8 *Datagram, size_t Length)
{
  if (!Running()) {
    return;
  }
  const UINT8 *Message = nullptr;
  size_t MessageLength = 0;
  if (!Dhcp4::UdpPayload(Datagram, Length, Message, MessageLength)) {
    return;
  }
  const std::optional<Dhcp4::Reply> R = Dhcp4::ReadReply(Message, MessageLength, Xid_, Mac_.data());
  if (!R) {
    return;
  }
  const bool Usable = !R->BadMask && Dhcp4::UsableLease(R->YourAddress, R->Mask);
  if (State_ == Dhcp4Selecting) {
    if (R->Type != Dhcp4::kOffer || !R->ServerId || !Usable) {
      return;
    }
    // The offer is only remembered here; the lease fields stay untouched until the
    // acknowledgement, and later offers are ignored because the phase has changed.
    Offered_ = R->YourAddress;
    OfferServer_ = *R->ServerId;
    Begin(Dhcp4Requesting);
    return;
  }
  // Requesting answers come from the chosen server; renewing ones from the lease's.
  const Ipv4 &Expected = State_ == Dhcp4Requesting ? OfferServer_ : Server_;
  // A missing server id is tolerated in a NAK but not in an ACK, which needs it to bind. While
  // rebinding, an answer from another server is accepted too.
  const bool FromServer = R->ServerId ? *R->ServerId == Expected : R->Type == Dhcp4::kNak;
  if (!FromServer && State_ != Dhcp4Rebinding) {
    return;
  }
  if (R->Type == Dhcp4::kAck && R->ServerId && Usable) {
    Bind(*R, Message, MessageLength, Source);
    return;
  }
  if (R->Type != Dhcp4::kNak) {
    return;
  }
  if (State_ == Dhcp4Requesting) {
    // Starts over, as often as there are discover tries.
    Restarts_++;
    // Switched before Tries() is asked, so the limit is the discover count. With a count of 2, the
    // first two NAKs start over and the third ends the exchange.
    State_ = Dhcp4Selecting;
    if (Restarts_ > Tries()) {
      End(Outcome::Failed, Dhcp4Init);
      return;
    }
    Begin(Dhcp4Selecting);
    return;
  }
  // The lease is gone.
  DropLease();
  End(Outcome::Failed, Dhcp4Init);
}

void Dhcp4Service::OnFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx)
{
  HandleFrame(static_cast<const UINT8 *>(Rx.SourceAddress), static_cast<const UINT8 *>(Rx.PacketData), Rx.DataLength);
}

void Dhcp4Service::DropLease()
{
  Client_ = Server_ = Router_ = Mask_ = kAnywhere;
  LeaseTime_ = 0;
  LeaseEnd_.reset();
  Reply_.clear();
}

void Dhcp4Service::Tick()
{
  // A lease that ended without being extended is no longer the client's, renewal or not.
  const bool Held = State_ == Dhcp4Bound || State_ == Dhcp4Renewing || State_ == Dhcp4Rebinding;
  // Checked ahead of the retransmissions, so a renewal still waiting for its answer cannot carry
  // the lease past its end.
  if (Held && LeaseEnd_ && Board_.Clock().Now() >= *LeaseEnd_) {
    DropLease();
    if (Running()) {
      End(Outcome::Failed, Dhcp4Init);
      RunDeferredCalls();
    } else {
      State_ = Dhcp4Init;
    }
    return;
  }
  if (!Running() || Board_.Clock().Now() < Deadline_) {
    return;
  }
  // Try_ is the index of the message last sent. With the defaults it goes out at 0, 4, 12 and 28
  // seconds, and at 60 the index reaches 4 and the exchange gives up.
  Try_++;
  if (Try_ < Tries()) {
    Deadline_ = Board_.Clock().Now() + TimeoutOf(Try_);
    SendCurrent();
    return;
  }
  // Given up: a lease being renewed is still held.
  if (State_ == Dhcp4Renewing || State_ == Dhcp4Rebinding) {
    End(Outcome::TimedOut, Dhcp4Bound);
  } else {
    End(Outcome::TimedOut, Dhcp4Init);
  }
  RunDeferredCalls();
}

} // namespace Host
