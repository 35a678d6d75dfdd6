// Token bookkeeping of the IPv4 protocol instances: Transmit, Receive and Cancel, the
// wraps of queued transmits and their ageing.
#include "Instance.h"

#include "Delivery.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Tracks each transmit and receive token from the call that queues it until its event is
// signalled. A transmit is validated, given a header, and bound to a wrap that is the release
// argument of its packet and its value in TxTokens. Dropping the packet's last reference therefore
// takes the token off the map and signals it, whether the frames went out or were cancelled.
// Receive tokens sit in RxTokens without a value until a delivery or a cancel takes them. The
// protocol entry points work on both maps at TPL_CALLBACK. Ageing reuses the cancel path for wraps
// whose time has run out.
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == sizeof(EXTERNAL_FRAGMENT) &&
                  OFFSET_OF(EFI_IP4_FRAGMENT_DATA, FragmentBuffer) == OFFSET_OF(EXTERNAL_FRAGMENT, Bulk),
              "a transmit's fragment table is wrapped as it is");

namespace {

constexpr UINT32 kMaxDatagram = 65535;
constexpr UINT64 kMicrosecondsPerSecond = 1000000;
// Life of a wrap whose time ran out and whose cancel has run.
constexpr INTN kExpiredLife = -1;
// A value apart from kExpiredLife, so that a wrap already cancelled is not picked again while its
// packet is still referenced.
constexpr INTN kCancelledLife = -2;

BOOLEAN IsBroadcastOn(UINT32 Address, const IPV4_LINK_INTERFACE *Interface)
{
  // Relies on the numeric order of the address classes: everything from IPV4_LOCAL_BROADCAST up
  // counts as a broadcast. The limited broadcast is tested first, without looking at the
  // interface.
  return Address == 0xFFFFFFFFu || ClassifyForInterface(Address, Interface) >= IPV4_LOCAL_BROADCAST;
}

BOOLEAN IsClassAToC(UINT32 Address)
{
  return AddressClassOf(Address) <= 3;
}

// Map visitor for both TxTokens and RxTokens. It reads Token->Event, so the token must be known to
// be non-null before the walk starts.
EFI_STATUS EFIAPI TokenAlreadyQueued(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Context)
{
  const EFI_IP4_COMPLETION_TOKEN *Token = (const EFI_IP4_COMPLETION_TOKEN *)Context;
  const EFI_IP4_COMPLETION_TOKEN *Queued = (const EFI_IP4_COMPLETION_TOKEN *)Item->Key;
  // A shared event counts as a duplicate even when the tokens differ, since one signal could not
  // tell which of the two had completed. The error ends the walk and becomes its result.
  if (Queued == Token || Queued->Event == Token->Event) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// What identifies the frames of one transmit, taken before a cancel that may free its
// wrap.
typedef struct {
  const VOID *Wrap;
  const PACKET_BUFFER *Packet;
} IPV4_TRANSMIT_FRAMES;

// The frames that carry the wrap's datagram: its own packet, the fragments cut from it,
// and the frames of a packet the IPsec hook put in its place.
BOOLEAN FrameOfTransmit(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context)
{
  const IPV4_TRANSMIT_FRAMES *Frames = (const IPV4_TRANSMIT_FRAMES *)Context;
  // The pointers are only compared, never followed, so the test still works for later frames after
  // an earlier cancel has freed the wrap.
  return Token->Context == Frames->Wrap || Token->Packet == Frames->Packet || Token->Context == Frames->Packet;
}

VOID CancelWrapFrames(IPV4_TRANSMIT_WRAP *Wrap)
{
  // Read before the cancel, because the wrap may be gone once CancelLinkFrames has run. An
  // instance without an interface has no frames to look through, and nothing happens.
  IPV4_LINK_INTERFACE *Interface = Wrap->IpInstance->Interface;
  IPV4_TRANSMIT_FRAMES Frames = {Wrap, Wrap->Packet};
  if (Interface != NULL) {
    CancelLinkFrames(Interface, EFI_ABORTED, FrameOfTransmit, &Frames);
  }
}

// Run when the packet's last reference goes.
VOID EFIAPI ReleaseTransmitWrap(VOID *Arg)
{
  IPV4_TRANSMIT_WRAP *Wrap = (IPV4_TRANSMIT_WRAP *)Arg;
  if (Wrap->IpSecRecycleSignal != NULL) {
    gBS->SignalEvent(Wrap->IpSecRecycleSignal);
  }
  // The token leaves the map before its event is signalled, so a handler that queues the same
  // token again is not refused as a duplicate. Nothing is found when QueueTransmit failed to
  // append it, and that is not an error.
  KEY_VALUE_MAP *TxTokens = &Wrap->IpInstance->TxTokens;
  KEY_VALUE_ITEM *Item = KeyValueMapFind(TxTokens, Wrap->Token);
  if (Item != NULL) {
    KeyValueMapRemove(TxTokens, Item, nullptr);
  }
  // Sent is FALSE when QueueTransmit is unwinding a failure. The caller then learns of it from the
  // returned status, and signalling as well would report the same transmit twice.
  if (Wrap->Sent) {
    gBS->SignalEvent(Wrap->Token->Event);
    RunDeferredCalls();
  }
  PoolFree(Wrap);
}

VOID OnChildPacketSent(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                       VOID *Context)
{
  // Token->Status has to be written before the packet is released: that release may run
  // ReleaseTransmitWrap, which signals the event and frees the wrap.
  IPV4_TRANSMIT_WRAP *Wrap = (IPV4_TRANSMIT_WRAP *)Context;
  Wrap->Token->Status = IoStatus;
  // The packet sent: the wrap's own, or the one the IPsec hook made of it, whose
  // release gives back the wrap's.
  PacketBufferRelease(Packet);
}

EFI_STATUS CheckFragments(const EFI_IP4_TRANSMIT_DATA *TxData)
{
  // Summed in 64 bits. ValidateTransmitToken has already capped the total at 65535 and each
  // fragment is held to the total, so even the largest 32-bit count cannot overflow the sum.
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    const EFI_IP4_FRAGMENT_DATA *Fragment = &TxData->FragmentTable[Index];
    if (Fragment->FragmentBuffer == NULL || Fragment->FragmentLength == 0 ||
        Fragment->FragmentLength > TxData->TotalDataLength) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += Fragment->FragmentLength;
  }
  // The lengths must add up exactly. For a total of 100, fragments of 60 and 40 pass, while 60 and
  // 30 are refused.
  return Sum == TxData->TotalDataLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckOverride(const EFI_IP4_OVERRIDE_DATA *Override, const IPV4_LINK_INTERFACE *Interface)
{
  const UINT32 Source = HostOrderOf(&Override->SourceAddress);
  if (!IsClassAToC(Source) || IsBroadcastOn(Source, Interface)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Gateway = HostOrderOf(&Override->GatewayAddress);
  // A zero gateway means that the override names none, so the subnet test below does not apply to
  // it.
  if (Gateway == 0) {
    return EFI_SUCCESS;
  }
  // The gateway must be a direct neighbour. With a 24-bit mask, its upper three bytes must equal
  // those of the station's address.
  const BOOLEAN OnSubnet = (Gateway & Interface->SubnetMask) == (Interface->StationIp & Interface->SubnetMask);
  if (!IsClassAToC(Gateway) || !OnSubnet || IsBroadcastOn(Gateway, Interface)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The header a raw-data child gives in front of its data, read from the first
// fragment; the options stay in the caller's buffer.
EFI_STATUS ReadRawHeader(const EFI_IP4_TRANSMIT_DATA *TxData, IPV4_HEADER *Header, UINT8 **Options, UINT32 *OptLen)
{
  const EFI_IP4_FRAGMENT_DATA *First = &TxData->FragmentTable[0];
  // Checked before the copy, which reads a full minimum header from this one fragment.
  if (First->FragmentLength < IPV4_MIN_HEADER_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  // Works on a copy, so the conversion to host order below leaves the caller's bytes as they were
  // given.
  CopyBuffer(Header, First->FragmentBuffer, IPV4_MIN_HEADER_LENGTH);
  // HeadLen counts 4-byte words: 5 gives 20 bytes and no options, 7 gives 28 bytes and 8 bytes of
  // options. The whole header must lie in the first fragment, because TransmitConfigured later
  // strips it from there by moving one pointer.
  const UINT32 HeadLen = (UINT32)Header->HeadLen * 4;
  if (HeadLen < IPV4_MIN_HEADER_LENGTH || HeadLen > First->FragmentLength) {
    return EFI_INVALID_PARAMETER;
  }
  HeaderToHostOrder(Header);
  // Tested after the conversion, when the flag can be compared in host order. A raw datagram that
  // allows fragmentation is refused.
  if ((Header->Fragment & IPV4_DONT_FRAGMENT) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *OptLen = HeadLen - IPV4_MIN_HEADER_LENGTH;
  *Options = *OptLen != 0 ? (UINT8 *)First->FragmentBuffer + IPV4_MIN_HEADER_LENGTH : nullptr;
  return EFI_SUCCESS;
}

// The header of an ordinary child's datagram, from the transmit data, its override
// data or the child's configuration.
VOID BuildChildHeader(const IPV4_CHILD_INSTANCE *IpInstance, const EFI_IP4_TRANSMIT_DATA *TxData, IPV4_HEADER *Header,
                      UINT32 *Gateway)
{
  // Fields not filled in below stay zero.
  ZeroBuffer(Header, sizeof(*Header));
  Header->Dst = HostOrderOf(&TxData->DestinationAddress);
  const EFI_IP4_OVERRIDE_DATA *Override = TxData->OverrideData;
  BOOLEAN DontFragment;
  // The override replaces the configuration as a whole. A zero in one of its fields is taken as
  // zero and does not fall back to the child's setting.
  if (Override != NULL) {
    Header->Protocol = Override->Protocol;
    Header->Tos = Override->TypeOfService;
    Header->Ttl = Override->TimeToLive;
    DontFragment = Override->DoNotFragment;
    Header->Src = HostOrderOf(&Override->SourceAddress);
    *Gateway = HostOrderOf(&Override->GatewayAddress);
  } else {
    const EFI_IP4_CONFIG_DATA *Config = &IpInstance->ConfigData;
    Header->Protocol = Config->DefaultProtocol;
    Header->Tos = Config->TypeOfService;
    Header->Ttl = Config->TimeToLive;
    DontFragment = Config->DoNotFragment;
    Header->Src = IpInstance->Interface->StationIp;
    *Gateway = 0;
  }
  Header->Fragment = DontFragment ? IPV4_DONT_FRAGMENT : 0;
}

// Wraps the fragments and sends the datagram.
EFI_STATUS QueueTransmit(IPV4_CHILD_INSTANCE *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token,
                         const EFI_IP4_FRAGMENT_DATA *Fragments, UINT32 FragmentCount, IPV4_HEADER *Header,
                         UINT8 *Options, UINT32 OptLen, UINT32 Gateway)
{
  IPV4_TRANSMIT_WRAP *Wrap = (IPV4_TRANSMIT_WRAP *)PoolAllocZeroed(sizeof(IPV4_TRANSMIT_WRAP));
  if (Wrap == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->IpInstance = IpInstance;
  Wrap->Token = Token;
  // Rounded up to whole seconds: 1 microsecond gives a life of 1, 1000000 gives 1 and 1000001
  // gives 2. Zero stays 0, which AgeTransmitWrap never counts down, so such a transmit has no time
  // limit. The 64-bit type keeps the addition from wrapping.
  const UINT64 Timeout = IpInstance->ConfigData.TransmitTimeout;
  Wrap->Life = (INTN)((Timeout + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
  // From here on the packet owns the wrap: its last release runs ReleaseTransmitWrap, which frees
  // it. Only when the packet could not be made is the wrap freed directly.
  Wrap->Packet = PacketBufferWrap((const EXTERNAL_FRAGMENT *)Fragments, FragmentCount, IPV4_HEAD_ROOM, 0,
                                  ReleaseTransmitWrap, Wrap);
  if (Wrap->Packet == NULL) {
    PoolFree(Wrap);
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR(KeyValueMapAppend(&IpInstance->TxTokens, Token, Wrap))) {
    // Sent is still FALSE from the zeroed allocation, so this release frees the wrap without
    // signalling the token.
    PacketBufferRelease(Wrap->Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before the send, so that a packet completed inside the call still signals its event. After
  // a successful send the wrap may already be freed and must not be touched.
  Wrap->Sent = TRUE;
  const EFI_STATUS Status = SendIpv4Packet(IpInstance->Service, IpInstance, Wrap->Packet, Header, Options, OptLen,
                                           Gateway, OnChildPacketSent, Wrap);
  if (EFI_ERROR(Status)) {
    // Cleared before the release, which then takes the token off the map and frees the wrap
    // without a signal.
    Wrap->Sent = FALSE;
    PacketBufferRelease(Wrap->Packet);
  }
  return Status;
}

EFI_STATUS TransmitConfigured(IPV4_CHILD_INSTANCE *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token)
{
  // Comes first, since the interface read below is used to judge override addresses and supplies
  // the source address. A null token on an unmapped child therefore gets EFI_NO_MAPPING.
  if (HasNoMapping(IpInstance)) {
    return EFI_NO_MAPPING;
  }
  IPV4_LINK_INTERFACE *Interface = IpInstance->Interface;
  const BOOLEAN Raw = IpInstance->ConfigData.RawData;
  EFI_STATUS Status = ValidateTransmitToken(Token, Interface, Raw);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Runs after the validation, because the visitor reads the token's event.
  if (EFI_ERROR(KeyValueMapForEach(&IpInstance->TxTokens, TokenAlreadyQueued, Token))) {
    return EFI_ACCESS_DENIED;
  }
  EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  const UINT32 MaxPacketSize = IpInstance->Service->MaxPacketSize;
  IPV4_HEADER Header;
  UINT8 *Options = nullptr;
  UINT32 OptLen = 0;
  UINT32 Gateway = 0;
  if (!Raw) {
    BuildChildHeader(IpInstance, TxData, &Header, &Gateway);
    Options = (UINT8 *)TxData->OptionsBuffer;
    OptLen = TxData->OptionsLength;
    // MaxPacketSize leaves out the minimum header, so only data and padded options are counted.
    // With a limit of 1480, 8 bytes of options leave room for 1472 bytes of data. A datagram that
    // may be fragmented is not held to this limit.
    if ((Header.Fragment & IPV4_DONT_FRAGMENT) != 0 &&
        (UINT64)TxData->TotalDataLength + PaddedOptionsLength(OptLen) > MaxPacketSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return QueueTransmit(IpInstance, Token, TxData->FragmentTable, TxData->FragmentCount, &Header, Options, OptLen,
                         Gateway);
  }
  Status = ReadRawHeader(TxData, &Header, &Options, &OptLen);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole datagram, header included, goes in one frame.
  if ((UINT64)TxData->TotalDataLength > (UINT64)MaxPacketSize + IPV4_MIN_HEADER_LENGTH) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The caller's table is edited in place while the packet is wrapped, and its first entry is put
  // back afterwards, on failure as well. ReadRawHeader made sure that HeadLen fits in the
  // fragment, so the subtraction cannot go below zero.
  EFI_IP4_FRAGMENT_DATA *First = &TxData->FragmentTable[0];
  const EFI_IP4_FRAGMENT_DATA Saved = *First;
  const UINT32 HeadLen = IPV4_MIN_HEADER_LENGTH + OptLen;
  First->FragmentBuffer = (UINT8 *)First->FragmentBuffer + HeadLen;
  First->FragmentLength -= HeadLen;
  // A first fragment that held only the header is left out, unless it is all there is.
  const BOOLEAN SkipFirst = First->FragmentLength == 0 && TxData->FragmentCount > 1;
  Status = QueueTransmit(IpInstance, Token, SkipFirst ? First + 1 : First, TxData->FragmentCount - (SkipFirst ? 1 : 0),
                         &Header, Options, OptLen, 0);
  *First = Saved;
  return Status;
}

EFI_STATUS EFIAPI CancelTransmitToken(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Context)
{
  // A non-null Context picks one token: other items are passed over, and EFI_ABORTED ends a walk
  // at the match. A null Context cancels every item visited.
  if (Context != NULL && Item->Key != Context) {
    return EFI_SUCCESS;
  }
  CancelWrapFrames((IPV4_TRANSMIT_WRAP *)Item->Value);
  return Context != NULL ? EFI_ABORTED : EFI_SUCCESS;
}

VOID AbortReceiveToken(EFI_IP4_COMPLETION_TOKEN *Token)
{
  // The results are stored before the signal, since the handler reads them. Both callers have
  // already taken the token off RxTokens, so the handler may queue it again.
  Token->Status = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  gBS->SignalEvent(Token->Event);
}

// Marks the wrap expired when its life runs out.
EFI_STATUS EFIAPI AgeTransmitWrap(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Context)
{
  IPV4_TRANSMIT_WRAP *Wrap = (IPV4_TRANSMIT_WRAP *)Item->Value;
  // One step is taken for each call of AgeTransmitWraps. A life of 3 goes to 2, then 1, and the
  // third call marks it expired. Zero and the negative marks are left alone.
  if (Wrap->Life > 0 && --Wrap->Life == 0) {
    Wrap->Life = kExpiredLife;
  }
  return EFI_SUCCESS;
}

// Cancels the first expired wrap and ends the walk, since a cancel may complete other
// tokens of the map.
EFI_STATUS EFIAPI CancelExpiredWrap(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Context)
{
  IPV4_TRANSMIT_WRAP *Wrap = (IPV4_TRANSMIT_WRAP *)Item->Value;
  if (Wrap->Life != kExpiredLife) {
    return EFI_SUCCESS;
  }
  // Marked before the cancel, because the cancel may free the wrap. The mark also lets the loop in
  // AgeTransmitWraps end.
  Wrap->Life = kCancelledLife;
  CancelWrapFrames(Wrap);
  return EFI_ABORTED;
}

} // namespace

EFI_STATUS ValidateTransmitToken(const EFI_IP4_COMPLETION_TOKEN *Token, const IPV4_LINK_INTERFACE *Interface,
                                 BOOLEAN Raw)
{
  if (Token == NULL || Token->Event == NULL || Token->Packet.TxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  if (TxData->TotalDataLength == 0 || TxData->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Has to precede CheckFragments, whose sum relies on this bound.
  if (TxData->TotalDataLength > kMaxDatagram) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_STATUS Status = CheckFragments(TxData);
  // Raw data carries its own header and options, which ReadRawHeader checks, so the option and
  // override checks below are for ordinary children only.
  if (EFI_ERROR(Status) || Raw) {
    return Status;
  }
  if (TxData->OptionsLength != 0) {
    if (TxData->OptionsLength > IPV4_MAX_OPTIONS_LENGTH || TxData->OptionsBuffer == NULL ||
        !ValidateIpv4Options((const UINT8 *)TxData->OptionsBuffer, TxData->OptionsLength, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (TxData->OverrideData != NULL) {
    Status = CheckOverride(TxData->OverrideData, Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The padded header counts against the 65535 limit as well: a 20-byte header leaves 65515 bytes
  // for data, and a 60-byte one leaves 65475.
  const UINT32 HeadLen = IPV4_MIN_HEADER_LENGTH + PaddedOptionsLength(TxData->OptionsLength);
  if (HeadLen > IPV4_MAX_HEADER_LENGTH || (UINT64)TxData->TotalDataLength + HeadLen > kMaxDatagram) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ipv4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    return EFI_NOT_STARTED;
  }
  // The raised TPL keeps callbacks at that level from changing the token maps between the
  // duplicate check and the append.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = TransmitConfigured(IpInstance, Token);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ipv4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
{
  if (This == NULL || Token == NULL || Token->Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    Status = EFI_NOT_STARTED;
  } else if (EFI_ERROR(KeyValueMapForEach(&IpInstance->RxTokens, TokenAlreadyQueued, Token))) {
    Status = EFI_ACCESS_DENIED;
  } else {
    // No value is stored, because a receive token needs no wrap. No mapping is asked for either:
    // the token simply waits.
    Status = KeyValueMapAppend(&IpInstance->RxTokens, Token, nullptr);
    if (!EFI_ERROR(Status)) {
      // The token is queued: a delivery that fails for want of memory is tried again
      // at the next arrival, and the token is the stack's until it completes.
      DeliverToChild(IpInstance);
      RunDeferredCalls();
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ipv4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status;
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    Status = EFI_NOT_STARTED;
  } else if (HasNoMapping(IpInstance)) {
    Status = EFI_NO_MAPPING;
  } else {
    Status = CancelChildTokens(IpInstance, Token);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// Cancels one token, or all of the child's when Token is null. TxTokens is searched first and
// RxTokens only if the token was not there. The function does not raise the TPL itself; Ipv4Cancel
// does so before calling it.
EFI_STATUS CancelChildTokens(IPV4_CHILD_INSTANCE *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token)
{
  BOOLEAN Found = FALSE;
  // A cancel completes the packets it cancels and may complete others, which leave the
  // map: the walk is done one cancel at a time.
  if (Token != NULL) {
    KEY_VALUE_ITEM *Item = KeyValueMapFind(&IpInstance->TxTokens, Token);
    if (Item != NULL) {
      Found = TRUE;
      CancelTransmitToken(&IpInstance->TxTokens, Item, Token);
    }
  } else if (IpInstance->Interface != NULL && !KeyValueMapIsEmpty(&IpInstance->TxTokens)) {
    // One pass over the link's frames cancels whatever belongs to this child, instead of walking a
    // map that shrinks under the walk.
    CancelLinkFrames(IpInstance->Interface, EFI_ABORTED, FrameOwnedByInstance, IpInstance);
  }
  if (!Found) {
    if (Token != NULL) {
      KEY_VALUE_ITEM *Item = KeyValueMapFind(&IpInstance->RxTokens, Token);
      if (Item != NULL) {
        Found = TRUE;
        KeyValueMapRemove(&IpInstance->RxTokens, Item, nullptr);
        AbortReceiveToken(Token);
      }
    } else {
      // Takes the head each time rather than walking, so the token is off the map before its event
      // is signalled.
      while (!KeyValueMapIsEmpty(&IpInstance->RxTokens)) {
        AbortReceiveToken((EFI_IP4_COMPLETION_TOKEN *)KeyValueMapTakeHead(&IpInstance->RxTokens, nullptr));
      }
    }
  }
  RunDeferredCalls();
  if (Token != NULL) {
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // After a cancel of everything, success means that both maps are empty. A transmit whose packet
  // is still referenced elsewhere keeps its entry and gives EFI_DEVICE_ERROR.
  return KeyValueMapIsEmpty(&IpInstance->TxTokens) && KeyValueMapIsEmpty(&IpInstance->RxTokens) ? EFI_SUCCESS
                                                                                                : EFI_DEVICE_ERROR;
}

VOID AgeTransmitWraps(IPV4_CHILD_INSTANCE *IpInstance)
{
  KeyValueMapForEach(&IpInstance->TxTokens, AgeTransmitWrap, nullptr);
  // Each pass cancels at most one wrap and starts again from the head, as the map may have
  // changed. Every EFI_ABORTED has turned one expired mark into a cancelled one, so the loop ends.
  while (KeyValueMapForEach(&IpInstance->TxTokens, CancelExpiredWrap, nullptr) == EFI_ABORTED) {
  }
  RunDeferredCalls();
}
