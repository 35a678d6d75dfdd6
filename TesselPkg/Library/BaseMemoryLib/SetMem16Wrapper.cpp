// 16-bit fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

VOID *EFIAPI FillBuffer16(VOID *Buffer, UINTN Length, UINT16 Value)
{
  if (Length == 0) {
    return Buffer;
  }
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  ASSERT ((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0);
  ASSERT ((Length & (sizeof (Value) - 1)) == 0);
  // clang-format on
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return Buffer;
  }

  // From the last value down to the first.
  const UINTN Count = Length / sizeof(Value);
  if (((UINTN)Buffer & (sizeof(Value) - 1)) == 0) {
    UINT16 *Values = (UINT16 *)Buffer;
    for (UINTN Index = Count; Index != 0; Index--) {
      Values[Index - 1] = Value;
    }
    return Buffer;
  }
  // A misaligned buffer (already reported) is filled a byte at a time.
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = Count; Index != 0; Index--) {
    Bytes[(Index - 1) * 2] = (UINT8)Value;
    Bytes[(Index - 1) * 2 + 1] = (UINT8)(Value >> 8);
  }
  return Buffer;
}
