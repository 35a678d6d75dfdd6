// Packet buffers over shared block vectors.
#include <Library/PacketBufferLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

namespace {

// The structure already contains one view, so only the others are added. BlockOpNum must be at
// least 1, because 0 - 1 would wrap to a huge count.
UINTN BufferSize(UINT32 BlockOpNum)
{
  return sizeof(PACKET_BUFFER) + (UINTN)(BlockOpNum - 1) * sizeof(BUFFER_BLOCK_VIEW);
}

// As with BufferSize, one block is part of the structure and BlockNum must not be 0.
UINTN VectorSize(UINT32 BlockNum)
{
  return sizeof(BLOCK_VECTOR) + (UINTN)(BlockNum - 1) * sizeof(VECTOR_BLOCK);
}

BOOLEAN IsPacketBuffer(const PACKET_BUFFER *Buffer)
{
  return Buffer != NULL && Buffer->Signature == PACKET_BUFFER_SIGNATURE;
}

// Index of the view holding packet byte Offset (Offset below TotalSize) and the bytes
// before that view.
UINT32 ViewOfByte(const PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 *Before)
{
  UINT32 Current = 0;
  for (UINT32 Index = 0; Index < Buffer->BlockOpNum; Index++) {
    const UINT32 Size = Buffer->BlockOp[Index].Size;
    // Current never exceeds Offset here, so the subtraction cannot wrap, and empty views can never
    // match. With view sizes 10, 0 and 20, Offset 12 gives index 2 and 10 bytes before it.
    if (Offset - Current < Size) {
      *Before = Current;
      return Index;
    }
    Current += Size;
  }
  // Reached only if Offset is not below the sum of the view sizes, meaning that the caller broke
  // the precondition or TotalSize is out of step.
  ASSERT(FALSE);
  *Before = Current;
  return Buffer->BlockOpNum - 1;
}

// Bytes that PacketBufferGrow can still claim in front of this view's data.
UINT32 HeadRoom(const BUFFER_BLOCK_VIEW *View)
{
  return (UINT32)(View->Head - View->BlockHead);
}

// Bytes that PacketBufferGrow can still claim behind this view's data.
UINT32 TailRoom(const BUFFER_BLOCK_VIEW *View)
{
  return (UINT32)(View->BlockTail - View->Tail);
}

} // namespace

// Allocates the bookkeeping without data blocks. With BlockNum 0 the buffer has no vector, and the
// caller must attach one, as PacketBufferSlice does when it shares its parent's. Zeroed memory
// leaves the views empty and Free null.
PACKET_BUFFER *EFIAPI PacketBufferCreateShell(UINT32 BlockNum, UINT32 BlockOpNum)
{
  if (BlockOpNum == 0) {
    return nullptr;
  }
  PACKET_BUFFER *Buffer = (PACKET_BUFFER *)PoolAllocZeroed(BufferSize(BlockOpNum));
  if (Buffer == NULL) {
    return nullptr;
  }
  Buffer->Signature = PACKET_BUFFER_SIGNATURE;
  Buffer->RefCnt = 1;
  Buffer->BlockOpNum = BlockOpNum;
  ResetListHead(&Buffer->List);
  if (BlockNum == 0) {
    return Buffer;
  }
  BLOCK_VECTOR *Vector = (BLOCK_VECTOR *)PoolAllocZeroed(VectorSize(BlockNum));
  if (Vector == NULL) {
    PoolFree(Buffer);
    return nullptr;
  }
  Vector->Signature = BLOCK_VECTOR_SIGNATURE;
  Vector->RefCnt = 1;
  Vector->BlockNum = BlockNum;
  Buffer->Vector = Vector;
  return Buffer;
}

// Makes a buffer with one block of Len bytes but no packet data yet: TotalSize is 0 and the whole
// block is tail room. Use PacketBufferReserveHead and PacketBufferGrow to lay out the content.
PACKET_BUFFER *EFIAPI PacketBufferCreate(UINT32 Len)
{
  if (Len == 0) {
    return nullptr;
  }
  PACKET_BUFFER *Buffer = PacketBufferCreateShell(1, 1);
  if (Buffer == NULL) {
    return nullptr;
  }
  UINT8 *Bulk = (UINT8 *)PoolAlloc(Len);
  if (Bulk == NULL) {
    PoolFree(Buffer->Vector);
    PoolFree(Buffer);
    return nullptr;
  }
  Buffer->Vector->Len = Len;
  Buffer->Vector->Block[0].Len = Len;
  Buffer->Vector->Block[0].Bulk = Bulk;
  BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[0];
  View->BlockHead = Bulk;
  View->BlockTail = Bulk + Len;
  View->Head = Bulk;
  View->Tail = Bulk;
  View->Size = 0;
  return Buffer;
}

