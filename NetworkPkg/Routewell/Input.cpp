// IPv4 input, reassembly and the IPsec hook.
#include "Input.h"

#include "Delivery.h"
#include "Instance.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PoolGuard.h>
#include <Library/UefiBootServicesTableLib.h>

// Takes frames received on the default interface through header checks, reassembly and the IPsec
// protocol, then hands the payload to ICMP, IGMP or the children. AcceptIncomingFrame drives these
// steps and arms the next receive on its way out, unless the service is destroyed or the receive
// was ended by an error such as a cancel. Partial datagrams wait in the service's reassembly table
// until they are complete, aged out or displaced. Ownership of the packet moves along: reassembly
// answers NULL once it has kept or freed a fragment, while joined and IPsec-wrapped packets free
// their sources through callbacks.
EFI_IPSEC2_PROTOCOL *mIpSec = nullptr;
BOOLEAN IpSec2Installed = FALSE;

namespace {

IPV4_REASSEMBLY_ENTRY *EntryOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_REASSEMBLY_ENTRY, Link);
}

// The sum may wrap and different datagrams may share a bucket; FindOrMakeEntry settles both by
// comparing all four fields.
UINT32 BucketOf(UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol)
{
  return (Dst + Src + ((UINT32)Id << 16) + Protocol) % IPV4_REASSEMBLY_BUCKETS;
}

VOID DropEntry(IPV4_REASSEMBLY_TABLE *Table, IPV4_REASSEMBLY_ENTRY *Entry)
{
  UnlinkNode(&Entry->Link);
  Table->EntryCount--;
  ReleaseReassemblyEntry(Entry);
}

// The partial datagram with the least life left.
VOID DropOldestEntry(IPV4_REASSEMBLY_TABLE *Table)
{
  IPV4_REASSEMBLY_ENTRY *Oldest = nullptr;
  for (LIST_LINK &Bucket : Table->Bucket) {
    for (LIST_LINK *Link = GetFirstNode(&Bucket); !IsHeadNode(&Bucket, Link); Link = GetNodeAfter(&Bucket, Link)) {
      if (Oldest == NULL || EntryOf(Link)->Life < Oldest->Life) {
        Oldest = EntryOf(Link);
      }
    }
  }
  if (Oldest != NULL) {
    DropEntry(Table, Oldest);
  }
}

IPV4_REASSEMBLY_ENTRY *FindOrMakeEntry(IPV4_REASSEMBLY_TABLE *Table, const IPV4_HEADER *Header)
{
  LIST_LINK *Bucket = &Table->Bucket[BucketOf(Header->Dst, Header->Src, Header->Id, Header->Protocol)];
  for (LIST_LINK *Link = GetFirstNode(Bucket); !IsHeadNode(Bucket, Link); Link = GetNodeAfter(Bucket, Link)) {
    IPV4_REASSEMBLY_ENTRY *Entry = EntryOf(Link);
    if (Entry->Dst == Header->Dst && Entry->Src == Header->Src && Entry->Id == Header->Id &&
        Entry->Protocol == Header->Protocol) {
      return Entry;
    }
  }
  // The eviction comes before the allocation: at the limit the count goes from 64 to 63 and back
  // to 64. If the allocation fails, the evicted datagram is gone all the same.
  if (Table->EntryCount >= IPV4_REASSEMBLY_MAX_ENTRIES) {
    DropOldestEntry(Table);
  }
  IPV4_REASSEMBLY_ENTRY *Entry = MakeReassemblyEntry(Header->Dst, Header->Src, Header->Id, Header->Protocol);
  if (Entry == NULL) {
    return nullptr;
  }
  InsertAtListHead(Bucket, &Entry->Link);
  Table->EntryCount++;
  return Entry;
}

