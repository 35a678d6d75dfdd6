// The parser registry: sixteen slots of a signature and its parser, filled once by the
// library's constructor from the built-in list.
#include "AcpiView.h"

#include <Library/BaseLib.h>

namespace {

// Maps a table signature to the function that parses it, in one fixed array that the functions
// below share. A slot with signature zero is free, which is why zero is refused as a key. The
// built-in parsers go in through the same add routine as a single parser, and a lookup scans from
// slot 0 until the signature matches.
constexpr UINTN MAX_ACPI_TABLE_PARSERS = 16;

ACPI_PARSER_SLOT mTableParserList[MAX_ACPI_TABLE_PARSERS];

constexpr ACPI_PARSER_SLOT mBuiltInParsers[] = {
    {ACPI_SIGNATURE('B', 'G', 'R', 'T'), BgrtTableParser}, {ACPI_SIGNATURE('D', 'B', 'G', '2'), Dbg2TableParser},
    {ACPI_SIGNATURE('D', 'S', 'D', 'T'), DsdtTableParser}, {ACPI_SIGNATURE('F', 'A', 'C', 'S'), FacsTableParser},
    {ACPI_SIGNATURE('F', 'A', 'C', 'P'), FadtTableParser}, {ACPI_SIGNATURE('G', 'T', 'D', 'T'), GtdtTableParser},
    {ACPI_SIGNATURE('I', 'O', 'R', 'T'), IortTableParser}, {ACPI_SIGNATURE('A', 'P', 'I', 'C'), MadtTableParser},
    {ACPI_SIGNATURE('M', 'C', 'F', 'G'), McfgTableParser}, {ACPI_SIGNATURE('P', 'P', 'T', 'T'), PpttTableParser},
    {ACPI_SIGNATURE('R', 'S', 'D', 'P'), RsdpTableParser}, {ACPI_SIGNATURE('S', 'L', 'I', 'T'), SlitTableParser},
    {ACPI_SIGNATURE('S', 'P', 'C', 'R'), SpcrTableParser}, {ACPI_SIGNATURE('S', 'R', 'A', 'T'), SratTableParser},
    {ACPI_SIGNATURE('S', 'S', 'D', 'T'), SsdtTableParser}, {ACPI_SIGNATURE('X', 'S', 'D', 'T'), XsdtTableParser},
};
static_assert(ARRAY_SIZE(mBuiltInParsers) == MAX_ACPI_TABLE_PARSERS, "the built-in list fills the registry");

} // namespace

VOID EFIAPI ResetTableParsers(VOID)
{
  for (ACPI_PARSER_SLOT &Slot : mTableParserList) {
    Slot.Signature = 0;
    Slot.Parser = nullptr;
  }
}

EFI_STATUS EFIAPI AddTableParser(UINT32 Signature, ACPI_TABLE_PARSER Parser)
{
  if (Signature == 0 || Parser == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole array is searched for a duplicate before a free slot is taken, so the first parser
  // of a signature stays and a second one gets EFI_ALREADY_STARTED.
  for (const ACPI_PARSER_SLOT &Slot : mTableParserList) {
    if (Slot.Signature == Signature && Slot.Parser != NULL) {
      return EFI_ALREADY_STARTED;
    }
  }
  for (ACPI_PARSER_SLOT &Slot : mTableParserList) {
    if (Slot.Signature == 0) {
      Slot.Signature = Signature;
      Slot.Parser = Parser;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FindTableParser(UINT32 Signature, ACPI_TABLE_PARSER *Parser)
{
  if (Signature == 0 || Parser == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // *Parser is written on a match only; on EFI_NOT_FOUND the caller's variable keeps its old
  // value.
  for (const ACPI_PARSER_SLOT &Slot : mTableParserList) {
    if (Slot.Signature == Signature) {
      *Parser = Slot.Parser;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AddBuiltInParsers(VOID)
{
  // The index is unsigned, so it runs from 16 down to 1 and reads entry Index - 1. In an empty
  // registry XSDT (entry 15) lands in slot 0 and BGRT (entry 0) in slot 15.
  for (UINTN Index = ARRAY_SIZE(mBuiltInParsers); Index > 0; Index--) {
    const ACPI_PARSER_SLOT &Slot = mBuiltInParsers[Index - 1];
    EFI_STATUS Status = AddTableParser(Slot.Signature, Slot.Parser);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
