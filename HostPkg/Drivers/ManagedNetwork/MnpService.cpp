/*
 * Runs the network interface on behalf of the managed network children. A controller's service
 * owns the interface, the poll timer and the list of frames in flight; a VLAN's service shares the
 * interface and passes transmits, polls and filter updates to its parent. Outgoing data is copied
 * into one frame by Send, tagged for a VLAN, and handed over by Transmit; CollectSent later
 * completes the token. Incoming frames go from Poll through Dispatch, which strips VLAN tags, to
 * the Offer of the right service, and reach callers as Delivery records that live until recycled.
 */
#include "MnpService.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "Clock.h"
#include "Events.h"
#include "MnpChild.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "VlanConfig.h"

#include <cstring>

namespace Host {

namespace {

constexpr UINT32 kHeaderSize = 14;
constexpr UINT32 kVlanTagSize = 4;
constexpr UINT16 kTypeVlan = 0x8100;
constexpr UINT32 kAllFilters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                               EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

} // namespace

MnpService::MnpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_SIMPLE_NETWORK_PROTOCOL *Snp)
    : ChildService(gEfiManagedNetworkProtocolGuid, B, Controller, DriverHandle), Snp_(Snp)
{
  EFI_STATUS Status = Snp_->Start(Snp_);
  // An interface that is already started is fine to use; Initialize follows in either case.
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    Status_ = Status;
    return;
  }
  Status = Snp_->Initialize(Snp_, 0, 0);
  if (EFI_ERROR(Status)) {
    Status_ = Status;
    return;
  }
  // Initialize comes first, as the size depends on the mode data: a MaxPacketSize of 1500 gives
  // 1518 bytes. Poll enlarges the buffer if a frame needs more.
  ReceiveBuffer_.resize(kHeaderSize + Snp_->Mode->MaxPacketSize + 4);
  Events &E = B.Events();
  Status = E.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPollTimer, this, nullptr, &PollTimer_);
  if (!EFI_ERROR(Status)) {
    Status = E.SetTimer(PollTimer_, TimerPeriodic, kPollPeriod);
  }
  // Each step runs only if the one before succeeded, so a single check below covers the timer and
  // both events. Status_ tells the creator of the failure.
  if (!EFI_ERROR(Status)) {
    Status = E.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnArrival, this, nullptr, &Arrival_);
  }
  if (EFI_ERROR(Status)) {
    Status_ = Status;
    return;
  }
  // A controller of this board wakes the service when a frame arrives.
  VOID *Nic = nullptr;
  // Other controllers lack this protocol and rely on the timer or on explicit polls.
  if (!EFI_ERROR(B.Protocols().HandleProtocol(Controller, &gHostNicProtocolGuid, &Nic))) {
    static_cast<HOST_NIC_PROTOCOL *>(Nic)->Device->SetArrivalEvent(Arrival_);
  }
  VlanConfiguration_ = std::make_unique<VlanConfig>(B, *this);
  Status_ = EFI_SUCCESS;
}

MnpService::MnpService(MnpService &Parent, EFI_HANDLE VlanHandle, UINT16 VlanId, UINT8 Priority)
    : ChildService(gEfiManagedNetworkProtocolGuid, Parent.Board_, VlanHandle, Parent.DriverHandle_), Snp_(Parent.Snp_),
      Anchor_(&gEfiDevicePathProtocolGuid), Parent_(&Parent), VlanId_(VlanId), Priority_(Priority)
{
  // Being in the parent's list is what lets Dispatch find this VLAN and lets the parent count its
  // children for filters, ageing and background polling.
  Parent.Vlans_.push_back(this);
  Status_ = EFI_SUCCESS;
}

