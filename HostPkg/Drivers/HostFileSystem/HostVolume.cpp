/*
 * Serves a host folder to the firmware as a UEFI simple file system, ending the protocol calls in
 * Linux system calls on descriptors. A handle is a File in the volume's Files_ list: OpenVolume
 * makes one for the root, Open makes further ones by letting Resolve turn a firmware path into
 * host names, and Close and Delete end them. Path opens start at RootFd_, with the kernel keeping
 * the walk beneath it. A File remembers its path, so Rename has to correct the paths of other open
 * handles. The label, and attributes that mode bits do not carry, live in per-folder metadata that
 * create, rename and delete must keep in step with the names.
 */
#include "HostVolume.h"

#include "Board.h"
#include "Faults.h"
#include "FileNames.h"
#include "FileProtocolThunks.h"
#include "FolderMetadata.h"
#include "UefiData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <optional>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace Host {

// State of one open handle. It lives in a std::list, so its address and its iterator stay valid
// while other handles come and go, which the protocol record inside it depends on.
struct HostVolume::File {
  FileProtocolRecord<File> Interface{};
  HostVolume *Volume = nullptr;
  // Directories are reopened by this path whenever they are needed, so it must follow a rename of
  // the entry or of a folder above it.
  Components Path; // host names from the root; empty for the root
  bool IsDirectory = false;
  UINT64 OpenMode = 0;
  int Fd = -1; // files only
  UINT64 Position = 0;
  std::vector<std::string> Listing; // directories: entry names, "." and ".." first
  size_t ListingIndex = 0;
  // False makes the next directory read take a fresh listing; SetPosition to 0 clears it to
  // restart the enumeration.
  bool Listed = false;
  // Lets Release erase the handle without searching the list.
  std::list<File>::iterator Place; // in the volume's Files_
};

namespace {

// Closes the descriptor it holds.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int Fd) : Fd_(Fd) {}
  ~Descriptor() { Reset(); }
  // Moving leaves -1 behind, so two objects do not close the same number.
  Descriptor(Descriptor &&Other) noexcept : Fd_(std::exchange(Other.Fd_, -1)) {}
  Descriptor &operator=(Descriptor &&Other) noexcept
  {
    if (this != &Other) {
      Reset();
      Fd_ = std::exchange(Other.Fd_, -1);
    }
    return *this;
  }
  int Get() const { return Fd_; }
  void Reset()
  {
    if (Fd_ >= 0) {
      close(Fd_);
    }
    Fd_ = -1;
  }

private:
  // -1 means nothing is held, and Reset then closes nothing.
  int Fd_ = -1;
};

} // namespace

// Outcome of a path walk. When Found is false, Path names the existing folder that would hold the
// entry and NewName is the missing last component; otherwise Path names the entry itself.
struct HostVolume::Resolved {
  Components Path;
  bool IsDirectory = true;
  bool Found = true;
  std::string NewName; // the last component, when it does not exist
  // What the walk saw of the entry at Path when its last step was a look-up.
  bool HasInfo = false;
  // For a link this describes what the link leads to, while Path still ends in the link's own
  // name.
  struct stat Info {};
  // The open folder that holds the entry at Path (the root's descriptor, or Parent's); -1
  // when the walk holds none.
  int ParentFd = -1;
  // Owns ParentFd unless that is the root's descriptor, so ParentFd must not be used after this
  // object is gone.
  Descriptor Parent;
};

namespace {

// These attributes have no counterpart in the mode bits used here, so they are stored in the
// metadata of the folder that holds the entry.
constexpr UINT64 kHostKeptAttributes = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
// Making a file read-only clears all three bits; making it writable again sets the owner's bit
// alone.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

using Thunks = FileProtocolThunks<HostVolume, HostVolume::File>;

// Maps a host error to a firmware status, with unlisted errors becoming a device error. ENOTDIR
// counts as not found, as a path through a plain file leads nowhere. Callers that close a
// descriptor first must pass a saved errno, since close may change it.
EFI_STATUS StatusFromErrno(int Error)
{
  switch (Error) {
  case ENOENT:
  case ENOTDIR:
    return EFI_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EEXIST:
  case EXDEV:
  case ELOOP:
  case ENOTEMPTY:
  case EISDIR:
    return EFI_ACCESS_DENIED;
  case EROFS:
    return EFI_WRITE_PROTECTED;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return EFI_VOLUME_FULL;
  case ENAMETOOLONG:
    return EFI_INVALID_PARAMETER;
  case ENOMEM:
    return EFI_OUT_OF_RESOURCES;
  default:
    return EFI_DEVICE_ERROR;
  }
}

// Joins host names into a relative path: {"a", "b"} gives "a/b". The root gives ".", because an
// empty path would not open the folder itself.
std::string JoinPath(const std::vector<std::string> &Path)
{
  std::string Text;
  for (const auto &Name : Path) {
    if (!Text.empty()) {
      Text += '/';
    }
    Text += Name;
  }
  return Text.empty() ? "." : Text;
}

bool IsZeroTime(const EFI_TIME &Time)
{
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Time);
  return std::all_of(Bytes, Bytes + sizeof(Time), [](UINT8 Byte) { return Byte == 0; });
}

// A time field of zeros leaves the time as it is.
bool Changes(const EFI_TIME &Wanted, const EFI_TIME &Current)
{
  return !IsZeroTime(Wanted) && std::memcmp(&Wanted, &Current, sizeof(EFI_TIME)) != 0;
}

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool IsLeapYear(UINT16 Year)
{
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// Checks ranges before a time reaches ToHostTime, since mktime would silently carry an excess
// over: 30 February would become a day in March. The month is tested first because it indexes the
// table of days.
bool IsValidTime(const EFI_TIME &Time)
{
  constexpr UINT8 kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) {
    return false;
  }
  // February gets its 29th day here: 29 February passes for 2024 and fails for 2023.
  const UINT8 Days = kDaysInMonth[Time.Month - 1] + (Time.Month == 2 && IsLeapYear(Time.Year) ? 1 : 0);
  if (Time.Day < 1 || Time.Day > Days || Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 ||
      Time.Nanosecond > 999999999) {
    return false;
  }
  return Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (Time.TimeZone >= -1440 && Time.TimeZone <= 1440);
}

