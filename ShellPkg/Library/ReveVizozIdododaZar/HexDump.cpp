// Hex dumps of 16 bytes a line: offset, the bytes in hexadecimal, the bytes as text.
#include "CommandLibInternal.h"

#include <Library/ShellLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Turns a block of memory into dump lines, either printed at once or appended to a growing pool
// string. Both entry points cut the data into pieces of at most 16 bytes, let FormatLine fill a
// HEX_LINE on the stack and pass it to the shared LineFormat. They differ in the highest character
// shown as text.
constexpr UINTN BytesPerLine = 16;
constexpr CHAR8 HexDigits[] = "0123456789ABCDEF";

// One line's texts: 16 byte pairs with separators, and one character per byte.
struct HEX_LINE {
  // Three characters per byte and a terminator; the 48 matches the padded width in LineFormat,
  // which keeps the text column aligned on a short last line.
  CHAR8 Hex[BytesPerLine * 3 + 1];
  CHAR8 Text[BytesPerLine + 1];
};

// Count must not exceed BytesPerLine, as both arrays are sized for that.
VOID FormatLine(HEX_LINE *Line, const UINT8 *Bytes, UINTN Count, UINT8 LastPrintable)
{
  UINTN HexAt = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Line->Hex[HexAt++] = HexDigits[Bytes[Index] >> 4];
    Line->Hex[HexAt++] = HexDigits[Bytes[Index] & 0xF];
    Line->Hex[HexAt++] = Index == 7 ? '-' : ' ';
    Line->Text[Index] = Bytes[Index] >= 0x20 && Bytes[Index] <= LastPrintable ? (CHAR8)Bytes[Index] : '.';
  }
  Line->Hex[HexAt] = '\0';
  Line->Text[Count] = '\0';
}

constexpr const CHAR16 *LineFormat = u"%*a%08X: %-48a *%a*\r\n";

} // namespace

VOID EFIAPI DumpHexToConsole(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data)
{
  if (Data == NULL) {
    return;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  for (UINTN Done = 0; Done < DataSize; Done += BytesPerLine) {
    // 20 bytes give one line of 16 and one of 4.
    UINTN Count = DataSize - Done < BytesPerLine ? DataSize - Done : BytesPerLine;
    HEX_LINE Line;
    FormatLine(&Line, Bytes + Done, Count, 0x7E);
    PrintFormatted(-1, -1, LineFormat, Indent, "", (UINT32)(Offset + Done), Line.Hex, Line.Text);
  }
}

// Takes over Buffer, which may be NULL, and returns the string that replaces it. With no data
// Buffer comes back unchanged.
CHAR16 *EFIAPI DumpHexToString(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data)
{
  if (DataSize == 0 || Data == NULL) {
    return Buffer;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  CHAR16 *Result = Buffer;
  for (UINTN Done = 0; Done < DataSize; Done += BytesPerLine) {
    UINTN Count = DataSize - Done < BytesPerLine ? DataSize - Done : BytesPerLine;
    HEX_LINE Line;
    // The limit here is 'z', so '{' to '~' appear as dots, unlike on the console.
    FormatLine(&Line, Bytes + Done, Count, 0x7A);
    CHAR16 *Longer = AppendFormat(Result, LineFormat, Indent, "", (UINT32)(Offset + Done), Line.Hex, Line.Text);
    if (Result != NULL) {
      PoolFree(Result);
    }
    // The previous text is already freed here, so after NULL the caller must not use Buffer again.
    if (Longer == NULL) {
      return nullptr;
    }
    Result = Longer;
  }
  return Result;
}
