// Fill patterns shared by the fill routines.
#pragma once

#include <Base.h>

namespace MemLib {

// Fills Length bytes at Buffer with Value: 8-byte stores when the buffer is 8-byte
// aligned and long enough, else 4-byte stores when 4-byte aligned, else bytes.
inline VOID FillPattern(VOID *Buffer, UINTN Length, UINT8 Value)
{
  UINT8 *Bytes = (UINT8 *)Buffer;
  const UINT32 Value32 = (UINT32)Value * 0x01010101u;
  const UINT64 Value64 = ((UINT64)Value32 << 32) | Value32;
  const UINTN Address = (UINTN)Buffer;

  if (Length >= 8 && (Address & 7) == 0) {
    UINT64 *Words = (UINT64 *)Buffer;
    for (UINTN Count = Length / 8; Count != 0; Count--) {
      *Words++ = Value64;
    }
    Bytes = (UINT8 *)Words;
    Length %= 8;
  } else if (Length >= 4 && (Address & 3) == 0) {
    UINT32 *Words = (UINT32 *)Buffer;
    for (UINTN Count = Length / 4; Count != 0; Count--) {
      *Words++ = Value32;
    }
    Bytes = (UINT8 *)Words;
    Length %= 4;
  }
  while (Length-- != 0) {
    *Bytes++ = Value;
  }
}

} // namespace MemLib
