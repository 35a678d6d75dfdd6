// The real-time clock: host time plus an offset kept in the state folder.
#pragma once

#include <Uefi.h>

#include <filesystem>

namespace Host {

class Board;

class RealTimeClock {
public:
  static constexpr const char *kStateFileName = "Clock.state";
  // 50 ppm in the capabilities' units of parts per 10^12.
  static constexpr UINT32 kAccuracy = 50000000;

  explicit RealTimeClock(Board &B);
  ~RealTimeClock();
  RealTimeClock(const RealTimeClock &) = delete;
  RealTimeClock &operator=(const RealTimeClock &) = delete;
  void Install(EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS SetTime(const EFI_TIME *Time);
  EFI_STATUS GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time);

  // Whether every field of Time is in range, as SetTime requires.
  static bool IsValidTime(const EFI_TIME &Time);
  // Seconds since 1970-01-01 00:00 of the time's fields (the zone is not applied, the
  // nanoseconds are left out), and back.
  static INT64 ToSeconds(const EFI_TIME &Time);
  static EFI_TIME FromSeconds(INT64 Seconds, UINT32 Nanosecond);

  const std::filesystem::path &StateFile() const { return StateFile_; }

private:
  // A span of time in whole seconds (rounded down) and the nanoseconds left over.
  struct Span {
    INT64 Seconds;
    UINT32 Nanoseconds;
  };
  // The clock's reading before the offset, since 1970.
  Span BaseNow() const;
  void LoadState();
  EFI_STATUS SaveState(Span Offset, INT16 TimeZone, UINT8 Daylight) const;

  Board &Board_;
  std::filesystem::path StateFile_;
  INT64 HostStart_ = 0;
  Span Offset_{};
  INT16 TimeZone_ = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight_ = 0;
};

} // namespace Host
