// Pool and page memory, the memory map and the per-image ledger.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "TestBoard.h"

#include <Protocol/SimpleTextOut.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Host::Test {
namespace {

constexpr UINT64 kPage = 4096;
constexpr UINT64 kHeapBase = Memory::kHeapBase;
// The first address after the heap, so ranges are compared as start inclusive, end exclusive.
constexpr UINT64 kHeapEnd = Memory::kHeapBase + Memory::kHeapSize;

// Lets a test pass values that have no name in the enumeration, such as 0x80000001 or the
// undefined 0x12345678.
EFI_MEMORY_TYPE TypeOf(UINT32 Value)
{
  return static_cast<EFI_MEMORY_TYPE>(Value);
}

// Addresses on the board are also addresses in the host process, so a test can write straight to
// what AllocatePages returned.
void *PointerOf(UINT64 Address)
{
  return reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
}

// Counts line ends, so a last line without one is not counted.
size_t LineCount(const std::string &Text)
{
  return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

// The parts of a firmware memory descriptor that the tests compare, copied out so they outlive the
// raw buffer.
struct Descriptor {
  UINT32 Type;
  UINT64 Start;
  UINT64 Pages;
  UINT64 Attribute;
};

// The helpers look at memory from two sides: ReadMap and Containing show the memory map that
// callers get, and BoardRecords shows the ledger of who owns what. Many tests check one against
// the other.
class MemoryTest : public BoardTest {
protected:
  // The memory map as a caller reads it: probe the size, then step by DescriptorSize.
  std::vector<Descriptor> ReadMap(UINTN *Key = nullptr)
  {
    UINTN Size = 0;
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    // A size of 0 turns the first call into a query; it must fail, but still fill in Size and
    // DescriptorSize for the second.
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    // Two spare descriptors leave room should the map grow between the calls. The vector comes
    // from the host's own heap and not from the board's pool, so making it does not change the
    // map.
    std::vector<UINT8> Buffer(Size + 2 * DescriptorSize, 0xCC);
    Size = Buffer.size();
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &MapKey,
                                 &DescriptorSize, &Version),
              EFI_SUCCESS);
    EXPECT_EQ(Version, 1u);
    EXPECT_EQ(DescriptorSize, 48u);
    std::vector<Descriptor> Map;
    // Entries are 48 bytes apart while the structure is shorter. Stepping by the structure's size
    // would read every entry after the first from the wrong place.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      std::memcpy(&D, Buffer.data() + Offset, sizeof(D));
      Map.push_back({D.Type, D.PhysicalStart, D.NumberOfPages, D.Attribute});
    }
    if (Key != nullptr) {
      *Key = MapKey;
    }
    return Map;
  }

  // Finds the run that holds Address, counting its start but not its end. The result is empty when
  // no run covers the address, so callers check it or use value().
  static std::optional<Descriptor> Containing(const std::vector<Descriptor> &Map, UINT64 Address)
  {
    for (const Descriptor &D : Map) {
      if (Address >= D.Start && Address < D.Start + D.Pages * kPage) {
        return D;
      }
    }
    return std::nullopt;
  }

  // A free run of Pages pages low in the heap, far from the top-down allocations.
  UINT64 LowFreeAddress() { return kHeapBase + 64 * kPage; }

  std::vector<Memory::Record> BoardRecords() { return B().Memory().RecordsOf(B().Images().BoardImage()); }
};

// Memory types: the firmware's and the OEM and OS ranges are taken; free memory types,
// persistent and unaccepted memory and the undefined range are refused.
struct TypeCase {
  // A plain integer, because the table also holds numbers outside the enumeration.
  UINT32 Type;
  EFI_STATUS Expected;
};

// The high values sit on the edges of the ranges: 0x6FFFFFFF is the last refused, 0x70000000 to
// 0x7FFFFFFF is the OEM range and 0x80000000 to 0xFFFFFFFF the OS range.
constexpr TypeCase kTypes[] = {
    {EfiReservedMemoryType, EFI_SUCCESS},
    {EfiLoaderCode, EFI_SUCCESS},
    {EfiLoaderData, EFI_SUCCESS},
    {EfiBootServicesCode, EFI_SUCCESS},
    {EfiBootServicesData, EFI_SUCCESS},
    {EfiRuntimeServicesCode, EFI_SUCCESS},
    {EfiRuntimeServicesData, EFI_SUCCESS},
    {EfiConventionalMemory, EFI_INVALID_PARAMETER},
    {EfiUnusableMemory, EFI_SUCCESS},
    {EfiACPIReclaimMemory, EFI_SUCCESS},
    {EfiACPIMemoryNVS, EFI_SUCCESS},
    {EfiPalCode, EFI_SUCCESS},
    {EfiPersistentMemory, EFI_INVALID_PARAMETER},
    {EfiUnacceptedMemoryType, EFI_INVALID_PARAMETER},
    {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
    {0x12345678, EFI_INVALID_PARAMETER},
    {0x6FFFFFFF, EFI_INVALID_PARAMETER},
    {0x70000000, EFI_SUCCESS},
    {0x7FFFFFFF, EFI_SUCCESS},
    {0x80000000, EFI_SUCCESS},
    {0xFFFFFFFF, EFI_SUCCESS},
};

// Pool and pages must agree on which types they take. For an accepted type, the pool block is
// looked up in the ledger and the page in the memory map, so the type is checked in both places
// where it is kept.
TEST_F(MemoryTest, PoolAndPagesAcceptOnlyAllocatableMemoryTypes)
{
  for (const TypeCase &Case : kTypes) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << Case.Type);
    VOID *Buffer = reinterpret_cast<VOID *>(1);
    EXPECT_EQ(Bs()->AllocatePool(TypeOf(Case.Type), 24, &Buffer), Case.Expected);
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, TypeOf(Case.Type), 1, &Address), Case.Expected);
    if (Case.Expected != EFI_SUCCESS) {
      continue;
    }
    ASSERT_NE(Buffer, nullptr);
    std::memset(Buffer, 0x5A, 24);
    const auto Records = BoardRecords();
    const auto Pool = std::find_if(Records.begin(), Records.end(), [&](const Memory::Record &R) {
      return R.Address == reinterpret_cast<UINT64>(Buffer);
    });
    ASSERT_NE(Pool, Records.end());
    EXPECT_EQ(Pool->Type, Case.Type);
    // The ledger keeps the size asked for, not a size rounded up for alignment.
    EXPECT_EQ(Pool->Size, 24u);
    const auto Page = Containing(ReadMap(), Address);
    ASSERT_TRUE(Page);
    EXPECT_EQ(Page->Type, Case.Type);
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
    EXPECT_EQ(Bs()->FreePages(Address, 1), EFI_SUCCESS);
  }
}

TEST_F(MemoryTest, PoolBlocksAreAlignedWritableAndDistinct)
{
  // The sizes include 0, odd ones, and both sides of a page. A block of 0 bytes still needs an
  // address of its own.
  constexpr UINTN kSizes[] = {0, 1, 7, 8, 13, 64, 4095, 4096, 100000};
  std::vector<VOID *> Blocks;
  for (const UINTN Size : kSizes) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Buffer) % 8, 0u) << Size;
    std::memset(Buffer, 0xA5, Size);
    // No block is freed until the end, so an address that turns up twice would mean two live
    // blocks in one place.
    EXPECT_EQ(std::find(Blocks.begin(), Blocks.end(), Buffer), Blocks.end());
    Blocks.push_back(Buffer);
  }
  for (VOID *Buffer : Blocks) {
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  }
}

