/*
 * Saves state files by writing a temporary file, flushing it and renaming it over the old one, and
 * reads them back whole. The two-argument WriteStateFile resolves a link and picks the temporary
 * name, then hands over to the three-argument one, whose order matters: contents are flushed
 * before the rename and the folder after it. StateWriter gathers fields in memory just as they lie
 * there, with a CRC-32 at the end on request, and StateReader takes them back in the same order
 * from a view it does not own.
 */
#include "StateFile.h"

#include "Platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

// Closes a descriptor on every path.
class FileDescriptor {
public:
  explicit FileDescriptor(int Fd) : Fd_(Fd) {}
  ~FileDescriptor()
  {
    // Negative after a failed open or after Close(), when there is nothing left to close.
    if (Fd_ >= 0) {
      ::close(Fd_);
    }
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int Get() const { return Fd_; }
  // Closes now, so that a failing close is seen.
  bool Close()
  {
    const int Fd = Fd_;
    // Cleared before the close, so that the destructor does not close the same number again; by
    // then it could belong to another file.
    Fd_ = -1;
    return ::close(Fd) == 0;
  }

private:
  int Fd_;
};

EFI_STATUS StatusFromErrno(int Error)
{
  return Error == ENOSPC || Error == EDQUOT ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR;
}

bool WriteAll(int Fd, std::span<const UINT8> Contents)
{
  size_t Done = 0;
  while (Done < Contents.size()) {
    const ssize_t Written = ::write(Fd, Contents.data() + Done, Contents.size() - Done);
    // Interrupted before a byte was written: the same range is tried again.
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      if (Written == 0) {
        // A write of zero bytes sets no errno, yet the callers turn errno into a status; EIO
        // becomes EFI_DEVICE_ERROR.
        errno = EIO;
      }
      return false;
    }
    // A write may take only part: with 100 bytes to go and 60 taken, the next round offers the
    // last 40.
    Done += size_t(Written);
  }
  return true;
}

} // namespace

EFI_STATUS WriteStateFile(const std::filesystem::path &Path, std::span<const UINT8> Contents)
{
  // A link stays: its target is what gets the contents.
  std::error_code Error;
  std::filesystem::path Target = Path;
  if (std::filesystem::is_symlink(Path, Error)) {
    Target = std::filesystem::weakly_canonical(Path, Error);
    if (Error) {
      return EFI_DEVICE_ERROR;
    }
  }
  return WriteStateFile(Target, Contents, Target.string() + ".tmp");
}

EFI_STATUS WriteStateFile(const std::filesystem::path &Path, std::span<const UINT8> Contents,
                          const std::filesystem::path &Temp)
{
  const std::filesystem::path Folder = Path.parent_path().empty() ? "." : Path.parent_path();
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    return StatusFromErrno(Error.value());
  }

  FileDescriptor File(::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (File.Get() < 0) {
    return StatusFromErrno(errno);
  }
  // Close() comes last and its result counts, since some file systems report a failed write only
  // there.
  if (!WriteAll(File.Get(), Contents) || ::fsync(File.Get()) != 0 || !File.Close()) {
    // Saved first, because removing the temporary file may change errno.
    const int Saved = errno;
    std::filesystem::remove(Temp, Error);
    return StatusFromErrno(Saved);
  }
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    const int Saved = errno;
    std::filesystem::remove(Temp, Error);
    return StatusFromErrno(Saved);
  }
  // The rename itself is durable only once the folder is flushed.
  FileDescriptor Dir(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Get() < 0 || ::fsync(Dir.Get()) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

std::optional<std::vector<UINT8>> ReadStateFile(const std::filesystem::path &Path, bool *Unreadable)
{
  if (Unreadable != nullptr) {
    *Unreadable = false;
  }
  FileDescriptor File(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (File.Get() < 0) {
    // Only ENOENT counts as a missing file; a refused permission, for example, is reported as
    // unreadable.
    if (errno != ENOENT && Unreadable != nullptr) {
      *Unreadable = true;
    }
    return std::nullopt;
  }
  std::vector<UINT8> Contents;
  UINT8 Chunk[16384];
  while (true) {
    const ssize_t Got = ::read(File.Get(), Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      if (Unreadable != nullptr) {
        *Unreadable = true;
      }
      return std::nullopt;
    }
    if (Got == 0) {
      break;
    }
    Contents.insert(Contents.end(), Chunk, Chunk + Got);
  }
  return Contents;
}

bool IsReadOnlyFile(const std::filesystem::path &Path)
{
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) {
    return false;
  }
  // The mode bits are tested apart from access(), which lets root write a file of mode 0444.
  return (Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(Path.c_str(), W_OK) != 0;
}

std::filesystem::path SetAsideStateFile(const std::filesystem::path &Path)
{
  std::error_code Error;
  for (unsigned Index = 0; Index < 1000; Index++) {
    std::filesystem::path Aside = Path.string() + ".corrupt";
    if (Index > 0) {
      Aside += "." + std::to_string(Index);
    }
    // The names tried are .corrupt, then .corrupt.1 up to .corrupt.999; after that the caller gets
    // an empty path.
    if (std::filesystem::exists(Aside, Error)) {
      continue;
    }
    std::filesystem::rename(Path, Aside, Error);
    return Error ? std::filesystem::path() : Aside;
  }
  return {};
}

void StateWriter::Bytes(const void *Data, size_t Size)
{
  const auto *Begin = static_cast<const UINT8 *>(Data);
  Contents_.insert(Contents_.end(), Begin, Begin + Size);
}

void StateWriter::Checksum()
{
  // The sum is taken before U32 appends it, so it does not cover itself.
  U32(Platform::Crc32(Contents_.data(), Contents_.size()));
}

bool StateReader::Bytes(void *Data, size_t Size)
{
  // Compared with what remains, not as Offset_ + Size, which could wrap. A refused read moves
  // nothing and leaves Data as it was.
  if (Size > Remaining()) {
    return false;
  }
  std::memcpy(Data, Contents_.data() + Offset_, Size);
  Offset_ += Size;
  return true;
}

bool StateReader::VerifyChecksum()
{
  if (Contents_.size() < sizeof(UINT32)) {
    return false;
  }
  const size_t Body = Contents_.size() - sizeof(UINT32);
  UINT32 Stored = 0;
  std::memcpy(&Stored, Contents_.data() + Body, sizeof(Stored));
  if (Platform::Crc32(Contents_.data(), Body) != Stored) {
    return false;
  }
  Contents_ = Contents_.first(Body);
  // False when earlier reads already went into the checksum: with 20 bytes the body is 16, so an
  // offset of up to 16 passes.
  return Offset_ <= Body;
}

} // namespace Host