MnpService::~MnpService()
{
  // A VLAN's service has no timer, arrival event or interface state of its own to undo; it only
  // ends its children and deliveries and leaves the parent.
  if (Parent_ != nullptr) {
    DestroyChildren();
    // The record is the context of its recycle event, so the event is closed before the record is
    // freed.
    for (auto &[Key, Record] : Deliveries_) {
      Board_.Events().CloseEvent(Record->RxData.RecycleEvent);
    }
    Deliveries_.clear();
    std::erase(Parent_->Vlans_, this);
    // The filters are worked out again once this VLAN is off the list, so its children no longer
    // count.
    Parent_->UpdateFilters();
    return;
  }
  // The VLANs' services go while this one is whole.
  VlanConfiguration_.reset();
  VOID *Nic = nullptr;
  // The device is told to forget the arrival event before that event is closed below.
  if (Board_.Protocols().IsValidHandle(Controller_) &&
      !EFI_ERROR(Board_.Protocols().HandleProtocol(Controller_, &gHostNicProtocolGuid, &Nic))) {
    static_cast<HOST_NIC_PROTOCOL *>(Nic)->Device->SetArrivalEvent(nullptr);
  }
  DestroyChildren();
  for (auto &[Key, Record] : Deliveries_) {
    Board_.Events().CloseEvent(Record->RxData.RecycleEvent);
  }
  Deliveries_.clear();
  if (PollTimer_ != nullptr) {
    Board_.Events().CloseEvent(PollTimer_);
  }
  if (Arrival_ != nullptr) {
    Board_.Events().CloseEvent(Arrival_);
  }
  // Shutdown applies only to an initialized interface. Stop comes last, because the protocol
  // requires a started but shut down interface for it.
  if (Snp_->Mode->State == EfiSimpleNetworkInitialized) {
    Snp_->Shutdown(Snp_);
  }
  Snp_->Stop(Snp_);
}

void MnpService::EndChild(MnpChild &Child)
{
  // Reset aborts the child's pending tokens, so no entry in Sends_ still refers to the child once
  // it is gone.
  Child.Reset();
}

void MnpService::ChildEnded()
{
  // The filters may have been wider for the sake of the ended child.
  UpdateFilters();
}

void MnpService::Signal(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status)
{
  Token->Status = Status;
  Board_.Events().SignalEvent(Token->Event);
}

bool MnpService::CollectSent()
{
  bool Completed = false;
  while (TRUE) {
    VOID *Buffer = nullptr;
    // GetStatus hands back one finished transmit buffer per call; null means there are no more.
    if (EFI_ERROR(Snp_->GetStatus(Snp_, nullptr, &Buffer)) || Buffer == nullptr) {
      return Completed;
    }
    for (auto It = Sends_.begin(); It != Sends_.end(); ++It) {
      // The buffer address identifies the send. Frames are held by unique_ptr, so moving list
      // entries leaves their bytes where the device was given them.
      if (It->Frame->data() != Buffer) {
        continue;
      }
      // An aborted send has no child and its token was signalled already, so only its record is
      // dropped.
      if (It->Child != nullptr) {
        Signal(It->Token, EFI_SUCCESS);
        Completed = true;
      }
      Sends_.erase(It);
      break;
    }
  }
}

EFI_STATUS MnpService::Send(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  const bool BuildHeader = Tx->HeaderLength == 0;
  // Both forms come to 14 bytes plus the data: 46 bytes of data make a 60-byte frame, whether the
  // header is built or supplied.
  auto Frame =
      std::make_unique<std::vector<UINT8>>((BuildHeader ? kHeaderSize : 0) + Tx->HeaderLength + Tx->DataLength);
  // With a header still to be built, the fragments hold only data and start behind the gap left
  // for it.
  size_t Offset = BuildHeader ? kHeaderSize : 0;
  for (UINT16 Index = 0; Index < Tx->FragmentCount; Index++) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = Tx->FragmentTable[Index];
    std::memcpy(Frame->data() + Offset, Fragment.FragmentBuffer, Fragment.FragmentLength);
    Offset += Fragment.FragmentLength;
  }
  // On a plain controller the interface itself fills in the missing header.
  if (Parent_ == nullptr) {
    return Transmit(Child, Token, std::move(Frame), BuildHeader);
  }
  // A VLAN's frame: the whole header made here, the tag after the addresses.
  std::vector<UINT8> &F = *Frame;
  if (BuildHeader) {
    // Without a source address from the caller, the interface's current one is used.
    const EFI_MAC_ADDRESS *Source = Tx->SourceAddress != nullptr ? Tx->SourceAddress : &Snp_->Mode->CurrentAddress;
    std::memcpy(F.data(), Tx->DestinationAddress->Addr, 6);
    std::memcpy(F.data() + 6, Source->Addr, 6);
    F[12] = UINT8(Tx->ProtocolType >> 8);
    F[13] = UINT8(Tx->ProtocolType & 0xFF);
  }
  // The priority takes the top three bits and the VLAN id the low twelve: priority 5 and id 100
  // give 0xA064, so the tag is 81 00 A0 64.
  const UINT16 Tci = UINT16((Priority_ << 13) | VlanId_);
  const UINT8 Tag[kVlanTagSize] = {UINT8(kTypeVlan >> 8), UINT8(kTypeVlan & 0xFF), UINT8(Tci >> 8), UINT8(Tci & 0xFF)};
  // The insertion moves the original type behind the tag and may reallocate the bytes, so it has
  // to happen before the interface gets their address.
  F.insert(F.begin() + 12, Tag, Tag + kVlanTagSize);
  // The header is complete now, so the parent is told not to build one, and the send is recorded
  // in the parent's list.
  return Parent_->Transmit(Child, Token, std::move(Frame), false);
}

