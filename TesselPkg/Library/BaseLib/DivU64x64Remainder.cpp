// Quotient and remainder of a 64-bit division.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 EFIAPI DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder)
{
  // clang-format off
  ASSERT (Divisor != 0);
  // clang-format on
  if (Divisor == 0) {
    if (Remainder != NULL) {
      *Remainder = Dividend;
    }
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}
