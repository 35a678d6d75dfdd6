// The file allocation table of a volume: cluster chains read with every link checked
// (a link out of the volume, to a free or reserved cluster, or a chain longer than the
// volume is EFI_VOLUME_CORRUPTED), clusters allocated and freed in every FAT copy, and
// the count of free clusters.
#pragma once

#include "FatBootSector.h"
#include "FatCache.h"

#include <optional>
#include <vector>

namespace Host {

class FatTable {
public:
  FatTable(FatCache &Cache, const FatGeometry &Geometry);

  // The link of Cluster as stored (FAT32's top bits masked).
  EFI_STATUS Get(UINT32 Cluster, UINT32 &Value);
  EFI_STATUS Set(UINT32 Cluster, UINT32 Value);

  UINT32 EndOfChain() const;
  bool IsEnd(UINT32 Value) const;

  // The next cluster of a chain: Next is 0 at the chain's end.
  EFI_STATUS Next(UINT32 Cluster, UINT32 &Next);
  // Every cluster of the chain from First (0: none), at most Limit of them.
  EFI_STATUS Chain(UINT32 First, std::vector<UINT32> &Out, UINT32 Limit = 0xFFFFFFFF);

  // Count free clusters, linked after Last (0: a new chain, whose first is returned).
  EFI_STATUS Allocate(UINT32 Count, UINT32 Last, UINT32 &First);
  // Frees the chain from First.
  EFI_STATUS FreeChain(UINT32 First);
  // Ends the chain at Keep and frees what followed it.
  EFI_STATUS Truncate(UINT32 Keep);

  EFI_STATUS FreeClusters(UINT32 &Count);
  // Forgets the counts kept in memory (after an aborted change).
  void Forget()
  {
    Free_.reset();
    Hint_ = 2;
  }
  std::optional<UINT32> KnownFree() const { return Free_; }
  UINT32 Hint() const { return Hint_; }

private:
  UINT64 EntryOffset(UINT32 Copy, UINT32 Cluster) const;

  FatCache &Cache_;
  const FatGeometry &G_;
  std::optional<UINT32> Free_;
  UINT32 Hint_ = 2;
};

} // namespace Host
