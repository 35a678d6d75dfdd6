/*
 * Keeps metadata sectors in a map by sector number and lists the changed ones in Dirty_, so that a
 * group of changes reaches the disk together or is dropped. Reads and writes go through Load,
 * which brings a sector in on first use; the first change to a sector saves its old contents for
 * the undo. Commit or Abort ends the transaction and empties the list. File data goes to the disk
 * directly, and must not overlap a changed sector.
 */
#include "FatCache.h"

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// Clean sectors kept before the cache starts over.
constexpr size_t kCleanLimit = 16384;

} // namespace

FatCache::FatCache(EFI_BLOCK_IO_PROTOCOL &BlockIo, EFI_DISK_IO_PROTOCOL &DiskIo, UINT32 SectorBytes)
    : BlockIo_(BlockIo), DiskIo_(DiskIo), SectorBytes_(SectorBytes)
{
}

// The pointer handed out stays good until a later Load, whose Trim may erase clean sectors.
// Inserting alone does not move the others, as map nodes stay in place.
EFI_STATUS FatCache::Load(UINT64 Index, Sector *&Out)
{
  auto Found = Sectors_.find(Index);
  if (Found != Sectors_.end()) {
    Out = &Found->second;
    return EFI_SUCCESS;
  }
  // Trimming comes before the insertion; afterwards it could erase the very sector Out points to.
  Trim();
  Sector New;
  New.Data.assign(SectorBytes_, 0);
  // Read into a local first, so a failed read leaves no zero-filled sector in the map.
  const EFI_STATUS Status = DiskIo_.ReadDisk(&DiskIo_, MediaId(), Index * SectorBytes_, SectorBytes_, New.Data.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out = &Sectors_.emplace(Index, std::move(New)).first->second;
  return EFI_SUCCESS;
}

void FatCache::Trim()
{
  // Each index in Dirty_ is also a key of Sectors_, so the difference counts the clean sectors and
  // cannot wrap. At 512 bytes a sector the limit is 8 MiB of data.
  if (Sectors_.size() - Dirty_.size() < kCleanLimit) {
    return;
  }
  for (auto It = Sectors_.begin(); It != Sectors_.end();) {
    // Changed sectors must stay: they hold the sole copy of the new contents and of the undo.
    It = It->second.Dirty ? std::next(It) : Sectors_.erase(It);
  }
}

EFI_STATUS FatCache::Read(UINT64 Offset, std::span<UINT8> Buffer)
{
  size_t Done = 0;
  while (Done < Buffer.size()) {
    const UINT64 Index = (Offset + Done) / SectorBytes_;
    const size_t Within = size_t((Offset + Done) % SectorBytes_);
    // Cut at the sector's end. With 512-byte sectors, 100 bytes at offset 1000 are 24 from sector
    // 1 at 488, then 76 from sector 2.
    const size_t Count = std::min(Buffer.size() - Done, size_t(SectorBytes_) - Within);
    Sector *S = nullptr;
    const EFI_STATUS Status = Load(Index, S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memcpy(Buffer.data() + Done, S->Data.data() + Within, Count);
    Done += Count;
  }
  return EFI_SUCCESS;
}

// An error part way leaves the earlier sectors changed in memory, so the caller must Abort to drop
// them.
EFI_STATUS FatCache::Write(UINT64 Offset, std::span<const UINT8> Buffer)
{
  size_t Done = 0;
  while (Done < Buffer.size()) {
    const UINT64 Index = (Offset + Done) / SectorBytes_;
    const size_t Within = size_t((Offset + Done) % SectorBytes_);
    const size_t Count = std::min(Buffer.size() - Done, size_t(SectorBytes_) - Within);
    Sector *S = nullptr;
    const EFI_STATUS Status = Load(Index, S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Writing bytes that are already there does not make the sector dirty and costs no disk write.
    if (std::memcmp(S->Data.data() + Within, Buffer.data() + Done, Count) != 0) {
      if (!S->Dirty) {
        // Saved on the first change alone; saving again would replace the disk's contents with an
        // uncommitted state.
        S->Original = S->Data;
        S->Dirty = true;
        Dirty_.push_back(Index);
      }
      std::memcpy(S->Data.data() + Within, Buffer.data() + Done, Count);
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatCache::Fill(UINT64 Offset, UINT64 Bytes, UINT8 Value)
{
  if (Offset % SectorBytes_ != 0 || Bytes % SectorBytes_ != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT64 Index = Offset / SectorBytes_; Index < (Offset + Bytes) / SectorBytes_; Index++) {
    // Read all the same: the undo needs the old contents.
    Sector *S = nullptr;
    const EFI_STATUS Status = Load(Index, S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!S->Dirty) {
      S->Original = S->Data;
      S->Dirty = true;
      Dirty_.push_back(Index);
    }
    std::fill(S->Data.begin(), S->Data.end(), Value);
  }
  return EFI_SUCCESS;
}

// Bypasses the map, so an uncommitted change in the range is not seen here.
EFI_STATUS FatCache::ReadData(UINT64 Offset, std::span<UINT8> Buffer)
{
  if (Buffer.empty()) {
    return EFI_SUCCESS;
  }
  return DiskIo_.ReadDisk(&DiskIo_, MediaId(), Offset, Buffer.size(), Buffer.data());
}

// Takes effect at once and is no part of the transaction: Abort does not bring the old data back.
EFI_STATUS FatCache::WriteData(UINT64 Offset, std::span<const UINT8> Buffer)
{
  if (Buffer.empty()) {
    return EFI_SUCCESS;
  }
  // A cluster that held a directory once may be cached still.
  const UINT64 First = Offset / SectorBytes_;
  const UINT64 Last = (Offset + Buffer.size() - 1) / SectorBytes_;
  for (auto It = Sectors_.lower_bound(First); It != Sectors_.end() && It->first <= Last;) {
    // A later commit would write the changed sector over this data, so the write is refused.
    if (It->second.Dirty) {
      return EFI_DEVICE_ERROR;
    }
    It = Sectors_.erase(It);
  }
  return DiskIo_.WriteDisk(&DiskIo_, MediaId(), Offset, Buffer.size(), const_cast<UINT8 *>(Buffer.data()));
}

EFI_STATUS FatCache::Commit()
{
  if (Dirty_.empty()) {
    return EFI_SUCCESS;
  }
  // In disk order: boot area, FATs, root, clusters.
  std::sort(Dirty_.begin(), Dirty_.end());
  EFI_STATUS Status = EFI_SUCCESS;
  // Lives outside the loop because, after a failure, it tells how many sectors need their old
  // contents back.
  size_t Written = 0;
  for (; Written < Dirty_.size(); Written++) {
    Sector &S = Sectors_[Dirty_[Written]];
    Status = DiskIo_.WriteDisk(&DiskIo_, MediaId(), Dirty_[Written] * SectorBytes_, SectorBytes_, S.Data.data());
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    for (UINT64 Index : Dirty_) {
      Sector &S = Sectors_[Index];
      S.Dirty = false;
      S.Original.clear();
    }
    Dirty_.clear();
    return EFI_SUCCESS;
  }
  // Put back what was written, then forget the change.
  for (size_t Index = 0; Index < Written; Index++) {
    Sector &S = Sectors_[Dirty_[Index]];
    if (EFI_ERROR(
            DiskIo_.WriteDisk(&DiskIo_, MediaId(), Dirty_[Index] * SectorBytes_, SectorBytes_, S.Original.data()))) {
      // The loop goes on to restore the remaining sectors. Nothing in this class clears the flag
      // again.
      Damaged_ = true;
    }
  }
  // Must follow the undo writes, as it moves the Original buffers away.
  Abort();
  return Status;
}

// Works in memory alone; the sectors stay cached as clean ones.
void FatCache::Abort()
{
  for (UINT64 Index : Dirty_) {
    Sector &S = Sectors_[Index];
    S.Data = std::move(S.Original);
    S.Original.clear();
    S.Dirty = false;
  }
  Dirty_.clear();
}

EFI_STATUS FatCache::FlushDisk()
{
  return BlockIo_.FlushBlocks(&BlockIo_);
}

} // namespace Host
