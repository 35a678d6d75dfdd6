// Delivery of received datagrams to the child instances, and the ageing of what waits.
#include "Delivery.h"

#include "Icmp.h"
#include "Igmp.h"
#include "Input.h"
#include "LinkLayer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Hands each received datagram to the children that accept it. DispatchToInterfaces first queues a
// clone or copy on the Received list of each accepting child, then pairs queued packets with
// waiting receive tokens. A paired packet moves into a wrap on the child's Delivered list, where
// it stays until the user signals the recycle event or the child is detached. RecycleLock guards
// Delivered, since recycling runs from an event notification. Packets still without a token are
// dropped by AgePackets when their life runs out.
IPV4_DELIVERY_PROBE gIpv4DeliveryProbe = nullptr;

namespace {

constexpr UINT32 kMicrosecondsPerSecond = 1000000;

// A child is on two lists at once: AddrLink ties it to its interface, while Link, which AgePackets
// follows, ties it to the service.
IPV4_CHILD_INSTANCE *ChildOnInterface(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_CHILD_INSTANCE, AddrLink);
}

// Clones have their own packet structure but share the data through Vector, so both counts matter.
// DeliverToChild must know this because WrapReceiveData swaps the header in place, which would
// corrupt it for the other holders.
BOOLEAN IsShared(const PACKET_BUFFER *Packet)
{
  return Packet->RefCnt > 1 || Packet->Vector->RefCnt > 1;
}

// HeadLen counts 4-byte words: 5 gives the 20 bytes of a header without options.
UINT32 HeaderLengthOf(const IPV4_HEADER *Header)
{
  return (UINT32)Header->HeadLen * 4;
}

// The header with its options in front of a private copy of the packet, in network
// order, for a raw-data child: the packet the other children share stays as it is.
PACKET_BUFFER *CopyWithHeader(PACKET_BUFFER *Packet, const IPV4_HEADER *Header)
{
  const UINT32 HeadLen = HeaderLengthOf(Header);
  PACKET_BUFFER *Copy = PacketBufferDuplicate(Packet, nullptr, HeadLen);
  if (Copy == NULL) {
    return nullptr;
  }
  // The duplicate was made with HeadLen bytes of head room, so growing at the front by that amount
  // has its space.
  UINT8 *Head = PacketBufferGrow(Copy, HeadLen, TRUE);
  ASSERT(Head != NULL);
  CopyBuffer(Head, Header, HeadLen);
  HeaderToNetworkOrder((IPV4_HEADER *)Head);
  Copy->Ip.Buf = Head;
  return Copy;
}

