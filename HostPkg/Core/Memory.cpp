#include "Memory.h"

#include "Board.h"

#include <cstdlib>

namespace Host {

Memory::Memory(Board &) {}
Memory::~Memory() = default;
void Memory::Install(EFI_BOOT_SERVICES &) {}
EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS Memory::GetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer)
{
  *Buffer = std::malloc(Size);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS Memory::FreePool(VOID *Buffer)
{
  std::free(Buffer);
  return EFI_SUCCESS;
}
UINTN Memory::ReportLeaks(EFI_HANDLE) { return 0; }
UINTN Memory::MapKey() const { return 0; }

} // namespace Host
