// Quotient of a 32-bit division.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 EFIAPI DivU64x32(UINT64 Dividend, UINT32 Divisor)
{
  // clang-format off
  ASSERT (Divisor != 0);
  // clang-format on
  if (Divisor == 0) {
    return 0;
  }
  return Dividend / Divisor;
}
