// Link layer over the managed network and ARP.
#include "LinkLayer.h"

#include "Instance.h"
#include "Output.h"

#include <Library/BaseLib.h>
#include <Library/NetLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Moves IPv4 packets between the IP layer and MNP, resolving next hops through the interface's ARP
// child. SendLinkFrame wraps a packet in a token that goes to MNP at once or waits in an ARP queue
// until FinishArpResolution sends or fails it. ArmFrameReceive keeps one receive outstanding per
// interface, and FinishFrameArrival passes the frame up. Events fire at TPL_NOTIFY and only queue
// a deferred call, so completions work on the shared lists at TPL_CALLBACK. Unicast needs an
// address from AssignInterfaceAddress first; the interface lives until ReleaseLinkInterface drops
// its last reference.
static_assert(sizeof(EXTERNAL_FRAGMENT) == sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) &&
                  OFFSET_OF(EXTERNAL_FRAGMENT, Bulk) == OFFSET_OF(EFI_MANAGED_NETWORK_FRAGMENT_DATA, FragmentBuffer),
              "a packet's fragments are the transmit fragment table");

namespace {

constexpr UINT16 kIpv4EtherType = 0x0800;

IPV4_FRAME_SEND_TOKEN *SendTokenOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_FRAME_SEND_TOKEN, Link);
}

IPV4_ARP_WAIT_QUEUE *ArpQueueOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_ARP_WAIT_QUEUE, Link);
}

VOID EFIAPI FinishFrameSent(VOID *Context);
VOID EFIAPI FinishArpResolution(VOID *Context);
VOID EFIAPI FinishFrameArrival(VOID *Context);

// Context is the send token, which must stay allocated until the deferred call has run;
// FinishFrameSent then frees it.
VOID EFIAPI OnFrameSentSignal(EFI_EVENT Event, VOID *Context)
{
  QueueDeferredCall(TPL_CALLBACK, FinishFrameSent, Context);
}

// ARP signals this for an answer, a timeout and a cancel alike; FinishArpResolution tells them
// apart by the queue's Mac.
VOID EFIAPI OnArpDoneSignal(EFI_EVENT Event, VOID *Context)
{
  QueueDeferredCall(TPL_CALLBACK, FinishArpResolution, Context);
}

VOID EFIAPI OnFrameArrivedSignal(EFI_EVENT Event, VOID *Context)
{
  QueueDeferredCall(TPL_CALLBACK, FinishFrameArrival, Context);
}

// Builds the token without sending it. The fragment table points into the packet's blocks and no
// reference is taken, so the packet must outlive the token. DstMac stays zero until the caller
// resolves it. Returns null when memory or the event cannot be had.
IPV4_FRAME_SEND_TOKEN *MakeFrameSendToken(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance,
                                          PACKET_BUFFER *Packet, IPV4_FRAME_CALLBACK Callback, VOID *Context,
                                          IPV4_SERVICE_CONTEXT *IpSb)
{
  const UINT32 Views = Packet->BlockOpNum;
  // The structure already holds one fragment entry, so a packet of 3 blocks needs room for 2 more.
  // The packet must have at least one block, or Views - 1 wraps.
  const UINTN Size = sizeof(IPV4_FRAME_SEND_TOKEN) + (UINTN)(Views - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA);
  IPV4_FRAME_SEND_TOKEN *Token = (IPV4_FRAME_SEND_TOKEN *)PoolAllocZeroed(Size);
  if (Token == NULL) {
    return nullptr;
  }
  Token->Signature = IPV4_FRAME_SEND_SIGNATURE;
  ResetListHead(&Token->Link);
  Token->Interface = Interface;
  Token->IpSb = IpSb;
  Token->IpInstance = IpInstance;
  Token->Callback = Callback;
  Token->Packet = Packet;
  Token->Context = Context;
  CopyBuffer(&Token->SrcMac, &Interface->MacAddress, sizeof(Token->SrcMac));

  EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData = &Token->MnpTxData;
  // MNP gets pointers to both addresses, so they are kept in the token and last as long as the
  // transmit.
  TxData->DestinationAddress = &Token->DstMac;
  TxData->SourceAddress = &Token->SrcMac;
  TxData->ProtocolType = kIpv4EtherType;
  TxData->DataLength = Packet->TotalSize;
  // Zero leaves the media header to MNP, which builds it from the two addresses and the protocol
  // type.
  TxData->HeaderLength = 0;
  UINT32 Count = Views;
  EFI_STATUS Status = PacketBufferFragments(Packet, (EXTERNAL_FRAGMENT *)TxData->FragmentTable, &Count);
  ASSERT_EFI_ERROR(Status);
  TxData->FragmentCount = (UINT16)Count;

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameSentSignal, Token, &Token->MnpToken.Event);
  if (EFI_ERROR(Status)) {
    PoolFree(Token);
    return nullptr;
  }
  Token->MnpToken.Status = EFI_NOT_READY;
  Token->MnpToken.Packet.TxData = TxData;
  return Token;
}

