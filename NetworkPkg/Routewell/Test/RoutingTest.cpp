// Routing tables: longest prefix through a chain of two tables, the route cache with its
// buckets, purges and flushes, and the exported route table.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "FirmwareTest.h"

#include "Faults.h"
#include "Images.h"
#include "Memory.h"

#include "Instance.h"
#include "Routing.h"

#include <Library/BaseLib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// Packs the octets with the first one in the top byte, so Ip(10, 1, 2, 3) is 0x0A010203, the
// host-order form the routing functions take here. Each argument must fit in 8 bits, or it would
// run into the octet above it.
constexpr UINT32 Ip(UINT32 A, UINT32 B, UINT32 C, UINT32 D)
{
  return (A << 24) | (B << 16) | (C << 8) | D;
}

constexpr UINT32 Mask(UINT32 Length)
{
  // The shift is done in 64 bits and the cast drops what passes bit 31: Mask(8) shifts by 24 and
  // keeps 0xFF000000. Length has to stay within 0 to 32, since 32 - Length is unsigned and would
  // wrap.
  return Length == 0 ? 0 : (UINT32)(0xFFFFFFFFull << (32 - Length));
}

// The source half of the cache key in the cases; NextHopOf passes it on each call, so there two
// resolves of one destination share a key.
constexpr UINT32 kSource = Ip(192, 168, 1, 10);
// The three gateways differ, so the next hop alone tells which route a lookup chose.
constexpr UINT32 kGatewayG = Ip(192, 168, 1, 1);
constexpr UINT32 kGatewayH = Ip(192, 168, 1, 2);
constexpr UINT32 kGatewayX = Ip(192, 168, 1, 3);

// The next hop ResolveNextHop gives, 0 for none; the caller's reference is dropped.
UINT32 NextHopOf(IPV4_ROUTING_TABLE *Table, UINT32 Dest, UINT32 SubnetMask = Mask(24), BOOLEAN AlwaysTryDest = FALSE)
{
  IPV4_ROUTING_CACHE_ENTRY *Entry = ResolveNextHop(Table, Dest, kSource, SubnetMask, AlwaysTryDest);
  if (Entry == NULL) {
    return 0;
  }
  // Copied out before the release, because the entry may not be read once the caller's reference
  // is gone.
  const UINT32 NextHop = Entry->NextHop;
  ReleaseRouteCacheEntry(Entry);
  return NextHop;
}

// Counts the entries in this table's own cache by walking its buckets. A chained table's cache is
// not included, and no reference is taken, so the count leaves the cache as it was.
size_t CacheEntries(IPV4_ROUTING_TABLE *Table)
{
  size_t Count = 0;
  for (LIST_LINK &Bucket : Table->Cache.CacheBucket) {
    for (LIST_LINK *Link = GetFirstNode(&Bucket); !IsHeadNode(&Bucket, Link); Link = GetNodeAfter(&Bucket, Link)) {
      Count++;
    }
  }
  return Count;
}

// Reads the route behind every cached entry: a Tag left naming a freed route is a read
// after free that AddressSanitizer reports.
UINT32 ReadEveryTag(IPV4_ROUTING_TABLE *Table)
{
  UINT32 Sum = 0;
  for (LIST_LINK &Bucket : Table->Cache.CacheBucket) {
    for (LIST_LINK *Link = GetFirstNode(&Bucket); !IsHeadNode(&Bucket, Link); Link = GetNodeAfter(&Bucket, Link)) {
      const IPV4_ROUTING_CACHE_ENTRY *Entry = BASE_CR(Link, IPV4_ROUTING_CACHE_ENTRY, Link);
      // An entry made by trying the destination without a route has no Tag, so there is nothing to
      // read behind it.
      if (Entry->Tag != NULL) {
        Sum += Entry->Tag->NextHop;
      }
    }
  }
  return Sum;
}

