// timezone: shows the clock's zone, lists the known zones, or sets the zone.
#include "TimeDate.h"

namespace {

// The command picks one action from its flags: setting comes first, then listing, then showing the
// current zone. Setting converts the typed offset to the stored sign, accepts it only if the
// shared zone table holds it, and writes the clock back with its other fields as read. Showing
// goes the other way, from the stored zone to a table text or a computed offset. The set flag is
// missing from the level 2 parameter list, so the parser does not know it there.
constexpr PARAM_DEFINITION mTimeZoneParamsLevel2[] = {
    {u"-l", PARAM_KIND_FLAG}, {u"-f", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};
constexpr PARAM_DEFINITION mTimeZoneParams[] = {
    {u"-l", PARAM_KIND_FLAG}, {u"-f", PARAM_KIND_FLAG}, {u"-s", PARAM_KIND_CLOCK_VALUE}, {nullptr, PARAM_KIND_END}};

// The text up to the ':' (cut there), and where the rest starts.
CHAR16 *CutAtColon(CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u':') {
      *Text = CHAR_NULL;
      return Text + 1;
    }
  }
  return Text;
}

// SetTime takes a complete time, so the current one is read first and just its zone replaced.
SHELL_STATUS StoreZone(INT16 Zone)
{
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"timezone", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  Time.TimeZone = Zone;
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS ListZones(VOID)
{
  for (const TIME_ZONE_ENTRY &Entry : mTimeZoneList) {
    LEVEL2_PRINT(Entry.StringId);
  }
  return SHELL_SUCCESS;
}

// Full asks for the table's descriptive text, which exists for the unspecified zone too. A numeric
// zone outside the table still gets its offset printed, followed under Full by a second message.
SHELL_STATUS ShowZone(BOOLEAN Full)
{
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"timezone", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  const TIME_ZONE_ENTRY *Entry = FindTimeZoneEntry(Time.TimeZone);
  if (Full && Entry != NULL) {
    LEVEL2_PRINT(Entry->StringId);
  } else if (Time.TimeZone == CLOCK_ZONE_LOCAL) {
    LEVEL2_PRINT(STR_TIMEZONE_LOCAL);
  } else {
    PrintZoneOffset(STR_TIMEZONE_SIMPLE, Time.TimeZone);
    if (Full) {
      LEVEL2_PRINT(STR_TIMEZONE_NI);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS SetZoneFromPackage(const LIST_LINK *Package)
{
  // The dispatcher tests -s first, so a line mixing it with -l or -f arrives here and is refused
  // before anything is set.
  if (GetFlagPresent(Package, u"-l") || GetFlagPresent(Package, u"-f")) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"timezone", u"-l or -f");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Value = GetFlagValue(Package, u"-s");
  if (Value == NULL) {
    LEVEL2_PRINT(STR_CLOCK_NO_VALUE, u"timezone", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if (ApplyTimeZoneText(Value) != SHELL_SUCCESS) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"timezone", Value);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

} // namespace

// "-05:00" gives an offset of 300 and is stored as 300, while "05:30" gives 330 and is stored as
// -330. Exactly one colon is required, so a bare "5" is refused.
SHELL_STATUS EFIAPI ApplyTimeZoneText(const CHAR16 *Text)
{
  if (Text == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  // The word must be compared before the digit check, which would refuse its letters.
  if (gUnicodeCollation->StriColl(gUnicodeCollation, Text, u"_local") == 0) {
    return StoreZone(CLOCK_ZONE_LOCAL);
  }
  if (!IsDigitSeparatorText(Text, u':', 1, 1, TRUE)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"timezone", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  // The colon is overwritten during the split, so the caller's text is left alone and a copy is
  // cut.
  CHAR16 *Copy = Level2CopyText(Text);
  if (Copy == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The sign belongs to the whole offset, minutes included: -00:30 is thirty minutes
  // behind UTC, as -01:30 is ninety.
  const BOOLEAN Behind = Copy[0] == u'-';
  CHAR16 *Hours = Behind ? Copy + 1 : Copy;
  CHAR16 *Minutes = CutAtColon(Hours);
  UINTN HourCount = 0;
  UINTN MinuteCount = 0;
  const BOOLEAN InRange = ReadClockNumber(Hours, CLOCK_ZONE_LIMIT / 60, &HourCount) &&
                          (*Minutes == CHAR_NULL || ReadClockNumber(Minutes, MAX_UINT8, &MinuteCount));
  PoolFree(Copy);
  if (!InRange) {
    return SHELL_INVALID_PARAMETER;
  }
  // The bounds above allow at most 60 * 24 + 255 = 1695, which fits INT16 with either sign.
  const INT16 Offset = static_cast<INT16>(60 * HourCount + MinuteCount);
  const INT16 Zone = static_cast<INT16>(Behind ? Offset : -Offset);
  // The table decides which offsets exist: 14:00 is found as -840, but 14:15 would be -855 and is
  // refused.
  if (FindTimeZoneEntry(Zone) == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  Time.TimeZone = Zone;
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeZoneCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  const BOOLEAN CanSet = PcdShellSupportLevel != 2;
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"timezone", CanSet ? mTimeZoneParams : mTimeZoneParamsLevel2, CanSet, SHELL_SUCCESS,
                              &Package, &Result)) {
    return Result;
  }
  // The command name is the one positional argument allowed; a zone has to come through -s.
  if (CountPositionalArgs(Package) > 1) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"timezone");
    Result = SHELL_INVALID_PARAMETER;
  } else if (GetFlagPresent(Package, u"-s")) {
    Result = SetZoneFromPackage(Package);
  } else if (GetFlagPresent(Package, u"-l")) {
    Result = ListZones();
  } else {
    Result = ShowZone(GetFlagPresent(Package, u"-f"));
  }
  // The branches above set Result instead of returning, so each of them reaches this release of
  // the parsed line.
  FreeParsedLine(Package);
  return Result;
}