// Covers the arguments that can be judged without looking at memory: no place for the result, an
// allocation type outside the enumeration, and zero pages.
TEST_F(MemoryTest, AllocationRefusesMissingResultPointers)
{
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Bs()->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &Address), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, ImpossibleRequestsAreOutOfResources)
{
  // Starts as a non-null value, so the null found below must have been stored by the failed call.
  VOID *Buffer = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1ULL << 40, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  // Adding anything to this size, be it a header or alignment, would wrap to a small number that
  // could be served by mistake.
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, MAX_UINTN, &Buffer), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS Address = 0;
  // One page more than the heap has in all, so it fails however much of the heap is free.
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, Memory::kHeapSize / kPage + 1, &Address),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, MAX_UINTN, &Address), EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, InjectedFaultsFailTheChosenAllocationOnly)
{
  // The number is which call will fail, counted per service. The second AllocatePool fails and the
  // third works again, and none of the pool calls uses up the fault armed for AllocatePages.
  B().Faults().Arm("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  B().Faults().Arm("AllocatePages", 1, EFI_DEVICE_ERROR);
  VOID *First = nullptr;
  VOID *Second = nullptr;
  VOID *Third = nullptr;
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Third), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(Third), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePages(Address, 1), EFI_SUCCESS);
}

// FreePool of anything but a live pool block is refused with one line, and the live
// block it may point into stays allocated.
TEST_F(MemoryTest, FreePoolRefusesWhatIsNotALivePoolBlock)
{
  VOID *Live = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 64, &Live), EFI_SUCCESS);
  VOID *Freed = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 64, &Freed), EFI_SUCCESS);
  ASSERT_EQ(Bs()->FreePool(Freed), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page), EFI_SUCCESS);
  // Memory from the host's allocator: a perfectly good pointer in this process, but not one the
  // board's pool gave out.
  auto HostBlock = std::make_unique<UINT8[]>(64);
  UINT64 OnStack = 0;

  struct Case {
    const char *Name;
    VOID *Pointer;
  };
  // The two pointers derived from Live matter most, since they are close to a real block: 8 bytes
  // inside it, and exactly 64 bytes on, at its end. The page shows that memory from AllocatePages
  // is not pool either.
  const Case Cases[] = {
      {"garbage", reinterpret_cast<VOID *>(0x1234)},
      {"stack", &OnStack},
      {"host heap", HostBlock.get()},
      {"freed block", Freed},
      {"interior pointer", static_cast<UINT8 *>(Live) + 8},
      {"one past the end", static_cast<UINT8 *>(Live) + 64},
      {"allocated page", PointerOf(Page)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Bs()->FreePool(C.Pointer), EFI_INVALID_PARAMETER);
    const std::string Err = testing::internal::GetCapturedStderr();
    // One line per refusal, no more, so that a report stays readable and can be matched by tests.
    EXPECT_EQ(LineCount(Err), 1u) << Err;
    EXPECT_NE(Err.find("FreePool"), std::string::npos) << Err;
  }
  // Null is kept out of the table because just its status is checked here, not what is printed.
  EXPECT_EQ(Bs()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // Writing to the whole block and then freeing it shows that none of the refused calls harmed it.
  std::memset(Live, 0x11, 64);
  EXPECT_EQ(Bs()->FreePool(Live), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePages(Page, 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, AllocationsWithNoImageRunningBelongToTheBoard)
{
  const size_t Before = BoardRecords().size();
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiLoaderData, 40, &Buffer), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiLoaderCode, 3, &Address), EFI_SUCCESS);
  const auto Records = BoardRecords();
  ASSERT_EQ(Records.size(), Before + 2);
  // Compares all four fields of a record at once, so a right address with a wrong size or type
  // does not count as found.
  const auto Has = [&](UINT64 At, UINT64 Size, UINT32 Type, bool IsPages) {
    return std::any_of(Records.begin(), Records.end(), [&](const Memory::Record &R) {
      return R.Address == At && R.Size == Size && R.Type == Type && R.IsPages == IsPages;
    });
  };
  EXPECT_TRUE(Has(reinterpret_cast<UINT64>(Buffer), 40, EfiLoaderData, false));
  // Page records hold bytes rather than pages: 3 pages are 12288.
  EXPECT_TRUE(Has(Address, 3 * kPage, EfiLoaderCode, true));
  EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_EQ(BoardRecords().size(), Before);
}

// Output that allocates while an image prints, so the image owns the memory.
struct AllocatingOutput {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  // The image that was current while the output ran, to be compared with the handle that was
  // started.
  EFI_HANDLE Owner = nullptr;
  std::vector<UINT64> Pools;
  UINT64 Page = 0;
};
// The output function finds its state here. It is set just before the image runs and cleared right
// after.
AllocatingOutput *gOutput = nullptr;

// Called from inside the running image when that prints, so whatever it allocates counts as the
// image's own. It leaves everything allocated on purpose and notes the addresses, so the test can
// free them later.
EFI_STATUS EFIAPI AllocateWhilePrinting(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  Board &Current = Board::Current();
  gOutput->Owner = Current.Images().CurrentImage();
  // 16 and 32 bytes make the 2 blocks and 48 bytes that the expected report names.
  for (const UINTN Size : {16, 32}) {
    VOID *Buffer = nullptr;
    if (Current.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer) == EFI_SUCCESS) {
      gOutput->Pools.push_back(reinterpret_cast<UINT64>(Buffer));
    }
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (Current.BootServices()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address) == EFI_SUCCESS) {
    gOutput->Page = Address;
  }
  return EFI_SUCCESS;
}

// Loads Hello.efi under a path that carries its name, lets it leak through the output function,
// and checks three things: the report printed when it is unloaded, the records that stay behind,
// and that the memory can still be freed afterwards.
TEST_F(MemoryTest, ImageOwnsWhatItAllocatesAndItsLeaksAreReportedAtUnload)
{
  std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/Hello.efi", std::ios::binary);
  std::vector<UINT8> File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(File.empty());
  AllocatingOutput Output;
  gOutput = &Output;
  Output.Protocol.OutputString = AllocateWhilePrinting;
  Output.Protocol.Mode = &Output.Mode;
  St()->ConOut = &Output.Protocol;

  // A file-path node names the image for the report.
  std::vector<UINT8> Path = {0x04, 0x04, 0, 0};
  // Each character becomes two bytes, low byte first, which is enough for the plain letters used
  // here.
  for (const char16_t Char : std::u16string_view(u"Hello.efi")) {
    Path.push_back(static_cast<UINT8>(Char));
    Path.push_back(0);
  }
  Path.insert(Path.end(), {0, 0});
  // The node's length counts its 4-byte header, 9 characters of 2 bytes and the 2-byte terminator:
  // 24. It fits in the low byte, so the high byte stays 0.
  Path[2] = static_cast<UINT8>(Path.size());
  // The end node is added after the length is set, since it is not part of the file-path node.
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                            File.data(), File.size(), &Image),
            EFI_SUCCESS);
  testing::internal::CaptureStderr();
  const EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
  const std::string Err = testing::internal::GetCapturedStderr();
  // Undone before the next assertion: a failed ASSERT leaves the test at once, and the board must
  // not keep a pointer to the local Output.
  St()->ConOut = nullptr;
  gOutput = nullptr;
  ASSERT_EQ(Status, EFI_SUCCESS);

  EXPECT_EQ(Output.Owner, Image);
  ASSERT_EQ(Output.Pools.size(), 2u);
  ASSERT_NE(Output.Page, 0u);
  EXPECT_NE(Err.find("hostboard: Hello.efi still holds 2 pool blocks (48 bytes) and 1 page\n"), std::string::npos)
      << Err;
  const auto Records = B().Memory().RecordsOf(Image);
  ASSERT_EQ(Records.size(), 3u);
  // Records come in the order of allocation, two pool blocks and then the page.
  EXPECT_EQ(Records[2].Address, Output.Page);
  EXPECT_TRUE(Records[2].IsPages);
  // The ledger keeps the records; the memory is still usable until someone frees it.
  EXPECT_EQ(B().Memory().ReportLeaks(Image), 3u);
  for (const UINT64 Pool : Output.Pools) {
    // The image is gone, yet its blocks can be freed by the board: FreePool asks whether a block
    // is live, not who owns it.
    EXPECT_EQ(Bs()->FreePool(PointerOf(Pool)), EFI_SUCCESS);
  }
  EXPECT_EQ(Bs()->FreePages(Output.Page, 1), EFI_SUCCESS);
  testing::internal::CaptureStderr();
  EXPECT_EQ(B().Memory().ReportLeaks(Image), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The blocks are kept while the loop runs, so later requests meet a heap that is already partly
// taken at the top.
TEST_F(MemoryTest, AnyPagesComeFromTheTopOfTheFreeMemory)
{
  constexpr UINTN kCounts[] = {1, 2, 7, 16};
  for (const UINTN Pages : kCounts) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address), EFI_SUCCESS);
    EXPECT_EQ(Address % kPage, 0u);
    EXPECT_GE(Address, kHeapBase);
    EXPECT_LE(Address + Pages * kPage, kHeapEnd);
    // The whole block must end below 4 GiB, so its addresses fit in 32 bits.
    EXPECT_LT(Address + Pages * kPage, 0x100000000ULL);
    std::memset(PointerOf(Address), 0x77, Pages * kPage);
    // No free run above it could have held the request.
    for (const Descriptor &D : ReadMap()) {
      // A free run above the result is allowed only if it is too short. For a request of 7 pages,
      // a run of 7 or more higher up would mean the search had passed over a better place.
      if (D.Type == EfiConventionalMemory && D.Start > Address) {
        EXPECT_LT(D.Pages, Pages) << "free run at 0x" << std::hex << D.Start;
      }
    }
  }
}