// Gives a test two unchained tables and checks on the way out that the pool is back where it began
// and that no assertion was reported. A test may chain Child to Default and leave it so, but must
// release whatever else it makes, cache entry references included.
class RoutingTest : public FirmwareTest {
protected:
  RoutingTest()
  {
    // Counted before the tables exist, so that the destructor can expect the same number after
    // releasing them.
    Baseline = PoolBlocks();
    Default = MakeRoutingTable();
    Child = MakeRoutingTable();
  }
  ~RoutingTest() override
  {
    // A chained child holds a reference to Default, so the chain is undone first; otherwise the
    // single release of Default below would leave it alive and the pool count would be off.
    // Unchaining is also done when the test never chained the two.
    UnchainRoutingTable(Child);
    ReleaseRoutingTable(Child);
    ReleaseRoutingTable(Default);
    EXPECT_EQ(PoolBlocks(), Baseline);
    const std::vector<std::string> Reports = Assertions();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(Reports.empty()) << Reports.front();
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  size_t Baseline = 0;
  IPV4_ROUTING_TABLE *Default = nullptr;
  IPV4_ROUTING_TABLE *Child = nullptr;
};

// Runs a table of small scenarios, each on a fresh pair of tables made by the loop at the end. The
// lambda parameters hide the fixture's Default and Child, which stay empty here and merely add two
// blocks to the pool count.
TEST_F(RoutingTest, EdgeCases)
{
  struct Case {
    const char *Name;
    std::function<void(IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *Child)> Check;
  };
  const Case Cases[] = {
      {"DuplicateRefusedAnotherGatewayIsASecondRoute",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         EXPECT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayG), EFI_SUCCESS);
         // A route's identity is its masked destination, mask and gateway together; a repeat of
         // all three is refused and does not raise TotalNum.
         EXPECT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayG), EFI_ACCESS_DENIED);
         // Unmasked bits do not make another route.
         EXPECT_EQ(InsertRoute(Default, Ip(10, 9, 9, 9), Mask(8), kGatewayG), EFI_ACCESS_DENIED);
         EXPECT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayH), EFI_SUCCESS);
         EXPECT_EQ(Default->TotalNum, 2u);
         EXPECT_EQ(RemoveRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayX), EFI_NOT_FOUND);
       }},
      {"RemovalPurgesTheCacheAndFallsBackToTheNextLongest",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         ASSERT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayG), EFI_SUCCESS);
         ASSERT_EQ(InsertRoute(Default, Ip(10, 1, 0, 0), Mask(16), kGatewayH), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 2, 3)), kGatewayH);
         EXPECT_EQ(NextHopOf(Default, Ip(10, 7, 2, 3)), kGatewayG);
         EXPECT_EQ(CacheEntries(Default), 2u);
         EXPECT_EQ(RemoveRoute(Default, Ip(10, 1, 0, 0), Mask(16), kGatewayH), EFI_SUCCESS);
         // Looked up in the cache directly, before any new resolve could refill it, which shows
         // that the removal itself dropped the entry. The entry made through the /8 stays.
         EXPECT_EQ(LookupRouteCache(Default, Ip(10, 1, 2, 3), kSource), nullptr);
         EXPECT_EQ(CacheEntries(Default), 1u);
         EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 2, 3)), kGatewayG);
       }},
      {"DirectRouteGivesTheDestination",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         // A gateway of 0 marks a directly connected subnet, so the next hop is the destination
         // itself.
         ASSERT_EQ(InsertRoute(Default, Ip(192, 168, 1, 0), Mask(24), 0), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Default, Ip(192, 168, 1, 77)), Ip(192, 168, 1, 77));
         EXPECT_EQ(NextHopOf(Default, Ip(172, 16, 0, 1)), 0u);
       }},
      {"ChainedLookupAndTheLongerPrefixInTheDefaultTable",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *Child) {
         ChainRoutingTable(Child, Default);
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
         ASSERT_EQ(InsertRoute(Child, Ip(10, 1, 0, 0), Mask(16), kGatewayH), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 2, 3)), kGatewayH);
         EXPECT_EQ(NextHopOf(Child, Ip(172, 16, 5, 5)), kGatewayG);
         ASSERT_EQ(InsertRoute(Default, Ip(10, 1, 2, 0), Mask(24), kGatewayX), EFI_SUCCESS);
         // The same destination was just cached with kGatewayH. The new /24 in Default beats the
         // child's /16, so prefix length decides before the order of the tables does.
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 2, 3)), kGatewayX);
         // Equal length: the first table of the chain wins.
         ASSERT_EQ(InsertRoute(Default, Ip(10, 1, 0, 0), Mask(16), kGatewayG), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 9, 9)), kGatewayH);
       }},
      {"HostInterfaceTriesTheDestinationAndTagsTheRoute",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
         // With a subnet mask of 32 bits the destination is tried as its own next hop, though the
         // route that allowed it is still recorded in Tag. That is why Entry->NextHop and
         // Entry->Tag->NextHop differ below.
         IPV4_ROUTING_CACHE_ENTRY *Entry = ResolveNextHop(Default, Ip(8, 8, 8, 8), kSource, Mask(32), FALSE);
         ASSERT_NE(Entry, nullptr);
         EXPECT_EQ(Entry->NextHop, Ip(8, 8, 8, 8));
         ASSERT_NE(Entry->Tag, nullptr);
         EXPECT_EQ(Entry->Tag->NextHop, kGatewayG);
         // One reference belongs to the cache and one to this caller.
         EXPECT_EQ(Entry->RefCnt, 2);
         ReleaseRouteCacheEntry(Entry);
       }},
      {"HostInterfaceWithoutARouteOnlyWhenAlwaysTryingTheDestination",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         // No route exists, so the last argument decides: FALSE gives no entry, TRUE gives the
         // destination with a null Tag.
         EXPECT_EQ(ResolveNextHop(Default, Ip(8, 8, 4, 4), kSource, Mask(32), FALSE), nullptr);
         IPV4_ROUTING_CACHE_ENTRY *Entry = ResolveNextHop(Default, Ip(8, 8, 4, 4), kSource, Mask(32), TRUE);
         ASSERT_NE(Entry, nullptr);
         EXPECT_EQ(Entry->NextHop, Ip(8, 8, 4, 4));
         EXPECT_EQ(Entry->Tag, nullptr);
         ReleaseRouteCacheEntry(Entry);
         EXPECT_EQ(ResolveNextHop(Default, Ip(8, 8, 4, 5), kSource, Mask(24), TRUE), nullptr);
       }},
      {"SeventyPairsInOneBucketLeaveTheNewestSixtyThree",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
         // (D XOR S) mod 31 is 5 for every pair.
         std::vector<std::pair<UINT32, UINT32>> Pairs;
         for (UINT32 Index = 0; Index < 70; Index++) {
           const UINT32 Src = Ip(192, 168, 1, Index);
           // Dest is built so that Dest ^ Src equals 5 + 31 * (Index + 1): Index 0 gives 36 and
           // Index 69 gives 2175, both 5 modulo 31. The pairs therefore all differ yet share a
           // bucket.
           Pairs.push_back({(5 + 31 * (Index + 1)) ^ Src, Src});
         }
         for (const auto &[Dest, Src] : Pairs) {
           ASSERT_EQ((Dest ^ Src) % 31, 5u);
           IPV4_ROUTING_CACHE_ENTRY *Entry = ResolveNextHop(Default, Dest, Src, Mask(24), FALSE);
           ASSERT_NE(Entry, nullptr);
           ReleaseRouteCacheEntry(Entry);
         }
         // 70 pairs less the 63 that stay means the 7 oldest, Index 0 to 6, were evicted. The loop
         // below goes from oldest to newest, so pair 7 is still the oldest afterwards even if a
         // lookup reorders the bucket.
         EXPECT_EQ(CacheEntries(Default), 63u);
         for (size_t Index = 0; Index < Pairs.size(); Index++) {
           IPV4_ROUTING_CACHE_ENTRY *Entry = LookupRouteCache(Default, Pairs[Index].first, Pairs[Index].second);
           EXPECT_EQ(Entry != NULL, Index >= 7) << Index;
           if (Entry != NULL) {
             ReleaseRouteCacheEntry(Entry);
           }
         }
         // A hit moves to the head: the oldest is then the next one evicted.
         ReleaseRouteCacheEntry(ResolveNextHop(Default, Pairs[7].first, Pairs[7].second, Mask(24), FALSE));
         const UINT32 Src = Ip(192, 168, 2, 1);
         // 5 + 31 * 100 is 3105, again 5 modulo 31 and above the 2175 the loop reached, so this is
         // a new pair in the full bucket. It pushes out pair 8, because pair 7 was just used.
         ReleaseRouteCacheEntry(ResolveNextHop(Default, (5 + 31 * 100) ^ Src, Src, Mask(24), FALSE));
         IPV4_ROUTING_CACHE_ENTRY *Kept = LookupRouteCache(Default, Pairs[7].first, Pairs[7].second);
         EXPECT_NE(Kept, nullptr);
         EXPECT_EQ(LookupRouteCache(Default, Pairs[8].first, Pairs[8].second), nullptr);
         ReleaseRouteCacheEntry(Kept);
       }},
      {"ACachedDefaultNextHopIsReplacedByANewLongerRoute",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *) {
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 2, 3)), kGatewayG);
         ASSERT_EQ(InsertRoute(Default, Ip(10, 1, 0, 0), Mask(16), kGatewayH), EFI_SUCCESS);
         // The entry cached through the default route must not outlive the insert of a longer
         // match, or this would still give kGatewayG.
         EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 2, 3)), kGatewayH);
       }},
      {"AChainedCachedDefaultNextHopIsReplacedByARouteInTheDefaultTable",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *Child) {
         ChainRoutingTable(Child, Default);
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 2, 3)), kGatewayG);
         // The stale entry sits in the child's cache while the route goes into Default, so the
         // insert has to take effect across the chain.
         ASSERT_EQ(InsertRoute(Default, Ip(10, 1, 0, 0), Mask(16), kGatewayH), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 2, 3)), kGatewayH);
         ASSERT_EQ(InsertRoute(Child, Ip(10, 1, 2, 0), Mask(24), kGatewayX), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 2, 3)), kGatewayX);
       }},
      {"NoChainedCacheEntryNamesARemovedDefaultRoute",
       [](IPV4_ROUTING_TABLE *Default, IPV4_ROUTING_TABLE *Child) {
         ChainRoutingTable(Child, Default);
         ASSERT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayG), EFI_SUCCESS);
         ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayH), EFI_SUCCESS);
         ASSERT_EQ(InsertRoute(Child, Ip(172, 16, 0, 0), Mask(12), kGatewayX), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 1, 1)), kGatewayG);
         // This entry's next hop is the destination, and just its Tag leads to the /8 route. A
         // purge by next hop would miss it; a purge by Tag finds it.
         EXPECT_EQ(NextHopOf(Child, Ip(10, 2, 2, 2), Mask(32)), Ip(10, 2, 2, 2));
         EXPECT_EQ(NextHopOf(Child, Ip(172, 16, 1, 1)), kGatewayX);
         EXPECT_EQ(CacheEntries(Child), 3u);
         EXPECT_EQ(RemoveRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayG), EFI_SUCCESS);
         EXPECT_EQ(CacheEntries(Child), 1u);
         EXPECT_EQ(ReadEveryTag(Child), kGatewayX);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 1, 1)), kGatewayH);
       }},
      {"ADefaultTableReleasedFirstLeavesNoChainedTagBehind",
       [](IPV4_ROUTING_TABLE *, IPV4_ROUTING_TABLE *Child) {
         // A table of its own, because this case releases it completely and the loop still needs
         // the one it passed in.
         IPV4_ROUTING_TABLE *Other = MakeRoutingTable();
         ChainRoutingTable(Child, Other);
         ASSERT_EQ(InsertRoute(Other, 0, 0, kGatewayG), EFI_SUCCESS);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 1, 1)), kGatewayG);
         // The child's reference first, as a reset does, then the service's.
         ReleaseRoutingTable(Other);
         ReleaseRoutingTable(Other);
         // The final release has to clear the child's link and cached entries itself, as the child
         // outlives the table they refer to.
         EXPECT_EQ(Child->Next, nullptr);
         EXPECT_EQ(CacheEntries(Child), 0u);
         EXPECT_EQ(NextHopOf(Child, Ip(10, 1, 1, 1)), 0u);
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    IPV4_ROUTING_TABLE *CaseDefault = MakeRoutingTable();
    IPV4_ROUTING_TABLE *CaseChild = MakeRoutingTable();
    // An ASSERT inside a case returns from its lambda alone, so the cleanup below still runs and
    // the next case starts fresh.
    C.Check(CaseDefault, CaseChild);
    UnchainRoutingTable(CaseChild);
    ReleaseRoutingTable(CaseChild);
    // With the child unchained and released, the reference from MakeRoutingTable must be the one
    // left.
    EXPECT_EQ(CaseDefault->RefCnt, 1);
    ReleaseRoutingTable(CaseDefault);
    // The two extra blocks are the fixture's own tables, one block each with nothing in them.
    EXPECT_EQ(PoolBlocks(), Baseline + 2);
  }
}

