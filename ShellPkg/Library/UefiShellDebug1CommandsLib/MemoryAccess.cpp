// Direct memory access for dmem and mm: only what the memory map calls memory is touched,
// so an address nothing backs is an error instead of a data abort.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

BOOLEAN IsMemoryType(UINT32 Type)
{
  return Type != EfiMemoryMappedIO && Type != EfiMemoryMappedIOPortSpace;
}

// The end of the run of memory descriptors that holds Address, or Address when none does.
UINT64 MemoryRunEnd(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, UINT64 Address)
{
  UINT64 End = Address;
  BOOLEAN Grown = TRUE;
  while (Grown) {
    Grown = FALSE;
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map + Offset);
      const UINT64 Start = Descriptor->PhysicalStart;
      const UINT64 Bytes = Descriptor->NumberOfPages * EFI_PAGE_SIZE;
      if (!IsMemoryType(Descriptor->Type) || Bytes == 0 || End < Start || End - Start >= Bytes) {
        continue;
      }
      End = Start + Bytes;
      Grown = TRUE;
    }
  }
  return End;
}

} // namespace

BOOLEAN EFIAPI IsMappedMemory(UINT64 Address, UINT64 Size)
{
  if (Size == 0) {
    Size = 1;
  }
  if (Address + Size < Address || Address + Size == 0) {
    return FALSE;
  }
  UINTN MapSize = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  if (gBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  MapSize += 1024;
  auto *Map = static_cast<UINT8 *>(PoolAllocZeroed(MapSize));
  if (Map == NULL) {
    return FALSE;
  }
  BOOLEAN Mapped = FALSE;
  if (!EFI_ERROR(gBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                   &Version)) &&
      DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    const UINT64 End = MemoryRunEnd(Map, MapSize, DescriptorSize, Address);
    Mapped = End - Address >= Size;
  }
  PoolFree(Map);
  return Mapped;
}

// Free pages are poisoned for the address sanitizer; this copy reads any memory.
__attribute__((no_sanitize("address"))) VOID EFIAPI ReadMappedMemory(VOID *Buffer, UINT64 Address, UINTN Size)
{
  const volatile UINT8 *Source = reinterpret_cast<const volatile UINT8 *>(UINTN(Address));
  UINT8 *Target = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Size; Index++) {
    Target[Index] = Source[Index];
  }
}

__attribute__((no_sanitize("address"))) VOID EFIAPI WriteMappedMemory(UINT64 Address, const VOID *Buffer, UINTN Size)
{
  volatile UINT8 *Target = reinterpret_cast<volatile UINT8 *>(UINTN(Address));
  const UINT8 *Source = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Size; Index++) {
    Target[Index] = Source[Index];
  }
}
