// Printing to the console and building strings from formats.
#include <Library/UefiLibPrint.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Formats text either into a temporary buffer that goes to a console or into a new pool string
// that the caller frees. The variadic functions wrap an argument list around their VA_LIST
// counterparts, which do the work. Console output is limited by ConsolePrintMax, while an appended
// string is measured first and given a block of exactly the size it needs.
FIXED_SETTING_DEFAULT(UINT32, ConsolePrintMax, 8000);

UINTN EFIAPI PrintToConsoleV(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, VA_LIST Marker)
{
  // clang-format off
  ASSERT(Format != NULL);
  ASSERT(((UINTN) Format & 0x00000001) == 0);
  ASSERT(Console != NULL);
  // clang-format on
  // There is nothing to print to.
  if (Console == NULL) {
    return 0;
  }

  // One character more than the limit, for the terminator: the default 8000 gives 8001 * 2 = 16002
  // bytes.
  const UINTN BufferSize = ((UINTN)ConsolePrintMax + 1) * sizeof(CHAR16);
  CHAR16 *Buffer = (CHAR16 *)PoolAlloc(BufferSize);
  ASSERT(Buffer != NULL);
  if (Buffer == NULL) {
    return 0;
  }

  UINTN Count = UnicodeFormatV(Buffer, BufferSize, Format, Marker);
  if (Count > 0) {
    const EFI_STATUS Status = Console->OutputString(Console, Buffer);
    // A console that refuses the text turns the result into 0, the same as printing nothing.
    if (EFI_ERROR(Status)) {
      Count = 0;
    }
  }
  PoolFree(Buffer);
  return Count;
}

UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = PrintToConsoleV(Format, gST->ConOut, Marker);
  VA_END(Marker);
  return Count;
}

CHAR16 *EFIAPI AppendFormatV(const CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker)
{
  VA_LIST CountMarker;
  // Reading arguments uses up a VA_LIST, so measuring and formatting each get a copy of Marker.
  VA_COPY(CountMarker, Marker);
  const UINTN Size = FormattedLength(FormatString, CountMarker) * sizeof(CHAR16);
  VA_END(CountMarker);

  // StrSize already includes a terminator, so only the other branch adds one. Three formatted
  // characters after "ab" need 6 + 6 = 12 bytes; with no string they need 6 + 2 = 8.
  const UINTN SizeRequired = String != NULL ? StrSize(String) + Size : Size + sizeof(CHAR16);
  CHAR16 *BufferToReturn = (CHAR16 *)PoolAlloc(SizeRequired);
  if (BufferToReturn == NULL) {
    return nullptr;
  }
  BufferToReturn[0] = 0;
  if (String != NULL) {
    const RETURN_STATUS Status = StrCpyS(BufferToReturn, SizeRequired / sizeof(CHAR16), String);
    if (RETURN_ERROR(Status)) {
      PoolFree(BufferToReturn);
      return nullptr;
    }
  }

  VA_LIST FormatMarker;
  VA_COPY(FormatMarker, Marker);
  // Writing starts on the old terminator, which leaves exactly Size bytes plus a new terminator.
  UnicodeFormatV(BufferToReturn + StrLen(BufferToReturn), Size + sizeof(CHAR16), FormatString, FormatMarker);
  VA_END(FormatMarker);

  // clang-format off
  ASSERT(StrSize(BufferToReturn)==SizeRequired);
  // clang-format on
  return BufferToReturn;
}

CHAR16 *EFIAPI AppendFormat(const CHAR16 *String, const CHAR16 *FormatString, ...)
{
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  CHAR16 *Result = AppendFormatV(String, FormatString, Marker);
  VA_END(Marker);
  return Result;
}
