// date, time and timezone on the board's clock: showing, setting, refusals, and the
// conversions checked against the C library over many random times and zones.
#include "Faults.h"
#include "Level2Test.h"
#include "TimeDate.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace Host::Test {
namespace {

// The helpers reach the clock through the runtime services, not through the commands under test,
// so a mistake in a command cannot hide itself when the clock is prepared or read back. The tests
// compare seconds exactly, which requires a clock that does not advance between setting and
// reading.
class ClockCommandsTest : public Level2Test {
protected:
  static EFI_TIME Clock()
  {
    EFI_TIME Time{};
    EXPECT_EQ(gRT->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
  // Zone is in the firmware's sense, the opposite of the usual notation: -60 means UTC+01:00 and
  // 300 means UTC-05:00.
  static void SetClock(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second, INT16 Zone,
                       UINT8 Daylight = 0)
  {
    EFI_TIME Time{};
    Time.Year = Year;
    Time.Month = Month;
    Time.Day = Day;
    Time.Hour = Hour;
    Time.Minute = Minute;
    Time.Second = Second;
    Time.TimeZone = Zone;
    Time.Daylight = Daylight;
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the old
    // clock and is marked as failed.
    ASSERT_EQ(gRT->SetTime(&Time), EFI_SUCCESS);
  }
  // Puts the date, time, zone and daylight state into one text, so that a single comparison shows
  // that a command changed what it should and left the rest alone.
  static std::string Fields(const EFI_TIME &T)
  {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "%04u-%02u-%02u %02u:%02u:%02u z%d d%u", T.Year, T.Month, T.Day, T.Hour, T.Minute,
                  T.Second, T.TimeZone, T.Daylight);
    return Text;
  }
};

// ---- date

TEST_F(ClockCommandsTest, DateShowsMonthFirstAndDayFirstInStandardFormat)
{
  // Month and day differ, so a swap would show: the plain form puts 03 before 07, the standard
  // format 07 before 03.
  SetClock(2024, 3, 7, 14, 5, 9, 0);
  EXPECT_EQ(Run({u"date"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "03/07/2024\r\n");
  EXPECT_EQ(Run({u"date", u"-sfo"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "ShellCommand,\"date\"\r\nDate,\"07\",\"03\",\"2024\"\r\n");
}

// A refused text has a null Clock here; the test then expects the clock as it was before the
// command.
struct DateCase {
  const char16_t *Text;
  SHELL_STATUS Result;
  const char *Clock; // after the command
};

TEST_F(ClockCommandsTest, DateSetsTheDateAndRefusesBadTextLeavingTheClock)
{
  // A two-digit year from 98 belongs to the 1900s and one up to 97 to the 2000s, so the neighbours
  // 98 and 97 give 1998 and 2097; three digits are refused. The oversized numbers are chosen to
  // look valid once narrowed: 257 would become month 1 and 258 day 2 in eight bits, and 67536
  // would become the year 2000 in sixteen.
  const DateCase Cases[] = {
      {u"3/7/24", SHELL_SUCCESS, "2024-03-07 14:05:09 z-60 d1"},
      {u"3/7/98", SHELL_SUCCESS, "1998-03-07 14:05:09 z-60 d1"},
      {u"12/31/97", SHELL_SUCCESS, "2097-12-31 14:05:09 z-60 d1"},
      {u"02/29/2028", SHELL_SUCCESS, "2028-02-29 14:05:09 z-60 d1"},
      {u"3/7/100", SHELL_INVALID_PARAMETER, nullptr},
      {u"3/7", SHELL_INVALID_PARAMETER, nullptr},
      {u"3/7/2024/1", SHELL_INVALID_PARAMETER, nullptr},
      {u"3/x/2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"3//2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"3/7/", SHELL_INVALID_PARAMETER, nullptr},
      {u"13/1/2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"2/30/2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"0/10/2024", SHELL_INVALID_PARAMETER, nullptr},
      // Numbers beyond their field are refused, not narrowed into it.
      {u"257/1/2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"1/258/2024", SHELL_INVALID_PARAMETER, nullptr},
      {u"1/1/67536", SHELL_INVALID_PARAMETER, nullptr},
      {u"1/1/99999999999999999999", SHELL_INVALID_PARAMETER, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Text));
    // The starting date matches no case, and zone and daylight are not zero, so a success proves
    // that the date changed and that the time, zone and daylight state were kept.
    SetClock(2020, 1, 2, 14, 5, 9, -60, 1);
    const std::string Before = Fields(Clock());
    EXPECT_EQ(Run({u"date", Case.Text}), Case.Result);
    if (Case.Result == SHELL_SUCCESS) {
      EXPECT_EQ(Out(), "");
      EXPECT_EQ(Fields(Clock()), Case.Clock);
    } else {
      EXPECT_EQ(Out(), "date: Invalid argument - '" + Narrow(Case.Text) + "'\r\n");
      EXPECT_EQ(Fields(Clock()), Before);
    }
  }
  // A leading '-' makes the text a flag on the command line; the routine refuses it too.
  EXPECT_EQ(Run({u"date", u"-3/7/2024"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "date: Unknown flag - '-3/7/2024'\r\n");
  // Calls the routines directly, since the command line parser would stop these texts before they
  // got that far.
  EXPECT_EQ(ApplyDateText(u"-3/7/2024"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ApplyTimeZoneText(u"-"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ApplyTimeZoneText(nullptr), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Run({u"date", u"1/1/2024", u"x"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "date: Too many arguments.\r\n");
}

TEST_F(ClockCommandsTest, AnUnreadableClockIsADeviceError)
{
  // The fault is armed for the first clock reading and is armed anew before each command.
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"date"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "date: UEFI function 'gRT->GetTime' returned: Device Error\r\n");
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"time"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "time: UEFI function 'gRT->GetTime' returned: Device Error\r\n");
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"timezone"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "timezone: UEFI function 'gRT->GetTime' returned: Device Error\r\n");
  // Inside a setting, the reading's failure is reported, then the text.
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"date", u"1/2/2024"}), SHELL_INVALID_PARAMETER);
  // The status is that of a bad argument, not of the device, and both messages appear in this
  // order.
  EXPECT_EQ(Out(), "date: UEFI function 'gRT->GetTime' returned: Device Error\r\n"
                   "date: Invalid argument - '1/2/2024'\r\n");
}

// ---- time

struct ShowCase {
  INT16 Zone;
  const char *Line;
};

TEST_F(ClockCommandsTest, TimeShowsTheZoneAsAnOffsetFromUtc)
{
  // The sign shown is the reverse of the stored one, and hours and minutes are split from the
  // absolute value: -345 is 5 * 60 + 45 minutes east, hence +05:45. The unspecified zone has no
  // offset and shows as LOCAL.
  const ShowCase Cases[] = {{-60, "14:05:09 (UTC+01:00)\r\n"},
                            {300, "14:05:09 (UTC-05:00)\r\n"},
                            {0, "14:05:09 (UTC+00:00)\r\n"},
                            {-345, "14:05:09 (UTC+05:45)\r\n"},
                            {EFI_UNSPECIFIED_TIMEZONE, "14:05:09 (LOCAL)\r\n"}};
  for (const auto &Case : Cases) {
    SetClock(2024, 3, 7, 14, 5, 9, Case.Zone);
    EXPECT_EQ(Run({u"time"}), SHELL_SUCCESS);
    EXPECT_EQ(Out(), Case.Line);
  }
}

TEST_F(ClockCommandsTest, TimeDashDShowsTheDaylightState)
{
  // The state is two bits: 1 for affected, 2 for adjusted, and 3 for both.
  const std::pair<UINT8, const char *> Cases[] = {{0, " DST: Not Affected\r\n"},
                                                  {1, " DST: Affected\r\n"},
                                                  {2, " DST: Adjusted\r\n"},
                                                  {3, " DST: Affected and Adjusted\r\n"}};
  for (const auto &[Daylight, Text] : Cases) {
    SetClock(2024, 3, 7, 14, 5, 9, 0, Daylight);
    EXPECT_EQ(Run({u"time", u"-d"}), SHELL_SUCCESS);
    EXPECT_EQ(Out(), std::string("14:05:09 (UTC+00:00)") + Text);
  }
  // A time beside a lone -d is only shown.
  EXPECT_EQ(Run({u"time", u"10:00", u"-d"}), SHELL_SUCCESS);
  // The hour is still the 14 set in the loop, not the 10 of the command line.
  EXPECT_EQ(Clock().Hour, 14);
}

// The words are a full command line, the command's name first, because -tz and -d may come with or
// without a value and in different places.
struct TimeCase {
  std::vector<std::u16string> Words;
  SHELL_STATUS Result;
  const char *Clock;  // after the command, or nullptr: unchanged
  const char *Output; // standard output
};

TEST_F(ClockCommandsTest, TimeSetsTimeZoneAndDaylightOrRefusesWithoutChange)
{
  // Omitted seconds become 0. The value of -tz is minutes east of UTC and is stored negated, 330
  // as -330, except 2047, which stands for local time and is stored as it is. A -tz without a
  // value succeeds and changes nothing. For -d, 0, 1 and 3 are states a clock can be given here,
  // while 2 is refused although it can be shown. With two bad values both are reported. 264, 276
  // and 65836 would pass as 8, 20 and 300 if narrowed to their fields.
  const TimeCase Cases[] = {
      {{u"time", u"10:20"}, SHELL_SUCCESS, "2024-03-07 10:20:00 z-60 d1", ""},
      {{u"time", u"10:20:30"}, SHELL_SUCCESS, "2024-03-07 10:20:30 z-60 d1", ""},
      {{u"time", u"-tz", u"-300"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z300 d1", ""},
      {{u"time", u"-tz", u"330"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z-330 d1", ""},
      {{u"time", u"-tz", u"+330"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z-330 d1", ""},
      {{u"time", u"-tz", u"_LOCAL"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z2047 d1", ""},
      {{u"time", u"-tz", u"2047"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z2047 d1", ""},
      {{u"time", u"-tz"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z-60 d1", ""},
      {{u"time", u"-d", u"3"}, SHELL_SUCCESS, "2024-03-07 14:05:09 z-60 d3", ""},
      {{u"time", u"-d", u"0", u"8:1:2", u"-tz", u"0"}, SHELL_SUCCESS, "2024-03-07 08:01:02 z0 d0", ""},
      {{u"time", u"10"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '10'\r\n"},
      {{u"time", u"1:2:3:4"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '1:2:3:4'\r\n"},
      {{u"time", u"10:"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '10:'\r\n"},
      {{u"time", u"24:00"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '24:00'\r\n"},
      {{u"time", u"10:60"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '10:60'\r\n"},
      {{u"time", u"a:10"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - 'a:10'\r\n"},
      {{u"time", u"-tz", u"1441"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '1441' for flag - '-tz'\r\n"},
      {{u"time", u"-tz", u"-1441"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '1441' for flag - '-tz'\r\n"},
      {{u"time", u"-d", u"2"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '2' for flag - '-d'\r\n"},
      {{u"time", u"-d", u"4"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '4' for flag - '-d'\r\n"},
      {{u"time", u"-d", u"-1"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '-1' for flag - '-d'\r\n"},
      {{u"time", u"-tz", u"5000", u"-d", u"7"},
       SHELL_INVALID_PARAMETER,
       nullptr,
       "time: Bad value - '5000' for flag - '-tz'\r\ntime: Bad value - '7' for flag - '-d'\r\n"},
      {{u"time", u"264:00"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '264:00'\r\n"},
      {{u"time", u"10:276"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '10:276'\r\n"},
      {{u"time", u"10:20:257"}, SHELL_INVALID_PARAMETER, nullptr, "time: Invalid argument - '10:20:257'\r\n"},
      {{u"time", u"-tz", u"65836"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '65836' for flag - '-tz'\r\n"},
      {{u"time", u"-d", u"257"}, SHELL_INVALID_PARAMETER, nullptr, "time: Bad value - '257' for flag - '-d'\r\n"},
      {{u"time", u"1:00", u"2:00"}, SHELL_INVALID_PARAMETER, nullptr, "time: Too many arguments.\r\n"},
      {{u"time", u"-x"}, SHELL_INVALID_PARAMETER, nullptr, "time: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Words.back()) + " / " + Case.Output);
    SetClock(2024, 3, 7, 14, 5, 9, -60, 1);
    const std::string Before = Fields(Clock());
    SetArgs(Case.Words);
    ClearOutput();
    SHELL_STATUS Result = SHELL_SUCCESS;
    // Finding and starting the command is asserted apart from the status it returns, so a command
    // that is not registered is not mistaken for a refusal.
    ASSERT_EQ(DispatchCommand(u"time", &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(Out(), Case.Output);
    // A refusal must leave the complete clock alone, including when one part of the line, such as
    // a valid time, could have been applied.
    EXPECT_EQ(Fields(Clock()), Case.Clock != nullptr ? std::string(Case.Clock) : Before);
  }
}

// ---- timezone

TEST_F(ClockCommandsTest, TimezoneListsEveryKnownZone)
{
  EXPECT_EQ(Run({u"timezone", u"-l"}), SHELL_SUCCESS);
  const std::string Text = Out();
  // One line per zone, 36 in all: they start at UTC-12:00, and local time comes last, after
  // UTC+14:00.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 36);
  EXPECT_EQ(Text.rfind("UTC-12:00, International Date Line West\r\n", 0), 0u);
  EXPECT_TRUE(Text.ends_with("UTC+14:00, Line Islands\r\nLOCAL    , Local Time\r\n")) << Text;
}

// Stored is compared after a success; a refusal must leave the zone the test started with.
struct ZoneCase {
  const char16_t *Text;
  SHELL_STATUS Result;
  INT16 Stored; // when set
};

TEST_F(ClockCommandsTest, TimezoneSetsKnownZonesWithTheSignOverTheWholeOffset)
{
  // The minus covers hours and minutes together: -03:30 is stored as 3 * 60 + 30 = 210, not 150.
  // The total decides whether a zone is known, so 00:60 passes as one hour, while 05:15 is well
  // formed but refused because no listed zone has that offset; -14:00 fails although 14:00 is
  // listed. 65541:00 and 05:286 would narrow to 5 hours and 30 minutes, both of which make known
  // zones.
  const ZoneCase Cases[] = {
      {u"-05:00", SHELL_SUCCESS, 300},
      {u"05:30", SHELL_SUCCESS, -330},
      {u"5:45", SHELL_SUCCESS, -345},
      {u"-03:30", SHELL_SUCCESS, 210},
      {u"00:00", SHELL_SUCCESS, 0},
      {u"_Local", SHELL_SUCCESS, 2047},
      {u"00:60", SHELL_SUCCESS, -60},
      {u"-00:60", SHELL_SUCCESS, 60},
      {u"14:00", SHELL_SUCCESS, -840},
      {u"05:15", SHELL_INVALID_PARAMETER, 0},
      {u"0530", SHELL_INVALID_PARAMETER, 0},
      {u"+05:00", SHELL_INVALID_PARAMETER, 0},
      {u"1:x0", SHELL_INVALID_PARAMETER, 0},
      {u"5:4:3", SHELL_INVALID_PARAMETER, 0},
      {u"-14:00", SHELL_INVALID_PARAMETER, 0},
      {u"65541:00", SHELL_INVALID_PARAMETER, 0},
      {u"25:00", SHELL_INVALID_PARAMETER, 0},
      {u"05:286", SHELL_INVALID_PARAMETER, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Text));
    // No case stores 120, so both a change and a refusal can be told from the starting state, even
    // for 00:00.
    SetClock(2024, 3, 7, 14, 5, 9, 120, 1);
    EXPECT_EQ(Run({u"timezone", u"-s", Case.Text}), Case.Result);
    const EFI_TIME After = Clock();
    if (Case.Result == SHELL_SUCCESS) {
      EXPECT_EQ(Out(), "");
      EXPECT_EQ(After.TimeZone, Case.Stored);
    } else {
      EXPECT_EQ(Out(), "timezone: Invalid argument - '" + Narrow(Case.Text) + "'\r\n");
      EXPECT_EQ(After.TimeZone, 120);
    }
    // Setting the zone relabels the local time and does not convert it, so the hour stays although
    // the offset changes.
    EXPECT_EQ(After.Hour, 14);
    EXPECT_EQ(After.Daylight, 1);
  }
}

TEST_F(ClockCommandsTest, TimezoneShowsTheZoneShortOrInFull)
{
  SetClock(2024, 3, 7, 14, 5, 9, 300);
  EXPECT_EQ(Run({u"timezone"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "UTC-05:00\r\n");
  EXPECT_EQ(Run({u"timezone", u"-f"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "UTC-05:00, Bogota, Lima, Quito, Eastern Time(US & Canada)\r\n");
  SetClock(2024, 3, 7, 14, 5, 9, 20);
  EXPECT_EQ(Run({u"timezone", u"-f"}), SHELL_SUCCESS);
  // An offset of 20 minutes is in no listed zone: the full form then gives the plain offset and a
  // remark, which ends without a line break.
  EXPECT_EQ(Out(), "UTC-00:20\r\nNo additional information known.");
  SetClock(2024, 3, 7, 14, 5, 9, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Run({u"timezone"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "LOCAL\r\n");
  EXPECT_EQ(Run({u"timezone", u"-f"}), SHELL_SUCCESS);
  // In the full form LOCAL is padded to nine characters, the width of "UTC+14:00", so that the
  // names line up; the short form has no padding.
  EXPECT_EQ(Out(), "LOCAL    , Local Time\r\n");
}

TEST_F(ClockCommandsTest, TimezoneRefusesConflictingAndMissingValues)
{
  // Setting excludes both showing flags, and one message serves for either. The command takes no
  // positional argument, so a single one is already too many.
  const std::pair<std::vector<std::u16string>, const char *> Cases[] = {
      {{u"timezone", u"-s", u"05:00", u"-l"}, "timezone: Invalid argument - '-l or -f'\r\n"},
      {{u"timezone", u"-s", u"05:00", u"-f"}, "timezone: Invalid argument - '-l or -f'\r\n"},
      {{u"timezone", u"-s"}, "timezone: Missing argument for flag - '-s'\r\n"},
      {{u"timezone", u"x"}, "timezone: Too many arguments.\r\n"},
  };
  for (const auto &[Words, Text] : Cases) {
    SetClock(2024, 3, 7, 14, 5, 9, 120);
    SetArgs(Words);
    ClearOutput();
    SHELL_STATUS Result = SHELL_SUCCESS;
    ASSERT_EQ(DispatchCommand(u"timezone", &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Result, SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Out(), Text);
    EXPECT_EQ(Clock().TimeZone, 120);
  }
}

// ---- conversions against the C library

// "UTC+05:30" for an offset of minutes east of UTC, as the C library formats it.
std::string OffsetText(int MinutesEast)
{
  char Text[16];
  // The sign is printed on its own and the parts come from the absolute value, because division
  // would leave a minus on both: -90 gives '-', 1 and 30, so "UTC-01:30".
  std::snprintf(Text, sizeof(Text), "UTC%c%02d:%02d", MinutesEast < 0 ? '-' : '+', std::abs(MinutesEast) / 60,
                std::abs(MinutesEast) % 60);
  return Text;
}

TEST_F(ClockCommandsTest, SetAndShownTimesAgreeWithTheCLibraryOverRandomTimesAndZones)
{
  // The fixed seed makes each run draw the same times and zones, so a failing round can be
  // repeated.
  std::mt19937_64 Random(20261226);
  // Local times from 1998-01-01 to 2097-12-31, the years a two-digit date can name,
  // whatever the zone.
  std::uniform_int_distribution<long long> Instant(883612800LL + 1440 * 60, 4039372799LL - 1440 * 60);
  // A zone moves the local time by at most 1440 minutes, which is why the range of instants above
  // is drawn in by one day at both ends.
  std::uniform_int_distribution<int> Zone(-1440, 1440);
  // Local time closes the list of 36 and is no offset from UTC, so the draw ends at index 34,
  // before it.
  std::uniform_int_distribution<size_t> TableZone(0, 34);
  for (int Round = 0; Round < 300; Round++) {
    const time_t Utc = static_cast<time_t>(Instant(Random));
    // Every third round a zone of the table, set with timezone; the others any offset.
    const bool FromTable = Round % 3 == 0;
    // The table holds zones in the stored sense; negating gives minutes east, the sense of -tz and
    // of the texts built below.
    const int East = FromTable ? -mTimeZoneList[TableZone(Random)].TimeZone : Zone(Random);
    SCOPED_TRACE(std::to_string(Utc) + " east " + std::to_string(East));

    // The local time at that instant, by the C library.
    const time_t Local = Utc + East * 60;
    // The count of seconds is shifted by hand and then split as if it were UTC, so the time zone
    // of the machine running the test has no influence.
    std::tm Expected{};
    ASSERT_NE(gmtime_r(&Local, &Expected), nullptr);
    char DateText[32], TimeText[32];
    // tm_year counts from 1900, so 2024 is 124 and is typed as 24. Typing two digits makes the
    // command choose the century, which the comparison with the full instant then checks.
    std::snprintf(DateText, sizeof(DateText), "%d/%d/%02d", Expected.tm_mon + 1, Expected.tm_mday,
                  Expected.tm_year % 100);
    std::strftime(TimeText, sizeof(TimeText), "%H:%M:%S", &Expected);

    // Starts each round from the same clock, so nothing set in the round before can make this one
    // pass.
    SetClock(2000, 1, 1, 0, 0, 0, 0);
    ASSERT_EQ(Run({u"date", std::u16string(DateText, DateText + std::strlen(DateText))}), SHELL_SUCCESS);
    // A table zone goes in by a separate command after the time, which works because timezone
    // leaves the hour alone. Any other offset must go through time -tz, as timezone refuses what
    // it does not know; there, time and zone are set in one call.
    if (FromTable) {
      char ZoneText[16];
      // timezone refuses a leading plus, so an eastern offset is written without a sign: 330
      // becomes "05:30" and -300 becomes "-05:00".
      std::snprintf(ZoneText, sizeof(ZoneText), "%s%02d:%02d", East < 0 ? "-" : "", std::abs(East) / 60,
                    std::abs(East) % 60);
      ASSERT_EQ(Run({u"time", std::u16string(TimeText, TimeText + std::strlen(TimeText))}), SHELL_SUCCESS);
      ASSERT_EQ(Run({u"timezone", u"-s", std::u16string(ZoneText, ZoneText + std::strlen(ZoneText))}), SHELL_SUCCESS)
          << ZoneText;
    } else {
      const std::string Tz = std::to_string(East);
      ASSERT_EQ(Run({u"time", std::u16string(TimeText, TimeText + std::strlen(TimeText)), u"-tz",
                     std::u16string(Tz.begin(), Tz.end())}),
                SHELL_SUCCESS);
    }

    // The stored zone is the minutes to add to local time to get UTC.
    const EFI_TIME Stored = Clock();
    EXPECT_EQ(Stored.TimeZone, -East);
    std::tm Fields{};
    Fields.tm_year = Stored.Year - 1900;
    Fields.tm_mon = Stored.Month - 1;
    Fields.tm_mday = Stored.Day;
    Fields.tm_hour = Stored.Hour;
    Fields.tm_min = Stored.Minute;
    Fields.tm_sec = Stored.Second;
    // timegm reads the local fields as if they were UTC, and adding the stored zone brings the
    // result back to the instant. For 330 minutes east the fields lie 19800 seconds ahead and the
    // stored -330 takes the same 19800 away.
    EXPECT_EQ(timegm(&Fields) + Stored.TimeZone * 60, Utc);

    // What the commands show is what the C library formats for that local time.
    char ShownDate[32];
    // The year is shown with four digits although two were typed, so a wrong century would show
    // here as well.
    std::strftime(ShownDate, sizeof(ShownDate), "%m/%d/%Y\r\n", &Expected);
    EXPECT_EQ(Run({u"date"}), SHELL_SUCCESS);
    EXPECT_EQ(Out(), ShownDate);
    EXPECT_EQ(Run({u"time"}), SHELL_SUCCESS);
    EXPECT_EQ(Out(), std::string(TimeText) + " (" + OffsetText(East) + ")\r\n");
    // The plain offset form is compared here for zones set from the table; offsets outside it are
    // covered by the output of time above.
    if (FromTable) {
      EXPECT_EQ(Run({u"timezone"}), SHELL_SUCCESS);
      EXPECT_EQ(Out(), OffsetText(East) + "\r\n");
    }
  }
}

} // namespace
} // namespace Host::Test
