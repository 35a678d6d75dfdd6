// The FACS: its fields, printed when traced.
#include "../AcpiView.h"

#include <Library/BaseLib.h>

namespace {

// Prints the FACS from one field list, and only when tracing is on. This table does not start with
// the common ACPI header, so the list names Signature and Length itself and begins at offset 0.
// The entries cover 64 bytes without gaps.
const ACPI_FIELD_ENTRY FacsParser[] = {
    {u"Signature", 4, 0, u"%c%c%c%c", PrintChars4, nullptr, nullptr, nullptr},
    {u"Length", 4, 4, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Hardware Signature", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Firmware Waking Vector", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Global Lock", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"X Firmware Walking Vector", 8, 24, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Version", 1, 32, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 3, 33, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
    {u"OSPM Flags", 4, 36, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 8, 40, u"%x %x %x %x %x %x %x %x", PrintChars8, nullptr, nullptr, nullptr},
    {u"Reserved", 8, 48, u"%x %x %x %x %x %x %x %x", PrintChars8, nullptr, nullptr, nullptr},
    {u"Reserved", 8, 56, u"%x %x %x %x %x %x %x %x", PrintChars8, nullptr, nullptr, nullptr},
};

} // namespace

// The FADT's parser calls this directly, whatever the signature, and passes a length already cut
// to the memory available. The revision argument is not used.
VOID EFIAPI FacsTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  ParseAcpiFields(TRUE, 0, "FACS", Ptr, AcpiTableLength, FacsParser, ARRAY_SIZE(FacsParser));
}
