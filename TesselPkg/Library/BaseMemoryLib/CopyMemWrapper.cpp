// Overlap-safe copy.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

VOID *EFIAPI CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length)
{
  if (Length == 0 || Destination == Source) {
    return Destination;
  }
  // The checks are reported only when one fails, so a good call costs no report calls.
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Destination) || (Length - 1) > (MAX_ADDRESS - (UINTN)Source)) {
    // clang-format off
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Destination));
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Source));
    // clang-format on
    return Destination;
  }

  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (Length <= 4 * MemLib::kBlock) {
    MemLib::CopyShort(To, From, Length);
  } else if (To < From) {
    MemLib::CopyForwards(To, From, Length);
  } else {
    MemLib::CopyBackwards(To, From, Length);
  }
  return Destination;
}
