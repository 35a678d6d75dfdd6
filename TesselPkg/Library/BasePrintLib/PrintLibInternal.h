// The format engine behind every formatting routine.
#pragma once

#include <Base.h>

// Engine mode flags.
#define FORMAT_UNICODE_OUTPUT 0x0040
#define FORMAT_UNICODE_FORMAT 0x0100
#define FORMAT_COUNT_ONLY 0x2000

// Scratch text for numbers and for the GUID, time and status texts.
#define MAXIMUM_VALUE_CHARACTERS 38

// BufferSize in characters, terminator included. Returns the characters written without
// the terminator, or in count-only mode the length of the text. BaseListMarker is NULL
// when VaListMarker is used.
UINTN EFIAPI FormatEngine(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, VA_LIST VaListMarker,
                          BASE_LIST BaseListMarker);
UINTN EFIAPI FormatEngineVarArgs(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...);

// Writes Character Count times, stopping at EndBuffer; returns the new position.
CHAR8 *EmitRepeated(CHAR8 *Buffer, const CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN BytesPerCharacter);
// Writes a 0 byte, then the digits of Value least significant first; returns the last digit.
CHAR8 *DigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix);

// Increment is the bytes per output character (1 or 2).
RETURN_STATUS EFIAPI ValueToTextWorker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width,
                                       UINTN Increment);
