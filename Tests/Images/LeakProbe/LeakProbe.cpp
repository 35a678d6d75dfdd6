// Takes one pool block of kLeakBytes bytes and returns without freeing it, so the board's
// report of what an ended image still holds has something to name.
#include <Uefi.h>

namespace {

constexpr UINTN kLeakBytes = 24;

} // namespace

EFI_STATUS EFIAPI LeakProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  VOID *Block = nullptr;
  return SystemTable->BootServices->AllocatePool(EfiBootServicesData, kLeakBytes, &Block);
}
