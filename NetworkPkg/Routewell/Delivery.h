// Delivery of received datagrams: ICMP, IGMP and the child instances, and the ageing of
// what waits.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "Instance.h"
#include "Output.h"
#include "Service.h"

// Each receiver takes the packet.
VOID ReceiveIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
VOID ReceiveIgmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
VOID DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);

// The datagrams queued for the child are released.
VOID ReleaseReceivedDatagrams(IPV4_CHILD_INSTANCE *IpInstance);
// The wraps the child's user still holds no longer refer to the child: their recycle
// only releases the packet and frees the wrap.
VOID DetachDeliveredWraps(IPV4_CHILD_INSTANCE *IpInstance);
// The one-second work: reassembly entries and queued datagrams age.
VOID AgePackets(IPV4_SERVICE_CONTEXT *IpSb);

// Sees every datagram delivered, before it is released; for tests.
typedef VOID (*IPV4_DELIVERY_PROBE)(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
extern IPV4_DELIVERY_PROBE gIpv4DeliveryProbe;
