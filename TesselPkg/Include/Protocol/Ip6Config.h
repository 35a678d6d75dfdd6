// IPv6 configuration protocol: the interface information, addresses and policy of an
// IPv6 interface. The data types and records the shell's network commands read are
// given; the others are named only.
#pragma once

#include <Uefi.h>

// Reads and changes the lasting IPv6 settings of an interface through one typed pair of calls,
// SetData and GetData. The data type tells the driver how to read the untyped buffer, and events
// registered for a type report its changes. The pattern is that of the IPv4 configuration
// protocol, but the type numbers and records differ.
#define EFI_IP6_CONFIG_PROTOCOL_GUID                                                                                   \
  {                                                                                                                    \
    0x937FE521, 0x95AE, 0x4D1A,                                                                                        \
    {                                                                                                                  \
      0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_IP6_CONFIG_PROTOCOL EFI_IP6_CONFIG_PROTOCOL;

// The numbers do not match the IPv4 ones: Policy is 2 here and 1 there, Gateway 5 here and 3
// there. A constant from the wrong enum would select another setting.
typedef enum {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  Ip6ConfigDataTypeMaximum
} EFI_IP6_CONFIG_DATA_TYPE;

// Sixteen address bytes and one prefix byte, none needing alignment, so array entries are 17 bytes
// apart.
typedef struct {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
} EFI_IP6_ADDRESS_INFO;

typedef struct {
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  UINT8 PrefixLength;
} EFI_IP6_ROUTE_TABLE;

// Matches the IPv4 record up to HwAddress and then differs, with an address list in place of one
// address and mask. Copying the record copies only the two pointers, not the tables.
typedef struct {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO *AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
} EFI_IP6_CONFIG_INTERFACE_INFO;

typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_SET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN DataSize, VOID *Data);
// DataSize goes in as the buffer's size and comes back as the needed size when the call fails with
// EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_GET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                           EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_UNREGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                             EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);

struct _EFI_IP6_CONFIG_PROTOCOL {
  EFI_IP6_CONFIG_SET_DATA SetData;
  EFI_IP6_CONFIG_GET_DATA GetData;
  EFI_IP6_CONFIG_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP6_CONFIG_UNREGISTER_NOTIFY UnregisterDataNotify;
};

inline constexpr EFI_GUID gEfiIp6ConfigProtocolGuid = EFI_IP6_CONFIG_PROTOCOL_GUID;
