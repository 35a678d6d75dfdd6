// The configuration-table GUIDs of the SMBIOS entry points.
#pragma once

#include <Uefi/UefiBaseType.h>

// Provides the two GUIDs under which the SMBIOS entry points are found in the system configuration
// table, each as a brace initializer and as a typed constant. The GUID that matches decides which
// entry point layout the table pointer must be read with, as the two layouts differ in size and
// field offsets.
#define SMBIOS_TABLE_GUID                                                                                              \
  {                                                                                                                    \
    0xEB9D2D31, 0x2D88, 0x11D3,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }
#define SMBIOS3_TABLE_GUID                                                                                             \
  {                                                                                                                    \
    0xF2FD1544, 0x9794, 0x4A2C,                                                                                        \
    {                                                                                                                  \
      0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94                                                                   \
    }                                                                                                                  \
  }

// Leads to the 31-byte 2.x entry point, whose TableAddress is 32 bits wide and so can only name a
// structure table below 4 GB.
inline constexpr EFI_GUID gEfiSmbiosTableGuid = SMBIOS_TABLE_GUID;
// Leads to the 24-byte 3.0 entry point, whose 64-bit TableAddress can name a structure table
// anywhere in memory.
inline constexpr EFI_GUID gEfiSmbios3TableGuid = SMBIOS3_TABLE_GUID;
