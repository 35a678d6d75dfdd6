// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

VOID *EFIAPI ZeroBuffer(VOID *Buffer, UINTN Length)
{
  if (Length == 0) {
    return Buffer;
  }
  // The checks are reported only when one fails, so a good call costs no report calls;
  // past a failed check the fill would fault, so the memory is left alone.
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    // clang-format off
    ASSERT (Buffer != NULL);
    ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
    // clang-format on
    return Buffer;
  }
  MemLib::FillPattern(Buffer, Length, 0);
  return Buffer;
}
