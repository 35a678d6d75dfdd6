// IPv4 input: header checks, reassembly and the IPsec hook.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

// Seconds a partial datagram waits for its missing fragments.
#define IPV4_FRAGMENT_LIFE 120
// Reassembly bounds, far above what legitimate traffic needs (a 64 KiB datagram over a
// 1500-byte link is 45 fragments): beyond IPV4_REASSEMBLY_MAX_ENTRIES partial datagrams
// the oldest goes; a datagram that would hold more than IPV4_REASSEMBLY_MAX_FRAGMENTS
// fragments or IPV4_REASSEMBLY_MAX_BYTES payload bytes is dropped whole.
#define IPV4_REASSEMBLY_MAX_ENTRIES 64
#define IPV4_REASSEMBLY_MAX_FRAGMENTS 256
#define IPV4_REASSEMBLY_MAX_BYTES SIZE_64KB
// Room IPsec headers take from each frame.
#define IPV4_IPSEC_OVERHEAD 54

// Receive information a packet carries in its ProtoData.
typedef struct {
  INTN LinkFlag;
  INTN CastType;
  INTN Start;
  INTN End;
  INTN Length;
  INTN Life;
  EFI_STATUS Status;
} IPV4_PACKET_CLIP;
static_assert(sizeof(IPV4_PACKET_CLIP) <= PACKET_PROTO_DATA_SIZE, "clip fits the packet's protocol data");

inline IPV4_PACKET_CLIP *ClipOf(PACKET_BUFFER *Packet)
{
  return (IPV4_PACKET_CLIP *)Packet->ProtoData;
}

// The packet on a list of packets through its List link.
inline PACKET_BUFFER *PacketOf(LIST_LINK *Link)
{
  return BASE_CR(Link, PACKET_BUFFER, List);
}

typedef struct {
  LIST_LINK Link;
  UINT32 Dst;
  UINT32 Src;
  UINT16 Id;
  UINT8 Protocol;
  INTN TotalLen;
  INTN CurLen;
  LIST_LINK Fragments;
  IPV4_HEADER *Head;
  IPV4_PACKET_CLIP *Info;
  INTN Life;
  UINT32 FragmentCount;
} IPV4_REASSEMBLY_ENTRY;

typedef struct {
  EFI_EVENT IpSecRecycleSignal;
  PACKET_BUFFER *Packet;
} IPV4_IPSEC_WRAP;

VOID AcceptIncomingFrame(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                         VOID *Context);
// The default interface's receive armed again when memory ran out the last time.
VOID RetryFrameReceive(IPV4_SERVICE_CONTEXT *IpSb);
BOOLEAN HasMinimumHeader(const PACKET_BUFFER *Packet);
// On refusal *Packet is NULL when the packet was consumed (by reassembly), else the
// caller still owns it.
EFI_STATUS ValidateIncoming(IPV4_SERVICE_CONTEXT *IpSb, PACKET_BUFFER **Packet, IPV4_HEADER *Header, UINT8 *Options,
                            UINT32 OptLen, UINT32 LinkFlags);
PACKET_BUFFER *ReassembleFragment(IPV4_REASSEMBLY_TABLE *Table, PACKET_BUFFER *Packet);
VOID ClipFragment(PACKET_BUFFER *Packet, INTN Start, INTN End);
IPV4_REASSEMBLY_ENTRY *MakeReassemblyEntry(UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol);
VOID ReleaseReassemblyEntry(IPV4_REASSEMBLY_ENTRY *Entry);
VOID InitReassemblyTable(IPV4_REASSEMBLY_TABLE *Table);
VOID FlushReassemblyTable(IPV4_REASSEMBLY_TABLE *Table);
// One second of every partial datagram's life; those at the end are dropped.
VOID AgeReassemblyTable(IPV4_REASSEMBLY_TABLE *Table);
VOID EFIAPI OnReassembledFreed(VOID *Arg);
// Direction EfiIPsecInBound or EfiIPsecOutBound; Wrap the child's transmit wrap or none.
EFI_STATUS RunIpsecHook(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER **Header, PACKET_BUFFER **Packet, UINT8 **Options,
                        UINT32 *OptLen, EFI_IPSEC_TRAFFIC_DIR Direction, VOID *Wrap);
VOID EFIAPI OnIpsecBufferFreed(VOID *Arg);
