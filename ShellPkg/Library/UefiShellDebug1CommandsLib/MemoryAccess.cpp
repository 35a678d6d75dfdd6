// Memory access for dmem and mm: what the memory map calls memory directly, the rest through
// CPU I/O 2, so an address nothing backs is an error instead of a data abort.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

BOOLEAN IsMemoryType(UINT32 Type)
{
  return Type != EfiMemoryMappedIO && Type != EfiMemoryMappedIOPortSpace;
}

// A copy of the memory map; Map is NULL when it could not be read.
struct MEMORY_MAP_COPY {
  UINT8 *Map;
  UINTN Size;
  UINTN DescriptorSize;
};

MEMORY_MAP_COPY LoadMemoryMap(VOID)
{
  MEMORY_MAP_COPY Copy = {nullptr, 0, 0};
  UINTN Key = 0;
  UINT32 Version = 0;
  if (gBS->GetMemoryMap(&Copy.Size, nullptr, &Key, &Copy.DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) {
    return Copy;
  }
  Copy.Size += 1024;
  Copy.Map = static_cast<UINT8 *>(PoolAllocZeroed(Copy.Size));
  if (Copy.Map == NULL) {
    return Copy;
  }
  if (EFI_ERROR(gBS->GetMemoryMap(&Copy.Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Copy.Map), &Key,
                                  &Copy.DescriptorSize, &Version)) ||
      Copy.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    PoolFree(Copy.Map);
    Copy.Map = nullptr;
  }
  return Copy;
}

BOOLEAN IsDeviceType(UINT32 Type)
{
  return !IsMemoryType(Type);
}

BOOLEAN IsReservedType(UINT32 Type)
{
  return Type == EfiReservedMemoryType;
}

// TRUE when [Address, End) shares a byte with a descriptor whose type Matches.
BOOLEAN TouchesDescriptor(const MEMORY_MAP_COPY &Copy, UINT64 Address, UINT64 End, BOOLEAN (*Matches)(UINT32 Type))
{
  for (UINTN Offset = 0; Offset + Copy.DescriptorSize <= Copy.Size; Offset += Copy.DescriptorSize) {
    const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Copy.Map + Offset);
    const UINT64 Start = Descriptor->PhysicalStart;
    const UINT64 Bytes = Descriptor->NumberOfPages * EFI_PAGE_SIZE;
    if (Matches(Descriptor->Type) && Bytes != 0 && Address < Start + Bytes && Start < End) {
      return TRUE;
    }
  }
  return FALSE;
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
  const MEMORY_MAP_COPY Copy = LoadMemoryMap();
  if (Copy.Map == NULL) {
    return FALSE;
  }
  const UINT64 End = MemoryRunEnd(Copy.Map, Copy.Size, Copy.DescriptorSize, Address);
  PoolFree(Copy.Map);
  return End - Address >= Size;
}

EFI_STATUS EFIAPI AccessMemoryRange(BOOLEAN Read, UINT64 Address, UINTN UnitSize, UINTN Count, VOID *Buffer)
{
  const UINT64 Size = UINT64(UnitSize) * Count;
  if (UnitSize == 0 || Count == 0 || Size / UnitSize != Count || Address + Size < Address || Address + Size == 0) {
    return EFI_UNSUPPORTED;
  }
  const MEMORY_MAP_COPY Copy = LoadMemoryMap();
  if (Copy.Map == NULL) {
    return EFI_UNSUPPORTED;
  }
  const BOOLEAN Devices = TouchesDescriptor(Copy, Address, Address + Size, IsDeviceType);
  const BOOLEAN Mapped = MemoryRunEnd(Copy.Map, Copy.Size, Copy.DescriptorSize, Address) - Address >= Size;
  // Reserved memory may be read-only (a region of fixed data): the board decides on a write.
  const BOOLEAN ReservedWrite = !Read && TouchesDescriptor(Copy, Address, Address + Size, IsReservedType);
  PoolFree(Copy.Map);
  if (Devices) {
    return EFI_UNSUPPORTED;
  }
  if (Mapped && !ReservedWrite) {
    if (Read) {
      ReadMappedMemory(Buffer, Address, UINTN(Size));
    } else {
      WriteMappedMemory(Address, Buffer, UINTN(Size));
    }
    return EFI_SUCCESS;
  }
  // Memory the map does not list (pool of the board, say) is the board's to check, and so
  // is a write to reserved memory.
  EFI_CPU_IO2_PROTOCOL *CpuIo = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&CpuIo))) ||
      CpuIo == NULL) {
    return EFI_UNSUPPORTED;
  }
  const auto Width = EFI_CPU_IO_PROTOCOL_WIDTH(UnitSize == 1 ? 0 : UnitSize == 2 ? 1 : UnitSize == 4 ? 2 : 3);
  const EFI_STATUS Status = Read ? CpuIo->Mem.Read(CpuIo, Width, Address, Count, Buffer)
                                 : CpuIo->Mem.Write(CpuIo, Width, Address, Count, Buffer);
  if (Status == EFI_UNSUPPORTED) {
    return EFI_UNSUPPORTED;
  }
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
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
