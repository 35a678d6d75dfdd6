// Routing tables and route caches.
#include "Routing.h"

#include "Instance.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

namespace {

// Finds the next hop for a destination and source pair from routes grouped by mask length, and
// keeps the answers in hashed buckets. ResolveNextHop asks the table's cache first, then
// LongestPrefixMatch over the table and those reached through Next, and caches the result. Since a
// table also caches answers that came from the table it is chained to, a change of routes clears
// the affected entries in the caches of the tables listed in Chained as well. Routes, cache
// entries and tables are reference counted, and a lookup hands out a reference its caller must
// release.
UINT32 CacheBucketOf(UINT32 Dest, UINT32 Src)
{
  return (Dest ^ Src) % IPV4_ROUTE_CACHE_BUCKETS;
}

BOOLEAN RouteCovers(const IPV4_ROUTING_ENTRY *Route, UINT32 Dest, UINT32 Netmask)
{
  // Only bits under the mask count, so a mask of 0 covers every destination and acts as a default
  // route.
  return ((Route->Dest ^ Dest) & Netmask) == 0;
}

IPV4_ROUTING_ENTRY *RouteOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_ROUTING_ENTRY, Link);
}

IPV4_ROUTING_CACHE_ENTRY *CacheEntryOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_ROUTING_CACHE_ENTRY, Link);
}

IPV4_ROUTING_TABLE *ChainedTableOf(LIST_LINK *Link)
{
  return BASE_CR(Link, IPV4_ROUTING_TABLE, ChainLink);
}

// The entry of list Head equal to (Dest, Netmask, NextHop), or none.
IPV4_ROUTING_ENTRY *FindRoute(LIST_LINK *Head, UINT32 Dest, UINT32 Netmask, UINT32 NextHop)
{
  for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNodeAfter(Head, Link)) {
    IPV4_ROUTING_ENTRY *Route = RouteOf(Link);
    if (RouteCovers(Route, Dest, Netmask) && Route->NextHop == NextHop) {
      return Route;
    }
  }
  return nullptr;
}

// The 63 most recently used entries of a bucket remain.
VOID TrimCacheBucket(LIST_LINK *Bucket)
{
  UINTN Count = 0;
  LIST_LINK *Link = GetFirstNode(Bucket);
  while (!IsHeadNode(Bucket, Link)) {
    LIST_LINK *Next = GetNodeAfter(Bucket, Link);
    Count++;
    // New and reused entries go to the front, so those past the limit are the least recently used.
    // Only the bucket's reference is dropped; a caller still holding an entry can go on using it.
    if (Count >= IPV4_ROUTE_CACHE_EVICT_AT) {
      UnlinkNode(Link);
      ReleaseRouteCacheEntry(CacheEntryOf(Link));
    }
    Link = Next;
  }
}

} // namespace

IPV4_ROUTING_TABLE *MakeRoutingTable()
{
  IPV4_ROUTING_TABLE *Table = (IPV4_ROUTING_TABLE *)PoolAllocZeroed(sizeof(IPV4_ROUTING_TABLE));
  if (Table == NULL) {
    return nullptr;
  }
  // The first reference belongs to the caller. Next and TotalNum start at zero from the cleared
  // allocation.
  Table->RefCnt = 1;
  for (UINTN Index = 0; Index < IPV4_ROUTE_AREA_COUNT; Index++) {
    ResetListHead(&Table->RouteArea[Index]);
  }
  InitRouteCache(&Table->Cache);
  ResetListHead(&Table->Chained);
  // A ChainLink that points to itself means the table is not chained, which ReleaseRoutingTable
  // tests with IsListEmpty.
  ResetListHead(&Table->ChainLink);
  return Table;
}

VOID ReleaseRoutingTable(IPV4_ROUTING_TABLE *Table)
{
  ASSERT(Table != NULL && Table->RefCnt > 0);
  if (--Table->RefCnt > 0) {
    return;
  }
  // A table still chained to this one must not keep cache entries naming its routes.
  while (!IsListEmpty(&Table->Chained)) {
    IPV4_ROUTING_TABLE *Child = ChainedTableOf(GetFirstNode(&Table->Chained));
    FlushRouteCache(&Child->Cache);
    UnlinkNode(&Child->ChainLink);
    ResetListHead(&Child->ChainLink);
    // With Next cleared, a later UnchainRoutingTable on the child returns at once and does not
    // touch the freed table.
    Child->Next = nullptr;
  }
  if (!IsListEmpty(&Table->ChainLink)) {
    UnlinkNode(&Table->ChainLink);
  }
  for (UINTN Index = 0; Index < IPV4_ROUTE_AREA_COUNT; Index++) {
    LIST_LINK *Head = &Table->RouteArea[Index];
    while (!IsListEmpty(Head)) {
      LIST_LINK *Link = GetFirstNode(Head);
      UnlinkNode(Link);
      ReleaseRouteEntry(RouteOf(Link));
    }
  }
  FlushRouteCache(&Table->Cache);
  PoolFree(Table);
}