VOID DropFrameSendToken(IPV4_FRAME_SEND_TOKEN *Token)
{
  gBS->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
}

// Appends the token to SentFrames and hands it to MNP; on failure it is unlinked again
// and the error returned.
EFI_STATUS TransmitFrame(IPV4_FRAME_SEND_TOKEN *Token)
{
  IPV4_LINK_INTERFACE *Interface = Token->Interface;
  // Linked before the call, because the frame may complete before Transmit returns and
  // FinishFrameSent unlinks it.
  InsertAtListTail(&Interface->SentFrames, &Token->Link);
  const EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    UnlinkNode(&Token->Link);
    ResetListHead(&Token->Link);
  }
  return Status;
}

// Ends a frame that MNP accepted, whether sent or cancelled. The unlink works for either list the
// token can be on, SentFrames or the waiting list in CancelLinkFrames.
VOID EFIAPI FinishFrameSent(VOID *Context)
{
  IPV4_FRAME_SEND_TOKEN *Token = (IPV4_FRAME_SEND_TOKEN *)Context;
  ASSERT(Token->Signature == IPV4_FRAME_SEND_SIGNATURE);
  UnlinkNode(&Token->Link);
  Token->Callback(Token->IpInstance, Token->Packet, Token->MnpToken.Status, 0, Token->Context);
  DropFrameSendToken(Token);
}

// NextHop arrives in host order and is kept in network order, as ARP takes it and SendLinkFrame
// compares it. Mac starts as zero, which later stands for no answer.
IPV4_ARP_WAIT_QUEUE *MakeArpWaitQueue(IPV4_LINK_INTERFACE *Interface, UINT32 NextHop)
{
  IPV4_ARP_WAIT_QUEUE *Queue = (IPV4_ARP_WAIT_QUEUE *)PoolAllocZeroed(sizeof(IPV4_ARP_WAIT_QUEUE));
  if (Queue == NULL) {
    return nullptr;
  }
  Queue->Signature = IPV4_ARP_QUEUE_SIGNATURE;
  ResetListHead(&Queue->Link);
  ResetListHead(&Queue->Frames);
  Queue->Interface = Interface;
  Queue->NextHop = ByteSwap32(NextHop);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnArpDoneSignal, Queue, &Queue->OnResolved))) {
    PoolFree(Queue);
    return nullptr;
  }
  return Queue;
}

// Completes with IoStatus the frames that Predicate picks, or all of them when there is none. They
// never reached MNP, so no event will report them and the callback is run here. The queue stays,
// even if it ends up empty.
VOID CancelQueuedFrames(IPV4_ARP_WAIT_QUEUE *Queue, EFI_STATUS IoStatus, IPV4_FRAME_PREDICATE Predicate, VOID *Context)
{
  LIST_LINK *Link = GetFirstNode(&Queue->Frames);
  while (!IsHeadNode(&Queue->Frames, Link)) {
    // Fetched first, because the token that contains Link may be freed below.
    LIST_LINK *Next = GetNodeAfter(&Queue->Frames, Link);
    IPV4_FRAME_SEND_TOKEN *Token = SendTokenOf(Link);
    if (Predicate == NULL || Predicate(Token, Context)) {
      UnlinkNode(Link);
      Token->Callback(Token->IpInstance, Token->Packet, IoStatus, 0, Token->Context);
      DropFrameSendToken(Token);
    }
    Link = Next;
  }
}

// The queue must be off ArpQues already, as nothing here unlinks it. IoStatus reaches only the
// frames still waiting.
VOID DropArpWaitQueue(IPV4_ARP_WAIT_QUEUE *Queue, EFI_STATUS IoStatus)
{
  CancelQueuedFrames(Queue, IoStatus, nullptr, nullptr);
  gBS->CloseEvent(Queue->OnResolved);
  PoolFree(Queue);
}

