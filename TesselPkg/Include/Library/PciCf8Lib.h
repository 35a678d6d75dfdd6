// PCI configuration access through the 0xCF8 index and 0xCFC data ports.
#pragma once

#include <Base.h>

// Address: bits 0-11 register, 12-14 function, 15-19 device, 20-27 bus.
#define PCI_CF8_LIB_ADDRESS(Bus, Device, Function, Register)                                                           \
  ((((Bus)&0xFF) << 20) | (((Device)&0x1F) << 15) | (((Function)&0x07) << 12) | ((Register)&0xFFF))

UINT8 EFIAPI Cf8ConfigRead8(UINTN Address);
UINT16 EFIAPI Cf8ConfigRead16(UINTN Address);
UINT16 EFIAPI Cf8ConfigOr16(UINTN Address, UINT16 OrData);
UINT16 EFIAPI Cf8ConfigAnd16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI Cf8ConfigRead32(UINTN Address);
UINT32 EFIAPI Cf8ConfigWrite32(UINTN Address, UINT32 Data);