struct MaxAddressCase {
  const char *Name;
  // The last byte the allocation may use, not the first one beyond it.
  UINT64 Limit;
  UINTN Pages;
  EFI_STATUS Expected;
  bool HighestFit; // the low heap is free, so the pages end right at the limit
};

// With the limit at the last byte of page 15 of the heap, 4 pages fit as pages 12 to 15. With the
// limit 100 bytes into page 9, that page does not fit whole, so 2 pages become 7 and 8. A limit
// above 4 GiB only has to succeed, since the top of the heap may be in use.
constexpr MaxAddressCase kMaxAddresses[] = {
    {"page-aligned limit", kHeapBase + 16 * kPage - 1, 4, EFI_SUCCESS, true},
    {"limit inside a page", kHeapBase + 9 * kPage + 100, 2, EFI_SUCCESS, true},
    {"limit at the last byte of the first page", kHeapBase + kPage - 1, 1, EFI_SUCCESS, true},
    {"request larger than the room below the limit", kHeapBase + 2 * kPage - 1, 3, EFI_OUT_OF_RESOURCES, false},
    {"limit below the heap", kHeapBase - 1, 1, EFI_OUT_OF_RESOURCES, false},
    {"limit above 4 GiB", 0xFFFFFFFFFFFFULL, 1, EFI_SUCCESS, false},
};

TEST_F(MemoryTest, MaxAddressPagesEndAtOrBelowTheLimit)
{
  for (const MaxAddressCase &Case : kMaxAddresses) {
    SCOPED_TRACE(Case.Name);
    // The address is both input and output: the limit goes in and the start of the pages comes
    // out.
    EFI_PHYSICAL_ADDRESS Address = Case.Limit;
    ASSERT_EQ(Bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, Case.Pages, &Address), Case.Expected);
    if (Case.Expected != EFI_SUCCESS) {
      // A failed call must leave the caller's limit as it was.
      EXPECT_EQ(Address, Case.Limit);
      continue;
    }
    EXPECT_LE(Address + Case.Pages * kPage - 1, Case.Limit);
    EXPECT_GE(Address, kHeapBase);
    EXPECT_EQ(Address % kPage, 0u);
    if (Case.HighestFit) {
      // Moving the block one page up would take its last byte past the limit, so no higher place
      // was possible.
      EXPECT_GT(Address + (Case.Pages + 1) * kPage - 1, Case.Limit);
    }
    std::memset(PointerOf(Address), 0x33, Case.Pages * kPage);
    // Freed at once, because the next cases count on the low heap being empty.
    EXPECT_EQ(Bs()->FreePages(Address, Case.Pages), EFI_SUCCESS);
  }
}

// A request for pages at one exact address and what it must give.
struct AddressCase {
  const char *Name;
  UINT64 Address;
  UINTN Pages;
  EFI_STATUS Expected;
};

// Around a block of pages 10..13 above the low free address.
constexpr UINT64 kTakenStart = Memory::kHeapBase + 74 * 4096;
// Counted in pages from the heap's start, the taken block is 74 to 77. The free run 70 to 73 and
// the run from 78 just touch it, while 71 to 74, 77 to 78 and 73 to 78 overlap it at one end, the
// other end, or wholly. In the huge case the byte length wraps in 64 bits and the computed end
// would fall before the start, so the range has to be checked without that product.
constexpr AddressCase kAddresses[] = {
    {"free run", kTakenStart - 4 * 4096, 4, EFI_SUCCESS},
    {"run just after the block", kTakenStart + 4 * 4096, 2, EFI_SUCCESS},
    {"same start", kTakenStart, 1, EFI_NOT_FOUND},
    {"last page taken", kTakenStart - 3 * 4096, 4, EFI_NOT_FOUND},
    {"first page taken", kTakenStart + 3 * 4096, 2, EFI_NOT_FOUND},
    {"covers the block", kTakenStart - 4096, 6, EFI_NOT_FOUND},
    {"below the heap", 0x1000, 1, EFI_NOT_FOUND},
    {"zero", 0, 1, EFI_NOT_FOUND},
    {"at the heap's end", Memory::kHeapBase + Memory::kHeapSize, 1, EFI_NOT_FOUND},
    {"crossing the heap's end", Memory::kHeapBase + Memory::kHeapSize - 4096, 2, EFI_NOT_FOUND},
    {"above 4 GiB", 0x100000000ULL, 1, EFI_NOT_FOUND},
    {"huge page count", kTakenStart - 4 * 4096, MAX_UINTN / 2, EFI_NOT_FOUND},
    {"unaligned", kTakenStart - 4 * 4096 + 8, 1, EFI_INVALID_PARAMETER},
};

// Each case is tried beside the same 4 taken pages. A request either gets exactly its address or
// fails, never a place nearby, and a refused one must not even change the map key.
TEST_F(MemoryTest, AddressPagesAreExactlyThereOrNotFound)
{
  EFI_PHYSICAL_ADDRESS Taken = kTakenStart;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, 4, &Taken), EFI_SUCCESS);
  ASSERT_EQ(Taken, kTakenStart);
  for (const AddressCase &Case : kAddresses) {
    SCOPED_TRACE(Case.Name);
    const UINTN KeyBefore = B().Memory().MapKey();
    EFI_PHYSICAL_ADDRESS Address = Case.Address;
    ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, Case.Pages, &Address), Case.Expected);
    EXPECT_EQ(Address, Case.Address);
    if (Case.Expected != EFI_SUCCESS) {
      EXPECT_EQ(B().Memory().MapKey(), KeyBefore);
      continue;
    }
    std::memset(PointerOf(Address), 0x44, Case.Pages * kPage);
    // Given back, so that a case does not find the pages of an earlier one taken.
    EXPECT_EQ(Bs()->FreePages(Address, Case.Pages), EFI_SUCCESS);
  }
  // After all the attempts the taken block must be as it was: same start, same length, same type.
  const auto Block = Containing(ReadMap(), kTakenStart);
  ASSERT_TRUE(Block);
  EXPECT_EQ(Block->Type, static_cast<UINT32>(EfiLoaderData));
  EXPECT_EQ(Block->Start, kTakenStart);
  EXPECT_EQ(Block->Pages, 4u);
}