// A /32 interface's next hop did not answer: its frames go to the gateway of the route
// that produced the next hop, once.
EFI_STATUS SendQueueViaDefaultRoute(IPV4_ARP_WAIT_QUEUE *Queue)
{
  IPV4_LINK_INTERFACE *Interface = Queue->Interface;
  const UINT32 NextHop = ByteSwap32(Queue->NextHop);
  // Frames waiting for one address may belong to children with different routing tables, so each
  // is looked up on its own: first in its child's table, then in the service's default one.
  while (!IsListEmpty(&Queue->Frames)) {
    IPV4_FRAME_SEND_TOKEN *Token = SendTokenOf(GetFirstNode(&Queue->Frames));
    UnlinkNode(&Token->Link);
    IPV4_ROUTING_CACHE_ENTRY *Entry = nullptr;
    if (Token->IpInstance != NULL && Token->IpInstance->RouteTable != NULL) {
      Entry = LookupRouteCache(Token->IpInstance->RouteTable, NextHop, Interface->StationIp);
    }
    if (Entry == NULL && Token->IpSb != NULL && Token->IpSb->DefaultRouteTable != NULL) {
      Entry = LookupRouteCache(Token->IpSb->DefaultRouteTable, NextHop, Interface->StationIp);
    }
    EFI_STATUS Status = EFI_NO_MAPPING;
    // A route whose next hop is the address that just failed offers no other way, so the frame
    // fails instead of asking ARP for it again.
    if (Entry != NULL && Entry->Tag != NULL && Entry->Tag->NextHop != NextHop) {
      const UINT32 Gateway = Entry->Tag->NextHop;
      // The cache entry is changed as well, so its next user gets the gateway and not the silent
      // address.
      Entry->NextHop = Gateway;
      // This makes a new token for the same packet and callback. On success the old token is
      // therefore dropped without its callback, which would otherwise run twice.
      Status = SendLinkFrame(Token->Interface, Token->IpInstance, Token->Packet, Gateway, Token->Callback,
                             Token->Context, Token->IpSb);
    }
    if (Entry != NULL) {
      ReleaseRouteCacheEntry(Entry);
    }
    // The first failure ends the loop. Frames not yet tried stay in the queue, and
    // DropArpWaitQueue completes them with the status returned here.
    if (EFI_ERROR(Status)) {
      Token->Callback(Token->IpInstance, Token->Packet, EFI_NO_MAPPING, 0, Token->Context);
      DropFrameSendToken(Token);
      return EFI_NO_MAPPING;
    }
    DropFrameSendToken(Token);
  }
  return EFI_SUCCESS;
}

// Never reads past the address array, whatever Size says; a Size of 0 yields TRUE.
BOOLEAN IsMacZero(const EFI_MAC_ADDRESS *Mac, UINT32 Size)
{
  for (UINT32 Index = 0; Index < Size && Index < sizeof(Mac->Addr); Index++) {
    if (Mac->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID EFIAPI FinishArpResolution(VOID *Context)
{
  IPV4_ARP_WAIT_QUEUE *Queue = (IPV4_ARP_WAIT_QUEUE *)Context;
  ASSERT(Queue->Signature == IPV4_ARP_QUEUE_SIGNATURE);
  IPV4_LINK_INTERFACE *Interface = Queue->Interface;
  // Taken off the list before frames are sent or callbacks run, so that a new SendLinkFrame cannot
  // add a frame to a queue about to be freed.
  UnlinkNode(&Queue->Link);
  if (IsMacZero(&Queue->Mac, Interface->HwAddressSize)) {
    EFI_STATUS Status = EFI_NO_MAPPING;
    // With this mask no other address is on the station's own subnet, so the route's gateway is
    // tried before the frames are failed.
    if (Interface->SubnetMask == 0xFFFFFFFFu) {
      Status = SendQueueViaDefaultRoute(Queue);
    }
    DropArpWaitQueue(Queue, Status);
    return;
  }
  while (!IsListEmpty(&Queue->Frames)) {
    IPV4_FRAME_SEND_TOKEN *Token = SendTokenOf(GetFirstNode(&Queue->Frames));
    UnlinkNode(&Token->Link);
    CopyBuffer(&Token->DstMac, &Queue->Mac, sizeof(Token->DstMac));
    const EFI_STATUS Status = TransmitFrame(Token);
    // The sender was told EFI_SUCCESS when the frame was queued, so a failure now can reach it
    // only through the callback.
    if (EFI_ERROR(Status)) {
      Token->Callback(Token->IpInstance, Token->Packet, Status, 0, Token->Context);
      DropFrameSendToken(Token);
    }
  }
  DropArpWaitQueue(Queue, EFI_SUCCESS);
}

// Serves a single receive. The token is freed when the receive ends without a usable frame, or
// else together with the packet laid over the frame.
IPV4_FRAME_RECEIVE_TOKEN *MakeFrameReceiveToken(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance,
                                                IPV4_FRAME_CALLBACK Callback, VOID *Context)
{
  IPV4_FRAME_RECEIVE_TOKEN *Token = (IPV4_FRAME_RECEIVE_TOKEN *)PoolAllocZeroed(sizeof(IPV4_FRAME_RECEIVE_TOKEN));
  if (Token == NULL) {
    return nullptr;
  }
  Token->Signature = IPV4_FRAME_RECEIVE_SIGNATURE;
  Token->Interface = Interface;
  Token->IpInstance = IpInstance;
  Token->Callback = Callback;
  Token->Context = Context;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameArrivedSignal, Token, &Token->MnpToken.Event))) {
    PoolFree(Token);
    return nullptr;
  }
  Token->MnpToken.Status = EFI_NOT_READY;
  return Token;
}

