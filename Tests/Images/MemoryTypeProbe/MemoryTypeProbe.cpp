// Keeps two runs of pages of an OEM memory type (three pages and two) with a free page
// between them, so the memory map has a type without a name in two descriptors.
#include <Uefi.h>

namespace {

constexpr UINT32 kOemMemoryType = 0x70000001;

} // namespace

EFI_STATUS EFIAPI MemoryTypeProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  const auto Type = EFI_MEMORY_TYPE(kOemMemoryType);
  EFI_PHYSICAL_ADDRESS First = 0;
  EFI_STATUS Status = Bs->AllocatePages(AllocateAnyPages, Type, 3, &First);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Wholly below the page under the first run, so at least that page lies between.
  EFI_PHYSICAL_ADDRESS Second = First - EFI_PAGE_SIZE - 1;
  return Bs->AllocatePages(AllocateMaxAddress, Type, 2, &Second);
}
