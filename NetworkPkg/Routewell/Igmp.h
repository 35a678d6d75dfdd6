// IGMP group memberships of the service.
#pragma once

#include <Uefi.h>

#include "Service.h"

// A membership for Group (host order) exists.
BOOLEAN LookupGroup(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group);
// The all-systems membership of a new service.
EFI_STATUS StartIgmp(IPV4_SERVICE_CONTEXT *IpSb);
// Every membership is left and freed.
VOID StopIgmp(IPV4_SERVICE_CONTEXT *IpSb);
VOID TickIgmp(IPV4_SERVICE_CONTEXT *IpSb);
