// Byte order reversal.
#include <Library/BaseLib.h>

// Swaps the bytes within each half and then the halves themselves: 0x11223344 yields 0x4433 and
// 0x2211, which join as 0x44332211.
UINT16 EFIAPI ByteSwap16(UINT16 Value)
{
  return (UINT16)((Value << 8) | (Value >> 8));
}

UINT32 EFIAPI ByteSwap32(UINT32 Value)
{
  const UINT32 Low = ByteSwap16((UINT16)Value);
  const UINT32 High = ByteSwap16((UINT16)(Value >> 16));
  return (Low << 16) | High;
}

UINT64 EFIAPI ByteSwap64(UINT64 Value)
{
  const UINT64 Low = ByteSwap32((UINT32)Value);
  const UINT64 High = ByteSwap32((UINT32)RShiftU64(Value, 32));
  return LShiftU64(Low, 32) | High;
}