// Table holds a reference on Next until UnchainRoutingTable gives it back. Neither table may have
// a Next of its own at this point.
VOID ChainRoutingTable(IPV4_ROUTING_TABLE *Table, IPV4_ROUTING_TABLE *Next)
{
  ASSERT(Table != NULL && Next != NULL && Table->Next == NULL && Next->Next == NULL);
  Table->Next = Next;
  Next->RefCnt++;
  InsertAtListTail(&Next->Chained, &Table->ChainLink);
  // Answers cached so far were found without Next's routes, one of which may be a longer match.
  FlushRouteCache(&Table->Cache);
}

VOID UnchainRoutingTable(IPV4_ROUTING_TABLE *Table)
{
  ASSERT(Table != NULL);
  IPV4_ROUTING_TABLE *Next = Table->Next;
  if (Next == NULL) {
    return;
  }
  // Cached answers may come from Next's routes, which are out of reach from here on.
  FlushRouteCache(&Table->Cache);
  UnlinkNode(&Table->ChainLink);
  ResetListHead(&Table->ChainLink);
  Table->Next = nullptr;
  // This may free Next, so it comes last, once Table is off its Chained list and no longer points
  // to it.
  ReleaseRoutingTable(Next);
}

IPV4_ROUTING_ENTRY *MakeRouteEntry(UINT32 Dest, UINT32 Netmask, UINT32 NextHop)
{
  IPV4_ROUTING_ENTRY *Entry = (IPV4_ROUTING_ENTRY *)PoolAlloc(sizeof(IPV4_ROUTING_ENTRY));
  if (Entry == NULL) {
    return nullptr;
  }
  // PoolAlloc does not clear the block, so each field has to be set here. InsertRoute marks direct
  // routes afterwards.
  ResetListHead(&Entry->Link);
  Entry->RefCnt = 1;
  Entry->Dest = Dest;
  Entry->Netmask = Netmask;
  Entry->NextHop = NextHop;
  Entry->Flag = 0;
  return Entry;
}

VOID ReleaseRouteEntry(IPV4_ROUTING_ENTRY *Entry)
{
  ASSERT(Entry != NULL && Entry->RefCnt > 0);
  if (--Entry->RefCnt == 0) {
    PoolFree(Entry);
  }
}

IPV4_ROUTING_CACHE_ENTRY *MakeRouteCacheEntry(UINT32 Dest, UINT32 Src, UINT32 NextHop, IPV4_ROUTING_ENTRY *Tag)
{
  IPV4_ROUTING_CACHE_ENTRY *Entry = (IPV4_ROUTING_CACHE_ENTRY *)PoolAlloc(sizeof(IPV4_ROUTING_CACHE_ENTRY));
  if (Entry == NULL) {
    return nullptr;
  }
  ResetListHead(&Entry->Link);
  Entry->RefCnt = 1;
  Entry->Dest = Dest;
  Entry->Src = Src;
  Entry->NextHop = NextHop;
  // Tag takes no reference on the route. It is only compared, in PurgeCacheForRoute, so entries
  // must be purged before their route is released.
  Entry->Tag = Tag;
  return Entry;
}

VOID ReleaseRouteCacheEntry(IPV4_ROUTING_CACHE_ENTRY *Entry)
{
  ASSERT(Entry != NULL && Entry->RefCnt > 0);
  if (--Entry->RefCnt == 0) {
    PoolFree(Entry);
  }
}

VOID InitRouteCache(IPV4_ROUTE_CACHE *Cache)
{
  for (UINTN Index = 0; Index < IPV4_ROUTE_CACHE_BUCKETS; Index++) {
    ResetListHead(&Cache->CacheBucket[Index]);
  }
}

VOID FlushRouteCache(IPV4_ROUTE_CACHE *Cache)
{
  for (UINTN Index = 0; Index < IPV4_ROUTE_CACHE_BUCKETS; Index++) {
    LIST_LINK *Bucket = &Cache->CacheBucket[Index];
    while (!IsListEmpty(Bucket)) {
      LIST_LINK *Link = GetFirstNode(Bucket);
      UnlinkNode(Link);
      ReleaseRouteCacheEntry(CacheEntryOf(Link));
    }
  }
}

