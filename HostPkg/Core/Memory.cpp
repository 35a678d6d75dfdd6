/*
 * Serves page and pool allocations from one heap mapped at a fixed host address, so a firmware
 * physical address is also a usable pointer. Boot service calls enter through the thunks, which
 * forward to the current board's Memory; allocating ones first note which image called, so that
 * leaks can be reported per image. Pages_ records claimed runs by start address, pool-backed ones
 * marked apart, and the gaps between them are the free memory. Successful allocations and frees
 * move MapKey_, which makes an earlier memory map stale. Unzeroed_ remembers returned pool pages
 * whose old contents are still in place.
 */
#include "Memory.h"

#include "AddressSanitizer.h"
#include "Board.h"
#include "Faults.h"
#include "Images.h"
#include "MmioBus.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Host {

namespace {

constexpr UINT64 kHeapEnd = Memory::kHeapBase + Memory::kHeapSize;
constexpr UINT64 kHeapPages = Memory::kHeapSize / Memory::kPageSize;
// Pages the pool gave back kept unzeroed at most; past it, all are given back to the host.
constexpr UINT64 kUnzeroedLimit = 32 * SIZE_1MB / Memory::kPageSize;
// A pool request beyond this cannot be served by the page heap; refusing it first keeps
// the pool's size arithmetic far from wrapping.
constexpr UINT64 kPoolLimit = 1ULL << 30;
// Type values from here up are accepted by IsValidType, while those between EfiMaxMemoryType and
// this one are refused: 0x6FFFFFFF fails, 0x70000000 passes.
constexpr UINT32 kOemFirst = 0x70000000;
constexpr UINT64 kCacheAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

// The stride may exceed the structure, but a multiple of 8 keeps the 64-bit fields of successive
// descriptors aligned in an aligned buffer.
static_assert(Memory::kDescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) && Memory::kDescriptorSize % 8 == 0,
              "descriptor stride");
static_assert(kHeapEnd <= 0x100000000ULL, "the page heap must stay below 4 GiB");

// No translation takes place: this holds only because the constructor insists on getting the heap
// at exactly kHeapBase.
void *HostPointer(UINT64 Address)
{
  return reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
}

// Runtime code and data add the runtime bit to the cache attributes, device registers are
// uncacheable only, and everything else, free memory included, gets all four cache modes.
UINT64 AttributesOf(UINT32 Type)
{
  if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData) {
    return kCacheAttributes | EFI_MEMORY_RUNTIME;
  }
  if (Type == EfiMemoryMappedIO) {
    return EFI_MEMORY_UC;
  }
  return kCacheAttributes;
}

// True, with the status to fail with, when an injected fault is due for Service. The
// answer is read in place: copying it stalls each call on a store just made.
bool IsFailedByRule(Faults &Rules, std::string_view Service, EFI_STATUS &Status)
{
  const std::optional<EFI_STATUS> &Fault = Rules.Check(Service);
  if (!Fault.has_value()) {
    return false;
  }
  Status = *Fault;
  return true;
}

std::string Plural(UINT64 Count, const char *Word)
{
  return std::to_string(Count) + " " + Word + (Count == 1 ? "" : "s");
}

EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory)
{
  // The return address has to be taken in the thunk itself, where it points into the code that
  // called the service; one call deeper it would point into the board. The charge lasts until the
  // thunk returns, so it covers the whole allocation.
  const Memory::CallerCharge Charge(Board::Current(), __builtin_return_address(0));
  return Board::Current().Memory().AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
{
  // Freeing never looks at the owner, so no caller is charged here.
  return Board::Current().Memory().FreePages(Memory, Pages);
}

EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                    UINTN *DescriptorSize, UINT32 *DescriptorVersion)
{
  return Board::Current().Memory().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer)
{
  const Memory::CallerCharge Charge(Board::Current(), __builtin_return_address(0));
  return Board::Current().Memory().AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer)
{
  return Board::Current().Memory().FreePool(Buffer);
}

} // namespace

