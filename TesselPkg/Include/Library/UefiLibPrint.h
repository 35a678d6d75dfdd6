// Printing to the system table's console and building strings from formats.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextOut.h>
#include <Library/FixedSettings.h>

// The longest text ConsolePrint prints, in characters. The default is the shell's; the
// front-page image sets 320.
FIXED_SETTING(UINT32, ConsolePrintMax);

// Characters printed; 0 when nothing could be printed.
UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...);
UINTN EFIAPI PrintToConsoleV(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker);

// A new pool string: String (may be NULL; neither changed nor freed) followed by the
// formatted text. NULL when pool is exhausted. The caller frees the result.
CHAR16 *EFIAPI AppendFormat(const CHAR16 *String, const CHAR16 *FormatString, ...);
CHAR16 *EFIAPI AppendFormatV(const CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker);
