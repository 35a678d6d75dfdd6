// IPv4 output, fragmentation, options and address helpers.
#include "Output.h"

#include "Igmp.h"
#include "Input.h"
#include "Instance.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

// Sends IPv4 datagrams through the link layer and answers questions about addresses, interfaces
// and options. SendIpv4Packet picks the interface, completes the host-order header template and
// runs the IPsec hook; SendProcessedPacket then finds the next hop, splits what exceeds the MTU
// and queues the frames. Fields stay in host order until BuildIpv4Header writes the wire copy.
// When a send fails, frames already queued for the datagram are cancelled and the packet stays
// with the caller. The counter below numbers non-raw datagrams, wraps from 65535 to 0, and gives
// all fragments of one datagram the same identification.
UINT16 Ipv4Identification = 0;

namespace {

IPV4_LINK_INTERFACE *InterfaceOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
}

// Next hop of a datagram to Dest leaving on Interface, host order.
EFI_STATUS PickNextHop(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance, IPV4_LINK_INTERFACE *Interface,
                       const IPV4_HEADER *Header, UINT32 Gateway, UINT32 *NextHop)
{
  const UINT32 Dest = Header->Dst;
  // Broadcasts are settled first, so neither Gateway nor a route can turn one into a unicast
  // frame. Both broadcast cast types, 4 and 5, pass the comparison.
  if (Dest == 0xFFFFFFFFu || ClassifyForInterface(Dest, Interface) >= IPV4_LOCAL_BROADCAST) {
    *NextHop = 0xFFFFFFFFu;
    return EFI_SUCCESS;
  }
  if (IsMulticastIpv4(Dest)) {
    *NextHop = Dest;
    return EFI_SUCCESS;
  }
  if (Gateway != 0) {
    *NextHop = Gateway;
    return EFI_SUCCESS;
  }
  IPV4_ROUTING_CACHE_ENTRY *Entry = nullptr;
  // The instance's table is asked with AlwaysTryDest FALSE, so on a /32 interface a missing route
  // there yields nothing and the default table gets its turn. Only that second lookup may fall
  // back to the destination itself.
  if (IpInstance != NULL && IpInstance->RouteTable != NULL) {
    Entry = ResolveNextHop(IpInstance->RouteTable, Dest, Header->Src, Interface->SubnetMask, FALSE);
  }
  if (Entry == NULL) {
    Entry = ResolveNextHop(IpSb->DefaultRouteTable, Dest, Header->Src, Interface->SubnetMask, TRUE);
  }
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  *NextHop = Entry->NextHop;
  // The lookup took a reference for this call. NextHop is read first because the release can free
  // the entry.
  ReleaseRouteCacheEntry(Entry);
  return EFI_SUCCESS;
}

// Sends the fragments after the first, last to first, as slices of Packet; the packet
// is then cut to the first fragment's payload.
EFI_STATUS SendLaterFragments(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance,
                              IPV4_LINK_INTERFACE *Interface, PACKET_BUFFER *Packet, IPV4_HEADER *Header,
                              const UINT8 *Options, UINT32 OptLen, UINT32 HeadLen, UINT32 NextHop)
{
  const UINT32 Mtu = IpSb->MaxPacketSize + IPV4_MIN_HEADER_LENGTH;
  const UINT32 Payload = Packet->TotalSize;
  // Offsets are counted in 8-byte units, so the share is rounded down to a multiple of 8: an MTU
  // of 1500 less 24 bytes of header leaves 1476, which becomes 1472. HeadLen counts all options,
  // so later fragments, which may carry fewer, fit too.
  const UINT32 PerFragment = Mtu > HeadLen ? (Mtu - HeadLen) & ~7u : 0;
  if (PerFragment < 8) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // With 3000 bytes of payload and 1480 per fragment, Count is 3: the loop sends 40 bytes from
  // offset 2960, then 1480 from offset 1480, and leaves the first 1480 in Packet.
  const UINT32 Count = (Payload + PerFragment - 1) / PerFragment;
  for (UINT32 Index = 0; Index + 1 < Count; Index++) {
    const UINT32 Offset = PerFragment * (Count - 1 - Index);
    const UINT32 Length = Index == 0 ? Payload - Offset : PerFragment;
    PACKET_BUFFER *Fragment = PacketBufferSlice(Packet, Offset, Length, IPV4_HEAD_ROOM);
    if (Fragment == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    IPV4_HEADER Template = *Header;
    // Offset 2960 is stored as 370. Index 0 is the end of the datagram, so it alone goes without
    // the more-fragments flag.
    Template.Fragment = (UINT16)((Offset / 8) | (Index == 0 ? 0 : IPV4_MORE_FRAGMENTS));
    EFI_STATUS Status = BuildIpv4Header(Fragment, &Template, Options, OptLen);
    if (!EFI_ERROR(Status)) {
      // Packet is passed as the context so that FrameCarriesPacket can find this fragment if the
      // datagram fails later.
      Status = SendLinkFrame(Interface, IpInstance, Fragment, NextHop, OnSystemPacketSent, Packet, IpSb);
    }
    if (EFI_ERROR(Status)) {
      // No callback follows an error return, so this slice is released here. Slices queued earlier
      // are left to CancelPacketFrames in SendProcessedPacket.
      PacketBufferRelease(Fragment);
      return Status;
    }
  }
  // The tail may go only after the slices are taken; in the example 1520 bytes are cut. Offset 0
  // in the template then makes BuildIpv4Header copy the full options into the first fragment.
  PacketBufferTrim(Packet, Payload - PerFragment, FALSE);
  Header->Fragment = IPV4_MORE_FRAGMENTS;
  return EFI_SUCCESS;
}

} // namespace

