// The XSDT: its header, its entries, and the dispatch of every table it points to.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Reads the XSDT header, lists the entries if Trace is set, and then dispatches the tables they
// point to. The listing is a loop of its own, so it is complete before a dispatched table prints
// anything.
ACPI_DESCRIPTION_HEADER_INFO mXsdtHeaderInfo;

const ACPI_FIELD_ENTRY XsdtParser[] = {PARSE_ACPI_HEADER(&mXsdtHeaderInfo)};

constexpr UINT32 XSDT_ENTRY_SIZE = 8;

} // namespace

// Hands out the address of the shared header record, not a copy, so a later parse of an XSDT shows
// through it.
VOID EFIAPI GetXsdtHeaderItems(ACPI_DESCRIPTION_HEADER_INFO **Info)
{
  *Info = &mXsdtHeaderInfo;
}

VOID EFIAPI XsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  const UINT32 Start = ParseAcpiFields(Trace, 0, "XSDT", Ptr, AcpiTableLength, XsdtParser, ARRAY_SIZE(XsdtParser));
  // Only entries that end within the table.
  if (Trace) {
    UINT32 Index = 0;
    // With a 48-byte table and entries from 36, the first ends at 44; a second would end at 52 and
    // is left out.
    for (UINT64 Offset = Start; Offset + XSDT_ENTRY_SIZE <= AcpiTableLength; Offset += XSDT_ENTRY_SIZE, Index++) {
      const UINT64 Entry = AcpiRead64(Ptr + Offset);
      UINT8 *Table = (UINT8 *)(UINTN)Entry;
      CHAR16 Label[32];
      if (Entry != 0 && AcpiMemoryBound(Table) >= 4) {
        UINT8 *Signature = nullptr;
        UINT8 *Length = nullptr;
        UINT8 *Revision = nullptr;
        ReadAcpiHeaderFields(Table, &Signature, &Length, &Revision);
        UnicodeFormat(Label, sizeof(Label), u"Entry[%d] - %c%c%c%c", Index, Signature[0], Signature[1], Signature[2],
                      Signature[3]);
      } else {
        UnicodeFormat(Label, sizeof(Label), u"Entry[%d]", Index);
      }
      PrintFieldLabel(2, Label);
      ConsolePrint(u"0x%lx\n", Entry);
      if (Entry == 0) {
        CountAcpiError();
        ConsolePrint(u"ERROR: Invalid table entry at 0x%lx, table address is 0x%lx\n", (UINT64)(UINTN)(Ptr + Offset),
                     Entry);
      }
    }
  }
  // Runs without Trace too, so the tables are reached even when the XSDT itself isn't shown.
  for (UINT64 Offset = Start; Offset + XSDT_ENTRY_SIZE <= AcpiTableLength; Offset += XSDT_ENTRY_SIZE) {
    const UINT64 Entry = AcpiRead64(Ptr + Offset);
    if (Entry != 0) {
      DispatchAcpiTable((UINT8 *)(UINTN)Entry);
    }
  }
}
