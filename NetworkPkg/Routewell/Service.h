// The IPv4 service of one network controller: the record every module of the driver
// works on, and the driver-wide state.
#pragma once

#include <Uefi.h>
#include <Protocol/IpSec2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Library/UefiLib.h>

#include "Config2.h"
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
  // The default interface's receive could not be armed again for want of memory: the
  // one-second tick tries again.
  BOOLEAN ReceiveLost;
  IPV4_CONFIG2_CONTEXT Config2Context;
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

#define IPV4_SERVICE_FROM_BINDING(Binding) BASE_CR(Binding, IPV4_SERVICE_CONTEXT, ServiceBinding)

// Context of ReapListedChild.
typedef struct {
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding;
  UINTN NumberOfChildren;
  EFI_HANDLE *ChildHandleBuffer;
} IPV4_REAP_CONTEXT;

extern EFI_DRIVER_BINDING_PROTOCOL gIpv4DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gIpv4ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gIpv4ComponentName2;
extern LANGUAGE_STRING_ENTRY *ChildNameTable;

EFI_STATUS EFIAPI InstallIpv4Driver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Ipv4CanManageController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ipv4AttachController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ipv4DetachController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                       EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS BuildIpv4Service(EFI_HANDLE Controller, EFI_HANDLE ImageHandle, IPV4_SERVICE_CONTEXT **Service);
EFI_STATUS TeardownIpv4Service(IPV4_SERVICE_CONTEXT *IpSb);
EFI_STATUS EFIAPI Ipv4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Ipv4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
EFI_STATUS EFIAPI ReapListedChild(LIST_LINK *Entry, VOID *Context);
EFI_STATUS EFIAPI Ipv4ReportDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI Ipv4ReportChildName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                      const CHAR8 *Language, CHAR16 **ControllerName);
EFI_STATUS RefreshChildNameTable(EFI_IP4_PROTOCOL *Ip4);

// A new default interface and route table in place of the current ones, which are
// released; when either cannot be made the service keeps the old ones and the call is
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ReplaceDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb);

// The watch for IPsec2 installations until it found one; closed when the unloaded
// driver's destructors run, so that no later installation calls into the gone image.
extern EFI_EVENT mIpsecWatch;
EFI_STATUS EFIAPI CloseIpsecWatch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Watch notify for IPsec2 installations: the first instance found is the driver's.
VOID EFIAPI OnIpsecProtocolInstalled(EFI_EVENT Event, VOID *Context);
