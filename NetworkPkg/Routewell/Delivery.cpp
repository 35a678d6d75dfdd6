// Delivery of received datagrams. Until the children receive, a datagram is shown to
// the probe and released.
#include "Delivery.h"

#include "Igmp.h"
#include "Input.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

IPV4_DELIVERY_PROBE gIpv4DeliveryProbe = nullptr;

namespace {

VOID Deliver(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (gIpv4DeliveryProbe != NULL) {
    gIpv4DeliveryProbe(IpSb, Header, Packet);
  }
  PacketBufferRelease(Packet);
}

PACKET_BUFFER *PacketOf(LIST_LINK *Link)
{
  return BASE_CR(Link, PACKET_BUFFER, List);
}

} // namespace

VOID DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Deliver(IpSb, Header, Packet);
}

VOID ReleaseReceivedDatagrams(IPV4_CHILD_INSTANCE *IpInstance)
{
  while (!IsListEmpty(&IpInstance->Received)) {
    PACKET_BUFFER *Packet = PacketOf(GetFirstNode(&IpInstance->Received));
    UnlinkNode(&Packet->List);
    PacketBufferRelease(Packet);
  }
}

VOID DetachDeliveredWraps(IPV4_CHILD_INSTANCE *IpInstance)
{
  // Nothing is delivered to children yet.
  ASSERT(IsListEmpty(&IpInstance->Delivered));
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
      Entry = GetNodeAfter(&IpInstance->Received, Entry);
      IPV4_PACKET_CLIP *Clip = ClipOf(Packet);
      if (Clip->Life > 0 && --Clip->Life == 0) {
        UnlinkNode(&Packet->List);
        PacketBufferRelease(Packet);
      }
    }
  }
}
