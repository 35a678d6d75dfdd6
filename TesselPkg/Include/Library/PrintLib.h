// The print-format engine: formatting into caller buffers, the length of a formatted
// text, and number-to-text conversion.
#pragma once

#include <Base.h>

// Flags of UnicodeValueToText; no other bits are accepted.
#define VALUE_TEXT_LEFT_JUSTIFY 0x01
#define VALUE_TEXT_COMMA 0x08
#define VALUE_TEXT_ZERO_PAD 0x20
#define VALUE_TEXT_HEX 0x80
typedef UINTN VALUE_TEXT_FLAGS;

// BufferSize is in bytes; the results are the characters written, terminator excluded.
UINTN EFIAPI UnicodeFormatV(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker);
UINTN EFIAPI UnicodeFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN EFIAPI AsciiFormatV(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiFormatMarker(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, BASE_LIST Marker);

// The characters UnicodeFormatV would write into an unbounded buffer, terminator excluded.
UINTN EFIAPI FormattedLength(const CHAR16 *FormatString, VA_LIST Marker);

RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, VALUE_TEXT_FLAGS Flags, INT64 Value,
                                        UINTN Width);
