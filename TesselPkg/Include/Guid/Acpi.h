// The configuration-table GUIDs of the ACPI root pointer.
#pragma once

#include <Uefi/UefiBaseType.h>

// Identifies the entry for ACPI 2.0 and later, whose root pointer can also give the 64-bit XSDT
// address. The macro is a braced initializer, so it fits a declaration but not a comparison or a
// plain function argument.
#define EFI_ACPI_20_TABLE_GUID                                                                                         \
  {                                                                                                                    \
    0x8868E871, 0xE4F1, 0x11D3,                                                                                        \
    {                                                                                                                  \
      0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81                                                                   \
    }                                                                                                                  \
  }
// The ACPI 1.0 entry, whose root pointer has just the 32-bit RSDT address. Firmware may publish
// both entries, so code that wants the newer tables should look for the 2.0 GUID first.
#define ACPI_10_TABLE_GUID                                                                                             \
  {                                                                                                                    \
    0xEB9D2D30, 0x2D88, 0x11D3,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }

// Being inline, the constant is one object across an image's source files and needs no separate
// definition.
inline constexpr EFI_GUID gEfiAcpi20TableGuid = EFI_ACPI_20_TABLE_GUID;
inline constexpr EFI_GUID gEfiAcpi10TableGuid = ACPI_10_TABLE_GUID;
