// Files that hold the code objects of loaded images.
#include "ImageObjectFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace Host {

namespace {

// The user id in the name gives each user a separate folder under a shared temporary directory.
std::filesystem::path BoardsFolder()
{
  const char *Temp = std::getenv("TMPDIR");
  std::filesystem::path Base = Temp != nullptr && *Temp != '\0' ? Temp : "/tmp";
  return Base / ("hostboard-" + std::to_string(getuid()));
}

bool ProcessRuns(const std::string &Name)
{
  char *End = nullptr;
  const long Pid = std::strtol(Name.c_str(), &End, 10);
  if (End == Name.c_str() || *End != '\0' || Pid <= 0) {
    return true; // not one of ours: left alone
  }
  // Signal 0 only probes for the process; EPERM means it exists but belongs to another user.
  return kill(pid_t(Pid), 0) == 0 || errno == EPERM;
}

} // namespace

ImageObjectFiles::~ImageObjectFiles()
{
  if (!Folder_.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder_, Ignored);
  }
}

// Runs its work once per object, at the first Write; after a failure Folder_ stays empty, so the
// next Write tries again.
bool ImageObjectFiles::MakeFolder()
{
  if (!Folder_.empty()) {
    return true;
  }
  const std::filesystem::path Boards = BoardsFolder();
  std::error_code Error;
  std::filesystem::create_directories(Boards, Error);
  if (Error) {
    return false;
  }
  // Each board of the process has a folder of its own under the process's; the first
  // board also clears what this process left before a reset restarted it.
  static uint64_t BoardsMade = 0;
  const bool FirstBoard = BoardsMade++ == 0;
  const std::string Own = std::to_string(getpid());
  for (const auto &Entry : std::filesystem::directory_iterator(Boards, Error)) {
    const std::string Name = Entry.path().filename().string();
    // This process is running, so ProcessRuns alone would keep its old folder. Later boards must
    // not clear it, since earlier boards' files are in there.
    if ((Name == Own && FirstBoard) || !ProcessRuns(Name)) {
      std::error_code Ignored;
      std::filesystem::remove_all(Entry.path(), Ignored);
    }
  }
  // BoardsMade is already incremented, so the first board of process 1234 gets 1234/1.
  const std::filesystem::path Folder = Boards / Own / std::to_string(BoardsMade);
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    return false;
  }
  Folder_ = Folder;
  return true;
}

// An empty path means failure, and no partly written file is left behind.
std::filesystem::path ImageObjectFiles::Write(const std::string &ImageName, const void *Data, size_t Size)
{
  if (!MakeFolder()) {
    return {};
  }
  std::string Stem = std::filesystem::path(ImageName).stem().string();
  if (Stem.empty()) {
    Stem = "image";
  }
  // The count keeps images of the same name apart: Shell.efi written first becomes Shell-1.so,
  // written again Shell-2.so.
  const std::filesystem::path File = Folder_ / (Stem + "-" + std::to_string(++Count_) + ".so");
  // O_EXCL makes an existing file an error instead of overwriting it.
  const int Fd = open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) {
    return {};
  }
  const auto *Bytes = static_cast<const char *>(Data);
  size_t Written = 0;
  while (Written < Size) {
    const ssize_t Count = write(Fd, Bytes + Written, Size - Written);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      close(Fd);
      unlink(File.c_str());
      return {};
    }
    Written += size_t(Count);
  }
  // A write error can surface only at close, so the file counts as written only after this
  // succeeds.
  if (close(Fd) != 0) {
    unlink(File.c_str());
    return {};
  }
  return File;
}

void ImageObjectFiles::Remove(const std::filesystem::path &File)
{
  // Accepts the empty path that a failed Write returns.
  if (!File.empty()) {
    unlink(File.c_str());
  }
}

} // namespace Host