EFI_STATUS MnpService::Transmit(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token,
                                std::unique_ptr<std::vector<UINT8>> Frame, bool BuildHeader)
{
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  const UINT16 Type = Tx->ProtocolType;
  EFI_STATUS Status = EFI_NOT_READY;
  // The starting status lets the first attempt run. If the interface has no room, finished buffers
  // are collected to free some, and the transmit is tried once more.
  for (int Attempt = 0; Attempt < 2 && Status == EFI_NOT_READY; Attempt++) {
    if (Attempt != 0) {
      CollectSent();
    }
    Status = Snp_->Transmit(Snp_, BuildHeader ? kHeaderSize : 0, Frame->size(), Frame->data(),
                            BuildHeader ? Tx->SourceAddress : nullptr, BuildHeader ? Tx->DestinationAddress : nullptr,
                            BuildHeader ? &Type : nullptr);
  }
  // On failure the token is neither recorded nor signalled; the caller learns of it from the
  // return value alone.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The record keeps the frame alive until GetStatus returns its buffer, as the interface does not
  // copy it.
  Sends_.push_back({&Child, Token, std::move(Frame)});
  return EFI_SUCCESS;
}

bool MnpService::AbortSends(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  if (Parent_ != nullptr) {
    // Sends of a VLAN's children are recorded by the parent, so the search belongs there.
    return Parent_->AbortSends(Child, Token);
  }
  bool Found = false;
  for (PendingSend &Send : Sends_) {
    if (Send.Child != &Child || (Token != nullptr && Send.Token != Token)) {
      continue;
    }
    // The device still holds the frame: the record stays until it gives it back.
    Send.Child = nullptr;
    Signal(Send.Token, EFI_ABORTED);
    Found = true;
  }
  return Found;
}

bool MnpService::HasSend(const MnpChild &Child, const EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) const
{
  if (Parent_ != nullptr) {
    return Parent_->HasSend(Child, Token);
  }
  for (const PendingSend &Send : Sends_) {
    if (Send.Child == &Child && Send.Token == Token) {
      return true;
    }
  }
  return false;
}

std::vector<MnpService *> MnpService::Services()
{
  std::vector<MnpService *> All = {this};
  All.insert(All.end(), Vlans_.begin(), Vlans_.end());
  return All;
}

