/*
 * Implements the per-child side of the managed network protocol: static entry points recover the
 * child from the protocol pointer, check arguments and state, and then work on the child or hand
 * over to MnpService. Incoming frames pass through Wants and then Offer, which completes a posted
 * receive or queues the frame; Receive takes from that queue before it posts a token. Posted
 * receives and queued frames therefore never exist at the same time. Tokens belong to the caller
 * and are given back by storing a status and signalling their event.
 */
#include "MnpChild.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "Clock.h"
#include "Events.h"
#include "MnpService.h"

#include <cstring>

namespace Host {

namespace {

constexpr size_t kHeaderSize = 14;
constexpr size_t kMacSize = 6;

bool IsBroadcast(const UINT8 *Mac)
{
  for (size_t Index = 0; Index < kMacSize; Index++) {
    if (Mac[Index] != 0xFF) {
      return false;
    }
  }
  return true;
}

} // namespace

MnpChild::MnpChild(MnpService &Service, EFI_HANDLE Handle) : Service_(Service), Handle_(Handle)
{
  // From relies on this back pointer: the entry points get only the address of Protocol, the first
  // member of Instance.
  Instance_.Self = this;
  Instance_.Protocol = {GetModeData, Configure, McastIpToMac, Groups, Transmit, Receive, Cancel, Poll};
}

MnpChild::~MnpChild() = default;

MnpChild *MnpChild::From(EFI_MANAGED_NETWORK_PROTOCOL *This)
{
  return This == nullptr ? nullptr : reinterpret_cast<Instance *>(This)->Self;
}

bool MnpChild::InGroup(const UINT8 *Mac) const
{
  for (const auto &Group : Groups_) {
    if (std::memcmp(Group.data(), Mac, kMacSize) == 0) {
      return true;
    }
  }
  return false;
}

bool MnpChild::Wants(const std::vector<UINT8> &Frame, bool ForStation, Flags &Out) const
{
  // The EtherType is big-endian behind the two addresses: bytes 08 00 give 0x0800. A filter of 0
  // lets every type through.
  const UINT16 Type = UINT16((Frame[12] << 8) | Frame[13]);
  if (Config_.ProtocolTypeFilter != 0 && Config_.ProtocolTypeFilter != Type) {
    return false;
  }
  Out = {};
  bool Take = false;
  // Broadcast is tested first because its address also has the group bit set and would otherwise
  // count as multicast.
  if (IsBroadcast(Frame.data())) {
    Out.Broadcast = true;
    Take = Config_.EnableBroadcastReceive;
  } else if ((Frame[0] & 1) != 0) {
    Out.Multicast = true;
    Take = Config_.EnableMulticastReceive && InGroup(Frame.data());
  } else {
    // ForStation is worked out by the service, which compares the destination with the interface's
    // current address.
    Take = ForStation && Config_.EnableUnicastReceive;
  }
  // Promiscuous is flagged only when no ordinary rule took the frame. A multicast frame for a
  // group not joined thus carries both Multicast and Promiscuous.
  if (!Take && Config_.EnablePromiscuousReceive) {
    Out.Promiscuous = true;
    Take = true;
  }
  return Take;
}

void MnpChild::Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, const std::vector<UINT8> &Frame, const Flags &With)
{
  // A failed delivery still completes the token, with RxData null and EFI_OUT_OF_RESOURCES, so the
  // caller is not left waiting; the frame is lost to this child.
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx =
      Service_.MakeDelivery(Frame, With.Broadcast, With.Multicast, With.Promiscuous, Config_.EnableReceiveTimestamps);
  Token->Packet.RxData = Rx;
  Service_.Signal(Token, Rx == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
}

void MnpChild::Offer(const std::vector<UINT8> &Frame, const Flags &With)
{
  if (!Receives_.empty()) {
    // The token leaves the list before it is signalled, so its owner can post the same token again
    // from the notify.
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Receives_.front();
    Receives_.pop_front();
    Complete(Token, Frame, With);
    return;
  }
  // At 128 waiting frames the oldest makes room for the new one, and the loss is counted.
  if (Queue_.size() >= kQueueLimit) {
    Queue_.pop_front();
    QueueDropped_++;
  }
  Queue_.push_back({Frame, With, Service_.Owner().Clock().Now()});
}

void MnpChild::AgeQueue(UINT64 Now)
{
  // The time-out is in microseconds, the clock in 100 ns units.
  const UINT64 Limit = UINT64(Config_.ReceivedQueueTimeoutValue) * 10;
  if (Limit == 0) {
    return;
  }
  // Frames are queued in order of arrival, so checking the front is enough. A time-out of 5000
  // gives a limit of 50000 clock units; a frame exactly that old stays.
  while (!Queue_.empty() && Now - Queue_.front().Arrived > Limit) {
    Queue_.pop_front();
    QueueDropped_++;
  }
}

bool MnpChild::HasReceive(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) const
{
  for (const auto *Posted : Receives_) {
    if (Posted == Token) {
      return true;
    }
  }
  return false;
}

bool MnpChild::AbortTokens(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  bool Found = false;
  for (auto It = Receives_.begin(); It != Receives_.end();) {
    // A null Token matches every posted receive.
    if (Token != nullptr && *It != Token) {
      ++It;
      continue;
    }
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Aborted = *It;
    It = Receives_.erase(It);
    // RxData shares a union with TxData in the token; clearing it shows the caller that no frame
    // came with the abort.
    Aborted->Packet.RxData = nullptr;
    Service_.Signal(Aborted, EFI_ABORTED);
    Found = true;
  }
  // AbortSends stands first so that it runs even when a receive was already found.
  return Service_.AbortSends(*this, Token) || Found;
}

void MnpChild::Reset()
{
  // Tokens are aborted before the state is cleared, so no request outlives the configuration it
  // was posted under.
  AbortTokens(nullptr);
  Queue_.clear();
  Groups_.clear();
  Configured_ = false;
  Config_ = {};
}

EFI_STATUS EFIAPI MnpChild::GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                        EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                        EFI_SIMPLE_NETWORK_MODE *SnpModeData)
{
  MnpChild *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Self->Service_.Snp();
  // The interface's mode is filled in before the configured check, so an unconfigured child gets
  // it too, along with EFI_NOT_STARTED.
  if (SnpModeData != nullptr) {
    // The media state as it is now.
    Snp->GetStatus(Snp, nullptr, nullptr);
    *SnpModeData = *Snp->Mode;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  if (MnpConfigData != nullptr) {
    *MnpConfigData = Self->Config_;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpChild::Configure(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                      EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData)
{
  MnpChild *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  {
    CallbackLevel Level(Self->Service_.Owner().Events());
    // A null configuration is the protocol's way to reset the child, after which most calls return
    // EFI_NOT_STARTED.
    if (MnpConfigData == nullptr) {
      Self->Reset();
    } else {
      // Posted receives stay; queued frames go when the new configuration says so.
      if (MnpConfigData->FlushQueuesOnReset) {
        Self->Queue_.clear();
      }
      Self->Config_ = *MnpConfigData;
      Self->Configured_ = true;
    }
    // The controller's receive filters combine the settings of all configured children, so they
    // are worked out again after either branch.
    Self->Service_.UpdateFilters();
  }
  // The block above ends first, so the level guard is released before the deferred calls run.
  Self->Service_.RunDeferredCalls();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpChild::McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag,
                                         EFI_IP_ADDRESS *IpAddress, EFI_MAC_ADDRESS *MacAddress)
{
  MnpChild *Self = From(This);
  if (Self == nullptr || IpAddress == nullptr || MacAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Ipv6Flag && (IpAddress->v4.Addr[0] & 0xF0) != 0xE0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Self->Service_.Snp();
  return Snp->MCastIpToMac(Snp, Ipv6Flag, IpAddress, MacAddress);
}

EFI_STATUS EFIAPI MnpChild::Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress)
{
  MnpChild *Self = From(This);
  // Joining needs an address, while leaving without one means all groups. Any address given must
  // have the group bit, the lowest bit of its first byte.
  if (Self == nullptr || (JoinFlag && MacAddress == nullptr) ||
      (MacAddress != nullptr && (MacAddress->Addr[0] & 1) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  if (!Self->Config_.EnableMulticastReceive) {
    return EFI_INVALID_PARAMETER;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  auto &Groups = Self->Groups_;
  if (MacAddress == nullptr) {
    Groups.clear();
    Self->Service_.UpdateFilters();
    return EFI_SUCCESS;
  }
  std::array<UINT8, 6> Group;
  std::memcpy(Group.data(), MacAddress->Addr, Group.size());
  // One search serves both directions: a hit makes a join a duplicate, a miss makes a leave fail.
  auto Found = Groups.begin();
  while (Found != Groups.end() && *Found != Group) {
    ++Found;
  }
  if (JoinFlag) {
    if (Found != Groups.end()) {
      return EFI_ALREADY_STARTED;
    }
    Groups.push_back(Group);
  } else {
    if (Found == Groups.end()) {
      return EFI_NOT_FOUND;
    }
    Groups.erase(Found);
  }
  Self->Service_.UpdateFilters();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpChild::Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  MnpChild *Self = From(This);
  if (Self == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  // The header is either left to the service, which then needs a destination, or supplied in full
  // as 14 bytes at the start of the fragments.
  if (Tx->FragmentCount == 0 || (Tx->HeaderLength == 0 && Tx->DestinationAddress == nullptr) ||
      (Tx->HeaderLength != 0 && Tx->HeaderLength != kHeaderSize)) {
    return EFI_INVALID_PARAMETER;
  }
  // Summed in 64 bits: fragment lengths chosen to wrap cannot pass for the frame's size.
  UINT64 Total = 0;
  for (UINT16 Index = 0; Index < Tx->FragmentCount; Index++) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = Tx->FragmentTable[Index];
    if (Fragment.FragmentBuffer == nullptr || Fragment.FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Fragment.FragmentLength;
  }
  // With HeaderLength 14 and DataLength 46 the fragments must add up to exactly 60.
  // MnpService::Send sizes its buffer from these two fields and copies the fragments without
  // checking again.
  if (Total != UINT64(Tx->HeaderLength) + Tx->DataLength) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Self->Service_.Snp();
  // MaxPacketSize limits the payload alone; the header is not counted.
  if (Tx->DataLength > Snp->Mode->MaxPacketSize) {
    return EFI_INVALID_PARAMETER;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  // A token still in flight is refused before its status is touched, since its completion is yet
  // to be written there.
  if (Self->Service_.HasSend(*Self, Token)) {
    return EFI_ACCESS_DENIED;
  }
  Token->Status = EFI_NOT_READY;
  return Self->Service_.Send(*Self, Token);
}

EFI_STATUS EFIAPI MnpChild::Receive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  MnpChild *Self = From(This);
  if (Self == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  bool Completed = false;
  {
    CallbackLevel Level(Self->Service_.Owner().Events());
    if (Self->HasReceive(Token)) {
      return EFI_ACCESS_DENIED;
    }
    Token->Status = EFI_NOT_READY;
    if (!Self->Queue_.empty()) {
      // The frame is moved out before the pop destroys its queue entry.
      QueuedFrame Next = std::move(Self->Queue_.front());
      Self->Queue_.pop_front();
      Self->Complete(Token, Next.Frame, Next.With);
      Completed = true;
    } else {
      Self->Receives_.push_back(Token);
    }
  }
  // Deferred calls matter only if a token was signalled here; a token merely posted has triggered
  // nothing.
  if (Completed) {
    Self->Service_.RunDeferredCalls();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpChild::Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  MnpChild *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  bool Found = false;
  {
    CallbackLevel Level(Self->Service_.Owner().Events());
    Found = Self->AbortTokens(Token);
  }
  // What the cancelled tokens' notifies queued has run when Cancel returns.
  Self->Service_.RunDeferredCalls();
  // Cancelling everything succeeds even if nothing was pending, but a named token has to be found.
  return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MnpChild::Poll(EFI_MANAGED_NETWORK_PROTOCOL *This)
{
  MnpChild *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  // EFI_NOT_READY means that this poll neither received a frame nor completed a transmit.
  return Self->Service_.Poll() ? EFI_SUCCESS : EFI_NOT_READY;
}

} // namespace Host
