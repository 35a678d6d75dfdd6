// The real-time clock: validation, ticking with the board clock, and the offset and
// zone kept across restarts.
#include "Clock.h"
#include "Faults.h"
#include "RealTimeClock.h"
#include "StateFile.h"
#include "TestBoard.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr UINT64 kTicksPerSecond = 10000000; // the board clock counts 100 ns

// The defaults give an unspecified zone and no daylight bits, so most callers need only the date
// and the time of day.
EFI_TIME MakeTime(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second, UINT32 Nanosecond = 0,
                  INT16 TimeZone = EFI_UNSPECIFIED_TIMEZONE, UINT8 Daylight = 0)
{
  // Value-initialising clears the two padding bytes of EFI_TIME as well. SameTime compares raw
  // memory, so stray padding would make equal times differ.
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  Time.Second = Second;
  Time.Nanosecond = Nanosecond;
  Time.TimeZone = TimeZone;
  Time.Daylight = Daylight;
  return Time;
}

// Compares all bytes of both structures, padding included, so a reading matches only if the clock
// also leaves its padding zero. Zone and daylight count too: the same instant written in another
// zone is a different value here.
bool SameTime(const EFI_TIME &A, const EFI_TIME &B)
{
  return std::memcmp(&A, &B, sizeof(EFI_TIME)) == 0;
}

std::string Text(const EFI_TIME &T)
{
  char Buffer[96];
  std::snprintf(Buffer, sizeof(Buffer), "%04u-%02u-%02u %02u:%02u:%02u.%09u zone %d daylight %u", T.Year, T.Month,
                T.Day, T.Hour, T.Minute, T.Second, T.Nanosecond, T.TimeZone, T.Daylight);
  return Buffer;
}

