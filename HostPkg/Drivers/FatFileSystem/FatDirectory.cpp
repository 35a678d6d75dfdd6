/*
 * Treats a directory as one numbered array of 32-byte entries, whether it lies in the fixed root
 * or in scattered clusters. Load sets the capacity and must come first; EntryOffset then maps an
 * index to a byte offset, and entry reads and writes go through the cache at that offset. Next is
 * the one place that decodes long names, and the lookups are loops over it. Adding finds a run of
 * free slots, growing the chain when needed, and fills it. Changes stay in the cache until its
 * owner commits, so a failed Add or Remove needs an abort there.
 */
#include "FatDirectory.h"

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// A directory holds at most 65536 entries.
constexpr UINT32 kMaxEntries = 65536;
// In an entry's first byte: the slot is free for reuse, but entries after it still count. A zero
// byte instead ends the directory.
constexpr UINT8 kDeleted = 0xE5;
// Set beside the ordinal in the piece that holds the end of the name, which is stored first.
constexpr UINT8 kLastLongEntry = 0x40;
// Where a long-name entry keeps its 13 characters.
constexpr size_t kLongOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool IsLongEntry(const FatDirEntry &Entry)
{
  // Compares the low six attribute bits as a whole, because a volume label shares the volume ID
  // bit with long-name pieces.
  return (Entry.Attributes() & 0x3F) == kFatLongName;
}

} // namespace

ShortName FatDirEntry::Name() const
{
  ShortName Name;
  std::copy(Raw, Raw + 11, Name.begin());
  return Name;
}

void FatDirEntry::SetName(const ShortName &Name)
{
  std::copy(Name.begin(), Name.end(), Raw);
}

UINT32 FatDirEntry::FirstCluster(FatType Type) const
{
  // The high half counts on FAT32 alone; for the other types whatever bytes 20 and 21 hold is
  // ignored.
  const UINT32 High = Type == FatType::Fat32 ? UINT32(Get16(20)) << 16 : 0;
  return High | Get16(26);
}

// Needs no type: FAT12 and FAT16 cluster numbers fit in 16 bits, so the high half becomes zero.
void FatDirEntry::SetFirstCluster(UINT32 Cluster)
{
  Set16(20, UINT16(Cluster >> 16));
  Set16(26, UINT16(Cluster));
}

UINT32 FatDirEntry::Size() const
{
  return UINT32(Get16(28)) | UINT32(Get16(30)) << 16;
}

void FatDirEntry::SetSize(UINT32 Size)
{
  Set16(28, UINT16(Size));
  Set16(30, UINT16(Size >> 16));
}

// Keeps references, so the cache, table, geometry and names must outlive this object. Until Load
// succeeds the capacity is 0 and each index is out of range.
FatDirectory::FatDirectory(FatCache &Cache, FatTable &Table, const FatGeometry &Geometry, const FatNames &Names,
                           UINT32 First)
    : Cache_(Cache), Table_(Table), G_(Geometry), Names_(Names), First_(First)
{
}

