// DHCPv4 protocol: a client that acquires, renews and releases an IPv4 address lease,
// and builds, sends and parses DHCP packets.
#pragma once

#include <Uefi.h>

// Describes the client side of DHCPv4 as binary interface: the wire layout of packets, the states
// and events of the lease exchange, and the function table that drives them. The service binding
// GUID finds the factory that creates a client instance on a child handle, and the other GUID
// finds the client on that child. An instance is configured, then started, and its mode data then
// shows the lease. A callback in the configuration can watch or steer the exchange. Build,
// TransmitReceive and Parse deal with single packets.
#define EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID                                                                        \
  {                                                                                                                    \
    0x9D9A39D8, 0xBD42, 0x4A73,                                                                                        \
    {                                                                                                                  \
      0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80                                                                   \
    }                                                                                                                  \
  }

#define EFI_DHCP4_PROTOCOL_GUID                                                                                        \
  {                                                                                                                    \
    0x8A219718, 0x4EF5, 0x4761,                                                                                        \
    {                                                                                                                  \
      0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56                                                                   \
    }                                                                                                                  \
  }

// Declared ahead of its body because the callback and function types below take a pointer to it.
typedef struct _EFI_DHCP4_PROTOCOL EFI_DHCP4_PROTOCOL;

#pragma pack(1)
// One option in the type, length, value form of the packet. Data is declared with one byte but
// runs for Length bytes, and Length leaves out the two leading bytes: an option with Length 4
// takes 6 bytes. sizeof gives 3 whatever the real length, so it cannot be used to step through
// options.
typedef struct {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
} EFI_DHCP4_PACKET_OPTION;

// Fixed part of a DHCP message as it travels on the wire, hence the packing to one byte. Its
// multi-byte numbers are in network byte order, so a little-endian processor must swap them before
// doing arithmetic.
typedef struct {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  // HwAddrLen says how many of the 16 bytes count; an Ethernet address uses the first 6.
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
} EFI_DHCP4_HEADER;

// Size is the buffer's byte count, Length the bytes of Dhcp4 in use.
typedef struct {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    // Start of a variable-length area. With one byte declared, the structure is 249 bytes, so a
    // buffer meant to hold N option bytes needs 248 + N.
    UINT8 Option[1];
  } Dhcp4;
} EFI_DHCP4_PACKET;
#pragma pack()
// 12 bytes up to ClientAddr, four addresses of 4, then 16 + 64 + 128 make 236. Padding anywhere
// would shift the fields that follow it on the wire.
static_assert(sizeof(EFI_DHCP4_HEADER) == 236, "DHCPv4 header layout");
// The two 4-byte counts plus the 236-byte header give 244. The counts are local bookkeeping and
// are not part of the transmitted message.
static_assert(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Magik) == 244, "DHCPv4 packet layout");
static_assert(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Option) == 248, "DHCPv4 packet layout");

// The numbers are binary interface, since the state is passed to callbacks and stored in the mode
// data. Renewing asks the server that granted the lease, while Rebinding turns to any server.
typedef enum {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
} EFI_DHCP4_STATE;

// Reason for a callback. The Send events come before the packet goes out, while it can still be
// replaced; the Rcvd events come with the packet that arrived.
typedef enum {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0A,
  Dhcp4AddressLost = 0x0B,
  Dhcp4Fail = 0x0C
} EFI_DHCP4_EVENT;

// The returned status steers the client: success lets it go on, and an abort ends the exchange.
// NewPacket is the way to hand back a substitute for Packet. The call comes from inside the
// client's own processing, so it should be brief.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                                               EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet,
                                               EFI_DHCP4_PACKET **NewPacket);

typedef struct {
  // Number of tries and also the number of entries in DiscoverTimeout, which holds one wait in
  // seconds per try. A count of 3 with waits of 4, 8 and 16 gives up after about 28 seconds.
  // RequestTryCount and RequestTimeout pair up in the same way.
  UINT32 DiscoverTryCount;
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  // An address from an earlier lease lets the client try to confirm it by way of the InitReboot
  // state; zero asks for a new lease.
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  // Array of OptionCount pointers, not packed options in a row, because options differ in length.
  EFI_DHCP4_PACKET_OPTION **OptionList;
} EFI_DHCP4_CONFIG_DATA;
// Holds only with 8-byte pointers: each 4-byte count is padded to 8 before its pointer, so two
// such pairs fill 32 bytes.
static_assert(OFFSET_OF(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32, "DHCPv4 configuration layout");
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72, "DHCPv4 configuration layout");

typedef struct {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime; // seconds
  EFI_DHCP4_PACKET *ReplyPacket;
} EFI_DHCP4_MODE_DATA;
// State is padded to 8, ConfigData takes 72 and ClientAddress 4, which gives 84. The address types
// must therefore not demand 8-byte alignment.
static_assert(OFFSET_OF(EFI_DHCP4_MODE_DATA, ClientMacAddress) == 84, "DHCPv4 mode layout");
static_assert(OFFSET_OF(EFI_DHCP4_MODE_DATA, ReplyPacket) == 136, "DHCPv4 mode layout");

typedef struct {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
} EFI_DHCP4_LISTEN_POINT;
// 4 + 4 + 2 with no tail padding, which holds only while EFI_IPv4_ADDRESS needs no more than
// 2-byte alignment. Elements of the ListenPoints array are 10 bytes apart.
static_assert(sizeof(EFI_DHCP4_LISTEN_POINT) == 10, "DHCPv4 listen point layout");

typedef struct {
  EFI_STATUS Status;
  // NULL makes TransmitReceive wait for the result. Otherwise the call returns early, and the
  // token must stay valid until the event is signalled and Status is filled in.
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
} EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN;
// RemotePort ends at 22 and the address follows directly. A 4-byte alignment of EFI_IPv4_ADDRESS
// would move it to 24.
static_assert(OFFSET_OF(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, GatewayAddress) == 22, "DHCPv4 token layout");
static_assert(OFFSET_OF(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ListenPoints) == 32, "DHCPv4 token layout");
static_assert(sizeof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN) == 72, "DHCPv4 token layout");

typedef EFI_STATUS(EFIAPI *EFI_DHCP4_GET_MODE_DATA)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
// A NULL Dhcp4CfgData gives up this instance's configuration instead of setting one.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CONFIGURE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// With a NULL CompletionEvent the call blocks until the lease is bound or the attempt fails.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_START)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RENEW_REBIND)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                   EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RELEASE)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_STOP)(EFI_DHCP4_PROTOCOL *This);
// Derives a new packet from SeedPacket: DeleteList holds option codes to drop, one byte each, and
// AppendList holds pointers to options to add. The result is a separate allocation that the caller
// must free.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_BUILD)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                                            UINT8 *DeleteList, UINT32 AppendCount,
                                            EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE)(EFI_DHCP4_PROTOCOL *This,
                                                       EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// OptionCount goes in as the capacity of PacketOptionList and comes back as the number of options
// found, so a first call with 0 tells the size to allocate. The entries point into Packet, which
// must outlive them.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_PARSE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                                            EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct _EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};

inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = EFI_DHCP4_PROTOCOL_GUID;
