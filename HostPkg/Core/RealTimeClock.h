// The real-time clock: host time plus an offset kept in the state folder.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

class RealTimeClock {
public:
  explicit RealTimeClock(Board &B);
  ~RealTimeClock();
  void Install(EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS SetTime(const EFI_TIME *Time);
  EFI_STATUS GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time);
};

} // namespace Host
