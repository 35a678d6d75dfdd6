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
constexpr UINT32 kClassCount = sizeof(kCapacities) / sizeof(kCapacities[0]);
constexpr UINT64 kLargestSmall = kCapacities[kClassCount - 1];
constexpr UINT32 kLargeClass = kClassCount;
constexpr UINT64 kChunkBytes = 64 * 1024;
constexpr UINT64 kMinSlotsPerChunk = 8;

// The class of each size in steps of 16 bytes.
constexpr auto kClassOfUnits = [] {
  std::array<UINT8, kLargestSmall / kAlignment + 1> Table{};
  UINT32 Class = 0;
  for (UINT64 Units = 0; Units < Table.size(); Units++) {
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
  return (Value + Alignment - 1) & ~(Alignment - 1);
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
  if (LastBins_ < Bins_.size() && Bins_[LastBins_].Type == Type) {
    return Bins_[LastBins_];
  }
  for (size_t Index = 0; Index < Bins_.size(); Index++) {
    if (Bins_[Index].Type == Type) {
      LastBins_ = Index;
      return Bins_[Index];
    }
  }
  Bins_.push_back({Type, std::vector<std::vector<UINT32>>(kClassCount)});
  LastBins_ = Bins_.size() - 1;
  return Bins_.back();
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
  std::fill_n(PageChunk_.begin() + First, Stored.Pages, Id + 1);
  HOST_POISON(PointerOf(Stored.Start), Stored.Pages * kPageSize);
  return Id;
}

void PagePool::DropChunk(UINT32 Id)
{
  Chunk &C = Chunks_[Id];
  const UINT64 First = (C.Start - HeapBase_) / kPageSize;
  std::fill_n(PageChunk_.begin() + First, C.Pages, 0);
  Source_.ReleasePoolPages(C.Start, C.Pages);
  C = Chunk{};
  UnusedIds_.push_back(Id);
}

bool PagePool::NewChunk(UINT32 Type, UINT32 Class, UINT32 &Id)
{
  Chunk C;
  C.Type = Type;
  C.Class = Class;
  C.Capacity = kCapacities[Class];
  C.Stride = C.Capacity + kRedZone;
  C.Pages = RoundUp(std::max(kChunkBytes, kRedZone + kMinSlotsPerChunk * C.Stride), kPageSize) / kPageSize;
  C.Start = Source_.ClaimPoolPages(C.Pages, Type);
  if (C.Start == 0) {
    return false;
  }
  const UINT64 Count = (C.Pages * kPageSize - kRedZone) / C.Stride;
  C.Slots.assign(Count, Slot{kNoBlock, nullptr});
  C.FreeSlots.resize(Count);
  // The lowest address is handed out first.
  for (UINT64 Index = 0; Index < Count; Index++) {
    C.FreeSlots[Index] = static_cast<UINT32>(Count - 1 - Index);
  }
  Id = StoreChunk(std::move(C));
  return true;
}

UINT64 PagePool::AddressOf(const Chunk &C, UINT32 SlotIndex) const
{
  return C.Start + kRedZone + UINT64(SlotIndex) * C.Stride;
}

void *PagePool::AllocateLarge(UINT32 Type, UINT64 Size, EFI_HANDLE Owner)
{
  Chunk C;
  C.Type = Type;
  C.Class = kLargeClass;
  C.Pages = RoundUp(Size + 2 * kRedZone, kPageSize) / kPageSize;
  C.Stride = C.Pages * kPageSize - kRedZone;
  C.Capacity = C.Stride - kRedZone;
  C.Start = Source_.ClaimPoolPages(C.Pages, Type);
  if (C.Start == 0) {
    return nullptr;
  }
  C.Slots.assign(1, Slot{Size, Owner});
  C.Held = 1;
  const UINT32 Id = StoreChunk(std::move(C));
  const UINT64 Address = AddressOf(Chunks_[Id], 0);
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
  std::vector<UINT32> &Room = BinsOf(Type).WithRoom[Class];
  if (Room.empty()) {
    UINT32 Id = 0;
    if (!NewChunk(Type, Class, Id)) {
      return nullptr;
    }
    Room.push_back(Id);
  }
  Chunk &C = Chunks_[Room.back()];
  const UINT32 Index = C.FreeSlots.back();
  C.FreeSlots.pop_back();
  if (C.FreeSlots.empty()) {
    Room.pop_back();
  }
  C.Held++;
  C.Slots[Index] = Slot{Size, Owner};
  const UINT64 Address = AddressOf(C, Index);
  HOST_UNPOISON(PointerOf(Address), Usable);
  return PointerOf(Address);
}

const PagePool::Chunk *PagePool::ChunkAt(UINT64 Address, UINT32 &Id) const
{
  if (Address < HeapBase_ || (Address - HeapBase_) / kPageSize >= PageChunk_.size()) {
    return nullptr;
  }
  const UINT32 Entry = PageChunk_[(Address - HeapBase_) / kPageSize];
  if (Entry == 0) {
    return nullptr;
  }
  Id = Entry - 1;
  return &Chunks_[Id];
}

bool PagePool::Locate(const void *Buffer, Location &Found) const
{
  const UINT64 Address = reinterpret_cast<UINT64>(Buffer);
  UINT32 Id = 0;
  const Chunk *C = ChunkAt(Address, Id);
  if (C == nullptr || Address < C->Start + kRedZone) {
    return false;
  }
  const UINT64 Offset = Address - C->Start - kRedZone;
  if (Offset % C->Stride != 0 || Offset / C->Stride >= C->Slots.size()) {
    return false;
  }
  const UINT32 Index = static_cast<UINT32>(Offset / C->Stride);
  if (C->Slots[Index].Size == kNoBlock) {
    return false;
  }
  Found = {Id, Index};
  return true;
}

void PagePool::ReturnSlot(Location At)
{
  Chunk &C = Chunks_[At.ChunkId];
  C.Held--;
  if (C.Class == kLargeClass) {
    DropChunk(At.ChunkId);
    return;
  }
  C.FreeSlots.push_back(At.SlotIndex);
  std::vector<UINT32> &Room = BinsOf(C.Type).WithRoom[C.Class];
  if (C.FreeSlots.size() == 1) {
    Room.push_back(At.ChunkId);
  }
  // An empty chunk goes back to the page heap unless it is the class's only room.
  if (C.Held == 0 && Room.size() > 1) {
    Room.erase(std::find(Room.begin(), Room.end(), At.ChunkId));
    DropChunk(At.ChunkId);
  }
}

bool PagePool::Free(const void *Buffer)
{
  Location At{};
  if (!Locate(Buffer, At)) {
    return false;
  }
  Chunk &C = Chunks_[At.ChunkId];
  C.Slots[At.SlotIndex] = Slot{kNoBlock, nullptr};
  HOST_POISON(PointerOf(AddressOf(C, At.SlotIndex)), C.Capacity);
#if defined(HOST_ASAN)
  // Kept poisoned and unused for a while, so that a late use of it is reported.
  Quarantine_.push_back(At);
  QuarantineBytes_ += C.Capacity;
  while (QuarantineBytes_ > kQuarantineLimit) {
    const Location Oldest = Quarantine_.front();
    Quarantine_.pop_front();
    QuarantineBytes_ -= Chunks_[Oldest.ChunkId].Capacity;
    ReturnSlot(Oldest);
  }
#else
  ReturnSlot(At);
#endif
  return true;
}

bool PagePool::SetOwner(const void *Buffer, EFI_HANDLE Owner)
{
  Location At{};
  if (!Locate(Buffer, At)) {
    return false;
  }
  Chunks_[At.ChunkId].Slots[At.SlotIndex].Owner = Owner;
  return true;
}

bool PagePool::IsInsideBlock(UINT64 Start, UINT64 End) const
{
  UINT32 Id = 0;
  const Chunk *C = ChunkAt(Start, Id);
  if (C == nullptr || Start < C->Start + kRedZone) {
    return false;
  }
  const UINT64 Index = (Start - C->Start - kRedZone) / C->Stride;
  if (Index >= C->Slots.size() || C->Slots[Index].Size == kNoBlock) {
    return false;
  }
  const UINT64 Block = AddressOf(*C, static_cast<UINT32>(Index));
  return End <= Block + C->Slots[Index].Size;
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
      if (S.Size != kNoBlock) {
        Blocks.push_back({AddressOf(C, Index), S.Size, C.Type, S.Owner});
      }
    }
  }
  return Blocks;
}

} // namespace Host
