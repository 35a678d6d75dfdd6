// The metadata of a FAT volume (boot area, FATs, directories) as sectors kept in memory
// and written back in transactions. A transaction's sectors are written when it commits;
// when one of those writes fails, the sectors already written get their old contents
// back and the cache forgets the changes, so the disk holds what it held before. File
// data does not pass through the cache.
#pragma once

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#include <map>
#include <span>
#include <vector>

namespace Host {

class FatCache {
public:
  FatCache(EFI_BLOCK_IO_PROTOCOL &BlockIo, EFI_DISK_IO_PROTOCOL &DiskIo, UINT32 SectorBytes);

  UINT32 MediaId() const { return BlockIo_.Media->MediaId; }
  UINT32 SectorBytes() const { return SectorBytes_; }

  // Bytes of metadata at a byte offset of the volume, through the cache.
  EFI_STATUS Read(UINT64 Offset, std::span<UINT8> Buffer);
  EFI_STATUS Write(UINT64 Offset, std::span<const UINT8> Buffer);
  // Sets whole sectors to Value (a new directory cluster).
  EFI_STATUS Fill(UINT64 Offset, UINT64 Bytes, UINT8 Value);

  // File data, straight to the disk; cached sectors in the range are forgotten.
  EFI_STATUS ReadData(UINT64 Offset, std::span<UINT8> Buffer);
  EFI_STATUS WriteData(UINT64 Offset, std::span<const UINT8> Buffer);

  bool HasChanges() const { return !Dirty_.empty(); }
  // Writes every changed sector; on a failure the disk and the cache are as they were.
  EFI_STATUS Commit();
  // Forgets every change since the last commit.
  void Abort();
  EFI_STATUS FlushDisk();
  // A failed commit whose undo failed too: the disk may hold part of a change.
  bool Damaged() const { return Damaged_; }

private:
  struct Sector {
    std::vector<UINT8> Data;
    std::vector<UINT8> Original; // while dirty: the contents on the disk
    bool Dirty = false;
  };
  EFI_STATUS Load(UINT64 Index, Sector *&Out);
  void Trim();

  EFI_BLOCK_IO_PROTOCOL &BlockIo_;
  EFI_DISK_IO_PROTOCOL &DiskIo_;
  UINT32 SectorBytes_;
  std::map<UINT64, Sector> Sectors_;
  std::vector<UINT64> Dirty_;
  bool Damaged_ = false;
};

} // namespace Host
