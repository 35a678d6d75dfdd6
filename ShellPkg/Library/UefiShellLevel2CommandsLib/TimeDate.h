// Shared pieces of date, time and timezone: the text checks, the zone table and the
// clock reading with its failure message.
#pragma once

#include "UefiShellLevel2CommandsLib.h"

// The zone is unspecified: the clock holds local time.
inline constexpr INT16 CLOCK_ZONE_LOCAL = 2047;
// A zone request that leaves the zone as it is.
inline constexpr INT16 CLOCK_ZONE_UNCHANGED = 1441;
// Largest zone offset in minutes either way.
inline constexpr INT16 CLOCK_ZONE_LIMIT = 1440;
// A daylight request that leaves the daylight flags as they are.
inline constexpr UINT8 CLOCK_DAYLIGHT_UNCHANGED = 255;

typedef struct {
  INT16 TimeZone;
  EFI_STRING_ID StringId;
} TIME_ZONE_ENTRY;

// Every zone the commands know, in the stored convention.
extern const TIME_ZONE_ENTRY mTimeZoneList[36];

BOOLEAN EFIAPI IsDigitSeparatorText(const CHAR16 *Text, CHAR16 Separator, UINTN MinCount, UINTN MaxCount,
                                    BOOLEAN AllowMinus);
SHELL_STATUS EFIAPI ApplyDateText(const CHAR16 *Text);
SHELL_STATUS EFIAPI ApplyTimeText(const CHAR16 *Text, INT16 TimeZone, UINT8 Daylight);
SHELL_STATUS EFIAPI ApplyTimeZoneText(const CHAR16 *Text);

// Reads the clock; a failure is reported for CommandName and returned.
EFI_STATUS EFIAPI ReadClockFor(const CHAR16 *CommandName, EFI_TIME *Time);
// The value of the number Text into *Value; FALSE when it exceeds Max (a field's range),
// so that a large number is refused instead of narrowed into the field.
BOOLEAN EFIAPI ReadClockNumber(const CHAR16 *Text, UINTN Max, UINTN *Value);
// The zone table's entry for Zone, or NULL.
const TIME_ZONE_ENTRY *EFIAPI FindTimeZoneEntry(INT16 Zone);
// Prints Zone as "UTC-05:00" with the given message (UTC%1s%02d:%02d ...).
VOID EFIAPI PrintZoneOffset(EFI_STRING_ID StringId, INT16 Zone);