// Drops one reference; the last one frees the data and the vector. A vector with a Free callback
// leaves its blocks to that callback, apart from a first block marked as its own.
VOID EFIAPI BlockVectorRelease(BLOCK_VECTOR *Vector)
{
  ASSERT(Vector != NULL && Vector->Signature == BLOCK_VECTOR_SIGNATURE && Vector->RefCnt > 0);
  if (--Vector->RefCnt > 0) {
    return;
  }
  if (Vector->Free != NULL) {
    if ((Vector->Flags & BLOCK_VECTOR_OWNS_FIRST) != 0) {
      PoolFree(Vector->Block[0].Bulk);
    }
    Vector->Free(Vector->FreeArg);
  } else {
    // Without a callback the vector owns its blocks. A null Bulk is one that was never set after
    // the zeroed allocation.
    for (UINT32 Index = 0; Index < Vector->BlockNum; Index++) {
      if (Vector->Block[Index].Bulk != NULL) {
        PoolFree(Vector->Block[Index].Bulk);
      }
    }
  }
  PoolFree(Vector);
}

// The buffer and its vector are counted separately: the last buffer reference gives up one vector
// reference, and the data lives on while a clone or slice still holds another.
VOID EFIAPI PacketBufferRelease(PACKET_BUFFER *Buffer)
{
  ASSERT(IsPacketBuffer(Buffer) && Buffer->RefCnt > 0);
  if (--Buffer->RefCnt > 0) {
    return;
  }
  if (Buffer->Vector != NULL) {
    BlockVectorRelease(Buffer->Vector);
  }
  PoolFree(Buffer);
}

// Works like PacketBufferRelease but never calls Vector->Free, and the only data block it frees is
// a first one the vector owns.
VOID EFIAPI PacketBufferReleaseQuiet(PACKET_BUFFER *Buffer)
{
  ASSERT(IsPacketBuffer(Buffer) && Buffer->RefCnt > 0);
  if (--Buffer->RefCnt > 0) {
    return;
  }
  BLOCK_VECTOR *Vector = Buffer->Vector;
  if (Vector != NULL) {
    ASSERT(Vector->Signature == BLOCK_VECTOR_SIGNATURE && Vector->RefCnt > 0);
    if (--Vector->RefCnt == 0) {
      if ((Vector->Flags & BLOCK_VECTOR_OWNS_FIRST) != 0) {
        PoolFree(Vector->Block[0].Bulk);
      }
      PoolFree(Vector);
    }
  }
  PoolFree(Buffer);
}

// The Free callback of a slice with its own head room: Arg is the parent's vector, on which the
// slice holds a reference.
VOID EFIAPI ReleaseParentVector(VOID *Arg)
{
  BlockVectorRelease((BLOCK_VECTOR *)Arg);
}

// Copies the views but shares the data, so trimming one buffer leaves the other's layout alone
// while a byte written through one shows in both. Buffer must have a vector.
PACKET_BUFFER *EFIAPI PacketBufferClone(PACKET_BUFFER *Buffer)
{
  ASSERT(IsPacketBuffer(Buffer));
  PACKET_BUFFER *Clone = (PACKET_BUFFER *)PoolAlloc(BufferSize(Buffer->BlockOpNum));
  if (Clone == NULL) {
    return nullptr;
  }
  Clone->Signature = PACKET_BUFFER_SIGNATURE;
  Clone->RefCnt = 1;
  ResetListHead(&Clone->List);
  Clone->Ip = Buffer->Ip;
  Clone->Transport = Buffer->Transport;
  // PoolAlloc does not clear the memory, so a field added to PACKET_BUFFER also has to be set in
  // this function.
  ZeroBuffer(Clone->TransportCopy, sizeof(Clone->TransportCopy));
  CopyBuffer(Clone->ProtoData, Buffer->ProtoData, sizeof(Clone->ProtoData));
  Clone->Vector = Buffer->Vector;
  Clone->Vector->RefCnt++;
  Clone->BlockOpNum = Buffer->BlockOpNum;
  Clone->TotalSize = Buffer->TotalSize;
  CopyBuffer(Clone->BlockOp, Buffer->BlockOp, sizeof(BUFFER_BLOCK_VIEW) * Buffer->BlockOpNum);
  return Clone;
}

