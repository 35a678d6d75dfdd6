// I/O for a platform without I/O ports: a port access is a caller error; memory-mapped
// accesses go to the board's bus, never through a pointer.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/HostPlatformLib.h>
#include <Library/IoLib.h>

namespace {
// Carries memory-mapped accesses to the board's bus through gHostPlatform and answers port
// accesses with an assertion. The public Mmio functions assert natural alignment where the width
// is above one byte, then pass the address and the width in bytes to MmioRead or MmioWrite.
// Without a board table, reads give 0 and writes are dropped. Port functions never reach the bus;
// where ASSERT returns, they hand back a result of their own.
UINT64 MmioRead(UINTN Address, UINT32 Width)
{
  UINT64 Value = 0;
  if (gHostPlatform == NULL) {
    return 0;
  }
  // An access no device claims reads 0.
  if (EFI_ERROR(gHostPlatform->MmioRead(Address, Width, &Value))) {
    return 0;
  }
  return Value;
}

// Value comes in widened to 64 bits, and Width tells the bus how many bytes to store.
VOID MmioWrite(UINTN Address, UINT32 Width, UINT64 Value)
{
  if (gHostPlatform == NULL) {
    return;
  }
  // An access no device claims is dropped.
  gHostPlatform->MmioWrite(Address, Width, Value);
}
} // namespace

UINT8 EFIAPI ReadPort8(UINTN Port)
{
  ASSERT(FALSE);
  return 0;
}

UINT16 EFIAPI ReadPort16(UINTN Port)
{
  ASSERT(FALSE);
  return 0;
}

UINT32 EFIAPI ReadPort32(UINTN Port)
{
  ASSERT(FALSE);
  return 0;
}

UINT64 EFIAPI ReadPort64(UINTN Port)
{
  ASSERT(FALSE);
  return 0;
}

UINT8 EFIAPI WritePort8(UINTN Port, UINT8 Value)
{
  ASSERT(FALSE);
  return Value;
}

UINT16 EFIAPI WritePort16(UINTN Port, UINT16 Value)
{
  ASSERT(FALSE);
  return Value;
}

UINT32 EFIAPI WritePort32(UINTN Port, UINT32 Value)
{
  ASSERT(FALSE);
  return Value;
}

UINT64 EFIAPI WritePort64(UINTN Port, UINT64 Value)
{
  ASSERT(FALSE);
  return 0;
}

UINT16 EFIAPI PortOr16(UINTN Port, UINT16 Data)
{
  // The read asserts and gives 0, then the write asserts and returns its value: two reports, and
  // the result is Data itself.
  return WritePort16(Port, (UINT16)(ReadPort16(Port) | Data));
}

UINT16 EFIAPI PortAnd16(UINTN Port, UINT16 Data)
{
  // As the read gives 0, the result is 0 for any Data.
  return WritePort16(Port, (UINT16)(ReadPort16(Port) & Data));
}

UINT8 EFIAPI ReadMmio8(UINTN Address)
{
  return (UINT8)MmioRead(Address, 1);
}

UINT8 EFIAPI WriteMmio8(UINTN Address, UINT8 Value)
{
  MmioWrite(Address, 1, Value);
  return Value;
}

UINT16 EFIAPI ReadMmio16(UINTN Address)
{
  // A failed check does not skip the access: if ASSERT returns, the odd address still goes to the
  // bus.
  ASSERT((Address & 1) == 0);
  return (UINT16)MmioRead(Address, 2);
}

UINT16 EFIAPI WriteMmio16(UINTN Address, UINT16 Value)
{
  ASSERT((Address & 1) == 0);
  MmioWrite(Address, 2, Value);
  return Value;
}

UINT32 EFIAPI ReadMmio32(UINTN Address)
{
  // An address ending in 2 fails, as 2 & 3 is 2.
  ASSERT((Address & 3) == 0);
  return (UINT32)MmioRead(Address, 4);
}

UINT32 EFIAPI WriteMmio32(UINTN Address, UINT32 Value)
{
  ASSERT((Address & 3) == 0);
  MmioWrite(Address, 4, Value);
  // The caller gets its own value back, not a read-back, even when the write was dropped.
  return Value;
}

UINT64 EFIAPI ReadMmio64(UINTN Address)
{
  ASSERT((Address & 7) == 0);
  return MmioRead(Address, 8);
}

UINT64 EFIAPI WriteMmio64(UINTN Address, UINT64 Value)
{
  ASSERT((Address & 7) == 0);
  MmioWrite(Address, 8, Value);
  return Value;
}
