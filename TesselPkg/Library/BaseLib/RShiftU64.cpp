// Logical right shift.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 EFIAPI RShiftU64(UINT64 Operand, UINTN Count)
{
  // clang-format off
  ASSERT (Count < 64);
  // clang-format on
  return Operand >> (Count & 63);
}
