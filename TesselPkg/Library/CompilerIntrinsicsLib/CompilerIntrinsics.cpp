// The few routines the compiler may call on its own for block moves in an image.
// Linked into images only: the host and the unit tests use their C library's.
#include <Base.h>

extern "C" {
void *memcpy(void *Destination, const void *Source, UINTN Length)
{
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length)
{
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To < From) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length)
{
  UINT8 *To = (UINT8 *)Buffer;
  while (Length-- != 0) {
    *To++ = (UINT8)Value;
  }
  return Buffer;
}

int memcmp(const void *Buffer1, const void *Buffer2, UINTN Length)
{
  const UINT8 *Left = (const UINT8 *)Buffer1;
  const UINT8 *Right = (const UINT8 *)Buffer2;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (int)Left[Index] - (int)Right[Index];
    }
  }
  return 0;
}
}
