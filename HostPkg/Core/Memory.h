// Pool and page memory by memory type, with a ledger per image.
//
// Pages come from a page heap reserved at a fixed address below 4 GiB, so that 32-bit
// pointers to tables placed there hold. Freed pages are zeroed (their host memory is
// given back) and, in a sanitizer build, poisoned until they are allocated again; pages
// the pool gives back are zeroed when AllocatePages takes them, so that the pool can
// take them again without the cost. Pool
// blocks lie in pages of the heap that the memory map shows with the pool's type, so an
// address in a pool block is memory of the map (PagePool).
#pragma once

#include "PagePool.h"

#include <Uefi.h>

#include <map>
#include <vector>

namespace Host {

class Board;

class Memory : private PagePool::PageSource {
public:
  static constexpr UINT64 kPageSize = SIZE_4KB;
  static constexpr UINT64 kHeapBase = 0x40000000;
  static constexpr UINT64 kHeapSize = 256ULL * SIZE_1MB;
  // Every memory map descriptor takes this many bytes; callers step by it.
  static constexpr UINTN kDescriptorSize = 48;

  explicit Memory(Board &B);
  ~Memory();
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;
  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
                          UINT32 *DescriptorVersion);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);

  // The key GetMemoryMap returns now; it changes with every allocation and free.
  UINTN MapKey() const { return MapKey_; }

  // Reports on the host's standard error what Image still holds and returns the number
  // of pool blocks and page runs left. Nothing is freed: ownership may have been handed
  // over; the board's destructor releases everything.
  UINTN ReportLeaks(EFI_HANDLE Image);

  // One outstanding allocation: a pool block (Pages 0) or a run of pages.
  struct Record {
    UINT64 Address;
    UINT64 Size; // bytes
    UINT32 Type; // the memory type it was allocated with
    bool IsPages;
  };
  // Makes Owner the holder of a pool block that another image allocated and handed to it
  // (exit data), or of the page run that starts at Buffer (a loaded image's pages);
  // nothing happens for what is neither.
  void HandOver(const VOID *Buffer, EFI_HANDLE Owner);

  // What Owner still holds, pool blocks first, each group by address.
  std::vector<Record> RecordsOf(EFI_HANDLE Owner) const;

  static bool IsValidType(UINT32 Type);

  // TRUE when every byte of [Address, Address + Size) is memory the firmware may touch
  // through a pointer: inside one live pool block, in allocated pages, or in a RAM window
  // mapped at its own address. Devices check the buffers they are handed with it, so an
  // address typed at the prompt is refused, never dereferenced, when nothing backs it.
  bool IsBackedRange(const void *Address, UINT64 Size) const;

  // While it lives, what is allocated is charged to the image whose code the boot service
  // returns to (ReturnAddress), else to the current image: a block the shell's code takes
  // while called back by an application it runs is the shell's. Boot-service entry points
  // that allocate for their caller hold one.
  class CallerCharge {
  public:
    CallerCharge(Board &B, const void *ReturnAddress);
    ~CallerCharge();
    CallerCharge(const CallerCharge &) = delete;
    CallerCharge &operator=(const CallerCharge &) = delete;

  private:
    Memory &Memory_;
    EFI_HANDLE Previous_;
  };

private:
  struct PageRun {
    UINT64 Pages;
    UINT32 Type;
    EFI_HANDLE Owner;
    bool Pool = false; // holds pool blocks: no image's pages, never freed by FreePages
  };
  struct MapEntry {
    UINT64 Start;
    UINT64 Pages;
    UINT32 Type;
  };

  EFI_HANDLE CurrentOwner() const;
  // The highest free run start that fits Pages pages and ends at or below Limit
  // (inclusive); 0 when none does.
  UINT64 FindTopDown(UINT64 Pages, UINT64 Limit) const;
  bool IsFree(UINT64 Start, UINT64 Pages) const;
  // True when AllocatePages took every page of the range.
  bool IsAllocated(UINT64 Start, UINT64 Pages) const;
  void ClaimPages(UINT64 Start, UINT64 Pages, UINT32 Type, bool Pool = false);
  UINT64 ClaimPoolPages(UINT64 Pages, UINT32 Type) override;
  void ReleasePoolPages(UINT64 Start, UINT64 Pages) override;
  void ReleaseHostPages(UINT64 Start, UINT64 Pages);
  // Takes [Start, Start + Pages pages) out of the pool's unzeroed pages, zeroing them
  // when Zero.
  void TakeUnzeroed(UINT64 Start, UINT64 Pages, bool Zero);
  std::vector<MapEntry> BuildMap() const;

  Board &Board_;
  void *Heap_ = nullptr;
  std::map<UINT64, PageRun> Pages_; // by start address
  // Free pages the pool gave back whose host memory still holds their bytes, by start:
  // the pool takes them again as they are, AllocatePages zeroes them first.
  std::map<UINT64, UINT64> Unzeroed_;
  UINT64 UnzeroedPages_ = 0;
  PagePool Pool_;
  UINTN MapKey_ = 1;
  // Owners are known once the board's services all exist.
  bool Installed_ = false;
  // The image a boot service in progress allocates for; null for the current image.
  EFI_HANDLE Caller_ = nullptr;
};

} // namespace Host