// File times are local time with the zone unspecified, as a FAT volume keeps them.
EFI_TIME ToEfiTime(const struct timespec &Host)
{
  EFI_TIME Time{};
  struct tm Local {};
  const time_t Seconds = Host.tv_sec;
  if (localtime_r(&Seconds, &Local) == nullptr) {
    // A second that cannot be converted gives all zeros, which IsZeroTime recognises as no time.
    return Time;
  }
  // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 1 is February
  // 2024. ToHostTime undoes both offsets.
  Time.Year = UINT16(Local.tm_year + 1900);
  Time.Month = UINT8(Local.tm_mon + 1);
  Time.Day = UINT8(Local.tm_mday);
  Time.Hour = UINT8(Local.tm_hour);
  Time.Minute = UINT8(Local.tm_min);
  Time.Second = UINT8(Local.tm_sec);
  Time.Nanosecond = UINT32(Host.tv_nsec);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  Time.Daylight = 0;
  return Time;
}

// Expects a time that IsValidTime accepted.
struct timespec ToHostTime(const EFI_TIME &Time)
{
  struct tm Parts {};
  Parts.tm_year = Time.Year - 1900;
  Parts.tm_mon = Time.Month - 1;
  Parts.tm_mday = Time.Day;
  Parts.tm_hour = Time.Hour;
  Parts.tm_min = Time.Minute;
  Parts.tm_sec = Time.Second;
  time_t Seconds = 0;
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    Parts.tm_isdst = -1;
    Seconds = mktime(&Parts);
  } else {
    // TimeZone is the zone's offset from UTC in minutes.
    Seconds = timegm(&Parts) - time_t(Time.TimeZone) * 60;
  }
  return {Seconds, long(Time.Nanosecond)};
}

} // namespace

// --- the volume ----------------------------------------------------------------------