// Makes a deep copy with HeadSpace bytes free in front, in Target or in a new buffer. Ip and
// Transport are not carried over. A new buffer needs a non-zero total, since PacketBufferCreate
// refuses length 0.
PACKET_BUFFER *EFIAPI PacketBufferDuplicate(PACKET_BUFFER *Buffer, PACKET_BUFFER *Target, UINT32 HeadSpace)
{
  ASSERT(IsPacketBuffer(Buffer));
  // Summed in 64 bits so that a total above MAX_UINT32 is detected instead of wrapping.
  const UINT64 Needed = (UINT64)Buffer->TotalSize + HeadSpace;
  if (Needed > MAX_UINT32) {
    return nullptr;
  }
  PACKET_BUFFER *Copy = Target;
  if (Copy == NULL) {
    Copy = PacketBufferCreate((UINT32)Needed);
    if (Copy == NULL) {
      return nullptr;
    }
  } else {
    // Only a fresh single-block buffer with the room takes the copy.
    ASSERT(IsPacketBuffer(Copy));
    if (Copy->BlockOpNum != 1 || Copy->TotalSize != 0 ||
        (UINT64)(Copy->BlockOp[0].BlockTail - Copy->BlockOp[0].Head) < Needed) {
      return nullptr;
    }
  }
  CopyBuffer(Copy->ProtoData, Buffer->ProtoData, sizeof(Copy->ProtoData));
  // The reserve has to come before the grow, because it does nothing once the buffer holds data.
  PacketBufferReserveHead(Copy, HeadSpace);
  if (Buffer->TotalSize > 0) {
    UINT8 *Dest = PacketBufferGrow(Copy, Buffer->TotalSize, FALSE);
    ASSERT(Dest != NULL);
    PacketBufferCopyOut(Buffer, 0, Buffer->TotalSize, Dest);
  }
  return Copy;
}

// Moves the empty data position forward, turning tail room into head room. Reserving 100 in a new
// 1500-byte buffer leaves 100 bytes in front and 1400 behind. If a condition fails the call
// returns silently with the buffer unchanged.
VOID EFIAPI PacketBufferReserveHead(PACKET_BUFFER *Buffer, UINT32 Len)
{
  ASSERT(IsPacketBuffer(Buffer));
  BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[0];
  if (Buffer->BlockOpNum != 1 || Buffer->TotalSize != 0 || Buffer->Vector == NULL || Buffer->Vector->Free != NULL ||
      Len > TailRoom(View)) {
    return;
  }
  View->Head += Len;
  View->Tail += Len;
}

// Extends the packet by Len contiguous bytes and returns where they start; the caller fills them
// in. The space must come from a single view, so the result is nullptr when the total room would
// suffice but no eligible view has enough.
UINT8 *EFIAPI PacketBufferGrow(PACKET_BUFFER *Buffer, UINT32 Len, BOOLEAN FromHead)
{
  ASSERT(IsPacketBuffer(Buffer));
  if (Len == 0 || (UINT64)Buffer->TotalSize + Len > MAX_UINT32) {
    return nullptr;
  }
  UINT32 Index = 0;
  UINT32 Before = 0;
  if (FromHead) {
    if (Buffer->TotalSize != 0) {
      Index = ViewOfByte(Buffer, 0, &Before);
      // The view before the first data byte is empty, so using its head room keeps the bytes in
      // packet order. PacketBufferSlice and PacketBufferWrap set up such a view for their head
      // space.
      if (HeadRoom(&Buffer->BlockOp[Index]) < Len && Index != 0) {
        Index--;
      }
    }
    BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[Index];
    if (HeadRoom(View) < Len) {
      return nullptr;
    }
    View->Head -= Len;
    View->Size += Len;
    Buffer->TotalSize += Len;
    return View->Head;
  }
  if (Buffer->TotalSize != 0) {
    Index = ViewOfByte(Buffer, Buffer->TotalSize - 1, &Before);
    // Likewise, the view after the last data byte is empty, and growing into it still appends at
    // the packet's end.
    if (TailRoom(&Buffer->BlockOp[Index]) < Len && Index + 1 < Buffer->BlockOpNum) {
      Index++;
    }
  }
  BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[Index];
  if (TailRoom(View) < Len) {
    return nullptr;
  }
  // Saved before Tail moves, since the new bytes begin at the old end.
  UINT8 *First = View->Tail;
  View->Tail += Len;
  View->Size += Len;
  Buffer->TotalSize += Len;
  return First;
}

