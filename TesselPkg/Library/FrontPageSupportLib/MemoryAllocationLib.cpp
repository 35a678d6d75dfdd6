// Whole memory pages.
#include <Library/FrontPageSupportLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Takes whole pages from boot services and gives them back; a zero count or a failed allocation
// yields null, and callers keep the page count because PagesFree needs it.
VOID *EFIAPI PagesAllocOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages)
{
  if (Pages == 0) {
    return nullptr;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory))) {
    return nullptr;
  }
  return reinterpret_cast<VOID *>(static_cast<UINTN>(Memory));
}

VOID *EFIAPI PagesAllocReserved(UINTN Pages)
{
  return PagesAllocOfType(EfiReservedMemoryType, Pages);
}

VOID EFIAPI PagesFree(VOID *Buffer, UINTN Pages)
{
  ASSERT(Pages != 0);
  EFI_STATUS Status = gBS->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<UINTN>(Buffer)), Pages);
  // A refused free can only be asserted, since no status is returned.
  ASSERT_EFI_ERROR(Status);
}
