// Generic PCI configuration access; forwards to the CF8 mechanism.
#pragma once

#include <Base.h>

// Packs a PCI location into one Address for the accessors below; each field is masked first, so
// excess bits are dropped: bus 1, device 2, function 3, register 0x10 gives 0x113010.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register)                                                               \
  ((((Bus)&0xFF) << 20) | (((Device)&0x1F) << 15) | (((Function)&0x07) << 12) | ((Register)&0xFFF))

UINT8 EFIAPI PciCfgRead8(UINTN Address);
UINT16 EFIAPI PciCfgRead16(UINTN Address);
UINT16 EFIAPI PciCfgOr16(UINTN Address, UINT16 OrData);
UINT16 EFIAPI PciCfgAnd16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciCfgRead32(UINTN Address);
UINT32 EFIAPI PciCfgWrite32(UINTN Address, UINT32 Data);
