// IPv4 configuration items of a controller (EFI_IP4_CONFIG2_PROTOCOL) and the variable
// that stores the non-volatile ones.
#pragma once

#include <Uefi.h>
#include <Library/NetLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>

#include "ConfigForm.h"

#define IPV4_CONFIG2_SIGNATURE SIGNATURE_32('I', 'P', 'C', '2')

#define IPV4_CONFIG2_ITEM_SIZE_FIXED 0x01
#define IPV4_CONFIG2_ITEM_VOLATILE 0x02

// The stored variable's layout: a checksum and a record count, the records, then their
// data packed from the end towards the records.
#define IPV4_CONFIG2_STORED_HEADER_SIZE 4
#define IPV4_CONFIG2_STORED_RECORD_SIZE 12
#define IPV4_CONFIG2_VARIABLE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

#pragma pack(1)
typedef struct {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 DataSize;
  UINT32 DataType;
} IPV4_CONFIG2_STORED_RECORD;

typedef struct {
  UINT16 Checksum;
  UINT16 DataRecordCount;
  IPV4_CONFIG2_STORED_RECORD DataRecord[1];
} IPV4_CONFIG2_STORED_VARIABLE;
#pragma pack()
static_assert(sizeof(IPV4_CONFIG2_STORED_RECORD) == IPV4_CONFIG2_STORED_RECORD_SIZE, "stored record layout");

struct IPV4_CONFIG2_CONTEXT;

typedef EFI_STATUS (*IPV4_CONFIG2_SET_ITEM)(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data);
typedef EFI_STATUS (*IPV4_CONFIG2_GET_ITEM)(IPV4_CONFIG2_CONTEXT *Instance, UINTN *DataSize, VOID *Data);

typedef struct {
  IPV4_CONFIG2_SET_ITEM SetData;
  IPV4_CONFIG2_GET_ITEM GetData;
  EFI_STATUS Status;
  UINT8 Attribute;
  KEY_VALUE_MAP DataMap;
  VOID *Data;
  UINTN DataSize;
} IPV4_CONFIG2_ITEM;

typedef struct IPV4_CONFIG2_CONTEXT {
  UINT32 Signature;
  BOOLEAN Configured;
  // In the driver-wide list, ordered by IfIndex.
  LIST_LINK Link;
  UINT16 IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  UINT32 Policy;
  // Set while Start applies the stored items: the variable is not rewritten, so that an
  // item that fails to apply is not dropped from it.
  BOOLEAN Replaying;
  IPV4_CONFIG2_ITEM DataItem[Ip4Config2DataTypeMaximum];
  // Automatic configuration: the watch for the DHCPv4 service binding while waiting for
  // it, the DHCPv4 child while an exchange runs or while it holds a lease to renew
  // (DhcpLeaseKept), and the renewal of the lease (DhcpRenewing while it runs).
  EFI_EVENT DhcpServiceWatch;
  VOID *DhcpServiceRegistration;
  EFI_HANDLE Dhcp4Handle;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  BOOLEAN DhcpSuccess;
  EFI_EVENT Dhcp4Event;
  EFI_EVENT RenewTimer;
  BOOLEAN DhcpLeaseKept;
  BOOLEAN DhcpRenewing;
  BOOLEAN OtherInfoOnly;
  IPV4_CONFIG2_FORM_CONTEXT FormContext;
} IPV4_CONFIG2_CONTEXT;

struct IPV4_SERVICE_CONTEXT;

IPV4_SERVICE_CONTEXT *ServiceOfConfig2(IPV4_CONFIG2_CONTEXT *Instance);

EFI_STATUS SetUpConfig2Context(IPV4_CONFIG2_CONTEXT *Instance);
VOID TearDownConfig2Context(IPV4_CONFIG2_CONTEXT *Instance);
EFI_STATUS LoadStoredConfig(const CHAR16 *VarName, IPV4_CONFIG2_CONTEXT *Instance);
EFI_STATUS SaveStoredConfig(const CHAR16 *VarName, IPV4_CONFIG2_CONTEXT *Instance);
// Address and mask in host order.
EFI_STATUS ApplyStationAddress(IPV4_SERVICE_CONTEXT *IpSb, UINT32 StationAddress, UINT32 SubnetMask);
EFI_STATUS ApplyDhcpLease(IPV4_CONFIG2_CONTEXT *Instance, UINT32 StationAddress, UINT32 SubnetMask, UINT32 Gateway);
EFI_STATUS StoreDnsServers(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data);
VOID FillInterfaceInfo(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_CONFIG2_INTERFACE_INFO *IfInfo);
EFI_STATUS ListDefaultRoutes(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_ROUTE_TABLE *Table);
EFI_STATUS EFIAPI SignalDataWatchers(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Arg);

// The default interface and table made again, without an address, receiving; the old
// ones stay when the new cannot be made (EFI_OUT_OF_RESOURCES).
EFI_STATUS RenewDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb);

// Automatic configuration through DHCPv4 (Dhcp.cpp). OnPolicyChange runs once the
// default interface was renewed for the new policy.
VOID OnPolicyChange(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_CONFIG2_POLICY Policy);
EFI_STATUS StartDhcpAutoConfig(IPV4_CONFIG2_CONTEXT *Instance);
VOID EFIAPI OnDhcpServiceAppeared(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnDhcpComplete(EFI_EVENT Event, VOID *Context);
VOID CleanupDhcpClient(IPV4_CONFIG2_CONTEXT *Instance);
EFI_STATUS StopDhcpClient(IPV4_CONFIG2_CONTEXT *Instance);
// The watch, the renewal timer and the completion event go.
VOID CloseDhcpEvents(IPV4_CONFIG2_CONTEXT *Instance);
VOID EFIAPI OnReconfigureSignal(EFI_EVENT Event, VOID *Context);
VOID EFIAPI RestartAutoConfig(VOID *Context);