// Reserves the heap's address range or ends the process, since no other address would do.
// MAP_NORESERVE leaves the pages without backing until they are touched, so a large heap costs
// little at the start.
Memory::Memory(Board &B) : Board_(B), Pool_(*this, kHeapBase, kHeapPages)
{
  void *Heap = mmap(HostPointer(kHeapBase), kHeapSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  // MAP_FIXED_NOREPLACE fails rather than overlay an existing mapping, but a kernel that does not
  // know the flag takes the address as a hint and may map elsewhere. That result counts as
  // "already in use" too.
  if (Heap == MAP_FAILED || Heap != HostPointer(kHeapBase)) {
    // The error is saved before munmap and fprintf, either of which may change errno.
    const int Error = Heap == MAP_FAILED ? errno : EEXIST;
    if (Heap != MAP_FAILED) {
      munmap(Heap, kHeapSize);
    }
    std::fprintf(stderr, "hostboard: cannot reserve the page heap at 0x%llx (%llu MiB): %s\n",
                 static_cast<unsigned long long>(kHeapBase), static_cast<unsigned long long>(kHeapSize >> 20),
                 std::strerror(Error));
    std::exit(2);
  }
  Heap_ = Heap;
  // The heap starts out poisoned, so under AddressSanitizer a touch of unclaimed memory is
  // reported; ClaimPages lifts the poison from the pages it hands out.
  HOST_POISON(Heap_, kHeapSize);
}

Memory::~Memory()
{
  Pages_.clear();
  // Poison belongs to the addresses, not to the mapping, and would otherwise trip whatever is
  // mapped here next.
  HOST_UNPOISON(Heap_, kHeapSize);
  munmap(Heap_, kHeapSize);
}

void Memory::Install(EFI_BOOT_SERVICES &Bs)
{
  Bs.AllocatePages = AllocatePagesThunk;
  Bs.FreePages = FreePagesThunk;
  Bs.GetMemoryMap = GetMemoryMapThunk;
  Bs.AllocatePool = AllocatePoolThunk;
  Bs.FreePool = FreePoolThunk;
  // From here on CurrentOwner may ask for the running image; allocations made earlier without a
  // charged caller have a null owner.
  Installed_ = true;
}

bool Memory::IsValidType(UINT32 Type)
{
  if (Type == EfiConventionalMemory || Type == EfiPersistentMemory || Type == EfiUnacceptedMemoryType) {
    return false;
  }
  return Type < EfiMaxMemoryType || Type >= kOemFirst;
}

// Scope guard that names the owner of allocations made during its lifetime. The previous caller is
// kept and restored, so charges can nest. An address in no loaded image gives null, and
// CurrentOwner then falls back to the running image.
Memory::CallerCharge::CallerCharge(Board &B, const void *ReturnAddress)
    : Memory_(B.Memory()), Previous_(B.Memory().Caller_)
{
  Memory_.Caller_ = B.Images().ImageAt(ReturnAddress);
}

Memory::CallerCharge::~CallerCharge()
{
  Memory_.Caller_ = Previous_;
}

EFI_HANDLE Memory::CurrentOwner() const
{
  if (Caller_ != nullptr) {
    return Caller_;
  }
  return Installed_ ? Board_.Images().CurrentImage() : nullptr;
}

EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer)
{
  // An injected fault is looked up before the arguments are checked, so it wins over
  // EFI_INVALID_PARAMETER and leaves *Buffer untouched. Past the argument checks, a failure leaves
  // *Buffer null.
  EFI_STATUS Fault = EFI_SUCCESS;
  if (IsFailedByRule(Board_.Faults(), "AllocatePool", Fault)) {
    return Fault;
  }
  const UINT32 Type = static_cast<UINT32>(PoolType);
  if (!IsValidType(Type) || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (Size > kPoolLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = Pool_.Allocate(Type, Size, CurrentOwner());
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The key moves even when the block came from pages the pool already held and the map itself is
  // unchanged.
  MapKey_++;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePool(VOID *Buffer)
{
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Pool_.Free(Buffer)) {
    std::fprintf(stderr, "hostboard: FreePool(%p) refused: not an allocated pool block\n", Buffer);
    return EFI_INVALID_PARAMETER;
  }
  MapKey_++;
  return EFI_SUCCESS;
}

// Changes who is charged for a live allocation. Pool blocks are tried first, then page runs, which
// must be named by their exact start address. A pool-backed run is skipped because its blocks
// carry their own owners, and an unknown address is ignored.
void Memory::HandOver(const VOID *Buffer, EFI_HANDLE Owner)
{
  if (Pool_.SetOwner(Buffer, Owner)) {
    return;
  }
  auto Run = Pages_.find(reinterpret_cast<UINT64>(Buffer));
  if (Run != Pages_.end() && !Run->second.Pool) {
    Run->second.Owner = Owner;
  }
}

// Walks the runs from the highest down and returns the top of the first gap that fits, or 0 for
// none. With a gap from 0x5000 to 0x9000, two pages land at 0x7000; a Limit of 0x7FFF lowers the
// usable end to 0x8000 and gives 0x6000. Callers bound Pages by the heap size first, so the byte
// count cannot wrap.
UINT64 Memory::FindTopDown(UINT64 Pages, UINT64 Limit) const
{
  // The end of the wanted range may not pass Limit (inclusive) nor the heap.
  const UINT64 Top = Limit >= kHeapEnd - 1 ? kHeapEnd : (Limit + 1) & ~(kPageSize - 1);
  const UINT64 Bytes = Pages * kPageSize;
  UINT64 GapEnd = kHeapEnd;
  for (auto It = Pages_.rbegin();; ++It) {
    const bool Last = It == Pages_.rend();
    const UINT64 GapStart = Last ? kHeapBase : It->first + It->second.Pages * kPageSize;
    const UINT64 End = std::min(GapEnd, Top);
    // A gap wholly above Top has End at or below GapStart; testing that first keeps the unsigned
    // subtraction from wrapping.
    if (End > GapStart && End - GapStart >= Bytes) {
      return End - Bytes;
    }
    if (Last || GapStart <= kHeapBase) {
      return 0;
    }
    GapEnd = It->first;
  }
}

// Runs never overlap, so two neighbours decide: the first run starting after Start must begin at
// or past the end, and the run before it must not reach beyond Start.
bool Memory::IsFree(UINT64 Start, UINT64 Pages) const
{
  const UINT64 End = Start + Pages * kPageSize;
  auto Next = Pages_.upper_bound(Start);
  if (Next != Pages_.end() && Next->first < End) {
    return false;
  }
  if (Next != Pages_.begin()) {
    const auto &Previous = *std::prev(Next);
    if (Previous.first + Previous.second.Pages * kPageSize > Start) {
      return false;
    }
  }
  return true;
}

// The range may span several adjacent allocations. The cursor jumps from run end to run end, and a
// hole or a pool-backed run on the way makes the answer false, which is what keeps FreePages away
// from pool memory.
bool Memory::IsAllocated(UINT64 Start, UINT64 Pages) const
{
  const UINT64 End = Start + Pages * kPageSize;
  auto It = Pages_.upper_bound(Start);
  if (It == Pages_.begin()) {
    return false;
  }
  --It;
  UINT64 Cursor = Start;
  while (Cursor < End) {
    if (It == Pages_.end() || It->first > Cursor || It->second.Pool) {
      return false;
    }
    const UINT64 RunEnd = It->first + It->second.Pages * kPageSize;
    if (RunEnd <= Cursor) {
      return false;
    }
    Cursor = RunEnd;
    ++It;
  }
  return true;
}

bool Memory::IsBackedRange(const void *Address, UINT64 Size) const
{
  const UINT64 Start = reinterpret_cast<UINT64>(Address);
  if (Size == 0) {
    return true;
  }
  if (Start + Size < Start) {
    return false;
  }
  const UINT64 End = Start + Size;
  // Heap addresses count only inside a pool block or on allocated pages. Anything else, including
  // a range that straddles the heap's edge, is left to the bus to claim.
  if (Start >= kHeapBase && End <= kHeapEnd) {
    if (Pool_.IsInsideBlock(Start, End)) {
      return true;
    }
    const UINT64 First = Start & ~(kPageSize - 1);
    // Widened to whole pages: with 4 KiB pages, 0x20 bytes at 0x1FF0 start at page 0x1000 and end
    // at 0x2010, so two pages must be allocated.
    return IsAllocated(First, (End - First + kPageSize - 1) / kPageSize);
  }
  return Board_.Bus().ClaimsDirectMemory(Start, Size);
}

void Memory::ClaimPages(UINT64 Start, UINT64 Pages, UINT32 Type, bool Pool)
{
  if (UnzeroedPages_ != 0) {
    // Needed for pool claims as well, or the pages would stay listed as unzeroed while in use.
    // Only page allocations have them zeroed; the pool gets them with their old contents.
    TakeUnzeroed(Start, Pages, !Pool);
  }
  Pages_[Start] = PageRun{Pages, Type, Pool ? nullptr : CurrentOwner(), Pool};
  HOST_UNPOISON(HostPointer(Start), Pages * kPageSize);
  MapKey_++;
}

UINT64 Memory::ClaimPoolPages(UINT64 Pages, UINT32 Type)
{
  if (Pages > kHeapPages) {
    return 0;
  }
  const UINT64 Start = FindTopDown(Pages, MAX_ADDRESS);
  if (Start != 0) {
    ClaimPages(Start, Pages, Type, true);
  }
  return Start;
}

void Memory::ReleasePoolPages(UINT64 Start, UINT64 Pages)
{
  // The whole run goes, so Start and Pages must describe exactly one run that ClaimPoolPages
  // handed out.
  Pages_.erase(Start);
  HOST_POISON(HostPointer(Start), Pages * kPageSize);
  Unzeroed_.emplace(Start, Pages);
  UnzeroedPages_ += Pages;
  // The run just added is released along with the rest. Below the limit, old contents stay, which
  // spares a madvise call and fresh page faults when the pool grows again.
  if (UnzeroedPages_ > kUnzeroedLimit) {
    for (const auto &[RunStart, RunPages] : Unzeroed_) {
      ReleaseHostPages(RunStart, RunPages);
    }
    Unzeroed_.clear();
    UnzeroedPages_ = 0;
  }
  MapKey_++;
}

// Removes the range from the unzeroed runs, splitting those that stick out. Claiming two pages at
// 0x3000 from a run of eight at 0x1000 leaves two pages at 0x1000 and four at 0x5000, and the
// count falls by two.
void Memory::TakeUnzeroed(UINT64 Start, UINT64 Pages, bool Zero)
{
  const UINT64 End = Start + Pages * kPageSize;
  auto It = Unzeroed_.upper_bound(Start);
  if (It != Unzeroed_.begin()) {
    --It;
  }
  while (It != Unzeroed_.end() && It->first < End) {
    const UINT64 RunStart = It->first;
    const UINT64 RunEnd = RunStart + It->second * kPageSize;
    // The search steps back one run in case it reaches into the range; here it ended before Start.
    if (RunEnd <= Start) {
      ++It;
      continue;
    }
    // The entry must go before the front piece is added: that piece has the same key, and emplace
    // would leave the old length standing.
    It = Unzeroed_.erase(It);
    const UINT64 TakenStart = std::max(RunStart, Start);
    const UINT64 TakenEnd = std::min(RunEnd, End);
    if (Zero) {
      madvise(HostPointer(TakenStart), TakenEnd - TakenStart, MADV_DONTNEED);
    }
    UnzeroedPages_ -= (TakenEnd - TakenStart) / kPageSize;
    if (RunStart < TakenStart) {
      Unzeroed_.emplace(RunStart, (TakenStart - RunStart) / kPageSize);
    }
    if (RunEnd > TakenEnd) {
      Unzeroed_.emplace(TakenEnd, (RunEnd - TakenEnd) / kPageSize);
      // A run that passes the end of the range is the last that can overlap it.
      return;
    }
  }
}

void Memory::ReleaseHostPages(UINT64 Start, UINT64 Pages)
{
  // The kernel hands the pages back zero-filled on their next use.
  madvise(HostPointer(Start), Pages * kPageSize, MADV_DONTNEED);
  HOST_POISON(HostPointer(Start), Pages * kPageSize);
}

EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 EFI_PHYSICAL_ADDRESS *Memory)
{
  EFI_STATUS Fault = EFI_SUCCESS;
  if (IsFailedByRule(Board_.Faults(), "AllocatePages", Fault)) {
    return Fault;
  }
  const UINT32 AllocateType = static_cast<UINT32>(Type);
  const UINT32 TypeValue = static_cast<UINT32>(MemoryType);
  if (AllocateType >= MaxAllocateType || !IsValidType(TypeValue) || Memory == NULL || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (AllocateType == AllocateAddress) {
    const UINT64 Start = *Memory;
    if ((Start & (kPageSize - 1)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The bounds on Start come first so that kHeapEnd - Start cannot wrap, and dividing instead of
    // multiplying Pages keeps a huge count from overflowing.
    if (Start < kHeapBase || Start >= kHeapEnd || Pages > (kHeapEnd - Start) / kPageSize || !IsFree(Start, Pages)) {
      return EFI_NOT_FOUND;
    }
    ClaimPages(Start, Pages, TypeValue);
    return EFI_SUCCESS;
  }
  if (Pages > kHeapPages) {
    return EFI_OUT_OF_RESOURCES;
  }
  // For AllocateMaxAddress, *Memory is read as the highest address the range may include; for
  // AllocateAnyPages its value on entry is ignored.
  const UINT64 Limit = AllocateType == AllocateMaxAddress ? *Memory : MAX_ADDRESS;
  const UINT64 Start = FindTopDown(Pages, Limit);
  if (Start == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  ClaimPages(Start, Pages, TypeValue);
  *Memory = Start;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS Start, UINTN Pages)
{
  if ((Start & (kPageSize - 1)) != 0 || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Start < kHeapBase || Start >= kHeapEnd || Pages > (kHeapEnd - Start) / kPageSize || !IsAllocated(Start, Pages)) {
    return EFI_NOT_FOUND;
  }
  // Every page of the range is allocated; cut the runs it touches, keeping what lies
  // outside it (a caller may give back part of an allocation, as aligned allocation does).
  const UINT64 End = Start + Pages * kPageSize;
  // IsAllocated has shown that a run begins at or before Start, so stepping back is valid.
  auto It = std::prev(Pages_.upper_bound(Start));
  while (It != Pages_.end() && It->first < End) {
    const UINT64 RunStart = It->first;
    // Copied, because the erase below destroys the entry while its type and owner are still needed
    // for the pieces that remain.
    const PageRun Run = It->second;
    const UINT64 RunEnd = RunStart + Run.Pages * kPageSize;
    It = Pages_.erase(It);
    if (RunStart < Start) {
      Pages_[RunStart] = PageRun{(Start - RunStart) / kPageSize, Run.Type, Run.Owner};
    }
    if (RunEnd > End) {
      It = Pages_.emplace(End, PageRun{(RunEnd - End) / kPageSize, Run.Type, Run.Owner}).first;
      break;
    }
  }
  // The contents are dropped at once, so these pages come back zeroed without an entry in
  // Unzeroed_.
  ReleaseHostPages(Start, Pages);
  MapKey_++;
  return EFI_SUCCESS;
}

// Turns the claimed runs and the gaps between them into one list covering the heap. Touching heap
// entries of equal type are merged, whoever owns them and whether or not they back the pool, so
// the map has no more entries than it needs.
std::vector<Memory::MapEntry> Memory::BuildMap() const
{
  std::vector<MapEntry> Map;
  const auto Add = [&Map](UINT64 Start, UINT64 Pages, UINT32 Type) {
    if (!Map.empty() && Map.back().Type == Type && Map.back().Start + Map.back().Pages * kPageSize == Start) {
      Map.back().Pages += Pages;
      return;
    }
    Map.push_back({Start, Pages, Type});
  };
  UINT64 Cursor = kHeapBase;
  for (const auto &[Start, Run] : Pages_) {
    if (Start > Cursor) {
      Add(Cursor, (Start - Cursor) / kPageSize, EfiConventionalMemory);
    }
    Add(Start, Run.Pages, Run.Type);
    Cursor = Start + Run.Pages * kPageSize;
  }
  if (Cursor < kHeapEnd) {
    Add(Cursor, (kHeapEnd - Cursor) / kPageSize, EfiConventionalMemory);
  }
  // The bus's RAM windows and device registers, in whole pages, in address order.
  Board_.Bus().ForEachRegion([&Map](UINT64 Base, const Region &Device) {
    // Rounded outwards: a region of 0x100 bytes at 0x10000400 is listed as the one page at
    // 0x10000000.
    const UINT64 Start = Base & ~(kPageSize - 1);
    const UINT64 End = (Base + Device.Size() + kPageSize - 1) & ~(kPageSize - 1);
    Map.push_back({Start, (End - Start) / kPageSize, Device.MemoryMapType()});
  });
  // The bus regions were appended after the heap's entries, though they may lie below it.
  std::sort(Map.begin(), Map.end(),
            [](const MapEntry &Left, const MapEntry &Right) { return Left.Start < Right.Start; });
  return Map;
}

EFI_STATUS Memory::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                UINTN *DescriptorSize, UINT32 *DescriptorVersion)
{
  if (MemoryMapSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<MapEntry> Map = BuildMap();
  const UINTN Needed = Map.size() * kDescriptorSize;
  if (DescriptorSize != NULL) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != NULL) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  // The size is checked before the buffer pointer, so a call with size 0 and a null buffer learns
  // the size needed. Allocating that buffer moves the key and may add entries, so callers should
  // allow some room.
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Cursor = reinterpret_cast<UINT8 *>(MemoryMap);
  for (const MapEntry &Entry : Map) {
    EFI_MEMORY_DESCRIPTOR Descriptor{};
    Descriptor.Type = Entry.Type;
    Descriptor.PhysicalStart = Entry.Start;
    Descriptor.VirtualStart = 0;
    Descriptor.NumberOfPages = Entry.Pages;
    Descriptor.Attribute = AttributesOf(Entry.Type);
    // Clears the whole stride, so bytes past the end of the structure reach the caller as zero.
    std::memset(Cursor, 0, kDescriptorSize);
    std::memcpy(Cursor, &Descriptor, sizeof(Descriptor));
    Cursor += kDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKey != NULL) {
    *MapKey = MapKey_;
  }
  return EFI_SUCCESS;
}

// Lists pool blocks by address, then page runs, which the map already keeps in order. Pool-backed
// runs are left out: their null owner would match a query for null, and their blocks are listed
// already.
std::vector<Memory::Record> Memory::RecordsOf(EFI_HANDLE Owner) const
{
  std::vector<Record> Records;
  for (const PagePool::Block &Block : Pool_.LiveBlocks()) {
    if (Block.Owner == Owner) {
      Records.push_back({Block.Address, Block.Size, Block.Type, false});
    }
  }
  std::sort(Records.begin(), Records.end(),
            [](const Record &Left, const Record &Right) { return Left.Address < Right.Address; });
  for (const auto &[Start, Run] : Pages_) {
    if (Run.Owner == Owner && !Run.Pool) {
      Records.push_back({Start, Run.Pages * kPageSize, Run.Type, true});
    }
  }
  return Records;
}

// Only reports; nothing is freed. The result counts allocations, not pages: two pool blocks and
// one run of five pages print as "2 pool blocks" and "5 pages" but return 3.
UINTN Memory::ReportLeaks(EFI_HANDLE Image)
{
  const std::vector<Record> Records = RecordsOf(Image);
  if (Records.empty()) {
    return 0;
  }
  UINT64 Blocks = 0;
  UINT64 Bytes = 0;
  UINT64 Pages = 0;
  for (const Record &Entry : Records) {
    if (Entry.IsPages) {
      Pages += Entry.Size / kPageSize;
      continue;
    }
    Blocks++;
    Bytes += Entry.Size;
  }
  std::string Name = Board_.Images().NameOf(Image);
  // An unknown handle has no name, so its pointer value stands in.
  if (Name.empty()) {
    char Handle[32];
    std::snprintf(Handle, sizeof(Handle), "image %p", Image);
    Name = Handle;
  }
  std::fprintf(stderr, "hostboard: %s still holds %s (%llu bytes) and %s\n", Name.c_str(),
               Plural(Blocks, "pool block").c_str(), static_cast<unsigned long long>(Bytes),
               Plural(Pages, "page").c_str());
  return Records.size();
}

} // namespace Host
