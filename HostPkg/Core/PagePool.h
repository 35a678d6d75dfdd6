// Pool blocks carved out of pages of the board's page heap.
//
// Small blocks share chunks of pages, one chunk per memory type and size class; a block
// past the largest class has a page run of its own. Allocating and freeing a small block
// take constant time: each chunk links its free slots, and the chunks with a free slot
// are linked per type and class. What the allocator knows of a block (size, owner,
// whether it is live) is kept apart from the block, so firmware that writes past its
// buffer cannot corrupt it, and a pointer is found in constant time from the page it
// lies in. In a sanitizer build every block is bounded by poisoned red zones and
// a freed block stays poisoned in a quarantine for a while before it is used again.
#pragma once

#include <Uefi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Host {

class PagePool {
public:
  // Size classes of the blocks that share chunks.
  static constexpr UINT32 kClassCount = 40;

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
  static constexpr UINT32 kNone = ~0U;
  static constexpr UINT64 kNoBlock = ~0ULL;

  struct Slot {
    UINT64 Size; // kNoBlock when the slot holds no live block
    EFI_HANDLE Owner;
    UINT32 NextFree; // the next free slot of the chunk while this one is free
  };
  // The chunks of one memory type and size class that have a free slot, linked through
  // the chunks, and one empty chunk kept back so that a class that empties and fills
  // again does not give its pages back and claim them anew each time.
  struct Room {
    UINT32 Head = kNone;
    UINT32 Spare = kNone;
  };
  struct TypeBins;
  struct Chunk {
    UINT64 Start = 0;
    UINT64 Pages = 0;
    UINT64 First = 0;      // the first block's address
    UINT64 Stride = 0;     // from one block's start to the next
    UINT64 Reciprocal = 0; // a block's offset times this, shifted, is its slot
    UINT64 Capacity = 0;   // bytes a block of the chunk may use
    TypeBins *Bins = nullptr;
    UINT32 Type = 0;
    UINT32 Class = 0;
    UINT32 Held = 0; // live and quarantined blocks
    UINT32 FreeHead = kNone;
    UINT32 PreviousRoom = kNone;
    UINT32 NextRoom = kNone;
    std::vector<Slot> Slots;
  };
  // The types below the OEM range have their bins found by index.
  static constexpr UINT32 kDirectTypes = EfiMaxMemoryType;
  struct TypeBins {
    UINT32 Type;
    std::array<Room, kClassCount> Classes; // per size class
  };
  struct Location {
    UINT32 ChunkId;
    UINT32 SlotIndex;
  };

  TypeBins &BinsOf(UINT32 Type);
  TypeBins &OtherBinsOf(UINT32 Type);
  UINT32 NewChunk(TypeBins &Bins, UINT32 Class);
  void *AllocateLarge(UINT32 Type, UINT64 Size, EFI_HANDLE Owner);
  UINT32 StoreChunk(Chunk &&C);
  void DropChunk(UINT32 Id);
  void LinkRoom(Room &R, UINT32 Id);
  void UnlinkRoom(Room &R, UINT32 Id);
  // The slot Address starts (Exact) or lies in; kNone when it is in no chunk's slot.
  UINT32 SlotAt(UINT64 Address, bool Exact, UINT32 &Id) const;
  void ReturnSlot(UINT32 Id, UINT32 SlotIndex);

  PageSource &Source_;
  UINT64 HeapBase_;
  std::vector<UINT32> PageChunk_; // per heap page: chunk id + 1, 0 when no chunk
  std::vector<Chunk> Chunks_;
  std::vector<UINT32> UnusedIds_;
  // Every type's bins; those of the types below the OEM range also by type.
  std::vector<std::unique_ptr<TypeBins>> AllBins_;
  std::array<TypeBins *, kDirectTypes> DirectBins_{};
  TypeBins *LastOther_ = nullptr;
  std::deque<Location> Quarantine_;
  UINT64 QuarantineBytes_ = 0;
};

} // namespace Host
