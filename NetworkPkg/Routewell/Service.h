// The IPv4 service of one network controller: the record every module of the driver
// works on, and the driver-wide state.
#pragma once

#include <Uefi.h>
#include <Protocol/IpSec2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include "Routing.h"

#define IPV4_SERVICE_SIGNATURE SIGNATURE_32('I', 'P', '4', 'S')

#define IPV4_SERVICE_UNSTARTED 0
#define IPV4_SERVICE_STARTED 1
#define IPV4_SERVICE_CONFIGURED 2
#define IPV4_SERVICE_DESTROYED 3

#define IPV4_REASSEMBLY_BUCKETS 31

struct IPV4_LINK_INTERFACE;

// Fragment reassembly entries by key, and how many there are (bounded).
typedef struct {
  LIST_LINK Bucket[IPV4_REASSEMBLY_BUCKETS];
  UINT32 EntryCount;
} IPV4_REASSEMBLY_TABLE;

typedef struct IPV4_SERVICE_CONTEXT {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  UINTN State;
  UINTN NumChildren;
  LIST_LINK Children;
  // The default interface is at the head.
  LIST_LINK Interfaces;
  IPV4_LINK_INTERFACE *DefaultInterface;
  IPV4_ROUTING_TABLE *DefaultRouteTable;
  IPV4_REASSEMBLY_TABLE ReassemblyTable;
  INTN V1QuerierTimer;
  LIST_LINK IgmpGroups;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfigData;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT TickTimer;
  EFI_EVENT MediaCheckTimer;
  EFI_EVENT ReconfigureEvent;
  BOOLEAN Reconfiguring;
  BOOLEAN MediaPresent;
  CHAR16 *MacString;
  // Largest IPv4 header and payload one frame carries; IPsec lowers it from the value
  // computed at creation.
  UINT32 MaxPacketSize;
  UINT32 OldMaxPacketSize;
} IPV4_SERVICE_CONTEXT;

// Identification of the next datagram sent.
extern UINT16 Ipv4Identification;
// The IPsec2 protocol once it is installed.
extern EFI_IPSEC2_PROTOCOL *mIpSec;
extern BOOLEAN IpSec2Installed;

// A new default interface and route table in place of the current ones, which are
// released; when either cannot be made the service keeps the old ones and the call is
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ReplaceDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb);

// Watch notify for IPsec2 installations: the first instance found is the driver's.
VOID EFIAPI OnIpsecProtocolInstalled(EFI_EVENT Event, VOID *Context);
