/*
 * Reads a regular file into a vector sized from fstat, repeating read until that size is filled;
 * the descriptor closes itself on every return path.
 */
#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Host {

namespace {

// Closes the descriptor it holds.
class FileDescriptor {
public:
  explicit FileDescriptor(int Fd) : Fd_(Fd) {}
  ~FileDescriptor()
  {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int Get() const { return Fd_; }

private:
  int Fd_;
};

} // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path &Path)
{
  const FileDescriptor File(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat Info {};
  // Other kinds of file, such as pipes, have no st_size that tells how much to read.
  if (File.Get() < 0 || fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    return std::nullopt;
  }
  std::vector<uint8_t> Bytes(static_cast<size_t>(Info.st_size));
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Got = read(File.Get(), Bytes.data() + Done, Bytes.size() - Done);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file ended before the size fstat gave; an empty file never gets here and
    // returns an empty vector.
    if (Got <= 0) {
      return std::nullopt;
    }
    Done += static_cast<size_t>(Got);
  }
  return Bytes;
}

} // namespace Host
