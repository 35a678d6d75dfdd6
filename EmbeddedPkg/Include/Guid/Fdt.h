// The device-tree configuration table, and the marker that the platform describes its
// hardware with ACPI instead.
#pragma once

#include <Uefi.h>

#define EFI_DTB_TABLE_GUID                                                                                             \
  {                                                                                                                    \
    0xB1B621D5, 0xF19C, 0x41A5,                                                                                        \
    {                                                                                                                  \
      0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gFdtTableGuid = EFI_DTB_TABLE_GUID;

// Installed with a NULL interface when the operating system gets ACPI tables.
inline constexpr EFI_GUID gVornaPlatformHasAcpiGuid = {
    0xF0966B41, 0xC23F, 0x41B9, {0x96, 0x04, 0x0F, 0xF7, 0xE1, 0x11, 0x96, 0x5A}};
