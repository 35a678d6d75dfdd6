// Delivery of received datagrams to the child instances, and the ageing of what waits.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "Instance.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

// A datagram handed to a child's user, until the user signals its recycle event.
typedef struct {
  // In the child's Delivered.
  LIST_LINK Link;
  // None once the child is gone: the recycle then only releases the packet.
  IPV4_CHILD_INSTANCE *IpInstance;
  PACKET_BUFFER *Packet;
  // Last: its fragment table has one entry per view of the packet.
  EFI_IP4_RECEIVE_DATA RxData;
} IPV4_RECEIVE_WRAP;

// Each receiver takes the packet.
VOID ReceiveIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
VOID ReceiveIgmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
// Header is the packet's host-order header with its options behind it. EFI_NOT_FOUND
// when no child took the datagram.
EFI_STATUS DispatchToInterfaces(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
UINTN QueueForInterfaceChildren(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet,
                                IPV4_LINK_INTERFACE *Interface);
EFI_STATUS DeliverInterfacePackets(IPV4_SERVICE_CONTEXT *IpSb, IPV4_LINK_INTERFACE *Interface);
EFI_STATUS DeliverToChild(IPV4_CHILD_INSTANCE *IpInstance);
IPV4_RECEIVE_WRAP *WrapReceiveData(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet);
VOID EFIAPI OnReceiveDataRecycled(EFI_EVENT Event, VOID *Context);
EFI_STATUS QueueForChild(IPV4_CHILD_INSTANCE *IpInstance, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
BOOLEAN ChildAcceptsPacket(IPV4_CHILD_INSTANCE *IpInstance, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
// The host-order header back in network order, in place.
IPV4_HEADER *HeaderToNetworkOrder(IPV4_HEADER *Header);

// The datagrams queued for the child are released.
VOID ReleaseReceivedDatagrams(IPV4_CHILD_INSTANCE *IpInstance);
// The wraps the child's user still holds no longer refer to the child: their recycle
// only releases the packet and frees the wrap.
VOID DetachDeliveredWraps(IPV4_CHILD_INSTANCE *IpInstance);
// The one-second work: reassembly entries, queued datagrams and transmits age.
VOID AgePackets(IPV4_SERVICE_CONTEXT *IpSb);

// Sees every datagram offered to the children; for tests.
typedef VOID (*IPV4_DELIVERY_PROBE)(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
extern IPV4_DELIVERY_PROBE gIpv4DeliveryProbe;
