// Little-endian values at any address.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Reads and writes 16, 32 and 64-bit integers through byte accesses, so the address need not be
// aligned. The wider routines split the value into halves and hand them to the next narrower
// routine, low half at the lower address, which leaves the real memory accesses to the two 16-bit
// routines. A null pointer trips the assertion; if execution goes on, a load gives 0 and a store
// returns its value without writing.
UINT16 EFIAPI LoadUnaligned16(const UINT16 *Buffer)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return 0;
  }
  // Volatile keeps the two byte reads separate; merged into one halfword read, they could fault
  // where misaligned access is not allowed.
  const volatile UINT8 *Bytes = (const volatile UINT8 *)Buffer;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

UINT16 EFIAPI StoreUnaligned16(UINT16 *Buffer, UINT16 Value)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return Value;
  }
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  return Value;
}

UINT32 EFIAPI LoadUnaligned32(const UINT32 *Buffer)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return 0;
  }
  const UINT16 *Halves = (const UINT16 *)Buffer;
  return (UINT32)LoadUnaligned16(Halves) | ((UINT32)LoadUnaligned16(Halves + 1) << 16);
}

UINT32 EFIAPI StoreUnaligned32(UINT32 *Buffer, UINT32 Value)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return Value;
  }
  UINT16 *Halves = (UINT16 *)Buffer;
  StoreUnaligned16(Halves, (UINT16)Value);
  StoreUnaligned16(Halves + 1, (UINT16)(Value >> 16));
  return Value;
}

UINT64 EFIAPI LoadUnaligned64(const UINT64 *Buffer)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return 0;
  }
  const UINT32 *Halves = (const UINT32 *)Buffer;
  return LoadUnaligned32(Halves) | LShiftU64(LoadUnaligned32(Halves + 1), 32);
}

UINT64 EFIAPI StoreUnaligned64(UINT64 *Buffer, UINT64 Value)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  // clang-format on
  if (Buffer == NULL) {
    return Value;
  }
  UINT32 *Halves = (UINT32 *)Buffer;
  StoreUnaligned32(Halves, (UINT32)Value);
  StoreUnaligned32(Halves + 1, (UINT32)RShiftU64(Value, 32));
  return Value;
}
