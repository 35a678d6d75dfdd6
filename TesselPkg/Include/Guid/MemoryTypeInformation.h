// Memory-type information: the pages each memory type used on the last boots, kept as a
// configuration table, a GUID HOB and a variable under the same GUID.
#pragma once

#include <Uefi/UefiBaseType.h>

#define MEMORY_TYPE_INFO_VENDOR_GUID                                                                                   \
  {                                                                                                                    \
    0x4C19049F, 0x4137, 0x4DD3,                                                                                        \
    {                                                                                                                  \
      0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = MEMORY_TYPE_INFO_VENDOR_GUID;

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

// A record list ends with a record of type EFI_MEMORY_TYPE_INFORMATION_END.
#define EFI_MEMORY_TYPE_INFORMATION_END 0x0F

typedef struct {
  UINT32 Type;
  UINT32 NumberOfPages;
} EFI_MEMORY_TYPE_INFORMATION;