struct FreeCase {
  const char *Name;
  INT64 PageOffset; // from the start of a 4-page allocation
  UINTN Pages;
  // Added to the page address to make it unaligned; 0 in the other cases where the address should
  // be a page start.
  UINT64 ByteOffset;
  EFI_STATUS Expected;
};

// A free must cover allocated pages only. 5 pages from the start reach one page past the block,
// and 4 pages from offset -1 begin on a free page, so both are refused even though most of their
// pages are allocated.
constexpr FreeCase kFrees[] = {
    {"unaligned", 0, 4, 12, EFI_INVALID_PARAMETER}, {"no pages", 0, 0, 0, EFI_INVALID_PARAMETER},
    {"one page too many", 0, 5, 0, EFI_NOT_FOUND},  {"starting before it", -1, 4, 0, EFI_NOT_FOUND},
    {"never allocated", 40, 1, 0, EFI_NOT_FOUND},   {"huge page count", 0, MAX_UINTN / 2, 0, EFI_NOT_FOUND},
    {"the whole allocation", 0, 4, 0, EFI_SUCCESS},
};

// Every case gets a new 4-page allocation at the same address. Freeing it in full after a refusal
// shows that the refused call did not release some of the pages before it failed.
TEST_F(MemoryTest, FreePagesTakesOnlyAllocatedPages)
{
  for (const FreeCase &Case : kFrees) {
    SCOPED_TRACE(Case.Name);
    EFI_PHYSICAL_ADDRESS Start = LowFreeAddress();
    ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &Start), EFI_SUCCESS);
    // The offset may be negative, so the product is made in signed arithmetic; adding it to the
    // unsigned address then moves back by one page as intended.
    const UINT64 Address = Start + Case.PageOffset * static_cast<INT64>(kPage) + Case.ByteOffset;
    EXPECT_EQ(Bs()->FreePages(Address, Case.Pages), Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      // Freed twice is not found.
      EXPECT_EQ(Bs()->FreePages(Start, 4), EFI_NOT_FOUND);
      continue;
    }
    EXPECT_EQ(Bs()->FreePages(Start, 4), EFI_SUCCESS);
  }
}

// Of 8 pages, 0 and 1 and then 6 and 7 are freed, which leaves 2 to 5. Those must appear as a run
// of 4 pages with the old type and can still be freed by themselves.
TEST_F(MemoryTest, PartOfAnAllocationCanBeGivenBack)
{
  EFI_PHYSICAL_ADDRESS Start = LowFreeAddress();
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, 8, &Start), EFI_SUCCESS);
  ASSERT_EQ(Bs()->FreePages(Start, 2), EFI_SUCCESS);             // head
  ASSERT_EQ(Bs()->FreePages(Start + 6 * kPage, 2), EFI_SUCCESS); // tail
  // The range was once a single allocation but now has free pages at both ends, so it can no
  // longer be freed as a whole.
  EXPECT_EQ(Bs()->FreePages(Start, 8), EFI_NOT_FOUND);
  const auto Map = ReadMap();
  const auto Middle = Containing(Map, Start + 2 * kPage);
  ASSERT_TRUE(Middle);
  EXPECT_EQ(Middle->Type, static_cast<UINT32>(EfiLoaderData));
  EXPECT_EQ(Middle->Start, Start + 2 * kPage);
  EXPECT_EQ(Middle->Pages, 4u);
  EXPECT_EQ(Containing(Map, Start).value().Type, static_cast<UINT32>(EfiConventionalMemory));
  EXPECT_EQ(Containing(Map, Start + 6 * kPage).value().Type, static_cast<UINT32>(EfiConventionalMemory));
  EXPECT_EQ(Bs()->FreePages(Start + 2 * kPage, 4), EFI_SUCCESS);
}

TEST_F(MemoryTest, FreedPagesAreZeroWhenAllocatedAgain)
{
  EFI_PHYSICAL_ADDRESS Start = LowFreeAddress();
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &Start), EFI_SUCCESS);
  // Filled with a nonzero value first, so zeros found later cannot be there merely because the
  // memory was never used.
  std::memset(PointerOf(Start), 0xAB, 2 * kPage);
  ASSERT_EQ(Bs()->FreePages(Start, 2), EFI_SUCCESS);
  // The same address is asked for again, which makes sure that the very pages just written are the
  // ones examined.
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &Start), EFI_SUCCESS);
  const UINT8 *Bytes = static_cast<const UINT8 *>(PointerOf(Start));
  EXPECT_TRUE(std::all_of(Bytes, Bytes + 2 * kPage, [](UINT8 Byte) { return Byte == 0; }));
  EXPECT_EQ(Bs()->FreePages(Start, 2), EFI_SUCCESS);
}

#if defined(__SANITIZE_ADDRESS__)
// Pages that held pool blocks are zero when AllocatePages takes them: all of a freed
// block's pages, a part of them, or them and a page that was free; pool that takes them again finds them
// as they were, and what AllocatePages takes of them later is zero too.
struct PoolPagesCase {
  const char *Name;
  INT64 FirstPage;  // from the freed block's first page
  INT64 ExtraPages; // beyond (or short of) the block's pages
};

// The middle case skips 3 pages at each end, hence 6 fewer. The last begins one page earlier and
// is one page longer, so it joins a page that was free all along to the block's pages.
constexpr PoolPagesCase kPoolPages[] = {
    {"all its pages", 0, 0},
    {"the middle of them", 3, -6},
    {"them and the page below", -1, 1},
};

// Takes the same pages in three rounds: as the case says, then the block's whole range, then the
// whole range again after pool has used it once more. Each time AllocatePages must hand out zeros,
// whatever pool left there.
TEST_F(MemoryTest, PagesThatHeldPoolBlocksAreZeroWhenAllocatePagesTakesThem)
{
  // More than a sanitizer build holds back from reuse, so that it is freed at once there.
  constexpr UINTN kSize = 17 * SIZE_1MB;
  for (const PoolPagesCase &Case : kPoolPages) {
    SCOPED_TRACE(Case.Name);
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, kSize, &Buffer), EFI_SUCCESS);
    std::memset(Buffer, 0xAB, kSize);
    // A pool block need not begin on a page boundary, so its address is rounded down to the page
    // that holds its first byte.
    const UINT64 First = reinterpret_cast<UINT64>(Buffer) & ~(kPage - 1);
    // Rounds up to whole pages from First to the block's end. 17 MiB is exactly 4352 pages, so a
    // block that starts 16 bytes into its page touches 4353.
    const UINT64 BlockPages = (reinterpret_cast<UINT64>(Buffer) + kSize - First + kPage - 1) / kPage;
    ASSERT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS Start = First + static_cast<UINT64>(Case.FirstPage * static_cast<INT64>(kPage));
    const UINTN Pages = static_cast<UINTN>(static_cast<INT64>(BlockPages) + Case.ExtraPages);
    ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, Pages, &Start), EFI_SUCCESS);
    const UINT8 *Bytes = static_cast<const UINT8 *>(PointerOf(Start));
    EXPECT_TRUE(std::all_of(Bytes, Bytes + Pages * kPage, [](UINT8 Byte) { return Byte == 0; }));
    ASSERT_EQ(Bs()->FreePages(Start, Pages), EFI_SUCCESS);

    // Then all of them, what the first call left over with them.
    Start = First;
    // After the middle case, this also takes the 3 pages at each end that the first round did not
    // touch, and they must be zero as well.
    ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, BlockPages, &Start), EFI_SUCCESS);
    Bytes = static_cast<const UINT8 *>(PointerOf(Start));
    EXPECT_TRUE(std::all_of(Bytes, Bytes + BlockPages * kPage, [](UINT8 Byte) { return Byte == 0; }));
    ASSERT_EQ(Bs()->FreePages(Start, BlockPages), EFI_SUCCESS);

    // Taken by pool and given back again, then by AllocatePages.
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, kSize, &Buffer), EFI_SUCCESS);
    // A different value from the first fill, so a failure shows which use the stale bytes came
    // from.
    std::memset(Buffer, 0xEF, kSize);
    ASSERT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
    Start = First;
    ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, BlockPages, &Start), EFI_SUCCESS);
    Bytes = static_cast<const UINT8 *>(PointerOf(Start));
    EXPECT_TRUE(std::all_of(Bytes, Bytes + BlockPages * kPage, [](UINT8 Byte) { return Byte == 0; }));
    ASSERT_EQ(Bs()->FreePages(Start, BlockPages), EFI_SUCCESS);
  }
}