class RealTimeClockTest : public BoardTest {
protected:
  // The expectation does not stop the test: when GetTime fails, the caller goes on with whatever
  // is in Time, which began as all zeros.
  EFI_TIME Now()
  {
    EFI_TIME Time{};
    EXPECT_EQ(Rt()->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
  // Takes a copy because SetTime gets a pointer to a non-const EFI_TIME. This lets tests pass
  // temporaries and const table entries.
  EFI_STATUS Set(EFI_TIME Time) { return Rt()->SetTime(&Time); }
  std::filesystem::path StateFile() const { return StateDir() / RealTimeClock::kStateFileName; }
};

struct ValidationCase {
  const char *Label;
  EFI_TIME Time;
  // The answer expected of IsValidTime; SetTime must agree with it, with success for true and an
  // invalid parameter for false.
  bool Valid;
};

// Most limits appear as a pair, the last value accepted and the first refused, such as zones 1440
// and 1441. The year 2000 has a leap day because 400 divides it, while 1900 has none.
// EFI_UNSPECIFIED_TIMEZONE is 2047, so the 2046 case shows that just this one value is let through
// above 1440. Daylight 3 is both defined bits together, and 4 is the next bit up.
const ValidationCase kValidationCases[] = {
    {"ordinary time", MakeTime(2024, 6, 15, 12, 30, 45, 500), true},
    {"first year", MakeTime(1900, 1, 1, 0, 0, 0), true},
    {"last year", MakeTime(9999, 12, 31, 23, 59, 59, 999999999), true},
    {"year before range", MakeTime(1899, 12, 31, 23, 59, 59), false},
    {"year after range", MakeTime(10000, 1, 1, 0, 0, 0), false},
    {"month zero", MakeTime(2024, 0, 1, 0, 0, 0), false},
    {"month thirteen", MakeTime(2024, 13, 1, 0, 0, 0), false},
    {"day zero", MakeTime(2024, 1, 0, 0, 0, 0), false},
    {"January 31", MakeTime(2024, 1, 31, 0, 0, 0), true},
    {"January 32", MakeTime(2024, 1, 32, 0, 0, 0), false},
    {"April 31", MakeTime(2024, 4, 31, 0, 0, 0), false},
    {"leap day of a leap year", MakeTime(2024, 2, 29, 0, 0, 0), true},
    {"leap day of a common year", MakeTime(2023, 2, 29, 0, 0, 0), false},
    {"leap day of a century", MakeTime(1900, 2, 29, 0, 0, 0), false},
    {"leap day of a fourth century", MakeTime(2000, 2, 29, 0, 0, 0), true},
    {"February 30", MakeTime(2024, 2, 30, 0, 0, 0), false},
    {"hour 24", MakeTime(2024, 1, 1, 24, 0, 0), false},
    {"minute 60", MakeTime(2024, 1, 1, 0, 60, 0), false},
    {"second 60", MakeTime(2024, 1, 1, 0, 0, 60), false},
    {"a whole second of nanoseconds", MakeTime(2024, 1, 1, 0, 0, 0, 1000000000), false},
    {"zone at the western end", MakeTime(2024, 1, 1, 0, 0, 0, 0, -1440), true},
    {"zone at the eastern end", MakeTime(2024, 1, 1, 0, 0, 0, 0, 1440), true},
    {"zone past the western end", MakeTime(2024, 1, 1, 0, 0, 0, 0, -1441), false},
    {"zone past the eastern end", MakeTime(2024, 1, 1, 0, 0, 0, 0, 1441), false},
    {"zone unspecified", MakeTime(2024, 1, 1, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE), true},
    {"zone just below unspecified", MakeTime(2024, 1, 1, 0, 0, 0, 0, 2046), false},
    {"both daylight bits", MakeTime(2024, 1, 1, 0, 0, 0, 0, 60, 3), true},
    {"unknown daylight bit", MakeTime(2024, 1, 1, 0, 0, 0, 0, 60, 4), false},
};

TEST_F(RealTimeClockTest, SetTimeAcceptsOnlyValidTimes)
{
  // Every field is non-zero and no table entry equals this time, so a refused case that changed
  // even part of the clock shows up in the comparison.
  const EFI_TIME Start = MakeTime(2010, 5, 5, 5, 5, 5, 5, 120, 1);
  for (const ValidationCase &Case : kValidationCases) {
    SCOPED_TRACE(Case.Label);
    // Sets the clock back before each case, so a refused time is measured against Start and not
    // against what the previous case left.
    ASSERT_EQ(Set(Start), EFI_SUCCESS);
    EXPECT_EQ(RealTimeClock::IsValidTime(Case.Time), Case.Valid);
    EXPECT_EQ(Set(Case.Time), Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    // The manual clock stands still, so the reading is exactly what was (or stayed) set.
    const EFI_TIME Expected = Case.Valid ? Case.Time : Start;
    const EFI_TIME Read = Now();
    EXPECT_TRUE(SameTime(Read, Expected)) << Text(Read) << " instead of " << Text(Expected);
  }
}

TEST_F(RealTimeClockTest, RefusedSetTimeLeavesTheStoredStateAlone)
{
  // Zone -300 and daylight 1 differ from the 60 and 0 of the refused time below, so the values
  // read after the restart tell which of the two was stored.
  ASSERT_EQ(Set(MakeTime(2020, 1, 2, 3, 4, 5, 0, -300, 1)), EFI_SUCCESS);
  EXPECT_EQ(Set(MakeTime(2020, 2, 30, 0, 0, 0, 0, 60, 0)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->SetTime(nullptr), EFI_INVALID_PARAMETER);
  // The restart makes the reading depend on the state file; without it the test would see only
  // what the running clock holds in memory.
  RestartBoard();
  const EFI_TIME Read = Now();
  EXPECT_EQ(Read.TimeZone, -300);
  EXPECT_EQ(Read.Daylight, 1);
  EXPECT_EQ(Read.Year, 2020);
}

struct AdvanceCase {
  const char *Label;
  EFI_TIME Start;
  // In units of the board clock, 100 ns each.
  UINT64 Ticks;
  EFI_TIME Expected;
};

// Expected is Start plus Ticks times 100 ns. For the year's end, 7500000 ticks are 0.75 s, and
// 23:59:59.5 plus 0.75 s is 00:00:00.25 on the next day. In the first case one tick adds 100 ns to
// 999999900, which makes exactly one second. The year 2100 is not a leap year, so a day after
// February 28 is March 1.
const AdvanceCase kAdvanceCases[] = {
    {"nanoseconds carry into the second", MakeTime(2024, 3, 10, 8, 0, 0, 999999900), 1,
     MakeTime(2024, 3, 10, 8, 0, 1, 0)},
    {"a minute passes", MakeTime(2024, 3, 10, 8, 0, 30), 60 * kTicksPerSecond, MakeTime(2024, 3, 10, 8, 1, 30)},
    {"midnight at the year's end", MakeTime(2023, 12, 31, 23, 59, 59, 500000000), 7500000,
     MakeTime(2024, 1, 1, 0, 0, 0, 250000000)},
    {"into a leap day", MakeTime(2024, 2, 28, 23, 0, 0), 3600 * kTicksPerSecond, MakeTime(2024, 2, 29, 0, 0, 0)},
    {"past a common February", MakeTime(2023, 2, 28, 23, 0, 0), 3600 * kTicksPerSecond, MakeTime(2023, 3, 1, 0, 0, 0)},
    {"past February of a century", MakeTime(2100, 2, 28, 12, 0, 0), 86400 * kTicksPerSecond,
     MakeTime(2100, 3, 1, 12, 0, 0)},
    {"a leap year of days", MakeTime(2024, 1, 1, 0, 0, 0), 366 * 86400 * kTicksPerSecond,
     MakeTime(2025, 1, 1, 0, 0, 0)},
    {"the zone stays as set", MakeTime(2024, 7, 1, 23, 59, 59, 0, 480, 3), kTicksPerSecond,
     MakeTime(2024, 7, 2, 0, 0, 0, 0, 480, 3)},
    {"the first year's start", MakeTime(1900, 1, 1, 0, 0, 0), 1, MakeTime(1900, 1, 1, 0, 0, 0, 100)},
};

TEST_F(RealTimeClockTest, TimeAdvancesWithTheBoardClock)
{
  for (const AdvanceCase &Case : kAdvanceCases) {
    SCOPED_TRACE(Case.Label);
    ASSERT_EQ(Set(Case.Start), EFI_SUCCESS);
    // The same board serves all cases, so its clock keeps the ticks of the earlier ones. Each
    // SetTime therefore has to take the clock's current count as its starting point, or the later
    // cases would read too far ahead.
    B().Clock().Advance(Case.Ticks);
    const EFI_TIME Read = Now();
    EXPECT_TRUE(SameTime(Read, Case.Expected)) << Text(Read) << " instead of " << Text(Case.Expected);
  }
}

TEST_F(RealTimeClockTest, OffsetZoneAndDaylightSurviveRestart)
{
  const EFI_TIME Set1 = MakeTime(2031, 8, 9, 10, 11, 12, 0, -300, EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT);
  ASSERT_EQ(Set(Set1), EFI_SUCCESS);
  RestartBoard();
  const EFI_TIME Read = Now();
  EXPECT_EQ(Read.TimeZone, -300);
  EXPECT_EQ(Read.Daylight, EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT);
  // Only the host's real time between the two boards has passed: far less than an hour,
  // while a lost offset would read today's date.
  const INT64 Passed = RealTimeClock::ToSeconds(Read) - RealTimeClock::ToSeconds(Set1);
  EXPECT_GE(Passed, 0) << Text(Read);
  EXPECT_LT(Passed, 3600) << Text(Read);
}

TEST_F(RealTimeClockTest, UnsetClockReadsHostTime)
{
  // Taken before the reading. The hour of tolerance covers any delay between the two, while a
  // clock that started from a fixed date would miss it.
  const auto Host =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const EFI_TIME Read = Now();
  EXPECT_EQ(Read.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Read.Daylight, 0);
  const INT64 Seconds = RealTimeClock::ToSeconds(Read);
  EXPECT_LT(std::abs(Seconds - INT64(Host)), 3600) << Text(Read);
  // Reading must not create the state file: a clock nobody has set leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(StateFile()));
}

TEST_F(RealTimeClockTest, CalendarConversionMatchesKnownInstants)
{
  struct Case {
    EFI_TIME Time;
    INT64 Seconds; // since 1970-01-01 00:00:00
  };
  // The instants lie on both sides of 1970 and at the ends of the accepted years. 2147483648 is
  // one more than a signed 32-bit count can hold, and March 1, 2000 comes right after the leap day
  // of a fourth century.
  const Case Cases[] = {
      {MakeTime(1970, 1, 1, 0, 0, 0), 0},
      {MakeTime(1969, 12, 31, 23, 59, 59), -1},
      {MakeTime(1900, 1, 1, 0, 0, 0), -2208988800},
      {MakeTime(2000, 3, 1, 0, 0, 0), 951868800},
      {MakeTime(2038, 1, 19, 3, 14, 8), 2147483648},
      {MakeTime(9999, 12, 31, 23, 59, 59), 253402300799},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Text(C.Time));
    EFI_TIME WithNanoseconds = C.Time;
    // Nanoseconds do not change the count of seconds, before 1970 either: -1 with 123 ns is
    // 23:59:59.000000123 on December 31, 1969, since they count forward from the second.
    WithNanoseconds.Nanosecond = 123;
    // FromSeconds gives zone 0, whereas MakeTime leaves the zone unspecified; without this line
    // the comparison of all bytes below would fail.
    WithNanoseconds.TimeZone = 0;
    EXPECT_EQ(RealTimeClock::ToSeconds(WithNanoseconds), C.Seconds);
    const EFI_TIME Back = RealTimeClock::FromSeconds(C.Seconds, 123);
    EXPECT_TRUE(SameTime(Back, WithNanoseconds)) << Text(Back);
  }
}

TEST_F(RealTimeClockTest, GetTimeReportsCapabilitiesAndRefusesNull)
{
  EFI_TIME_CAPABILITIES Capabilities{};
  // Starts as TRUE so that the FALSE expected below can only come from GetTime writing the field.
  Capabilities.SetsToZero = TRUE;
  EFI_TIME Time{};
  EXPECT_EQ(Rt()->GetTime(&Time, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Capabilities.Resolution, 1u);
  EXPECT_EQ(Capabilities.Accuracy, 50000000u);
  EXPECT_EQ(Capabilities.SetsToZero, FALSE);
  EXPECT_EQ(Rt()->GetTime(nullptr, &Capabilities), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RealTimeClockTest, WakeupIsUnsupported)
{
  BOOLEAN Enabled = TRUE;
  BOOLEAN Pending = TRUE;
  EFI_TIME Time = MakeTime(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(Rt()->GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt()->SetWakeupTime(TRUE, &Time), EFI_UNSUPPORTED);
  // UEFI lets the time be null when the alarm is being switched off, so this call is well formed
  // and must still be answered as unsupported.
  EXPECT_EQ(Rt()->SetWakeupTime(FALSE, nullptr), EFI_UNSUPPORTED);
}

TEST_F(RealTimeClockTest, FailedStateWriteLeavesTheClockAlone)
{
  const EFI_TIME Before = MakeTime(2022, 2, 2, 2, 2, 2, 0, 60, 0);
  ASSERT_EQ(Set(Before), EFI_SUCCESS);
  // A directory under the name of the temporary file keeps the state from being written there,
  // which makes SetTime fail at its storage step with a time that is itself valid.
  const std::filesystem::path Blocker = StateFile().string() + ".tmp";
  std::filesystem::create_directory(Blocker);
  EXPECT_EQ(Set(MakeTime(2030, 3, 3, 3, 3, 3, 0, -60, 1)), EFI_DEVICE_ERROR);
  // The running clock may take the new time only once the write has succeeded; otherwise this
  // would read 2030.
  EXPECT_TRUE(SameTime(Now(), Before)) << Text(Now());
  std::filesystem::remove(Blocker);
  // Shows that the file still holds the earlier state as well, not just the clock in memory.
  RestartBoard();
  EXPECT_EQ(Now().TimeZone, 60);
  EXPECT_EQ(Now().Year, 2022);
}

TEST_F(RealTimeClockTest, DamagedStateIsSetAsideAndClockReadsHostTime)
{
  ASSERT_EQ(Set(MakeTime(2045, 1, 1, 0, 0, 0, 0, 600, 1)), EFI_SUCCESS);
  std::vector<char> Contents;
  {
    std::ifstream In(StateFile(), std::ios::binary);
    Contents.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // 8 bytes of magic, 8 of offset, 4, 2 and 2 more bytes of fields, and 4 of checksum. The index
  // changed below relies on this layout, with the offset in bytes 8 to 15.
  ASSERT_EQ(Contents.size(), 28u);
  Contents[9] ^= 0x40; // the offset, so that only the checksum tells
  {
    // The inner scope closes the stream, so the changed bytes are in the file before the board
    // restarts and reads it.
    std::ofstream Out(StateFile(), std::ios::binary | std::ios::trunc);
    Out.write(Contents.data(), std::streamsize(Contents.size()));
  }
  // Capturing has to begin before the restart, because the message is printed while the new board
  // comes up.
  testing::internal::CaptureStderr();
  RestartBoard();
  const std::string Errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(Errors.find("damaged"), std::string::npos) << Errors;
  EXPECT_TRUE(std::filesystem::exists(StateFile().string() + ".corrupt"));
  const EFI_TIME Read = Now();
  EXPECT_EQ(Read.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  // The stored year was 2045, so an earlier one means the host's time is being read. This holds as
  // long as the host's own date is before 2045.
  EXPECT_LT(Read.Year, 2045);
}

// A stored offset with a good checksum that no SetTime could have made: the clock would
// read a year outside the calendar (or overflow adding it).
TEST_F(RealTimeClockTest, StateWithOffsetOutsideTheCalendarIsSetAside)
{
  // Magic and checksum are both right here, which leaves the offset as the reason for setting the
  // file aside.
  constexpr UINT8 kMagic[8] = {'T', 'S', 'C', 'L', 'O', 'C', 'K', '1'};
  // The offsets are in seconds. Starting each product with INT64 keeps it out of 32-bit
  // arithmetic: 400000 * 86400 * 365 is 12614400000000. The two limits of the type test the sum
  // with the host's time itself.
  const INT64 Offsets[] = {
      INT64(400000) * 86400 * 365, // 400000 years ahead
      -INT64(200) * 86400 * 365,   // before 1900
      std::numeric_limits<INT64>::max(),
      std::numeric_limits<INT64>::min(),
  };
  for (const INT64 Offset : Offsets) {
    StateWriter Writer;
    Writer.Bytes(kMagic, sizeof(kMagic));
    Writer.U64(UINT64(Offset));
    Writer.U32(0);
    // A zone of 60 would show in the reading if the state were accepted; the test expects the
    // unspecified zone instead.
    Writer.U16(UINT16(INT16(60)));
    const UINT8 Flags[2] = {0, 0};
    Writer.Bytes(Flags, sizeof(Flags));
    Writer.Checksum();
    // Clears what the previous offset left, so the check for this file below speaks for the
    // current round. Removing a file that does not exist is no error.
    std::filesystem::remove(StateFile().string() + ".corrupt");
    {
      std::ofstream Out(StateFile(), std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char *>(Writer.Contents().data()), std::streamsize(Writer.Contents().size()));
    }
    testing::internal::CaptureStderr();
    RestartBoard();
    const std::string Errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(Errors.find("damaged"), std::string::npos) << Offset << ": " << Errors;
    EXPECT_TRUE(std::filesystem::exists(StateFile().string() + ".corrupt")) << Offset;
    const EFI_TIME Read = Now();
    EXPECT_TRUE(RealTimeClock::IsValidTime(Read)) << Offset << ": " << Text(Read);
    EXPECT_EQ(Read.TimeZone, EFI_UNSPECIFIED_TIMEZONE) << Offset;
  }
}

TEST_F(RealTimeClockTest, InjectedFaultsFailTheCall)
{
  const EFI_TIME Start = MakeTime(2024, 1, 1, 0, 0, 0);
  ASSERT_EQ(Set(Start), EFI_SUCCESS);
  B().Faults().Arm("SetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(MakeTime(2025, 1, 1, 0, 0, 0)), EFI_DEVICE_ERROR);
  // The injected failure must come before any change to the clock, which still reads exactly Start
  // because the manual clock has not moved.
  EXPECT_TRUE(SameTime(Now(), Start));
  // Armed only after the reading above, which itself calls GetTime and would otherwise meet the
  // fault.
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EFI_TIME Time{};
  EXPECT_EQ(Rt()->GetTime(&Time, nullptr), EFI_DEVICE_ERROR);
}

} // namespace
} // namespace Host::Test
