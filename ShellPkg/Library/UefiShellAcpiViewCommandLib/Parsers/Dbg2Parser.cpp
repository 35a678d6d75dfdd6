// The debug port table: its header, then each debug device with its address registers,
// address sizes, namespace string and OEM data, all read inside the device's structure.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Walks the debug port table and prints each debug device it lists. The table's own fields give
// the number of devices and the offset of the first; every device is then read twice, once
// silently for its length and once in full within that length. The field lists store pointers into
// the table in the variables below, and the code tests them for NULL after a parse before reading
// through them. The arrays and strings of a device are found by offsets counted from the start of
// that device.
ACPI_DESCRIPTION_HEADER_INFO mDbg2HeaderInfo;
UINT8 *mOffsetDbgDeviceInfo = nullptr;
UINT8 *mNumberDbgDeviceInfo = nullptr;
UINT8 *mDbgDevInfoLen = nullptr;
UINT8 *mGasCount = nullptr;
UINT8 *mNameSpaceStringLength = nullptr;
UINT8 *mNameSpaceStringOffset = nullptr;
UINT8 *mOEMDataLength = nullptr;
UINT8 *mOEMDataOffset = nullptr;
UINT8 *mBaseAddrRegOffset = nullptr;
UINT8 *mAddrSizeOffset = nullptr;

// Even the placeholder name "." needs two bytes, the period and its terminator, so a length of 0
// or 1 is counted as an error. Printing of the device still goes on.
VOID EFIAPI CheckNamespaceStringLength(UINT8 *Ptr, VOID *Context)
{
  const UINT16 Length = AcpiRead16(Ptr);
  if (Length < 2) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: NamespaceString Length = %d. If no Namespace device exists, NamespaceString[] must contain "
                 u"a period '.'",
                 Length);
  }
}

const ACPI_FIELD_ENTRY Dbg2Parser[] = {
    PARSE_ACPI_HEADER(&mDbg2HeaderInfo),
    {u"OffsetDbgDeviceInfo", 4, 36, u"0x%x", nullptr, &mOffsetDbgDeviceInfo, nullptr, nullptr},
    {u"NumberDbgDeviceInfo", 4, 40, u"%d", nullptr, &mNumberDbgDeviceInfo, nullptr, nullptr},
};

// Used for the silent first pass, hence no print formats. It alone sets mDbgDevInfoLen; the full
// list below prints Length without storing it.
const ACPI_FIELD_ENTRY DbgDevInfoHeaderParser[] = {
    {u"Revision", 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"Length", 2, 1, nullptr, nullptr, &mDbgDevInfoLen, nullptr, nullptr},
};

const ACPI_FIELD_ENTRY DbgDevInfoParser[] = {
    {u"Revision", 1, 0, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Length", 2, 1, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Generic Address Registers Count", 1, 3, u"%d", nullptr, &mGasCount, nullptr, nullptr},
    {u"NameSpace String Length", 2, 4, u"%d", nullptr, &mNameSpaceStringLength, CheckNamespaceStringLength, nullptr},
    {u"NameSpace String Offset", 2, 6, u"0x%x", nullptr, &mNameSpaceStringOffset, nullptr, nullptr},
    {u"OEM Data Length", 2, 8, u"%d", nullptr, &mOEMDataLength, nullptr, nullptr},
    {u"OEM Data Offset", 2, 10, u"0x%x", nullptr, &mOEMDataOffset, nullptr, nullptr},
    {u"Port Type", 2, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Port SubType", 2, 14, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 2, 16, u"%x", nullptr, nullptr, nullptr, nullptr},
    {u"Base Address Register Offset", 2, 18, u"0x%x", nullptr, &mBaseAddrRegOffset, nullptr, nullptr},
    {u"Address Size Offset", 2, 20, u"0x%x", nullptr, &mAddrSizeOffset, nullptr, nullptr},
};

} // namespace