TEST_F(MemoryTest, FreedPagesArePoisonedForTheSanitizer)
{
  EFI_PHYSICAL_ADDRESS Start = LowFreeAddress();
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Start), EFI_SUCCESS);
  // Volatile keeps the compiler from dropping writes whose results are never read; the second
  // write is the one the sanitizer must catch.
  volatile UINT8 *Byte = static_cast<volatile UINT8 *>(PointerOf(Start + 100));
  *Byte = 1;
  ASSERT_EQ(Bs()->FreePages(Start, 1), EFI_SUCCESS);
  // A fresh process, so the report does not depend on images earlier tests loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The write happens in a child process, so the test itself goes on unharmed.
  EXPECT_DEATH(*Byte = 2, "use-after-poison");
}
#endif

TEST_F(MemoryTest, MemoryMapCoversTheHeapInSortedMergedRuns)
{
  // Two adjacent runs of one type merge; a third of another type stays apart.
  EFI_PHYSICAL_ADDRESS A = LowFreeAddress();
  // Starts directly after the 2 pages at A, so the two allocations touch. C starts 6 pages after
  // A, which leaves page 5 free between them.
  EFI_PHYSICAL_ADDRESS Bb = LowFreeAddress() + 2 * kPage;
  EFI_PHYSICAL_ADDRESS C = LowFreeAddress() + 6 * kPage;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiACPIReclaimMemory, 2, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiACPIReclaimMemory, 3, &Bb), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &C), EFI_SUCCESS);

  // The page heap's runs; the bus's windows and registers lie outside it.
  auto Map = ReadMap();
  std::erase_if(Map,
                [](const Descriptor &D) { return D.Start < kHeapBase || D.Start >= kHeapBase + Memory::kHeapSize; });
  ASSERT_FALSE(Map.empty());
  EXPECT_EQ(Map.front().Start, kHeapBase);
  UINT64 Total = 0;
  for (size_t Index = 0; Index < Map.size(); Index++) {
    const Descriptor &D = Map[Index];
    EXPECT_GT(D.Pages, 0u);
    EXPECT_NE(D.Attribute & EFI_MEMORY_WB, 0u);
    // The runtime attribute must be there for the two runtime types and missing for all the
    // others, hence the comparison of two truth values.
    EXPECT_EQ((D.Attribute & EFI_MEMORY_RUNTIME) != 0,
              D.Type == EfiRuntimeServicesData || D.Type == EfiRuntimeServicesCode);
    Total += D.Pages;
    if (Index + 1 < Map.size()) {
      // Each run must begin where the one before ends. With the first at the heap's start and the
      // page total checked below, the runs cover the heap without holes.
      EXPECT_EQ(D.Start + D.Pages * kPage, Map[Index + 1].Start) << "gap or overlap after 0x" << std::hex << D.Start;
      // Neighbours of the same type would mean that two runs were not merged.
      EXPECT_NE(D.Type, Map[Index + 1].Type) << "unmerged runs at 0x" << std::hex << D.Start;
    }
  }
  EXPECT_EQ(Total, Memory::kHeapSize / kPage);

  const auto Acpi = Containing(Map, A);
  ASSERT_TRUE(Acpi);
  EXPECT_EQ(Acpi->Type, static_cast<UINT32>(EfiACPIReclaimMemory));
  EXPECT_EQ(Acpi->Start, A);
  // 2 and 3 pages of the same type appear as one run of 5, although they came from two calls.
  EXPECT_EQ(Acpi->Pages, 5u);
  const auto Runtime = Containing(Map, C);
  ASSERT_TRUE(Runtime);
  EXPECT_EQ(Runtime->Type, static_cast<UINT32>(EfiRuntimeServicesData));
  EXPECT_EQ(Runtime->Pages, 1u);
  EXPECT_EQ(Containing(Map, A + 5 * kPage).value().Type, static_cast<UINT32>(EfiConventionalMemory));
}

// Goes through the sizes a caller may pass: 0, one byte too few, and exactly enough. The needed
// size must be the same each time, and the last two calls check missing pointers.
TEST_F(MemoryTest, MemoryMapSizeProbeReportsTheNeededSize)
{
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, 48u);
  // The distance between entries is larger than the structure, so callers that step by sizeof are
  // caught by this board.
  EXPECT_GT(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_GT(Size, 0u);
  EXPECT_EQ(Size % DescriptorSize, 0u);
  const UINTN Needed = Size;

  // One byte short is still too small, and leaves the buffer alone.
  std::vector<UINT8> Buffer(Needed, 0xCC);
  Size = Needed - 1;
  EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &DescriptorSize,
                               &Version),
            EFI_BUFFER_TOO_SMALL);
  // The size is written back on failure too, so a caller can retry with the right buffer.
  EXPECT_EQ(Size, Needed);
  EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.end(), [](UINT8 Byte) { return Byte == 0xCC; }));

  Size = Needed;
  EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &DescriptorSize,
                               &Version),
            EFI_SUCCESS);
  EXPECT_EQ(Size, Needed);
  // The bytes beyond each structure are not left over from the caller.
  for (UINTN Offset = 0; Offset < Needed; Offset += DescriptorSize) {
    // Checks the gap between the end of the structure and the next entry: these bytes must be
    // cleared and must not still hold the 0xCC put there above.
    for (UINTN Byte = sizeof(EFI_MEMORY_DESCRIPTOR); Byte < DescriptorSize; Byte++) {
      EXPECT_EQ(Buffer[Offset + Byte], 0u);
    }
  }

  EXPECT_EQ(Bs()->GetMemoryMap(nullptr, nullptr, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER);
  Size = Needed;
  // With a size that is large enough, a null buffer is an error. With a size of 0 the same null
  // pointer is just a size query.
  EXPECT_EQ(Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, MapKeyChangesWithEveryAllocationAndFree)
{
  VOID *Pool = nullptr;
  EFI_PHYSICAL_ADDRESS Page = 0;
  // The order matters, as the two frees release what the two allocations stored. The lambdas
  // capture by reference so that they see those values when they run.
  const std::vector<std::pair<const char *, std::function<EFI_STATUS()>>> Steps = {
      {"AllocatePool", [&] { return Bs()->AllocatePool(EfiBootServicesData, 32, &Pool); }},
      {"AllocatePages", [&] { return Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page); }},
      {"FreePool", [&] { return Bs()->FreePool(Pool); }},
      {"FreePages", [&] { return Bs()->FreePages(Page, 1); }},
  };
  UINTN Key = 0;
  ReadMap(&Key);
  EXPECT_EQ(Key, B().Memory().MapKey());
  for (const auto &[Name, Step] : Steps) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Step(), EFI_SUCCESS);
    UINTN NewKey = 0;
    ReadMap(&NewKey);
    // A key that stayed the same would let a caller go on with a map that no longer describes
    // memory.
    EXPECT_NE(NewKey, Key);
    EXPECT_EQ(NewKey, B().Memory().MapKey());
    Key = NewKey;
  }
  // Reading the map itself changes nothing.
  UINTN Again = 0;
  ReadMap(&Again);
  EXPECT_EQ(Again, Key);
}

