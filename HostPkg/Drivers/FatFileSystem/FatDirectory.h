// A directory of a FAT volume: its 32-byte entries (the fixed root of FAT12 and FAT16,
// or a cluster chain), read with their long names, added with a long name and a unique
// short name beside it, and removed. A long name whose pieces do not fit together (a
// wrong order or checksum) is ignored and the short name shown, as FAT requires.
#pragma once

#include "FatNames.h"
#include "FatTable.h"

#include <string>
#include <vector>

namespace Host {

inline constexpr UINT8 kFatReadOnly = 0x01;
inline constexpr UINT8 kFatHidden = 0x02;
inline constexpr UINT8 kFatSystem = 0x04;
inline constexpr UINT8 kFatVolumeId = 0x08;
inline constexpr UINT8 kFatDirectory = 0x10;
inline constexpr UINT8 kFatArchive = 0x20;
inline constexpr UINT8 kFatLongName = 0x0F;

// One short entry.
struct FatDirEntry {
  UINT8 Raw[32] = {};

  ShortName Name() const;
  void SetName(const ShortName &Name);
  UINT8 Attributes() const { return Raw[11]; }
  UINT8 CaseBits() const { return Raw[12]; }
  UINT32 FirstCluster(FatType Type) const;
  void SetFirstCluster(UINT32 Cluster);
  UINT32 Size() const;
  void SetSize(UINT32 Size);
  UINT16 Get16(size_t Offset) const { return UINT16(Raw[Offset] | Raw[Offset + 1] << 8); }
  void Set16(size_t Offset, UINT16 Value)
  {
    Raw[Offset] = UINT8(Value);
    Raw[Offset + 1] = UINT8(Value >> 8);
  }
  bool IsDirectory() const { return (Raw[11] & kFatDirectory) != 0; }
  bool IsDot() const { return Raw[0] == '.'; }
};

// A live entry found in a directory.
struct FatFound {
  UINT32 Index = 0;      // of the short entry
  UINT32 FirstIndex = 0; // of its first long-name entry (Index when it has none)
  std::u16string Name;   // the long name, else the short one
  FatDirEntry Entry;
};

class FatDirectory {
public:
  // First 0 is the fixed root of FAT12 and FAT16.
  FatDirectory(FatCache &Cache, FatTable &Table, const FatGeometry &Geometry, const FatNames &Names, UINT32 First);

  // Reads the chain; EFI_VOLUME_CORRUPTED when it is broken.
  EFI_STATUS Load();
  UINT32 First() const { return First_; }
  UINT32 Capacity() const { return Capacity_; }

  EFI_STATUS EntryOffset(UINT32 Index, UINT64 &Offset) const;
  EFI_STATUS Read(UINT32 Index, FatDirEntry &Entry) const;
  EFI_STATUS Write(UINT32 Index, const FatDirEntry &Entry);

  // The next live entry at or after Index (volume labels included); EFI_NOT_FOUND at
  // the end. Index moves past it.
  EFI_STATUS Next(UINT32 &Index, FatFound &Out) const;
  // The entry named Name (long or short, without case); volume labels are not names.
  EFI_STATUS Find(std::u16string_view Name, FatFound &Out) const;
  // The volume label entry.
  EFI_STATUS FindLabel(FatFound &Out) const;
  // Adds Entry under Name, with a long name when the short one cannot hold it.
  EFI_STATUS Add(std::u16string_view Name, FatDirEntry Entry, FatFound &Out);
  // Adds an entry with no long name (a volume label).
  EFI_STATUS AddPlain(const FatDirEntry &Entry, FatFound &Out);
  EFI_STATUS Remove(const FatFound &Found);
  // Whether only "." and ".." are left.
  EFI_STATUS IsEmpty(bool &Empty) const;

private:
  EFI_STATUS FreeRun(UINT32 Count, UINT32 &Start);
  EFI_STATUS Grow();

  FatCache &Cache_;
  FatTable &Table_;
  const FatGeometry &G_;
  const FatNames &Names_;
  UINT32 First_;
  std::vector<UINT32> Clusters_;
  UINT32 Capacity_ = 0;
};

} // namespace Host
