// Routing tables: longest-prefix routes by prefix length, and a per-table cache of
// (destination, source) next hops. Addresses are in host byte order.
//
// A child's table may be chained to the service's default table (Next); the default
// table keeps its chained tables on Chained, so that a change of its routes reaches
// their caches too.
#pragma once

#include <Uefi.h>

#define IPV4_DIRECT_ROUTE 0x1u

#define IPV4_ROUTE_AREA_COUNT 33
#define IPV4_ROUTE_CACHE_BUCKETS 31
// An entry counted this far from the head of its bucket is evicted: 63 remain.
#define IPV4_ROUTE_CACHE_EVICT_AT 64

struct IPV4_CHILD_INSTANCE;

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  UINT32 Dest;
  UINT32 Netmask;
  UINT32 NextHop;
  UINT32 Flag;
} IPV4_ROUTING_ENTRY;

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  UINT32 Dest;
  UINT32 Src;
  UINT32 NextHop;
  // The route that produced the entry, held without a reference.
  IPV4_ROUTING_ENTRY *Tag;
} IPV4_ROUTING_CACHE_ENTRY;

typedef struct {
  LIST_LINK CacheBucket[IPV4_ROUTE_CACHE_BUCKETS];
} IPV4_ROUTE_CACHE;

typedef struct IPV4_ROUTING_TABLE {
  INTN RefCnt;
  UINT32 TotalNum;
  LIST_LINK RouteArea[IPV4_ROUTE_AREA_COUNT];
  IPV4_ROUTING_TABLE *Next;
  IPV4_ROUTE_CACHE Cache;
  // Tables whose Next is this one, linked by their ChainLink.
  LIST_LINK Chained;
  LIST_LINK ChainLink;
} IPV4_ROUTING_TABLE;

IPV4_ROUTING_TABLE *MakeRoutingTable();
// At the last reference: every route and cache entry released; Next is not released.
VOID ReleaseRoutingTable(IPV4_ROUTING_TABLE *Table);
// Table consults Next after itself; Next gains a reference. UnchainRoutingTable undoes
// it and releases that reference.
VOID ChainRoutingTable(IPV4_ROUTING_TABLE *Table, IPV4_ROUTING_TABLE *Next);
VOID UnchainRoutingTable(IPV4_ROUTING_TABLE *Table);

IPV4_ROUTING_ENTRY *MakeRouteEntry(UINT32 Dest, UINT32 Netmask, UINT32 NextHop);
VOID ReleaseRouteEntry(IPV4_ROUTING_ENTRY *Entry);
IPV4_ROUTING_CACHE_ENTRY *MakeRouteCacheEntry(UINT32 Dest, UINT32 Src, UINT32 NextHop, IPV4_ROUTING_ENTRY *Tag);
VOID ReleaseRouteCacheEntry(IPV4_ROUTING_CACHE_ENTRY *Entry);
VOID InitRouteCache(IPV4_ROUTE_CACHE *Cache);
VOID FlushRouteCache(IPV4_ROUTE_CACHE *Cache);
VOID PurgeCacheForRoute(IPV4_ROUTE_CACHE *Cache, const IPV4_ROUTING_ENTRY *Route);

// Netmask must be contiguous.
EFI_STATUS InsertRoute(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop);
EFI_STATUS RemoveRoute(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop);

// Results carry a reference for the caller.
IPV4_ROUTING_CACHE_ENTRY *LookupRouteCache(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Src);
IPV4_ROUTING_ENTRY *LongestPrefixMatch(IPV4_ROUTING_TABLE *Table, UINT32 Dest);
IPV4_ROUTING_CACHE_ENTRY *ResolveNextHop(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Src, UINT32 SubnetMask,
                                         BOOLEAN AlwaysTryDest);

// Rebuilds the child's EfiRouteTable and EfiRouteCount from its table and the one chained.
EFI_STATUS ExportRouteTable(IPV4_CHILD_INSTANCE *Child);