// Pool blocks lie in pages of the page heap that the map shows with the pool's type, and
// those pages are the pool's: FreePages and AllocateAddress cannot take them.
struct PoolPlaceCase {
  const char *Name;
  UINT32 Type;
  UINTN Size;
};

// 32768 bytes is the largest size that shares pages with other blocks; 100000 bytes gets pages of
// its own, at least 25 of them. The last two use other types, as pool pages must show the type of
// their blocks.
constexpr PoolPlaceCase kPoolPlaces[] = {
    {"small boot-services block", EfiBootServicesData, 24},
    {"largest shared-page block", EfiBootServicesData, 32768},
    {"block with pages of its own", EfiBootServicesData, 100000},
    {"runtime block", EfiRuntimeServicesData, 200},
    {"OEM-type block", 0x80000001, 5000},
};

// A block is checked in the map, and then the page calls are tried on the page it starts in. Both
// must fail without touching the block's bytes.
TEST_F(MemoryTest, PoolBlocksLieInMapPagesOfTheirTypeThatPageCallsCannotTake)
{
  for (const PoolPlaceCase &Case : kPoolPlaces) {
    SCOPED_TRACE(Case.Name);
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(TypeOf(Case.Type), Case.Size, &Buffer), EFI_SUCCESS);
    const UINT64 Start = reinterpret_cast<UINT64>(Buffer);
    EXPECT_EQ(Start % 16, 0u);
    std::memset(Buffer, 0x6B, Case.Size);
    const auto Map = ReadMap();
    const auto First = Containing(Map, Start);
    ASSERT_TRUE(First);
    EXPECT_EQ(First->Type, Case.Type);
    // The run must reach at least to the block's last byte, so the block does not stretch over two
    // types.
    EXPECT_GE(First->Start + First->Pages * kPage, Start + Case.Size) << "the whole block in one descriptor";
    EXPECT_TRUE(B().Memory().IsBackedRange(Buffer, Case.Size));

    // The block may start inside a page, but the page calls need the page's own address.
    const UINT64 Page = Start & ~(kPage - 1);
    EXPECT_EQ(Bs()->FreePages(Page, 1), EFI_NOT_FOUND);
    EFI_PHYSICAL_ADDRESS Taken = Page;
    EXPECT_EQ(Bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Taken), EFI_NOT_FOUND);
    const auto *Bytes = static_cast<const UINT8 *>(Buffer);
    EXPECT_TRUE(std::all_of(Bytes, Bytes + Case.Size, [](UINT8 Byte) { return Byte == 0x6B; }));
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
    // Once freed, even the first byte no longer counts as backed, whether or not the pool still
    // keeps the page.
    EXPECT_FALSE(B().Memory().IsBackedRange(Buffer, 1));
  }
}

// Blocks of many sizes, freed and allocated in a random order, never overlap and keep
// their bytes; every one is found in the ledger with its size.
TEST_F(MemoryTest, PoolBlocksNeverOverlapAndKeepTheirBytesThroughReuse)
{
  struct Live {
    UINT8 *Data;
    UINTN Size;
    UINT8 Fill;
  };
  std::vector<Live> Blocks;
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  UINT32 Seed = 12345;
  const auto Next = [&Seed] {
    Seed = Seed * 1103515245 + 12345;
    // The lowest bits of such a generator repeat after very few steps, so they are dropped before
    // the remainders below are taken.
    return Seed >> 8;
  };
  for (int Step = 0; Step < 3000; Step++) {
    // About one step in three frees a block, so the number of live blocks grows while freed places
    // are used again in between.
    if (!Blocks.empty() && Next() % 3 == 0) {
      const size_t Index = Next() % Blocks.size();
      const Live Victim = Blocks[Index];
      ASSERT_TRUE(std::all_of(Victim.Data, Victim.Data + Victim.Size, [&](UINT8 Byte) { return Byte == Victim.Fill; }))
          << "block of " << Victim.Size << " bytes changed";
      ASSERT_EQ(Bs()->FreePool(Victim.Data), EFI_SUCCESS);
      Blocks.erase(Blocks.begin() + static_cast<long>(Index));
      continue;
    }
    const UINT32 Pick = Next();
    // One pick in 50 gives 33000 to 102999 bytes, above the size that shares pages. The others
    // give 0 to 2999.
    const UINTN Size = Pick % 50 == 0 ? 33000 + Pick % 70000 : Pick % 3000;
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    const UINT8 Fill = static_cast<UINT8>(Step);
    std::memset(Buffer, Fill, Size);
    Blocks.push_back({static_cast<UINT8 *>(Buffer), Size, Fill});
  }
  std::vector<Live> Sorted = Blocks;
  std::sort(Sorted.begin(), Sorted.end(), [](const Live &L, const Live &R) { return L.Data < R.Data; });
  for (size_t Index = 1; Index < Sorted.size(); Index++) {
    // With the blocks in address order, comparing neighbours is enough to rule out any overlap.
    // Touching is allowed, hence less or equal.
    EXPECT_LE(Sorted[Index - 1].Data + Sorted[Index - 1].Size, Sorted[Index].Data);
  }
  const auto Records = BoardRecords();
  for (const Live &Block : Blocks) {
    EXPECT_TRUE(std::all_of(Block.Data, Block.Data + Block.Size, [&](UINT8 Byte) { return Byte == Block.Fill; }));
    EXPECT_TRUE(std::any_of(Records.begin(), Records.end(), [&](const Memory::Record &R) {
      return R.Address == reinterpret_cast<UINT64>(Block.Data) && R.Size == Block.Size && !R.IsPages;
    }));
    EXPECT_EQ(Bs()->FreePool(Block.Data), EFI_SUCCESS);
  }
}

// The pages pool takes go back to the heap when its blocks are freed: a burst of blocks
// leaves at most one spare run per size behind.
TEST_F(MemoryTest, PagesOfFreedPoolBlocksGoBackToTheHeap)
{
  // The free pages as the map shows them. Pages the pool keeps for itself are not among them.
  const auto FreePages = [this] {
    UINT64 Pages = 0;
    for (const Descriptor &D : ReadMap()) {
      if (D.Type == EfiConventionalMemory) {
        Pages += D.Pages;
      }
    }
    return Pages;
  };
  const UINT64 Before = FreePages();
  std::vector<VOID *> Blocks;
  for (int Index = 0; Index < 4000; Index++) {
    VOID *Buffer = nullptr;
    // Half the blocks are small and share pages. The other half, 2000 blocks of 40000 bytes, need
    // 10 pages each, which gives the 20,000 pages used below.
    ASSERT_EQ(Bs()->AllocatePool(EfiACPIReclaimMemory, Index % 2 == 0 ? 200 : 40000, &Buffer), EFI_SUCCESS);
    Blocks.push_back(Buffer);
  }
  EXPECT_LT(FreePages() + 20000, Before) << "4,000 blocks take about 20,000 pages";
  for (VOID *Buffer : Blocks) {
    ASSERT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  }
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build keeps the last 16 MiB of freed blocks poisoned before reusing them.
  constexpr UINT64 kHeldBack = 64 + 16 * 1024 * 1024 / kPage;
#else
  constexpr UINT64 kHeldBack = 64;
#endif
  // Written as a sum because the counts are unsigned. A sanitizer build may hold 64 + 4096 pages,
  // since 16 MiB are 4096 pages.
  EXPECT_GE(FreePages() + kHeldBack, Before);
}