// The datagram of a complete entry, or none (the entry released).
PACKET_BUFFER *JoinEntry(IPV4_REASSEMBLY_TABLE *Table, IPV4_REASSEMBLY_ENTRY *Entry)
{
  // Once unlinked, the entry is out of reach of ageing and flushing. It is either released here or
  // kept alive by the joined packet.
  UnlinkNode(&Entry->Link);
  Table->EntryCount--;
  const PACKET_BUFFER *Last = PacketOf(GetNodeBefore(&Entry->Fragments, &Entry->Fragments));
  // The byte count alone can hide a hole. With TotalLen 3000 and fragments 0-1480, 2960-3000 and
  // 3000-4480, CurLen is also 3000, but the last fragment ends at 4480, so the datagram is
  // dropped.
  if (ClipOf((PACKET_BUFFER *)Last)->End != Entry->TotalLen || Entry->Head == NULL) {
    ReleaseReassemblyEntry(Entry);
    return nullptr;
  }
  // The fragments stay on the entry while the joined packet lives, which keeps Head and its header
  // bytes valid. OnReassembledFreed releases them with the packet.
  PACKET_BUFFER *Datagram = PacketBufferJoin(&Entry->Fragments, 0, 0, OnReassembledFreed, Entry);
  if (Datagram == NULL) {
    ReleaseReassemblyEntry(Entry);
    return nullptr;
  }
  Datagram->Ip.Ip4 = Entry->Head;
  CopyBuffer(ClipOf(Datagram), Entry->Info, sizeof(IPV4_PACKET_CLIP));
  return Datagram;
}

// The header at the packet's first byte, when its HeadLen bytes lie in one view.
IPV4_HEADER *HeaderAtStart(PACKET_BUFFER *Packet)
{
  UINT32 Index = 0;
  UINT8 *First = PacketBufferPointAt(Packet, 0, &Index);
  if (First == NULL) {
    return nullptr;
  }
  const UINT32 HeadLen = (UINT32)(((IPV4_HEADER *)First)->HeadLen) * 4;
  // Counts only the bytes left in the block that holds the first byte. A 24-byte header with 20
  // bytes in this block is refused, although the packet as a whole has enough.
  const UINT32 Room = (UINT32)(Packet->BlockOp[Index].Tail - First);
  if (Room < IPV4_MIN_HEADER_LENGTH || Room < HeadLen) {
    return nullptr;
  }
  return (IPV4_HEADER *)First;
}

// The header at the packet's first byte in one piece: read out of the views and, when it
// spans them, put back in the head room in front.
IPV4_HEADER *GatherHeader(PACKET_BUFFER *Packet)
{
  IPV4_HEADER *Header = HeaderAtStart(Packet);
  if (Header != NULL) {
    return Header;
  }
  UINT8 Bytes[IPV4_MAX_HEADER_LENGTH];
  if (PacketBufferCopyOut(Packet, 0, 1, Bytes) != 1) {
    return nullptr;
  }
  // The low four bits count 32-bit words: a first byte of 0x46 gives 6 * 4 = 24 bytes, and the
  // largest value, 15, gives 60.
  const UINT32 HeadLen = (UINT32)(Bytes[0] & 0xF) * 4;
  if (HeadLen < IPV4_MIN_HEADER_LENGTH || PacketBufferCopyOut(Packet, 0, HeadLen, Bytes) != HeadLen) {
    return nullptr;
  }
  // Trimming and growing by the same length leaves the packet's size unchanged but moves the
  // header into one contiguous piece. The bytes must already be copied out, and without enough
  // head room the result is NULL.
  PacketBufferTrim(Packet, HeadLen, TRUE);
  UINT8 *Room = PacketBufferGrow(Packet, HeadLen, TRUE);
  if (Room == NULL) {
    return nullptr;
  }
  CopyBuffer(Room, Bytes, HeadLen);
  return (IPV4_HEADER *)Room;
}