void MnpService::UpdateFilters()
{
  if (Parent_ != nullptr) {
    Parent_->UpdateFilters();
    return;
  }
  // The filters are rebuilt from scratch across this service and its VLANs, so settings of
  // children that left or were reset drop out by themselves.
  UINT32 Enable = 0;
  std::vector<EFI_MAC_ADDRESS> Groups;
  std::vector<MnpChild *> Configured;
  for (MnpService *Service : Services()) {
    for (const auto &Child : Service->Children_) {
      if (Child->Configured()) {
        Configured.push_back(Child.get());
      }
    }
  }
  for (MnpChild *Child : Configured) {
    const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = Child->Config();
    Enable |= Config.EnableUnicastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_UNICAST : 0;
    Enable |= Config.EnableBroadcastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST : 0;
    Enable |= Config.EnablePromiscuousReceive ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS : 0;
    for (const auto &Group : Child->Groups()) {
      // Several children may join the same group, but it should take only one of the interface's
      // filter slots.
      bool Known = false;
      for (const EFI_MAC_ADDRESS &Have : Groups) {
        Known = Known || std::memcmp(Have.Addr, Group.data(), Group.size()) == 0;
      }
      if (!Known) {
        EFI_MAC_ADDRESS Mac = {};
        std::memcpy(Mac.Addr, Group.data(), Group.size());
        Groups.push_back(Mac);
      }
    }
  }
  const UINT32 Limit = Snp_->Mode->MaxMCastFilterCount;
  // If the interface can filter 16 groups and 17 are wanted, it is set to take all multicast and
  // the list is dropped; MnpChild::Wants still sorts frames by group.
  if (Groups.size() > Limit) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
    Groups.clear();
  } else if (!Groups.empty()) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  Enable &= Snp_->Mode->ReceiveFilterMask;
  // Supported filters that are not wanted are disabled in the same call, and an empty group list
  // resets the multicast filter.
  Snp_->ReceiveFilters(Snp_, Enable, kAllFilters & Snp_->Mode->ReceiveFilterMask & ~Enable, Groups.empty(),
                       Groups.size(), Groups.empty() ? nullptr : Groups.data());
}

EFI_MANAGED_NETWORK_RECEIVE_DATA *MnpService::MakeDelivery(const std::vector<UINT8> &Frame, bool Broadcast,
                                                           bool Multicast, bool Promiscuous, bool Timestamp)
{
  auto Record = std::make_unique<Delivery>();
  Record->Service = this;
  Record->Frame = Frame;
  EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx = Record->RxData;
  // The caller signals this event when done with the data. On failure the record is freed on
  // return.
  if (EFI_ERROR(Board_.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, Record.get(), nullptr,
                                            &Rx.RecycleEvent))) {
    return nullptr;
  }
  if (Timestamp) {
    Board_.RuntimeServices()->GetTime(&Rx.Timestamp, nullptr);
  }
  UINT8 *Bytes = Record->Frame.data();
  Rx.PacketLength = UINT32(Record->Frame.size());
  Rx.HeaderLength = kHeaderSize;
  Rx.AddressLength = 6;
  Rx.DataLength = UINT32(Record->Frame.size() - kHeaderSize);
  Rx.BroadcastFlag = Broadcast;
  Rx.MulticastFlag = Multicast;
  Rx.PromiscuousFlag = Promiscuous;
  Rx.ProtocolType = UINT16((Bytes[12] << 8) | Bytes[13]);
  // These pointers lead into the record's own copy of the frame, so they hold until the recycle
  // event is signalled, whatever happens to the receive buffer.
  Rx.DestinationAddress = Bytes;
  Rx.SourceAddress = Bytes + 6;
  Rx.MediaHeader = Bytes;
  Rx.PacketData = Bytes + kHeaderSize;
  // The raw pointer is taken before the move empties Record; as the map key it lets OnRecycle find
  // the entry.
  Delivery *Key = Record.get();
  Deliveries_[Key] = std::move(Record);
  return &Key->RxData;
}

VOID EFIAPI MnpService::OnRecycle(EFI_EVENT Event, VOID *Context)
{
  auto *Record = static_cast<Delivery *>(Context);
  MnpService &Self = *Record->Service;
  // Record owns nothing but memory, so its event is closed separately; erasing the entry then
  // frees the frame the caller was reading.
  Self.Board_.Events().CloseEvent(Event);
  Self.Deliveries_.erase(Record);
}

void MnpService::Offer(const std::vector<UINT8> &Frame)
{
  const bool ForStation = std::memcmp(Frame.data(), Snp_->Mode->CurrentAddress.Addr, 6) == 0;
  // Several children may take the same frame, and each gets its own copy.
  for (auto &Child : Children_) {
    MnpChild::Flags With;
    if (Child->Configured() && Child->Wants(Frame, ForStation, With)) {
      Child->Offer(Frame, With);
    }
  }
}

