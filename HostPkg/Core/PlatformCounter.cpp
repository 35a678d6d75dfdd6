// The monotonic counter, its high part kept in the state folder.
#include "Platform.h"

#include "Board.h"
#include "Faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Host {

namespace {

constexpr const char *kCounterFileName = "MonotonicCounter";

// Writes Text to Path so that a crash leaves either the old or the new contents.
bool WriteFileAtomically(const std::filesystem::path &Path, const std::string &Text)
{
  std::error_code Ignored;
  std::filesystem::create_directories(Path.parent_path(), Ignored);
  const std::filesystem::path Temp = Path.string() + ".tmp";
  const int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return false;
  }
  bool Ok = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  Ok = fsync(Fd) == 0 && Ok;
  Ok = close(Fd) == 0 && Ok;
  if (!Ok || std::rename(Temp.c_str(), Path.c_str()) != 0) {
    std::filesystem::remove(Temp, Ignored);
    return false;
  }
  const int Dir = open(Path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    fsync(Dir);
    close(Dir);
  }
  return true;
}

} // namespace

// Every start takes the next high count, so counts never repeat across restarts.
void Platform::LoadHighCount()
{
  if (Board_.Options().StateDir.empty()) {
    HighCount_ = 1;
    return;
  }
  CounterFile_ = Board_.Options().StateDir / kCounterFileName;
  UINT32 Stored = 0;
  std::ifstream In(CounterFile_);
  if (In) {
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
      Text.pop_back();
    }
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Stored);
    if (Error != std::errc() || End != Text.data() + Text.size()) {
      std::fprintf(stderr, "hostboard: %s is damaged; the monotonic counter starts again\n", CounterFile_.c_str());
      Stored = 0;
    }
  }
  HighCount_ = Stored == MAX_UINT32 ? Stored : Stored + 1;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
  }
}

// Monotonic counter

EFI_STATUS Platform::PersistHighCount()
{
  if (CounterFile_.empty()) {
    return EFI_SUCCESS;
  }
  return WriteFileAtomically(CounterFile_, std::to_string(HighCount_) + "\n") ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Platform::GetNextMonotonicCount(UINT64 *Count)
{
  if (const auto Fault = Board_.Faults().Check("GetNextMonotonicCount")) {
    return *Fault;
  }
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (LowCount_ == MAX_UINT32 && HighCount_ == MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  *Count = (static_cast<UINT64>(HighCount_) << 32) | LowCount_;
  LowCount_++;
  if (LowCount_ != 0) {
    return EFI_SUCCESS;
  }
  HighCount_++;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::GetNextHighMonotonicCount(UINT32 *HighCount)
{
  if (HighCount == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (HighCount_ == MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  HighCount_++;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
    return EFI_DEVICE_ERROR;
  }
  *HighCount = HighCount_;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::SetMonotonicCount(UINT64 Count)
{
  HighCount_ = static_cast<UINT32>(Count >> 32);
  LowCount_ = static_cast<UINT32>(Count);
  return PersistHighCount();
}

} // namespace Host