BOOLEAN IsZeroHeader(const IPV4_HEADER *Header)
{
  const UINT8 *Bytes = (const UINT8 *)Header;
  for (UINTN Index = 0; Index < sizeof(IPV4_HEADER); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID ReArm(IPV4_SERVICE_CONTEXT *IpSb)
{
  const EFI_STATUS Status = ArmFrameReceive(IpSb->DefaultInterface, nullptr, AcceptIncomingFrame, IpSb);
  // Only a lack of memory leaves work for RetryFrameReceive; success or another error clears the
  // flag.
  IpSb->ReceiveLost = (Status == EFI_OUT_OF_RESOURCES);
}

} // namespace

VOID RetryFrameReceive(IPV4_SERVICE_CONTEXT *IpSb)
{
  if (IpSb->ReceiveLost && IpSb->State != IPV4_SERVICE_DESTROYED && IpSb->DefaultInterface != NULL) {
    ReArm(IpSb);
  }
}

BOOLEAN HasMinimumHeader(const PACKET_BUFFER *Packet)
{
  return Packet->TotalSize >= IPV4_MIN_HEADER_LENGTH;
}

// Expects a contiguous header in network order and converts it in place, so a header must not pass
// through twice. On success *Packet starts at the payload, its header is found through Ip.Ip4, and
// it may be a joined datagram instead of the packet passed in.
EFI_STATUS ValidateIncoming(IPV4_SERVICE_CONTEXT *IpSb, PACKET_BUFFER **Packet, IPV4_HEADER *Header, UINT8 *Options,
                            UINT32 OptLen, UINT32 LinkFlags)
{
  PACKET_BUFFER *Datagram = *Packet;
  const UINT32 HeadLen = (UINT32)Header->HeadLen * 4;
  const UINT32 TotalLen = ByteSwap16(Header->TotalLen);
  // Short frames are padded by the link: a 28-byte datagram in a 46-byte Ethernet payload loses
  // the last 18 bytes here.
  if (Datagram->TotalSize > TotalLen) {
    PacketBufferTrim(Datagram, Datagram->TotalSize - TotalLen, FALSE);
  }
  if (TotalLen < HeadLen || HeadLen < IPV4_MIN_HEADER_LENGTH || Header->Ver != 4 || Datagram->TotalSize != TotalLen) {
    return EFI_INVALID_PARAMETER;
  }
  // Every header is verified: a valid header whose checksum is 0 sums to all ones too.
  if (BlockChecksum((const UINT8 *)Header, HeadLen) != 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  HeaderToHostOrder(Header);
  Datagram->Ip.Ip4 = Header;

  IPV4_PACKET_CLIP *Clip = ClipOf(Datagram);
  Clip->LinkFlag = LinkFlags;
  Clip->CastType = ClassifyDestination(IpSb, Header->Dst, Header->Src);
  Clip->Start = FragmentOffsetOf(Header);
  Clip->Length = TotalLen - HeadLen;
  Clip->End = Clip->Start + Clip->Length;
  Clip->Life = 0;
  Clip->Status = EFI_SUCCESS;
  // Fragment offsets can reach past the largest datagram: Start 65520 with 16 bytes ends at 65536
  // and is refused.
  if (Clip->CastType == 0 || Clip->End > 65535) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptLen != 0 && !ValidateIpv4Options(Options, OptLen, TRUE)) {
    return EFI_INVALID_PARAMETER;
  }
  PacketBufferTrim(Datagram, HeadLen, TRUE);

  if ((Header->Fragment & IPV4_MORE_FRAGMENTS) == 0 && Clip->Start == 0) {
    return EFI_SUCCESS;
  }
  if ((Header->Fragment & IPV4_DONT_FRAGMENT) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Offsets count units of 8 bytes, so a fragment of another length could not be followed without
  // a gap or an overlap.
  if ((Header->Fragment & IPV4_MORE_FRAGMENTS) != 0 && Clip->Length % 8 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Packet = ReassembleFragment(&IpSb->ReassemblyTable, Datagram);
  // A fragment that is merely stored also yields EFI_INVALID_PARAMETER, with *Packet NULL. The
  // caller has nothing to deliver and nothing to release.
  return *Packet == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Start and End are byte offsets in the whole datagram, and the range must overlap the packet.
// Clipping 1480-2960 to start at 2000 removes 520 bytes in front and leaves Length 960.
VOID ClipFragment(PACKET_BUFFER *Packet, INTN Start, INTN End)
{
  IPV4_PACKET_CLIP *Clip = ClipOf(Packet);
  if (Clip->Start < Start) {
    const INTN Cut = Start - Clip->Start;
    PacketBufferTrim(Packet, (UINT32)Cut, TRUE);
    Clip->Start = Start;
    Clip->Length -= Cut;
  }
  if (Clip->End > End) {
    const INTN Cut = Clip->End - End;
    PacketBufferTrim(Packet, (UINT32)Cut, FALSE);
    Clip->End = End;
    Clip->Length -= Cut;
  }
}

// Consumes Packet whatever the result. The entry's fragments are kept sorted by Start and free of
// overlaps, which is what lets CurLen serve as the test for completeness.
PACKET_BUFFER *ReassembleFragment(IPV4_REASSEMBLY_TABLE *Table, PACKET_BUFFER *Packet)
{
  IPV4_HEADER *Header = Packet->Ip.Ip4;
  IPV4_PACKET_CLIP *This = ClipOf(Packet);
  IPV4_REASSEMBLY_ENTRY *Entry = FindOrMakeEntry(Table, Header);
  if (Entry == NULL) {
    PacketBufferRelease(Packet);
    return nullptr;
  }
  // A datagram that would take more than its share of buffers is not legitimate.
  if (Entry->FragmentCount >= IPV4_REASSEMBLY_MAX_FRAGMENTS ||
      Entry->CurLen + This->Length > (INTN)IPV4_REASSEMBLY_MAX_BYTES) {
    DropEntry(Table, Entry);
    PacketBufferRelease(Packet);
    return nullptr;
  }

  LIST_LINK *Position = GetFirstNode(&Entry->Fragments);
  // Equal starts are passed over, so an exact duplicate finds the earlier copy as its predecessor
  // and is dropped below.
  while (!IsHeadNode(&Entry->Fragments, Position) && ClipOf(PacketOf(Position))->Start <= This->Start) {
    Position = GetNodeAfter(&Entry->Fragments, Position);
  }
  LIST_LINK *Before = GetNodeBefore(&Entry->Fragments, Position);
  if (!IsHeadNode(&Entry->Fragments, Before)) {
    const IPV4_PACKET_CLIP *Previous = ClipOf(PacketOf(Before));
    if (This->Start < Previous->End) {
      if (This->End <= Previous->End) {
        PacketBufferRelease(Packet);
        return nullptr;
      }
      ClipFragment(Packet, Previous->End, This->End);
    }
  }
  // Linked ahead of Position.
  InsertAtListTail(Position, &Packet->List);

  LIST_LINK *Link = Position;
  // Later fragments that lie wholly inside the new one are replaced by it. Their bytes leave
  // CurLen first, since the new fragment's full length is added afterwards.
  while (!IsHeadNode(&Entry->Fragments, Link) && ClipOf(PacketOf(Link))->End <= This->End) {
    LIST_LINK *Next = GetNodeAfter(&Entry->Fragments, Link);
    PACKET_BUFFER *Covered = PacketOf(Link);
    UnlinkNode(Link);
    Entry->CurLen -= ClipOf(Covered)->Length;
    Entry->FragmentCount--;
    PacketBufferRelease(Covered);
    Link = Next;
  }
  if (!IsHeadNode(&Entry->Fragments, Link) && ClipOf(PacketOf(Link))->Start < This->End) {
    // After its front was clipped, the packet can begin exactly where the next fragment does. That
    // fragment survived the loop, so it reaches further and already holds all these bytes.
    if (This->Start == ClipOf(PacketOf(Link))->Start) {
      UnlinkNode(&Packet->List);
      PacketBufferRelease(Packet);
      return nullptr;
    }
    ClipFragment(Packet, This->Start, ClipOf(PacketOf(Link))->Start);
  }

  Entry->CurLen += This->Length;
  Entry->FragmentCount++;
  // The loop above removes only fragments with a Start above 0, so the one Head and Info point
  // into stays on the list.
  if (This->Start == 0) {
    Entry->Head = Header;
    Entry->Info = This;
  }
  // Zero means the end is still unknown. A final fragment has a Start above 0, so its End cannot
  // be mistaken for that, and later final fragments do not move the total.
  if ((Header->Fragment & IPV4_MORE_FRAGMENTS) == 0 && Entry->TotalLen == 0) {
    Entry->TotalLen = This->End;
  }
  if (Entry->TotalLen != 0 && Entry->CurLen >= Entry->TotalLen) {
    return JoinEntry(Table, Entry);
  }
  return nullptr;
}

IPV4_REASSEMBLY_ENTRY *MakeReassemblyEntry(UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol)
{
  IPV4_REASSEMBLY_ENTRY *Entry = (IPV4_REASSEMBLY_ENTRY *)PoolAllocZeroed(sizeof(IPV4_REASSEMBLY_ENTRY));
  if (Entry == NULL) {
    return nullptr;
  }
  ResetListHead(&Entry->Link);
  Entry->Dst = Dst;
  Entry->Src = Src;
  Entry->Id = Id;
  Entry->Protocol = Protocol;
  ResetListHead(&Entry->Fragments);
  Entry->Life = IPV4_FRAGMENT_LIFE;
  return Entry;
}

VOID ReleaseReassemblyEntry(IPV4_REASSEMBLY_ENTRY *Entry)
{
  while (!IsListEmpty(&Entry->Fragments)) {
    LIST_LINK *Link = GetFirstNode(&Entry->Fragments);
    UnlinkNode(Link);
    PacketBufferRelease(PacketOf(Link));
  }
  PoolFree(Entry);
}

VOID InitReassemblyTable(IPV4_REASSEMBLY_TABLE *Table)
{
  for (LIST_LINK &Bucket : Table->Bucket) {
    ResetListHead(&Bucket);
  }
  Table->EntryCount = 0;
}

VOID FlushReassemblyTable(IPV4_REASSEMBLY_TABLE *Table)
{
  for (LIST_LINK &Bucket : Table->Bucket) {
    while (!IsListEmpty(&Bucket)) {
      IPV4_REASSEMBLY_ENTRY *Entry = EntryOf(GetFirstNode(&Bucket));
      DropEntry(Table, Entry);
    }
  }
}

VOID AgeReassemblyTable(IPV4_REASSEMBLY_TABLE *Table)
{
  for (LIST_LINK &Bucket : Table->Bucket) {
    LIST_LINK *Link = GetFirstNode(&Bucket);
    while (!IsHeadNode(&Bucket, Link)) {
      IPV4_REASSEMBLY_ENTRY *Entry = EntryOf(Link);
      // Step on first, because dropping the entry frees the link being followed.
      Link = GetNodeAfter(&Bucket, Link);
      if (Entry->Life > 0 && --Entry->Life == 0) {
        DropEntry(Table, Entry);
      }
    }
  }
}

VOID EFIAPI OnReassembledFreed(VOID *Arg)
{
  ReleaseReassemblyEntry((IPV4_REASSEMBLY_ENTRY *)Arg);
}

// Owns Packet from here on, and each path releases it or passes it on. A packet that
// ValidateIncoming consumed comes back as NULL, so the error path below must test for that.
VOID AcceptIncomingFrame(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                         VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  ASSERT(IpSb->Signature == IPV4_SERVICE_SIGNATURE);
  if (IpSb->State == IPV4_SERVICE_DESTROYED) {
    if (Packet != NULL) {
      PacketBufferRelease(Packet);
    }
    return;
  }
  // A frame the link layer could not wrap is lost, the receive goes on; an MNP error
  // (a cancel) ends it.
  if (EFI_ERROR(IoStatus)) {
    if (Packet != NULL) {
      PacketBufferRelease(Packet);
    }
    if (IoStatus == EFI_OUT_OF_RESOURCES) {
      ReArm(IpSb);
    }
    return;
  }
  if (Packet == NULL) {
    ReArm(IpSb);
    return;
  }

  IPV4_HEADER *Header = HasMinimumHeader(Packet) ? HeaderAtStart(Packet) : nullptr;
  EFI_STATUS Status = Header != NULL ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  UINT8 *Options = nullptr;
  UINT32 OptLen = 0;
  if (!EFI_ERROR(Status)) {
    OptLen = (UINT32)Header->HeadLen * 4 > IPV4_MIN_HEADER_LENGTH ? (UINT32)Header->HeadLen * 4 - 20 : 0;
    Options = OptLen != 0 ? (UINT8 *)Header + IPV4_MIN_HEADER_LENGTH : nullptr;
    Status = ValidateIncoming(IpSb, &Packet, Header, Options, OptLen, LinkFlags);
  }
  if (!EFI_ERROR(Status)) {
    Header = Packet->Ip.Ip4;
    Status = RunIpsecHook(IpSb, &Header, &Packet, &Options, &OptLen, EfiIPsecInBound, nullptr);
  }
  if (!EFI_ERROR(Status) && IsZeroHeader(Header)) {
    // Tunnel mode handed back the inner datagram, possibly in IPsec's own fragments.
    Status = EFI_INVALID_PARAMETER;
    // The inner header may be spread over several of IPsec's fragments, while the checksum and
    // field reads need it in one piece.
    Header = HasMinimumHeader(Packet) ? GatherHeader(Packet) : nullptr;
    if (Header != NULL) {
      Status = ValidateIncoming(IpSb, &Packet, Header, Options, OptLen, LinkFlags);
    }
  }
  if (EFI_ERROR(Status)) {
    if (Packet != NULL) {
      PacketBufferRelease(Packet);
    }
    ReArm(IpSb);
    return;
  }

  Header = Packet->Ip.Ip4;
  ClipOf(Packet)->Status = EFI_SUCCESS;
  if (Header->Protocol == kIcmpProtocol) {
    ReceiveIcmp(IpSb, Header, Packet);
  } else if (Header->Protocol == kIgmpProtocol) {
    ReceiveIgmp(IpSb, Header, Packet);
  } else {
    DispatchToInterfaces(IpSb, Header, Packet);
  }
  RunDeferredCalls();
  ReArm(IpSb);
}

// On error *Packet is still the caller's. When IPsec returns other fragments, *Packet becomes a
// new packet that holds the old one until its own last release.
EFI_STATUS RunIpsecHook(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER **Header, PACKET_BUFFER **Packet, UINT8 **Options,
                        UINT32 *OptLen, EFI_IPSEC_TRAFFIC_DIR Direction, VOID *Wrap)
{
  if (!IpSec2Installed || mIpSec == NULL) {
    return EFI_SUCCESS;
  }
  if (mIpSec->DisabledFlag) {
    IpSb->MaxPacketSize = IpSb->OldMaxPacketSize;
    return EFI_SUCCESS;
  }
  // Computed from OldMaxPacketSize each time, so repeated calls do not shrink the size further.
  IpSb->MaxPacketSize = IpSb->OldMaxPacketSize - IPV4_IPSEC_OVERHEAD;

  PACKET_BUFFER *Old = *Packet;
  UINT32 Count = Old->BlockOpNum;
  POOL_GUARD<EFI_IPSEC_FRAGMENT_DATA> Table(
      (EFI_IPSEC_FRAGMENT_DATA *)PoolAllocZeroed(sizeof(EFI_IPSEC_FRAGMENT_DATA) * Count));
  if (!Table) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = PacketBufferFragments(Old, (EXTERNAL_FRAGMENT *)Table.Get(), &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_IPSEC_FRAGMENT_DATA *Returned = Table.Get();
  UINT32 ReturnedCount = Count;
  EFI_EVENT Recycle = nullptr;
  // The conversion swaps bytes, so the same call turns the header to network order for IPsec and
  // back afterwards. An all-zero header stays zero through it.
  HeaderToHostOrder(*Header);
  Status = mIpSec->ProcessExt(mIpSec, IpSb->Controller, 4, *Header, &(*Header)->Protocol, (VOID **)Options, OptLen,
                              &Returned, &ReturnedCount, Direction, &Recycle);
  HeaderToHostOrder(*Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Returned == Table.Get() && ReturnedCount == Count) {
    return EFI_SUCCESS;
  }
  // IPsec may answer in the table it was given: that one goes only once it is wrapped.
  if (Returned != Table.Get()) {
    Table.Reset();
  }

  POOL_GUARD<IPV4_IPSEC_WRAP> IpSecWrap((IPV4_IPSEC_WRAP *)PoolAllocZeroed(sizeof(IPV4_IPSEC_WRAP)));
  if (!IpSecWrap) {
    if (Recycle != NULL) {
      gBS->SignalEvent(Recycle);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  IpSecWrap->IpSecRecycleSignal = Recycle;
  IpSecWrap->Packet = Old;
  PACKET_BUFFER *New = PacketBufferWrap((EXTERNAL_FRAGMENT *)Returned, ReturnedCount, IPV4_HEAD_ROOM, 0,
                                        OnIpsecBufferFreed, IpSecWrap.Get());
  if (New == NULL) {
    if (Recycle != NULL) {
      gBS->SignalEvent(Recycle);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // The new packet's last release frees the wrap.
  IPV4_IPSEC_WRAP *Given = IpSecWrap.Release();
  // A header that is not zero still describes the packet, so it is rebuilt in front of the new
  // payload. A zeroed one marks tunnel mode, which AcceptIncomingFrame handles.
  if (Direction == EfiIPsecInBound && !IsZeroHeader(*Header)) {
    Status = BuildIpv4Header(New, *Header, *Options, *OptLen);
    if (EFI_ERROR(Status)) {
      // The old packet stays the caller's.
      Given->Packet = nullptr;
      PacketBufferRelease(New);
      return Status;
    }
    HeaderToHostOrder(New->Ip.Ip4);
    PacketBufferTrim(New, (UINT32)New->Ip.Ip4->HeadLen * 4, TRUE);
    *Header = New->Ip.Ip4;
  }
  CopyBuffer(ClipOf(New), ClipOf(Old), sizeof(IPV4_PACKET_CLIP));
  *Packet = New;
  return EFI_SUCCESS;
}

VOID EFIAPI OnIpsecBufferFreed(VOID *Arg)
{
  IPV4_IPSEC_WRAP *Wrap = (IPV4_IPSEC_WRAP *)Arg;
  // Tells IPsec that its buffers are no longer in use; this must wait until the packet wrapping
  // them is gone.
  if (Wrap->IpSecRecycleSignal != NULL) {
    gBS->SignalEvent(Wrap->IpSecRecycleSignal);
  }
  if (Wrap->Packet != NULL) {
    PacketBufferRelease(Wrap->Packet);
  }
  PoolFree(Wrap);
}
