// date: shows the clock's date, or sets it from month/day/year text.
#include "TimeDate.h"

namespace {

constexpr PARAM_DEFINITION mDateParams[] = {{u"-sfo", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Both unset values lie outside the range SetTime accepts, so a date with a missing part is
// refused by the firmware instead of being stored incomplete.
constexpr UINT16 YEAR_UNSET = 65535;
constexpr UINT8 FIELD_UNSET = 255;

// Two-digit years: 98 and 99 are the last century's, 0 to 97 this one's.
UINT16 FullYear(UINT16 Year)
{
  // An input of 100 or more passes unchanged: 98 becomes 1998, 97 becomes 2097 and 2024 stays
  // 2024.
  if (Year > 99) {
    return Year;
  }
  return Year >= 98 ? static_cast<UINT16>(1900 + Year) : static_cast<UINT16>(2000 + Year);
}

// The text up to the next '/' (cut there), and where the rest starts; NULL when none.
CHAR16 *CutAtSlash(CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u'/') {
      *Text = CHAR_NULL;
      return Text + 1;
    }
  }
  return nullptr;
}

SHELL_STATUS ShowDate(BOOLEAN Sfo)
{
  EFI_TIME Time;
  if (EFI_ERROR(ReadClockFor(u"date", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  if (Sfo) {
    LEVEL2_PRINT(STR_DATE_SFO_HEADER, u"date");
    // The standard format takes the day first, the plain one the month first; each order has to
    // match its format string.
    LEVEL2_PRINT(STR_DATE_SFO_FORMAT, Time.Day, Time.Month, Time.Year);
  } else {
    LEVEL2_PRINT(STR_DATE_FORMAT, Time.Month, Time.Day, Time.Year);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI ApplyDateText(const CHAR16 *Text)
{
  if (!IsDigitSeparatorText(Text, u'/', 2, 2, FALSE)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  // Starting from the current clock keeps the time of day and the zone, since the lines below
  // replace the date fields alone.
  if (EFI_ERROR(ReadClockFor(u"date", &Time))) {
    return SHELL_DEVICE_ERROR;
  }
  CHAR16 *Copy = Level2CopyText(Text);
  if (Copy == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Time.Year = YEAR_UNSET;
  Time.Month = FIELD_UNSET;
  Time.Day = FIELD_UNSET;

  UINTN Value = 0;
  BOOLEAN InRange = TRUE;
  // The cut is made in place, which is why a private copy is used: 3/15/24 becomes the separate
  // texts 3, 15 and 24, and each is read only after it has been cut off.
  CHAR16 *DayText = CutAtSlash(Copy);
  InRange = ReadClockNumber(Copy, MAX_UINT8, &Value);
  Time.Month = static_cast<UINT8>(Value);
  CHAR16 *YearText = CutAtSlash(DayText);
  if (InRange && *DayText != CHAR_NULL) {
    InRange = ReadClockNumber(DayText, MAX_UINT8, &Value);
    Time.Day = static_cast<UINT8>(Value);
    if (InRange && YearText != NULL && *YearText != CHAR_NULL) {
      InRange = ReadClockNumber(YearText, MAX_UINT16, &Value);
      Time.Year = FullYear(static_cast<UINT16>(Value));
    }
  }
  PoolFree(Copy);
  // Tested after the copy is freed, so every path past the allocation releases it, and a field
  // truncated by its cast never reaches SetTime.
  if (!InRange) {
    return SHELL_INVALID_PARAMETER;
  }
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI DateCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"date", mDateParams, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  const CHAR16 *DateText = GetPositionalArg(Package, 1);
  // The command's own name counts as position 0, so a count of 2 allows one date. At support level
  // 2 the date can only be shown, and even a single argument is too many.
  if (Count > 2 || (DateText != NULL && PcdShellSupportLevel == 2)) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"date");
    Result = SHELL_INVALID_PARAMETER;
  } else if (DateText != NULL) {
    if (ApplyDateText(DateText) != SHELL_SUCCESS) {
      LEVEL2_PRINT(STR_GEN_PARAM_INV, u"date", DateText);
      Result = SHELL_INVALID_PARAMETER;
    }
  } else {
    Result = ShowDate(GetFlagPresent(Package, u"-sfo"));
  }
  FreeParsedLine(Package);
  return Result;
}
