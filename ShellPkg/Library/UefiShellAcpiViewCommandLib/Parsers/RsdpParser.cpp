// The root pointer: its fields, then the walk on to the XSDT.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Holds the field's position, not the address itself. This keeps a field that is missing (NULL)
// apart from one that is present but zero.
UINT8 *mXsdtAddress = nullptr;

VOID EFIAPI CheckRsdtAddressZero(UINT8 *Ptr, VOID *Context)
{
  const UINT32 Address = AcpiRead32(Ptr);
  if (Address != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Rsdt Address = 0x%p. This must be NULL on ARM Platforms.", (VOID *)(UINTN)Address);
  }
}

// Only reports the zero address; RsdpTableParser tests it again, because a field check cannot stop
// the walk.
VOID EFIAPI CheckXsdtAddressSet(UINT8 *Ptr, VOID *Context)
{
  const UINT64 Address = AcpiRead64(Ptr);
  if (Address == 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Xsdt Address = 0x%p. This must not be NULL on ARM Platforms.", (VOID *)(UINTN)Address);
  }
}

const ACPI_FIELD_ENTRY RsdpParser[] = {
    {u"Signature", 8, 0, nullptr, PrintChars8, nullptr, nullptr, nullptr},
    {u"Checksum", 1, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Oem ID", 6, 9, nullptr, PrintChars6, nullptr, nullptr, nullptr},
    {u"Revision", 1, 15, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"RSDT Address", 4, 16, u"0x%x", nullptr, nullptr, CheckRsdtAddressZero, nullptr},
    {u"Length", 4, 20, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"XSDT Address", 8, 24, u"0x%lx", nullptr, &mXsdtAddress, CheckXsdtAddressSet, nullptr},
    {u"Extended Checksum", 1, 32, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 3, 33, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
};

} // namespace

// The way into the other tables: each early return here means that the XSDT is not reached.
VOID EFIAPI RsdpTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  // The root pointer is not dispatched: its bytes and sum are shown here, also with -q.
  if (Trace) {
    DumpTableBytes(Ptr, AcpiTableLength);
    CheckTableByteSum(TRUE, Ptr, AcpiTableLength);
  }
  // Trace is passed on, with no early return when it is off, because the XSDT address is needed
  // even if nothing is printed.
  ParseAcpiFields(Trace, 0, "RSDP", Ptr, AcpiTableLength, RsdpParser, ARRAY_SIZE(RsdpParser));
  // NULL means that the table ended before the 8 bytes at offset 24, so there is no address to
  // read.
  if (mXsdtAddress == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient table length. AcpiTableLength = %d.RSDP parsing aborted.\n", AcpiTableLength);
    return;
  }
  const UINT64 Xsdt = AcpiRead64(mXsdtAddress);
  if (Xsdt == 0) {
    CountAcpiError();
    ConsolePrint(u"ERROR: XSDT Pointer is not set. RSDP parsing aborted.\n");
    return;
  }
  // The field is 64 bits wide, so it goes through UINTN to become a pointer of the platform's
  // size.
  DispatchAcpiTable((UINT8 *)(UINTN)Xsdt);
}
