// Byte-wise compare.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

INTN EFIAPI CompareBuffer(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length)
{
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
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

  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  UINTN Index = 0;
  while (Index < Length - 1 && First[Index] == Second[Index]) {
    Index++;
  }
  return (INTN)First[Index] - (INTN)Second[Index];
}