// A clone (or, for a raw-data child and a datagram with options, a private copy with
// the header in front) on the child's queue, with the child's receive time-out as its
// life.
EFI_STATUS EnqueueForChild(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, BOOLEAN WithHeader)
{
  PACKET_BUFFER *Queued = WithHeader ? CopyWithHeader(Packet, Packet->Ip.Ip4) : PacketBufferClone(Packet);
  if (Queued == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!WithHeader) {
    // WrapReceiveData finds the header through Ip, so the clone must point at it too.
    Queued->Ip = Packet->Ip;
  }
  const UINT32 Timeout = IpInstance->ConfigData.ReceiveTimeout;
  // Rounds microseconds up to whole seconds, the step of AgePackets: 1500000 gives 2. A time-out
  // of 0 gives a life of 0, which AgePackets never counts down, so the packet waits without limit.
  ClipOf(Queued)->Life = (INTN)((Timeout + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
  InsertAtListTail(&IpInstance->Received, &Queued->List);
  return EFI_SUCCESS;
}

// The wrap is freed last because it holds both the packet pointer and the event.
VOID EFIAPI ReleaseWrap(IPV4_RECEIVE_WRAP *Wrap)
{
  PacketBufferRelease(Wrap->Packet);
  gBS->CloseEvent(Wrap->RxData.RecycleSignal);
  PoolFree(Wrap);
}

} // namespace

// Swapping bytes is its own inverse, so the conversion to host order also undoes itself.
IPV4_HEADER *HeaderToNetworkOrder(IPV4_HEADER *Header)
{
  return HeaderToHostOrder(Header);
}

// Decides by configuration first, then protocol, then cast type. It reads the CastType that
// QueueForInterfaceChildren has just set for this interface, so it must not run before that.
BOOLEAN ChildAcceptsPacket(IPV4_CHILD_INSTANCE *IpInstance, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  const EFI_IP4_CONFIG_DATA *Config = &IpInstance->ConfigData;
  if (Config->ReceiveTimeout == 0xFFFFFFFFu) {
    return FALSE;
  }
  if (Config->AcceptPromiscuous) {
    return TRUE;
  }
  UINT8 Protocol = Header->Protocol;
  // A child that did not ask for ICMP itself can still get errors about its own traffic. The
  // protocol compared below is then the one in the quoted IP header: an error quoting a UDP
  // datagram (17) matches a child whose DefaultProtocol is 17, not one with 6. Messages of other
  // ICMP classes keep protocol 1 and fail the comparison.
  if (Protocol == kIcmpProtocol && !Config->AcceptAnyProtocol && Config->DefaultProtocol != kIcmpProtocol) {
    UINT8 Type = 0;
    PacketBufferCopyOut(Packet, 0, 1, &Type);
    if (IcmpClassOf(Type) == ICMP_ERROR_MESSAGE) {
      if (!Config->AcceptIcmpErrors) {
        return FALSE;
      }
      IPV4_ICMP_ERROR_HEAD Icmp;
      if (PacketBufferCopyOut(Packet, 0, sizeof(Icmp), (UINT8 *)&Icmp) < sizeof(Icmp)) {
        return FALSE;
      }
      Protocol = Icmp.IpHead.Protocol;
    }
  }
  if (!Config->AcceptAnyProtocol && Protocol != Config->DefaultProtocol) {
    return FALSE;
  }
  const INTN CastType = ClipOf(Packet)->CastType;
  if (CastType >= IPV4_LOCAL_BROADCAST) {
    return Config->AcceptBroadcast;
  }
  if (CastType == IPV4_MULTICAST) {
    // A child with an explicit configuration on an interface without an address takes multicasts
    // without having joined the group.
    if (!Config->UseDefaultAddress && IpInstance->Interface != NULL && IpInstance->Interface->StationIp == 0) {
      return TRUE;
    }
    // Groups holds addresses in network order, while the header is in host order here.
    const UINT32 Group = ByteSwap32(Header->Dst);
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (IpInstance->Groups[Index] == Group) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS QueueForChild(IPV4_CHILD_INSTANCE *IpInstance, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    return EFI_NOT_STARTED;
  }
  if (!ChildAcceptsPacket(IpInstance, Header, Packet)) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN WithHeader = IpInstance->ConfigData.RawData && HeaderLengthOf(Header) > IPV4_MIN_HEADER_LENGTH;
  return EnqueueForChild(IpInstance, Packet, WithHeader);
}

// Works out what the destination means to this interface and offers the packet to its children.
// Multicast and local broadcast keep their cast type, and an interface without an address treats
// the rest as its own. Otherwise 0 means not addressed here, which only a promiscuous interface
// overrides. Returns how many children queued it.
UINTN QueueForInterfaceChildren(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet,
                                IPV4_LINK_INTERFACE *Interface)
{
  IPV4_PACKET_CLIP *Clip = ClipOf(Packet);
  INTN Local = 0;
  if (Clip->CastType == IPV4_MULTICAST || Clip->CastType == IPV4_LOCAL_BROADCAST) {
    Local = Clip->CastType;
  } else if (Interface->StationIp == 0) {
    Local = IPV4_LOCAL_HOST;
  } else {
    Local = ClassifyForInterface(Header->Dst, Interface);
    if (Local == 0 && Interface->PromiscuousReceive) {
      Local = IPV4_PROMISCUOUS;
    }
  }
  if (Local == 0) {
    return 0;
  }
  // The children read the cast type from the packet itself, so it is replaced for this interface
  // and restored afterwards, before the next interface classifies the same packet.
  const INTN Saved = Clip->CastType;
  Clip->CastType = Local;
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&Interface->IpInstances); !IsHeadNode(&Interface->IpInstances, Link);
       Link = GetNodeAfter(&Interface->IpInstances, Link)) {
    if (!EFI_ERROR(QueueForChild(ChildOnInterface(Link), Header, Packet))) {
      Count++;
    }
  }
  Clip->CastType = Saved;
  return Count;
}