HostVolume::HostVolume(Board &B, HostFolderSettings Settings) : Board_(B), Settings_(std::move(Settings))
{
  // A folder that does not open leaves RootFd_ at -1 and the object still exists; OpenVolume then
  // answers with a device error.
  Thunks::AttachVolume(Sfs_, *this);
  RootFd_ = open(Settings_.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (RootFd_ < 0) {
    return;
  }
  struct statvfs Fs {};
  // The volume is read-only when the settings say so or when the host file system is mounted
  // read-only. A failed fstatvfs leaves the choice to the settings.
  ReadOnly_ = Settings_.ReadOnly || (fstatvfs(RootFd_, &Fs) == 0 && (Fs.f_flag & ST_RDONLY) != 0);
}

HostVolume::~HostVolume()
{
  // Handles the firmware left open still own descriptors, so they are detached and closed before
  // the list is emptied.
  for (File &F : Files_) {
    Thunks::Detach(F);
    if (F.Fd >= 0) {
      close(F.Fd);
    }
  }
  Files_.clear();
  if (RootFd_ >= 0) {
    close(RootFd_);
  }
}

namespace {

// Calls openat2 and repeats it when the walk was interrupted or raced. Returns a descriptor, or -1
// with errno set for the caller.
int OpenWithin(int DirFd, const char *Path, const struct open_how &How)
{
  // A ".." resolved while anything on the host renames or mounts gives EAGAIN: the kernel
  // could not prove the walk stayed beneath the folder. Asked again, it walks again.
  constexpr unsigned kRacedWalks = 64;
  unsigned Raced = 0;
  while (true) {
    const long Fd = syscall(SYS_openat2, DirFd, Path, &How, sizeof(How));
    // EINTR is retried without a limit, EAGAIN 64 times; the 65th EAGAIN goes back to the caller.
    if (Fd >= 0 || (errno != EINTR && (errno != EAGAIN || ++Raced > kRacedWalks))) {
      return int(Fd);
    }
  }
}

} // namespace

// Opens a path given from the volume's root. Links are followed as long as they stay beneath the
// root; an absolute link or one that climbs out fails with EXDEV. Callers own the descriptor,
// which is closed on exec.
int HostVolume::OpenBeneath(const Components &Path, int Flags, mode_t Mode) const
{
  struct open_how How {};
  How.flags = UINT64(Flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode when the flags create nothing.
  How.mode = (Flags & O_CREAT) != 0 ? Mode : 0;
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return OpenWithin(RootFd_, JoinPath(Path).c_str(), How);
}

// Opens a single name in a folder that is already open, which saves walking the whole path again.
// A link is refused with ELOOP, the error Resolve watches for to fall back to OpenBeneath.
int HostVolume::OpenEntry(int DirFd, const std::string &Name, int Flags)
{
  struct open_how How {};
  How.flags = UINT64(Flags | O_CLOEXEC);
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return OpenWithin(DirFd, Name.c_str(), How);
}

// Takes over Fd, which Release or the destructor closes later. Directories pass -1.
EFI_STATUS HostVolume::NewFile(Components Path, bool IsDirectory, UINT64 OpenMode, int Fd,
                               EFI_FILE_PROTOCOL **NewHandle)
{
  File &F = Files_.emplace_front();
  // emplace_front put the new handle first, so begin() is its own place in the list.
  F.Place = Files_.begin();
  F.Volume = this;
  F.Path = std::move(Path);
  F.IsDirectory = IsDirectory;
  F.OpenMode = OpenMode;
  F.Fd = Fd;
  *NewHandle = Thunks::Attach(F);
  return EFI_SUCCESS;
}

// Destroys F, so a caller must copy whatever it still needs beforehand, as Delete does.
void HostVolume::Release(File &F)
{
  Thunks::Detach(F);
  if (F.Fd >= 0) {
    close(F.Fd);
  }
  Files_.erase(F.Place);
}

EFI_STATUS HostVolume::OpenVolume(EFI_FILE_PROTOCOL **Root)
{
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (RootFd_ < 0) {
    return EFI_DEVICE_ERROR;
  }
  // The root handle gets write mode whenever the volume is writable, because OpenVolume has no
  // mode argument and SetFileInfo looks at the mode.
  return NewFile({}, true, EFI_FILE_MODE_READ | (ReadOnly_ ? 0 : EFI_FILE_MODE_WRITE), -1, Root);
}

// Finds one component in the open folder DirFd. HostName receives the name as the host spells it
// and Info describes the entry, or the target if it is a link. Parent is the path of that same
// folder, needed to follow a link from the root.
EFI_STATUS HostVolume::LookUp(int DirFd, const Components &Parent, std::u16string_view Name, std::string &HostName,
                              struct stat &Info, bool &IsLink)
{
  // An exact match wins over one that differs in case only, so look for it first.
  std::optional<std::string> Match = ToHostName(Name);
  // AT_SYMLINK_NOFOLLOW makes the link itself visible, so that following it is left to
  // OpenBeneath, which enforces the root. A name with no host form also falls through to the
  // search.
  if (!Match || fstatat(DirFd, Match->c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    Match = Names_.Find(DirFd, Name);
    if (!Match) {
      return EFI_NOT_FOUND;
    }
    if (fstatat(DirFd, Match->c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
    }
  }
  IsLink = S_ISLNK(Info.st_mode);
  if (IsLink) {
    // A link is followed from the root, which it may not leave.
    Components Path = Parent;
    Path.push_back(*Match);
    // O_PATH is enough to examine the target and does not open its contents, so nothing blocks and
    // no read permission on it is needed.
    const Descriptor Fd(OpenBeneath(Path, O_PATH));
    if (Fd.Get() < 0) {
      // A link that leads outside the volume, or nowhere.
      return errno == ENOENT ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
    }
    if (fstat(Fd.Get(), &Info) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  // Devices, pipes and sockets are refused here, before an open could block on them or have side
  // effects.
  if (!(S_ISDIR(Info.st_mode) || S_ISREG(Info.st_mode))) {
    return EFI_ACCESS_DENIED;
  }
  HostName = std::move(*Match);
  return EFI_SUCCESS;
}

// Walks a firmware path one component at a time from Start, or from the root if it begins with a
// separator. Starting in {"a"}, "..\b\new.txt" pops to the root, finds b and, if new.txt is
// absent, ends with Path {"b"}, Found false and NewName "new.txt". A missing last component is
// thus a success that callers must test for.
EFI_STATUS HostVolume::Resolve(const Components &Start, bool StartIsDirectory, std::u16string_view Path, Resolved &Out)
{
  Out = Resolved{};
  if (!Path.empty() && Path.front() == u'\\') {
    Out.Path.clear();
    Out.IsDirectory = true;
  } else {
    Out.Path = Start;
    Out.IsDirectory = StartIsDirectory;
  }
  // The walk holds the folder of the entry it found last (Out.ParentFd) and opens the
  // entry when a look-up in it needs it: from that folder when the entry is no link, else
  // by its path from the root, as the link is followed.
  Descriptor Here;
  // True also stands for folders the walk did not look up itself, such as the start or the result
  // of "..": they have no ParentFd to open from, so they are opened by path.
  bool ReachedByLink = true;
  // Returns the folder at Out.Path for the next look-up, opened on first use and kept in Here. A
  // path that ends at an entry therefore never opens that entry as a folder.
  const auto FolderFd = [&]() -> int {
    if (Out.Path.empty()) {
      return RootFd_;
    }
    if (Here.Get() < 0) {
      int Fd = -1;
      if (!ReachedByLink && Out.ParentFd >= 0) {
        Fd = OpenEntry(Out.ParentFd, Out.Path.back(), O_RDONLY | O_DIRECTORY);
      }
      // ELOOP after the direct open means the entry has become a link since it was looked up, so
      // it is tried again by path, where links are followed.
      if (Fd < 0 && (ReachedByLink || Out.ParentFd < 0 || errno == ELOOP)) {
        Fd = OpenBeneath(Out.Path, O_RDONLY | O_DIRECTORY);
      }
      Here = Descriptor(Fd);
    }
    return Here.Get();
  };
  while (!Path.empty()) {
    const size_t End = Path.find(u'\\');
    const std::u16string_view Name = Path.substr(0, End);
    Path = End == std::u16string_view::npos ? std::u16string_view() : Path.substr(End + 1);
    // Doubled, leading and trailing separators yield empty names, which are skipped like ".".
    if (Name.empty() || Name == u".") {
      continue;
    }
    if (!Out.Found) {
      // Only the last component may be missing.
      return EFI_NOT_FOUND;
    }
    if (Name == u"..") {
      // The root has no parent, so a path cannot climb above it.
      if (Out.Path.empty()) {
        return EFI_NOT_FOUND;
      }
      Out.Path.pop_back();
      Out.IsDirectory = true;
      // What was learnt about the child does not describe its parent, so the info and the held
      // descriptors are dropped together.
      Out.HasInfo = false;
      Out.ParentFd = -1;
      Out.Parent.Reset();
      Here.Reset();
      ReachedByLink = true;
      continue;
    }
    if (!IsValidFileName(Name)) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Out.IsDirectory) {
      return EFI_NOT_FOUND;
    }
    std::string HostName;
    struct stat Info {};
    bool IsLink = false;
    int DirFd = -1;
    // A metadata name skips the look-up and keeps this status, so the firmware sees the metadata
    // file as missing. Open and Rename then refuse to create one.
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (!IsMetadataName(Name)) {
      DirFd = FolderFd();
      if (DirFd < 0) {
        return StatusFromErrno(errno);
      }
      Status = LookUp(DirFd, Out.Path, Name, HostName, Info, IsLink);
    }
    if (Status == EFI_NOT_FOUND) {
      const auto NewName = ToHostName(Name);
      if (!NewName) {
        return EFI_INVALID_PARAMETER;
      }
      Out.Found = false;
      Out.NewName = *NewName;
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The component is pushed only now because LookUp needed the path of the folder, without the
    // entry.
    Out.Path.push_back(std::move(HostName));
    Out.IsDirectory = S_ISDIR(Info.st_mode);
    Out.HasInfo = true;
    Out.Info = Info;
    // DirFd is either the root's descriptor or the one in Here, so moving Here keeps the number
    // valid and closes the previous parent. Here is then empty, and the next look-up opens the
    // entry just found.
    Out.Parent = std::move(Here);
    Out.ParentFd = DirFd;
    ReachedByLink = IsLink;
  }
  return EFI_SUCCESS;
}

// Creates a file or folder and stores its attributes. Fd is -1 for a folder. If storing the
// attributes fails, the new file's descriptor is still in Fd and the caller must close it.
EFI_STATUS HostVolume::CreateEntry(const Components &Parent, const std::string &Name, UINT64 Attributes, int &Fd)
{
  Fd = -1;
  const int DirFd = OpenBeneath(Parent, O_RDONLY | O_DIRECTORY);
  if (DirFd < 0) {
    return StatusFromErrno(errno);
  }
  const bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  int Result = 0;
  if (Directory) {
    Result = mkdirat(DirFd, Name.c_str(), 0777);
  } else {
    // O_EXCL and O_NOFOLLOW make the call fail if something took the name after the walk, rather
    // than opening or following it.
    Fd = openat(DirFd, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    Result = Fd < 0 ? -1 : 0;
  }
  // close may overwrite errno, so the result of the creation is saved first.
  const int Error = errno;
  close(DirFd);
  if (Result != 0) {
    return StatusFromErrno(Error);
  }
  Components Path = Parent;
  Path.push_back(Name);
  // The write bits go after the file is open for writing: the descriptor keeps its access, so the
  // creating handle can still fill a read-only file.
  if (!Directory && (Attributes & EFI_FILE_READ_ONLY) != 0) {
    struct stat Info {};
    if (fstat(Fd, &Info) == 0) {
      fchmod(Fd, Info.st_mode & ~kWriteBits & 07777);
    }
  }
  // A folder's read-only attribute goes to the metadata, because its write bits are left alone; a
  // file's is already in its mode.
  const UINT64 Kept = Attributes & (kHostKeptAttributes | (Directory ? EFI_FILE_READ_ONLY : 0));
  if (Kept != 0) {
    return UpdateMetadata(Path, Kept);
  }
  return EFI_SUCCESS;
}

// Records the attributes of the entry at Path in the metadata of its parent folder. The root is
// refused, as no folder within the volume holds it.
EFI_STATUS HostVolume::UpdateMetadata(const Components &Path, UINT64 Attributes)
{
  if (Path.empty()) {
    return EFI_ACCESS_DENIED;
  }
  const Components Parent(Path.begin(), Path.end() - 1);
  const int DirFd = OpenBeneath(Parent, O_RDONLY | O_DIRECTORY);
  if (DirFd < 0) {
    return StatusFromErrno(errno);
  }
  FolderMetadata Meta = FolderMetadata::Load(DirFd);
  // Equal attributes need no save, so an unchanged entry does not cause a write to the host
  // folder.
  if (Meta.AttributesOf(Path.back()) == (Attributes & (kHostKeptAttributes | EFI_FILE_READ_ONLY))) {
    close(DirFd);
    return EFI_SUCCESS;
  }
  Meta.SetAttributes(Path.back(), Attributes);
  const bool Saved = Meta.Save(DirFd);
  close(DirFd);
  return Saved ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Checks arguments, walks the path, then either creates the missing last component or opens what
// is there. Relative paths start at F.
EFI_STATUS HostVolume::Open(File &F, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
                            UINT64 Attributes)
{
  if (NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Three modes are valid: read, read and write, and both with create. Write or create on its own
  // is refused.
  if (OpenMode != kRead && OpenMode != kReadWrite && OpenMode != (kReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((OpenMode & EFI_FILE_MODE_CREATE) != 0 && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (auto Fault = Board_.Faults().Check("FileOpen")) {
    return *Fault;
  }
  Resolved Target;
  EFI_STATUS Status = Resolve(F.Path, F.IsDirectory, FileName, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const bool ForWrite = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (ForWrite && ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  int Fd = -1;
  if (!Target.Found) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
      return EFI_NOT_FOUND;
    }
    // Resolve reports a metadata name as missing, so without this test a create could overwrite or
    // imitate the metadata. The dereference relies on NewName having come from a firmware name
    // through ToHostName.
    if (IsMetadataName(*FromHostName(Target.NewName))) {
      return EFI_ACCESS_DENIED;
    }
    Status = CreateEntry(Target.Path, Target.NewName, Attributes, Fd);
    if (EFI_ERROR(Status)) {
      if (Fd >= 0) {
        close(Fd);
      }
      return Status;
    }
    Target.Path.push_back(Target.NewName);
    Target.IsDirectory = (Attributes & EFI_FILE_DIRECTORY) != 0;
    return NewFile(std::move(Target.Path), Target.IsDirectory, OpenMode, Fd, NewHandle);
  }

  struct stat Info = Target.Info;
  // The walk has no info when the path ended at its start, at the root or after "..", for example
  // with the name ".".
  if (!Target.HasInfo) {
    const Descriptor PathFd(OpenBeneath(Target.Path, O_PATH));
    if (PathFd.Get() < 0 || fstat(PathFd.Get(), &Info) != 0) {
      return StatusFromErrno(errno);
    }
  }
  // Passing ParentFd lets the metadata be read from the folder the walk still holds, without
  // opening it again.
  if (ForWrite && (AttributesOf(Target.Path, Info.st_mode, Target.ParentFd) & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  if (!Target.IsDirectory) {
    Fd = OpenBeneath(Target.Path, (ForWrite ? O_RDWR : O_RDONLY) | O_NOCTTY);
    if (Fd < 0) {
      return StatusFromErrno(errno);
    }
  }
  return NewFile(std::move(Target.Path), Target.IsDirectory, OpenMode, Fd, NewHandle);
}

EFI_STATUS HostVolume::Close(File &F)
{
  Release(F);
  return EFI_SUCCESS;
}

// Ends the handle first and then removes the entry. Reasons such as a handle without write mode
// give a warning status, not an error.
EFI_STATUS HostVolume::Delete(File &F)
{
  // The handle is closed whatever the outcome.
  const Components Path = F.Path;
  const bool IsDirectory = F.IsDirectory;
  const bool ForWrite = (F.OpenMode & EFI_FILE_MODE_WRITE) != 0;
  Release(F);
  if (auto Fault = Board_.Faults().Check("FileDelete")) {
    return *Fault;
  }
  if (Path.empty() || ReadOnly_ || !ForWrite) {
    return EFI_WARN_DELETE_FAILURE;
  }
  const Components Parent(Path.begin(), Path.end() - 1);
  const int DirFd = OpenBeneath(Parent, O_RDONLY | O_DIRECTORY);
  if (DirFd < 0) {
    return EFI_WARN_DELETE_FAILURE;
  }
  int Result = 0;
  if (IsDirectory) {
    Result = unlinkat(DirFd, Path.back().c_str(), AT_REMOVEDIR);
    // rmdir refuses a folder that still has a metadata file, so that file is removed and the
    // folder tried once more.
    if (Result != 0 && errno == ENOTEMPTY) {
      // A folder that holds only its metadata is empty for the firmware.
      const int ChildFd = OpenBeneath(Path, O_RDONLY | O_DIRECTORY);
      if (ChildFd >= 0) {
        // Loaded before the file is unlinked, so that it can be written back if real entries keep
        // the folder from being removed.
        const FolderMetadata Meta = FolderMetadata::Load(ChildFd);
        const std::string MetaName(kFolderMetadataName);
        if (unlinkat(ChildFd, MetaName.c_str(), 0) == 0) {
          Result = unlinkat(DirFd, Path.back().c_str(), AT_REMOVEDIR);
          if (Result != 0) {
            Meta.Save(ChildFd);
          }
        }
        close(ChildFd);
      }
    }
  } else {
    Result = unlinkat(DirFd, Path.back().c_str(), 0);
  }
  if (Result != 0) {
    close(DirFd);
    return EFI_WARN_DELETE_FAILURE;
  }
  FolderMetadata Meta = FolderMetadata::Load(DirFd);
  // Attributes are stored by name; left behind, they would apply to the next entry created under
  // this name.
  if (Meta.AttributesOf(Path.back()) != 0) {
    Meta.SetAttributes(Path.back(), 0);
    Meta.Save(DirFd);
  }
  close(DirFd);
  return EFI_SUCCESS;
}

namespace {

// Reads up to Size bytes at Offset, fewer only at the end of the file; false on a host
// error, with Done telling what was read.
bool ReadAt(int Fd, UINT8 *Out, UINTN Size, UINT64 Offset, UINTN &Done)
{
  Done = 0;
  while (Done < Size) {
    const ssize_t Count = pread(Fd, Out + Done, Size - Done, off_t(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      return false;
    }
    if (Count == 0) {
      break;
    }
    Done += UINTN(Count);
  }
  return true;
}

} // namespace

// Puts a separate fault point at the host read, so a test can make it fail after the call's own
// checks have passed.
bool HostVolume::ReadHost(File &F, UINT8 *Out, UINTN Size, UINT64 Offset, UINTN &Done)
{
  if (Board_.Faults().Check("FileHostRead")) {
    Done = 0;
    return false;
  }
  return ReadAt(F.Fd, Out, Size, Offset, Done);
}

// Reads from the handle's position and advances it. With a 10-byte file at position 8, a request
// for 4 gives 2 bytes and position 10; the next read gives 0 bytes with success, while a read at
// position 11 is a device error.
EFI_STATUS HostVolume::Read(File &F, UINTN *BufferSize, VOID *Buffer)
{
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (auto Fault = Board_.Faults().Check("FileRead")) {
    return *Fault;
  }
  if (F.IsDirectory) {
    return ReadDirectory(F, BufferSize, Buffer);
  }
  UINTN Done = 0;
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  // Bytes that arrived before the error are still reported, and the position moves past them.
  if (!ReadHost(F, Bytes, *BufferSize, F.Position, Done)) {
    *BufferSize = Done;
    F.Position += Done;
    return EFI_DEVICE_ERROR;
  }
  // Nothing read: the position is at the end of the file or past it, which is an error.
  if (Done == 0 && F.Position > 0) {
    struct stat Info {};
    if (fstat(F.Fd, &Info) != 0 || F.Position > UINT64(Info.st_size)) {
      return EFI_DEVICE_ERROR;
    }
  }
  F.Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

// Takes a snapshot of the folder's names, which ReadDirectory then hands out one per call. If the
// folder cannot be opened, the listing stays empty.
void HostVolume::ListDirectory(File &F)
{
  F.Listing.clear();
  F.ListingIndex = 0;
  F.Listed = true;
  const int DirFd = OpenBeneath(F.Path, O_RDONLY | O_DIRECTORY);
  if (DirFd < 0) {
    return;
  }
  // On success the stream owns DirFd and closedir closes it; after a failure it must be closed
  // here.
  DIR *Dir = fdopendir(DirFd);
  if (Dir == nullptr) {
    close(DirFd);
    return;
  }
  std::vector<std::string> Names;
  while (const dirent *Entry = readdir(Dir)) {
    const auto Wide = FromHostName(Entry->d_name);
    // Names the firmware could not use in a path are left out, as is the metadata. ReadDirectory
    // relies on this when it converts a name without checking.
    if (Wide && IsValidFileName(*Wide) && !IsMetadataName(*Wide)) {
      Names.emplace_back(Entry->d_name);
    }
  }
  closedir(Dir);
  // readdir promises no order; sorting gives the same listing on each host. The order is by bytes,
  // so "B" comes before "a".
  std::sort(Names.begin(), Names.end());
  // The root has no parent in the volume and so shows neither dot entry.
  if (!F.Path.empty()) {
    F.Listing = {".", ".."};
  }
  F.Listing.insert(F.Listing.end(), Names.begin(), Names.end());
}

// Returns one entry per call, then a size of 0 with success at the end of the listing.
EFI_STATUS HostVolume::ReadDirectory(File &F, UINTN *BufferSize, VOID *Buffer)
{
  if (!F.Listed) {
    ListDirectory(F);
  }
  while (F.ListingIndex < F.Listing.size()) {
    const std::string &Name = F.Listing[F.ListingIndex];
    Components Path = F.Path;
    std::u16string Shown;
    if (Name == ".") {
      Shown = u".";
    } else if (Name == "..") {
      // The parent's own data is shown under "..": for {"a", "b"} this describes {"a"}. The path
      // cannot be empty, as the root lists no "..".
      Path.pop_back();
      Shown = u"..";
    } else {
      Path.push_back(Name);
      Shown = *FromHostName(Name);
    }
    FileInfoRecord Record;
    if (EFI_ERROR(FileInfoOf(Path, Shown, Record))) {
      // Gone since the listing was taken, or a link that leads outside.
      F.ListingIndex++;
      continue;
    }
    const EFI_STATUS Status = CopyOut(Record, BufferSize, Buffer);
    // The index stays put when the copy fails, so a caller whose buffer was too small gets the
    // same entry again.
    if (!EFI_ERROR(Status)) {
      F.ListingIndex++;
    }
    return Status;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HostVolume::Write(File &F, UINTN *BufferSize, const VOID *Buffer)
{
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (F.IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (auto Fault = Board_.Faults().Check("FileWrite")) {
    *BufferSize = 0;
    return *Fault;
  }
  if (*BufferSize > UINT64(INT64_MAX) - F.Position) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  // Only a size limit needs the file's size; another host program may have changed it
  // since the last call, so it is asked each time.
  if (Settings_.SizeLimit) {
    struct stat Info {};
    if (fstat(F.Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    // The limit is charged for growth, not for bytes overwritten. Writing 30 bytes at position 90
    // of a 100-byte file ends at 120 and grows it by 20; at position 200 the gap counts too, and
    // growth is 130.
    const UINT64 End = F.Position + *BufferSize;
    if (End > UINT64(Info.st_size) && !Fits(End - UINT64(Info.st_size))) {
      *BufferSize = 0;
      return EFI_VOLUME_FULL;
    }
  }
  UINTN Done = 0;
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  while (Done < *BufferSize) {
    const ssize_t Count = pwrite(F.Fd, Bytes + Done, *BufferSize - Done, off_t(F.Position + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // A count of 0 also ends the loop, which would otherwise repeat without progress.
    if (Count <= 0) {
      const EFI_STATUS Status = Count < 0 ? StatusFromErrno(errno) : EFI_DEVICE_ERROR;
      F.Position += Done;
      *BufferSize = Done;
      // A full volume keeps its own status; other host errors become a device error. The bytes
      // already written are reported and the position stands after them.
      return Status == EFI_VOLUME_FULL ? Status : EFI_DEVICE_ERROR;
    }
    Done += UINTN(Count);
  }
  F.Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

EFI_STATUS HostVolume::GetPosition(File &F, UINT64 *Position)
{
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (F.IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = F.Position;
  return EFI_SUCCESS;
}

// A file position may lie past the end: Read answers that with an error, while Write extends the
// file. A directory accepts 0 alone, which restarts its listing.
EFI_STATUS HostVolume::SetPosition(File &F, UINT64 Position)
{
  if (F.IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    F.Listed = false;
    return EFI_SUCCESS;
  }
  // The largest value asks for the end of the file, using its size at this moment.
  if (Position == 0xFFFFFFFFFFFFFFFFULL) {
    struct stat Info {};
    if (fstat(F.Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = UINT64(Info.st_size);
  }
  F.Position = Position;
  return EFI_SUCCESS;
}

// Combines what the mode shows with what the metadata keeps. A file is read-only when its owner
// write bit is clear; a folder's read-only attribute comes from the metadata. ParentFd may be -1,
// and the holding folder is then opened here.
UINT64 HostVolume::AttributesOf(const Components &Path, mode_t Mode, int ParentFd) const
{
  UINT64 Attributes = 0;
  if (S_ISDIR(Mode)) {
    Attributes |= EFI_FILE_DIRECTORY;
  } else if ((Mode & S_IWUSR) == 0) {
    Attributes |= EFI_FILE_READ_ONLY;
  }
  if (Path.empty()) {
    return Attributes;
  }
  Descriptor Opened;
  if (ParentFd < 0 && Path.size() == 1) {
    ParentFd = RootFd_;
  } else if (ParentFd < 0) {
    Opened = Descriptor(OpenBeneath(Components(Path.begin(), Path.end() - 1), O_RDONLY | O_DIRECTORY));
    ParentFd = Opened.Get();
  }
  // Without the holding folder the metadata is out of reach, so the mode's attributes are the
  // answer.
  if (ParentFd < 0) {
    return Attributes;
  }
  const UINT64 Kept = FolderMetadata::Load(ParentFd).AttributesOf(Path.back());
  return Attributes | (Kept & (kHostKeptAttributes | (S_ISDIR(Mode) ? EFI_FILE_READ_ONLY : 0)));
}

// Gives a zeroed record of Size bytes, in the fixed buffer if it fits and in the vector otherwise.
// The pointer is good until the next Reset or the end of the record. The zeros also supply the
// name's terminator.
EFI_FILE_INFO *HostVolume::FileInfoRecord::Reset(size_t Size)
{
  Size_ = Size;
  if (Size <= sizeof(Short_)) {
    Long_.clear();
    std::memset(Short_, 0, Size);
    return reinterpret_cast<EFI_FILE_INFO *>(Short_);
  }
  Long_.assign(Size, 0);
  return reinterpret_cast<EFI_FILE_INFO *>(Long_.data());
}

// Builds the record for Path under the given Name, which may differ from the path's last part, as
// with "." and "..". Things that are neither folders nor regular files count as not found.
EFI_STATUS HostVolume::FileInfoOf(const Components &Path, std::u16string_view Name, FileInfoRecord &Out) const
{
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
  // The entry is read in the folder that holds it; the root, a link, and an entry whose
  // folder cannot be opened are read by their path from the root.
  Descriptor Parent;
  int ParentFd = -1;
  if (Path.size() == 1) {
    ParentFd = RootFd_;
  } else if (Path.size() > 1) {
    Parent = Descriptor(OpenBeneath(Components(Path.begin(), Path.end() - 1), O_RDONLY | O_DIRECTORY));
    ParentFd = Parent.Get();
  }
  struct statx Info {};
  if (ParentFd >= 0 && statx(ParentFd, Path.back().c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &Info) != 0) {
    return StatusFromErrno(errno);
  }
  // A link is read again through OpenBeneath, so the record describes its target and a link that
  // leaves the volume fails.
  if (ParentFd < 0 || S_ISLNK(Info.stx_mode)) {
    const Descriptor Fd(OpenBeneath(Path, O_PATH));
    if (Fd.Get() < 0) {
      return StatusFromErrno(errno);
    }
    if (statx(Fd.Get(), "", AT_EMPTY_PATH, kWanted, &Info) != 0) {
      return EFI_NOT_FOUND;
    }
  }
  if (!(S_ISDIR(Info.stx_mode) || S_ISREG(Info.stx_mode))) {
    return EFI_NOT_FOUND;
  }
  // An entry's times often share their second, which is then converted once; a time the
  // host cannot convert stays all zeros.
  EFI_TIME Converted{};
  std::optional<INT64> ConvertedSecond;
  const auto Time = [&](const struct statx_timestamp &Stamp) {
    if (ConvertedSecond != Stamp.tv_sec) {
      // The second is converted without its fraction, so the cached result serves several stamps;
      // the nanoseconds are added to the copy.
      Converted = ToEfiTime({time_t(Stamp.tv_sec), 0});
      ConvertedSecond = Stamp.tv_sec;
    }
    EFI_TIME Out = Converted;
    if (!IsZeroTime(Out)) {
      Out.Nanosecond = UINT32(Stamp.tv_nsec);
    }
    return Out;
  };
  // The fixed part is 80 bytes, so "a.txt" makes 80 + 6 * 2 = 92 with its terminator.
  const size_t Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  EFI_FILE_INFO *Record = Out.Reset(Size);
  Record->Size = Size;
  if (S_ISREG(Info.stx_mode)) {
    Record->FileSize = UINT64(Info.stx_size);
    // stx_blocks counts units of 512 bytes, whatever block size the file system has.
    Record->PhysicalSize = UINT64(Info.stx_blocks) * 512;
  }
  // A volume that keeps no creation time gives the modification time.
  Record->CreateTime = Time((Info.stx_mask & STATX_BTIME) != 0 ? Info.stx_btime : Info.stx_mtime);
  Record->LastAccessTime = Time(Info.stx_atime);
  Record->ModificationTime = Time(Info.stx_mtime);
  Record->Attribute = AttributesOf(Path, Info.stx_mode, ParentFd);
  std::memcpy(reinterpret_cast<UINT8 *>(Record) + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * sizeof(CHAR16));
  return EFI_SUCCESS;
}

// A label stored in the root folder's metadata wins over the one in the settings.
std::u16string HostVolume::Label() const
{
  const auto Stored = FolderMetadata::Load(RootFd_).Label;
  return Stored ? *Stored : Settings_.Label;
}

EFI_STATUS HostVolume::StoreLabel(std::u16string_view Label)
{
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  for (const char16_t C : Label) {
    if (C < 0x20) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (!ToHostName(Label)) {
    return EFI_INVALID_PARAMETER;
  }
  // Loading first keeps the attributes stored in the same metadata, which a save of a fresh object
  // would lose.
  FolderMetadata Meta = FolderMetadata::Load(RootFd_);
  Meta.Label = std::u16string(Label);
  return Meta.Save(RootFd_) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

std::vector<UINT8> HostVolume::FileSystemInfo() const
{
  const std::u16string Text = Label();
  const size_t Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Text.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Out(Size, 0);
  auto *Record = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Out.data());
  Record->Size = Size;
  Record->ReadOnly = ReadOnly_ ? TRUE : FALSE;
  struct statvfs Fs {};
  if (fstatvfs(RootFd_, &Fs) == 0) {
    Record->VolumeSize = UINT64(Fs.f_blocks) * Fs.f_frsize;
    Record->FreeSpace = UINT64(Fs.f_bavail) * Fs.f_frsize;
    Record->BlockSize = UINT32(Fs.f_bsize);
  }
  if (Settings_.SizeLimit) {
    const UINT64 Used = UsedBytes();
    Record->VolumeSize = *Settings_.SizeLimit;
    // Free space is the smaller of the host's and what the limit leaves. With a limit of 1000 and
    // 300 used, a host with 5000 free shows 700 and one with 500 free shows 500. Use beyond the
    // limit shows 0 instead of wrapping round.
    Record->FreeSpace =
        std::min<UINT64>(Record->FreeSpace, Used >= *Settings_.SizeLimit ? 0 : *Settings_.SizeLimit - Used);
  }
  std::memcpy(Out.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Text.data(), Text.size() * sizeof(CHAR16));
  return Out;
}

EFI_STATUS HostVolume::GetInfo(File &F, const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer)
{
  if (InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return AnswerGetInfo<FileInfoRecord>(
      *InformationType, BufferSize, Buffer,
      [&](FileInfoRecord &Record) {
        const std::u16string Name = F.Path.empty() ? std::u16string() : FromHostName(F.Path.back()).value_or(u"");
        const EFI_STATUS Status = FileInfoOf(F.Path, Name, Record);
        // The handle is open, so an entry that has vanished from the host is reported as a device
        // error.
        return Status == EFI_NOT_FOUND ? EFI_DEVICE_ERROR : Status;
      },
      [&] { return FileSystemInfo(); }, [&] { return Label(); });
}

EFI_STATUS HostVolume::SetInfo(File &F, const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer)
{
  if (InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InfoToSet Info;
  const EFI_STATUS Status = ReadInfoToSet(*InformationType, BufferSize, Buffer, Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (auto Fault = Board_.Faults().Check("FileSetInfo")) {
    return *Fault;
  }
  return Info.File != nullptr ? SetFileInfo(F, BufferSize, Info.File) : StoreLabel(Info.Label);
}

// Compares the wanted record with the current one and applies the differences. The checks come
// before the first change; then follow name, size, times and attributes, in an order the later
// steps depend on.
EFI_STATUS HostVolume::SetFileInfo(File &F, UINTN BufferSize, const EFI_FILE_INFO *Info)
{
  if (Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The name is limited by the record's own Size: 92 leaves room for (92 - 80) / 2 = 6 characters,
  // terminator included.
  const auto NewName = TerminatedName(Info->FileName, (Info->Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16));
  if (!NewName || (Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_TIME *Time : {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime}) {
    if (!IsZeroTime(*Time) && !IsValidTime(*Time)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  FileInfoRecord CurrentRecord;
  const std::u16string CurrentName = F.Path.empty() ? std::u16string() : FromHostName(F.Path.back()).value_or(u"");
  if (EFI_ERROR(FileInfoOf(F.Path, CurrentName, CurrentRecord))) {
    return EFI_DEVICE_ERROR;
  }
  const EFI_FILE_INFO *Current = CurrentRecord.Info();
  // The exclusive or leaves the directory bit set only when the two records disagree: a file
  // cannot become a folder, or the reverse.
  if (((Info->Attribute ^ Current->Attribute) & EFI_FILE_DIRECTORY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  // A directory's size is the volume's to keep.
  if (F.IsDirectory && Info->FileSize != Current->FileSize) {
    return EFI_ACCESS_DENIED;
  }
  const bool Renames = *NewName != CurrentName;
  const bool Resizes = !F.IsDirectory && Info->FileSize != Current->FileSize;
  const bool Accessed = Changes(Info->LastAccessTime, Current->LastAccessTime);
  const bool Modified = Changes(Info->ModificationTime, Current->ModificationTime);
  // Attributes may change through any handle (as attrib does); the rest needs one
  // opened for writing.
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0 && (Renames || Resizes || Accessed || Modified)) {
    return EFI_ACCESS_DENIED;
  }
  // On an entry below the root, read-only blocks a rename or resize only if the request keeps the
  // attribute, so one call may clear it and rename as well.
  if (F.Path.empty()) {
    // The root has no name, no size and no attributes of its own to change.
    if ((Renames && *NewName != u"\\") || Info->Attribute != Current->Attribute) {
      return EFI_ACCESS_DENIED;
    }
  } else if ((Current->Attribute & Info->Attribute & EFI_FILE_READ_ONLY) != 0 && (Renames || Resizes)) {
    return EFI_ACCESS_DENIED;
  }
  if (Resizes && (Info->FileSize > UINT64(INT64_MAX) ||
                  (Info->FileSize > Current->FileSize && !Fits(Info->FileSize - Current->FileSize)))) {
    return EFI_VOLUME_FULL;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (Renames && !F.Path.empty()) {
    Status = Rename(F, *NewName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Resizes && ftruncate(F.Fd, off_t(Info->FileSize)) != 0) {
    return StatusFromErrno(errno);
  }
  // Times come after the resize, because truncating sets the modification time itself.
  if (Accessed || Modified) {
    // UTIME_OMIT leaves a time alone, so changing one does not disturb the other.
    struct timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (Accessed) {
      Times[0] = ToHostTime(Info->LastAccessTime);
    }
    if (Modified) {
      Times[1] = ToHostTime(Info->ModificationTime);
    }
    // Directories hold no descriptor, so one is opened for this call and closed below; a file's
    // own descriptor must stay open.
    const int Fd = F.Fd >= 0 ? F.Fd : OpenBeneath(F.Path, O_RDONLY | O_DIRECTORY);
    const int Result = Fd < 0 ? -1 : futimens(Fd, Times);
    const int Error = errno;
    if (Fd >= 0 && Fd != F.Fd) {
      close(Fd);
    }
    if (Result != 0) {
      return StatusFromErrno(Error);
    }
  }
  if (F.Path.empty()) {
    return EFI_SUCCESS;
  }
  // Runs last, since it stores attributes under F.Path, which the rename may have changed.
  return SetAttributes(F, Info->Attribute);
}

// Moves the entry on the host, then its stored attributes, then the paths of open handles. F must
// not be the root, whose path has no last component to cut off.
EFI_STATUS HostVolume::Rename(File &F, std::u16string_view NewName)
{
  // A name with a separator moves the entry: from the root when it starts with one,
  // else from the entry's own folder.
  const Components OldParent(F.Path.begin(), F.Path.end() - 1);
  Resolved Target;
  EFI_STATUS Status = Resolve(OldParent, true, NewName, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Components NewPath = Target.Path;
  if (Target.Found) {
    // Only the entry itself may answer to the new name (a change of case).
    if (NewPath != F.Path) {
      return EFI_ACCESS_DENIED;
    }
    const size_t Cut = NewName.rfind(u'\\');
    const std::u16string_view Last = Cut == std::u16string_view::npos ? NewName : NewName.substr(Cut + 1);
    const auto HostLast = ToHostName(Last);
    // The name the entry already has is a success with nothing to do, while a path ending in a
    // separator or dots is refused.
    if (!HostLast || !IsValidFileName(Last) || *HostLast == F.Path.back()) {
      return HostLast && IsValidFileName(Last) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    }
    NewPath.back() = *HostLast;
  } else {
    if (IsMetadataName(*FromHostName(Target.NewName))) {
      return EFI_ACCESS_DENIED;
    }
    NewPath.push_back(Target.NewName);
  }
  // A folder cannot move into itself.
  if (F.IsDirectory && NewPath.size() > F.Path.size() && std::equal(F.Path.begin(), F.Path.end(), NewPath.begin())) {
    return EFI_ACCESS_DENIED;
  }
  const Components NewParent(NewPath.begin(), NewPath.end() - 1);
  const int FromFd = OpenBeneath(OldParent, O_RDONLY | O_DIRECTORY);
  const int ToFd = OpenBeneath(NewParent, O_RDONLY | O_DIRECTORY);
  int Result = -1;
  int Error = errno;
  if (FromFd >= 0 && ToFd >= 0) {
    // RENAME_NOREPLACE closes the gap between the walk and the rename: an entry that appeared
    // meanwhile gives EEXIST instead of being overwritten.
    Result = renameat2(FromFd, F.Path.back().c_str(), ToFd, NewPath.back().c_str(), RENAME_NOREPLACE);
    Error = errno;
  }
  if (Result == 0) {
    FolderMetadata From = FolderMetadata::Load(FromFd);
    // Attributes are stored under the name, so they are taken off the old one and put on the new
    // one, in the other folder's metadata if the entry moved.
    const UINT64 Kept = From.AttributesOf(F.Path.back());
    if (Kept != 0) {
      From.SetAttributes(F.Path.back(), 0);
      if (OldParent == NewParent) {
        From.SetAttributes(NewPath.back(), Kept);
        From.Save(FromFd);
      } else {
        From.Save(FromFd);
        FolderMetadata To = FolderMetadata::Load(ToFd);
        To.SetAttributes(NewPath.back(), Kept);
        To.Save(ToFd);
      }
    }
  }
  if (FromFd >= 0) {
    close(FromFd);
  }
  if (ToFd >= 0) {
    close(ToFd);
  }
  if (Result != 0) {
    return StatusFromErrno(Error);
  }
  // Open handles below a moved folder follow it.
  for (File &Other : Files_) {
    // Compares with the old path, so F.Path must be replaced after this loop. When {"a", "b"}
    // becomes {"c"}, a handle on {"a", "b", "x"} becomes {"c", "x"}; another handle on the entry
    // itself follows too.
    if (Other.Path.size() >= F.Path.size() && std::equal(F.Path.begin(), F.Path.end(), Other.Path.begin()) &&
        &Other != &F) {
      Other.Path.erase(Other.Path.begin(), Other.Path.begin() + F.Path.size());
      Other.Path.insert(Other.Path.begin(), NewPath.begin(), NewPath.end());
    }
  }
  F.Path = NewPath;
  return EFI_SUCCESS;
}

// Splits attributes between the file's mode and the folder's metadata. Setting read-only turns
// 0664 into 0444, and clearing it gives 0644, as only the owner's write bit returns.
EFI_STATUS HostVolume::SetAttributes(File &F, UINT64 Attributes)
{
  if (!F.IsDirectory) {
    struct stat Info {};
    if (fstat(F.Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    const mode_t Mode =
        (Attributes & EFI_FILE_READ_ONLY) != 0 ? (Info.st_mode & ~kWriteBits) : (Info.st_mode | S_IWUSR);
    // fchmod is skipped when the mode would not change, so a caller who does not own the file can
    // still set the other attributes.
    if ((Mode & 07777) != (Info.st_mode & 07777) && fchmod(F.Fd, Mode & 07777) != 0) {
      return StatusFromErrno(errno);
    }
  }
  const UINT64 Kept = Attributes & (kHostKeptAttributes | (F.IsDirectory ? EFI_FILE_READ_ONLY : 0));
  return UpdateMetadata(F.Path, Kept);
}

EFI_STATUS HostVolume::Flush(File &F)
{
  if (F.IsDirectory) {
    return EFI_SUCCESS;
  }
  if ((F.OpenMode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (auto Fault = Board_.Faults().Check("FileFlush")) {
    return *Fault;
  }
  return fsync(F.Fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Tells whether Growth more bytes stay within the limit. With a limit of 1000 and 900 used, 100
// fits and 101 does not. Comparing Used first keeps the subtraction from wrapping.
bool HostVolume::Fits(UINT64 Growth) const
{
  if (!Settings_.SizeLimit) {
    return true;
  }
  const UINT64 Used = UsedBytes();
  return Used <= *Settings_.SizeLimit && Growth <= *Settings_.SizeLimit - Used;
}

// Adds up the sizes of regular files by walking the whole tree on each call, so changes made by
// other host programs count and large folders cost time. Links are neither counted nor followed.
UINT64 HostVolume::UsedBytes() const
{
  namespace fs = std::filesystem;
  UINT64 Used = 0;
  std::error_code Error;
  for (auto It =
           fs::recursive_directory_iterator(Settings_.Folder, fs::directory_options::skip_permission_denied, Error);
       !Error && It != fs::recursive_directory_iterator(); It.increment(Error)) {
    std::error_code Ignored;
    // The firmware does not see metadata files, so names that begin with the metadata name are not
    // charged to the limit.
    if (!fs::is_regular_file(It->symlink_status(Ignored)) ||
        It->path().filename().string().rfind(kFolderMetadataName, 0) == 0) {
      continue;
    }
    const auto Size = It->file_size(Ignored);
    // A file that vanished during the walk is skipped; an error in the walk itself ends it with
    // the sum so far.
    if (!Ignored) {
      Used += Size;
    }
  }
  return Used;
}

} // namespace Host
