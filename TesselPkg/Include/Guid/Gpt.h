// GUID partition table: the protective MBR, the table header, the entries and the
// partition type GUIDs.
#pragma once

#include <Uefi/UefiTables.h>

// Gives the on-disk layout of a GPT disk as packed types, so that a sector read into memory can be
// viewed through them directly. The path runs from the 512-byte master boot record and its
// protective partition record to the table header at block 1, and from there through
// PartitionEntryLBA to the entry array. The type GUIDs are the values to compare with an entry's
// PartitionTypeGUID.
#define PRIMARY_PART_HEADER_LBA 1
// Compared as a little-endian 64-bit value: the low byte 0x45 is the letter E, which comes first
// on disk.
#define EFI_PTAB_HEADER_ID 0x5452415020494645ULL // "EFI PART"

#define EFI_PART_TYPE_UNUSED_GUID                                                                                      \
  {                                                                                                                    \
    0x00000000, 0x0000, 0x0000,                                                                                        \
    {                                                                                                                  \
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00                                                                   \
    }                                                                                                                  \
  }
#define EFI_PART_TYPE_EFI_SYSTEM_PART_GUID                                                                             \
  {                                                                                                                    \
    0xC12A7328, 0xF81F, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B                                                                   \
    }                                                                                                                  \
  }
#define EFI_PART_TYPE_LEGACY_MBR_GUID                                                                                  \
  {                                                                                                                    \
    0x024DEE41, 0x33E7, 0x11D3,                                                                                        \
    {                                                                                                                  \
      0x9D, 0x69, 0x00, 0x08, 0xC7, 0x81, 0xF3, 0x9F                                                                   \
    }                                                                                                                  \
  }

// The partition record types of a master boot record that matter here.
#define MBR_SIGNATURE 0xAA55
// Found in a record's OSIndicator, this type marks the disk as GPT, so the record's extent is not
// an ordinary partition.
#define PMBR_GPT_PARTITION 0xEE
#define EFI_PARTITION 0xEF
#define EXTENDED_DOS_PARTITION 0x05
#define EXTENDED_WINDOWS_PARTITION 0x0F
#define EXTENDED_LINUX_PARTITION 0x85
#define MAX_MBR_PARTITIONS 4

#pragma pack(push, 1)
typedef struct {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  // Kept as bytes because the field falls at sector offset 446 + 8 = 454, which is not 4-byte
  // aligned. The low byte comes first: 00 08 00 00 is block 0x800, or 2048.
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
} MBR_PARTITION_RECORD;

typedef struct {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  // Lies at offset 440 + 4 + 2 + 4 * 16 = 510, stored as the bytes 55 AA.
  UINT16 Signature;
} MASTER_BOOT_RECORD;

typedef struct {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  // The stride of the entry array, which can exceed sizeof(EFI_PARTITION_ENTRY), so a walk must
  // step by this value. 128 entries of 128 bytes take 16384 bytes.
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
} EFI_PARTITION_TABLE_HEADER;
// The fields end at byte 92; without the packing, 8-byte alignment would round the size up to 96.
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == 92, "GPT header layout");

typedef struct {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  // Inclusive, so a partition from 2048 to 4095 holds 4095 - 2048 + 1 = 2048 blocks.
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
} EFI_PARTITION_ENTRY;
#pragma pack(pop)
static_assert(sizeof(MBR_PARTITION_RECORD) == 16, "MBR partition record layout");
static_assert(sizeof(MASTER_BOOT_RECORD) == 512, "master boot record layout");
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128, "GPT partition entry layout");

inline constexpr EFI_GUID gEfiPartTypeUnusedGuid = EFI_PART_TYPE_UNUSED_GUID;
inline constexpr EFI_GUID gEfiPartTypeSystemPartGuid = EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
inline constexpr EFI_GUID gEfiPartTypeLegacyMbrGuid = EFI_PART_TYPE_LEGACY_MBR_GUID;
