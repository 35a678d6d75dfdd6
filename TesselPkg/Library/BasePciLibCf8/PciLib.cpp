// Generic PCI configuration access over the CF8 mechanism.
#include <Base.h>
#include <Library/PciCf8Lib.h>
#include <Library/PciLib.h>

// Forwards each generic configuration routine to the CF8 routine of the same width and operation,
// passing address, data and result through unchanged; address checks and interrupt masking happen
// in the routine called.
UINT8 EFIAPI PciCfgRead8(UINTN Address)
{
  return Cf8ConfigRead8(Address);
}

UINT16 EFIAPI PciCfgRead16(UINTN Address)
{
  return Cf8ConfigRead16(Address);
}

UINT16 EFIAPI PciCfgOr16(UINTN Address, UINT16 OrData)
{
  return Cf8ConfigOr16(Address, OrData);
}

UINT16 EFIAPI PciCfgAnd16(UINTN Address, UINT16 AndData)
{
  return Cf8ConfigAnd16(Address, AndData);
}

UINT32 EFIAPI PciCfgRead32(UINTN Address)
{
  return Cf8ConfigRead32(Address);
}

UINT32 EFIAPI PciCfgWrite32(UINTN Address, UINT32 Data)
{
  return Cf8ConfigWrite32(Address, Data);
}