// Ptr and Length describe one device whose extent the caller has already checked against the
// table.
VOID EFIAPI PrintDebugDeviceInfo(UINT8 *Ptr, UINT32 Length)
{
  ParseAcpiFields(TRUE, 2, "Debug Device Info", Ptr, Length, DbgDevInfoParser, ARRAY_SIZE(DbgDevInfoParser));
  // The last of these fields ends at byte 22, so a shorter structure is refused here before any
  // pointer is read.
  if (mGasCount == NULL || mNameSpaceStringLength == NULL || mNameSpaceStringOffset == NULL || mOEMDataLength == NULL ||
      mOEMDataOffset == NULL || mBaseAddrRegOffset == NULL || mAddrSizeOffset == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient Debug Device Information Structure length. Length = %d.\n", Length);
    return;
  }
  const UINT32 GasCount = *mGasCount;

  UINT32 Offset = AcpiRead16(mBaseAddrRegOffset);
  // The count comes from the table and may promise more registers than fit, so the structure's end
  // also stops the loop.
  for (UINT32 Index = 0; Index < GasCount && Offset < Length; Index++) {
    PrintFieldLabel(4, u"BaseAddressRegister");
    const UINT32 Parsed = ParseGasFields(Ptr + Offset, 4, Length - Offset);
    // No progress means the next round would print the same bytes again.
    if (Parsed == 0) {
      break;
    }
    Offset += Parsed;
  }

  const UINT32 AddressSizeOffset = AcpiRead16(mAddrSizeOffset);
  // The loop below reads 4 bytes per register without a test of its own, so the whole array is
  // checked here. With 2 registers and offset 48, Length must be at least 56. The sum cannot wrap:
  // it is at most 255 * 4 + 65535.
  if (Length < GasCount * 4 + AddressSizeOffset) {
    CountAcpiError();
    // The signed cast lets an offset past the end show as a negative remainder: Length 40 with
    // offset 48 prints -8.
    ConsolePrint(u"ERROR: Invalid GAS count. GasCount = %d. RemainingBufferLength = %d. Parsing of the Debug Device "
                 u"Information structure aborted.\n",
                 GasCount, (INT32)(Length - AddressSizeOffset));
    return;
  }
  for (UINT32 Index = 0; Index < GasCount; Index++) {
    PrintFieldLabel(4, u"Address Size");
    ConsolePrint(u"0x%x\n", AcpiRead32(Ptr + AddressSizeOffset + Index * 4));
  }

  PrintFieldLabel(4, u"NameSpace String");
  const UINT32 NameOffset = AcpiRead16(mNameSpaceStringOffset);
  const UINT32 NameLength = AcpiRead16(mNameSpaceStringLength);
  // The declared length and the end of the structure both bound the string, so a name that claims
  // too much is cut short.
  for (UINT32 Index = 0; Index < NameLength && NameOffset + Index < Length; Index++) {
    ConsolePrint(u"%c", Ptr[NameOffset + Index]);
  }
  ConsolePrint(u"\n");

  const UINT32 OemOffset = AcpiRead16(mOEMDataOffset);
  // Offset 0 stands for no OEM data, so not even the label is printed.
  if (OemOffset == 0) {
    return;
  }
  const UINT32 OemLength = AcpiRead16(mOEMDataLength);
  PrintFieldLabel(4, u"OEM Data");
  for (UINT32 Index = 0; Index < OemLength && OemOffset + Index < Length; Index++) {
    ConsolePrint(u"%x ", Ptr[OemOffset + Index]);
    // Breaks the line after every eighth byte (Index 7, 15 and so on) and indents the next one to
    // the value column.
    if ((Index + 1) % 8 == 0) {
      ConsolePrint(u"\n%-*s   ", (UINTN)36, u"");
    }
  }
  ConsolePrint(u"\n");
}

VOID EFIAPI Dbg2TableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  ParseAcpiFields(TRUE, 0, "DBG2", Ptr, AcpiTableLength, Dbg2Parser, ARRAY_SIZE(Dbg2Parser));
  if (mOffsetDbgDeviceInfo == NULL || mNumberDbgDeviceInfo == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient table length. AcpiTableLength = %d\n", AcpiTableLength);
    return;
  }
  const UINT32 Count = AcpiRead32(mNumberDbgDeviceInfo);
  UINT32 Offset = AcpiRead32(mOffsetDbgDeviceInfo);
  // The offset test keeps the subtraction in the body above zero; a first offset past the table
  // simply prints no device.
  for (UINT32 Index = 0; Index < Count && Offset < AcpiTableLength; Index++) {
    // Learns the device's length without printing, so that the full parse can be confined to this
    // device.
    ParseAcpiFields(FALSE, 0, nullptr, Ptr + Offset, AcpiTableLength - Offset, DbgDevInfoHeaderParser,
                    ARRAY_SIZE(DbgDevInfoHeaderParser));
    if (mDbgDevInfoLen == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the Debug Device Information "
                   u"structure's 'Length' field. RemainingTableBufferLength = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = AcpiRead16(mDbgDevInfoLen);
    // A zero length would keep the walk on the same device, and a long one would run past the
    // table. The sum is made in 64 bits because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits
    // and pass.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Debug Device Information Structure length. Length = %d. Offset = %d. "
                   u"AcpiTableLength = %d.\n",
                   Length, Offset, AcpiTableLength);
      return;
    }
    PrintDebugDeviceInfo(Ptr + Offset, Length);
    // Steps by the declared length, not by what was printed, so trailing data is skipped. The
    // check above keeps Offset at or below the table's length.
    Offset += Length;
  }
}
