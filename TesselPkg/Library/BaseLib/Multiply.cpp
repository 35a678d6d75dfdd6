// Products, low 64 bits.
#include <Library/BaseLib.h>

// Unsigned arithmetic wraps, so 2^63 times 2 gives 0 with no overflow report.
UINT64 EFIAPI Multiply64x32(UINT64 Multiplicand, UINT32 Multiplier)
{
  return Multiplicand * Multiplier;
}

UINT64 EFIAPI Multiply64x64(UINT64 Multiplicand, UINT64 Multiplier)
{
  return Multiplicand * Multiplier;
}
