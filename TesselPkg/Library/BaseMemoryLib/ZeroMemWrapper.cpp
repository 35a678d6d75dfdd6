// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

VOID *EFIAPI ZeroBuffer(VOID *Buffer, UINTN Length)
{
  if (Length == 0) {
    return Buffer;
  }
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  // clang-format on
  // Past a failed check the fill would fault; leave the memory alone.
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return Buffer;
  }
  MemLib::FillPattern(Buffer, Length, 0);
  return Buffer;
}
