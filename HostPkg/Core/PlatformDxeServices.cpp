// The DXE services: dispatch and the one memory space the board describes.
#include "Platform.h"

#include "Board.h"
#include "Memory.h"

namespace Host {

namespace {

constexpr UINT64 kGcdCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

} // namespace

// DXE services

EFI_STATUS Platform::Dispatch()
{
  // Calling an empty std::function throws, so the case without a hook is answered here.
  if (!Dispatch_) {
    return EFI_NOT_FOUND;
  }
  return Dispatch_();
}

EFI_STATUS Platform::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                              EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor)
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The first comparison keeps the subtraction from wrapping. The end is exclusive, so kHeapBase +
  // kHeapSize is already not found.
  if (BaseAddress < Memory::kHeapBase || BaseAddress - Memory::kHeapBase >= Memory::kHeapSize) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{};
  // The descriptor covers the whole heap, whichever address inside it was asked for.
  Descriptor->BaseAddress = Memory::kHeapBase;
  Descriptor->Length = Memory::kHeapSize;
  Descriptor->Capabilities = kGcdCapabilities;
  Descriptor->Attributes = EFI_MEMORY_WB;
  Descriptor->GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap)
{
  if (NumberOfDescriptors == NULL || MemorySpaceMap == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  // The map comes from the board's pool and passes to the caller, who frees it. Both outputs are
  // written only once the allocation has succeeded.
  const EFI_STATUS Status =
      Board_.Memory().AllocatePool(EfiBootServicesData, sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Map = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer);
  GetMemorySpaceDescriptor(Memory::kHeapBase, Map);
  *NumberOfDescriptors = 1;
  *MemorySpaceMap = Map;
  return EFI_SUCCESS;
}

} // namespace Host
