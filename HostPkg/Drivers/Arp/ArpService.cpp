/*
 * Resolves protocol addresses to Ethernet addresses for the service's children, over one cache and
 * one list of pending resolutions. Resolve broadcasts a request and queues the caller's event; a
 * reply arrives through OnFrame and HandlePacket, and Learn stores the sender and completes the
 * matching resolution. Tick repeats unanswered requests, gives up when the retries are spent and
 * drops expired entries. HandlePacket also answers requests for the children's own station
 * addresses.
 */
#include "ArpService.h"

#include "ArpInstance.h"
#include "Board.h"
#include "Clock.h"
#include "Events.h"

#include <cstring>

namespace Host {

namespace {

constexpr UINT16 kTypeArp = 0x0806;
constexpr UINT16 kHwEthernet = 1;
constexpr UINT16 kRequest = 1;
constexpr UINT16 kReply = 2;
constexpr UINT8 kBroadcast[MnpClient::kMacSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Packet fields are in network byte order, high byte first.
UINT16 Read16(const UINT8 *Bytes)
{
  return UINT16((Bytes[0] << 8) | Bytes[1]);
}

} // namespace

ArpService::ArpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
    : ChildService(gEfiArpProtocolGuid, B, Controller, DriverHandle)
{
  Open(kTypeArp, kTimerPeriod);
}

ArpService::~ArpService()
{
  // Closed here, while the cache and the resolutions still exist; they are gone by the time the
  // base class's destructor runs.
  Close();
}

void ArpService::EndChild(ArpInstance &Child)
{
  // Signals the child's waiters and removes the pointers to it from the resolutions before it goes
  // away.
  Child.Reset();
}

ArpService::Entry *ArpService::FindEntry(UINT16 SwType, const UINT8 *Sw, size_t Length)
{
  for (Entry &Known : Cache_) {
    if (Known.SwType == SwType && Known.Sw.size() == Length && std::memcmp(Known.Sw.data(), Sw, Length) == 0) {
      return &Known;
    }
  }
  return nullptr;
}

// Stores an entry, replacing one with the same type and software address in place, and completes
// the resolution waiting for it. In a full cache that holds only static entries the new one is
// dropped.
void ArpService::Learn(Entry NewEntry)
{
  Entry *Known = NewEntry.Sw.empty() ? nullptr : FindEntry(NewEntry.SwType, NewEntry.Sw.data(), NewEntry.Sw.size());
  if (Known != nullptr) {
    *Known = NewEntry;
  } else {
    if (Cache_.size() >= kCacheLimit) {
      // The oldest learnt entry makes room; entries added as static stay.
      auto Oldest = Cache_.begin();
      while (Oldest != Cache_.end() && Oldest->Static) {
        ++Oldest;
      }
      if (Oldest == Cache_.end()) {
        return;
      }
      Cache_.erase(Oldest);
    }
    Cache_.push_back(NewEntry);
  }
  // A deny entry gives waiters no address, and one without a software address matches no target.
  if (NewEntry.Deny || NewEntry.Sw.empty()) {
    return;
  }
  for (auto It = Resolutions_.begin(); It != Resolutions_.end(); ++It) {
    if (It->SwType == NewEntry.SwType && It->Target == NewEntry.Sw) {
      // Resolve keeps at most one resolution per type and target, so the search ends at the first
      // match.
      Complete(*It, NewEntry.Hw.data());
      Resolutions_.erase(It);
      return;
    }
  }
}

// Ends a resolution; a null Hw means it failed and leaves the callers' buffers alone. Each address
// is written before its event is signalled, so that a notify function finds it in place.
void ArpService::Complete(Resolution &Done, const UINT8 *Hw)
{
  for (const Waiter &W : Done.Waiters) {
    if (Hw != nullptr && W.Out != nullptr) {
      std::memcpy(W.Out, Hw, kMacSize);
    }
    Board_.Events().SignalEvent(W.Event);
  }
  Done.Waiters.clear();
}

// Starts a resolution or joins one already running for the same type and target, which keeps the
// retry settings of the instance that began it. With a retry count of 2 the request goes out three
// times, once here and twice from Tick, before it is given up. Without an event the request is
// still sent, but nobody is told of the result.
EFI_STATUS ArpService::Resolve(ArpInstance &By, const std::vector<UINT8> &Target, EFI_EVENT Event, UINT8 *Out)
{
  Resolution *Under = nullptr;
  for (Resolution &R : Resolutions_) {
    if (R.SwType == By.SwAddressType() && R.Target == Target) {
      Under = &R;
      break;
    }
  }
  if (Under == nullptr) {
    const UINT64 Now = Board_.Clock().Now();
    Resolutions_.push_back(
        {Target, By.SwAddressType(), &By, By.RetryCount(), By.RetryTimeOut(), Now + By.RetryTimeOut(), {}});
    Under = &Resolutions_.back();
    SendPacket(kRequest, By, nullptr, Target.data(), kBroadcast);
    RequestsSent_++;
  }
  if (Event != nullptr) {
    Under->Waiters.push_back({&By, Event, Out});
  }
  return EFI_NOT_READY;
}

bool ArpService::CancelWaiters(ArpInstance &By, const UINT8 *Target, EFI_EVENT Event)
{
  bool Found = false;
  for (auto It = Resolutions_.begin(); It != Resolutions_.end();) {
    Resolution &R = *It;
    if (Target != nullptr &&
        (R.SwType != By.SwAddressType() || std::memcmp(R.Target.data(), Target, R.Target.size()) != 0)) {
      ++It;
      continue;
    }
    std::vector<Waiter> Kept;
    bool Removed = false;
    for (const Waiter &W : R.Waiters) {
      if (W.By == &By && (Event == nullptr || W.Event == Event)) {
        Board_.Events().SignalEvent(W.Event);
        Removed = true;
      } else {
        Kept.push_back(W);
      }
    }
    R.Waiters = std::move(Kept);
    Found = Found || Removed;
    // Retries are sent with the station address of R.By, so another instance has to take over when
    // that one leaves. If A began the resolution and A and B wait, cancelling A's request makes B
    // the sender.
    if (R.By == &By && !R.Waiters.empty()) {
      R.By = R.Waiters.front().By;
    }
    if ((Removed && R.Waiters.empty()) || R.By == &By) {
      It = Resolutions_.erase(It);
      continue;
    }
    ++It;
  }
  return Found;
}

ArpInstance *ArpService::StationFor(UINT16 SwType, const UINT8 *Sw, size_t Length)
{
  for (auto &Child : Children_) {
    const std::vector<UINT8> &Station = Child->StationAddress();
    if (Child->Configured() && Child->SwAddressType() == SwType && Station.size() == Length &&
        std::memcmp(Station.data(), Sw, Length) == 0) {
      return Child.get();
    }
  }
  return nullptr;
}

void ArpService::SendPacket(UINT16 Operation, const ArpInstance &From, const UINT8 *TargetHw, const UINT8 *TargetSw,
                            const UINT8 *Destination)
{
  const std::vector<UINT8> &Station = From.StationAddress();
  std::vector<UINT8> P;
  const size_t SwLength = Station.size();
  // An 8-byte header, then hardware and software address of the sender and of the target: 8 + 2 *
  // (6 + 4) = 28 bytes for four-byte addresses. The zero fill stands for the target's hardware
  // address when it is unknown, as in a request.
  P.assign(8 + 2 * (kMacSize + SwLength), 0);
  const UINT8 Header[8] = {0,
                           UINT8(kHwEthernet),
                           UINT8(From.SwAddressType() >> 8),
                           UINT8(From.SwAddressType() & 0xFF),
                           UINT8(kMacSize),
                           UINT8(SwLength),
                           0,
                           UINT8(Operation)};
  std::memcpy(P.data(), Header, sizeof(Header));
  std::memcpy(P.data() + 8, Mac_.data(), kMacSize);
  std::memcpy(P.data() + 8 + kMacSize, Station.data(), SwLength);
  if (TargetHw != nullptr) {
    std::memcpy(P.data() + 8 + kMacSize + SwLength, TargetHw, kMacSize);
  }
  std::memcpy(P.data() + 8 + 2 * kMacSize + SwLength, TargetSw, SwLength);
  Transmit(Destination, kTypeArp, std::move(P));
}

// Checks a received packet, learns its sender and answers it if it asks for a station address of
// this service. Packets that fail a check are dropped silently.
void ArpService::HandlePacket(const UINT8 *P, UINT32 Length)
{
  if (Length < 8) {
    return;
  }
  const UINT16 HwType = Read16(P);
  const UINT16 SwType = Read16(P + 2);
  const UINT8 HwLength = P[4];
  const UINT8 SwLength = P[5];
  const UINT16 Operation = Read16(P + 6);
  // The length check comes before the addresses are read, as SwLength comes from the packet. A
  // longer packet is accepted, since short Ethernet frames are padded.
  if (HwType != kHwEthernet || HwLength != kMacSize || SwLength == 0 ||
      (Operation != kRequest && Operation != kReply) || Length < 8 + 2 * (UINT32(HwLength) + SwLength)) {
    return;
  }
  // Only the protocol types and address lengths some instance was configured with.
  bool Known = false;
  for (const auto &Child : Children_) {
    Known = Known ||
            (Child->Configured() && Child->SwAddressType() == SwType && Child->StationAddress().size() == SwLength);
  }
  const UINT8 *SenderHw = P + 8;
  const UINT8 *SenderSw = SenderHw + kMacSize;
  const UINT8 *TargetSw = SenderSw + SwLength + kMacSize;
  // The lowest bit of the first byte marks a group address, which cannot be a single sender's.
  if (!Known || (SenderHw[0] & 1) != 0) {
    return;
  }
  // Deny entries that name only a hardware address block that sender for any protocol type.
  for (const Entry &Denied : Cache_) {
    if (Denied.Deny && Denied.Sw.empty() && std::memcmp(Denied.Hw.data(), SenderHw, kMacSize) == 0) {
      return;
    }
  }
  ArpInstance *Station = StationFor(SwType, TargetSw, SwLength);
  Entry *Sender = FindEntry(SwType, SenderSw, SwLength);
  if (Sender != nullptr && Sender->Deny) {
    return;
  }
  if (Sender != nullptr && Sender->Static) {
    // Kept as added; a resolution for it was completed then.
  } else if (Sender != nullptr || Station != nullptr) {
    // A known sender is updated from any packet, but an unknown one is added only if the packet is
    // addressed to one of our stations; this keeps other hosts' traffic from filling the cache.
    // The lifetime is that station's, or else the one the entry already had.
    const UINT64 Lifetime = Station != nullptr ? Station->EntryTimeOut() : Sender->Lifetime;
    Entry Learnt;
    Learnt.Sw.assign(SenderSw, SenderSw + SwLength);
    std::memcpy(Learnt.Hw.data(), SenderHw, kMacSize);
    Learnt.SwType = SwType;
    Learnt.Lifetime = Lifetime;
    Learnt.Expires = Board_.Clock().Now() + Lifetime;
    Learn(std::move(Learnt));
  }
  // Reached for static senders too: their entry stays unchanged, but they still get their reply,
  // sent to them alone.
  if (Operation == kRequest && Station != nullptr) {
    SendPacket(kReply, *Station, SenderHw, SenderSw, SenderHw);
  }
}

void ArpService::OnFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx)
{
  HandlePacket(static_cast<const UINT8 *>(Rx.PacketData), Rx.DataLength);
}

// The periodic work: retries or ends the resolutions that are due, then removes expired cache
// entries.
void ArpService::Tick()
{
  const UINT64 Now = Board_.Clock().Now();
  bool Signalled = false;
  for (auto It = Resolutions_.begin(); It != Resolutions_.end();) {
    Resolution &R = *It;
    if (Now < R.NextTry) {
      ++It;
      continue;
    }
    if (R.RetriesLeft > 0) {
      R.RetriesLeft--;
      // Counted from now and not from the missed time, so a late tick sends one request instead of
      // several in a row.
      R.NextTry = Now + R.RetryTimeOut;
      SendPacket(kRequest, *R.By, nullptr, R.Target.data(), kBroadcast);
      RequestsSent_++;
      ++It;
      continue;
    }
    // Given up: the waiters are told, their addresses left as they were.
    Signalled = Signalled || !R.Waiters.empty();
    Complete(R, nullptr);
    It = Resolutions_.erase(It);
  }
  // Static entries and those with an expiry of 0 stay.
  Cache_.remove_if([Now](const Entry &Known) { return !Known.Static && Known.Expires != 0 && Now >= Known.Expires; });
  // Run once, after both lists have been walked, and only if some waiter was told of a failure.
  if (Signalled) {
    RunDeferredCalls();
  }
}

} // namespace Host