// Copies up to Len bytes starting at Offset and returns how many were copied, which is fewer when
// the packet ends first. Dest must have room for that many.
UINT32 EFIAPI PacketBufferCopyOut(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 Len, UINT8 *Dest)
{
  ASSERT(IsPacketBuffer(Buffer));
  if (Len == 0 || Offset >= Buffer->TotalSize) {
    return 0;
  }
  const UINT32 Count = MIN(Len, Buffer->TotalSize - Offset);
  UINT32 Before = 0;
  UINT32 Index = ViewOfByte(Buffer, Offset, &Before);
  // Applies to the first view only and is cleared after it. With views of 10 and 20 bytes, Offset
  // 8 and Len 5, the loop takes 2 bytes at offset 8 of the first and then 3 from the start of the
  // second.
  UINT32 Skip = Offset - Before;
  UINT32 Copied = 0;
  for (; Index < Buffer->BlockOpNum && Copied < Count; Index++) {
    const BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[Index];
    const UINT32 Take = MIN(View->Size - Skip, Count - Copied);
    CopyBuffer(Dest + Copied, View->Head + Skip, Take);
    Copied += Take;
    Skip = 0;
  }
  return Copied;
}

// The pointer is good for contiguous access only up to the end of its view; later packet bytes may
// lie in another block. Index is optional.
UINT8 *EFIAPI PacketBufferPointAt(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 *Index)
{
  ASSERT(IsPacketBuffer(Buffer));
  if (Offset >= Buffer->TotalSize) {
    return nullptr;
  }
  UINT32 Before = 0;
  const UINT32 View = ViewOfByte(Buffer, Offset, &Before);
  if (Index != NULL) {
    *Index = View;
  }
  return Buffer->BlockOp[View].Head + (Offset - Before);
}

// Records the block in the vector as well as in the view, so releasing the vector covers it.
// TotalSize is not touched; the caller keeps it in step.
VOID EFIAPI PacketBufferSetBlock(PACKET_BUFFER *Buffer, UINT8 *Bulk, UINT32 Len, UINT32 Index)
{
  ASSERT(IsPacketBuffer(Buffer) && Index < Buffer->BlockOpNum && Index < Buffer->Vector->BlockNum);
  Buffer->Vector->Block[Index].Len = Len;
  Buffer->Vector->Block[Index].Bulk = Bulk;
  PacketBufferSetBlockView(Buffer, Bulk, Len, Index);
}

// Sets the view alone, covering all Len bytes with no head or tail room. The vector is unaware of
// it, which suits views into blocks owned elsewhere.
VOID EFIAPI PacketBufferSetBlockView(PACKET_BUFFER *Buffer, UINT8 *Bulk, UINT32 Len, UINT32 Index)
{
  ASSERT(IsPacketBuffer(Buffer) && Index < Buffer->BlockOpNum);
  BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[Index];
  View->BlockHead = Bulk;
  View->BlockTail = Bulk + Len;
  View->Head = Bulk;
  View->Tail = Bulk + Len;
  View->Size = Len;
}

