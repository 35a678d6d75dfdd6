// The boot sector of a FAT volume: where its FATs, root directory and clusters lie.
// Every field is checked against the others and against the medium before any of them
// is used, so a damaged or hostile boot sector is refused instead of followed.
#pragma once

#include <Uefi.h>

#include <span>
#include <string>

namespace Host {

enum class FatType { Fat12, Fat16, Fat32 };

struct FatGeometry {
  FatType Type = FatType::Fat12;
  UINT32 BytesPerSector = 0;
  UINT32 SectorsPerCluster = 0;
  UINT32 ClusterBytes = 0;
  UINT32 ReservedSectors = 0;
  UINT32 NumberOfFats = 0;
  UINT32 FatSectors = 0;  // of one FAT
  UINT32 RootEntries = 0; // the fixed root of FAT12 and FAT16
  UINT64 TotalSectors = 0;
  UINT64 FatStart = 0;  // byte offset of the first FAT
  UINT64 RootStart = 0; // byte offset of the fixed root
  UINT32 RootBytes = 0;
  UINT64 DataStart = 0;    // byte offset of cluster 2
  UINT32 Clusters = 0;     // data clusters: numbers 2 to Clusters + 1
  UINT32 RootCluster = 0;  // FAT32
  UINT32 FsInfoSector = 0; // FAT32; 0 when there is none
  UINT32 ActiveFat = 0;    // the FAT read; all are written unless Mirrored is false
  bool Mirrored = true;
  UINT32 Serial = 0;
  UINT32 LabelOffset = 0;      // of the label in the boot sector; 0 when it has none
  UINT32 BackupBootSector = 0; // FAT32; 0 when there is none
  std::u16string Label;        // the boot sector's label, blanks removed; empty for "NO NAME"

  UINT64 ClusterOffset(UINT32 Cluster) const { return DataStart + UINT64(Cluster - 2) * ClusterBytes; }
  bool IsValidCluster(UINT32 Cluster) const { return Cluster >= 2 && Cluster - 2 < Clusters; }
  UINT64 FatOffset(UINT32 Copy) const { return FatStart + UINT64(Copy) * FatSectors * BytesPerSector; }
};

// Whether a sector looks like a FAT boot sector at all: the jump and the signature. A
// volume that does is mounted, and refused access when the rest is damaged.
bool LooksLikeFatBootSector(std::span<const UINT8> Sector);

// Reads the geometry of a volume of MediaBytes bytes: EFI_VOLUME_CORRUPTED when a field
// is out of range or the fields disagree.
EFI_STATUS ParseFatBootSector(std::span<const UINT8> Sector, UINT64 MediaBytes, FatGeometry &Out);

} // namespace Host
