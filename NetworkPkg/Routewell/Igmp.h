// IGMP group memberships of the service: version 2 reports and leaves, version 1
// reports while a version 1 querier is heard, and the matching MNP multicast filters.
#pragma once

#include <Uefi.h>
#include <Library/PacketBufferLib.h>

#include "Output.h"
#include "Service.h"

#define IGMP_MEMBERSHIP_QUERY 0x11
#define IGMP_V1_MEMBERSHIP_REPORT 0x12
#define IGMP_V2_MEMBERSHIP_REPORT 0x16
#define IGMP_LEAVE_GROUP 0x17

#define IGMP_ALL_SYSTEMS 0xE0000001u
#define IGMP_ALL_ROUTERS 0xE0000002u
// Seconds a version 1 querier is assumed present after its last query.
#define IGMP_V1_ROUTER_PRESENT 400
// Seconds until the second unsolicited report after a join.
#define IGMP_UNSOLICITED_REPORT_INTERVAL 10

#pragma pack(1)
typedef struct {
  UINT8 Type;
  UINT8 MaxRespTime;
  UINT16 Checksum;
  UINT32 Group;
} IPV4_IGMP_HEAD;
#pragma pack()
static_assert(sizeof(IPV4_IGMP_HEAD) == 8, "IGMP message layout");

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  // Host order.
  UINT32 Address;
  INTN DelayTime;
  BOOLEAN ReportByUs;
  EFI_MAC_ADDRESS Mac;
} IPV4_IGMP_MEMBERSHIP;

struct IPV4_CHILD_INSTANCE;

// The membership for Group (host order), or none.
IPV4_IGMP_MEMBERSHIP *LookupGroup(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group);
INTN CountGroupsForMac(IPV4_SERVICE_CONTEXT *IpSb, const EFI_MAC_ADDRESS *Mac);
// The all-systems membership of a new service.
EFI_STATUS StartIgmp(IPV4_SERVICE_CONTEXT *IpSb);
// Every membership's filter is closed in MNP and the membership freed.
VOID StopIgmp(IPV4_SERVICE_CONTEXT *IpSb);
EFI_STATUS SendIgmpPacket(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Dst, UINT8 Type, UINT32 Group);
EFI_STATUS SendMembershipReport(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group);
// Group in host order.
EFI_STATUS JoinMulticastGroup(IPV4_CHILD_INSTANCE *IpInstance, UINT32 Group);
EFI_STATUS LeaveMulticastGroup(IPV4_CHILD_INSTANCE *IpInstance, UINT32 Group);
VOID TickIgmp(IPV4_SERVICE_CONTEXT *IpSb);
// A new pool array of Count + 1 addresses with Address last, or none.
UINT32 *MergeGroupList(const UINT32 *List, UINT32 Count, UINT32 Address);
// Removes Address from the Count addresses, closing the gap; the new count.
UINT32 DropGroupFromList(UINT32 *List, UINT32 Count, UINT32 Address);
