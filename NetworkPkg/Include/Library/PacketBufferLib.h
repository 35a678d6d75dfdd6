// Reference-counted packet buffers: scatter-gather views of packet bytes over the blocks
// of a shared, reference-counted block vector.
//
// A vector either owns its blocks or hands them back once, through its Free callback,
// when its last user releases it. Clones, slices and joins move pointers and counts;
// only duplicates, copies out and header gathering copy bytes.
#pragma once

#include <Uefi.h>

#define BLOCK_VECTOR_SIGNATURE SIGNATURE_32('n', 'v', 'e', 'c')
#define PACKET_BUFFER_SIGNATURE SIGNATURE_32('n', 'b', 'u', 'f')

// Block 0 was allocated by the library although the vector has a Free callback.
#define BLOCK_VECTOR_OWNS_FIRST 0x1u

// Room for a transport header copy and for the protocol's per-packet data.
#define PACKET_TRANSPORT_COPY_SIZE 8
#define PACKET_PROTO_DATA_SIZE 64

struct IPV4_HEADER;

typedef VOID(EFIAPI *BLOCK_VECTOR_FREE)(VOID *Arg);

typedef struct {
  UINT32 Len;
  UINT8 *Bulk;
} VECTOR_BLOCK;

typedef struct {
  UINT32 Signature;
  INTN RefCnt;
  BLOCK_VECTOR_FREE Free;
  VOID *FreeArg;
  UINT32 Flags;
  UINT32 Len;
  UINT32 BlockNum;
  VECTOR_BLOCK Block[1];
} BLOCK_VECTOR;

// BlockHead..BlockTail is the memory the view may use, Head..Tail the packet bytes it holds.
typedef struct {
  UINT8 *BlockHead;
  UINT8 *BlockTail;
  UINT8 *Head;
  UINT8 *Tail;
  UINT32 Size;
} BUFFER_BLOCK_VIEW;

// A piece of caller memory given to, or described out of, a packet buffer.
typedef struct {
  UINT32 Len;
  UINT8 *Bulk;
} EXTERNAL_FRAGMENT;

typedef struct {
  UINT32 Signature;
  INTN RefCnt;
  LIST_LINK List;
  union {
    UINT8 *Buf;
    IPV4_HEADER *Ip4;
  } Ip;
  UINT8 *Transport;
  UINT8 TransportCopy[PACKET_TRANSPORT_COPY_SIZE];
  UINT8 ProtoData[PACKET_PROTO_DATA_SIZE];
  BLOCK_VECTOR *Vector;
  UINT32 BlockOpNum;
  UINT32 TotalSize;
  BUFFER_BLOCK_VIEW BlockOp[1];
} PACKET_BUFFER;

PACKET_BUFFER *EFIAPI PacketBufferCreateShell(UINT32 BlockNum, UINT32 BlockOpNum);
PACKET_BUFFER *EFIAPI PacketBufferCreate(UINT32 Len);
VOID EFIAPI BlockVectorRelease(BLOCK_VECTOR *Vector);
VOID EFIAPI PacketBufferRelease(PACKET_BUFFER *Buffer);
// Release after IPsec processing: the vector's blocks are not handed to its Free callback.
VOID EFIAPI PacketBufferReleaseQuiet(PACKET_BUFFER *Buffer);
// Free callback of slices with head room: releases the parent vector.
VOID EFIAPI ReleaseParentVector(VOID *Arg);

PACKET_BUFFER *EFIAPI PacketBufferClone(PACKET_BUFFER *Buffer);
// A deep copy into one contiguous block with HeadSpace bytes of head room; Target, when
// given, is a fresh single-block buffer with room enough.
PACKET_BUFFER *EFIAPI PacketBufferDuplicate(PACKET_BUFFER *Buffer, PACKET_BUFFER *Target, UINT32 HeadSpace);
VOID EFIAPI PacketBufferReserveHead(PACKET_BUFFER *Buffer, UINT32 Len);
// Len bytes of room made part of the packet at the head or the tail, all from one view;
// the first new byte, NULL when that view has too little room.
UINT8 *EFIAPI PacketBufferGrow(PACKET_BUFFER *Buffer, UINT32 Len, BOOLEAN FromHead);

UINT32 EFIAPI PacketBufferCopyOut(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 Len, UINT8 *Dest);
UINT8 *EFIAPI PacketBufferPointAt(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 *Index);
VOID EFIAPI PacketBufferSetBlock(PACKET_BUFFER *Buffer, UINT8 *Bulk, UINT32 Len, UINT32 Index);
VOID EFIAPI PacketBufferSetBlockView(PACKET_BUFFER *Buffer, UINT8 *Bulk, UINT32 Len, UINT32 Index);

// Bytes [Offset, Offset + Len) sharing the source's memory, which stays alive until the
// slice is released.
PACKET_BUFFER *EFIAPI PacketBufferSlice(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);
// A buffer over caller memory, handed back through Free(FreeArg) at the last release.
// When the first fragment holds fewer than HeadLen bytes, the first HeadLen bytes are
// gathered into a block of their own behind HeadSpace bytes of head room. The caller's
// table is never changed.
PACKET_BUFFER *EFIAPI PacketBufferWrap(const EXTERNAL_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace,
                                       UINT32 HeadLen, BLOCK_VECTOR_FREE Free, VOID *FreeArg);
EFI_STATUS EFIAPI PacketBufferFragments(PACKET_BUFFER *Buffer, EXTERNAL_FRAGMENT *ExtFragment, UINT32 *ExtNum);
// One buffer over the non-empty views of every buffer on List (linked by their List).
PACKET_BUFFER *EFIAPI PacketBufferJoin(LIST_LINK *BufferList, UINT32 HeadSpace, UINT32 HeadLen, BLOCK_VECTOR_FREE Free,
                                       VOID *FreeArg);

VOID EFIAPI BlockViewTrim(BUFFER_BLOCK_VIEW *BlockOp, UINT32 Len, BOOLEAN FromHead);
UINT32 EFIAPI PacketBufferTrim(PACKET_BUFFER *Buffer, UINT32 Len, BOOLEAN FromHead);

// Uncomplemented ones'-complement sum of the packet bytes.
UINT16 EFIAPI ChecksumPacketBuffer(PACKET_BUFFER *Buffer);
