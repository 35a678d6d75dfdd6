// IGMP host behaviour of the service.
#include "Igmp.h"

#include "Delivery.h"
#include "Instance.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

namespace {

// Keeps one membership per multicast group and speaks IGMP for it. Joins and leaves count
// references; the first join sends a report and opens the MNP filter, and the last leave may close
// the filter and send a leave message. ReceiveIgmp does not answer queries itself: it sets
// DelayTime, which TickIgmp counts down and turns into reports. V1QuerierTimer, set by version 1
// queries, and ReportByUs, cleared when another host reports first, decide which messages go out.
// The last two functions work on plain address arrays, apart from this state.
constexpr UINT32 kIgmpBufferSize = 68;
constexpr UINT8 kRouterAlert[] = {0x94, 0x04, 0x00, 0x00};
// A version 1 query gives no response time: 10 seconds, in tenths.
constexpr UINT8 kV1ResponseTime = 100;

IPV4_IGMP_MEMBERSHIP *MembershipOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_IGMP_MEMBERSHIP, Link);
}

VOID ScheduleReport(IPV4_IGMP_MEMBERSHIP *Group, INTN Seconds)
{
  // A pending report is only brought forward, never put off. With 8 left, a limit of 3 sets 3 and
  // a limit of 10 leaves 8. Zero is raised to 1 because a DelayTime of 0 means nothing is pending.
  if (Group->DelayTime == 0 || Group->DelayTime > Seconds) {
    Group->DelayTime = Seconds < 1 ? 1 : Seconds;
  }
}

} // namespace

IPV4_IGMP_MEMBERSHIP *LookupGroup(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group)
{
  for (LIST_LINK *Link = GetFirstNode(&IpSb->IgmpGroups); !IsHeadNode(&IpSb->IgmpGroups, Link);
       Link = GetNodeAfter(&IpSb->IgmpGroups, Link)) {
    if (MembershipOf(Link)->Address == Group) {
      return MembershipOf(Link);
    }
  }
  return nullptr;
}

INTN CountGroupsForMac(IPV4_SERVICE_CONTEXT *IpSb, const EFI_MAC_ADDRESS *Mac)
{
  INTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&IpSb->IgmpGroups); !IsHeadNode(&IpSb->IgmpGroups, Link);
       Link = GetNodeAfter(&IpSb->IgmpGroups, Link)) {
    if (CompareBuffer(&MembershipOf(Link)->Mac, Mac, sizeof(*Mac)) == 0) {
      Count++;
    }
  }
  return Count;
}

EFI_STATUS StartIgmp(IPV4_SERVICE_CONTEXT *IpSb)
{
  IPV4_IGMP_MEMBERSHIP *Group = (IPV4_IGMP_MEMBERSHIP *)PoolAllocZeroed(sizeof(IPV4_IGMP_MEMBERSHIP));
  if (Group == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->RefCnt = 1;
  Group->Address = IGMP_ALL_SYSTEMS;
  EFI_STATUS Status = MulticastIpToMac(IpSb->Mnp, Group->Address, &Group->Mac);
  if (!EFI_ERROR(Status)) {
    Status = IpSb->Mnp->Groups(IpSb->Mnp, TRUE, &Group->Mac);
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Group);
    return Status;
  }
  InsertAtListTail(&IpSb->IgmpGroups, &Group->Link);
  return EFI_SUCCESS;
}

VOID StopIgmp(IPV4_SERVICE_CONTEXT *IpSb)
{
  while (!IsListEmpty(&IpSb->IgmpGroups)) {
    IPV4_IGMP_MEMBERSHIP *Group = MembershipOf(GetFirstNode(&IpSb->IgmpGroups));
    UnlinkNode(&Group->Link);
    // The membership is already unlinked, so zero means no remaining group needs this filter.
    if (CountGroupsForMac(IpSb, &Group->Mac) == 0) {
      IpSb->Mnp->Groups(IpSb->Mnp, FALSE, &Group->Mac);
    }
    PoolFree(Group);
  }
}

