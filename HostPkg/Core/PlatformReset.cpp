// Reset and the watchdog timer.
#include "Platform.h"

#include "Board.h"
#include "Events.h"

#include <Guid/EventGroup.h>

#include <cstdio>

namespace Host {

namespace {

constexpr UINT64 kTicksPerSecond = 10000000; // 100 ns units

std::string Narrow(const std::u16string &Text)
{
  std::string Result;
  for (const char16_t Char : Text) {
    Result.push_back(Char >= 0x20 && Char < 0x7F ? static_cast<char>(Char) : '?');
  }
  return Result;
}

} // namespace

// Reset and watchdog

void Platform::ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN, const VOID *)
{
  Board_.Events().SignalGroup(gEfiEventResetSystemGuid);
  Board_.Stop(ResetType == EfiResetShutdown ? BoardStop::PowerOff : BoardStop::Reset, ResetType, ResetStatus);
}

EFI_STATUS Platform::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData)
{
  // The code is only logged at expiry. The firmware's own callers use codes below
  // 0x10000, which are reserved for it, so every code is taken.
  if (Timeout == 0) {
    if (Watchdog_ != nullptr) {
      Board_.Events().SetTimer(Watchdog_, TimerCancel, 0);
    }
    return EFI_SUCCESS;
  }
  if (Watchdog_ == nullptr) {
    const EFI_STATUS Status = Board_.Events().CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired,
                                                          this, nullptr, &Watchdog_);
    if (EFI_ERROR(Status)) {
      Watchdog_ = nullptr;
      return Status;
    }
  }
  WatchdogCode_ = WatchdogCode;
  WatchdogText_.clear();
  for (UINTN Index = 0; WatchdogData != NULL && Index < DataSize / sizeof(CHAR16) && WatchdogData[Index] != 0;
       Index++) {
    WatchdogText_.push_back(WatchdogData[Index]);
  }
  // A timeout too long for the clock never expires rather than wrapping into a short one.
  const UINT64 Ticks = Timeout > MAX_UINT64 / kTicksPerSecond ? MAX_UINT64 : Timeout * kTicksPerSecond;
  return Board_.Events().SetTimer(Watchdog_, TimerRelative, Ticks);
}

VOID EFIAPI Platform::WatchdogExpired(EFI_EVENT, VOID *Context)
{
  Platform &Self = *static_cast<Platform *>(Context);
  if (Self.WatchdogText_.empty()) {
    std::fprintf(stderr, "hostboard: watchdog timer expired (code 0x%llx)\n",
                 static_cast<unsigned long long>(Self.WatchdogCode_));
  } else {
    std::fprintf(stderr, "hostboard: watchdog timer expired (code 0x%llx): %s\n",
                 static_cast<unsigned long long>(Self.WatchdogCode_), Narrow(Self.WatchdogText_).c_str());
  }
  Board::Current().Stop(BoardStop::Reset, EfiResetCold, EFI_TIMEOUT);
}

} // namespace Host
