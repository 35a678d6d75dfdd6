// ASCII string comparison.
#include <Library/FrontPageSupportLib.h>

#include <Library/BaseLibStrings.h>
#include <Library/DebugLib.h>

// Walks both strings to the first difference or the shared end and returns the byte difference
// there.
INTN EFIAPI AsciiStrDiff(const CHAR8 *FirstString, const CHAR8 *SecondString)
{
  ASSERT(AsciiStrSize(FirstString));
  ASSERT(AsciiStrSize(SecondString));
  while (*FirstString != '\0' && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  // Bytes count as unsigned: 0xC0 against 'a' gives 192 - 97 = 95.
  return static_cast<INTN>(static_cast<UINT8>(*FirstString)) - static_cast<INTN>(static_cast<UINT8>(*SecondString));
}
