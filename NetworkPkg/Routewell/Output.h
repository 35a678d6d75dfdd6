// IPv4 output: interface choice, next hop, fragmentation and header building; and the
// address and option routines input and the protocol members share.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PacketBufferLib.h>

#include "LinkLayer.h"
#include "Service.h"

#define IPV4_DONT_FRAGMENT 0x4000u
#define IPV4_MORE_FRAGMENTS 0x2000u
#define IPV4_FRAGMENT_OFFSET 0x1FFFu

#define IPV4_MIN_HEADER_LENGTH 20
#define IPV4_MAX_HEADER_LENGTH 60
#define IPV4_MAX_OPTIONS_LENGTH 40
// Head room output needs in front of a payload for header and options.
#define IPV4_HEAD_ROOM 60

// Protocol numbers of the messages the service takes itself.
inline constexpr UINT8 kIcmpProtocol = 1;
inline constexpr UINT8 kIgmpProtocol = 2;

// Cast types; a broadcast is 4 or above, 0 none.
#define IPV4_PROMISCUOUS 1
#define IPV4_LOCAL_HOST 2
#define IPV4_MULTICAST 3
#define IPV4_LOCAL_BROADCAST 4
#define IPV4_SUBNET_BROADCAST 5

#define IPV4_OPTION_END 0
#define IPV4_OPTION_NOP 1
#define IPV4_OPTION_RECORD_ROUTE 7
#define IPV4_OPTION_LOOSE_SOURCE 0x83
#define IPV4_OPTION_STRICT_SOURCE 0x89
#define IPV4_OPTION_COPY_MASK 0x80

#pragma pack(1)
// Multi-byte fields are in network order on the wire and in host order inside the driver.
typedef struct IPV4_HEADER {
  UINT8 HeadLen : 4;
  UINT8 Ver : 4;
  UINT8 Tos;
  UINT16 TotalLen;
  UINT16 Id;
  UINT16 Fragment;
  UINT8 Ttl;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Src;
  UINT32 Dst;
} IPV4_HEADER;
#pragma pack()
static_assert(sizeof(IPV4_HEADER) == IPV4_MIN_HEADER_LENGTH, "IPv4 header layout");

inline BOOLEAN IsMulticastIpv4(UINT32 Address)
{
  return (Address & 0xF0000000u) == 0xE0000000u;
}

inline UINT32 FragmentOffsetOf(const IPV4_HEADER *Header)
{
  return (UINT32)(Header->Fragment & IPV4_FRAGMENT_OFFSET) * 8;
}

// Options' length padded to the header's 32-bit words.
inline UINT32 PaddedOptionsLength(UINT32 OptLen)
{
  return (OptLen + 3) & ~3u;
}

// An address as the protocols carry it (network order), in host order.
inline UINT32 HostOrderOf(const EFI_IPv4_ADDRESS *Address)
{
  UINT32 Value = 0;
  CopyBuffer(&Value, Address, sizeof(Value));
  return ByteSwap32(Value);
}

// Header: a host-order template of the first 20 bytes; Gateway 0 routes.
EFI_STATUS SendIpv4Packet(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet,
                          IPV4_HEADER *Header, UINT8 *Options, UINT32 OptLen, UINT32 Gateway,
                          IPV4_FRAME_CALLBACK Callback, VOID *Context);
// SendIpv4Packet's work once the IPsec hook has run: next hop, fragments and frames.
EFI_STATUS SendProcessedPacket(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance,
                               IPV4_LINK_INTERFACE *Interface, PACKET_BUFFER *Packet, IPV4_HEADER *Header,
                               UINT8 *Options, UINT32 OptLen, UINT32 Gateway, IPV4_FRAME_CALLBACK Callback,
                               VOID *Context);
EFI_STATUS BuildIpv4Header(PACKET_BUFFER *Packet, const IPV4_HEADER *Header, const UINT8 *Options, UINT32 OptLen);
IPV4_LINK_INTERFACE *PickOutgoingInterface(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dest, UINT32 Src);
VOID OnSystemPacketSent(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                        VOID *Context);
VOID CancelPacketFrames(IPV4_LINK_INTERFACE *Interface, PACKET_BUFFER *Packet, EFI_STATUS IoStatus);
BOOLEAN FrameCarriesPacket(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context);

INTN ClassifyForInterface(UINT32 Address, const IPV4_LINK_INTERFACE *Interface);
INTN ClassifyDestination(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dest, UINT32 Src);
IPV4_LINK_INTERFACE *FindInterfaceOnSubnet(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address);
IPV4_LINK_INTERFACE *FindInterfaceByAddress(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address);
IPV4_LINK_INTERFACE *FindInterfaceByAddressMask(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address, UINT32 Netmask);
EFI_STATUS MulticastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Multicast, EFI_MAC_ADDRESS *Mac);
IPV4_HEADER *HeaderToHostOrder(IPV4_HEADER *Header);
BOOLEAN IsUsableStationAddress(UINT32 Address, UINT32 Netmask);
BOOLEAN ValidateIpv4Options(const UINT8 *Options, UINT32 OptLen, BOOLEAN Received);
// Copies what a fragment's header carries; a list that is not well formed is copied up
// to its last whole option.
EFI_STATUS CopyIpv4Options(const UINT8 *Options, UINT32 OptLen, BOOLEAN FirstFragment, UINT8 *Buffer,
                           UINT32 *BufferLen);
