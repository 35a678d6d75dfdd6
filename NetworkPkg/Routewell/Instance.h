// IPv4 protocol instances: one child of the service binding each.
#pragma once

#include <Uefi.h>
#include <Library/NetLib.h>
#include <Library/PacketBufferLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Ip4.h>

#include "Routing.h"

#define IPV4_CHILD_SIGNATURE SIGNATURE_32('I', 'P', '4', 'P')

#define IPV4_CHILD_UNCONFIGURED 0
#define IPV4_CHILD_CONFIGURED 1

struct IPV4_SERVICE_CONTEXT;
struct IPV4_LINK_INTERFACE;

typedef struct IPV4_CHILD_INSTANCE {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Ip4Proto;
  EFI_HANDLE Handle;
  UINTN State;
  BOOLEAN InDestroy;
  IPV4_SERVICE_CONTEXT *Service;
  // In the service's Children.
  LIST_LINK Link;
  // Pending receive tokens (key: the token); pending transmit tokens (key: the token,
  // value: its transmit wrap).
  KEY_VALUE_MAP RxTokens;
  KEY_VALUE_MAP TxTokens;
  // Datagrams queued for the child, and receive wraps handed to its user.
  LIST_LINK Received;
  LIST_LINK Delivered;
  // Guards Delivered against the recycle events of delivered data.
  TPL_LOCK RecycleLock;
  IPV4_LINK_INTERFACE *Interface;
  // In the interface's IpInstances.
  LIST_LINK AddrLink;
  IPV4_ROUTING_TABLE *RouteTable;
  // Built for GetModeData; the child keeps it.
  EFI_IP4_ROUTE_TABLE *EfiRouteTable;
  UINT32 EfiRouteCount;
  // Joined groups, network byte order.
  UINT32 *Groups;
  UINT32 GroupCount;
  // The configuration last accepted.
  EFI_IP4_CONFIG_DATA ConfigData;
} IPV4_CHILD_INSTANCE;

#define IPV4_CHILD_FROM_PROTOCOL(Protocol) BASE_CR(Protocol, IPV4_CHILD_INSTANCE, Ip4Proto)

// One queued transmit: the packet over the caller's fragments, until its last
// reference goes.
typedef struct {
  IPV4_CHILD_INSTANCE *IpInstance;
  EFI_IP4_COMPLETION_TOKEN *Token;
  // Set by the IPsec hook.
  EFI_EVENT IpSecRecycleSignal;
  PACKET_BUFFER *Packet;
  BOOLEAN Sent;
  // Seconds left; 0 never expires. Below 0 once expired: -1 until its cancel ran.
  INTN Life;
} IPV4_TRANSMIT_WRAP;

VOID SetUpChildInstance(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance);
// Binds the child to its interface and routing table, or, when it is configured
// already, takes the new filters.
EFI_STATUS ApplyChildConfig(IPV4_CHILD_INSTANCE *IpInstance, const EFI_IP4_CONFIG_DATA *Config);
// A default-address child whose interface has no address yet.
BOOLEAN HasNoMapping(const IPV4_CHILD_INSTANCE *IpInstance);
// Releases what the child holds and leaves it unconfigured; its queued datagrams go too.
EFI_STATUS ResetChild(IPV4_CHILD_INSTANCE *IpInstance);
EFI_STATUS ReconfigureMnp(IPV4_SERVICE_CONTEXT *IpSb, BOOLEAN Force);
// Group in network order; none leaves every group, newest first.
EFI_STATUS UpdateChildGroups(IPV4_CHILD_INSTANCE *IpInstance, BOOLEAN Join, const UINT32 *Group);
VOID EFIAPI OnSecondTick(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnMediaCheckTick(EFI_EVENT Event, VOID *Context);

// Token bookkeeping of the protocol members (Transmit.cpp).
EFI_STATUS EFIAPI Ipv4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Ipv4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Ipv4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
// Token none: every token of the child.
EFI_STATUS CancelChildTokens(IPV4_CHILD_INSTANCE *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS ValidateTransmitToken(const EFI_IP4_COMPLETION_TOKEN *Token, const IPV4_LINK_INTERFACE *Interface,
                                 BOOLEAN Raw);
// Counts down the life of the child's transmits; those that run out are cancelled.
VOID AgeTransmitWraps(IPV4_CHILD_INSTANCE *IpInstance);
