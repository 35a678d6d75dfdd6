// ICMP messages of the service.
#include "Icmp.h"

#include "Delivery.h"
#include "Input.h"
#include "Instance.h"
#include "LinkLayer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>

namespace {

// Sorts incoming ICMP messages by class and acts on them. ReceiveIcmp checks size, type and
// checksum, then passes errors and queries to their handlers. Redirects rewrite next hops in the
// route caches, echo requests are answered directly, and other accepted messages go to
// DispatchToInterfaces. Ownership of the packet moves down with it: a path that ends here releases
// it, while a dispatched packet is not touched again. The IP header's addresses are used in host
// order, but multi-byte fields copied from the packet are in network order.
constexpr UINT8 IcmpClassTable[ICMP_TYPE_MAX + 1] = {
    ICMP_QUERY_MESSAGE,   ICMP_INVALID_MESSAGE, ICMP_INVALID_MESSAGE, ICMP_ERROR_MESSAGE, ICMP_ERROR_MESSAGE,
    ICMP_ERROR_MESSAGE,   ICMP_INVALID_MESSAGE, ICMP_INVALID_MESSAGE, ICMP_QUERY_MESSAGE, ICMP_INVALID_MESSAGE,
    ICMP_INVALID_MESSAGE, ICMP_ERROR_MESSAGE,   ICMP_ERROR_MESSAGE,   ICMP_QUERY_MESSAGE, ICMP_INVALID_MESSAGE,
    ICMP_QUERY_MESSAGE,   ICMP_QUERY_MESSAGE,
};

constexpr UINT8 kEchoTtl = 64;

// Releases the packet and yields the error to return, so the packet must not be used afterwards.
EFI_STATUS Drop(PACKET_BUFFER *Packet)
{
  PacketBufferRelease(Packet);
  return EFI_INVALID_PARAMETER;
}

// A source an answer must not go to: no host, every host, a group or class E, or a
// broadcast address of one of the service's interfaces.
BOOLEAN IsReflectingSource(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Source)
{
  if (Source == 0 || Source == 0xFFFFFFFFu || AddressClassOf(Source) >= 4) {
    return TRUE;
  }
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    const IPV4_LINK_INTERFACE *Interface = BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
    if (Interface->Configured && Interface->SubnetMask != 0xFFFFFFFFu && Source == Interface->SubnetBroadcast) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

UINT8 IcmpClassOf(UINT8 Type)
{
  // The range test comes first because the type is a raw byte up to 255 while the table ends at
  // index 16: type 5 gives ICMP_ERROR_MESSAGE, type 17 ICMP_INVALID_MESSAGE.
  return Type <= ICMP_TYPE_MAX ? IcmpClassTable[Type] : ICMP_INVALID_MESSAGE;
}

VOID ReceiveIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  IPV4_ICMP_HEAD Head;
  if (Packet->TotalSize < sizeof(Head)) {
    Drop(Packet);
    return;
  }
  PacketBufferCopyOut(Packet, 0, sizeof(Head), (UINT8 *)&Head);
  if (Head.Type > ICMP_TYPE_MAX) {
    Drop(Packet);
    return;
  }
  // Every message's checksum is verified, a zero field as well.
  if (ChecksumPacketBuffer(Packet) != 0xFFFF) {
    Drop(Packet);
    return;
  }
  switch (IcmpClassOf(Head.Type)) {
  case ICMP_ERROR_MESSAGE:
    HandleIcmpError(IpSb, Header, Packet);
    break;
  case ICMP_QUERY_MESSAGE:
    HandleIcmpQuery(IpSb, Header, Packet);
    break;
  default:
    Drop(Packet);
    break;
  }
}

EFI_STATUS HandleIcmpError(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  // The 28 bytes cover 8 of ICMP and a 20 byte quoted IP header, so the copy below is complete.
  if (Packet->TotalSize < ICMP_ERROR_HEAD_SIZE) {
    return Drop(Packet);
  }
  IPV4_ICMP_ERROR_HEAD Icmp;
  PacketBufferCopyOut(Packet, 0, sizeof(Icmp), (UINT8 *)&Icmp);
  if (Icmp.Head.Type == ICMP_REDIRECT) {
    return HandleIcmpRedirect(IpSb, Header, Packet, &Icmp);
  }
  ClipOf(Packet)->Status = EFI_ICMP_ERROR;
  DispatchToInterfaces(IpSb, Header, Packet);
  return EFI_SUCCESS;
}

EFI_STATUS HandleIcmpRedirect(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet,
                              IPV4_ICMP_ERROR_HEAD *Icmp)
{
  const UINT32 QuotedSrc = ByteSwap32(Icmp->IpHead.Src);
  const UINT32 QuotedDst = ByteSwap32(Icmp->IpHead.Dst);
  const UINT32 Gateway = ByteSwap32(Icmp->Fourth);
  IPV4_LINK_INTERFACE *Interface = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Candidate = BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
    if (Candidate->StationIp == QuotedSrc) {
      Interface = Candidate;
      break;
    }
  }
  if (Interface == NULL || (Gateway & Interface->SubnetMask) != (Interface->StationIp & Interface->SubnetMask)) {
    return Drop(Packet);
  }
  for (LIST_LINK *Link = GetFirstNode(&Interface->IpInstances); !IsHeadNode(&Interface->IpInstances, Link);
       Link = GetNodeAfter(&Interface->IpInstances, Link)) {
    IPV4_CHILD_INSTANCE *IpInstance = BASE_CR(Link, IPV4_CHILD_INSTANCE, AddrLink);
    if (IpInstance->RouteTable == NULL) {
      continue;
    }
    IPV4_ROUTING_CACHE_ENTRY *Entry = LookupRouteCache(IpInstance->RouteTable, QuotedDst, QuotedSrc);
    if (Entry == NULL) {
      continue;
    }
    // Only a redirect from the router now used as next hop changes the entry; one from another
    // sender leaves it alone.
    if (Entry->NextHop == Header->Src) {
      Entry->NextHop = Gateway;
    }
    ReleaseRouteCacheEntry(Entry);
  }
  PacketBufferRelease(Packet);
  return EFI_SUCCESS;
}

