// Pool and page memory by memory type, with a ledger per image.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

class Memory {
public:
  explicit Memory(Board &B);
  ~Memory();
  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                          UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);

  // The key GetMemoryMap last returned; it changes with every allocation and free.
  UINTN MapKey() const;
  // Reports (on the host's standard error) and releases what Image still holds; returns
  // the number of blocks that were left.
  UINTN ReportLeaks(EFI_HANDLE Image);
};

} // namespace Host
