// IPv4 protocol: an instance that sends and receives IPv4 datagrams, joins
// groups and keeps routes, made through the IPv4 service binding.
#pragma once

#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi.h>

// Describes the binary interface to an IPv4 driver. A consumer uses the service binding to create
// a child that carries EFI_IP4_PROTOCOL, sets it up with Configure, and then passes completion
// tokens to Transmit and Receive. Those calls are asynchronous: the token's event tells when its
// Status and packet may be read. The asserts pin the record layouts for 64-bit pointers, because
// driver and caller may be built separately.
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0xC51711E7, 0xB4BF, 0x404A,                                                                                        \
    {                                                                                                                  \
      0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4                                                                   \
    }                                                                                                                  \
  }

#define EFI_IP4_PROTOCOL_GUID                                                                                          \
  {                                                                                                                    \
    0x41D94CD2, 0x35B6, 0x455A,                                                                                        \
    {                                                                                                                  \
      0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_IP4_PROTOCOL EFI_IP4_PROTOCOL;

// Addresses are byte arrays with no alignment need, so three of them pack into 12 bytes and a
// route table can be walked with that stride.
typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_ROUTE_TABLE;
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12, "IPv4 route layout");

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP4_ICMP_TYPE;

// StationAddress starts at the unaligned offset 6, straight after the six one-byte members. The
// two addresses and four more single bytes end at 18, so two bytes of padding bring ReceiveTimeout
// to 20.
typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When TRUE, the driver takes the address from the interface's default configuration, and
  // StationAddress and SubnetMask are not used as input.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  // When TRUE, the instance works on whole packets without the driver building or parsing the IPv4
  // header for it.
  BOOLEAN RawData;
  UINT32 ReceiveTimeout;  // microseconds; 0 for none
  UINT32 TransmitTimeout; // microseconds; 0 for none
} EFI_IP4_CONFIG_DATA;
static_assert(OFFSET_OF(EFI_IP4_CONFIG_DATA, StationAddress) == 6, "IPv4 configuration layout");
static_assert(OFFSET_OF(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20, "IPv4 configuration layout");
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28, "IPv4 configuration layout");

// ConfigData fills offsets 8 to 35, IsConfigured sits at 36 and GroupCount at 40; four bytes of
// padding then align GroupTable to 48. Each count gives the number of entries behind the pointer
// that follows it.
typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
} EFI_IP4_MODE_DATA;
static_assert(OFFSET_OF(EFI_IP4_MODE_DATA, ConfigData) == 8, "IPv4 mode layout");
static_assert(OFFSET_OF(EFI_IP4_MODE_DATA, GroupTable) == 48, "IPv4 mode layout");
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88, "IPv4 mode layout");

// The header as it is on the wire: multi-byte fields in network byte order.
#pragma pack(1)
typedef struct {
  // The low four bits must come first so that they match the first wire byte: 0x45 reads as
  // HeaderLength 5 and Version 4. The length counts 32-bit words, so 5 means 20 bytes and a larger
  // value means options follow.
  UINT8 HeaderLength : 4;
  UINT8 Version : 4;
  UINT8 TypeOfService;
  // Counts header and data together, in bytes.
  UINT16 TotalLength;
  UINT16 Identification;
  // Once swapped to host order, the top three bits are flags and the low 13 are the offset in
  // units of 8 bytes: 0x20B9 means more fragments follow and this one starts at 185 * 8 = 1480.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
} EFI_IP4_HEADER;
#pragma pack()
static_assert(sizeof(EFI_IP4_HEADER) == 20, "IPv4 header layout");

// Four bytes of padding after the length align the pointer, which makes each table entry 16 bytes.
typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16, "IPv4 fragment layout");

typedef struct {
  EFI_TIME TimeStamp;
  // The receiver signals this event when it has finished with the data; the driver then takes the
  // buffers back, so nothing reached through this record may be used afterwards.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Declared with one entry but holds FragmentCount of them. The record for three fragments is 64
  // + 3 * 16 = 112 bytes, so sizeof does not give its real size.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;
static_assert(OFFSET_OF(EFI_IP4_RECEIVE_DATA, FragmentTable) == 64, "IPv4 receive data layout");

// Replaces the configured values for a single datagram when a transmit record points to it.
typedef struct {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
} EFI_IP4_OVERRIDE_DATA;
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12, "IPv4 override layout");

typedef struct {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  // Must equal the sum of the FragmentLength values in the table.
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  // Holds FragmentCount entries from offset 40, so a record for two fragments needs 40 + 2 * 16 =
  // 72 bytes.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;
static_assert(OFFSET_OF(EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40, "IPv4 transmit data layout");

// The token and what it points to must stay valid until Event is signalled. The call decides which
// union member counts: Transmit reads TxData from the caller, Receive fills in RxData.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP4_COMPLETION_TOKEN;
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24, "IPv4 token layout");

typedef EFI_STATUS(EFIAPI *EFI_IP4_GET_MODE_DATA)(const EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A null IpConfigData resets the instance instead of configuring it.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIGURE)(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP4_GROUPS)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
// The flag has the opposite sense to the one in Groups: TRUE removes a route here, while TRUE
// joins a group there.
typedef EFI_STATUS(EFIAPI *EFI_IP4_ROUTES)(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                           EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP4_TRANSMIT)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_RECEIVE)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
// A null Token cancels all the pending tokens of the instance.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CANCEL)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_POLL)(EFI_IP4_PROTOCOL *This);

struct _EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};

inline constexpr EFI_GUID gEfiIp4ServiceBindingProtocolGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiIp4ProtocolGuid = EFI_IP4_PROTOCOL_GUID;