// Inserts routes out of order and with host bits set, then compares the exported array byte for
// byte. It goes on to check how the array is replaced, lost on a failed allocation and omitted
// when there are no routes.
TEST_F(RoutingTest, ExportListsBothTablesByDescendingPrefixMasked)
{
  ChainRoutingTable(Child, Default);
  ASSERT_EQ(InsertRoute(Default, Ip(192, 168, 1, 10), Mask(24), 0), EFI_SUCCESS);
  ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
  ASSERT_EQ(InsertRoute(Child, Ip(10, 1, 2, 3), Mask(16), kGatewayH), EFI_SUCCESS);
  ASSERT_EQ(InsertRoute(Child, Ip(10, 1, 2, 3), Mask(32), kGatewayX), EFI_SUCCESS);
  ASSERT_EQ(InsertRoute(Default, Ip(10, 2, 0, 0), Mask(16), kGatewayG), EFI_SUCCESS);

  IPV4_CHILD_INSTANCE Instance{};
  Instance.RouteTable = Child;
  ASSERT_EQ(ExportRouteTable(&Instance), EFI_SUCCESS);
  struct Row {
    UINT8 Subnet[4];
    UINT8 Mask[4];
    UINT8 Gateway[4];
  };
  const Row Expected[] = {
      {{10, 1, 2, 3}, {255, 255, 255, 255}, {192, 168, 1, 3}}, {{192, 168, 1, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},
      {{10, 1, 0, 0}, {255, 255, 0, 0}, {192, 168, 1, 2}},     {{10, 2, 0, 0}, {255, 255, 0, 0}, {192, 168, 1, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {192, 168, 1, 1}},
  };
  // The comparison runs over raw memory, so a record must be exactly three 4-byte addresses
  // without padding, as Row is.
  static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12, "route table record");
  ASSERT_EQ(Instance.EfiRouteCount, ARRAY_SIZE(Expected));
  EXPECT_EQ(std::memcmp(Instance.EfiRouteTable, Expected, sizeof(Expected)), 0);

  // Rebuilt, not appended; a refused allocation leaves no table.
  const size_t Blocks = PoolBlocks();
  // The block count already includes the first exported array; staying equal means the second
  // export freed it.
  ASSERT_EQ(ExportRouteTable(&Instance), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Blocks);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ExportRouteTable(&Instance), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(Instance.EfiRouteTable, nullptr);
  EXPECT_EQ(Instance.EfiRouteCount, 0u);
  // The old array was freed although the new one could not be made, hence one block fewer. It also
  // leaves nothing of Instance for the test to free.
  EXPECT_EQ(PoolBlocks(), Blocks - 1);

  // No routes: success and no table.
  IPV4_CHILD_INSTANCE Empty{};
  IPV4_ROUTING_TABLE *Bare = MakeRoutingTable();
  Empty.RouteTable = Bare;
  EXPECT_EQ(ExportRouteTable(&Empty), EFI_SUCCESS);
  EXPECT_EQ(Empty.EfiRouteTable, nullptr);
  EXPECT_EQ(Empty.EfiRouteCount, 0u);
  ReleaseRoutingTable(Bare);
}

// Fails the first allocation of three operations in turn and checks that tables, cache and pool
// are as before.
TEST_F(RoutingTest, RefusedAllocationsChangeNothing)
{
  ASSERT_EQ(InsertRoute(Default, 0, 0, kGatewayG), EFI_SUCCESS);
  EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 1, 1)), kGatewayG);
  const size_t Blocks = PoolBlocks();

  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MakeRoutingTable(), nullptr);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(InsertRoute(Default, Ip(10, 0, 0, 0), Mask(8), kGatewayH), EFI_OUT_OF_RESOURCES);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ResolveNextHop(Default, Ip(10, 2, 2, 2), kSource, Mask(24), FALSE), nullptr);
  B().Faults().Clear();
  EXPECT_EQ(PoolBlocks(), Blocks);
  EXPECT_EQ(Default->TotalNum, 1u);
  // The failed insert kept the cache; the failed resolve cached nothing.
  EXPECT_EQ(CacheEntries(Default), 1u);
  EXPECT_EQ(NextHopOf(Default, Ip(10, 1, 1, 1)), kGatewayG);
}

} // namespace
