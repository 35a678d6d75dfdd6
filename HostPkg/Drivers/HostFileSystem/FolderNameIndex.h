// The names of host folders by their case-folded form, so that a name that differs from
// an entry in case only is found without reading the whole folder each time.
//
// A folder is read once, when a look-up first needs it, and an inotify watch on it keeps
// its index right from then on: the events of every change to its entries (by the board
// or by anyone else on the host) are applied before each look-up. A lost event queue, a
// folder that is moved or removed, or more folders than the index keeps drop indexes,
// which are read again when next needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Host {

class FolderNameIndex {
public:
  FolderNameIndex();
  ~FolderNameIndex();
  FolderNameIndex(const FolderNameIndex &) = delete;
  FolderNameIndex &operator=(const FolderNameIndex &) = delete;

  // The host name of the first entry of the open folder DirFd whose name equals Name
  // without case, as a read of the folder would find it; DirFd stays open.
  std::optional<std::string> Find(int DirFd, std::u16string_view Name);

  // Folders indexed now (for tests).
  size_t Folders() const { return Folders_.size(); }

private:
  // Host names by folded name; more than one name under a key is read from the folder.
  using Names = std::unordered_map<std::u16string, std::vector<std::string>>;

  void ApplyEvents();
  void Add(Names &Index, std::string_view HostName);
  void Remove(Names &Index, std::string_view HostName);
  void Forget(int Watch);
  void ForgetAll();
  // Reads the folder DirFd for the first match and, given Index, all its names;
  // false when the folder could not be read to its end.
  static bool ReadFolder(int DirFd, std::u16string_view Name, Names *Index, std::optional<std::string> &Match);

  int Notify_ = -1;
  std::unordered_map<int, Names> Folders_;
};

} // namespace Host
