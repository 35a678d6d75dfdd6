// Remainder of a 32-bit division.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT32 EFIAPI ModU64x32(UINT64 Dividend, UINT32 Divisor)
{
  // clang-format off
  ASSERT (Divisor != 0);
  // clang-format on
  if (Divisor == 0) {
    return (UINT32)Dividend;
  }
  return (UINT32)(Dividend % Divisor);
}