// Random allocations and frees of every pool type, checked against a model after each
// step: each block aligned, in one descriptor of its type, backed whole, its bytes kept;
// the ledger holding exactly the live blocks; a freed block, a second free and a pointer
// inside a block refused with the one-line report, nothing else changed.
TEST_F(MemoryTest, PoolAllocationsAndFreesAgreeWithAModel)
{
  // What the model remembers of a block: enough to check its bytes, its place in the map and its
  // ledger record.
  struct Block {
    UINT64 Size;
    UINT32 Type;
    UINT8 Fill;
  };
  constexpr UINT32 kPoolTypes[] = {EfiReservedMemoryType,
                                   EfiLoaderCode,
                                   EfiLoaderData,
                                   EfiBootServicesCode,
                                   EfiBootServicesData,
                                   EfiRuntimeServicesCode,
                                   EfiRuntimeServicesData,
                                   EfiUnusableMemory,
                                   EfiACPIReclaimMemory,
                                   EfiACPIMemoryNVS,
                                   EfiPalCode,
                                   0x70000000,
                                   0x7FFFFFFF,
                                   0x80000000,
                                   0xFFFFFFFF};
  std::map<UINT64, Block> Live; // by address
  std::vector<UINT64> Freed;    // addresses freed and not handed out again since
  std::mt19937 Random(2027);
  // Gives 0 to Count - 1. Count must not be 0, so callers make sure that their container is not
  // empty.
  const auto Pick = [&Random](UINT64 Count) { return static_cast<UINT64>(Random() % Count); };
  // Half the sizes are below 1500 bytes. The rest lean towards edges: 0 to 16 bytes, 32767 to
  // 32769 around the largest shared size, a few pages, and now and then 100000 bytes or more.
  const auto RandomSize = [&]() -> UINT64 {
    switch (Pick(8)) {
    case 0:
      return Pick(17);
    case 1:
      return 32768 + Pick(3) - 1; // either side of the largest shared-chunk block
    case 2:
      return 4096 + Pick(40000);
    case 3:
      return Pick(20) == 0 ? 100000 + Pick(300000) : Pick(129);
    default:
      return Pick(1500);
    }
  };
  const UINT64 Before = BoardRecords().size();
  // Blocks the board owned before the test are remembered by address, so that they can be left out
  // when the ledger is compared.
  std::set<UINT64> Earlier;
  for (const Memory::Record &R : BoardRecords()) {
    Earlier.insert(R.Address);
  }
  const auto IsBytes = [](UINT64 Address, const Block &B) {
    const auto *Bytes = static_cast<const UINT8 *>(PointerOf(Address));
    return std::all_of(Bytes, Bytes + B.Size, [&](UINT8 Byte) { return Byte == B.Fill; });
  };
  // True only if the status, the number of lines and the wording are all right, so a silent
  // refusal or a doubled report fails too.
  const auto Refused = [this](VOID *Pointer) {
    testing::internal::CaptureStderr();
    const EFI_STATUS Status = Bs()->FreePool(Pointer);
    const std::string Err = testing::internal::GetCapturedStderr();
    return Status == EFI_INVALID_PARAMETER && LineCount(Err) == 1 && Err.find("FreePool(") != std::string::npos &&
           Err.find("not an allocated pool block") != std::string::npos;
  };
  // Live is ordered by address, so one pass with End finds any overlap. An ASSERT in here leaves
  // just this lambda, which is why the main loop asks HasFatalFailure afterwards.
  const auto CheckAgainstModel = [&] {
    const auto Map = ReadMap();
    UINT64 End = 0;
    for (const auto &[Address, B] : Live) {
      SCOPED_TRACE(testing::Message() << B.Size << " bytes of type 0x" << std::hex << B.Type);
      ASSERT_GE(Address, End) << "blocks overlap";
      End = Address + B.Size;
      ASSERT_TRUE(IsBytes(Address, B)) << "bytes changed";
      const auto D = Containing(Map, Address);
      ASSERT_TRUE(D);
      EXPECT_EQ(D->Type, B.Type);
      // A block of 0 bytes is treated as 1 byte here, since its address must still lie in a page
      // of its type.
      EXPECT_GE(D->Start + D->Pages * kPage, Address + std::max<UINT64>(B.Size, 1));
      EXPECT_TRUE(this->B().Memory().IsBackedRange(PointerOf(Address), B.Size));
      // The backed range must end exactly with the size asked for. Padding up to the next block
      // does not count as part of it.
      EXPECT_FALSE(this->B().Memory().IsBackedRange(PointerOf(Address), B.Size + 1)) << "backed past its end";
    }
    // The ledger: what the board held before, and the live blocks with their sizes and types.
    std::map<UINT64, Block> Held;
    for (const Memory::Record &R : BoardRecords()) {
      if (!R.IsPages && !Earlier.contains(R.Address)) {
        Held.emplace(R.Address, Block{R.Size, R.Type, 0});
      }
    }
    // With equal counts, finding every live block in the ledger below means that the ledger holds
    // nothing else.
    ASSERT_EQ(Held.size(), Live.size());
    for (const auto &[Address, B] : Live) {
      ASSERT_TRUE(Held.contains(Address));
      EXPECT_EQ(Held.at(Address).Size, B.Size);
      EXPECT_EQ(Held.at(Address).Type, B.Type);
    }
  };

  for (int Step = 0; Step < 6000; Step++) {
    // Actions 0 to 4 allocate, 5 to 8 free a live block, and 9 frees one a second time. With
    // nothing live, the step allocates whatever was drawn.
    const UINT64 Action = Pick(10);
    if (Action < 5 || Live.empty()) {
      const UINT32 Type = kPoolTypes[Pick(std::size(kPoolTypes))];
      const UINT64 Size = RandomSize();
      VOID *Buffer = nullptr;
      ASSERT_EQ(Bs()->AllocatePool(TypeOf(Type), Size, &Buffer), EFI_SUCCESS) << Size;
      const UINT64 Address = reinterpret_cast<UINT64>(Buffer);
      ASSERT_EQ(Address % 8, 0u) << Size;
      // The fill follows the step number. As 7 is odd, 256 steps in a row all get different
      // values, so neighbours from nearby steps can be told apart.
      const Block Made{Size, Type, static_cast<UINT8>(Step * 7 + 1)};
      std::memset(Buffer, Made.Fill, Size);
      ASSERT_TRUE(Live.emplace(Address, Made).second) << "handed out twice";
      // The address is live again. Left in Freed, it would make a later second free release a good
      // block.
      std::erase(Freed, Address);
    } else if (Action < 9) {
      auto Victim = std::next(Live.begin(), static_cast<long>(Pick(Live.size())));
      if (Victim->second.Size > 1) {
        // Picks an address from the block's second byte to its last. Blocks of 0 or 1 byte have no
        // inside, hence the size check.
        EXPECT_TRUE(Refused(PointerOf(Victim->first + 1 + Pick(Victim->second.Size - 1)))) << "inside a block";
      }
      // Checked after the refused call and before the real free, so damage done by the refusal
      // would show.
      ASSERT_TRUE(IsBytes(Victim->first, Victim->second));
      ASSERT_EQ(Bs()->FreePool(PointerOf(Victim->first)), EFI_SUCCESS);
      Freed.push_back(Victim->first);
      Live.erase(Victim);
    } else if (!Freed.empty()) {
      const UINT64 Again = Freed[Pick(Freed.size())];
      EXPECT_TRUE(Refused(PointerOf(Again))) << "freed twice";
      // Freed space may by now lie inside a larger live block that starts lower. The last live
      // block at or below the address is the only one that could hold it, and it is the one before
      // upper_bound's result.
      auto Next = Live.upper_bound(Again);
      const bool InsideLive = Next != Live.begin() && std::prev(Next)->first + std::prev(Next)->second.Size > Again;
      EXPECT_EQ(B().Memory().IsBackedRange(PointerOf(Again), 1), InsideLive);
    }
    // A full check reads every live block and the whole map, so it is made at each of the first 50
    // steps and then every 500.
    if (Step % 500 == 0 || Step < 50) {
      CheckAgainstModel();
      if (HasFatalFailure()) {
        return;
      }
    }
  }
  CheckAgainstModel();
  for (const auto &[Address, B] : Live) {
    ASSERT_EQ(Bs()->FreePool(PointerOf(Address)), EFI_SUCCESS);
  }
  Live.clear();
  // With the model empty, the ledger must hold no pool block from this test, which catches records
  // left behind by a free.
  CheckAgainstModel();
  EXPECT_EQ(BoardRecords().size(), Before);
}

