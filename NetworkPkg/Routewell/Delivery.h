// Delivery of received datagrams: ICMP, IGMP and the child instances.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "Output.h"
#include "Service.h"

// Each receiver takes the packet.
VOID ReceiveIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
VOID ReceiveIgmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
VOID DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);

// Sees every datagram delivered, before it is released; for tests.
typedef VOID (*IPV4_DELIVERY_PROBE)(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
extern IPV4_DELIVERY_PROBE gIpv4DeliveryProbe;