// An instance sends on its own interface, while a send with a null IpInstance has one chosen by
// address. Header is modified in place, and on an error the caller still owns Packet.
EFI_STATUS SendIpv4Packet(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet,
                          IPV4_HEADER *Header, UINT8 *Options, UINT32 OptLen, UINT32 Gateway,
                          IPV4_FRAME_CALLBACK Callback, VOID *Context)
{
  IPV4_LINK_INTERFACE *Interface =
      IpInstance != NULL ? IpInstance->Interface : PickOutgoingInterface(IpSb, Header->Dst, Header->Src);
  if (Interface == NULL) {
    return EFI_NO_MAPPING;
  }
  if (IpInstance == NULL && Header->Src == 0) {
    Header->Src = Interface->StationIp;
  }
  const BOOLEAN Raw = IpInstance != NULL && IpInstance->ConfigData.RawData;
  UINT32 HeadLen = IPV4_MIN_HEADER_LENGTH + PaddedOptionsLength(OptLen);
  // A raw instance keeps its own identification. HeadLen counts 32-bit words: 6 bytes of options
  // are padded to 8, and 28 / 4 gives 7.
  if (!Raw) {
    Header->HeadLen = (UINT8)(HeadLen / 4);
    Header->Ver = 4;
    Header->Id = Ipv4Identification++;
  }

  // The hook may substitute another packet, so the first pointer is kept to tell afterwards
  // whether it did.
  PACKET_BUFFER *Original = Packet;
  EFI_STATUS Status =
      RunIpsecHook(IpSb, &Header, &Packet, &Options, &OptLen, EfiIPsecOutBound, IpInstance != NULL ? Context : nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status =
      SendProcessedPacket(IpSb, IpInstance, Interface, Packet, Header, Options, OptLen, Gateway, Callback, Context);
  if (EFI_ERROR(Status) && Packet != Original) {
    // On an error the caller keeps its packet: IPsec's replacement goes, giving its
    // buffers back, without taking the caller's packet with it.
    ((IPV4_IPSEC_WRAP *)Packet->Vector->FreeArg)->Packet = nullptr;
    PacketBufferRelease(Packet);
  }
  return Status;
}

EFI_STATUS SendProcessedPacket(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance,
                               IPV4_LINK_INTERFACE *Interface, PACKET_BUFFER *Packet, IPV4_HEADER *Header,
                               UINT8 *Options, UINT32 OptLen, UINT32 Gateway, IPV4_FRAME_CALLBACK Callback,
                               VOID *Context)
{
  const BOOLEAN Raw = IpInstance != NULL && IpInstance->ConfigData.RawData;
  // Worked out again here because the hook can change OptLen.
  const UINT32 HeadLen = IPV4_MIN_HEADER_LENGTH + PaddedOptionsLength(OptLen);

  UINT32 NextHop = 0;
  EFI_STATUS Status = PickNextHop(IpSb, IpInstance, Interface, Header, Gateway, &NextHop);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  const UINT32 Mtu = IpSb->MaxPacketSize + IPV4_MIN_HEADER_LENGTH;
  // The 64-bit sum cannot wrap below the MTU. A raw datagram is refused instead of split, before
  // anything is queued, so that return needs no cancel.
  if ((UINT64)Packet->TotalSize + HeadLen > Mtu) {
    if (Raw) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Status = SendLaterFragments(IpSb, IpInstance, Interface, Packet, Header, Options, OptLen, HeadLen, NextHop);
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildIpv4Header(Packet, Header, Options, OptLen);
  }
  if (!EFI_ERROR(Status)) {
    // This is the last frame queued and the only one with the caller's Callback, so a fragmented
    // datagram still reports once.
    Status = SendLinkFrame(Interface, IpInstance, Packet, NextHop, Callback, Context, IpSb);
  }
  if (EFI_ERROR(Status)) {
    // Fragments already queued are slices of Packet, so they must be gone before the caller gets
    // it back.
    CancelPacketFrames(Interface, Packet, Status);
  }
  return Status;
}

EFI_STATUS BuildIpv4Header(PACKET_BUFFER *Packet, const IPV4_HEADER *Header, const UINT8 *Options, UINT32 OptLen)
{
  const BOOLEAN First = (Header->Fragment & IPV4_FRAGMENT_OFFSET) == 0;
  UINT32 Len = 0;
  // Without a buffer this pass only measures: EFI_BUFFER_TOO_SMALL is the normal answer when there
  // are options, with their padded size in Len.
  EFI_STATUS Status = CopyIpv4Options(Options, OptLen, First, nullptr, &Len);
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  UINT8 *Bytes = PacketBufferGrow(Packet, IPV4_MIN_HEADER_LENGTH + Len, TRUE);
  if (Bytes == NULL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Len != 0) {
    UINT32 Copied = Len;
    CopyIpv4Options(Options, OptLen, First, Bytes + IPV4_MIN_HEADER_LENGTH, &Copied);
  }
  IPV4_HEADER *Wire = (IPV4_HEADER *)Bytes;
  Wire->HeadLen = (UINT8)((IPV4_MIN_HEADER_LENGTH + Len) / 4);
  Wire->Ver = 4;
  Wire->Tos = Header->Tos;
  // Read after the packet has grown, so it covers header and payload: 20 + 1480 gives 1500.
  Wire->TotalLen = ByteSwap16((UINT16)Packet->TotalSize);
  Wire->Id = ByteSwap16(Header->Id);
  Wire->Fragment = ByteSwap16(Header->Fragment);
  Wire->Ttl = Header->Ttl;
  Wire->Protocol = Header->Protocol;
  // The field must be zero while the sum is taken. The sum runs over the wire bytes, so its result
  // is stored without a swap.
  Wire->Checksum = 0;
  Wire->Src = ByteSwap32(Header->Src);
  Wire->Dst = ByteSwap32(Header->Dst);
  Wire->Checksum = (UINT16)~BlockChecksum(Bytes, IPV4_MIN_HEADER_LENGTH + Len);
  Packet->Ip.Ip4 = Wire;
  return EFI_SUCCESS;
}

// Prefers the interface on Dest's subnet, then the owner of Src, then the first configured one
// with an address. One configured without an address is the last resort; null means none is
// configured.
IPV4_LINK_INTERFACE *PickOutgoingInterface(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dest, UINT32 Src)
{
  IPV4_LINK_INTERFACE *Interface = FindInterfaceOnSubnet(IpSb, Dest);
  if (Interface != NULL && Interface->StationIp != 0) {
    return Interface;
  }
  Interface = FindInterfaceByAddress(IpSb, Src);
  if (Interface != NULL && Interface->StationIp != 0) {
    return Interface;
  }
  IPV4_LINK_INTERFACE *LastConfigured = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Candidate = InterfaceOf(Link);
    if (!Candidate->Configured) {
      continue;
    }
    if (Candidate->StationIp != 0) {
      return Candidate;
    }
    LastConfigured = Candidate;
  }
  return LastConfigured;
}

