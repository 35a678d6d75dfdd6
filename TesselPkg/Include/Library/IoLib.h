// Port and memory-mapped I/O. This platform has no I/O ports: port accesses are caller
// errors (asserted, reading 0). MMIO goes through the board's bus.
#pragma once

#include <Base.h>

UINT8 EFIAPI ReadPort8(UINTN Port);
UINT16 EFIAPI ReadPort16(UINTN Port);
UINT32 EFIAPI ReadPort32(UINTN Port);
UINT64 EFIAPI ReadPort64(UINTN Port);
UINT8 EFIAPI WritePort8(UINTN Port, UINT8 Value);
UINT16 EFIAPI WritePort16(UINTN Port, UINT16 Value);
UINT32 EFIAPI WritePort32(UINTN Port, UINT32 Value);
UINT64 EFIAPI WritePort64(UINTN Port, UINT64 Value);
UINT16 EFIAPI PortOr16(UINTN Port, UINT16 Data);
UINT16 EFIAPI PortAnd16(UINTN Port, UINT16 Data);

UINT8 EFIAPI ReadMmio8(UINTN Address);
UINT8 EFIAPI WriteMmio8(UINTN Address, UINT8 Value);
UINT16 EFIAPI ReadMmio16(UINTN Address);
UINT16 EFIAPI WriteMmio16(UINTN Address, UINT16 Value);
UINT32 EFIAPI ReadMmio32(UINTN Address);
UINT32 EFIAPI WriteMmio32(UINTN Address, UINT32 Value);
UINT64 EFIAPI ReadMmio64(UINTN Address);
UINT64 EFIAPI WriteMmio64(UINTN Address, UINT64 Value);
