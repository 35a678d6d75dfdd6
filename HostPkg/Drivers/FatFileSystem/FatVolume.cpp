/*
 * Serves the file protocol for one mounted volume: paths are walked to shared nodes, and open
 * handles read, write, rename and delete through them. A changing call gathers its writes in the
 * cache under a Transaction, which commits in Done or is undone on the way out. Generation_ ties
 * the cached state together: a node's entry offset and cluster chain count only while their stamps
 * equal it, and raising it makes them be read again. Mount must come first, since it builds the
 * cache and table the other calls use. Files_ owns the handles; Nodes_ holds weak references.
 */
#include "FatVolume.h"

#include "Board.h"
#include "Faults.h"
#include "FileProtocolThunks.h"
#include "RealTimeClock.h"
#include "UefiData.h"

#include <algorithm>
#include <cstring>

namespace Host {

// One file or folder, shared by the handles open on it, so a rename, resize or deletion through
// one handle is seen by the others. It stays alive while a handle or a child node points to it.
struct FatVolume::Node {
  bool IsRoot = false;
  bool IsDirectory = false;
  bool Deleted = false;
  NodePtr Parent;         // the directory holding the entry
  UINT32 ParentFirst = 0; // that directory's first cluster (0: the fixed root)
  UINT32 Index = 0;       // of the short entry in it
  UINT32 FirstIndex = 0;  // of its first long-name entry
  std::u16string Name;
  UINT64 EntryOffset = 0;
  UINT64 EntryGeneration = 0;
  // Clusters in file order, valid only while ChainGeneration equals Generation_; ChainOf fills it
  // and TransferData relies on it.
  std::vector<UINT32> Chain;
  UINT64 ChainGeneration = 0;
};

struct FatVolume::File {
  FileProtocolRecord<File> Interface{};
  FatVolume *Volume = nullptr;
  NodePtr N;
  UINT64 OpenMode = 0;
  UINT64 Position = 0;
  UINT32 DirectoryIndex = 0;
  // Set by a successful write so that Close knows to flush the disk.
  bool Written = false;
};

// Result of a path walk. When the root is the target, Parent is null; NewName is filled only when
// Target is null.
struct FatVolume::Walked {
  NodePtr Parent; // the directory of the last component
  NodePtr Target; // nothing when the last component does not exist
  std::u16string NewName;
};

// The change of one call: committed by Done, or undone when it goes out of scope.
class FatVolume::Transaction {
public:
  explicit Transaction(FatVolume &V) : V_(V) {}
  ~Transaction()
  {
    if (!Finished_) {
      V_.Undo();
    }
  }
  // Finished_ is set before the commit because Commit deals with its own failures; the destructor
  // must not undo again.
  EFI_STATUS Done()
  {
    Finished_ = true;
    return V_.Commit();
  }

private:
  FatVolume &V_;
  bool Finished_ = false;
};

namespace {

// The attribute bits a caller may set; the directory and volume label bits are left out so that
// they cannot be changed this way.
constexpr UINT8 kKeptAttributes = kFatReadOnly | kFatHidden | kFatSystem | kFatArchive;
constexpr UINT64 kMaxFileSize = 0xFFFFFFFFULL;

// Handles still open when their volume goes: kept, and refused, so that a caller that
// still holds one reads its members from live memory.
std::vector<std::unique_ptr<FatVolume::File>> &OrphanFiles()
{
  static std::vector<std::unique_ptr<FatVolume::File>> Orphans;
  return Orphans;
}

using Thunks = FileProtocolThunks<FatVolume, FatVolume::File>;

// An all-zero time is how a caller of SetFileInfo asks to leave a time as it is.
bool IsZeroTime(const EFI_TIME &Time)
{
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Time);
  return std::all_of(Bytes, Bytes + sizeof(Time), [](UINT8 Byte) { return Byte == 0; });
}

// Tenths counts hundredths of a second from 0 to 199 and supplies the odd second that Time, in
// steps of two, cannot hold: a stored 3 with 150 gives 3 * 2 + 1 = 7 seconds and 500000000
// nanoseconds. Larger values are ignored, and a zero date yields an all-zero time.
EFI_TIME FromFatTime(UINT16 Date, UINT16 Time, UINT8 Tenths)
{
  EFI_TIME Out{};
  if (Date == 0) {
    return Out;
  }
  Out.Year = UINT16(1980 + (Date >> 9));
  Out.Month = UINT8((Date >> 5) & 0x0F);
  Out.Day = UINT8(Date & 0x1F);
  Out.Hour = UINT8(Time >> 11);
  Out.Minute = UINT8((Time >> 5) & 0x3F);
  Out.Second = UINT8((Time & 0x1F) * 2 + (Tenths >= 100 && Tenths < 200 ? 1 : 0));
  Out.Nanosecond = Tenths < 200 ? UINT32(Tenths % 100) * 10000000 : 0;
  Out.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Out;
}

// The reverse of FromFatTime: 7 seconds and 500000000 nanoseconds become 3 in Clock and 100 + 50 =
// 150 in Tenths. Years before 1980 become the first day the format has, and years after 2107 are
// held at 2107, since the year field has seven bits.
void ToFatTime(const EFI_TIME &Time, UINT16 &Date, UINT16 &Clock, UINT8 &Tenths)
{
  if (Time.Year < 1980) {
    Date = (1 << 5) | 1;
    Clock = 0;
    Tenths = 0;
    return;
  }
  Date = UINT16(std::min(Time.Year - 1980, 127) << 9 | Time.Month << 5 | Time.Day);
  Clock = UINT16(Time.Hour << 11 | Time.Minute << 5 | Time.Second / 2);
  Tenths = UINT8((Time.Second % 2) * 100 + Time.Nanosecond / 10000000);
}

UINT64 ClustersFor(UINT64 Bytes, UINT32 ClusterBytes)
{
  // Rounds up: with 4096-byte clusters, 0 bytes need 0, 4096 need 1 and 4097 need 2.
  return (Bytes + ClusterBytes - 1) / ClusterBytes;
}

} // namespace

// --- the volume ----------------------------------------------------------------------

