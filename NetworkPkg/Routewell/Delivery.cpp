// Delivery of received datagrams. Until ICMP, IGMP and the children receive, a
// datagram is shown to the probe and released.
#include "Delivery.h"

#include "Igmp.h"

IPV4_DELIVERY_PROBE gIpv4DeliveryProbe = nullptr;

namespace {

VOID Deliver(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (gIpv4DeliveryProbe != NULL) {
    gIpv4DeliveryProbe(IpSb, Header, Packet);
  }
  PacketBufferRelease(Packet);
}

} // namespace

VOID ReceiveIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Deliver(IpSb, Header, Packet);
}

VOID ReceiveIgmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Deliver(IpSb, Header, Packet);
}

VOID DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Deliver(IpSb, Header, Packet);
}

BOOLEAN LookupGroup(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group)
{
  return FALSE;
}
