// Pool allocation through the boot services.
#include <Library/MemoryAllocationLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The source is checked before anything is allocated, so a refused source leaves no block behind.
VOID *InternalAllocateCopyPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize, const VOID *Buffer)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1));
  // clang-format on
  // Past a failed check there is nothing sound to copy from.
  if (Buffer == NULL || (AllocationSize != 0 && (AllocationSize - 1) > (MAX_ADDRESS - (UINTN)Buffer))) {
    return nullptr;
  }
  VOID *Memory = PoolAllocOfType(PoolType, AllocationSize);
  if (Memory == NULL) {
    return nullptr;
  }
  return CopyBuffer(Memory, Buffer, AllocationSize);
}

} // namespace

VOID *EFIAPI PoolAllocOfType(EFI_MEMORY_TYPE PoolType, UINTN Size)
{
  VOID *Memory = nullptr;
  const EFI_STATUS Status = gBS->AllocatePool(PoolType, Size, &Memory);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Memory;
}

VOID *EFIAPI PoolAlloc(UINTN Size)
{
  return PoolAllocOfType(EfiBootServicesData, Size);
}

VOID *EFIAPI PoolAllocZeroedOfType(EFI_MEMORY_TYPE PoolType, UINTN Size)
{
  VOID *Memory = PoolAllocOfType(PoolType, Size);
  if (Memory == NULL) {
    return nullptr;
  }
  return ZeroBuffer(Memory, Size);
}

VOID *EFIAPI PoolAllocZeroed(UINTN Size)
{
  return PoolAllocZeroedOfType(EfiBootServicesData, Size);
}

VOID *EFIAPI PoolAllocCopyOfType(EFI_MEMORY_TYPE PoolType, UINTN Size, const VOID *Source)
{
  return InternalAllocateCopyPool(PoolType, Size, Source);
}

VOID *EFIAPI PoolAllocCopy(UINTN Size, const VOID *Source)
{
  return InternalAllocateCopyPool(EfiBootServicesData, Size, Source);
}

VOID *EFIAPI PoolReallocOfType(EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer)
{
  // Allocating comes first, so on failure the old block is untouched and still the caller's.
  VOID *NewBuffer = PoolAllocZeroedOfType(PoolType, NewSize);
  if (NewBuffer == NULL) {
    return nullptr;
  }
  if (OldBuffer != NULL) {
    // Growing from 8 to 16 copies 8 bytes and leaves 8 zeroed; shrinking from 16 to 8 copies 8.
    // The old block is freed afterwards, so the caller must drop its pointer.
    CopyBuffer(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
    PoolFree(OldBuffer);
  }
  return NewBuffer;
}

VOID *EFIAPI PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer)
{
  return PoolReallocOfType(EfiBootServicesData, OldSize, NewSize, OldBuffer);
}

VOID EFIAPI PoolFree(VOID *Buffer)
{
  // Null is not filtered out here; the pointer goes to the firmware as it is, and a refusal is
  // reported through the assertion.
  const EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}
