// IPv4 configuration protocol, second version: the interface's policy, manual
// address, gateways and DNS servers, with notifications of changes.
#pragma once

#include <Protocol/Ip4.h>
#include <Uefi.h>

// Reads and changes the lasting IPv4 settings of a network interface, as opposed to those of one
// EFI_IP4_PROTOCOL instance. A single SetData and GetData pair serves every setting: the data type
// selects which record the untyped buffer holds, and the size must fit that record. Callers that
// need to follow changes register an event for one data type and later unregister the same pair.
#define EFI_IP4_CONFIG2_PROTOCOL_GUID                                                                                  \
  {                                                                                                                    \
    0x5B446ED1, 0xE30B, 0x4FAA,                                                                                        \
    {                                                                                                                  \
      0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

// The values are passed to the driver, so their order is fixed. The last one is a bound rather
// than a setting: valid types are below 5.
typedef enum {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

// The name takes 64 bytes and IfType one, so three bytes of padding put HwAddressSize at 68.
// RouteTableSize lies at 112 and is padded as well, to align the pointer at 120.
typedef struct {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Only this many leading bytes of HwAddress are meaningful, for example 6 for Ethernet.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68, "IPv4 interface information layout");
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120, "IPv4 interface information layout");
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128, "IPv4 interface information layout");

// Under the DHCP policy the manual address, gateways and DNS servers cannot be set, so a caller
// switches to static first.
typedef enum { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax } EFI_IP4_CONFIG2_POLICY;

typedef struct {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8, "IPv4 manual address layout");

// Data may be an array for list settings: two gateways are two 4-byte addresses, giving a DataSize
// of 8.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN DataSize, VOID *Data);
// DataSize is the buffer's size on entry. If that is too small the call fails with
// EFI_BUFFER_TOO_SMALL and stores the needed size, so callers usually call twice.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                            EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);

struct _EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};

inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