// Releases the finished frame's packet whatever the status. For a later fragment, Context is the
// whole datagram, which is not released here.
VOID OnSystemPacketSent(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                        VOID *Context)
{
  PacketBufferRelease(Packet);
}

// The first test finds the datagram's own frame, the second its later fragments.
BOOLEAN FrameCarriesPacket(IPV4_FRAME_SEND_TOKEN *Token, VOID *Context)
{
  return Token->Packet == (PACKET_BUFFER *)Context || Token->Context == Context;
}

VOID CancelPacketFrames(IPV4_LINK_INTERFACE *Interface, PACKET_BUFFER *Packet, EFI_STATUS IoStatus)
{
  CancelLinkFrames(Interface, IoStatus, FrameCarriesPacket, Packet);
}

INTN ClassifyForInterface(UINT32 Address, const IPV4_LINK_INTERFACE *Interface)
{
  // Tested first so that a /32 interface, whose broadcast can equal its station address, reports a
  // host.
  if (Address == Interface->StationIp) {
    return IPV4_LOCAL_HOST;
  }
  if (Address == Interface->SubnetBroadcast) {
    return IPV4_SUBNET_BROADCAST;
  }
  return 0;
}

INTN ClassifyDestination(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dest, UINT32 Src)
{
  // Promiscuous receive raises the floor from 0 to 1. The other cast types are higher and still
  // win.
  const INTN Type = IpSb->MnpConfigData.EnablePromiscuousReceive ? IPV4_PROMISCUOUS : 0;
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    const IPV4_LINK_INTERFACE *Interface = InterfaceOf(Link);
    // A broadcast address is no valid source, so an interface that sees Src as one is passed over.
    if (!Interface->Configured || ClassifyForInterface(Src, Interface) >= IPV4_LOCAL_BROADCAST) {
      continue;
    }
    const INTN Class = ClassifyForInterface(Dest, Interface);
    if (Class > Type) {
      return Class;
    }
  }
  if (Dest == 0xFFFFFFFFu) {
    const IPV4_LINK_INTERFACE *Interface = FindInterfaceOnSubnet(IpSb, Src);
    if (Interface != NULL && ClassifyForInterface(Src, Interface) < IPV4_LOCAL_BROADCAST) {
      return IPV4_LOCAL_BROADCAST;
    }
  } else if (IsMulticastIpv4(Dest) && LookupGroup(IpSb, Dest)) {
    return IPV4_MULTICAST;
  }
  return Type;
}

