// PCI configuration access through the 0xCF8 index and 0xCFC data ports.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciCf8Lib.h>

// Bits 8-11 (beyond the CF8 register range) and above bit 27 clear, plus alignment.
#define ASSERT_INVALID_PCI_ADDRESS(A, M) ASSERT(((A) & (~0xffff0ff | (M))) == 0)

namespace {
// Reaches PCI configuration space through one index port and one data port. Each public routine
// asserts the form of its address, then passes a small data access to Cf8Access, which selects the
// register around it. The index selects a whole 32-bit register, so narrower accesses pick their
// bytes by an offset on the data port.
constexpr UINTN PCI_CONFIGURATION_ADDRESS_PORT = 0xCF8;
constexpr UINTN PCI_CONFIGURATION_DATA_PORT = 0xCFC;
constexpr UINT32 PCI_CONFIGURATION_ENABLE = 0x80000000;

// Address bits 12-27 move down to 8-23 and the register loses its two low bits: 0xFFFF0FF gives
// 0x80FFFFFC. Bits 8-11 are dropped, so 0x100 gives the same index as 0.
UINT32 Cf8Index(UINTN Address)
{
  return PCI_CONFIGURATION_ENABLE | (UINT32)((Address >> 4) & 0x00FFFF00) | (UINT32)(Address & 0xFC);
}

// Selects the register with IRQs masked, runs the data access, then puts the previous
// index and IRQ state back.
template <typename ACCESS> auto Cf8Access(UINTN Address, ACCESS Access)
{
  BOOLEAN InterruptState = SaveAndDisableIrq();
  UINT32 SavedIndex = ReadPort32(PCI_CONFIGURATION_ADDRESS_PORT);
  WritePort32(PCI_CONFIGURATION_ADDRESS_PORT, Cf8Index(Address));
  auto Result = Access();
  // The index goes back while interrupts are still masked, so interrupted code that had already
  // selected a register finds it selected.
  WritePort32(PCI_CONFIGURATION_ADDRESS_PORT, SavedIndex);
  RestoreIrqState(InterruptState);
  return Result;
}
} // namespace

UINT8 EFIAPI Cf8ConfigRead8(UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 0);
  // For register 0xFF the index holds 0xFC and the byte is read at port 0xCFF.
  return Cf8Access(Address, [Address] { return ReadPort8(PCI_CONFIGURATION_DATA_PORT + (UINT16)(Address & 3)); });
}

UINT16 EFIAPI Cf8ConfigRead16(UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 1);
  return Cf8Access(Address, [Address] { return ReadPort16(PCI_CONFIGURATION_DATA_PORT + (UINT16)(Address & 2)); });
}

UINT16 EFIAPI Cf8ConfigOr16(UINTN Address, UINT16 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 1);
  // The read and the write back share one selection, so no interrupt handler on this processor
  // runs between them.
  return Cf8Access(Address,
                   [Address, OrData] { return PortOr16(PCI_CONFIGURATION_DATA_PORT + (UINT16)(Address & 2), OrData); });
}

UINT16 EFIAPI Cf8ConfigAnd16(UINTN Address, UINT16 AndData)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 1);
  return Cf8Access(
      Address, [Address, AndData] { return PortAnd16(PCI_CONFIGURATION_DATA_PORT + (UINT16)(Address & 2), AndData); });
}

UINT32 EFIAPI Cf8ConfigRead32(UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 3);
  return Cf8Access(Address, [] { return ReadPort32(PCI_CONFIGURATION_DATA_PORT); });
}

UINT32 EFIAPI Cf8ConfigWrite32(UINTN Address, UINT32 Data)
{
  ASSERT_INVALID_PCI_ADDRESS(Address, 3);
  return Cf8Access(Address, [Data] { return WritePort32(PCI_CONFIGURATION_DATA_PORT, Data); });
}
