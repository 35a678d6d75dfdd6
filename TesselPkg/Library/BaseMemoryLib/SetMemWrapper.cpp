// Byte fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// Reports the check of a call that fails it; the memory is left alone. Kept apart from
// the fill so that a good call saves no registers for the report calls.
__attribute__((noinline, cold)) VOID *EFIAPI ReportFillCheck(VOID *Buffer, UINTN Length)
{
  // clang-format off
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  // clang-format on
  return Buffer;
}

} // namespace

VOID *EFIAPI FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value)
{
  if (Length == 0) {
    return Buffer;
  }
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return ReportFillCheck(Buffer, Length);
  }
  MemLib::FillPattern(Buffer, Length, Value);
  return Buffer;
}