EFI_STATUS FatDirectory::Load()
{
  if (First_ == 0) {
    // The fixed root has no chain, so Clusters_ is not used for it.
    Capacity_ = G_.RootEntries;
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = Table_.Chain(First_, Clusters_);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 Entries = UINT64(Clusters_.size()) * (G_.ClusterBytes / 32);
  if (Entries > kMaxEntries) {
    return EFI_VOLUME_CORRUPTED;
  }
  Capacity_ = UINT32(Entries);
  return EFI_SUCCESS;
}

// With 2048-byte clusters there are 64 entries in each, so index 70 is entry 6 of the chain's
// second cluster, 192 bytes in.
EFI_STATUS FatDirectory::EntryOffset(UINT32 Index, UINT64 &Offset) const
{
  if (Index >= Capacity_) {
    return EFI_NOT_FOUND;
  }
  if (First_ == 0) {
    Offset = G_.RootStart + UINT64(Index) * 32;
    return EFI_SUCCESS;
  }
  const UINT32 PerCluster = G_.ClusterBytes / 32;
  Offset = G_.ClusterOffset(Clusters_[Index / PerCluster]) + UINT64(Index % PerCluster) * 32;
  return EFI_SUCCESS;
}

EFI_STATUS FatDirectory::Read(UINT32 Index, FatDirEntry &Entry) const
{
  UINT64 Offset = 0;
  const EFI_STATUS Status = EntryOffset(Index, Offset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Cache_.Read(Offset, {Entry.Raw, sizeof(Entry.Raw)});
}

EFI_STATUS FatDirectory::Write(UINT32 Index, const FatDirEntry &Entry)
{
  UINT64 Offset = 0;
  const EFI_STATUS Status = EntryOffset(Index, Offset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Cache_.Write(Offset, {Entry.Raw, sizeof(Entry.Raw)});
}

// Long-name pieces are collected on the way to the short entry they belong to. Expected holds the
// ordinal of the last piece accepted, and 0 means that no usable name is being gathered. This
// state lasts for one call, so starting in the middle of a long name yields the short name.
EFI_STATUS FatDirectory::Next(UINT32 &Index, FatFound &Out) const
{
  // The long name gathered so far: its pieces come last one first.
  std::u16string Long;
  UINT8 Expected = 0;
  UINT8 Checksum = 0;
  UINT32 LongStart = 0;
  for (; Index < Capacity_; Index++) {
    FatDirEntry Entry;
    const EFI_STATUS Status = Read(Index, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Entry.Raw[0] == 0) {
      break;
    }
    if (Entry.Raw[0] == kDeleted) {
      Expected = 0;
      continue;
    }
    if (IsLongEntry(Entry)) {
      const UINT8 Ordinal = Entry.Raw[0] & 0x1F;
      // Twenty pieces give 260 characters, enough for the 255 a long name may have.
      if (Ordinal == 0 || Ordinal > 20) {
        Expected = 0;
        continue;
      }
      if ((Entry.Raw[0] & kLastLongEntry) != 0) {
        Checksum = Entry.Raw[13];
        LongStart = Index;
        // Sized for the whole name at once, since the pieces fill it from the back: ordinal 3
        // makes room for 39 characters.
        Long.assign(size_t(Ordinal) * 13, u'\0');
      } else if (Expected == 0 || Ordinal + 1 != Expected || Entry.Raw[13] != Checksum) {
        Expected = 0;
        continue;
      }
      Expected = Ordinal;
      for (size_t Char = 0; Char < 13; Char++) {
        Long[(Ordinal - 1) * 13 + Char] = char16_t(Entry.Get16(kLongOffsets[Char]));
      }
      continue;
    }
    Out.Index = Index;
    Out.FirstIndex = Index;
    Out.Entry = Entry;
    Out.Name.clear();
    // Expected is 1 when the pieces ran down to the first, right before this entry. The checksum
    // ties them to this short name; it usually no longer matches when software unaware of long
    // names has reused the slot.
    if (Expected == 1 && ShortNameChecksum(Entry.Name()) == Checksum && (Entry.Attributes() & kFatVolumeId) == 0) {
      // A name that fills its last piece exactly has no terminator; find then gives npos and
      // substr takes the whole text.
      const size_t End = Long.find(u'\0');
      Out.Name = Long.substr(0, End);
      // Characters past the terminator are padding; an empty or illegal name is not used.
      if (!NormalizeFatName(Out.Name) || *NormalizeFatName(Out.Name) != Out.Name) {
        Out.Name.clear();
      } else {
        // Set for an accepted name alone. Otherwise Remove touches just the short entry and leaves
        // unrelated pieces as they are.
        Out.FirstIndex = LongStart;
      }
    }
    if (Out.Name.empty()) {
      Out.Name = Names_.ShowShort(Entry.Name(), Entry.CaseBits());
    }
    // Stepping past the entry before returning is what lets callers loop on the same Index.
    Index++;
    return EFI_SUCCESS;
  }
  // Nothing after the end mark is valid, so further calls must stop at once too.
  Index = Capacity_;
  return EFI_NOT_FOUND;
}

// Reaching the end passes on EFI_NOT_FOUND from Next; a read error comes back as itself.
EFI_STATUS FatDirectory::Find(std::u16string_view Name, FatFound &Out) const
{
  UINT32 Index = 0;
  while (true) {
    FatFound Found;
    const EFI_STATUS Status = Next(Index, Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((Found.Entry.Attributes() & kFatVolumeId) != 0) {
      continue;
    }
    // An entry shown under its long name can also be found by its short one, compared here without
    // the case bits.
    if (Names_.Equal(Found.Name, Name) || Names_.Equal(Names_.ShowShort(Found.Entry.Name(), 0), Name)) {
      Out = Found;
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS FatDirectory::FindLabel(FatFound &Out) const
{
  UINT32 Index = 0;
  while (true) {
    FatFound Found;
    const EFI_STATUS Status = Next(Index, Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The directory bit must be clear as well. Long-name pieces, which carry the volume ID bit
    // too, are used up inside Next.
    if ((Found.Entry.Attributes() & (kFatVolumeId | kFatDirectory)) == kFatVolumeId) {
      Out = Found;
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS FatDirectory::IsEmpty(bool &Empty) const
{
  UINT32 Index = 0;
  // Stays true on a read error, so the result counts only with EFI_SUCCESS.
  Empty = true;
  while (true) {
    FatFound Found;
    const EFI_STATUS Status = Next(Index, Found);
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!Found.Entry.IsDot()) {
      Empty = false;
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS FatDirectory::Grow()
{
  // The fixed root has a set size, so a full one reports a full volume even when clusters are
  // free.
  if (First_ == 0 || Capacity_ + G_.ClusterBytes / 32 > kMaxEntries) {
    return EFI_VOLUME_FULL;
  }
  UINT32 Added = 0;
  EFI_STATUS Status = Table_.Allocate(1, Clusters_.back(), Added);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Zeroed entries read as end marks; old cluster contents would otherwise show up as files.
  Status = Cache_.Fill(G_.ClusterOffset(Added), G_.ClusterBytes, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The list and the capacity change together, after both steps worked, so EntryOffset never
  // indexes past Clusters_.
  Clusters_.push_back(Added);
  Capacity_ += G_.ClusterBytes / 32;
  return EFI_SUCCESS;
}

// Finds Count free slots in a row: first among deleted entries, then at the end mark, taking in
// deleted entries just before it. The caller must fill the slots, as a zero entry left among them
// would end the directory early.
EFI_STATUS FatDirectory::FreeRun(UINT32 Count, UINT32 &Start)
{
  UINT32 Run = 0;
  for (UINT32 Index = 0; Index < Capacity_; Index++) {
    FatDirEntry Entry;
    const EFI_STATUS Status = Read(Index, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Entry.Raw[0] == 0) {
      break;
    }
    Run = Entry.Raw[0] == kDeleted ? Run + 1 : 0;
    if (Run == Count) {
      // For three slots with the third found at index 9, the run starts at 7.
      Start = Index + 1 - Count;
      return EFI_SUCCESS;
    }
  }
  // At the end mark: everything after it is free, and the entry after the run marks
  // the end again, whatever lay beyond the old one.
  UINT32 End = 0;
  while (End < Capacity_) {
    FatDirEntry Entry;
    const EFI_STATUS Status = Read(End, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Entry.Raw[0] == 0) {
      break;
    }
    End++;
  }
  // End is the old end mark, or Capacity_ when there was none. With End 10 and two deleted entries
  // before it, Start becomes 8.
  Start = End;
  while (Start > 0 && Run > 0) {
    Start--;
    Run--;
  }
  // One cluster may not be enough for a long name when clusters are small, hence the loop.
  while (Capacity_ < Start + Count) {
    const EFI_STATUS Status = Grow();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // A run that ends exactly at the capacity needs no mark, because the capacity ends the directory
  // too.
  if (Start + Count < Capacity_) {
    FatDirEntry After;
    const EFI_STATUS Status = Read(Start + Count, After);
    if (EFI_ERROR(Status) || After.Raw[0] == 0) {
      return Status;
    }
    return Write(Start + Count, FatDirEntry{});
  }
  return EFI_SUCCESS;
}

// Stores the name bytes as they are, with no check for an entry of the same name or for a second
// label.
EFI_STATUS FatDirectory::AddPlain(const FatDirEntry &Entry, FatFound &Out)
{
  UINT32 Start = 0;
  EFI_STATUS Status = FreeRun(1, Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Write(Start, Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out.Index = Start;
  Out.FirstIndex = Start;
  Out.Entry = Entry;
  Out.Name.clear();
  return EFI_SUCCESS;
}

// Chooses the short name first, since its checksum goes into each long-name piece. A Name already
// in the directory is not refused here, so a caller must look it up before.
EFI_STATUS FatDirectory::Add(std::u16string_view Name, FatDirEntry Entry, FatFound &Out)
{
  UINT8 CaseBits = 0;
  std::optional<ShortName> Short = Names_.AsShort(Name, CaseBits);
  bool NeedsLong = !Short;
  if (Short) {
    // A short name already used by another entry's short name needs a long one.
    FatFound Clash;
    if (Find(Names_.ShowShort(*Short, 0), Clash) == EFI_SUCCESS) {
      NeedsLong = true;
      Short.reset();
    }
  }
  if (NeedsLong) {
    // Holds the short names of all live entries, a volume label's included, for MakeShort to
    // avoid.
    std::set<ShortName> Taken;
    UINT32 Index = 0;
    FatFound Found;
    EFI_STATUS Status = EFI_SUCCESS;
    while (!EFI_ERROR(Status = Next(Index, Found))) {
      Taken.insert(Found.Entry.Name());
    }
    if (Status != EFI_NOT_FOUND) {
      return Status;
    }
    Short = Names_.MakeShort(Name, Taken);
    if (!Short) {
      return EFI_ACCESS_DENIED;
    }
    // Drops what AsShort may have set for the rejected short name; the long name carries the case
    // now.
    CaseBits = 0;
  }
  Entry.SetName(*Short);
  Entry.Raw[12] = CaseBits;
  // Rounded up: 13 characters take one entry, 14 take two.
  const UINT32 LongEntries = NeedsLong ? UINT32((Name.size() + 12) / 13) : 0;
  UINT32 Start = 0;
  // One run for the pieces and the short entry, because Next accepts a long name only directly
  // before its short entry.
  EFI_STATUS Status = FreeRun(LongEntries + 1, Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 Checksum = ShortNameChecksum(*Short);
  for (UINT32 Piece = 0; Piece < LongEntries; Piece++) {
    const UINT32 Ordinal = LongEntries - Piece;
    FatDirEntry Long;
    // Three pieces are stored as ordinals 3, 2, 1, and the first one's byte is 0x43.
    Long.Raw[0] = UINT8(Ordinal | (Piece == 0 ? kLastLongEntry : 0));
    Long.Raw[11] = kFatLongName;
    Long.Raw[13] = Checksum;
    for (size_t Char = 0; Char < 13; Char++) {
      const size_t At = (Ordinal - 1) * 13 + Char;
      // One zero ends the name and 0xFFFF fills the rest. A name of exactly 13 or 26 characters
      // gets neither, which Next allows for.
      const UINT16 Value = At < Name.size() ? UINT16(Name[At]) : At == Name.size() ? 0 : 0xFFFF;
      Long.Set16(kLongOffsets[Char], Value);
    }
    Status = Write(Start + Piece, Long);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = Write(Start + LongEntries, Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out.Index = Start + LongEntries;
  Out.FirstIndex = Start;
  Out.Entry = Entry;
  Out.Name = std::u16string(Name);
  return EFI_SUCCESS;
}

// Marks the long-name pieces and the short entry deleted by their first byte alone. The file's
// clusters are not freed here, and the slots become free for FreeRun.
EFI_STATUS FatDirectory::Remove(const FatFound &Found)
{
  for (UINT32 Index = Found.FirstIndex; Index <= Found.Index; Index++) {
    FatDirEntry Entry;
    EFI_STATUS Status = Read(Index, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Entry.Raw[0] = kDeleted;
    Status = Write(Index, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

} // namespace Host
