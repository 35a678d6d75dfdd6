// The pieces date, time and timezone share: digit-and-separator text, the zone table,
// reading the clock and printing a zone offset.
#include "TimeDate.h"

// These routines validate and convert clock input and render zone offsets for the three commands.
// Table entries use the firmware's sign, minutes to add to local time to get UTC, so 300 is the
// entry for UTC-05:00 and -330 for UTC+05:30. The order runs from furthest behind UTC to furthest
// ahead, with the unspecified zone last, and the zone listing prints it in that order.
const TIME_ZONE_ENTRY mTimeZoneList[36] = {
    {720, STR_TIMEZONE_M12},   {660, STR_TIMEZONE_M11},   {600, STR_TIMEZONE_M10},
    {540, STR_TIMEZONE_M9},    {480, STR_TIMEZONE_M8},    {420, STR_TIMEZONE_M7},
    {360, STR_TIMEZONE_M6},    {300, STR_TIMEZONE_M5},    {270, STR_TIMEZONE_M430},
    {240, STR_TIMEZONE_M4},    {210, STR_TIMEZONE_M330},  {180, STR_TIMEZONE_M3},
    {120, STR_TIMEZONE_M2},    {60, STR_TIMEZONE_M1},     {0, STR_TIMEZONE_0},
    {-60, STR_TIMEZONE_P1},    {-120, STR_TIMEZONE_P2},   {-180, STR_TIMEZONE_P3},
    {-210, STR_TIMEZONE_P330}, {-240, STR_TIMEZONE_P4},   {-270, STR_TIMEZONE_P430},
    {-300, STR_TIMEZONE_P5},   {-330, STR_TIMEZONE_P530}, {-345, STR_TIMEZONE_P545},
    {-360, STR_TIMEZONE_P6},   {-390, STR_TIMEZONE_P630}, {-420, STR_TIMEZONE_P7},
    {-480, STR_TIMEZONE_P8},   {-540, STR_TIMEZONE_P9},   {-570, STR_TIMEZONE_P930},
    {-600, STR_TIMEZONE_P10},  {-660, STR_TIMEZONE_P11},  {-720, STR_TIMEZONE_P12},
    {-780, STR_TIMEZONE_P13},  {-840, STR_TIMEZONE_P14},  {CLOCK_ZONE_LOCAL, STR_TIMEZONE_LOCAL_INFO},
};

// Checks the shape, not the size of the numbers. With ':' and counts 1 to 2, "12:30:05" passes and
// "12" fails. A separator may end the text, so "12:" passes too and callers must handle an empty
// part.
BOOLEAN EFIAPI IsDigitSeparatorText(const CHAR16 *Text, CHAR16 Separator, UINTN MinCount, UINTN MaxCount,
                                    BOOLEAN AllowMinus)
{
  ASSERT(Text != NULL);
  if (AllowMinus && *Text == u'-') {
    Text++;
  }
  if (!IsDecimalDigitChar(*Text)) {
    return FALSE;
  }
  UINTN Count = 0;
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == Separator) {
      if (++Count > MaxCount) {
        return FALSE;
      }
      continue;
    }
    if (!IsDecimalDigitChar(*Text)) {
      return FALSE;
    }
  }
  return Count >= MinCount;
}

// On failure the message is already printed, so callers just return and must not use Time.
EFI_STATUS EFIAPI ReadClockFor(const CHAR16 *CommandName, EFI_TIME *Time)
{
  EFI_STATUS Status = gRT->GetTime(Time, nullptr);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STR_CLOCK_UEFI_FUNC, CommandName, u"gRT->GetTime", Status);
  }
  return Status;
}

// Value is written even when the result is FALSE.
BOOLEAN EFIAPI ReadClockNumber(const CHAR16 *Text, UINTN Max, UINTN *Value)
{
  *Value = StringToUintn(Text);
  return *Value <= Max;
}

// The match is exact: 300 finds an entry, 90 gives NULL. The result points into the static table
// and must not be freed.
const TIME_ZONE_ENTRY *EFIAPI FindTimeZoneEntry(INT16 Zone)
{
  for (const TIME_ZONE_ENTRY &Entry : mTimeZoneList) {
    if (Entry.TimeZone == Zone) {
      return &Entry;
    }
  }
  return nullptr;
}

VOID EFIAPI PrintZoneOffset(EFI_STRING_ID StringId, INT16 Zone)
{
  // Division works on the magnitude; the sign is printed separately and reversed, so -345 gives
  // "+", 5 and 45.
  const INTN Minutes = Zone < 0 ? -static_cast<INTN>(Zone) : Zone;
  LEVEL2_PRINT(StringId, Zone > 0 ? u"-" : u"+", Minutes / 60, Minutes % 60);
}