EFI_STATUS SendIgmpPacket(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dst, UINT8 Type, UINT32 Group)
{
  PACKET_BUFFER *Packet = PacketBufferCreate(kIgmpBufferSize);
  if (Packet == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PacketBufferReserveHead(Packet, IPV4_HEAD_ROOM);
  IPV4_IGMP_HEAD *Igmp = (IPV4_IGMP_HEAD *)PacketBufferGrow(Packet, sizeof(IPV4_IGMP_HEAD), FALSE);
  if (Igmp == NULL) {
    PacketBufferRelease(Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  Igmp->Type = Type;
  Igmp->MaxRespTime = 0;
  Igmp->Checksum = 0;
  Igmp->Group = ByteSwap32(Group);
  Igmp->Checksum = (UINT16)~BlockChecksum((const UINT8 *)Igmp, sizeof(*Igmp));

  IPV4_HEADER Header;
  ZeroBuffer(&Header, sizeof(Header));
  Header.Dst = Dst;
  // A TTL of 1 keeps the message on the local network.
  Header.Ttl = 1;
  Header.Protocol = kIgmpProtocol;
  UINT8 Options[sizeof(kRouterAlert)];
  CopyBuffer(Options, kRouterAlert, sizeof(Options));
  const EFI_STATUS Status =
      SendIpv4Packet(IpSb, nullptr, Packet, &Header, Options, sizeof(Options), 0, OnSystemPacketSent, nullptr);
  if (EFI_ERROR(Status)) {
    PacketBufferRelease(Packet);
  }
  return Status;
}

EFI_STATUS SendMembershipReport(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group)
{
  const UINT8 Type = IpSb->V1QuerierTimer == 0 ? IGMP_V2_MEMBERSHIP_REPORT : IGMP_V1_MEMBERSHIP_REPORT;
  return SendIgmpPacket(IpSb, Group, Type, Group);
}

EFI_STATUS JoinMulticastGroup(IPV4_CHILD_INSTANCE *IpInstance, UINT32 Group)
{
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  IPV4_IGMP_MEMBERSHIP *Existing = LookupGroup(IpSb, Group);
  if (Existing != NULL) {
    Existing->RefCnt++;
    return EFI_SUCCESS;
  }
  IPV4_IGMP_MEMBERSHIP *Membership = (IPV4_IGMP_MEMBERSHIP *)PoolAllocZeroed(sizeof(IPV4_IGMP_MEMBERSHIP));
  if (Membership == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Membership->RefCnt = 1;
  Membership->Address = Group;
  // TickIgmp counts this down, so the second report leaves on the tenth tick unless a query or
  // another host's report changes it.
  Membership->DelayTime = IGMP_UNSOLICITED_REPORT_INTERVAL;
  Membership->ReportByUs = TRUE;
  EFI_STATUS Status = MulticastIpToMac(IpSb->Mnp, Group, &Membership->Mac);
  if (!EFI_ERROR(Status)) {
    Status = SendMembershipReport(IpSb, Group);
  }
  if (!EFI_ERROR(Status)) {
    Status = IpSb->Mnp->Groups(IpSb->Mnp, TRUE, &Membership->Mac);
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Membership);
    return Status;
  }
  InsertAtListHead(&IpSb->IgmpGroups, &Membership->Link);
  return EFI_SUCCESS;
}

EFI_STATUS LeaveMulticastGroup(IPV4_CHILD_INSTANCE *IpInstance, UINT32 Group)
{
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  IPV4_IGMP_MEMBERSHIP *Membership = LookupGroup(IpSb, Group);
  if (Membership == NULL) {
    return EFI_NOT_FOUND;
  }
  if (--Membership->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  // The membership is still listed here, so 1 means it is the filter's only user, unlike in
  // StopIgmp, which counts after unlinking.
  if (CountGroupsForMac(IpSb, &Membership->Mac) == 1) {
    const EFI_STATUS Status = IpSb->Mnp->Groups(IpSb->Mnp, FALSE, &Membership->Mac);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      // Takes back the decrement, so the membership stays listed with its reference and the caller
      // can leave again.
      Membership->RefCnt++;
      return Status;
    }
  }
  // Version 1 has no leave message, and if another host reported last, the group still had a
  // member there.
  if (Membership->ReportByUs && IpSb->V1QuerierTimer == 0) {
    SendIgmpPacket(IpSb, IGMP_ALL_ROUTERS, IGMP_LEAVE_GROUP, Group);
  }
  UnlinkNode(&Membership->Link);
  PoolFree(Membership);
  return EFI_SUCCESS;
}

VOID ReceiveIgmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  IPV4_IGMP_HEAD Igmp;
  if (Packet->TotalSize < sizeof(Igmp) || ChecksumPacketBuffer(Packet) != 0xFFFF) {
    PacketBufferRelease(Packet);
    return;
  }
  PacketBufferCopyOut(Packet, 0, sizeof(Igmp), (UINT8 *)&Igmp);
  const UINT32 Group = ByteSwap32(Igmp.Group);
  switch (Igmp.Type) {
  case IGMP_MEMBERSHIP_QUERY: {
    UINT8 Tenths = Igmp.MaxRespTime;
    if (Tenths == 0) {
      IpSb->V1QuerierTimer = IGMP_V1_ROUTER_PRESENT;
      Tenths = kV1ResponseTime;
    }
    // Whole seconds, rounded down: 25 tenths give 2, and 5 give 0, which ScheduleReport raises to
    // 1.
    const INTN Seconds = Tenths / 10;
    if (Group == IGMP_ALL_SYSTEMS) {
      break;
    }
    for (LIST_LINK *Link = GetFirstNode(&IpSb->IgmpGroups); !IsHeadNode(&IpSb->IgmpGroups, Link);
         Link = GetNodeAfter(&IpSb->IgmpGroups, Link)) {
      IPV4_IGMP_MEMBERSHIP *Membership = MembershipOf(Link);
      // The all-systems group is skipped, and a query for group 0 is a general one that covers the
      // other memberships.
      if (Membership->Address == IGMP_ALL_SYSTEMS || (Group != 0 && Membership->Address != Group)) {
        continue;
      }
      ScheduleReport(Membership, Seconds);
    }
    break;
  }
  case IGMP_V1_MEMBERSHIP_REPORT:
  case IGMP_V2_MEMBERSHIP_REPORT: {
    IPV4_IGMP_MEMBERSHIP *Membership = LookupGroup(IpSb, Group);
    // One host's report is enough for the router, so ours is cancelled; clearing ReportByUs also
    // holds back our leave message until we report again.
    if (Membership != NULL && Membership->DelayTime > 0) {
      Membership->DelayTime = 0;
      Membership->ReportByUs = FALSE;
    }
    break;
  }
  default:
    break;
  }
  PacketBufferRelease(Packet);
}

VOID TickIgmp(IPV4_SERVICE_CONTEXT *IpSb)
{
  // Counted down before the reports, so on the tick where it reaches 0 they already go out as
  // version 2.
  if (IpSb->V1QuerierTimer > 0) {
    IpSb->V1QuerierTimer--;
  }
  for (LIST_LINK *Link = GetFirstNode(&IpSb->IgmpGroups); !IsHeadNode(&IpSb->IgmpGroups, Link);
       Link = GetNodeAfter(&IpSb->IgmpGroups, Link)) {
    IPV4_IGMP_MEMBERSHIP *Membership = MembershipOf(Link);
    if (Membership->DelayTime > 0 && --Membership->DelayTime == 0) {
      SendMembershipReport(IpSb, Membership->Address);
      Membership->ReportByUs = TRUE;
    }
  }
}

UINT32 *MergeGroupList(const UINT32 *List, UINT32 Count, UINT32 Address)
{
  UINT32 *Merged = (UINT32 *)PoolAlloc(sizeof(UINT32) * (Count + 1));
  if (Merged == NULL) {
    return nullptr;
  }
  if (Count != 0) {
    CopyBuffer(Merged, List, sizeof(UINT32) * Count);
  }
  // Duplicates are not looked for, and the old list stays untouched with the caller.
  Merged[Count] = Address;
  return Merged;
}

UINT32 DropGroupFromList(UINT32 *List, UINT32 Count, UINT32 Address)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (List[Index] == Address) {
      // Dropping B from A, B, C moves one entry down and returns 2; the array keeps its size, with
      // a stale C at the end. Only the first match goes, and the ranges can overlap, so the copy
      // must allow that.
      CopyBuffer(&List[Index], &List[Index + 1], sizeof(UINT32) * (Count - Index - 1));
      return Count - 1;
    }
  }
  return Count;
}