// Makes a buffer over part of the packet without copying data; a reference on the parent's vector
// keeps the bytes alive. The slice's views end exactly at its data, so any room for growth comes
// from HeadSpace.
PACKET_BUFFER *EFIAPI PacketBufferSlice(PACKET_BUFFER *Buffer, UINT32 Offset, UINT32 Len, UINT32 HeadSpace)
{
  ASSERT(IsPacketBuffer(Buffer));
  // The length is compared with what remains after Offset, which avoids an overflow in Offset +
  // Len.
  if (Len == 0 || Offset > Buffer->TotalSize || Len > Buffer->TotalSize - Offset) {
    return nullptr;
  }
  UINT32 Before = 0;
  const UINT32 First = ViewOfByte(Buffer, Offset, &Before);
  const UINT32 FirstSkip = Offset - Before;
  UINT32 FirstLen = Buffer->BlockOp[First].Size - FirstSkip;
  UINT32 Last = First;
  UINT32 LastLen = 0;
  if (FirstLen >= Len) {
    FirstLen = Len;
  } else {
    // Finds the view where the slice ends. With sizes 100, 50 and 200, Offset 80 and Len 100, the
    // first view gives 20, leaving 80; the second takes 50, and the third ends the slice with
    // LastLen 30.
    UINT32 Left = Len - FirstLen;
    for (Last = First + 1; Last < Buffer->BlockOpNum; Last++) {
      if (Buffer->BlockOp[Last].Size >= Left) {
        LastLen = Left;
        break;
      }
      Left -= Buffer->BlockOp[Last].Size;
    }
    ASSERT(Last < Buffer->BlockOpNum);
  }

  const UINT32 ViewCount = Last - First + 1;
  PACKET_BUFFER *Slice = nullptr;
  UINT32 At = 0;
  if (HeadSpace != 0) {
    Slice = PacketBufferCreateShell(1, ViewCount + 1);
    if (Slice == NULL) {
      return nullptr;
    }
    UINT8 *Room = (UINT8 *)PoolAlloc(HeadSpace);
    if (Room == NULL) {
      PoolFree(Slice->Vector);
      PoolFree(Slice);
      return nullptr;
    }
    PacketBufferSetBlock(Slice, Room, HeadSpace, 0);
    // Puts the data position at the end of the room, so the view is empty and all of HeadSpace is
    // head room for PacketBufferGrow.
    Slice->BlockOp[0].Head = Slice->BlockOp[0].BlockTail;
    Slice->BlockOp[0].Size = 0;
    // The slice's own vector covers just the room. On its last release the room is freed through
    // the flag, and the callback drops the reference taken on the parent's vector.
    Slice->Vector->Free = ReleaseParentVector;
    Slice->Vector->FreeArg = Buffer->Vector;
    Slice->Vector->Flags = BLOCK_VECTOR_OWNS_FIRST;
    Slice->Vector->Len = HeadSpace;
    At = 1;
  } else {
    Slice = PacketBufferCreateShell(0, ViewCount);
    if (Slice == NULL) {
      return nullptr;
    }
    Slice->Vector = Buffer->Vector;
  }
  // Both branches need this reference: one holds it through FreeArg, the other by sharing the
  // vector directly.
  Buffer->Vector->RefCnt++;
  Slice->TotalSize = Len;

  PacketBufferSetBlockView(Slice, Buffer->BlockOp[First].Head + FirstSkip, FirstLen, At);
  for (UINT32 Index = First + 1; Index < Last; Index++) {
    At++;
    PacketBufferSetBlockView(Slice, Buffer->BlockOp[Index].Head, Buffer->BlockOp[Index].Size, At);
  }
  if (Last != First) {
    At++;
    PacketBufferSetBlockView(Slice, Buffer->BlockOp[Last].Head, LastLen, At);
  }
  CopyBuffer(Slice->ProtoData, Buffer->ProtoData, sizeof(Slice->ProtoData));
  return Slice;
}