// On success the wrap takes over the packet; on failure the packet remains the caller's. For a
// raw-data child the header and option fields stay zero.
IPV4_RECEIVE_WRAP *WrapReceiveData(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet)
{
  // RxData already contains one fragment entry, so only Views - 1 are added: three views need two
  // more. Counting no views as one keeps the subtraction from wrapping.
  const UINT32 Views = Packet->BlockOpNum == 0 ? 1 : Packet->BlockOpNum;
  IPV4_RECEIVE_WRAP *Wrap =
      (IPV4_RECEIVE_WRAP *)PoolAllocZeroed(sizeof(IPV4_RECEIVE_WRAP) + sizeof(EFI_IP4_FRAGMENT_DATA) * (Views - 1));
  if (Wrap == NULL) {
    return nullptr;
  }
  ResetListHead(&Wrap->Link);
  Wrap->IpInstance = IpInstance;
  Wrap->Packet = Packet;
  // Created before the header is swapped, so a failure leaves the packet in host order and
  // DeliverToChild can try it again later.
  if (EFI_ERROR(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReceiveDataRecycled, Wrap, &Wrap->RxData.RecycleSignal))) {
    PoolFree(Wrap);
    return nullptr;
  }
  EFI_IP4_RECEIVE_DATA *RxData = &Wrap->RxData;
  if (!IpInstance->ConfigData.RawData) {
    IPV4_HEADER *Header = Packet->Ip.Ip4;
    RxData->HeaderLength = HeaderLengthOf(Header);
    RxData->Header = (EFI_IP4_HEADER *)HeaderToNetworkOrder(Header);
    RxData->OptionsLength = RxData->HeaderLength - IPV4_MIN_HEADER_LENGTH;
    RxData->Options = RxData->OptionsLength != 0 ? (UINT8 *)Header + IPV4_MIN_HEADER_LENGTH : nullptr;
  }
  RxData->DataLength = Packet->TotalSize;
  UINT32 Filled = 0;
  for (UINT32 Index = 0; Index < Packet->BlockOpNum; Index++) {
    // Empty views are skipped, so FragmentCount may be lower than BlockOpNum.
    if (Packet->BlockOp[Index].Size == 0) {
      continue;
    }
    RxData->FragmentTable[Filled].FragmentLength = Packet->BlockOp[Index].Size;
    RxData->FragmentTable[Filled].FragmentBuffer = Packet->BlockOp[Index].Head;
    Filled++;
  }
  RxData->FragmentCount = Filled;
  return Wrap;
}

// Runs when the user signals that the data is no longer needed. The wrap leaves Delivered under
// the lock before it is freed, so the list never keeps a freed entry.
VOID EFIAPI OnReceiveDataRecycled(EFI_EVENT Event, VOID *Context)
{
  IPV4_RECEIVE_WRAP *Wrap = (IPV4_RECEIVE_WRAP *)Context;
  IPV4_CHILD_INSTANCE *IpInstance = Wrap->IpInstance;
  // A wrap whose child is gone is on no list.
  if (IpInstance != NULL) {
    if (EFI_ERROR(TplLockTryAcquire(&IpInstance->RecycleLock))) {
      return;
    }
    UnlinkNode(&Wrap->Link);
    TplLockRelease(&IpInstance->RecycleLock);
  }
  ReleaseWrap(Wrap);
}

