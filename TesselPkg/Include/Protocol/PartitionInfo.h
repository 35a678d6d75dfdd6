// Partition information protocol: the partition table entry a partition handle came from.
#pragma once

#include <Uefi/UefiTables.h>
#include <Guid/Gpt.h>

// Describes a partition by a copy of its MBR or GPT entry, with a type code saying which one
// applies.
#define EFI_PARTITION_INFO_PROTOCOL_REVISION 0x0001000
#define PARTITION_TYPE_OTHER 0x00
#define PARTITION_TYPE_MBR 0x01
#define PARTITION_TYPE_GPT 0x02

#pragma pack(push, 1)
typedef struct {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  // Check Type before reading: Mbr and Gpt share the same bytes, starting at offset 16.
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
} EFI_PARTITION_INFO_PROTOCOL;
#pragma pack(pop)

inline constexpr EFI_GUID gEfiPartitionInfoProtocolGuid = {
    0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};
