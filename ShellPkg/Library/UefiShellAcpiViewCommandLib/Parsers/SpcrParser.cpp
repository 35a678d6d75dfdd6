// The serial port console redirection table.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Prints the SPCR through one field list, in which two entries carry a check that runs on the raw
// bytes of the field. A failed check counts an error and prints a message, but returns nothing, so
// it can't stop the parse itself.
ACPI_DESCRIPTION_HEADER_INFO mSpcrHeaderInfo;

// The Arm generic interrupt controller's interrupt type.
constexpr UINT8 SPCR_INTERRUPT_TYPE_GIC = 8;

// Context is unused, since the entry in SpcrParser passes nullptr for it. The field is one byte
// wide, so a plain dereference is enough.
VOID EFIAPI CheckSpcrInterruptType(UINT8 *Ptr, VOID *Context)
{
  if (*Ptr != SPCR_INTERRUPT_TYPE_GIC) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: InterruptType = %d. This must be 8 on ARM Platforms", *Ptr);
  }
}

VOID EFIAPI CheckSpcrIrqZero(UINT8 *Ptr, VOID *Context)
{
  if (*Ptr != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Irq = %d. This must be zero on ARM Platforms\n", *Ptr);
  }
}

// Size and offset are the second and third values of an entry. Each offset is the previous offset
// plus the previous size, from 36 up to 76 + 4 = 80, so a changed size shifts everything after it.
const ACPI_FIELD_ENTRY SpcrParser[] = {
    PARSE_ACPI_HEADER(&mSpcrHeaderInfo),
    {u"Interface Type", 1, 36, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 3, 37, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
    {u"Base Address", 12, 40, nullptr, PrintGasField, nullptr, nullptr, nullptr},
    {u"Interrupt Type", 1, 52, u"%d", nullptr, nullptr, CheckSpcrInterruptType, nullptr},
    {u"IRQ", 1, 53, u"%d", nullptr, nullptr, CheckSpcrIrqZero, nullptr},
    {u"Global System Interrupt", 4, 54, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Baud Rate", 1, 58, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Parity", 1, 59, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Stop Bits", 1, 60, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Flow Control", 1, 61, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Terminal Type", 1, 62, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 1, 63, u"%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Device ID", 2, 64, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Vendor ID", 2, 66, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Bus Number", 1, 68, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Device Number", 1, 69, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Function Number", 1, 70, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Flags", 4, 71, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Segment", 1, 75, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 76, u"%x", nullptr, nullptr, nullptr, nullptr},
};

} // namespace

VOID EFIAPI SpcrTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  // Without Trace the two checks are skipped along with the printing, so a wrong interrupt type
  // adds no error then.
  if (!Trace) {
    return;
  }
  ParseAcpiFields(TRUE, 0, "SPCR", Ptr, AcpiTableLength, SpcrParser, ARRAY_SIZE(SpcrParser));
}
