/*
 * Serves small blocks from per-type, per-class chunks of equal slots and gives each larger block a
 * chunk with a single slot. Allocate takes the first free slot of the first chunk in the class's
 * room list, claiming pages from the source only when that list is empty. Free goes the other way:
 * PageChunk_ leads from the address to the chunk, a multiplication to the slot, and ReturnSlot
 * relinks the slot or gives the pages back. Chunks refer to each other by id, because Chunks_ may
 * move its elements when it grows.
 */
#include "PagePool.h"

#include "AddressSanitizer.h"

#include <algorithm>
#include <array>

namespace Host {

namespace {

constexpr UINT64 kPageSize = 4096;
constexpr UINT64 kAlignment = 16;

// Block capacities of the size classes: steps of 16 bytes to 128, then four steps per
// doubling. Larger blocks get page runs of their own.
constexpr UINT32 kCapacities[] = {16,   32,   48,    64,    80,    96,    112,   128,   160,   192,
                                  224,  256,  320,   384,   448,   512,   640,   768,   896,   1024,
                                  1280, 1536, 1792,  2048,  2560,  3072,  3584,  4096,  5120,  6144,
                                  7168, 8192, 10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};
constexpr UINT32 kClassCount = PagePool::kClassCount;
static_assert(sizeof(kCapacities) / sizeof(kCapacities[0]) == kClassCount);
// The largest size still served from a shared chunk; one byte more goes to AllocateLarge.
constexpr UINT64 kLargestSmall = kCapacities[kClassCount - 1];
// One past the last real class, so it must never index kCapacities or TypeBins::Classes.
constexpr UINT32 kLargeClass = kClassCount;
constexpr UINT64 kChunkBytes = 64 * 1024;
constexpr UINT64 kMinSlotsPerChunk = 8;

// The class of each size in steps of 16 bytes.
constexpr auto kClassOfUnits = [] {
  std::array<UINT8, kLargestSmall / kAlignment + 1> Table{};
  UINT32 Class = 0;
  for (UINT64 Units = 0; Units < Table.size(); Units++) {
    // Class only moves forward, as both sizes and capacities ascend. A request of 130 bytes rounds
    // up to 9 units, 144 bytes, and so gets class 8 with capacity 160.
    while (kCapacities[Class] < Units * kAlignment) {
      Class++;
    }
    Table[Units] = static_cast<UINT8>(Class);
  }
  return Table;
}();

#if defined(HOST_ASAN)
// Poisoned bytes before each block (the first of a chunk) and after each one.
constexpr UINT64 kRedZone = 16;
constexpr UINT64 kQuarantineLimit = 16ULL * 1024 * 1024;
#else
constexpr UINT64 kRedZone = 0;
#endif

constexpr UINT64 RoundUp(UINT64 Value, UINT64 Alignment)
{
  // Holds only for an Alignment that is a power of two.
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

constexpr UINT64 PagesOfClass(UINT32 Class)
{
  // At least 64 KiB, or more where eight slots need it. Without red zones, capacity 8192 still
  // fits in 16 pages, while 10240 takes 20 and 32768 takes 64.
  return RoundUp(std::max(kChunkBytes, kRedZone + kMinSlotsPerChunk * (kCapacities[Class] + kRedZone)), kPageSize) /
         kPageSize;
}

// A slot is found from its offset in the chunk by a multiplication: for offsets and
// strides below 2^20 the product with the rounded-up reciprocal of the stride, shifted,
// is exactly the quotient.
constexpr unsigned kReciprocalShift = 40;
constexpr UINT64 kReciprocalRange = 1ULL << 20;
static_assert(PagesOfClass(kClassCount - 1) * kPageSize <= kReciprocalRange, "chunk offsets must stay in range");

constexpr UINT64 ReciprocalOf(UINT64 Stride)
{
  // Rounding up keeps exact multiples from falling into the slot before. For stride 48 this gives
  // 22906492246: offset 95 yields slot 1 and offset 96 yields slot 2.
  return ((1ULL << kReciprocalShift) + Stride - 1) / Stride;
}

void *PointerOf(UINT64 Address)
{
  return reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
}

} // namespace

PagePool::PagePool(PageSource &Source, UINT64 HeapBase, UINT64 HeapPages)
    : Source_(Source), HeapBase_(HeapBase), PageChunk_(HeapPages, 0)
{
}

PagePool::TypeBins &PagePool::BinsOf(UINT32 Type)
{
  if (Type < kDirectTypes && DirectBins_[Type] != nullptr) {
    return *DirectBins_[Type];
  }
  return OtherBinsOf(Type);
}

PagePool::TypeBins &PagePool::OtherBinsOf(UINT32 Type)
{
  // Types without a direct entry are searched linearly, so the last one used is remembered for
  // runs of requests of the same type.
  if (LastOther_ != nullptr && LastOther_->Type == Type) {
    return *LastOther_;
  }
  for (const auto &Bins : AllBins_) {
    if (Bins->Type == Type) {
      LastOther_ = Bins.get();
      return *LastOther_;
    }
  }
  // Each TypeBins is allocated on its own, so the pointers kept in chunks and DirectBins_ stay
  // valid when AllBins_ grows.
  AllBins_.push_back(std::make_unique<TypeBins>(TypeBins{Type, {}}));
  TypeBins &Made = *AllBins_.back();
  if (Type < kDirectTypes) {
    DirectBins_[Type] = &Made;
  } else {
    LastOther_ = &Made;
  }
  return Made;
}

UINT32 PagePool::StoreChunk(Chunk &&C)
{
  UINT32 Id;
  if (!UnusedIds_.empty()) {
    Id = UnusedIds_.back();
    UnusedIds_.pop_back();
    Chunks_[Id] = std::move(C);
  } else {
    Id = static_cast<UINT32>(Chunks_.size());
    Chunks_.push_back(std::move(C));
  }
  const Chunk &Stored = Chunks_[Id];
  const UINT64 First = (Stored.Start - HeapBase_) / kPageSize;
  // Stored as id + 1 because 0 marks a page without a chunk. Every page is marked, so an address
  // anywhere in the chunk finds it.
  std::fill_n(PageChunk_.begin() + First, Stored.Pages, Id + 1);
  HOST_POISON(PointerOf(Stored.Start), Stored.Pages * kPageSize);
  return Id;
}

void PagePool::DropChunk(UINT32 Id)
{
  Chunk &C = Chunks_[Id];
  const UINT64 First = (C.Start - HeapBase_) / kPageSize;
  std::fill_n(PageChunk_.begin() + First, C.Pages, 0);
  // The source needs Start and Pages, so this comes before the reset. A chunk that was in a room
  // list must be unlinked by now, since its links are lost too.
  Source_.ReleasePoolPages(C.Start, C.Pages);
  // Frees the slot table and leaves Held at 0, which makes LiveBlocks pass over the unused entry.
  C = Chunk{};
  UnusedIds_.push_back(Id);
}

void PagePool::LinkRoom(Room &R, UINT32 Id)
{
  Chunk &C = Chunks_[Id];
  C.PreviousRoom = kNone;
  C.NextRoom = R.Head;
  if (R.Head != kNone) {
    Chunks_[R.Head].PreviousRoom = Id;
  }
  R.Head = Id;
}

void PagePool::UnlinkRoom(Room &R, UINT32 Id)
{
  Chunk &C = Chunks_[Id];
  if (C.PreviousRoom != kNone) {
    Chunks_[C.PreviousRoom].NextRoom = C.NextRoom;
  } else {
    R.Head = C.NextRoom;
  }
  if (C.NextRoom != kNone) {
    Chunks_[C.NextRoom].PreviousRoom = C.PreviousRoom;
  }
  C.PreviousRoom = kNone;
  C.NextRoom = kNone;
}

UINT32 PagePool::NewChunk(TypeBins &Bins, UINT32 Class)
{
  Chunk C;
  C.Bins = &Bins;
  C.Type = Bins.Type;
  C.Class = Class;
  C.Capacity = kCapacities[Class];
  C.Stride = C.Capacity + kRedZone;
  C.Reciprocal = ReciprocalOf(C.Stride);
  C.Pages = PagesOfClass(Class);
  C.Start = Source_.ClaimPoolPages(C.Pages, Bins.Type);
  // Nothing has been stored or linked yet, so a failed claim needs no undoing.
  if (C.Start == 0) {
    return kNone;
  }
  C.First = C.Start + kRedZone;
  // What is left after the last whole slot stays unused: 64 KiB at stride 48 gives 1365 slots and
  // 16 spare bytes. SlotAt rejects addresses there because their index is past the table.
  const UINT64 Count = (C.Pages * kPageSize - kRedZone) / C.Stride;
  C.Slots.resize(Count);
  // The lowest address is handed out first.
  for (UINT64 Index = 0; Index < Count; Index++) {
    C.Slots[Index] = Slot{kNoBlock, nullptr, Index + 1 < Count ? static_cast<UINT32>(Index + 1) : kNone};
  }
  C.FreeHead = 0;
  const UINT32 Id = StoreChunk(std::move(C));
  LinkRoom(Bins.Classes[Class], Id);
  return Id;
}

void *PagePool::AllocateLarge(UINT32 Type, UINT64 Size, EFI_HANDLE Owner)
{
  Chunk C;
  C.Type = Type;
  C.Class = kLargeClass;
  // Leaves space for a red zone at both ends. Without them, 40000 bytes take 10 pages and the
  // capacity is 40960.
  C.Pages = RoundUp(Size + 2 * kRedZone, kPageSize) / kPageSize;
  C.Stride = C.Pages * kPageSize - kRedZone;
  C.Capacity = C.Stride - kRedZone;
  // Reciprocal 0: every offset falls in the one slot.
  C.Start = Source_.ClaimPoolPages(C.Pages, Type);
  if (C.Start == 0) {
    return nullptr;
  }
  C.First = C.Start + kRedZone;
  C.Slots.assign(1, Slot{Size, Owner, kNone});
  C.Held = 1;
  const UINT32 Id = StoreChunk(std::move(C));
  const UINT64 Address = Chunks_[Id].First;
  HOST_UNPOISON(PointerOf(Address), Size);
  return PointerOf(Address);
}

void *PagePool::Allocate(UINT32 Type, UINT64 Size, EFI_HANDLE Owner)
{
  // An empty block still has one byte, as a host allocation would.
  const UINT64 Usable = Size == 0 ? 1 : Size;
  if (Usable > kLargestSmall) {
    return AllocateLarge(Type, Usable, Owner);
  }
  const UINT32 Class = kClassOfUnits[(Usable + kAlignment - 1) / kAlignment];
  TypeBins &Bins = BinsOf(Type);
  Room &R = Bins.Classes[Class];
  UINT32 Id = R.Head;
  if (Id == kNone) {
    Id = NewChunk(Bins, Class);
    if (Id == kNone) {
      return nullptr;
    }
  }
  // Taken only after NewChunk, which may grow Chunks_ and would invalidate an earlier reference.
  Chunk &C = Chunks_[Id];
  const UINT32 Index = C.FreeHead;
  Slot &S = C.Slots[Index];
  C.FreeHead = S.NextFree;
  if (C.FreeHead == kNone) {
    // Only chunks with a free slot are listed, so the head of the list can be used without a
    // search.
    UnlinkRoom(R, Id);
  }
  // The empty chunk held back is in use again, so the next one to empty may take its place.
  if (C.Held == 0 && R.Spare == Id) {
    R.Spare = kNone;
  }
  C.Held++;
  // Records the size asked for, even 0; a live empty block still differs from kNoBlock.
  S = Slot{Size, Owner, kNone};
  const UINT64 Address = C.First + UINT64(Index) * C.Stride;
  HOST_UNPOISON(PointerOf(Address), Usable);
  return PointerOf(Address);
}

UINT32 PagePool::SlotAt(UINT64 Address, bool Exact, UINT32 &Id) const
{
  const UINT64 Page = (Address - HeapBase_) / kPageSize;
  // An address below the heap wraps in the subtraction above, and the first test here catches it
  // before Page is used.
  if (Address < HeapBase_ || Page >= PageChunk_.size() || PageChunk_[Page] == 0) {
    return kNone;
  }
  Id = PageChunk_[Page] - 1;
  const Chunk &C = Chunks_[Id];
  if (Address < C.First) {
    return kNone;
  }
  const UINT64 Offset = Address - C.First;
  const UINT64 Index = (Offset * C.Reciprocal) >> kReciprocalShift;
  // A large chunk's zero reciprocal gives index 0 for every offset, so the Exact test is what
  // limits a match to the block's start.
  if (Index >= C.Slots.size() || (Exact && Index * C.Stride != Offset) || C.Slots[Index].Size == kNoBlock) {
    return kNone;
  }
  return static_cast<UINT32>(Index);
}

void PagePool::ReturnSlot(UINT32 Id, UINT32 SlotIndex)
{
  Chunk &C = Chunks_[Id];
  C.Held--;
  // Must come before Bins is used, which stays null in a large chunk.
  if (C.Class == kLargeClass) {
    DropChunk(Id);
    return;
  }
  Room &R = C.Bins->Classes[C.Class];
  // A chunk without free slots was unlinked when it filled up; this slot brings it back.
  if (C.FreeHead == kNone) {
    LinkRoom(R, Id);
  }
  C.Slots[SlotIndex].NextFree = C.FreeHead;
  C.FreeHead = SlotIndex;
  if (C.Held != 0) {
    return;
  }
  // One empty chunk per class stays; a second goes back to the page heap.
  if (R.Spare == kNone) {
    R.Spare = Id;
    return;
  }
  UnlinkRoom(R, Id);
  DropChunk(Id);
}

bool PagePool::Free(const void *Buffer)
{
  UINT32 Id = 0;
  const UINT32 Index = SlotAt(reinterpret_cast<UINT64>(Buffer), true, Id);
  if (Index == kNone) {
    return false;
  }
  Chunk &C = Chunks_[Id];
  // From here SlotAt no longer finds the block, so freeing it a second time returns false, even
  // during quarantine.
  C.Slots[Index].Size = kNoBlock;
  C.Slots[Index].Owner = nullptr;
  HOST_POISON(PointerOf(C.First + UINT64(Index) * C.Stride), C.Capacity);
#if defined(HOST_ASAN)
  // Kept poisoned and unused for a while, so that a late use of it is reported.
  Quarantine_.push_back({Id, Index});
  QuarantineBytes_ += C.Capacity;
  while (QuarantineBytes_ > kQuarantineLimit) {
    const Location Oldest = Quarantine_.front();
    Quarantine_.pop_front();
    // Read before ReturnSlot, which may drop the chunk and reset its capacity to 0. A block larger
    // than the limit empties the whole queue, itself included.
    QuarantineBytes_ -= Chunks_[Oldest.ChunkId].Capacity;
    ReturnSlot(Oldest.ChunkId, Oldest.SlotIndex);
  }
#else
  ReturnSlot(Id, Index);
#endif
  return true;
}

bool PagePool::SetOwner(const void *Buffer, EFI_HANDLE Owner)
{
  UINT32 Id = 0;
  const UINT32 Index = SlotAt(reinterpret_cast<UINT64>(Buffer), true, Id);
  if (Index == kNone) {
    return false;
  }
  Chunks_[Id].Slots[Index].Owner = Owner;
  return true;
}

bool PagePool::IsInsideBlock(UINT64 Start, UINT64 End) const
{
  UINT32 Id = 0;
  const UINT32 Index = SlotAt(Start, false, Id);
  if (Index == kNone) {
    return false;
  }
  const Chunk &C = Chunks_[Id];
  // Compares with the size asked for, not the capacity: in a 100-byte block, a range ending at
  // byte 101 is refused although the slot holds 112.
  return End <= C.First + UINT64(Index) * C.Stride + C.Slots[Index].Size;
}

std::vector<PagePool::Block> PagePool::LiveBlocks() const
{
  std::vector<Block> Blocks;
  for (const Chunk &C : Chunks_) {
    if (C.Held == 0) {
      continue;
    }
    for (UINT32 Index = 0; Index < C.Slots.size(); Index++) {
      const Slot &S = C.Slots[Index];
      // Held also counts quarantined blocks, so a chunk that passes the test above may still
      // contain slots with no live block.
      if (S.Size != kNoBlock) {
        Blocks.push_back({C.First + UINT64(Index) * C.Stride, S.Size, C.Type, S.Owner});
      }
    }
  }
  return Blocks;
}

} // namespace Host
