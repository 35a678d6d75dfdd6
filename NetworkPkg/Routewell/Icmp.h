// ICMP: echo requests answered by the driver, redirects applied to the route caches,
// other messages handed to the children.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "Output.h"
#include "Service.h"

#define ICMP_INVALID_MESSAGE 0
#define ICMP_ERROR_MESSAGE 1
#define ICMP_QUERY_MESSAGE 2

#define ICMP_ECHO_REPLY 0
#define ICMP_REDIRECT 5
#define ICMP_ECHO_REQUEST 8
#define ICMP_TYPE_MAX 16

#define ICMP_QUERY_HEAD_SIZE 8
#define ICMP_ERROR_HEAD_SIZE 28

#pragma pack(1)
typedef struct {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
} IPV4_ICMP_HEAD;

typedef struct {
  IPV4_ICMP_HEAD Head;
  UINT32 Fourth;
  IPV4_HEADER IpHead;
} IPV4_ICMP_ERROR_HEAD;
#pragma pack()
static_assert(sizeof(IPV4_ICMP_ERROR_HEAD) == ICMP_ERROR_HEAD_SIZE, "ICMP error head layout");

// ICMP_INVALID_MESSAGE, ICMP_ERROR_MESSAGE or ICMP_QUERY_MESSAGE for a type.
UINT8 IcmpClassOf(UINT8 Type);

EFI_STATUS HandleIcmpError(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
EFI_STATUS HandleIcmpQuery(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
EFI_STATUS HandleIcmpRedirect(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet,
                              IPV4_ICMP_ERROR_HEAD *Icmp);
EFI_STATUS SendEchoReply(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet);
