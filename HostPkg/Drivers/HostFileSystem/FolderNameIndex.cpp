/*
 * Answers case-insensitive look-ups from an index per folder, keyed by inotify watch descriptor.
 * Find first applies the waiting events, then takes the folder's watch and either uses its index
 * or reads the folder and stores one. Where inotify is not available or a watch is refused, it
 * reads the folder each time, so the index affects speed and not the answer.
 */
#include "FolderNameIndex.h"

#include "FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Host {

namespace {

constexpr size_t kMaxFolders = 64;
constexpr uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// A folder entry the firmware sees: its name is a valid name and not the metadata file.
std::optional<std::u16string> VisibleName(std::string_view HostName)
{
  auto Wide = FromHostName(HostName);
  if (!Wide || !IsValidFileName(*Wide) || IsMetadataName(*Wide)) {
    return std::nullopt;
  }
  return Wide;
}

} // namespace

FolderNameIndex::FolderNameIndex() : Notify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderNameIndex::~FolderNameIndex()
{
  if (Notify_ >= 0) {
    close(Notify_);
  }
}

std::optional<std::string> FolderNameIndex::Find(int DirFd, std::u16string_view Name)
{
  std::optional<std::string> Match;
  if (Notify_ < 0) {
    ReadFolder(DirFd, Name, nullptr, Match);
    return Match;
  }
  // Must come before the watch is taken: an event may drop this folder's own watch, and the call
  // below then sets a new one.
  ApplyEvents();
  const std::string Path = "/proc/self/fd/" + std::to_string(DirFd);
  // Adding a watch to a folder that has one returns the same descriptor, which is why it can serve
  // as the key. The /proc path reaches the open folder without knowing its name.
  const int Watch = inotify_add_watch(Notify_, Path.c_str(), kWatchedEvents);
  if (Watch < 0) {
    ReadFolder(DirFd, Name, nullptr, Match);
    return Match;
  }
  auto Found = Folders_.find(Watch);
  if (Found == Folders_.end()) {
    if (Folders_.size() >= kMaxFolders) {
      // With 64 folders indexed, the 65th drops them all. Its own watch survives, as it is not in
      // Folders_ yet.
      ForgetAll();
    }
    // Watched before it is read: a change made meanwhile also arrives as an event, and
    // applying it to what the read saw changes nothing.
    Names Index;
    if (ReadFolder(DirFd, Name, &Index, Match)) {
      Folders_.emplace(Watch, std::move(Index));
    } else {
      // A partial index would report existing names as missing, so none is kept.
      inotify_rm_watch(Notify_, Watch);
    }
    return Match;
  }
  // Remove deletes a key together with its last name, so a key that is found has at least one.
  // "A.txt" and "a.txt" share the key "A.TXT", and the order of that list may differ from the
  // folder's.
  const auto Entry = Found->second.find(FoldedName(Name));
  if (Entry == Found->second.end() || Entry->second.size() == 1) {
    return Entry == Found->second.end() ? std::nullopt : std::optional<std::string>(Entry->second.front());
  }
  // Names that differ in case only: the first the folder lists wins.
  ReadFolder(DirFd, Name, nullptr, Match);
  return Match;
}

void FolderNameIndex::ApplyEvents()
{
  alignas(inotify_event) char Buffer[16 * 1024];
  for (;;) {
    const ssize_t Length = read(Notify_, Buffer, sizeof(Buffer));
    if (Length < 0 && errno == EINTR) {
      continue;
    }
    // The descriptor does not block, so an empty queue ends the loop here.
    if (Length <= 0) {
      return;
    }
    for (ssize_t Offset = 0; Offset < Length;) {
      const auto *Event = reinterpret_cast<const inotify_event *>(Buffer + Offset);
      Offset += ssize_t(sizeof(inotify_event) + Event->len);
      if ((Event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost, so no index can be trusted. Later events in the buffer for the dropped
        // watches find no folder and are skipped.
        ForgetAll();
        continue;
      }
      if ((Event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        Forget(Event->wd);
        continue;
      }
      auto Found = Folders_.find(Event->wd);
      if (Found == Folders_.end() || Event->len == 0) {
        continue;
      }
      // The name is padded with NULs up to len, so its real end has to be found.
      const std::string_view HostName(Event->name, strnlen(Event->name, Event->len));
      if ((Event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        Add(Found->second, HostName);
      } else if ((Event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        Remove(Found->second, HostName);
      }
    }
  }
}

void FolderNameIndex::Add(Names &Index, std::string_view HostName)
{
  const auto Wide = VisibleName(HostName);
  if (!Wide) {
    return;
  }
  auto &Listed = Index[FoldedName(*Wide)];
  // A file made between the watch and the read shows up in both. Listed twice, it would look like
  // a case conflict and force a folder read at each look-up.
  for (const std::string &Name : Listed) {
    if (Name == HostName) {
      return;
    }
  }
  Listed.emplace_back(HostName);
}

void FolderNameIndex::Remove(Names &Index, std::string_view HostName)
{
  const auto Wide = VisibleName(HostName);
  if (!Wide) {
    return;
  }
  const auto Found = Index.find(FoldedName(*Wide));
  if (Found == Index.end()) {
    return;
  }
  std::erase(Found->second, HostName);
  if (Found->second.empty()) {
    Index.erase(Found);
  }
}

void FolderNameIndex::Forget(int Watch)
{
  // Removing a watch queues IN_IGNORED, which leads back here; by then the entry is gone and
  // nothing is done.
  if (Folders_.erase(Watch) != 0) {
    inotify_rm_watch(Notify_, Watch);
  }
}

void FolderNameIndex::ForgetAll()
{
  for (const auto &[Watch, Index] : Folders_) {
    inotify_rm_watch(Notify_, Watch);
  }
  Folders_.clear();
}

bool FolderNameIndex::ReadFolder(int DirFd, std::u16string_view Name, Names *Index, std::optional<std::string> &Match)
{
  // A descriptor of its own, so that the read starts at the folder's first entry.
  const int ReadFd = openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ReadFd < 0) {
    return false;
  }
  DIR *Dir = fdopendir(ReadFd);
  if (Dir == nullptr) {
    close(ReadFd);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent *Entry = readdir(Dir);
    if (Entry == nullptr) {
      break;
    }
    const auto Wide = VisibleName(Entry->d_name);
    if (!Wide) {
      continue;
    }
    if (!Match && NamesEqualIgnoringCase(*Wide, Name)) {
      Match = Entry->d_name;
      if (Index == nullptr) {
        break;
      }
    }
    if (Index != nullptr) {
      (*Index)[FoldedName(*Wide)].emplace_back(Entry->d_name);
    }
  }
  const bool Complete = errno == 0;
  closedir(Dir);
  return Complete;
}

} // namespace Host