// When the page heap has no room for another chunk, AllocatePool is out of resources and
// sets the result to NULL, every block taken stays as it was, and the pool serves again
// once enough blocks are freed (a sanitizer build holds the last 16 MiB freed back).
TEST_F(MemoryTest, PoolOutOfPagesIsOutOfResourcesUntilBlocksAreFreed)
{
  // The largest size that still shares pages, so the heap fills up through chunks and not through
  // blocks with pages of their own.
  constexpr UINTN kBlock = 32768;
  const auto FreePages = [this] {
    UINT64 Pages = 0;
    for (const Descriptor &D : ReadMap()) {
      Pages += D.Type == EfiConventionalMemory ? D.Pages : 0;
    }
    return Pages;
  };
  const UINT64 Before = FreePages();
  std::vector<UINT64 *> Blocks;
  EFI_STATUS Status = EFI_SUCCESS;
  VOID *Buffer = nullptr;
  // More blocks than this cannot fit, so the loop ends even if the pool never refuses; the
  // assertion after it then fails.
  while (Blocks.size() < Memory::kHeapSize / kBlock) {
    Buffer = reinterpret_cast<VOID *>(1);
    Status = Bs()->AllocatePool(EfiBootServicesData, kBlock, &Buffer);
    if (Status != EFI_SUCCESS) {
      break;
    }
    auto *Words = static_cast<UINT64 *>(Buffer);
    // The block's number goes into its first word and the inverse into its last, word 4095.
    // Overlapping blocks or stray writes at either end would break one of them.
    Words[0] = Blocks.size();
    Words[kBlock / 8 - 1] = ~Blocks.size();
    Blocks.push_back(Words);
  }
  ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_GT(Blocks.size() * kBlock, Memory::kHeapSize / 2);
  // Shows that the refusal came from a heap that was nearly full and not from some earlier limit.
  EXPECT_LT(FreePages(), 80u) << "the heap is full";
  const UINTN Key = B().Memory().MapKey();
  Buffer = reinterpret_cast<VOID *>(1);
  // 400000 bytes need 98 pages, more than the fewer than 80 that are left.
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 400000, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  // A block of another type must not be put into a chunk of the first type, so it needs new pages
  // and fails as well.
  EXPECT_EQ(Bs()->AllocatePool(EfiRuntimeServicesData, kBlock, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(B().Memory().MapKey(), Key) << "a refused allocation changes nothing";
  for (size_t Index = 0; Index < Blocks.size(); Index++) {
    ASSERT_EQ(Blocks[Index][0], Index);
    ASSERT_EQ(Blocks[Index][kBlock / 8 - 1], ~Index);
  }

  // 20 MiB freed from the middle: 32 KiB blocks are served again.
  const size_t Middle = Blocks.size() / 2;
  // 640 blocks of 32 KiB are 20 MiB. That is 4 MiB more than a sanitizer build holds back, so
  // there is room to serve in either build.
  for (size_t Index = Middle; Index < Middle + 640; Index++) {
    ASSERT_EQ(Bs()->FreePool(Blocks[Index]), EFI_SUCCESS);
  }
  // The freed blocks leave the list, so the final loop does not free them twice.
  Blocks.erase(Blocks.begin() + static_cast<long>(Middle), Blocks.begin() + static_cast<long>(Middle + 640));
  // 64 blocks take 2 MiB, well within the 4 MiB left over even when 16 MiB are held back.
  for (int Again = 0; Again < 64; Again++) {
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, kBlock, &Buffer), EFI_SUCCESS) << Again;
    Blocks.push_back(static_cast<UINT64 *>(Buffer));
  }
  for (UINT64 *Block : Blocks) {
    ASSERT_EQ(Bs()->FreePool(Block), EFI_SUCCESS);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The chunks of the blocks in quarantine, their red zones included.
  constexpr UINT64 kHeldBack = 128 + 17 * 1024 * 1024 / kPage;
#else
  constexpr UINT64 kHeldBack = 128;
#endif
  // Chunks kept as spares, or held back by the sanitizer, are allowed for; anything beyond that
  // would be pages the pool never returned.
  EXPECT_GE(FreePages() + kHeldBack, Before);
}

#if defined(__SANITIZE_ADDRESS__)
// A pool block is bounded by poisoned bytes, and a freed one stays poisoned even when
// blocks of its size are allocated again, so the sanitizer reports each misuse.
struct PoolMisuseCase {
  const char *Name;
  UINTN Size;
  INT64 Offset; // of the byte touched, from the block's start
  // Chooses between touching the outside of a live block and touching a block after it was freed.
  bool FreedFirst;
};

// An offset equal to the size is the first byte past the block. The 13-byte block ends inside one
// of the sanitizer's 8-byte units, so the bound must be exact to the byte. The last case touches a
// byte one page into a freed block, to show that more than its first page is poisoned.
constexpr PoolMisuseCase kPoolMisuses[] = {
    {"one byte past a small block", 24, 24, false}, {"one byte past an odd-sized block", 13, 13, false},
    {"one byte before a block", 64, -1, false},     {"one byte past a block of its own pages", 100000, 100000, false},
    {"a freed small block", 40, 0, true},           {"a freed block of its own pages", 70000, 4096, true},
};

// Each bad write is made in a child process that must die with the sanitizer's report. The parent
// lives on, so it can free its blocks and go to the next case.
TEST_F(MemoryTest, PoolOverrunsAndUsesAfterFreeAreReportedBySanitizer)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PoolMisuseCase &Case : kPoolMisuses) {
    SCOPED_TRACE(Case.Name);
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Case.Size, &Buffer), EFI_SUCCESS);
    volatile UINT8 *Byte = static_cast<volatile UINT8 *>(Buffer) + Case.Offset;
    if (Case.FreedFirst) {
      ASSERT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
      std::vector<VOID *> Again;
      // Eight new blocks of the same size are taken first. None may get the freed address, or the
      // write below would land in a live block and go unreported.
      for (int Index = 0; Index < 8; Index++) {
        VOID *Other = nullptr;
        ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Case.Size, &Other), EFI_SUCCESS);
        EXPECT_NE(Other, Buffer) << "reused at once";
        Again.push_back(Other);
      }
      EXPECT_DEATH(*Byte = 1, "use-after-poison");
      for (VOID *Other : Again) {
        EXPECT_EQ(Bs()->FreePool(Other), EFI_SUCCESS);
      }
      continue;
    }
    EXPECT_DEATH(*Byte = 1, "use-after-poison");
    EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  }
}
#endif

// Not based on the fixture, because the board being tested is built inside the child process and
// is expected to end it.
TEST(MemoryStartTest, BoardRefusesToStartWhenThePageHeapRangeIsTaken)
{
  TempDir State;
  // The child maps a single page, 16 pages into the heap's range, before it builds the board. The
  // board must then exit with code 2 and its message; if it starts after all, the child exits with
  // 0 and the test fails.
  EXPECT_EXIT(
      {
        void *Taken =
            mmap(PointerOf(kHeapBase + 16 * kPage), kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (Taken == MAP_FAILED) {
          // A code of its own, so that a failed mmap is not mistaken for the board's refusal.
          std::exit(7);
        }
        BoardOptions Options;
        Options.StateDir = State.Path();
        Options.ManualClock = true;
        Board Doomed(Options);
        std::exit(0);
      },
      testing::ExitedWithCode(2), "hostboard: cannot reserve the page heap at 0x40000000");
}

} // namespace
} // namespace Host::Test
