// IGMP group memberships of the service.
#pragma once

#include <Uefi.h>

#include "Service.h"

// A membership for Group (host order) exists.
BOOLEAN LookupGroup(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Group);