VOID DropFrameReceiveToken(IPV4_FRAME_RECEIVE_TOKEN *Token)
{
  gBS->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
}

// Runs when the received packet is freed. MNP's buffer must not be recycled earlier, as the
// packet's data lies in it; the token is kept until then because it leads to the recycle event.
VOID EFIAPI ReturnFrameToMnp(VOID *Context)
{
  IPV4_FRAME_RECEIVE_TOKEN *Token = (IPV4_FRAME_RECEIVE_TOKEN *)Context;
  ASSERT(Token->Signature == IPV4_FRAME_RECEIVE_SIGNATURE);
  gBS->SignalEvent(Token->MnpToken.Packet.RxData->RecycleEvent);
  DropFrameReceiveToken(Token);
}

VOID EFIAPI FinishFrameArrival(VOID *Context)
{
  IPV4_FRAME_RECEIVE_TOKEN *Token = (IPV4_FRAME_RECEIVE_TOKEN *)Context;
  ASSERT(Token->Signature == IPV4_FRAME_RECEIVE_SIGNATURE);
  // Cleared before the callback, which may arm the next receive; ArmFrameReceive would otherwise
  // return EFI_ALREADY_STARTED.
  Token->Interface->ReceiveRequest = nullptr;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData = Token->MnpToken.Packet.RxData;
  const EFI_STATUS Status = Token->MnpToken.Status;
  // Copied out because the paths without a packet free the token before they call back.
  IPV4_FRAME_CALLBACK Callback = Token->Callback;
  IPV4_CHILD_INSTANCE *IpInstance = Token->IpInstance;
  VOID *CallbackContext = Token->Context;
  if (EFI_ERROR(Status)) {
    DropFrameReceiveToken(Token);
    Callback(IpInstance, nullptr, Status, 0, CallbackContext);
    return;
  }
  // Success without a frame is a frame lost: the receiver re-arms.
  if (RxData == NULL) {
    DropFrameReceiveToken(Token);
    Callback(IpInstance, nullptr, EFI_SUCCESS, 0, CallbackContext);
    return;
  }
  EXTERNAL_FRAGMENT Fragment = {RxData->DataLength, (UINT8 *)RxData->PacketData};
  PACKET_BUFFER *Packet = PacketBufferWrap(&Fragment, 1, 0, 60, ReturnFrameToMnp, Token);
  // With no packet to free, ReturnFrameToMnp will not run, so the frame is recycled and the token
  // dropped here.
  if (Packet == NULL) {
    gBS->SignalEvent(RxData->RecycleEvent);
    DropFrameReceiveToken(Token);
    Callback(IpInstance, nullptr, EFI_OUT_OF_RESOURCES, 0, CallbackContext);
    return;
  }
  UINT32 Flags = 0;
  Flags |= RxData->BroadcastFlag ? IPV4_LINK_BROADCAST : 0;
  Flags |= RxData->MulticastFlag ? IPV4_LINK_MULTICAST : 0;
  Flags |= RxData->PromiscuousFlag ? IPV4_LINK_PROMISCUOUS : 0;
  // The packet now belongs to the callback; until it is freed, MNP's buffer stays in use.
  Callback(IpInstance, Packet, EFI_SUCCESS, Flags, CallbackContext);
}

