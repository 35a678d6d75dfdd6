// The clock's reading is the host's wall-clock time at board start, plus the board
// clock's elapsed time, plus the offset that SetTime last made. The offset and the
// time zone and daylight fields as last set are kept in Clock.state, rewritten whole
// (aside, flushed, renamed) at every SetTime:
//
//   offset  size  field
//   0       8     magic "TSCLOCK1"
//   8       8     offset, whole seconds rounded down, signed
//   16      4     offset, nanoseconds beyond the seconds (0 to 999999999)
//   20      2     time zone in minutes, signed (2047: unspecified)
//   22      1     daylight flags
//   23      1     0
//   24      4     CRC-32 of every byte before it
//
// All numbers are little-endian. A file that does not parse is renamed to
// Clock.state.corrupt (or .corrupt.N) and the clock starts from host time.
#include "RealTimeClock.h"

#include "Board.h"
#include "Clock.h"
#include "Faults.h"
#include "StateFile.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Host {

namespace {

// Serves the UEFI time calls by turning dates into seconds since 1970 and back, around a base that
// runs from one host time sample plus the board clock. GetTime adds the stored offset to that
// base, and SetTime subtracts the base from the requested time to get a new offset. The
// constructor restores an earlier offset, and SetTime saves each new one before using it. Time
// zone and daylight flags are checked, stored and handed back, but never enter the arithmetic.
constexpr UINT8 kMagic[8] = {'T', 'S', 'C', 'L', 'O', 'C', 'K', '1'};
constexpr INT64 kNanosecondsPerSecond = 1000000000;
constexpr INT64 kSecondsPerDay = 86400;
constexpr UINT8 kDaylightBits = EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT;

bool IsLeapYear(UINT32 Year)
{
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

UINT8 DaysInMonth(UINT32 Year, UINT32 Month)
{
  constexpr UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1 to 12, as it indexes the table unchecked.
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
INT64 DaysFromCivil(INT64 Year, UINT32 Month, UINT32 Day)
{
  // Years are counted from March, so a leap day falls at the year's end and January and February
  // belong to the year before.
  Year -= Month <= 2 ? 1 : 0;
  const INT64 Era = (Year >= 0 ? Year : Year - 399) / 400;
  const INT64 YearOfEra = Year - Era * 400;
  // The fraction gives the days before a month counted from March: 0 for March, 155 / 5 = 31 for
  // April, 308 / 5 = 61 for May.
  const INT64 DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // An era is 400 years or 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 itself: era 4, year of era 369, day of year 306, day of era 135080, and 584388 +
  // 135080 - 719468 = 0.
  return Era * 146097 + DayOfEra - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years and 400-year eras.
void CivilFromDays(INT64 Days, INT64 &Year, UINT32 &Month, UINT32 &Day)
{
  Days += 719468;
  const INT64 Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const INT64 DayOfEra = Days - Era * 146097;
  // Taking the leap days out first lets a plain division by 365 find the year. The last term
  // matters only on day 146096, the era's final leap day, which would otherwise land in year 400
  // instead of 399.
  const INT64 YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const INT64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const INT64 MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = UINT32(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  // Indexes 10 and 11 are January and February, which the next line moves into the following
  // calendar year.
  Month = UINT32(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0);
}

// Rounds down where C++ division rounds toward zero; Divisor must be positive. Second -1 gives day
// -1, leaving 86399 seconds, which is 23:59:59 on 1969-12-31.
INT64 FloorDivide(INT64 Value, INT64 Divisor)
{
  return Value / Divisor - (Value % Divisor < 0 ? 1 : 0);
}

// Whether a clock at BaseSeconds, run with this offset, reads a year SetTime accepts;
// compared without adding, so that no offset overflows.
bool OffsetInCalendar(INT64 BaseSeconds, INT64 OffsetSeconds)
{
  const INT64 First = DaysFromCivil(1900, 1, 1) * kSecondsPerDay;
  const INT64 Last = DaysFromCivil(10000, 1, 1) * kSecondsPerDay - 1;
  return OffsetSeconds >= First - BaseSeconds && OffsetSeconds <= Last - BaseSeconds;
}

// The services table holds plain function pointers with no object argument, so each thunk looks up
// the current board's clock at the time of the call.
EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities)
{
  return Board::Current().Rtc().GetTime(Time, Capabilities);
}

EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME *Time)
{
  return Board::Current().Rtc().SetTime(Time);
}

EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time)
{
  return Board::Current().Rtc().GetWakeupTime(Enabled, Pending, Time);
}

EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN Enable, EFI_TIME *Time)
{
  return Board::Current().Rtc().SetWakeupTime(Enable, Time);
}

} // namespace

