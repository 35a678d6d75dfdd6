// Sums of words.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT32 EFIAPI SumWords32(const UINT32 *Buffer, UINTN Length)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT (((UINTN) Buffer & 0x3) == 0);
  ASSERT ((Length & 0x3) == 0);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));
  // clang-format on
  if (Buffer == NULL || (Length != 0 && (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer))) {
    return 0;
  }

  UINT32 Sum = 0;
  const UINTN Count = Length / sizeof(UINT32);
  if (((UINTN)Buffer & 0x3) == 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Sum += Buffer[Index];
    }
    return Sum;
  }
  // A misaligned buffer (already reported) is read a word at a time through bytes.
  for (UINTN Index = 0; Index < Count; Index++) {
    Sum += LoadUnaligned32(Buffer + Index);
  }
  return Sum;
}
