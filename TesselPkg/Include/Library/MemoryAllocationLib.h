// Pool allocation through the boot services. Every routine returns NULL on failure.
#pragma once

#include <Uefi.h>

VOID *EFIAPI PoolAllocOfType(EFI_MEMORY_TYPE PoolType, UINTN Size);
VOID *EFIAPI PoolAlloc(UINTN Size);
VOID *EFIAPI PoolAllocZeroedOfType(EFI_MEMORY_TYPE PoolType, UINTN Size);
VOID *EFIAPI PoolAllocZeroed(UINTN Size);
VOID *EFIAPI PoolAllocCopyOfType(EFI_MEMORY_TYPE PoolType, UINTN Size, const VOID *Source);
VOID *EFIAPI PoolAllocCopy(UINTN Size, const VOID *Source);
// A new zero-filled block of NewSize holding min(OldSize, NewSize) bytes of OldBuffer,
// which is freed. On failure OldBuffer is left to the caller.
VOID *EFIAPI PoolReallocOfType(EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID *EFIAPI PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID EFIAPI PoolFree(VOID *Buffer);
