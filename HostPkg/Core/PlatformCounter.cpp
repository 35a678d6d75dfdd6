// The monotonic counter, its high part kept in the state folder.
#include "Platform.h"

#include "Board.h"
#include "Faults.h"
#include "StateFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Host {

namespace {

constexpr const char *kCounterFileName = "MonotonicCounter";

} // namespace

// Every start takes the next high count, so counts never repeat across restarts.
void Platform::LoadHighCount()
{
  if (Board_.Options().StateDir.empty()) {
    // CounterFile_ stays empty on this path, which PersistHighCount takes to mean that there is
    // nothing to write.
    HighCount_ = 1;
    return;
  }
  CounterFile_ = Board_.Options().StateDir / kCounterFileName;
  UINT32 Stored = 0;
  std::ifstream In(CounterFile_);
  if (In) {
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // PersistHighCount ends the number with a newline, which has to go because the parse below
    // must use up the whole text.
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
      Text.pop_back();
    }
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Stored);
    // An empty file, a number too large for 32 bits and trailing characters all end here: "12x"
    // parses as 12 but stops before the x.
    if (Error != std::errc() || End != Text.data() + Text.size()) {
      std::fprintf(stderr, "hostboard: %s is damaged; the monotonic counter starts again\n", CounterFile_.c_str());
      Stored = 0;
    }
  }
  // A stored 41 gives 42, but the largest value stays as it is, since wrapping to 0 would repeat
  // old counts.
  HighCount_ = Stored == MAX_UINT32 ? Stored : Stored + 1;
  if (!Board_.Options().HoldState) {
    WriteHeldHighCount();
  }
}

void Platform::WriteHeldHighCount()
{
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
  const std::string Text = std::to_string(HighCount_) + "\n";
  const EFI_STATUS Status =
      WriteStateFile(CounterFile_, std::span(reinterpret_cast<const UINT8 *>(Text.data()), Text.size()));
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS Platform::GetNextMonotonicCount(UINT64 *Count)
{
  if (const auto Fault = Board_.Faults().Check("GetNextMonotonicCount")) {
    return *Fault;
  }
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before anything changes, because the carry would have no room in the high part.
  if (LowCount_ == MAX_UINT32 && HighCount_ == MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  *Count = (static_cast<UINT64>(HighCount_) << 32) | LowCount_;
  // The count handed out is the one before the increment. After 0xFFFFFFFF the low part wraps to
  // 0, and only then is the high part raised and written.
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
  // A Count of 0x00000002FFFFFFFF gives high 2 and low 0xFFFFFFFF; the next count returned is that
  // value, and the call carries the high part to 3.
  HighCount_ = static_cast<UINT32>(Count >> 32);
  LowCount_ = static_cast<UINT32>(Count);
  return PersistHighCount();
}

} // namespace Host
