// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// Reports the checks of a call that fails one; past a failed check the fill would fault,
// so the memory is left alone. Kept apart from the fill so that a good call saves no
// registers for the report calls.
__attribute__((noinline, cold)) VOID *EFIAPI ReportZeroChecks(VOID *Buffer, UINTN Length)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  // clang-format on
  return Buffer;
}

} // namespace

VOID *EFIAPI ZeroBuffer(VOID *Buffer, UINTN Length)
{
  if (Length == 0) {
    return Buffer;
  }
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return ReportZeroChecks(Buffer, Length);
  }
  MemLib::FillPattern(Buffer, Length, 0);
  return Buffer;
}