IPV4_LINK_INTERFACE *FindInterfaceOnSubnet(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address)
{
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Interface = InterfaceOf(Link);
    if (Interface->Configured && ((Address ^ Interface->StationIp) & Interface->SubnetMask) == 0) {
      return Interface;
    }
  }
  return nullptr;
}

IPV4_LINK_INTERFACE *FindInterfaceByAddress(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address)
{
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Interface = InterfaceOf(Link);
    if (Interface->Configured && Interface->StationIp == Address) {
      return Interface;
    }
  }
  return nullptr;
}

IPV4_LINK_INTERFACE *FindInterfaceByAddressMask(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Address, UINT32 Netmask)
{
  for (LIST_LINK *Link = GetFirstNode(&IpSb->Interfaces); !IsHeadNode(&IpSb->Interfaces, Link);
       Link = GetNodeAfter(&IpSb->Interfaces, Link)) {
    IPV4_LINK_INTERFACE *Interface = InterfaceOf(Link);
    if (Interface->Configured && Interface->StationIp == Address && Interface->SubnetMask == Netmask) {
      return Interface;
    }
  }
  return nullptr;
}

EFI_STATUS MulticastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Multicast, EFI_MAC_ADDRESS *Mac)
{
  EFI_IP_ADDRESS Address = {};
  // MNP takes the group in network order; FALSE marks it as IPv4.
  Address.Addr[0] = ByteSwap32(Multicast);
  return Mnp->McastIpToMac(Mnp, FALSE, &Address, Mac);
}

// Swaps in place, so a second call would undo the first. Checksum stays as it was on the wire.
IPV4_HEADER *HeaderToHostOrder(IPV4_HEADER *Header)
{
  Header->TotalLen = ByteSwap16(Header->TotalLen);
  Header->Id = ByteSwap16(Header->Id);
  Header->Fragment = ByteSwap16(Header->Fragment);
  Header->Src = ByteSwap32(Header->Src);
  Header->Dst = ByteSwap32(Header->Dst);
  return Header;
}

