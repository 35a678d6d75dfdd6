// The link layer: IPv4 station addresses over the service's managed network child, with
// an ARP child each, frames waiting for address resolution, and the service's receive.
//
// MNP and ARP completions are signalled at TPL_NOTIFY and finished as deferred calls at
// TPL_CALLBACK, where every list of this module changes.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>

#include "Service.h"

#define IPV4_INTERFACE_SIGNATURE SIGNATURE_32('I', 'P', 'I', 'F')
#define IPV4_FRAME_SEND_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'T')
#define IPV4_ARP_QUEUE_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'A')
#define IPV4_FRAME_RECEIVE_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'R')

// Link flags of a received frame.
#define IPV4_LINK_BROADCAST 0x1u
#define IPV4_LINK_MULTICAST 0x2u
#define IPV4_LINK_PROMISCUOUS 0x4u

struct IPV4_CHILD_INSTANCE;

typedef VOID (*IPV4_FRAME_CALLBACK)(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus,
                                    UINT32 LinkFlags, VOID *Context);

typedef struct IPV4_FRAME_RECEIVE_TOKEN IPV4_FRAME_RECEIVE_TOKEN;

typedef struct IPV4_LINK_INTERFACE {
  UINT32 Signature;
  LIST_LINK Link;
  INTN RefCnt;
  UINT32 StationIp;
  UINT32 SubnetMask;
  UINT32 SubnetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_ARP_PROTOCOL *Arp;
  EFI_HANDLE ArpHandle;
  LIST_LINK ArpQues;
  LIST_LINK SentFrames;
  IPV4_FRAME_RECEIVE_TOKEN *ReceiveRequest;
  EFI_MAC_ADDRESS MacAddress;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwAddressSize;
  LIST_LINK IpInstances;
  BOOLEAN PromiscuousReceive;
} IPV4_LINK_INTERFACE;

typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  IPV4_LINK_INTERFACE *Interface;
  IPV4_SERVICE_CONTEXT *IpSb;
  IPV4_CHILD_INSTANCE *IpInstance;
  IPV4_FRAME_CALLBACK Callback;
  PACKET_BUFFER *Packet;
  VOID *Context;
  EFI_MAC_ADDRESS DstMac;
  EFI_MAC_ADDRESS SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  // Last: its fragment table has one entry per view of the packet.
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;
} IPV4_FRAME_SEND_TOKEN;

typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  LIST_LINK Frames;
  IPV4_LINK_INTERFACE *Interface;
  EFI_EVENT OnResolved;
  // Network byte order.
  UINT32 NextHop;
  EFI_MAC_ADDRESS Mac;
} IPV4_ARP_WAIT_QUEUE;

struct IPV4_FRAME_RECEIVE_TOKEN {
  UINT32 Signature;
  IPV4_LINK_INTERFACE *Interface;
  IPV4_CHILD_INSTANCE *IpInstance;
  IPV4_FRAME_CALLBACK Callback;
  VOID *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
};

// Selects the send tokens a cancel applies to.
typedef BOOLEAN (*IPV4_FRAME_PREDICATE)(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context);

IPV4_LINK_INTERFACE *MakeLinkInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image);
// The new ARP child is made and configured before the old one goes: on failure the
// interface is as it was.
EFI_STATUS AssignInterfaceAddress(IPV4_LINK_INTERFACE *Interface, UINT32 StationAddress, UINT32 SubnetMask);
EFI_STATUS ReleaseLinkInterface(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance);
// NextHop in host order. On an error return the callback is not called.
EFI_STATUS SendLinkFrame(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet,
                         UINT32 NextHop, IPV4_FRAME_CALLBACK Callback, VOID *Context, IPV4_SERVICE_CONTEXT *IpSb);
EFI_STATUS ArmFrameReceive(IPV4_LINK_INTERFACE *Interface, IPV4_CHILD_INSTANCE *IpInstance,
                           IPV4_FRAME_CALLBACK Callback, VOID *Context);
VOID StopInterfaceReceive(IPV4_LINK_INTERFACE *Interface);
VOID CancelLinkFrames(IPV4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus, IPV4_FRAME_PREDICATE Predicate,
                      VOID *Context);
BOOLEAN FrameOwnedByInstance(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context);
