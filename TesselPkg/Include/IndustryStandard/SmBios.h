// SMBIOS entry points and the structure header, as the SMBIOS specification lays them out.
#pragma once

#include <Base.h>

#pragma pack(push, 1)

// The 2.x entry point: anchor "_SM_", and the intermediate part with anchor "_DMI_".
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);

// The 3.0 (64-bit) entry point: anchor "_SM3_".
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);

typedef UINT8 SMBIOS_TYPE;
typedef UINT16 SMBIOS_HANDLE;

struct SMBIOS_STRUCTURE {
  SMBIOS_TYPE Type;
  UINT8 Length;
  SMBIOS_HANDLE Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);

#pragma pack(pop)

inline constexpr UINT8 SMBIOS_TYPE_SYSTEM_EVENT_LOG = 15;
inline constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;
