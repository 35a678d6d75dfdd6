// IPv6 protocol: an instance that sends and receives IPv6 datagrams, made through the
// IPv6 service binding. Only the members and records the shell's network commands call
// are given their full shape; the neighbour and mode records stay opaque.
#pragma once

#include <Uefi.h>

// Describes the binary interface to an IPv6 driver, with the same flow as the IPv4 one: create a
// child through the service binding, configure it, then hand tokens to Transmit and Receive and
// wait for their events. The records are not interchangeable with the IPv4 ones, since addresses
// are 16 bytes, prefix lengths stand in for masks, and extension headers take the place of
// options.
#define EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0xEC835DD3, 0xFE0F, 0x617B,                                                                                        \
    {                                                                                                                  \
      0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88                                                                   \
    }                                                                                                                  \
  }

#define EFI_IP6_PROTOCOL_GUID                                                                                          \
  {                                                                                                                    \
    0x2C8759D5, 0x5C2D, 0x66EF,                                                                                        \
    {                                                                                                                  \
      0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_IP6_PROTOCOL EFI_IP6_PROTOCOL;

typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  // A flow label has 20 bits, so the top 12 bits of this field carry nothing.
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP6_CONFIG_DATA;

#pragma pack(push, 1)
// Packing keeps the header at its 40 wire bytes. The traffic class and flow label cross byte
// borders and are therefore split: the bytes 6A B1 23 45 give Version 6, TrafficClassH 0xA,
// TrafficClassL 0xB, FlowLabelH 1 and FlowLabelL 0x2345 after swapping, that is class 0xAB and
// label 0x12345. The two-byte fields are in network byte order.
typedef struct {
  UINT8 TrafficClassH : 4;
  UINT8 Version : 4;
  UINT8 FlowLabelH : 4;
  UINT8 TrafficClassL : 4;
  UINT16 FlowLabelL;
  // Leaves out these 40 bytes but includes any extension headers, unlike TotalLength in the IPv4
  // header, which covers the header too.
  UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
} EFI_IP6_HEADER;
#pragma pack(pop)
static_assert(sizeof(EFI_IP6_HEADER) == 40, "IPv6 header layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP6_FRAGMENT_DATA;

typedef struct {
  EFI_TIME TimeStamp;
  // Signalled by the receiver to give the buffers back to the driver; the header and fragments
  // must not be touched after that.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP6_HEADER *Header;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // FragmentCount entries follow from offset 48, not 64 as in the IPv4 record, because there are
  // no option members.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_RECEIVE_DATA;

typedef struct {
  UINT8 Protocol;
  UINT8 HopLimit;
  UINT32 FlowLabel;
} EFI_IP6_OVERRIDE_DATA;

// The trailing table starts at offset 56 with 64-bit pointers, so a datagram in two fragments
// needs 56 + 2 * 16 = 88 bytes.
typedef struct {
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IP6_OVERRIDE_DATA *OverrideData;
  UINT32 ExtHdrsLength;
  VOID *ExtHdrs;
  // Gives the type of the first header in ExtHdrs; it has no use when ExtHdrsLength is zero.
  UINT8 NextHeader;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_TRANSMIT_DATA;

// Must stay in place until Event is signalled, and Status has its final value only then.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP6_RECEIVE_DATA *RxData;
    EFI_IP6_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP6_COMPLETION_TOKEN;

// An incomplete type: pointers to it can be passed, but it cannot be allocated or read here. A
// caller of GetModeData that does not want the record passes null.
typedef struct _EFI_IP6_MODE_DATA EFI_IP6_MODE_DATA;

typedef EFI_STATUS(EFIAPI *EFI_IP6_GET_MODE_DATA)(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Ip6ModeData,
                                                  VOID *MnpConfigData, VOID *SnpModeData);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIGURE)(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Ip6ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP6_GROUPS)(EFI_IP6_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv6_ADDRESS *GroupAddress);
// PrefixLength counts leading bits of Destination, so 64 matches on the first 8 bytes of the
// address.
typedef EFI_STATUS(EFIAPI *EFI_IP6_ROUTES)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv6_ADDRESS *Destination,
                                           UINT8 PrefixLength, EFI_IPv6_ADDRESS *GatewayAddress);
// Adds or deletes a cache entry that maps an IPv6 address to a link address; Override tells
// whether an existing entry may be replaced.
typedef EFI_STATUS(EFIAPI *EFI_IP6_NEIGHBORS)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                              EFI_IPv6_ADDRESS *TargetIp6Address, EFI_MAC_ADDRESS *TargetLinkAddress,
                                              UINT32 Timeout, BOOLEAN Override);
typedef EFI_STATUS(EFIAPI *EFI_IP6_TRANSMIT)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_RECEIVE)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CANCEL)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_POLL)(EFI_IP6_PROTOCOL *This);

struct _EFI_IP6_PROTOCOL {
  EFI_IP6_GET_MODE_DATA GetModeData;
  EFI_IP6_CONFIGURE Configure;
  EFI_IP6_GROUPS Groups;
  EFI_IP6_ROUTES Routes;
  // This member has to stay even for callers that do not use it: it moves Transmit to offset 40,
  // where the IPv4 protocol has it at 32.
  EFI_IP6_NEIGHBORS Neighbors;
  EFI_IP6_TRANSMIT Transmit;
  EFI_IP6_RECEIVE Receive;
  EFI_IP6_CANCEL Cancel;
  EFI_IP6_POLL Poll;
};

inline constexpr EFI_GUID gEfiIp6ServiceBindingProtocolGuid = EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiIp6ProtocolGuid = EFI_IP6_PROTOCOL_GUID;