FatVolume::FatVolume(Board &B, EFI_BLOCK_IO_PROTOCOL &BlockIo, EFI_DISK_IO_PROTOCOL &DiskIo,
                     EFI_UNICODE_COLLATION_PROTOCOL *Collation)
    : Board_(B), BlockIo_(BlockIo), DiskIo_(DiskIo), Names_(Collation)
{
  Thunks::AttachVolume(Sfs_, *this);
}

FatVolume::~FatVolume()
{
  for (auto &[Key, F] : Files_) {
    Thunks::Detach(*F);
    // The record outlives the volume, so its links to the node and the volume are cut before it
    // joins the orphans.
    F->N.reset();
    F->Volume = nullptr;
    OrphanFiles().push_back(std::move(F));
  }
  Files_.clear();
}

EFI_STATUS FatVolume::Mount()
{
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo_.Media;
  if (!Media.MediaPresent) {
    MountStatus_ = EFI_NO_MEDIA;
    return MountStatus_;
  }
  std::vector<UINT8> Sector(512);
  MountStatus_ = DiskIo_.ReadDisk(&DiskIo_, Media.MediaId, 0, Sector.size(), Sector.data());
  if (EFI_ERROR(MountStatus_)) {
    return MountStatus_;
  }
  const UINT64 MediaBytes = (Media.LastBlock + 1) * UINT64(Media.BlockSize);
  MountStatus_ = ParseFatBootSector(Sector, MediaBytes, G_);
  if (EFI_ERROR(MountStatus_)) {
    return MountStatus_;
  }
  ReadOnly_ = Media.ReadOnly != FALSE;
  // Built only after parsing, which supplies the sector size; the table refers to the cache and
  // G_, which must outlive it.
  Cache_ = std::make_unique<FatCache>(BlockIo_, DiskIo_, G_.BytesPerSector);
  Table_ = std::make_unique<FatTable>(*Cache_, G_);
  Root_ = std::make_shared<Node>();
  Root_->IsRoot = true;
  Root_->IsDirectory = true;
  // The root's own chain must hold together before anything is shown.
  std::unique_ptr<FatDirectory> Root;
  MountStatus_ = DirectoryOf(*Root_, Root);
  return MountStatus_;
}