void MnpService::Dispatch(const std::vector<UINT8> &Frame)
{
  if (Frame.size() < kHeaderSize || UINT16((Frame[12] << 8) | Frame[13]) != kTypeVlan) {
    Offer(Frame);
    return;
  }
  // Ids have twelve bits, so 0xFFFF cannot be a real one and marks a tag that is cut short. Bytes
  // A0 64 give id 0x064, or 100, with the priority masked off.
  const UINT16 Id = Frame.size() < kHeaderSize + kVlanTagSize ? 0xFFFF : UINT16(((Frame[14] & 0x0F) << 8) | Frame[15]);
  if (Id == 0xFFFF) {
    UnknownVlan_++;
    return;
  }
  // The addresses are kept and the four tag bytes left out, which puts the inner type back at
  // offset 12, where the children look for it.
  std::vector<UINT8> Untagged(Frame.begin(), Frame.begin() + 12);
  Untagged.insert(Untagged.end(), Frame.begin() + 12 + kVlanTagSize, Frame.end());
  // Id 0 only carries a priority (802.1Q): the frame is the controller's own.
  if (Id == 0) {
    Offer(Untagged);
    return;
  }
  for (MnpService *Vlan : Vlans_) {
    if (Vlan->VlanId_ == Id) {
      Vlan->Offer(Untagged);
      return;
    }
  }
  // A tagged frame whose id matches no VLAN is counted and dropped, not passed to the controller's
  // own children.
  UnknownVlan_++;
}

bool MnpService::Poll()
{
  if (Parent_ != nullptr) {
    return Parent_->Poll();
  }
  // A completion's notify may poll again (a child re-posting its receive): once is enough.
  if (Polling_) {
    return false;
  }
  Polling_ = true;
  bool Worked = false;
  {
    CallbackLevel Level(Board_.Events());
    // Finished transmits are collected first and count as work just like received frames.
    Worked = CollectSent();
    std::vector<UINT8> Frame;
    while (TRUE) {
      UINTN Size = ReceiveBuffer_.size();
      const EFI_STATUS Status = Snp_->Receive(Snp_, nullptr, &Size, ReceiveBuffer_.data(), nullptr, nullptr, nullptr);
      // Size now holds the length needed and the frame is still waiting, so a larger buffer and
      // another try will fetch it.
      if (Status == EFI_BUFFER_TOO_SMALL) {
        ReceiveBuffer_.resize(Size);
        continue;
      }
      if (EFI_ERROR(Status)) {
        break;
      }
      Frame.assign(ReceiveBuffer_.begin(), ReceiveBuffer_.begin() + std::ptrdiff_t(Size));
      Dispatch(Frame);
      Worked = true;
    }
    // Ageing follows the receive loop, so it also covers frames that just arrived, using one time
    // for all children.
    const UINT64 Now = Board_.Clock().Now();
    for (MnpService *Service : Services()) {
      for (auto &Child : Service->Children_) {
        Child->AgeQueue(Now);
      }
    }
  }
  // The flag is cleared before the deferred calls, so a poll made from one of them does real work.
  Polling_ = false;
  if (Worked) {
    RunDeferredCalls();
  }
  return Worked;
}

VOID EFIAPI MnpService::OnPollTimer(EFI_EVENT Event, VOID *Context)
{
  auto &Self = *static_cast<MnpService *>(Context);
  for (MnpService *Service : Self.Services()) {
    for (const auto &Child : Service->Children_) {
      // One configured child that allows background polling is enough, since a single poll serves
      // the controller and its VLANs.
      if (Child->Configured() && !Child->Config().DisableBackgroundPolling) {
        Self.Poll();
        return;
      }
    }
  }
}

VOID EFIAPI MnpService::OnArrival(EFI_EVENT Event, VOID *Context)
{
  // Arrival polls regardless of DisableBackgroundPolling, which only the timer checks.
  static_cast<MnpService *>(Context)->Poll();
}

} // namespace Host
