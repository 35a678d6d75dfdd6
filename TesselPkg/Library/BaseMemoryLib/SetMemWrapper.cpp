// Byte fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

VOID *EFIAPI FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value)
{
  if (Length == 0) {
    return Buffer;
  }
  // The check is reported only when it fails, so a good call costs no report call.
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    // clang-format off
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
    // clang-format on
    return Buffer;
  }
  MemLib::FillPattern(Buffer, Length, Value);
  return Buffer;
}