// The interface's ARP child for Address (network order): made, opened and configured,
// or nothing at all.
EFI_STATUS MakeArpChild(IPV4_LINK_INTERFACE *Interface, UINT32 Address, EFI_HANDLE *Handle, EFI_ARP_PROTOCOL **Arp)
{
  *Handle = nullptr;
  EFI_STATUS Status =
      SpawnServiceChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Opened on behalf of the controller, so it has to be closed before the child is destroyed; the
  // failure path below and DropArpChild keep that order.
  Status = gBS->OpenProtocol(*Handle, &gEfiArpProtocolGuid, (VOID **)Arp, Interface->Image, Interface->Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    ReapServiceChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, *Handle);
    return Status;
  }
  EFI_ARP_CONFIG_DATA Config = {};
  Config.SwAddressType = kIpv4EtherType;
  Config.SwAddressLength = 4;
  Config.StationAddress = &Address;
  Status = (*Arp)->Configure(*Arp, &Config);
  if (EFI_ERROR(Status)) {
    gBS->CloseProtocol(*Handle, &gEfiArpProtocolGuid, Interface->Image, Interface->Controller);
    ReapServiceChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, *Handle);
    return Status;
  }
  return EFI_SUCCESS;
}

// Does nothing without a child. Arp is cleared too, so that SendLinkFrame reports EFI_NO_MAPPING
// for unicast instead of calling a child that is gone.
VOID DropArpChild(IPV4_LINK_INTERFACE *Interface)
{
  if (Interface->ArpHandle == NULL) {
    return;
  }
  gBS->CloseProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image, Interface->Controller);
  ReapServiceChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
  Interface->Arp = nullptr;
  Interface->ArpHandle = nullptr;
}

} // namespace

// The caller gets the first reference. The interface is on no list and has no address or ARP child
// yet. Returns null without MNP, without memory or when the mode cannot be read.
IPV4_LINK_INTERFACE *MakeLinkInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image)
{
  if (Mnp == NULL) {
    return nullptr;
  }
  IPV4_LINK_INTERFACE *Interface = (IPV4_LINK_INTERFACE *)PoolAllocZeroed(sizeof(IPV4_LINK_INTERFACE));
  if (Interface == NULL) {
    return nullptr;
  }
  EFI_SIMPLE_NETWORK_MODE *Mode = (EFI_SIMPLE_NETWORK_MODE *)PoolAllocZeroed(sizeof(EFI_SIMPLE_NETWORK_MODE));
  if (Mode == NULL) {
    PoolFree(Interface);
    return nullptr;
  }
  const EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, Mode);
  // EFI_NOT_STARTED only says that the MNP child is not configured yet, which does not prevent
  // making the interface.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    PoolFree(Mode);
    PoolFree(Interface);
    return nullptr;
  }
  Interface->Signature = IPV4_INTERFACE_SIGNATURE;
  ResetListHead(&Interface->Link);
  Interface->RefCnt = 1;
  Interface->Controller = Controller;
  Interface->Image = Image;
  Interface->Mnp = Mnp;
  ResetListHead(&Interface->ArpQues);
  ResetListHead(&Interface->SentFrames);
  CopyBuffer(&Interface->MacAddress, &Mode->CurrentAddress, sizeof(Interface->MacAddress));
  CopyBuffer(&Interface->BroadcastMac, &Mode->BroadcastAddress, sizeof(Interface->BroadcastMac));
  Interface->HwAddressSize = Mode->HwAddressSize;
  ResetListHead(&Interface->IpInstances);
  PoolFree(Mode);
  return Interface;
}

