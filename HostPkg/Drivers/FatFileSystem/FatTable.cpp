/*
 * Reads and changes the links of the allocation table through the volume's cache, for entries of
 * 12, 16 and 32 bits. Get and Set handle one entry; Next, Chain, Allocate, FreeChain and Truncate
 * build on them. Free_ holds the free count once a full scan has found it and is kept in step as
 * clusters come and go, while Hint_ says where the next search begins. Nothing here undoes a
 * partial change: when a call fails, the caller must abort the cache and call Forget.
 */
#include "FatTable.h"

namespace Host {

FatTable::FatTable(FatCache &Cache, const FatGeometry &Geometry) : Cache_(Cache), G_(Geometry) {}

UINT64 FatTable::EntryOffset(UINT32 Copy, UINT32 Cluster) const
{
  const UINT64 Base = G_.FatOffset(Copy);
  switch (G_.Type) {
  case FatType::Fat12:
    // Entries of 12 bits take one and a half bytes: cluster 5 starts at 5 + 2 = byte 7, in its
    // upper half, which is why Get and Set treat odd clusters apart.
    return Base + Cluster + Cluster / 2;
  case FatType::Fat16:
    return Base + UINT64(Cluster) * 2;
  case FatType::Fat32:
    break;
  }
  return Base + UINT64(Cluster) * 4;
}

UINT32 FatTable::EndOfChain() const
{
  return G_.Type == FatType::Fat12 ? 0xFFF : G_.Type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

bool FatTable::IsEnd(UINT32 Value) const
{
  // The last eight values of the range end a chain, for FAT12 0xFF8 to 0xFFF.
  return Value >= (EndOfChain() & ~7U);
}

EFI_STATUS FatTable::Get(UINT32 Cluster, UINT32 &Value)
{
  // Clusters are numbered from 2, so the highest number is Clusters + 1.
  if (Cluster >= G_.Clusters + 2) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT8 Bytes[4] = {};
  const size_t Width = G_.Type == FatType::Fat32 ? 4 : 2;
  EFI_STATUS Status = Cache_.Read(EntryOffset(G_.ActiveFat, Cluster), {Bytes, Width});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Raw = UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
  switch (G_.Type) {
  case FatType::Fat12:
    Value = (Cluster & 1) != 0 ? Raw >> 4 : Raw & 0xFFF;
    break;
  case FatType::Fat16:
    Value = Raw;
    break;
  case FatType::Fat32:
    Value = Raw & 0x0FFFFFFF;
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Set(UINT32 Cluster, UINT32 Value)
{
  if (!G_.IsValidCluster(Cluster)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const size_t Width = G_.Type == FatType::Fat32 ? 4 : 2;
  for (UINT32 Copy = 0; Copy < G_.NumberOfFats; Copy++) {
    if (!G_.Mirrored && Copy != G_.ActiveFat) {
      continue;
    }
    const UINT64 Offset = EntryOffset(Copy, Cluster);
    UINT8 Bytes[4] = {};
    EFI_STATUS Status = Cache_.Read(Offset, {Bytes, Width});
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Raw = UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
    switch (G_.Type) {
    case FatType::Fat12:
      // The neighbour's four bits in the shared byte must survive: an odd cluster keeps the low
      // four bits, an even one the top four.
      Raw = (Cluster & 1) != 0 ? (Raw & 0x000F) | (Value & 0xFFF) << 4 : (Raw & 0xF000) | (Value & 0xFFF);
      break;
    case FatType::Fat16:
      Raw = Value & 0xFFFF;
      break;
    case FatType::Fat32:
      // The top four bits are reserved and kept.
      Raw = (Raw & 0xF0000000) | (Value & 0x0FFFFFFF);
      break;
    }
    for (size_t Index = 0; Index < Width; Index++) {
      Bytes[Index] = UINT8(Raw >> (8 * Index));
    }
    Status = Cache_.Write(Offset, {Bytes, Width});
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Next(UINT32 Cluster, UINT32 &NextCluster)
{
  UINT32 Value = 0;
  const EFI_STATUS Status = Get(Cluster, Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IsEnd(Value)) {
    NextCluster = 0;
    return EFI_SUCCESS;
  }
  // Free, reserved, bad or outside the volume: the chain is broken.
  if (!G_.IsValidCluster(Value)) {
    return EFI_VOLUME_CORRUPTED;
  }
  NextCluster = Value;
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Chain(UINT32 First, std::vector<UINT32> &Out, UINT32 Limit)
{
  Out.clear();
  if (First == 0) {
    return EFI_SUCCESS;
  }
  if (!G_.IsValidCluster(First)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 Cluster = First;
  while (Cluster != 0 && Out.size() < Limit) {
    // A chain longer than the volume loops.
    if (Out.size() >= G_.Clusters) {
      return EFI_VOLUME_CORRUPTED;
    }
    Out.push_back(Cluster);
    // Next takes the cluster by value, so the same variable can receive the result.
    const EFI_STATUS Status = Next(Cluster, Cluster);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::FreeClusters(UINT32 &Count)
{
  if (Free_) {
    Count = *Free_;
    return EFI_SUCCESS;
  }
  UINT32 Free = 0;
  for (UINT32 Cluster = 2; Cluster < G_.Clusters + 2; Cluster++) {
    UINT32 Value = 0;
    const EFI_STATUS Status = Get(Cluster, Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Free += Value == 0 ? 1 : 0;
  }
  Free_ = Free;
  Count = Free;
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Allocate(UINT32 Count, UINT32 Last, UINT32 &First)
{
  First = 0;
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  UINT32 Free = 0;
  EFI_STATUS Status = FreeClusters(Free);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Free < Count) {
    return EFI_VOLUME_FULL;
  }
  UINT32 Previous = Last;
  UINT32 Cluster = Hint_ < 2 || Hint_ >= G_.Clusters + 2 ? 2 : Hint_;
  // Tried counts the clusters looked at, so the search goes round the volume at most once,
  // wrapping from the last cluster to 2.
  for (UINT32 Found = 0, Tried = 0; Found < Count; Tried++) {
    if (Tried >= G_.Clusters) {
      // The count was wrong: nothing is free after all.
      Free_.reset();
      return EFI_VOLUME_FULL;
    }
    UINT32 Value = 0;
    Status = Get(Cluster, Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Value == 0) {
      // The new cluster is marked as the end before the previous one points to it, so the chain is
      // well formed after each step.
      Status = Set(Cluster, EndOfChain());
      if (!EFI_ERROR(Status) && Previous != 0) {
        Status = Set(Previous, Cluster);
      }
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (First == 0) {
        First = Cluster;
      }
      Previous = Cluster;
      Found++;
      *Free_ -= 1;
    }
    Cluster = Cluster + 1 >= G_.Clusters + 2 ? 2 : Cluster + 1;
  }
  Hint_ = Cluster;
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::FreeChain(UINT32 First)
{
  std::vector<UINT32> Clusters;
  // The whole chain is collected first, since clearing an entry destroys the link to the next; a
  // broken chain thus fails before anything is freed.
  EFI_STATUS Status = Chain(First, Clusters);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT32 Cluster : Clusters) {
    Status = Set(Cluster, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Free_) {
    *Free_ += UINT32(Clusters.size());
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Truncate(UINT32 Keep)
{
  UINT32 After = 0;
  // The follower must be read before Keep's link is overwritten, or the tail could not be found to
  // free.
  EFI_STATUS Status = Next(Keep, After);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Set(Keep, EndOfChain());
  if (EFI_ERROR(Status) || After == 0) {
    return Status;
  }
  return FreeChain(After);
}

} // namespace Host
