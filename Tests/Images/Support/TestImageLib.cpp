// What the test images share: a formatted line on the console, the load options split
// into words, and dotted IPv4 addresses.
#include "TestImageLib.h"

#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Say formats into a fixed stack buffer and prints it through the system table's console.
// SplitWords and ParseIpv4 allocate nothing: the first returns pointers into the caller's text,
// which must outlive them, and the second only reads its text.
constexpr UINTN kLineChars = 512;

} // namespace

VOID EFIAPI Say(const CHAR16 *Format, ...)
{
  CHAR16 Line[kLineChars];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeFormatV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

UINTN SplitWords(CHAR16 *Text, UINTN Length, CHAR16 **Words, UINTN MaxWords)
{
  UINTN Count = 0;
  UINTN Index = 0;
  while (Index < Length && Count < MaxWords) {
    while (Index < Length && Text[Index] == u' ') {
      Text[Index++] = CHAR_NULL;
    }
    if (Index >= Length || Text[Index] == CHAR_NULL) {
      break;
    }
    // A word that ends at Length gets no terminator, so the caller must bound it.
    Words[Count++] = &Text[Index];
    while (Index < Length && Text[Index] != u' ' && Text[Index] != CHAR_NULL) {
      Index++;
    }
  }
  return Count;
}

BOOLEAN ParseIpv4(const CHAR16 *Text, UINT8 *Address)
{
  for (UINTN Part = 0; Part < 4; Part++) {
    UINTN Value = 0;
    UINTN Digits = 0;
    // The digit limit keeps Value at 999 or less and rejects "0001", whose fourth digit stands
    // where a dot must be.
    while (*Text >= u'0' && *Text <= u'9' && Digits < 3) {
      Value = Value * 10 + UINTN(*Text - u'0');
      Text++;
      Digits++;
    }
    if (Digits == 0 || Value > 255 || (Part < 3 && *Text != u'.') || (Part == 3 && *Text != CHAR_NULL)) {
      return FALSE;
    }
    Address[Part] = UINT8(Value);
    Text++;
  }
  return TRUE;
}
