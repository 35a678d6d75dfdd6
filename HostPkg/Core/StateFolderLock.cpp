#include "StateFolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Host {

std::unique_ptr<StateFolderLock> StateFolderLock::Take(const std::filesystem::path &Folder, std::string &Error)
{
  // The folder itself is locked, so that nothing is added to it; the descriptor is not
  // inherited across the exec of a reset, which takes the lock again.
  const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Error = "cannot use the state folder " + Folder.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int Failure = errno;
    if (Failure == EINTR) {
      continue;
    }
    ::close(Fd);
    Error = Failure == EWOULDBLOCK ? "the state folder " + Folder.string() + " is in use by another board"
                                   : "cannot lock the state folder " + Folder.string() + ": " + std::strerror(Failure);
    return nullptr;
  }
  return std::unique_ptr<StateFolderLock>(new StateFolderLock(Fd));
}

StateFolderLock::~StateFolderLock()
{
  ::close(Fd_);
}

} // namespace Host
