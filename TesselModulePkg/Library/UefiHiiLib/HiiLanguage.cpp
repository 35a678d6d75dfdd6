// The languages of a package list.
#include <Library/HiiLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

// The first call, without a buffer, learns the size and the second fills the string. The caller
// owns the result and frees it with PoolFree; null stands for a null handle, a failed query or
// lack of memory.
CHAR8 *EFIAPI ListHiiLanguages(EFI_HII_HANDLE HiiHandle)
{
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gHiiStringProtocol->GetLanguages(gHiiStringProtocol, HiiHandle, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Languages = (CHAR8 *)PoolAllocZeroed(Size);
  if (Languages == NULL) {
    return nullptr;
  }
  Status = gHiiStringProtocol->GetLanguages(gHiiStringProtocol, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}