EFI_STATUS HandleIcmpQuery(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (Packet->TotalSize < ICMP_QUERY_HEAD_SIZE) {
    return Drop(Packet);
  }
  IPV4_ICMP_HEAD Head;
  PacketBufferCopyOut(Packet, 0, sizeof(Head), (UINT8 *)&Head);
  if (Head.Type == ICMP_ECHO_REQUEST) {
    return SendEchoReply(IpSb, Header, Packet);
  }
  DispatchToInterfaces(IpSb, Header, Packet);
  return EFI_SUCCESS;
}

EFI_STATUS SendEchoReply(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  // The header lies in the request's buffers, which go with the request.
  const UINT32 Requester = Header->Src;
  if (IsReflectingSource(IpSb, Requester)) {
    return Drop(Packet);
  }
  // The copy keeps the identifier, sequence number and data, which an echo reply must return
  // unchanged, and IPV4_HEAD_ROOM asks for space in front.
  PACKET_BUFFER *Reply = PacketBufferDuplicate(Packet, nullptr, IPV4_HEAD_ROOM);
  PacketBufferRelease(Packet);
  if (Reply == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IPV4_ICMP_HEAD *Icmp = (IPV4_ICMP_HEAD *)PacketBufferPointAt(Reply, 0, nullptr);
  Icmp->Type = ICMP_ECHO_REPLY;
  // The field must be zero while the sum runs, or the request's checksum would be counted in the
  // new one.
  Icmp->Checksum = 0;
  Icmp->Checksum = (UINT16)~ChecksumPacketBuffer(Reply);

  IPV4_HEADER Template;
  ZeroBuffer(&Template, sizeof(Template));
  Template.Dst = Requester;
  Template.Src = 0;
  Template.Ttl = kEchoTtl;
  Template.Tos = 0;
  Template.Protocol = kIcmpProtocol;
  Template.Fragment = 0;
  const EFI_STATUS Status = SendIpv4Packet(IpSb, nullptr, Reply, &Template, nullptr, 0, 0, OnSystemPacketSent, nullptr);
  if (EFI_ERROR(Status)) {
    // A failed send leaves the reply with this function; after a successful one it is not touched
    // here.
    PacketBufferRelease(Reply);
  }
  return Status;
}