EFI_STATUS FatVolume::Usable() const
{
  // This test must come first: after a failed mount Cache_ may be null.
  if (EFI_ERROR(MountStatus_)) {
    return MountStatus_;
  }
  if (BlockIo_.Media->MediaId != Cache_->MediaId() || !BlockIo_.Media->MediaPresent) {
    return EFI_MEDIA_CHANGED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Commit()
{
  // Once an undo failed, the disk may hold part of a change: nothing more is written.
  if (Cache_->Damaged()) {
    Undo();
    return EFI_DEVICE_ERROR;
  }
  // FAT32 keeps the free count and the next free cluster in its information sector.
  if (G_.FsInfoSector != 0 && Cache_->HasChanges()) {
    const UINT64 Base = UINT64(G_.FsInfoSector) * G_.BytesPerSector;
    UINT8 Signatures[8] = {};
    EFI_STATUS Status = Cache_->Read(Base, {Signatures, 4});
    if (!EFI_ERROR(Status)) {
      Status = Cache_->Read(Base + 484, {Signatures + 4, 4});
    }
    // Both signatures must match before the counts are written; if they do not, the sector is left
    // alone and the rest of the change still goes ahead.
    const bool Valid = std::memcmp(Signatures, "RRaA", 4) == 0 && std::memcmp(Signatures + 4, "rrAa", 4) == 0;
    const std::optional<UINT32> Free = Table_->KnownFree();
    if (!EFI_ERROR(Status) && Valid) {
      // 0xFFFFFFFF is the format's mark for an unknown free count.
      const UINT32 Values[2] = {Free ? *Free : 0xFFFFFFFF, Table_->Hint()};
      UINT8 Bytes[8];
      for (size_t Index = 0; Index < 8; Index++) {
        Bytes[Index] = UINT8(Values[Index / 4] >> (8 * (Index % 4)));
      }
      Status = Cache_->Write(Base + 488, {Bytes, 8});
    }
    if (EFI_ERROR(Status)) {
      Undo();
      return Status;
    }
  }
  const EFI_STATUS Status = Cache_->Commit();
  if (EFI_ERROR(Status)) {
    // The cached counts and node places may describe the change that failed, so they are dropped.
    Table_->Forget();
    Generation_++;
  }
  return Status;
}

void FatVolume::Undo()
{
  // With nothing pending, the free count and cached places have not been altered and are worth
  // keeping.
  if (!Cache_->HasChanges()) {
    return;
  }
  Cache_->Abort();
  Table_->Forget();
  Generation_++;
}

// --- nodes and paths -----------------------------------------------------------------

EFI_STATUS FatVolume::Locate(Node &N)
{
  if (N.IsRoot) {
    return EFI_SUCCESS;
  }
  // Handles still open on a deleted entry are refused here, even if EntryOffset still looks
  // current, because its slot may be reused.
  if (N.Deleted) {
    return EFI_DEVICE_ERROR;
  }
  if (N.EntryGeneration == Generation_) {
    return EFI_SUCCESS;
  }
  std::unique_ptr<FatDirectory> Parent;
  // Loading the parent may in turn locate the parent's own entry, so the renewal climbs as far as
  // the root, which has no entry to find.
  EFI_STATUS Status = DirectoryOf(*N.Parent, Parent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Parent->EntryOffset(N.Index, N.EntryOffset);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  N.EntryGeneration = Generation_;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::EntryOf(Node &N, FatDirEntry &Entry)
{
  const EFI_STATUS Status = Locate(N);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Cache_->Read(N.EntryOffset, {Entry.Raw, sizeof(Entry.Raw)});
}

EFI_STATUS FatVolume::StoreEntry(Node &N, const FatDirEntry &Entry)
{
  const EFI_STATUS Status = Locate(N);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Cache_->Write(N.EntryOffset, {Entry.Raw, sizeof(Entry.Raw)});
}

EFI_STATUS FatVolume::DirectoryOf(Node &N, std::unique_ptr<FatDirectory> &Out)
{
  UINT32 First = RootFirst();
  if (!N.IsRoot) {
    FatDirEntry Entry;
    const EFI_STATUS Status = EntryOf(N, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    First = Entry.FirstCluster(G_.Type);
    // A folder with cluster 0 is refused too, since 0 would be taken for the fixed root.
    if (!G_.IsValidCluster(First)) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  Out = std::make_unique<FatDirectory>(*Cache_, *Table_, G_, Names_, First);
  return Out->Load();
}

EFI_STATUS FatVolume::ChainOf(Node &N, const FatDirEntry &Entry)
{
  if (N.ChainGeneration == Generation_) {
    return EFI_SUCCESS;
  }
  const UINT32 First = Entry.FirstCluster(G_.Type);
  EFI_STATUS Status = Table_->Chain(First, N.Chain);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A file's chain holds exactly its size.
  if (!N.IsDirectory && N.Chain.size() != ClustersFor(Entry.Size(), G_.ClusterBytes)) {
    return EFI_VOLUME_CORRUPTED;
  }
  N.ChainGeneration = Generation_;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::NodeFor(const NodePtr &Parent, const FatFound &Found, NodePtr &Out)
{
  std::unique_ptr<FatDirectory> Directory;
  EFI_STATUS Status = DirectoryOf(*Parent, Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The directory's first cluster and the entry's index identify an entry, so two opens of one
  // file meet in the same node.
  const auto Key = std::make_pair(Directory->First(), Found.Index);
  if (auto Existing = Nodes_[Key].lock()) {
    Out = Existing;
    return EFI_SUCCESS;
  }
  auto N = std::make_shared<Node>();
  N->IsDirectory = Found.Entry.IsDirectory();
  N->Parent = Parent;
  N->ParentFirst = Directory->First();
  N->Index = Found.Index;
  N->FirstIndex = Found.FirstIndex;
  N->Name = Found.Name;
  Status = Directory->EntryOffset(Found.Index, N->EntryOffset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  N->EntryGeneration = Generation_;
  Nodes_[Key] = N;
  Out = N;
  return EFI_SUCCESS;
}

// Resolves a path one component at a time, from the root when it begins with a backslash and
// otherwise from Start. Empty and "." components are skipped, so doubled or trailing backslashes
// make no difference. A missing last component is a success with a null Target, which lets Open
// create it; "a\b" with "a" missing gives EFI_NOT_FOUND.
EFI_STATUS FatVolume::Walk(const NodePtr &Start, std::u16string_view Path, Walked &Out)
{
  Out = Walked{};
  NodePtr Current = !Path.empty() && Path.front() == u'\\' ? Root_ : Start;
  bool Missing = false;
  while (!Path.empty()) {
    const size_t End = Path.find(u'\\');
    const std::u16string_view Name = Path.substr(0, End);
    Path = End == std::u16string_view::npos ? std::u16string_view() : Path.substr(End + 1);
    if (Name.empty() || Name == u".") {
      continue;
    }
    if (Missing) {
      // Only the last component may be missing.
      return EFI_NOT_FOUND;
    }
    // Handled before NormalizeFatName, which would strip the dots and refuse the name.
    if (Name == u"..") {
      if (Current->IsRoot) {
        return EFI_NOT_FOUND;
      }
      Current = Current->Parent;
      continue;
    }
    const std::optional<std::u16string> Normal = NormalizeFatName(Name);
    if (!Normal) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Current->IsDirectory) {
      return EFI_NOT_FOUND;
    }
    std::unique_ptr<FatDirectory> Directory;
    EFI_STATUS Status = DirectoryOf(*Current, Directory);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FatFound Found;
    Status = Directory->Find(*Normal, Found);
    if (Status == EFI_NOT_FOUND) {
      // The loop goes on, so that a further real component is noticed and refused.
      Missing = true;
      Out.Parent = Current;
      Out.NewName = *Normal;
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    NodePtr Next;
    Status = NodeFor(Current, Found, Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
  }
  if (!Missing) {
    Out.Parent = Current->Parent;
    Out.Target = Current;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::NewFile(const NodePtr &N, UINT64 OpenMode, EFI_FILE_PROTOCOL **NewHandle)
{
  auto F = std::make_unique<File>();
  F->Volume = this;
  F->N = N;
  F->OpenMode = OpenMode;
  *NewHandle = Thunks::Attach(*F);
  // The raw key is taken before the move empties F.
  File *Key = F.get();
  Files_.emplace(Key, std::move(F));
  return EFI_SUCCESS;
}

// F is destroyed here, so callers first copy what they still need from it.
void FatVolume::Release(File &F)
{
  Thunks::Detach(F);
  Files_.erase(&F);
  // A node no handle holds is forgotten.
  for (auto It = Nodes_.begin(); It != Nodes_.end();) {
    It = It->second.expired() ? Nodes_.erase(It) : std::next(It);
  }
}

EFI_STATUS FatVolume::OpenVolume(EFI_FILE_PROTOCOL **Root)
{
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return NewFile(Root_, EFI_FILE_MODE_READ | (ReadOnly_ ? 0 : EFI_FILE_MODE_WRITE), Root);
}

// Sets the creation and modification times asked for, and the access date in either case. If the
// clock cannot be read, the entry keeps the times it had. The numbers are byte offsets in the
// 32-byte entry.
void FatVolume::Stamp(FatDirEntry &Entry, bool Created, bool Modified)
{
  EFI_TIME Now{};
  if (EFI_ERROR(Board_.Rtc().GetTime(&Now, nullptr))) {
    return;
  }
  UINT16 Date = 0;
  UINT16 Clock = 0;
  UINT8 Tenths = 0;
  ToFatTime(Now, Date, Clock, Tenths);
  if (Created) {
    Entry.Raw[13] = Tenths;
    Entry.Set16(14, Clock);
    Entry.Set16(16, Date);
  }
  if (Modified) {
    Entry.Set16(22, Clock);
    Entry.Set16(24, Date);
  }
  Entry.Set16(18, Date);
}

EFI_STATUS FatVolume::Create(const NodePtr &Parent, const std::u16string &Name, UINT64 Attributes, NodePtr &Out)
{
  std::unique_ptr<FatDirectory> Directory;
  EFI_STATUS Status = DirectoryOf(*Parent, Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const bool IsDirectory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  FatDirEntry Entry;
  Entry.Raw[11] = UINT8(Attributes & kKeptAttributes) | (IsDirectory ? kFatDirectory : kFatArchive);
  Stamp(Entry, true, true);
  // From here an early return undoes the new cluster and the new entry together.
  Transaction Change(*this);
  if (IsDirectory) {
    // A new folder's cluster holds "." and "..".
    UINT32 Cluster = 0;
    Status = Table_->Allocate(1, 0, Cluster);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An entry that begins with a zero byte ends a directory; without the clearing, old contents
    // of the cluster would be read as entries.
    Status = Cache_->Fill(G_.ClusterOffset(Cluster), G_.ClusterBytes, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Entry.SetFirstCluster(Cluster);
    FatDirEntry Dot = Entry;
    ShortName DotName;
    DotName.fill(' ');
    DotName[0] = '.';
    Dot.SetName(DotName);
    Dot.Raw[11] = kFatDirectory;
    Dot.Raw[12] = 0;
    FatDirEntry DotDot = Dot;
    DotName[1] = '.';
    DotDot.SetName(DotName);
    // ".." names the root as cluster 0.
    DotDot.SetFirstCluster(Parent->IsRoot ? 0 : Directory->First());
    FatDirectory Created(*Cache_, *Table_, G_, Names_, Cluster);
    Status = Created.Load();
    if (!EFI_ERROR(Status)) {
      Status = Created.Write(0, Dot);
    }
    if (!EFI_ERROR(Status)) {
      Status = Created.Write(1, DotDot);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  FatFound Found;
  Status = Directory->Add(Name, Entry, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Change.Done();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The parent may have grown: places kept of its entries are read again.
  Generation_++;
  return NodeFor(Parent, Found, Out);
}

// Accepts three modes: read, read and write, or both with create. Create opens an existing entry
// as it stands, and Attributes then has no effect. The mode is kept in the handle, so a new file
// created as read-only can still be written through the handle that created it.
EFI_STATUS FatVolume::Open(File &F, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes)
{
  if (NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  if (OpenMode != kRead && OpenMode != kReadWrite && OpenMode != (kReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((OpenMode & EFI_FILE_MODE_CREATE) != 0 && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (F.N->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  Walked Target;
  Status = Walk(F.N, FileName, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const bool ForWrite = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (ForWrite && ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (Target.Target == nullptr) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
      return EFI_NOT_FOUND;
    }
    NodePtr Created;
    Status = Create(Target.Parent, Target.NewName, Attributes, Created);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return NewFile(Created, OpenMode, NewHandle);
  }
  Node &N = *Target.Target;
  if (!N.IsRoot) {
    FatDirEntry Entry;
    Status = EntryOf(N, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (ForWrite && (Entry.Attributes() & kFatReadOnly) != 0) {
      return EFI_ACCESS_DENIED;
    }
    // A chain that does not hold together is refused at once.
    Status = N.IsDirectory ? EFI_SUCCESS : ChainOf(N, Entry);
    if (N.IsDirectory) {
      std::unique_ptr<FatDirectory> Directory;
      Status = DirectoryOf(N, Directory);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return NewFile(Target.Target, OpenMode, NewHandle);
}

EFI_STATUS FatVolume::Close(File &F)
{
  const bool Written = F.Written;
  Release(F);
  if (Written && !EFI_ERROR(Usable())) {
    Cache_->FlushDisk();
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Delete(File &F)
{
  // The handle is closed whatever the outcome.
  NodePtr N = F.N;
  const bool ForWrite = (F.OpenMode & EFI_FILE_MODE_WRITE) != 0;
  Release(F);
  // Failures come back as a warning, the protocol's way to say that the handle closed but the file
  // stayed.
  if (N->IsRoot || ReadOnly_ || !ForWrite || EFI_ERROR(Usable())) {
    return EFI_WARN_DELETE_FAILURE;
  }
  FatDirEntry Entry;
  if (EFI_ERROR(EntryOf(*N, Entry))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  // The checks that can refuse run before the transaction: a folder must be empty and a file's
  // chain whole.
  if (N->IsDirectory) {
    std::unique_ptr<FatDirectory> Directory;
    bool Empty = false;
    if (EFI_ERROR(DirectoryOf(*N, Directory)) || EFI_ERROR(Directory->IsEmpty(Empty)) || !Empty) {
      return EFI_WARN_DELETE_FAILURE;
    }
  } else if (EFI_ERROR(ChainOf(*N, Entry))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  std::unique_ptr<FatDirectory> Parent;
  if (EFI_ERROR(DirectoryOf(*N->Parent, Parent))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  Transaction Change(*this);
  FatFound Found;
  Found.Index = N->Index;
  Found.FirstIndex = N->FirstIndex;
  if (EFI_ERROR(Parent->Remove(Found))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  const UINT32 First = Entry.FirstCluster(G_.Type);
  if (First != 0 && EFI_ERROR(Table_->FreeChain(First))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  if (EFI_ERROR(Change.Done())) {
    return EFI_WARN_DELETE_FAILURE;
  }
  // Other handles may still hold the node; the mark makes Locate refuse them, and taking the key
  // out lets a new entry in the same slot have a node of its own.
  N->Deleted = true;
  Nodes_.erase({N->ParentFirst, N->Index});
  Generation_++;
  Cache_->FlushDisk();
  return EFI_SUCCESS;
}

// --- data ----------------------------------------------------------------------------

EFI_STATUS FatVolume::TransferData(Node &N, UINT64 Position, UINT8 *ReadTo, const UINT8 *WriteFrom, UINT64 Bytes)
{
  // ChainOf must have run before. One of ReadTo and WriteFrom is null, which picks the direction.
  // With 4096-byte clusters, a chain of 10, 11, 20, position 1000 and 10000 bytes, the first pass
  // joins clusters 10 and 11 and moves 8192 - 1000 = 7192 bytes; the second starts at cluster 20
  // and moves the other 2808.
  UINT64 Done = 0;
  while (Done < Bytes) {
    const UINT64 At = Position + Done;
    const size_t ClusterIndex = size_t(At / G_.ClusterBytes);
    if (ClusterIndex >= N.Chain.size()) {
      return EFI_VOLUME_CORRUPTED;
    }
    // Runs of adjacent clusters go in one transfer.
    size_t Last = ClusterIndex;
    const UINT64 End = Position + Bytes;
    // A run stops at a gap in the cluster numbers or once it covers the end of the request.
    while (Last + 1 < N.Chain.size() && N.Chain[Last + 1] == N.Chain[Last] + 1 &&
           UINT64(Last + 1) * G_.ClusterBytes < End) {
      Last++;
    }
    const UINT64 Within = At % G_.ClusterBytes;
    const UINT64 Count = std::min<UINT64>(Bytes - Done, UINT64(Last - ClusterIndex + 1) * G_.ClusterBytes - Within);
    const UINT64 Offset = G_.ClusterOffset(N.Chain[ClusterIndex]) + Within;
    const EFI_STATUS Status = ReadTo != nullptr ? Cache_->ReadData(Offset, {ReadTo + Done, size_t(Count)})
                                                : Cache_->WriteData(Offset, {WriteFrom + Done, size_t(Count)});
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Read(File &F, UINTN *BufferSize, VOID *Buffer)
{
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (F.N->IsDirectory) {
    return ReadDirectory(F, BufferSize, Buffer);
  }
  FatDirEntry Entry;
  Status = EntryOf(*F.N, Entry);
  if (!EFI_ERROR(Status)) {
    Status = ChainOf(*F.N, Entry);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 Size = Entry.Size();
  // A position past the end is an error, while one exactly at the end reads 0 bytes with success.
  // In a 100-byte file at position 90, a 50-byte request gets 10 bytes.
  if (F.Position > Size) {
    return EFI_DEVICE_ERROR;
  }
  const UINT64 Count = std::min<UINT64>(*BufferSize, Size - F.Position);
  Status = TransferData(*F.N, F.Position, static_cast<UINT8 *>(Buffer), nullptr, Count);
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  F.Position += Count;
  *BufferSize = UINTN(Count);
  return EFI_SUCCESS;
}

// Changes clusters, N.Chain and Entry but does not store Entry: the caller does that inside its
// transaction, and puts back N.Chain on failure. ZeroUpTo is where the caller's own data begins.
// Writing 200 bytes at 5000 to a 100-byte file with 4096-byte clusters adds one cluster, zeros
// bytes 100 to 4999 and sets the size to 5200.
EFI_STATUS FatVolume::Resize(Node &N, FatDirEntry &Entry, UINT64 NewSize, UINT64 ZeroUpTo)
{
  const UINT64 OldSize = Entry.Size();
  const UINT64 Have = N.Chain.size();
  const UINT64 Need = ClustersFor(NewSize, G_.ClusterBytes);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Need > Have) {
    UINT32 First = 0;
    Status = Table_->Allocate(UINT32(Need - Have), Have == 0 ? 0 : N.Chain.back(), First);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::vector<UINT32> Added;
    // The added clusters need not be adjacent, so their numbers are read back from the table.
    Status = Table_->Chain(First, Added);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Have == 0) {
      Entry.SetFirstCluster(First);
    }
    N.Chain.insert(N.Chain.end(), Added.begin(), Added.end());
  } else if (Need < Have) {
    // Truncate keeps the cluster it is given, so shrinking to nothing needs FreeChain and a first
    // cluster of 0.
    Status = Need == 0 ? Table_->FreeChain(N.Chain.front()) : Table_->Truncate(N.Chain[Need - 1]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Need == 0) {
      Entry.SetFirstCluster(0);
    }
    N.Chain.resize(Need);
  }
  // What grows reads as zeros, up to where the caller writes data of its own.
  const UINT64 ZeroEnd = std::min(NewSize, ZeroUpTo);
  // Zeroing starts at the old size, not at the first new cluster, because the rest of the old last
  // cluster may hold leftover bytes.
  if (ZeroEnd > OldSize) {
    std::vector<UINT8> Zeros(std::min<UINT64>(ZeroEnd - OldSize, 1 << 20), 0);
    for (UINT64 At = OldSize; At < ZeroEnd;) {
      const UINT64 Count = std::min<UINT64>(Zeros.size(), ZeroEnd - At);
      Status = TransferData(N, At, nullptr, Zeros.data(), Count);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      At += Count;
    }
  }
  Entry.SetSize(UINT32(NewSize));
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Write(File &F, UINTN *BufferSize, const VOID *Buffer)
{
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (F.N->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  FatDirEntry Entry;
  Status = EntryOf(*F.N, Entry);
  if (!EFI_ERROR(Status)) {
    Status = ChainOf(*F.N, Entry);
  }
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  if (*BufferSize == 0) {
    return EFI_SUCCESS;
  }
  // Compared by subtraction so that a huge position or size cannot wrap around; the first test
  // keeps the difference from going below zero.
  if (F.Position > kMaxFileSize || *BufferSize > kMaxFileSize - F.Position) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  const UINT64 End = F.Position + *BufferSize;
  // Resize edits the shared chain in memory, which undoing the cache does not restore.
  const std::vector<UINT32> OldChain = F.N->Chain;
  Transaction Change(*this);
  if (End > Entry.Size()) {
    // The gap before the position, if any, becomes zeros; the data overwrites the rest.
    Status = Resize(*F.N, Entry, End, F.Position);
  }
  if (!EFI_ERROR(Status)) {
    Status = TransferData(*F.N, F.Position, nullptr, static_cast<const UINT8 *>(Buffer), *BufferSize);
  }
  if (!EFI_ERROR(Status)) {
    Entry.Raw[11] |= kFatArchive;
    Stamp(Entry, false, true);
    Status = StoreEntry(*F.N, Entry);
  }
  if (!EFI_ERROR(Status)) {
    Status = Change.Done();
  }
  if (EFI_ERROR(Status)) {
    F.N->Chain = OldChain;
    *BufferSize = 0;
    return Status;
  }
  F.Written = true;
  // The position moves only after the commit, so a failed write can be tried again at the same
  // place.
  F.Position = End;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::GetPosition(File &F, UINT64 *Position)
{
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (F.N->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = F.Position;
  return EFI_SUCCESS;
}

// The all-ones position means the end of the file. Other positions are taken as given, even past
// the end: Write then fills the gap with zeros, while Read fails. A folder can only go back to 0,
// which restarts its listing.
EFI_STATUS FatVolume::SetPosition(File &F, UINT64 Position)
{
  if (F.N->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    F.DirectoryIndex = 0;
    return EFI_SUCCESS;
  }
  if (Position == 0xFFFFFFFFFFFFFFFFULL) {
    FatDirEntry Entry;
    const EFI_STATUS Status = EntryOf(*F.N, Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Position = Entry.Size();
  }
  F.Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Flush(File &F)
{
  if (F.N->IsDirectory) {
    return EFI_SUCCESS;
  }
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Commit();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Cache_->FlushDisk();
}

// --- directories and information -----------------------------------------------------

EFI_STATUS FatVolume::ReadDirectory(File &F, UINTN *BufferSize, VOID *Buffer)
{
  std::unique_ptr<FatDirectory> Directory;
  EFI_STATUS Status = DirectoryOf(*F.N, Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  while (true) {
    // Next advances this copy; DirectoryIndex follows only when an entry was delivered or passed
    // over, or at the end. A buffer that is too small thus gets the same entry again on the next
    // call.
    UINT32 Index = F.DirectoryIndex;
    FatFound Found;
    Status = Directory->Next(Index, Found);
    if (Status == EFI_NOT_FOUND) {
      F.DirectoryIndex = Index;
      *BufferSize = 0;
      // A size of 0 with success is how the protocol marks the end of a listing.
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((Found.Entry.Attributes() & kFatVolumeId) != 0) {
      F.DirectoryIndex = Index;
      continue;
    }
    // A temporary node outside Nodes_, stamped as current so that FileInfoOf reads the entry
    // without having to locate it.
    Node Shown;
    Shown.IsDirectory = Found.Entry.IsDirectory();
    Shown.Name = Found.Name;
    Shown.Parent = F.N;
    Shown.Index = Found.Index;
    Status = Directory->EntryOffset(Found.Index, Shown.EntryOffset);
    Shown.EntryGeneration = Generation_;
    std::vector<UINT8> Record;
    if (!EFI_ERROR(Status)) {
      Status = FileInfoOf(Shown, Record);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = CopyOut(Record, BufferSize, Buffer);
    if (!EFI_ERROR(Status)) {
      F.DirectoryIndex = Index;
    }
    return Status;
  }
}

EFI_STATUS FatVolume::FileInfoOf(Node &N, std::vector<UINT8> &Out)
{
  const std::u16string Name = N.IsRoot ? std::u16string() : N.Name;
  // The record is a fixed part followed by the name and its null: "A.TXT" adds (5 + 1) * 2 = 12
  // bytes. The zero fill supplies the null.
  const size_t Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  Out.assign(Size, 0);
  auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Out.data());
  Record->Size = Size;
  std::memcpy(Out.data() + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * sizeof(CHAR16));
  // The root has no entry to read, so its record ends here with zero times.
  if (N.IsRoot) {
    Record->Attribute = EFI_FILE_DIRECTORY;
    Record->PhysicalSize = G_.Type == FatType::Fat32 ? 0 : G_.RootBytes;
    return EFI_SUCCESS;
  }
  FatDirEntry Entry;
  const EFI_STATUS Status = EntryOf(N, Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record->FileSize = N.IsDirectory ? 0 : Entry.Size();
  Record->PhysicalSize = ClustersFor(Record->FileSize, G_.ClusterBytes) * G_.ClusterBytes;
  Record->CreateTime = FromFatTime(Entry.Get16(16), Entry.Get16(14), Entry.Raw[13]);
  Record->LastAccessTime = FromFatTime(Entry.Get16(18), 0, 0);
  Record->ModificationTime = FromFatTime(Entry.Get16(24), Entry.Get16(22), 0);
  // The bits are passed on as they are, since FAT and UEFI give them the same values.
  Record->Attribute = (Entry.Attributes() & (kKeptAttributes | kFatDirectory));
  return EFI_SUCCESS;
}

// The label entry in the root wins; the boot sector's field serves when there is none or the root
// cannot be read.
std::u16string FatVolume::Label()
{
  std::unique_ptr<FatDirectory> Root;
  FatFound Found;
  if (!EFI_ERROR(DirectoryOf(*Root_, Root)) && !EFI_ERROR(Root->FindLabel(Found))) {
    std::u16string Text;
    for (size_t Index = 0; Index < 11; Index++) {
      Text += char16_t(Found.Entry.Raw[Index]);
    }
    while (!Text.empty() && Text.back() == u' ') {
      Text.pop_back();
    }
    return Text;
  }
  return G_.Label;
}

// An empty label removes the root's entry. Otherwise the upper-case name must fit in 11 bytes and
// is padded with blanks. The root entry and the boot sector fields change in one transaction.
EFI_STATUS FatVolume::StoreLabel(std::u16string_view Label)
{
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  const std::u16string Upper = Names_.Upper(Label);
  if (Upper.size() > 11) {
    return EFI_INVALID_PARAMETER;
  }
  ShortName Name;
  Name.fill(' ');
  for (size_t Index = 0; Index < Upper.size(); Index++) {
    const char16_t C = Upper[Index];
    if (C < 0x20 || C > 0x7E || std::u16string_view(u"\"*+,./:;<=>?[\\]|").find(C) != std::u16string_view::npos) {
      return EFI_INVALID_PARAMETER;
    }
    Name[Index] = UINT8(C);
  }
  std::unique_ptr<FatDirectory> Root;
  EFI_STATUS Status = DirectoryOf(*Root_, Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Transaction Change(*this);
  FatFound Found;
  Status = Root->FindLabel(Found);
  if (Status == EFI_SUCCESS) {
    if (Upper.empty()) {
      Status = Root->Remove(Found);
    } else {
      Found.Entry.SetName(Name);
      Stamp(Found.Entry, false, true);
      Status = Root->Write(Found.Index, Found.Entry);
    }
  } else if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;
    if (!Upper.empty()) {
      FatDirEntry Entry;
      Entry.SetName(Name);
      Entry.Raw[11] = kFatVolumeId;
      Stamp(Entry, false, true);
      Status = Root->AddPlain(Entry, Found);
    }
  }
  // The boot sector (and FAT32's copy of it) names the volume too, and the two agree.
  if (!EFI_ERROR(Status) && G_.LabelOffset != 0) {
    ShortName Field = Name;
    if (Upper.empty()) {
      const char *NoName = "NO NAME    ";
      std::copy(NoName, NoName + 11, Field.begin());
    }
    Status = Cache_->Write(G_.LabelOffset, Field);
    if (!EFI_ERROR(Status) && G_.BackupBootSector != 0) {
      // LabelOffset counts from the start of a boot sector, so the copy's field lies at the same
      // distance into its own sector.
      Status = Cache_->Write(UINT64(G_.BackupBootSector) * G_.BytesPerSector + G_.LabelOffset, Field);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Change.Done();
  if (!EFI_ERROR(Status)) {
    // Changed only after the commit, so that Label, which falls back on it, does not show a name
    // that failed to be stored.
    G_.Label = Upper;
    Generation_++;
  }
  return Status;
}

std::vector<UINT8> FatVolume::FileSystemInfo()
{
  const std::u16string Text = Label();
  const size_t Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Text.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Out(Size, 0);
  auto *Record = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Out.data());
  Record->Size = Size;
  Record->ReadOnly = ReadOnly_ ? TRUE : FALSE;
  Record->VolumeSize = UINT64(G_.Clusters) * G_.ClusterBytes;
  UINT32 Free = 0;
  // If the count fails, FreeSpace stays 0 and the rest of the record is still given.
  if (!EFI_ERROR(Table_->FreeClusters(Free))) {
    Record->FreeSpace = UINT64(Free) * G_.ClusterBytes;
  }
  Record->BlockSize = G_.ClusterBytes;
  std::memcpy(Out.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Text.data(), Text.size() * sizeof(CHAR16));
  return Out;
}

EFI_STATUS FatVolume::GetInfo(File &F, const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer)
{
  if (InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AnswerGetInfo(
      *InformationType, BufferSize, Buffer, [&](std::vector<UINT8> &Record) { return FileInfoOf(*F.N, Record); },
      [&] { return FileSystemInfo(); }, [&] { return Label(); });
}

EFI_STATUS FatVolume::SetInfo(File &F, const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer)
{
  if (InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Usable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InfoToSet Info;
  Status = ReadInfoToSet(*InformationType, BufferSize, Buffer, Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Info.File != nullptr ? SetFileInfo(F, BufferSize, Info.File) : StoreLabel(Info.Label);
}

// Compares the wanted record with the current one and acts on the differences, so a caller can
// read the record, change one field and send it back. Checks come first; then resize, times,
// attributes and rename share one transaction and succeed or fail together.
EFI_STATUS FatVolume::SetFileInfo(File &F, UINTN BufferSize, const EFI_FILE_INFO *Info)
{
  if (Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const auto NewName = TerminatedName(Info->FileName, (Info->Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16));
  if (!NewName || (Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_TIME *Time : {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime}) {
    if (!IsZeroTime(*Time) && (!RealTimeClock::IsValidTime(*Time) || Time->Year < 1980 || Time->Year > 2107)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  Node &N = *F.N;
  std::vector<UINT8> CurrentRecord;
  EFI_STATUS Status = FileInfoOf(N, CurrentRecord);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Current = reinterpret_cast<const EFI_FILE_INFO *>(CurrentRecord.data());
  if (((Info->Attribute ^ Current->Attribute) & EFI_FILE_DIRECTORY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  // A directory's size is the volume's to keep.
  if (N.IsDirectory && Info->FileSize != Current->FileSize) {
    return EFI_ACCESS_DENIED;
  }
  const std::u16string CurrentName = N.IsRoot ? std::u16string() : N.Name;
  const bool Renames = *NewName != CurrentName;
  const bool Resizes = !N.IsDirectory && Info->FileSize != Current->FileSize;
  auto Changes = [](const EFI_TIME &Wanted, const EFI_TIME &Now) {
    // Current comes from the stored, rounded time, so a record sent back unchanged compares equal.
    return !IsZeroTime(Wanted) && std::memcmp(&Wanted, &Now, sizeof(EFI_TIME)) != 0;
  };
  const bool Created = Changes(Info->CreateTime, Current->CreateTime);
  const bool Accessed = Changes(Info->LastAccessTime, Current->LastAccessTime);
  const bool Modified = Changes(Info->ModificationTime, Current->ModificationTime);
  // Attributes may change through any handle (as attrib does); the rest needs one
  // opened for writing.
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0 && (Renames || Resizes || Created || Accessed || Modified)) {
    return EFI_ACCESS_DENIED;
  }
  if (N.IsRoot) {
    // The root has no name, size or attributes of its own to change.
    if ((Renames && *NewName != u"\\") || Info->Attribute != Current->Attribute) {
      return EFI_ACCESS_DENIED;
    }
    return EFI_SUCCESS;
  }
  // Refused only when the read-only bit is set and would stay set: one call may clear it and also
  // rename or resize.
  if ((Current->Attribute & Info->Attribute & EFI_FILE_READ_ONLY) != 0 && (Renames || Resizes)) {
    return EFI_ACCESS_DENIED;
  }
  if (Resizes && Info->FileSize > kMaxFileSize) {
    return EFI_VOLUME_FULL;
  }
  FatDirEntry Entry;
  Status = EntryOf(N, Entry);
  if (!EFI_ERROR(Status) && !N.IsDirectory) {
    // Fills N.Chain, which Resize works on and OldChain must copy.
    Status = ChainOf(N, Entry);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const std::vector<UINT32> OldChain = N.Chain;
  // What a rename changes in the node, put back when the change fails.
  const NodePtr OldParent = N.Parent;
  const UINT32 OldParentFirst = N.ParentFirst;
  const UINT32 OldIndex = N.Index;
  const UINT32 OldFirstIndex = N.FirstIndex;
  const std::u16string OldName = N.Name;
  Transaction Change(*this);
  if (Resizes) {
    // The size is given twice because no data follows: the whole growth becomes zeros.
    Status = Resize(N, Entry, Info->FileSize, Info->FileSize);
    if (EFI_ERROR(Status)) {
      N.Chain = OldChain;
      return Status;
    }
    // Comes before the times below, so that those the caller gave replace the clock's.
    Stamp(Entry, false, true);
  }
  UINT16 Date = 0;
  UINT16 Clock = 0;
  UINT8 Tenths = 0;
  if (Created) {
    ToFatTime(Info->CreateTime, Date, Clock, Tenths);
    Entry.Raw[13] = Tenths;
    Entry.Set16(14, Clock);
    Entry.Set16(16, Date);
  }
  if (Accessed) {
    ToFatTime(Info->LastAccessTime, Date, Clock, Tenths);
    Entry.Set16(18, Date);
  }
  if (Modified) {
    ToFatTime(Info->ModificationTime, Date, Clock, Tenths);
    Entry.Set16(22, Clock);
    Entry.Set16(24, Date);
  }
  Entry.Raw[11] = UINT8((Entry.Raw[11] & ~kKeptAttributes) | (Info->Attribute & kKeptAttributes));
  // Stored at the old place even when a rename follows, because Rename can return early without
  // writing, as for "FOO." when the name is already "FOO".
  Status = StoreEntry(N, Entry);
  if (!EFI_ERROR(Status) && Renames) {
    Status = Rename(F, Entry, *NewName);
  }
  if (!EFI_ERROR(Status)) {
    Status = Change.Done();
  }
  if (EFI_ERROR(Status)) {
    N.Chain = OldChain;
    // Rename had already moved the node to a new key, so the map is turned back as well.
    if (N.Index != OldIndex || N.ParentFirst != OldParentFirst) {
      Nodes_.erase({N.ParentFirst, N.Index});
      Nodes_[{OldParentFirst, OldIndex}] = F.N;
    }
    N.Parent = OldParent;
    N.ParentFirst = OldParentFirst;
    N.Index = OldIndex;
    N.FirstIndex = OldFirstIndex;
    N.Name = OldName;
    // Makes Locate look up the old slot again, as EntryOffset may belong to the new one.
    N.EntryGeneration = 0;
    return Status;
  }
  if (Resizes) {
    Generation_++;
  }
  return EFI_SUCCESS;
}

// Moves the entry by removing it and adding it under the new name, which may be in another folder.
// It has no transaction of its own: the one in SetFileInfo covers it, so a failure between the two
// steps does not lose the entry.
EFI_STATUS FatVolume::Rename(File &F, FatDirEntry &Entry, std::u16string_view NewName)
{
  // A name with a separator moves the entry: from the root when it starts with one,
  // else from the entry's own folder.
  const NodePtr N = F.N;
  Walked Target;
  EFI_STATUS Status = Walk(N->Parent, NewName, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Name = Target.NewName;
  NodePtr NewParent = Target.Parent;
  if (Target.Target != nullptr) {
    // Only the entry itself may answer to the new name (a change of case).
    if (Target.Target != N) {
      return EFI_ACCESS_DENIED;
    }
    // Walk leaves NewName empty for a target that exists, so the new spelling is cut from the path
    // itself.
    const size_t Cut = NewName.rfind(u'\\');
    const auto Last = NormalizeFatName(Cut == std::u16string_view::npos ? NewName : NewName.substr(Cut + 1));
    if (!Last) {
      return EFI_ACCESS_DENIED;
    }
    if (*Last == N->Name) {
      return EFI_SUCCESS;
    }
    Name = *Last;
    NewParent = N->Parent;
  }
  // A folder cannot move into itself.
  for (NodePtr Up = NewParent; Up != nullptr; Up = Up->Parent) {
    if (Up == N) {
      return EFI_ACCESS_DENIED;
    }
  }
  std::unique_ptr<FatDirectory> From;
  std::unique_ptr<FatDirectory> To;
  Status = DirectoryOf(*N->Parent, From);
  if (!EFI_ERROR(Status)) {
    Status = DirectoryOf(*NewParent, To);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FatFound Old;
  Old.Index = N->Index;
  Old.FirstIndex = N->FirstIndex;
  Status = From->Remove(Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The same directory's slots are read again after the removal.
  if (To->First() == From->First()) {
    // To was loaded before the removal; From is the object that carried it out, so the entry is
    // added through that one.
    To = std::move(From);
  }
  FatFound New;
  Status = To->Add(Name, Entry, New);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The ".." entry in slot 1 of a moved folder still names the old parent and must follow; a
  // rename in place leaves it right.
  if (N->IsDirectory && NewParent != N->Parent) {
    FatDirectory Own(*Cache_, *Table_, G_, Names_, Entry.FirstCluster(G_.Type));
    FatDirEntry DotDot;
    Status = Own.Load();
    if (!EFI_ERROR(Status)) {
      Status = Own.Read(1, DotDot);
    }
    if (!EFI_ERROR(Status) && DotDot.Raw[0] == '.' && DotDot.Raw[1] == '.') {
      DotDot.SetFirstCluster(NewParent->IsRoot ? 0 : To->First());
      Status = Own.Write(1, DotDot);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The node moves to its new key instead of being replaced, so open handles keep working on it.
  // Nodes below a moved folder need no change: their keys use the folder's first cluster, which
  // stays the same.
  Nodes_.erase({N->ParentFirst, N->Index});
  N->Parent = NewParent;
  N->ParentFirst = To->First();
  N->Index = New.Index;
  N->FirstIndex = New.FirstIndex;
  N->Name = New.Name;
  N->EntryGeneration = 0;
  Nodes_[{N->ParentFirst, N->Index}] = N;
  // Entries may have moved: their places are read again.
  Generation_++;
  return EFI_SUCCESS;
}

} // namespace Host
