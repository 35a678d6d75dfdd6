// Managed network protocol: shared, filtered access to one network interface; each child
// of the managed network service binding sends and receives frames of its own types.
#pragma once

#include <Uefi/UefiTables.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Defines the calls through which a network consumer sends and receives raw frames on an interface
// it shares with others. A child is first set up through Configure, which takes its filters and
// queue limits. Transmit and Receive then take a completion token that carries an event, a status
// and a pointer to the frame's description, so a request can finish after the call has returned.
// Background polling or explicit Poll calls move requests along, and Cancel ends them early. The
// size and offset assertions pin the binary layout for 64-bit pointers, because driver and
// consumer may be built separately.
#define EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID                                                              \
  {                                                                                                                    \
    0xF36FF770, 0xA7E1, 0x42CF,                                                                                        \
    {                                                                                                                  \
      0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C                                                                   \
    }                                                                                                                  \
  }

// This GUID finds the protocol on a child handle, while the one above finds the service binding
// that creates and destroys such children.
#define EFI_MANAGED_NETWORK_PROTOCOL_GUID                                                                              \
  {                                                                                                                    \
    0x7AB33A91, 0xACE5, 0x4326,                                                                                        \
    {                                                                                                                  \
      0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_MANAGED_NETWORK_PROTOCOL EFI_MANAGED_NETWORK_PROTOCOL;

// Goes in through Configure to set the child up and comes back through GetModeData to report its
// settings.
typedef struct {
  // Receive data kept by the driver before the oldest is dropped (microseconds, 0: none).
  UINT32 ReceivedQueueTimeoutValue;
  // Also in microseconds, with 0 meaning no time limit for frames waiting to be sent.
  UINT32 TransmitQueueTimeoutValue;
  // Frames of this type (0: every type) are delivered to the child.
  UINT16 ProtocolTypeFilter;
  // The receive switches add up: a frame must match an enabled address class as well as the
  // protocol type filter.
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  // Accepts frames whatever their destination address, so the child also sees traffic meant for
  // other stations.
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  // Without this the Timestamp of received frames carries no time.
  BOOLEAN EnableReceiveTimestamps;
  // When TRUE, the child has to call Poll itself to keep its requests moving.
  BOOLEAN DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;
// The fields take 4 + 4 + 2 + 7 = 17 bytes, which 4-byte alignment pads to 20.
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20, "managed network configuration layout");

// Describes one received frame in memory that belongs to the driver. The pointers stay usable only
// until the child signals RecycleEvent, so anything needed later must be copied first.
typedef struct {
  EFI_TIME Timestamp;
  // Signalled by the child when it is done with the frame.
  EFI_EVENT RecycleEvent;
  // Covers header and data together: a 14-byte header with 46 bytes of data gives 60.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
} EFI_MANAGED_NETWORK_RECEIVE_DATA;
// EFI_TIME fills the first 16 bytes, so the event handle follows without padding.
static_assert(OFFSET_OF(EFI_MANAGED_NETWORK_RECEIVE_DATA, RecycleEvent) == 16, "managed network receive layout");
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80, "managed network receive layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_MANAGED_NETWORK_FRAGMENT_DATA;

// The caller keeps this structure and its fragment buffers unchanged until the token's event is
// signalled, since the driver may still be reading them.
typedef struct {
  // NULL addresses: the fragments already hold the media header.
  EFI_MAC_ADDRESS *DestinationAddress;
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  // The fragment lengths must add up to DataLength plus HeaderLength. HeaderLength is 0 when the
  // driver builds the header from the addresses above.
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Declared with one entry but allocated for FragmentCount of them. An entry takes 16 bytes, so
  // three fragments need 32 + 3 * 16 = 80 bytes.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
} EFI_MANAGED_NETWORK_TRANSMIT_DATA;
static_assert(OFFSET_OF(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32, "managed network transmit layout");

typedef struct {
  // Signalled when the request completes; Status then holds its result.
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Receive uses RxData, which the driver sets on completion. Transmit uses TxData, which the
  // caller sets beforehand.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_MANAGED_NETWORK_COMPLETION_TOKEN;
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24, "managed network token layout");

typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                              EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                              EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// NULL configuration data resets the child: its requests are cancelled and it is unconfigured.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
// Only computes the multicast MAC address; receiving its frames still takes a Groups call.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag,
                                                                EFI_IP_ADDRESS *IpAddress, EFI_MAC_ADDRESS *MacAddress);
// JoinFlag FALSE with a NULL address leaves every group.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GROUPS)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag,
                                                       EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_RECEIVE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// A NULL token cancels every pending request of the child.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CANCEL)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                       EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// Gives the driver a chance to service the interface at once, which helps when timer-driven
// polling is too slow for the traffic.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_POLL)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct _EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
// Eight function pointers of 8 bytes; adding or reordering members breaks separately built
// callers.
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64, "managed network protocol layout");

inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid =
    EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
