// Compare of two buffers: the difference of their first differing bytes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

INTN EFIAPI CompareBuffer(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length)
{
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  // The checks are reported only when one fails, so a good call costs no report calls.
  if (DestinationBuffer == NULL || SourceBuffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)DestinationBuffer) ||
      (Length - 1) > (MAX_ADDRESS - (UINTN)SourceBuffer)) {
    // clang-format off
    ASSERT (DestinationBuffer != NULL);
    ASSERT (SourceBuffer != NULL);
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));
    // clang-format on
    // Past a failed check nothing is read; a missing buffer orders first.
    if (DestinationBuffer == NULL) {
      return -1;
    }
    if (SourceBuffer == NULL) {
      return 1;
    }
  }

  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  // The first byte that differs, or the last one when none does.
  UINTN Index = MemLib::SamePrefixLength(First, Second, Length);
  if (Index == Length) {
    Index = Length - 1;
  }
  return (INTN)First[Index] - (INTN)Second[Index];
}