BOOLEAN IsUsableStationAddress(UINT32 Address, UINT32 Netmask)
{
  // Mask 0 goes only with address 0, the state of a station that has no address yet.
  if (Netmask == 0) {
    return Address == 0;
  }
  if (Ipv4MaskLength(Netmask) == IP4_MASK_NOT_PREFIX) {
    return FALSE;
  }
  // Classes D and E.
  if ((Address & 0xE0000000u) == 0xE0000000u) {
    return FALSE;
  }
  return IsUnicastIpv4(Address, Netmask);
}

BOOLEAN ValidateIpv4Options(const UINT8 *Options, UINT32 OptLen, BOOLEAN Received)
{
  UINT32 Cur = 0;
  while (Cur < OptLen) {
    const UINT8 Type = Options[Cur];
    if (Type == IPV4_OPTION_END) {
      return TRUE;
    }
    if (Type == IPV4_OPTION_NOP) {
      Cur++;
      continue;
    }
    const UINT32 Left = OptLen - Cur;
    if (Type == IPV4_OPTION_RECORD_ROUTE || Type == IPV4_OPTION_LOOSE_SOURCE || Type == IPV4_OPTION_STRICT_SOURCE) {
      if (Left < 3) {
        return FALSE;
      }
      const UINT32 Len = Options[Cur + 1];
      const UINT32 Pointer = Options[Cur + 2];
      // Type, length and pointer precede 4-byte addresses, so two addresses make Len 11. The
      // pointer counts from 1: 4 is the first address, and Len + 1, here 12, means the list is
      // used up.
      if (Len < 3 || Len > Left || (Len + 1) % 4 != 0 || Pointer > Len + 1 || Pointer % 4 != 0) {
        return FALSE;
      }
      // A received source route must be used up, while one to be sent must still be at its start.
      if (Type != IPV4_OPTION_RECORD_ROUTE && (Received ? Pointer != Len + 1 : Pointer != 4)) {
        return FALSE;
      }
      Cur += Len;
      continue;
    }
    if (Left < 2) {
      return FALSE;
    }
    const UINT32 Len = Options[Cur + 1];
    // Len includes the type and length bytes; a 0 would keep the loop in place.
    if (Len < 2 || Len > Left) {
      return FALSE;
    }
    Cur += Len;
  }
  return TRUE;
}

EFI_STATUS CopyIpv4Options(const UINT8 *Options, UINT32 OptLen, BOOLEAN FirstFragment, UINT8 *Buffer, UINT32 *BufferLen)
{
  UINT8 Copy[IPV4_MAX_OPTIONS_LENGTH];
  UINT32 Copied = 0;
  // Each step copies no more bytes than it advances Cur, so this limit also bounds Copy.
  OptLen = MIN(OptLen, (UINT32)IPV4_MAX_OPTIONS_LENGTH);
  UINT32 Cur = 0;
  while (Cur < OptLen) {
    const UINT8 Type = Options[Cur];
    if (Type == IPV4_OPTION_END) {
      break;
    }
    if (Type == IPV4_OPTION_NOP) {
      Copy[Copied++] = Type;
      Cur++;
      continue;
    }
    // A list that is not well formed is taken up to its last whole option.
    if (OptLen - Cur < 2 || Options[Cur + 1] < 2 || Options[Cur + 1] > OptLen - Cur) {
      break;
    }
    const UINT32 Len = Options[Cur + 1];
    // Later fragments take only options with the copy bit: a loose source route, 0x83, stays, and
    // a record route, 7, is dropped.
    if (FirstFragment || (Type & IPV4_OPTION_COPY_MASK) != 0) {
      CopyBuffer(Copy + Copied, Options + Cur, Len);
      Copied += Len;
    }
    Cur += Len;
  }
  const UINT32 Padded = PaddedOptionsLength(Copied);
  if (Padded == 0) {
    *BufferLen = 0;
    return EFI_SUCCESS;
  }
  if (Buffer == NULL || *BufferLen < Padded) {
    *BufferLen = Padded;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Zero is also the end option, so 7 copied bytes padded to 8 finish with a proper end.
  ZeroBuffer(Buffer, Padded);
  CopyBuffer(Buffer, Copy, Copied);
  *BufferLen = Padded;
  return EFI_SUCCESS;
}
