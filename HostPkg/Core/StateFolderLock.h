// One board per state folder: a second board would keep its own copies of the variables
// and the chips' bytes and write them over the first's.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Host {

class StateFolderLock {
public:
  // Holds Folder (which must exist) until destroyed, or until the program is replaced
  // by a reset; nullptr with Error set when another board holds it or it cannot be
  // locked.
  static std::unique_ptr<StateFolderLock> Take(const std::filesystem::path &Folder, std::string &Error);
  ~StateFolderLock();
  StateFolderLock(const StateFolderLock &) = delete;
  StateFolderLock &operator=(const StateFolderLock &) = delete;

private:
  explicit StateFolderLock(int Fd) : Fd_(Fd) {}

  int Fd_;
};

} // namespace Host
