// Quotient and remainder of a 32-bit division.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder)
{
  // clang-format off
  ASSERT (Divisor != 0);
  // clang-format on
  if (Divisor == 0) {
    if (Remainder != NULL) {
      *Remainder = (UINT32)Dividend;
    }
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}
