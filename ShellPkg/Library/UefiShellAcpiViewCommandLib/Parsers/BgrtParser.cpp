// The boot graphics resource table.
#include "../AcpiView.h"

#include <Library/BaseLib.h>

namespace {

// Prints the boot graphics resource table from one field list when tracing is on, and does nothing
// otherwise.
ACPI_DESCRIPTION_HEADER_INFO mBgrtHeaderInfo;

// Offsets run on without gaps after the 36-byte common header: Version at 36 takes 2 bytes, so
// Status is at 38, and the last field ends at 56.
const ACPI_FIELD_ENTRY BgrtParser[] = {
    PARSE_ACPI_HEADER(&mBgrtHeaderInfo),
    {u"Version", 2, 36, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Status", 1, 38, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Image Type", 1, 39, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Image Address", 8, 40, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Image Offset X", 4, 48, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Image Offset Y", 4, 52, u"%d", nullptr, nullptr, nullptr, nullptr},
};

} // namespace

VOID EFIAPI BgrtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  ParseAcpiFields(TRUE, 0, "BGRT", Ptr, AcpiTableLength, BgrtParser, ARRAY_SIZE(BgrtParser));
}