// Builds a packet over the caller's fragments without copying them, except that the first HeadLen
// bytes are gathered into one new block when they span fragments. The fragment memory must last as
// long as the vector; the descriptor array is needed only during the call.
PACKET_BUFFER *EFIAPI PacketBufferWrap(const EXTERNAL_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace,
                                       UINT32 HeadLen, BLOCK_VECTOR_FREE Free, VOID *FreeArg)
{
  if (ExtFragment == NULL || ExtNum == 0) {
    return nullptr;
  }
  UINT64 PacketBytes = 0;
  for (UINT32 Index = 0; Index < ExtNum; Index++) {
    PacketBytes += ExtFragment[Index].Len;
  }
  if (PacketBytes + HeadSpace + HeadLen > MAX_UINT32) {
    return nullptr;
  }
  // A single fragment, or a first one that already holds the whole header, is contiguous as it
  // stands, so nothing is gathered.
  if (ExtNum == 1 || ExtFragment[0].Len >= HeadLen) {
    HeadLen = 0;
  }

  UINT32 BlockNum = ExtNum;
  UINT8 *FirstBlock = nullptr;
  if (HeadSpace != 0 || HeadLen != 0) {
    FirstBlock = (UINT8 *)PoolAlloc(HeadSpace + HeadLen);
    if (FirstBlock == NULL) {
      return nullptr;
    }
    BlockNum++;
  }

  // Gathering reads the caller's fragments only: the rest of the fragment that completes
  // the header starts Skip bytes in.
  UINT32 Copied = 0;
  UINT32 Index = 0;
  UINT32 Skip = 0;
  // With HeadLen 40 and fragments of 14, 100 and 500 bytes, the first is copied whole and drops
  // out of BlockNum, then 26 bytes come from the second and Skip becomes 26. Three blocks remain,
  // holding 40, 74 and 500 bytes of packet data.
  while (Index < ExtNum && Copied < HeadLen) {
    const UINT32 Need = HeadLen - Copied;
    if (ExtFragment[Index].Len <= Need) {
      CopyBuffer(FirstBlock + HeadSpace + Copied, ExtFragment[Index].Bulk, ExtFragment[Index].Len);
      Copied += ExtFragment[Index].Len;
      Index++;
      BlockNum--;
      continue;
    }
    CopyBuffer(FirstBlock + HeadSpace + Copied, ExtFragment[Index].Bulk, Need);
    Copied = HeadLen;
    Skip = Need;
  }

  PACKET_BUFFER *Buffer = PacketBufferCreateShell(BlockNum, BlockNum);
  if (Buffer == NULL) {
    if (FirstBlock != NULL) {
      PoolFree(FirstBlock);
    }
    return nullptr;
  }
  // Set only after every allocation has succeeded, so on a nullptr return Free has not been called
  // and the fragments are still the caller's.
  Buffer->Vector->Free = Free;
  Buffer->Vector->FreeArg = FreeArg;
  Buffer->Vector->Flags = FirstBlock != NULL ? BLOCK_VECTOR_OWNS_FIRST : 0;

  UINT32 At = 0;
  if (FirstBlock != NULL) {
    PacketBufferSetBlock(Buffer, FirstBlock, HeadSpace + Copied, 0);
    // The block starts with HeadSpace spare bytes. Size has to be corrected too, because
    // PacketBufferSetBlock counted them as data.
    Buffer->BlockOp[0].Head += HeadSpace;
    Buffer->BlockOp[0].Size = Copied;
    At = 1;
  }
  for (; Index < ExtNum; Index++, At++) {
    // Skip leaves out the bytes already gathered from this fragment; the following ones are used
    // whole.
    PacketBufferSetBlock(Buffer, ExtFragment[Index].Bulk + Skip, ExtFragment[Index].Len - Skip, At);
    Skip = 0;
  }
  Buffer->Vector->Len = HeadSpace + (UINT32)PacketBytes;
  Buffer->TotalSize = (UINT32)PacketBytes;
  return Buffer;
}

// On input *ExtNum is the capacity of ExtFragment, on success the number of entries written. Empty
// views are left out, as they hold no packet bytes.
EFI_STATUS EFIAPI PacketBufferFragments(PACKET_BUFFER *Buffer, EXTERNAL_FRAGMENT *ExtFragment, UINT32 *ExtNum)
{
  ASSERT(IsPacketBuffer(Buffer) && ExtNum != NULL);
  UINT32 Written = 0;
  for (UINT32 Index = 0; Index < Buffer->BlockOpNum; Index++) {
    if (Buffer->BlockOp[Index].Size == 0) {
      continue;
    }
    if (Written >= *ExtNum) {
      // *ExtNum keeps its old value here, and the entries written so far cover just the start of
      // the packet.
      return EFI_BUFFER_TOO_SMALL;
    }
    ExtFragment[Written].Len = Buffer->BlockOp[Index].Size;
    ExtFragment[Written].Bulk = Buffer->BlockOp[Index].Head;
    Written++;
  }
  *ExtNum = Written;
  return EFI_SUCCESS;
}