VOID PurgeCacheForRoute(IPV4_ROUTE_CACHE *Cache, const IPV4_ROUTING_ENTRY *Route)
{
  for (UINTN Index = 0; Index < IPV4_ROUTE_CACHE_BUCKETS; Index++) {
    LIST_LINK *Bucket = &Cache->CacheBucket[Index];
    LIST_LINK *Link = GetFirstNode(Bucket);
    while (!IsHeadNode(Bucket, Link)) {
      // The successor is read first because releasing the entry can free the link.
      LIST_LINK *Next = GetNodeAfter(Bucket, Link);
      if (CacheEntryOf(Link)->Tag == Route) {
        UnlinkNode(Link);
        ReleaseRouteCacheEntry(CacheEntryOf(Link));
      }
      Link = Next;
    }
  }
}

EFI_STATUS InsertRoute(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop)
{
  const INTN Length = Ipv4MaskLength(Netmask);
  ASSERT(Length < IPV4_ROUTE_AREA_COUNT);
  // Refuses a mask whose length has no route area, before the length is used as an index.
  if (Length >= IPV4_ROUTE_AREA_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &Table->RouteArea[Length];
  if (FindRoute(Head, Dest, Netmask, NextHop) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  IPV4_ROUTING_ENTRY *Route = MakeRouteEntry(Dest, Netmask, NextHop);
  if (Route == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Next hop 0 marks a directly connected network, for which ResolveNextHop answers with the
  // destination itself.
  if (NextHop == 0) {
    Route->Flag = IPV4_DIRECT_ROUTE;
  }
  // Within an area the newest route comes first, and LongestPrefixMatch takes the first that
  // covers the destination.
  InsertAtListHead(Head, &Route->Link);
  Table->TotalNum++;
  // A cached next hop may now have a longer match, here or through a chained table.
  FlushRouteCache(&Table->Cache);
  for (LIST_LINK *Link = GetFirstNode(&Table->Chained); !IsHeadNode(&Table->Chained, Link);
       Link = GetNodeAfter(&Table->Chained, Link)) {
    FlushRouteCache(&ChainedTableOf(Link)->Cache);
  }
  return EFI_SUCCESS;
}

// Only entries tagged with this route are purged, since the others do not depend on it. Purging
// comes before the release, while the pointer still identifies the route.
EFI_STATUS RemoveRoute(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop)
{
  const INTN Length = Ipv4MaskLength(Netmask);
  ASSERT(Length < IPV4_ROUTE_AREA_COUNT);
  if (Length >= IPV4_ROUTE_AREA_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_ROUTING_ENTRY *Route = FindRoute(&Table->RouteArea[Length], Dest, Netmask, NextHop);
  if (Route == NULL) {
    return EFI_NOT_FOUND;
  }
  // Chained tables cache results of this table's routes too.
  PurgeCacheForRoute(&Table->Cache, Route);
  for (LIST_LINK *Link = GetFirstNode(&Table->Chained); !IsHeadNode(&Table->Chained, Link);
       Link = GetNodeAfter(&Table->Chained, Link)) {
    PurgeCacheForRoute(&ChainedTableOf(Link)->Cache, Route);
  }
  UnlinkNode(&Route->Link);
  ReleaseRouteEntry(Route);
  Table->TotalNum--;
  return EFI_SUCCESS;
}

IPV4_ROUTING_CACHE_ENTRY *LookupRouteCache(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Src)
{
  LIST_LINK *Bucket = &Table->Cache.CacheBucket[CacheBucketOf(Dest, Src)];
  for (LIST_LINK *Link = GetFirstNode(Bucket); !IsHeadNode(Bucket, Link); Link = GetNodeAfter(Bucket, Link)) {
    IPV4_ROUTING_CACHE_ENTRY *Entry = CacheEntryOf(Link);
    // Both addresses are compared because different pairs can share a bucket; swapping Dest and
    // Src, for one, gives the same XOR.
    if (Entry->Dest == Dest && Entry->Src == Src) {
      Entry->RefCnt++;
      return Entry;
    }
  }
  return nullptr;
}

IPV4_ROUTING_ENTRY *LongestPrefixMatch(IPV4_ROUTING_TABLE *Table, UINT32 Dest)
{
  // Length is the outer loop, so a /24 route in a chained table beats a /16 route in Table itself.
  // At equal length the nearer table wins.
  for (INTN Length = IPV4_ROUTE_AREA_COUNT - 1; Length >= 0; Length--) {
    for (IPV4_ROUTING_TABLE *Current = Table; Current != NULL; Current = Current->Next) {
      LIST_LINK *Head = &Current->RouteArea[Length];
      for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNodeAfter(Head, Link)) {
        IPV4_ROUTING_ENTRY *Route = RouteOf(Link);
        if (RouteCovers(Route, Dest, Route->Netmask)) {
          Route->RefCnt++;
          return Route;
        }
      }
    }
  }
  return nullptr;
}

IPV4_ROUTING_CACHE_ENTRY *ResolveNextHop(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 Src, UINT32 SubnetMask,
                                         BOOLEAN AlwaysTryDest)
{
  LIST_LINK *Bucket = &Table->Cache.CacheBucket[CacheBucketOf(Dest, Src)];
  IPV4_ROUTING_CACHE_ENTRY *Hit = LookupRouteCache(Table, Dest, Src);
  if (Hit != NULL) {
    // Moving the hit to the front keeps the bucket in order of use, which TrimCacheBucket relies
    // on.
    UnlinkNode(&Hit->Link);
    InsertAtListHead(Bucket, &Hit->Link);
    return Hit;
  }

  // A /32 interface tries the destination itself first; the link layer falls back to
  // the route's gateway.
  const BOOLEAN HostInterface = SubnetMask == 0xFFFFFFFFu;
  UINT32 NextHop = Dest;
  IPV4_ROUTING_ENTRY *Route = LongestPrefixMatch(Table, Dest);
  if (Route != NULL) {
    // A direct route, or a /32 interface, keeps NextHop equal to Dest; otherwise the route's
    // gateway takes its place.
    if (!HostInterface && (Route->Flag & IPV4_DIRECT_ROUTE) == 0) {
      NextHop = Route->NextHop;
    }
    // The table's own reference keeps the route alive, so its pointer can still serve as the tag
    // below.
    ReleaseRouteEntry(Route);
  } else if (!HostInterface || !AlwaysTryDest) {
    // Without a route, only a /32 interface with AlwaysTryDest set goes on, and its cache entry
    // has a null tag.
    return nullptr;
  }

  IPV4_ROUTING_CACHE_ENTRY *Entry = MakeRouteCacheEntry(Dest, Src, NextHop, Route);
  if (Entry == NULL) {
    return nullptr;
  }
  InsertAtListHead(Bucket, &Entry->Link);
  // One reference is the bucket's and this one the caller's, taken before trimming starts to
  // release entries.
  Entry->RefCnt++;
  TrimCacheBucket(Bucket);
  return Entry;
}

EFI_STATUS ExportRouteTable(IPV4_CHILD_INSTANCE *Child)
{
  if (Child->EfiRouteTable != NULL) {
    PoolFree(Child->EfiRouteTable);
    Child->EfiRouteTable = nullptr;
  }
  // The count is cleared along with the old array, so a failed allocation below leaves an empty
  // table and no stale pointer.
  Child->EfiRouteCount = 0;

  UINT32 Count = 0;
  for (IPV4_ROUTING_TABLE *Table = Child->RouteTable; Table != NULL; Table = Table->Next) {
    Count += Table->TotalNum;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  EFI_IP4_ROUTE_TABLE *Routes = (EFI_IP4_ROUTE_TABLE *)PoolAlloc(sizeof(EFI_IP4_ROUTE_TABLE) * Count);
  if (Routes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Filled = 0;
  // Walks lengths and tables in the order LongestPrefixMatch does, so the longest masks are listed
  // first.
  for (INTN Length = IPV4_ROUTE_AREA_COUNT - 1; Length >= 0; Length--) {
    for (IPV4_ROUTING_TABLE *Table = Child->RouteTable; Table != NULL; Table = Table->Next) {
      LIST_LINK *Head = &Table->RouteArea[Length];
      for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNodeAfter(Head, Link)) {
        const IPV4_ROUTING_ENTRY *Route = RouteOf(Link);
        const UINT32 Subnet = ByteSwap32(Route->Dest & Route->Netmask);
        const UINT32 Mask = ByteSwap32(Route->Netmask);
        const UINT32 Gateway = ByteSwap32(Route->NextHop);
        CopyBuffer(&Routes[Filled].SubnetAddress, &Subnet, sizeof(Subnet));
        CopyBuffer(&Routes[Filled].SubnetMask, &Mask, sizeof(Mask));
        CopyBuffer(&Routes[Filled].GatewayAddress, &Gateway, sizeof(Gateway));
        Filled++;
      }
    }
  }
  // Holds as long as each insertion or removal of a route also updates TotalNum, which sized the
  // array.
  ASSERT(Filled == Count);
  Child->EfiRouteTable = Routes;
  Child->EfiRouteCount = Count;
  return EFI_SUCCESS;
}
