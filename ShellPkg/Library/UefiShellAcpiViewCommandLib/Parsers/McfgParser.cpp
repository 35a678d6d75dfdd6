// The PCI configuration-space table: its header, then one block per allocation.
#include "../AcpiView.h"

#include <Library/BaseLib.h>

namespace {

ACPI_DESCRIPTION_HEADER_INFO mMcfgHeaderInfo;

const ACPI_FIELD_ENTRY McfgParser[] = {
    PARSE_ACPI_HEADER(&mMcfgHeaderInfo),
    {u"Reserved", 8, 36, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
};

// One allocation is 12 + 4 = 16 bytes. It has no type or length field, so its size comes from this
// list alone.
constexpr ACPI_FIELD_ENTRY PciCfgSpaceBaseAddrParser[] = {
    {u"Base Address", 8, 0, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Segment Group No.", 2, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Start Bus No.", 1, 10, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"End Bus No.", 1, 11, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Allocations start at 36 + 8 = 44 and follow one another to the end of the table. A table of 76
// bytes thus holds two, at 44 and 60. Nothing is done when Trace is off.
VOID EFIAPI McfgTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  UINT32 Offset = ParseAcpiFields(TRUE, 0, "MCFG", Ptr, AcpiTableLength, McfgParser, ARRAY_SIZE(McfgParser));
  while (Offset < AcpiTableLength) {
    const UINT32 Parsed = ParseAcpiFields(TRUE, 2, "PCI Configuration Space", Ptr + Offset, AcpiTableLength - Offset,
                                          PciCfgSpaceBaseAddrParser, ARRAY_SIZE(PciCfgSpaceBaseAddrParser));
    // Without progress Offset would stay the same and the loop would never end.
    if (Parsed == 0) {
      break;
    }
    Offset += Parsed;
  }
}