// Pairs the oldest datagram with the token at the head of the map until either runs out. When
// memory is short, the datagram stays at the head of Received and no token is consumed, so a later
// call can resume there.
EFI_STATUS DeliverToChild(IPV4_CHILD_INSTANCE *IpInstance)
{
  while (!IsListEmpty(&IpInstance->Received) && !KeyValueMapIsEmpty(&IpInstance->RxTokens)) {
    PACKET_BUFFER *Packet = PacketOf(GetFirstNode(&IpInstance->Received));
    IPV4_RECEIVE_WRAP *Wrap = nullptr;
    if (!IsShared(Packet)) {
      Wrap = WrapReceiveData(IpInstance, Packet);
      if (Wrap == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      UnlinkNode(&Packet->List);
    } else {
      const BOOLEAN Raw = IpInstance->ConfigData.RawData;
      PACKET_BUFFER *Copy = PacketBufferDuplicate(Packet, nullptr, Raw ? 0 : IPV4_HEAD_ROOM);
      if (Copy == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (!Raw) {
        const UINT32 HeadLen = HeaderLengthOf(Packet->Ip.Ip4);
        // The header is written into the head room and then trimmed off again. Ip still points at
        // it, while TotalSize and the fragments cover only the payload.
        UINT8 *Head = PacketBufferGrow(Copy, IPV4_HEAD_ROOM, TRUE);
        ASSERT(Head != NULL);
        Copy->Ip.Buf = Head;
        CopyBuffer(Head, Packet->Ip.Ip4, HeadLen);
        PacketBufferTrim(Copy, IPV4_HEAD_ROOM, TRUE);
      }
      Wrap = WrapReceiveData(IpInstance, Copy);
      if (Wrap == NULL) {
        PacketBufferRelease(Copy);
        return EFI_OUT_OF_RESOURCES;
      }
      UnlinkNode(&Packet->List);
      PacketBufferRelease(Packet);
      Packet = Copy;
    }
    // Must happen before the token is signalled: from then on the user may recycle the data, and
    // that unlinks the wrap from this list.
    TplLockAcquire(&IpInstance->RecycleLock);
    InsertAtListHead(&IpInstance->Delivered, &Wrap->Link);
    TplLockRelease(&IpInstance->RecycleLock);

    EFI_IP4_COMPLETION_TOKEN *Token = (EFI_IP4_COMPLETION_TOKEN *)KeyValueMapTakeHead(&IpInstance->RxTokens, nullptr);
    Token->Status = ClipOf(Packet)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

// The result of a child is ignored, so one that runs out of memory does not hold up the others.
EFI_STATUS DeliverInterfacePackets(IPV4_SERVICE_CONTEXT *IpSb, IPV4_LINK_INTERFACE *Interface)
{
  for (LIST_LINK *Link = GetFirstNode(&Interface->IpInstances); !IsHeadNode(&Interface->IpInstances, Link);
       Link = GetNodeAfter(&Interface->IpInstances, Link)) {
    DeliverToChild(ChildOnInterface(Link));
  }
  return EFI_SUCCESS;
}

// Consumes the packet whatever the result. Queueing finishes on all configured interfaces before
// any delivery starts.
EFI_STATUS DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (gIpv4DeliveryProbe != NULL) {
    gIpv4DeliveryProbe(IpSb, Header, Packet);
  }
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Interface = BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
    if (Interface->Configured) {
      Count += QueueForInterfaceChildren(IpSb, Header, Packet, Interface);
    }
  }
  // Released before delivery, because this reference would otherwise make a clone queued for a
  // single child look shared and force a copy.
  PacketBufferRelease(Packet);
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Interface = BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
    if (Interface->Configured) {
      DeliverInterfacePackets(IpSb, Interface);
    }
  }
  return EFI_SUCCESS;
}

VOID ReleaseReceivedDatagrams(IPV4_CHILD_INSTANCE *IpInstance)
{
  while (!IsListEmpty(&IpInstance->Received)) {
    PACKET_BUFFER *Packet = PacketOf(GetFirstNode(&IpInstance->Received));
    UnlinkNode(&Packet->List);
    PacketBufferRelease(Packet);
  }
}

// Has to run before the child is freed, since outstanding wraps point at it. The data stays valid
// for the user.
VOID DetachDeliveredWraps(IPV4_CHILD_INSTANCE *IpInstance)
{
  TplLockAcquire(&IpInstance->RecycleLock);
  while (!IsListEmpty(&IpInstance->Delivered)) {
    IPV4_RECEIVE_WRAP *Wrap = BASE_CR(GetFirstNode(&IpInstance->Delivered), IPV4_RECEIVE_WRAP, Link);
    UnlinkNode(&Wrap->Link);
    ResetListHead(&Wrap->Link);
    Wrap->IpInstance = nullptr;
  }
  TplLockRelease(&IpInstance->RecycleLock);
}

VOID AgePackets(IPV4_SERVICE_CONTEXT *IpSb)
{
  AgeReassemblyTable(&IpSb->ReassemblyTable);
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Children); !IsHeadNode(&IpSb->Children, Link);
       Link = GetNodeAfter(&IpSb->Children, Link)) {
    IPV4_CHILD_INSTANCE *IpInstance = BASE_CR(Link, IPV4_CHILD_INSTANCE, Link);
    LIST_LINK *Entry = GetFirstNode(&IpInstance->Received);
    while (!IsHeadNode(&IpInstance->Received, Entry)) {
      PACKET_BUFFER *Packet = PacketOf(Entry);
      // Taken before the packet may be released, since the link lies inside the packet.
      Entry = GetNodeAfter(&IpInstance->Received, Entry);
      IPV4_PACKET_CLIP *Clip = ClipOf(Packet);
      // A life of 2 becomes 1 on the first call and the packet is dropped on the second.
      if (Clip->Life > 0 && --Clip->Life == 0) {
        UnlinkNode(&Packet->List);
        PacketBufferRelease(Packet);
      }
    }
    AgeTransmitWraps(IpInstance);
  }
}
