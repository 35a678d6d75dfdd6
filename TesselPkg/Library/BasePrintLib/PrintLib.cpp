// Formatting into caller buffers, the length of a formatted text, and numbers as text.
#include "PrintLibInternal.h"

#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

// Thin public entry points over FormatEngine and ValueToTextWorker. Variadic forms open a VA_LIST
// and pass it to their V counterpart, which picks the engine flags for 8-bit or 16-bit text. The
// 16-bit formatters take their size in bytes and halve it, since the engine counts characters: 9
// bytes give 4 characters, one of them the terminator. Formatting calls return the length without
// the terminator.
UINTN EFIAPI UnicodeFormatV(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker)
{
  // clang-format off
  ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  ASSERT((((UINTN) (FormatString)) & 0x01) == 0);
  // clang-format on
  return FormatEngine((CHAR8 *)StartOfBuffer, BufferSize / sizeof(CHAR16),
                      FORMAT_UNICODE_OUTPUT | FORMAT_UNICODE_FORMAT, (const CHAR8 *)FormatString, Marker, nullptr);
}

UINTN EFIAPI UnicodeFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...)
{
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Length = UnicodeFormatV(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

UINTN EFIAPI AsciiFormatV(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker)
{
  return FormatEngine(StartOfBuffer, BufferSize, 0, FormatString, Marker, nullptr);
}

UINTN EFIAPI AsciiFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...)
{
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Length = AsciiFormatV(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

// Takes the arguments from a BASE_LIST. Marker must not be null, because the engine would then
// turn to the empty VA_LIST passed beside it.
UINTN EFIAPI AsciiFormatMarker(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, BASE_LIST Marker)
{
  VA_LIST Unused = {};
  return FormatEngine(StartOfBuffer, BufferSize, 0, FormatString, Unused, Marker);
}

// Runs the same engine in count-only mode, so the result matches an output that is never cut
// short; the terminator is not counted.
UINTN EFIAPI FormattedLength(const CHAR16 *FormatString, VA_LIST Marker)
{
  // clang-format off
  ASSERT((((UINTN) (FormatString)) & 0x01) == 0);
  // clang-format on
  return FormatEngine(nullptr, 0, FORMAT_UNICODE_OUTPUT | FORMAT_UNICODE_FORMAT | FORMAT_COUNT_ONLY,
                      (const CHAR8 *)FormatString, Marker, nullptr);
}

// Unlike the formatting calls, this hands BufferSize on in bytes, as the worker multiplies by the
// character size itself.
RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, VALUE_TEXT_FLAGS Flags, INT64 Value,
                                        UINTN Width)
{
  // clang-format off
  ASSERT((((UINTN) (Buffer)) & 0x01) == 0);
  // clang-format on
  return ValueToTextWorker((CHAR8 *)Buffer, BufferSize, Flags, Value, Width, sizeof(CHAR16));
}