// Presents the packets on the list as one, in list order, by wrapping their views as fragments. No
// reference is taken on the source buffers, so their data must stay valid until the joined vector
// is released, when Free is called with FreeArg.
PACKET_BUFFER *EFIAPI PacketBufferJoin(LIST_LINK *BufferList, UINT32 HeadSpace, UINT32 HeadLen, BLOCK_VECTOR_FREE Free,
                                       VOID *FreeArg)
{
  UINT64 ViewCount = 0;
  for (LIST_LINK *Link = GetFirstNode(BufferList); !IsHeadNode(BufferList, Link);
       Link = GetNodeAfter(BufferList, Link)) {
    const PACKET_BUFFER *Buffer = BASE_CR(Link, PACKET_BUFFER, List);
    ASSERT(IsPacketBuffer(Buffer));
    ViewCount += Buffer->BlockOpNum;
  }
  // Keeps the allocation size within 32 bits and rejects an empty list. Empty views are counted
  // here but dropped below, so the array may be larger than needed.
  if (ViewCount == 0 || ViewCount > MAX_UINT32 / sizeof(EXTERNAL_FRAGMENT)) {
    return nullptr;
  }
  EXTERNAL_FRAGMENT *Fragments = (EXTERNAL_FRAGMENT *)PoolAlloc((UINTN)ViewCount * sizeof(EXTERNAL_FRAGMENT));
  if (Fragments == NULL) {
    return nullptr;
  }
  UINT32 Count = 0;
  for (LIST_LINK *Link = GetFirstNode(BufferList); !IsHeadNode(BufferList, Link);
       Link = GetNodeAfter(BufferList, Link)) {
    PACKET_BUFFER *Buffer = BASE_CR(Link, PACKET_BUFFER, List);
    for (UINT32 Index = 0; Index < Buffer->BlockOpNum; Index++) {
      if (Buffer->BlockOp[Index].Size != 0) {
        Fragments[Count].Len = Buffer->BlockOp[Index].Size;
        Fragments[Count].Bulk = Buffer->BlockOp[Index].Head;
        Count++;
      }
    }
  }
  PACKET_BUFFER *Joined = PacketBufferWrap(Fragments, Count, HeadSpace, HeadLen, Free, FreeArg);
  // The wrapped buffer has its own copy of the addresses and lengths, so the temporary array can
  // go whether or not wrapping succeeded.
  PoolFree(Fragments);
  return Joined;
}

// Trimmed bytes stay in the block and become head or tail room again. The packet's TotalSize is
// left to the caller.
VOID EFIAPI BlockViewTrim(BUFFER_BLOCK_VIEW *BlockOp, UINT32 Len, BOOLEAN FromHead)
{
  ASSERT(BlockOp != NULL && Len <= BlockOp->Size);
  BlockOp->Size -= Len;
  if (FromHead) {
    BlockOp->Head += Len;
  } else {
    BlockOp->Tail -= Len;
  }
}

// Removes up to Len bytes from one end and returns the number removed, so a length beyond the
// packet empties it.
UINT32 EFIAPI PacketBufferTrim(PACKET_BUFFER *Buffer, UINT32 Len, BOOLEAN FromHead)
{
  ASSERT(IsPacketBuffer(Buffer));
  Len = MIN(Len, Buffer->TotalSize);
  if (Len == 0) {
    return 0;
  }
  Buffer->TotalSize -= Len;
  UINT32 Left = Len;
  for (UINT32 Step = 0; Step < Buffer->BlockOpNum && Left > 0; Step++) {
    // Trimming from the tail walks the views backwards. Removing 25 bytes from the tail of views
    // sized 10, 20 and 15 empties the last and cuts 10 from the middle one.
    BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[FromHead ? Step : Buffer->BlockOpNum - 1 - Step];
    if (View->Size == 0) {
      continue;
    }
    const UINT32 Cut = MIN(View->Size, Left);
    BlockViewTrim(View, Cut, FromHead);
    Left -= Cut;
  }
  return Len;
}

// Adds the sums of the separate views into the value one contiguous packet would give. The result
// is the plain sum; no complement is applied here.
UINT16 EFIAPI ChecksumPacketBuffer(PACKET_BUFFER *Buffer)
{
  ASSERT(IsPacketBuffer(Buffer));
  UINT16 Sum = 0;
  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < Buffer->BlockOpNum; Index++) {
    const BUFFER_BLOCK_VIEW *View = &Buffer->BlockOp[Index];
    if (View->Size == 0) {
      continue;
    }
    UINT16 BlockSum = BlockChecksum(View->Head, View->Size);
    // A view at an odd offset has its bytes in the other halves of the packet's words.
    if ((Offset & 1) != 0) {
      BlockSum = ByteSwap16(BlockSum);
    }
    Sum = AddChecksum16(Sum, BlockSum);
    // Empty views skip this step, which is harmless because they do not change the parity. After a
    // 3-byte view the next starts at offset 3, so its first byte is the second half of a packet
    // word and its sum needs swapping.
    Offset += View->Size;
  }
  return Sum;
}