RealTimeClock::RealTimeClock(Board &B) : Board_(B)
{
  // Sampled once; later changes to the host's clock do not move the readings.
  const auto SinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  HostStart_ = std::chrono::duration_cast<std::chrono::nanoseconds>(SinceEpoch).count();
  // Without a state folder the path stays empty, which turns both LoadState and SaveState into
  // no-ops.
  if (!B.Options().StateDir.empty()) {
    StateFile_ = B.Options().StateDir / kStateFileName;
  }
  // Must follow the setting of HostStart_ and StateFile_: the range check on a loaded offset calls
  // BaseNow, which also needs the board's clock.
  LoadState();
}

RealTimeClock::~RealTimeClock() = default;

void RealTimeClock::Install(EFI_RUNTIME_SERVICES &Rt)
{
  Rt.GetTime = GetTimeThunk;
  Rt.SetTime = SetTimeThunk;
  Rt.GetWakeupTime = GetWakeupTimeThunk;
  Rt.SetWakeupTime = SetWakeupTimeThunk;
}

bool RealTimeClock::IsValidTime(const EFI_TIME &Time)
{
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) {
    return false;
  }
  // The month has been checked by now, as DaysInMonth requires.
  if (Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month)) {
    return false;
  }
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond >= 1000000000) {
    return false;
  }
  if ((Time.TimeZone < -1440 || Time.TimeZone > 1440) && Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE) {
    return false;
  }
  return (Time.Daylight & ~kDaylightBits) == 0;
}

INT64 RealTimeClock::ToSeconds(const EFI_TIME &Time)
{
  // Nothing is checked here; the fields should have passed IsValidTime.
  const INT64 Days = DaysFromCivil(Time.Year, Time.Month, Time.Day);
  return Days * kSecondsPerDay + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
}

EFI_TIME RealTimeClock::FromSeconds(INT64 Seconds, UINT32 Nanosecond)
{
  const INT64 Days = FloorDivide(Seconds, kSecondsPerDay);
  const INT64 InDay = Seconds - Days * kSecondsPerDay;
  INT64 Year = 0;
  UINT32 Month = 0;
  UINT32 Day = 0;
  CivilFromDays(Days, Year, Month, Day);
  // Zone and daylight stay zero here, and GetTime fills them in afterwards.
  EFI_TIME Time{};
  Time.Year = UINT16(Year);
  Time.Month = UINT8(Month);
  Time.Day = UINT8(Day);
  Time.Hour = UINT8(InDay / 3600);
  Time.Minute = UINT8(InDay / 60 % 60);
  Time.Second = UINT8(InDay % 60);
  Time.Nanosecond = Nanosecond;
  return Time;
}

RealTimeClock::Span RealTimeClock::BaseNow() const
{
  // The board clock counts in units of 100 ns. INT64 nanoseconds since 1970 reach only to the year
  // 2262, while an offset may lead as far as 9999 and so is held as separate seconds and
  // nanoseconds.
  const INT64 Nanoseconds = HostStart_ + INT64(Board_.Clock().Now()) * 100;
  const INT64 Seconds = FloorDivide(Nanoseconds, kNanosecondsPerSecond);
  return {Seconds, UINT32(Nanoseconds - Seconds * kNanosecondsPerSecond)};
}

