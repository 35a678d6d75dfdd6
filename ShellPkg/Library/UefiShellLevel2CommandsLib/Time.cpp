// time: shows the clock's time with its zone and daylight state, or sets time, zone and
// daylight flags.
#include "TimeDate.h"

namespace {

// The command path parses its line and reads the clock, then either prints what was read or turns
// the flags into requests for a shared setter. The setter reads the clock again, replaces just the
// requested parts and writes the whole structure back, so the date survives a time change. Zones
// are handled in two conventions: a user's +60 means ahead of UTC, while the firmware stores
// minutes to add to local time to reach UTC, so the setter negates the request. Sentinel values
// mark parts to be left alone. The collation must be ready before a zone value is compared.
constexpr PARAM_DEFINITION mTimeParamsLevel2[] = {{u"-d", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};
constexpr PARAM_DEFINITION mTimeParams[] = {
    {u"-d", PARAM_KIND_VALUE}, {u"-tz", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// Outside the range of an hour or a minute, so a field the text leaves empty makes SetTime refuse
// the structure instead of storing a stale or invented value.
constexpr UINT8 FIELD_UNSET = 255;
constexpr UINT8 DAYLIGHT_MAX = 3;

// Indexed directly by the daylight byte, so it needs one entry for each value from 0 to
// DAYLIGHT_MAX.
constexpr EFI_STRING_ID mDaylightTexts[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2, STR_TIME_DST3};

// The text up to the next ':' (cut there), and where the rest starts; NULL when none.
CHAR16 *CutAtColon(CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u':') {
      *Text = CHAR_NULL;
      return Text + 1;
    }
  }
  return nullptr;
}

// One field of the time text; FALSE when its number does not fit the field.
BOOLEAN ReadTimeField(const CHAR16 *Text, UINT8 *Field)
{
  UINTN Value = 0;
  if (!ReadClockNumber(Text, MAX_UINT8, &Value)) {
    return FALSE;
  }
  *Field = static_cast<UINT8>(Value);
  return TRUE;
}

// FALSE when a number of the text does not fit its field.
BOOLEAN ReadTimeText(const CHAR16 *Text, EFI_TIME *Time)
{
  Time->Hour = FIELD_UNSET;
  Time->Minute = FIELD_UNSET;
  CHAR16 *Copy = Level2CopyText(Text);
  Time->Second = 0;
  // Without memory for the copy, hour and minute stay at FIELD_UNSET, so the caller's SetTime is
  // what fails.
  if (Copy == NULL) {
    return TRUE;
  }
  CHAR16 *MinuteText = CutAtColon(Copy);
  BOOLEAN InRange = ReadTimeField(Copy, &Time->Hour);
  if (InRange && MinuteText != NULL) {
    CHAR16 *SecondText = CutAtColon(MinuteText);
    if (*MinuteText != CHAR_NULL) {
      InRange = ReadTimeField(MinuteText, &Time->Minute);
    }
    // Seconds are optional: an absent or empty third part keeps the 0 set above.
    if (InRange && SecondText != NULL && *SecondText != CHAR_NULL) {
      InRange = ReadTimeField(SecondText, &Time->Second);
    }
  }
  // MinuteText and SecondText point into Copy, so it can be freed only after the last number is
  // read.
  PoolFree(Copy);
  return InRange;
}

VOID PrintTimeLine(const EFI_TIME *Time)
{
  if (Time->TimeZone == CLOCK_ZONE_LOCAL) {
    LEVEL2_PRINT(STR_TIME_FORMAT_LOCAL, Time->Hour, Time->Minute, Time->Second);
    return;
  }
  // The stored sign is the reverse of the printed one: 300 prints as "-", 5 and 0, and -330 as
  // "+", 5 and 30. Taking the magnitude first keeps both the quotient and the remainder from being
  // negative.
  const INTN Minutes = Time->TimeZone < 0 ? -static_cast<INTN>(Time->TimeZone) : Time->TimeZone;
  LEVEL2_PRINT(STR_TIME_FORMAT, Time->Hour, Time->Minute, Time->Second, Time->TimeZone > 0 ? u"-" : u"+", Minutes / 60,
               Minutes % 60);
}

SHELL_STATUS ShowDaylight(const EFI_TIME *Time)
{
  PrintTimeLine(Time);
  // This test also guards the table lookup below, since firmware may return a byte beyond its last
  // index.
  if (Time->Daylight > DAYLIGHT_MAX) {
    LEVEL2_PRINT(STR_CLOCK_UEFI_FUNC_WARN, u"time", u"gRT->GetTime", u"TheTime.Daylight", Time->Daylight);
  } else {
    LEVEL2_PRINT(mDaylightTexts[Time->Daylight]);
  }
  return SHELL_SUCCESS;
}

// The zone request of a -tz value in the shown convention; FALSE when out of range.
BOOLEAN ZoneRequest(const CHAR16 *Value, INT16 *Zone, const CHAR16 **Shown)
{
  *Shown = Value;
  if (Value == NULL) {
    *Zone = CLOCK_ZONE_UNCHANGED;
    return TRUE;
  }
  // Tested before the number is read because this word has no digits to convert.
  if (gUnicodeCollation->StriColl(gUnicodeCollation, Value, u"_local") == 0) {
    *Zone = CLOCK_ZONE_LOCAL;
    return TRUE;
  }
  BOOLEAN Negate = FALSE;
  if (*Value == u'+' || *Value == u'-') {
    Negate = *Value == u'-';
    Value++;
    *Shown = Value;
  }
  UINTN Number = 0;
  if (!ReadClockNumber(Value, MAX_UINT16, &Number)) {
    return FALSE;
  }
  const UINT16 Bits = static_cast<UINT16>(Number);
  if (Bits == 0xFFFF) {
    *Zone = CLOCK_ZONE_UNCHANGED;
  } else {
    *Zone = static_cast<INT16>(Negate ? static_cast<UINT16>(0 - Bits) : Bits);
  }
  // CLOCK_ZONE_LOCAL lies beyond the limit and needs its own test. CLOCK_ZONE_UNCHANGED fails
  // both, so a typed 1441 is refused and cannot pass for an absent flag.
  return *Zone == CLOCK_ZONE_LOCAL || (*Zone >= -CLOCK_ZONE_LIMIT && *Zone <= CLOCK_ZONE_LIMIT);
}

// The daylight request of a -d value; FALSE when refused.
BOOLEAN DaylightRequest(const CHAR16 *Value, UINT8 *Daylight)
{
  if (Value == NULL) {
    *Daylight = CLOCK_DAYLIGHT_UNCHANGED;
    return TRUE;
  }
  UINTN Number = 0xFF;
  // A leading minus skips the conversion and leaves Number at 0xFF, which the final test refuses.
  if (*Value != u'-' && !ReadClockNumber(Value, MAX_UINT8, &Number)) {
    return FALSE;
  }
  *Daylight = static_cast<UINT8>(Number);
  return *Daylight == 0 || *Daylight == 1 || *Daylight == 3;
}

// Both flag values are judged before anything is written, so one bad flag leaves the clock
// untouched. The zone error is printed first but its return is delayed, so a line with two bad
// values gets two messages.
SHELL_STATUS SetFromLine(const LIST_LINK *Package, const CHAR16 *TimeText)
{
  INT16 Zone = CLOCK_ZONE_UNCHANGED;
  const CHAR16 *ZoneShown = nullptr;
  const BOOLEAN ZoneGood = ZoneRequest(GetFlagValue(Package, u"-tz"), &Zone, &ZoneShown);
  if (!ZoneGood) {
    LEVEL2_PRINT(STR_CLOCK_BAD_VALUE, u"time", ZoneShown, u"-tz");
  }
  UINT8 Daylight = CLOCK_DAYLIGHT_UNCHANGED;
  const CHAR16 *DaylightText = GetFlagValue(Package, u"-d");
  if (!DaylightRequest(DaylightText, &Daylight)) {
    LEVEL2_PRINT(STR_CLOCK_BAD_VALUE, u"time", DaylightText, u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ZoneGood) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ApplyTimeText(TimeText, Zone, Daylight) != SHELL_SUCCESS) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"time", TimeText);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS TimeWithPackage(const LIST_LINK *Package)
{
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"time", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  // The command name counts as positional argument 0, so two means the name and one time text.
  if (CountPositionalArgs(Package) > 2) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TimeText = GetPositionalArg(Package, 1);
  const BOOLEAN Daylight = GetFlagPresent(Package, u"-d");
  if (TimeText == NULL && !Daylight && !GetFlagPresent(Package, u"-tz")) {
    PrintTimeLine(&Time);
    LEVEL2_PRINT(STR_TIME_LINE_END);
    return SHELL_SUCCESS;
  }
  // A -d without a value is a query, and it is answered before any setting is considered.
  if (Daylight && GetFlagValue(Package, u"-d") == NULL) {
    return ShowDaylight(&Time);
  }
  // At support level 2 the command can show the clock but not set it.
  if (PcdShellSupportLevel == 2) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  return SetFromLine(Package, TimeText);
}

} // namespace

// A NULL Text keeps the clock's time of day, which lets a caller change zone or daylight alone.
// The text's shape and the daylight value are checked before the clock is read.
SHELL_STATUS EFIAPI ApplyTimeText(const CHAR16 *Text, INT16 TimeZone, UINT8 Daylight)
{
  if (Text != NULL && !IsDigitSeparatorText(Text, u':', 1, 2, FALSE)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Daylight > DAYLIGHT_MAX && Daylight != CLOCK_DAYLIGHT_UNCHANGED) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"time", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  if (Text != NULL && !ReadTimeText(Text, &Time)) {
    return SHELL_INVALID_PARAMETER;
  }
  // CLOCK_ZONE_UNCHANGED, at 1441, matches neither branch, so the zone read from the clock is
  // written back as it was.
  if (TimeZone >= -CLOCK_ZONE_LIMIT && TimeZone <= CLOCK_ZONE_LIMIT) {
    Time.TimeZone = static_cast<INT16>(-TimeZone);
  } else if (TimeZone == CLOCK_ZONE_LOCAL) {
    Time.TimeZone = CLOCK_ZONE_LOCAL;
  }
  if (Daylight != CLOCK_DAYLIGHT_UNCHANGED) {
    Time.Daylight = Daylight;
  }
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  const PARAM_DEFINITION *CheckList = PcdShellSupportLevel == 2 ? mTimeParamsLevel2 : mTimeParams;
  if (!ParseLevel2CommandLine(u"time", CheckList, TRUE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  Result = TimeWithPackage(Package);
  FreeParsedLine(Package);
  return Result;
}
