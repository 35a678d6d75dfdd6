// Pool blocks carved out of pages of the board's page heap.
//
// Small blocks share chunks of pages, one chunk per memory type and size class; a block
// past the largest class has a page run of its own. What the allocator knows of a block
// (size, owner, whether it is live) is kept apart from the block, so firmware that writes
// past its buffer cannot corrupt it, and a pointer is found in constant time from the
// page it lies in. In a sanitizer build every block is bounded by poisoned red zones and
// a freed block stays poisoned in a quarantine for a while before it is used again.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Host {

class PagePool {
public:
  // Where the pool's pages come from: Claim returns the start of Pages new pages of Type
  // (0 when none are free); Release gives them back.
  struct PageSource {
    virtual UINT64 ClaimPoolPages(UINT64 Pages, UINT32 Type) = 0;
    virtual void ReleasePoolPages(UINT64 Start, UINT64 Pages) = 0;

  protected:
    ~PageSource() = default;
  };

  struct Block {
    UINT64 Address;
    UINT64 Size; // as asked for
    UINT32 Type;
    EFI_HANDLE Owner;
  };

  PagePool(PageSource &Source, UINT64 HeapBase, UINT64 HeapPages);
  PagePool(const PagePool &) = delete;
  PagePool &operator=(const PagePool &) = delete;

  // A new block of Size bytes, 16-byte aligned; nullptr when no pages are left.
  void *Allocate(UINT32 Type, UINT64 Size, EFI_HANDLE Owner);
  // False, changing nothing, when Buffer is not the start of a live block.
  bool Free(const void *Buffer);
  bool SetOwner(const void *Buffer, EFI_HANDLE Owner);
  // True when [Start, End) lies inside one live block.
  bool IsInsideBlock(UINT64 Start, UINT64 End) const;
  // Every live block, in no particular order.
  std::vector<Block> LiveBlocks() const;

private:
  struct Slot {
    UINT64 Size; // kNoBlock when the slot holds no live block
    EFI_HANDLE Owner;
  };
  struct Chunk {
    UINT64 Start = 0;
    UINT64 Pages = 0;
    UINT32 Type = 0;
    UINT32 Class = 0;
    UINT64 Stride = 0;   // from one block's start to the next
    UINT64 Capacity = 0; // bytes a block of the chunk may use
    UINT32 Held = 0;     // live and quarantined blocks
    std::vector<Slot> Slots;
    std::vector<UINT32> FreeSlots; // taken from the back
  };
  struct TypeBins {
    UINT32 Type;
    // Per size class, the chunks with a free slot.
    std::vector<std::vector<UINT32>> WithRoom;
  };
  struct Location {
    UINT32 ChunkId;
    UINT32 SlotIndex;
  };

  static constexpr UINT64 kNoBlock = ~0ULL;

  TypeBins &BinsOf(UINT32 Type);
  bool NewChunk(UINT32 Type, UINT32 Class, UINT32 &Id);
  void *AllocateLarge(UINT32 Type, UINT64 Size, EFI_HANDLE Owner);
  UINT32 StoreChunk(Chunk &&C);
  void DropChunk(UINT32 Id);
  UINT64 AddressOf(const Chunk &C, UINT32 SlotIndex) const;
  const Chunk *ChunkAt(UINT64 Address, UINT32 &Id) const;
  bool Locate(const void *Buffer, Location &Found) const;
  void ReturnSlot(Location At);

  PageSource &Source_;
  UINT64 HeapBase_;
  std::vector<UINT32> PageChunk_; // per heap page: chunk id + 1, 0 when no chunk
  std::vector<Chunk> Chunks_;
  std::vector<UINT32> UnusedIds_;
  std::vector<TypeBins> Bins_;
  size_t LastBins_ = 0;
  std::deque<Location> Quarantine_;
  UINT64 QuarantineBytes_ = 0;
};

} // namespace Host