EFI_STATUS RealTimeClock::GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities)
{
  // An injected fault wins over the parameter check, here and in SetTime.
  if (const auto Injected = Board_.Faults().Check("GetTime")) {
    return *Injected;
  }
  if (Time == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const Span Base = BaseNow();
  // Both parts are below one second, so the sum fits UINT32 and carries at most once: 700000000 +
  // 600000000 becomes 1 second and 300000000.
  const UINT32 Nanoseconds = Base.Nanoseconds + Offset_.Nanoseconds;
  const UINT32 Carry = Nanoseconds >= kNanosecondsPerSecond ? 1 : 0;
  *Time = FromSeconds(Base.Seconds + Offset_.Seconds + Carry, Nanoseconds - Carry * UINT32(kNanosecondsPerSecond));
  Time->TimeZone = TimeZone_;
  Time->Daylight = Daylight_;
  if (Capabilities != NULL) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = kAccuracy;
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *Time)
{
  if (const auto Injected = Board_.Faults().Check("SetTime")) {
    return *Injected;
  }
  if (Time == NULL || !IsValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  const Span Base = BaseNow();
  // Borrowing a second keeps the offset's nanoseconds from going negative. Setting 10.2 s at a
  // base of 4.5 s gives 10 - 4 - 1 = 5 seconds and 700000000 ns.
  const UINT32 Borrow = Time->Nanosecond < Base.Nanoseconds ? 1 : 0;
  const Span Offset = {ToSeconds(*Time) - Base.Seconds - Borrow,
                       Time->Nanosecond + Borrow * UINT32(kNanosecondsPerSecond) - Base.Nanoseconds};
  // Saved before the members change, so a failed write leaves the running clock as it was.
  const EFI_STATUS Status = SaveState(Offset, Time->TimeZone, Time->Daylight);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  Offset_ = Offset;
  TimeZone_ = Time->TimeZone;
  Daylight_ = Time->Daylight;
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS RealTimeClock::SetWakeupTime(BOOLEAN, const EFI_TIME *)
{
  return EFI_UNSUPPORTED;
}

void RealTimeClock::LoadState()
{
  if (StateFile_.empty()) {
    return;
  }
  bool Unreadable = false;
  const auto Contents = ReadStateFile(StateFile_, &Unreadable);
  // No contents and no read error means nothing was saved: the defaults stand, and no message is
  // printed.
  if (!Contents && !Unreadable) {
    return;
  }
  if (Contents) {
    StateReader Reader(*Contents);
    UINT8 Magic[sizeof(kMagic)] = {};
    UINT64 Seconds = 0;
    UINT32 Nanoseconds = 0;
    UINT16 TimeZone = 0;
    UINT8 Flags[2] = {};
    // The reads must keep the order in which SaveState writes; the first failure ends the chain.
    const bool Parsed = Contents->size() == 28 && Reader.VerifyChecksum() && Reader.Bytes(Magic, sizeof(Magic)) &&
                        std::memcmp(Magic, kMagic, sizeof(kMagic)) == 0 && Reader.U64(Seconds) &&
                        Reader.U32(Nanoseconds) && Reader.U16(TimeZone) && Reader.Bytes(Flags, sizeof(Flags)) &&
                        Reader.Remaining() == 0;
    // A fixed valid date, so that IsValidTime judges only the loaded zone and daylight flags.
    EFI_TIME Check{};
    Check.Year = 2000;
    Check.Month = 1;
    Check.Day = 1;
    Check.TimeZone = INT16(TimeZone);
    Check.Daylight = Flags[0];
    // The offset is judged against this start's base, not the one it was saved under.
    if (Parsed && Flags[1] == 0 && Nanoseconds < kNanosecondsPerSecond && IsValidTime(Check) &&
        OffsetInCalendar(BaseNow().Seconds, INT64(Seconds))) {
      Offset_ = {INT64(Seconds), Nanoseconds};
      TimeZone_ = INT16(TimeZone);
      Daylight_ = Flags[0];
      return;
    }
  }
  // Reached by unreadable and rejected files alike, with the offset, zone and daylight members
  // still at their defaults.
  const std::filesystem::path Aside = SetAsideStateFile(StateFile_);
  if (Aside.empty()) {
    std::fprintf(stderr,
                 "hostboard: the clock state %s is damaged and cannot be set aside; the clock starts from "
                 "host time\n",
                 StateFile_.c_str());
    return;
  }
  std::fprintf(stderr, "hostboard: the clock state %s is damaged; kept as %s, the clock starts from host time\n",
               StateFile_.c_str(), Aside.c_str());
}

EFI_STATUS RealTimeClock::SaveState(Span Offset, INT16 TimeZone, UINT8 Daylight) const
{
  // Success, so that SetTime still works for this run without a state folder.
  if (StateFile_.empty()) {
    return EFI_SUCCESS;
  }
  StateWriter Writer;
  Writer.Bytes(kMagic, sizeof(kMagic));
  Writer.U64(UINT64(Offset.Seconds));
  Writer.U32(Offset.Nanoseconds);
  // The cast keeps the bits and LoadState casts them back: -60 is stored as 65476.
  Writer.U16(UINT16(TimeZone));
  const UINT8 Flags[2] = {Daylight, 0};
  Writer.Bytes(Flags, sizeof(Flags));
  Writer.Checksum();
  return WriteStateFile(StateFile_, Writer.Contents());
}

} // namespace Host