// Takes both values in host order. A zero StationAddress is accepted and leaves the interface
// without ARP, so only broadcast and multicast can be sent.
EFI_STATUS AssignInterfaceAddress(IPV4_LINK_INTERFACE *Interface, UINT32 StationAddress, UINT32 SubnetMask)
{
  EFI_HANDLE ArpHandle = nullptr;
  EFI_ARP_PROTOCOL *Arp = nullptr;
  if (StationAddress != 0) {
    // The new ARP child is made before the old one is dropped: on failure the interface keeps its
    // former address and child.
    const EFI_STATUS Status = MakeArpChild(Interface, ByteSwap32(StationAddress), &ArpHandle, &Arp);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  DropArpChild(Interface);
  Interface->ArpHandle = ArpHandle;
  Interface->Arp = Arp;
  Interface->StationIp = StationAddress;
  Interface->SubnetMask = SubnetMask;
  Interface->SubnetBroadcast = StationAddress | ~SubnetMask;
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

// A null Context matches the frames sent for no child.
BOOLEAN FrameOwnedByInstance(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context)
{
  return Token->IpInstance == (IPV4_CHILD_INSTANCE *)Context;
}

// Cancels the child's frames even when others still hold the interface, since their callbacks
// would otherwise come back to a child that has let go of it.
EFI_STATUS ReleaseLinkInterface(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance)
{
  ASSERT(Interface != NULL && Interface->Signature == IPV4_INTERFACE_SIGNATURE && Interface->RefCnt > 0);
  CancelLinkFrames(Interface, EFI_ABORTED, FrameOwnedByInstance, IpInstance);
  if (--Interface->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  // The last holder is gone; what is cancelled now are the frames sent for no child.
  CancelLinkFrames(Interface, EFI_ABORTED, FrameOwnedByInstance, nullptr);
  StopInterfaceReceive(Interface);
  DropArpChild(Interface);
  // An interface never put on a list still points at itself and needs no unlinking.
  if (!IsListEmpty(&Interface->Link)) {
    UnlinkNode(&Interface->Link);
  }
  // Freed last, because completions set off by the cancels above still use the interface.
  PoolFree(Interface);
  return EFI_SUCCESS;
}

// NextHop is in host order. On EFI_SUCCESS the frame is accepted, perhaps only queued for ARP, and
// the callback reports its end. On an error the callback does not run and the packet stays with
// the caller.
EFI_STATUS SendLinkFrame(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet,
                         UINT32 NextHop, IPV4_FRAME_CALLBACK Callback, VOID *Context, IPV4_SERVICE_CONTEXT *IpSb)
{
  IPV4_FRAME_SEND_TOKEN *Token = MakeFrameSendToken(Interface, IpInstance, Packet, Callback, Context, IpSb);
  if (Token == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (NextHop == 0xFFFFFFFFu) {
    CopyBuffer(&Token->DstMac, &Interface->BroadcastMac, sizeof(Token->DstMac));
  } else if (IsMulticastIpv4(NextHop)) {
    Status = MulticastIpToMac(Interface->Mnp, NextHop, &Token->DstMac);
  } else if (Interface->Arp == NULL) {
    Status = EFI_NO_MAPPING;
  } else {
    UINT32 Target = ByteSwap32(NextHop);
    // Asked without an event first: a known address is filled in at once, while EFI_NOT_READY
    // means it has still to be resolved.
    Status = Interface->Arp->Request(Interface->Arp, &Target, nullptr, &Token->DstMac);
    if (Status == EFI_NOT_READY) {
      for (LIST_LINK *Link = GetFirstNode(&Interface->ArpQues); !IsHeadNode(&Interface->ArpQues, Link);
           Link = GetNodeAfter(&Interface->ArpQues, Link)) {
        // One queue serves each next hop, so later frames join the request under way, in order,
        // and ARP is not asked again.
        if (ArpQueueOf(Link)->NextHop == Target) {
          InsertAtListTail(&ArpQueueOf(Link)->Frames, &Token->Link);
          return EFI_SUCCESS;
        }
      }
      IPV4_ARP_WAIT_QUEUE *Queue = MakeArpWaitQueue(Interface, NextHop);
      if (Queue == NULL) {
        DropFrameSendToken(Token);
        return EFI_OUT_OF_RESOURCES;
      }
      // ARP gets pointers into the queue, not to the local Target, because the answer is written
      // after this function has returned.
      Status = Interface->Arp->Request(Interface->Arp, &Queue->NextHop, Queue->OnResolved, &Queue->Mac);
      if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
        // No frame is in the queue yet, so dropping it runs no callback and the caller hears of
        // the failure once.
        DropArpWaitQueue(Queue, EFI_NO_MAPPING);
        DropFrameSendToken(Token);
        return Status;
      }
      InsertAtListHead(&Queue->Frames, &Token->Link);
      InsertAtListHead(&Interface->ArpQues, &Queue->Link);
      return EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    DropFrameSendToken(Token);
    return Status;
  }
  Status = TransmitFrame(Token);
  if (EFI_ERROR(Status)) {
    DropFrameSendToken(Token);
  }
  return Status;
}

// Receives one frame only: the callback must arm again for the next. If this returns an error, the
// callback does not run.
EFI_STATUS ArmFrameReceive(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance,
                           IPV4_FRAME_CALLBACK Callback, VOID *Context)
{
  if (Interface->ReceiveRequest != NULL) {
    return EFI_ALREADY_STARTED;
  }
  IPV4_FRAME_RECEIVE_TOKEN *Token = MakeFrameReceiveToken(Interface, IpInstance, Callback, Context);
  if (Token == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before the call, because a completion inside Receive clears it; setting it afterwards
  // would leave a pointer to a finished token.
  Interface->ReceiveRequest = Token;
  const EFI_STATUS Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    Interface->ReceiveRequest = nullptr;
    DropFrameReceiveToken(Token);
  }
  return Status;
}

// Does not free the token: the cancel completes it, and FinishFrameArrival drops it and passes the
// status to the callback.
VOID StopInterfaceReceive(IPV4_LINK_INTERFACE *Interface)
{
  IPV4_FRAME_RECEIVE_TOKEN *Token = Interface->ReceiveRequest;
  if (Token == NULL) {
    return;
  }
  // Keeps other work at TPL_CALLBACK from coming between clearing the request and cancelling it.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  Interface->ReceiveRequest = nullptr;
  Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
  gBS->RestoreTPL(OldTpl);
}

VOID CancelLinkFrames(IPV4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus, IPV4_FRAME_PREDICATE Predicate,
                      VOID *Context)
{
  // A cancel completes what it cancels before it returns, and may complete other
  // requests too: what is to be cancelled waits on a list of its own, from which each
  // completion unlinks its entry; what a cancel did not complete goes back.
  LIST_LINK Waiting;
  ResetListHead(&Waiting);
  while (!IsListEmpty(&Interface->ArpQues)) {
    LIST_LINK *Link = GetFirstNode(&Interface->ArpQues);
    UnlinkNode(Link);
    InsertAtListTail(&Waiting, Link);
  }
  while (!IsListEmpty(&Waiting)) {
    IPV4_ARP_WAIT_QUEUE *Queue = ArpQueueOf(GetFirstNode(&Waiting));
    CancelQueuedFrames(Queue, IoStatus, Predicate, Context);
    // Only a queue left empty gives up its ARP request; frames of other children keep theirs. The
    // cancel signals OnResolved, through which FinishArpResolution unlinks and frees the queue.
    if (IsListEmpty(&Queue->Frames) && Interface->Arp != NULL) {
      Interface->Arp->Cancel(Interface->Arp, &Queue->NextHop, Queue->OnResolved);
    }
    // Queue may be freed by now, so its address is compared before anything in it is touched. If
    // it is still first, it was not completed and must return to ArpQues, or the loop would not
    // end.
    if (!IsListEmpty(&Waiting) && GetFirstNode(&Waiting) == &Queue->Link) {
      UnlinkNode(&Queue->Link);
      InsertAtListTail(&Interface->ArpQues, &Queue->Link);
    }
  }

  LIST_LINK *Link = GetFirstNode(&Interface->SentFrames);
  while (!IsHeadNode(&Interface->SentFrames, Link)) {
    LIST_LINK *Next = GetNodeAfter(&Interface->SentFrames, Link);
    // Frames already with MNP are only moved here, not freed, since MNP still holds their tokens.
    if (Predicate == NULL || Predicate(SendTokenOf(Link), Context)) {
      UnlinkNode(Link);
      InsertAtListTail(&Waiting, Link);
    }
    Link = Next;
  }
  while (!IsListEmpty(&Waiting)) {
    IPV4_FRAME_SEND_TOKEN *Token = SendTokenOf(GetFirstNode(&Waiting));
    // Completion goes through FinishFrameSent, so these callbacks see the status MNP put in the
    // token, not IoStatus.
    Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
    if (!IsListEmpty(&Waiting) && GetFirstNode(&Waiting) == &Token->Link) {
      UnlinkNode(&Token->Link);
      InsertAtListTail(&Interface->SentFrames, &Token->Link);
    }
  }
}
