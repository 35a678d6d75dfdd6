// The field-table interpreter: a table layout as a list of named fields, printed and
// checked one after the other; the standard header and generic address layouts, the
// character print routines, the byte sum, the raw dump and the error counters.
#include "AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Running totals that last until the matching reset call; a failed check here raises the error
// total through CountAcpiError.
UINT32 mAcpiErrorCount = 0;
UINT32 mAcpiWarningCount = 0;
// Sum of the Indent arguments of the ParseAcpiFields calls now in progress, so a structure printed
// from inside another one lands further right.
UINT32 mFieldIndent = 0;
// Where the header tables' fields land; the parsers keep their own.
ACPI_DESCRIPTION_HEADER_INFO mHeaderInfo;

// Parsing through this table stores field pointers in mHeaderInfo, so the next header parse,
// printed or silent, replaces them.
const ACPI_FIELD_ENTRY AcpiHeaderFieldTable[] = {PARSE_ACPI_HEADER(&mHeaderInfo)};

// Each offset equals the sum of the lengths before it, as the running offset in ParseAcpiFields
// expects. The lengths add up to 12, the size PrintGasField passes. The address needs the l in its
// format because it is handed over as one 64-bit argument.
constexpr ACPI_FIELD_ENTRY GasFieldTable[] = {
    {u"Address Space ID", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Register Bit Width", 1, 1, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Register Bit Offset", 1, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Address Size", 1, 3, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Address", 8, 4, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
};

// Light colours of the console attribute's foreground.
constexpr UINTN ATTRIBUTE_YELLOW = 0x0E;
constexpr UINTN ATTRIBUTE_RED = 0x04;
constexpr UINTN ATTRIBUTE_GREEN = 0x02;

// A variadic call needs its arguments spelled out, hence one case per count. Any count other than
// 3, 4, 6 or 8 reads 12 bytes, so a new width needs its own case.
VOID PrintChars(const CHAR16 *Format, const CHAR16 *DefaultFormat, const UINT8 *Ptr, UINTN Count)
{
  const CHAR16 *Use = Format != NULL ? Format : DefaultFormat;
  switch (Count) {
  case 3:
    ConsolePrint(Use, Ptr[0], Ptr[1], Ptr[2]);
    break;
  case 4:
    ConsolePrint(Use, Ptr[0], Ptr[1], Ptr[2], Ptr[3]);
    break;
  case 6:
    ConsolePrint(Use, Ptr[0], Ptr[1], Ptr[2], Ptr[3], Ptr[4], Ptr[5]);
    break;
  case 8:
    ConsolePrint(Use, Ptr[0], Ptr[1], Ptr[2], Ptr[3], Ptr[4], Ptr[5], Ptr[6], Ptr[7]);
    break;
  default:
    ConsolePrint(Use, Ptr[0], Ptr[1], Ptr[2], Ptr[3], Ptr[4], Ptr[5], Ptr[6], Ptr[7], Ptr[8], Ptr[9], Ptr[10], Ptr[11]);
    break;
  }
}

// Prints a field's value at its width; FALSE for a width no format reads.
BOOLEAN PrintFieldValue(const ACPI_FIELD_ENTRY &Entry, const UINT8 *Ptr)
{
  // The format must suit the argument chosen here: an 8-byte field needs a 64-bit specifier such
  // as %lx.
  switch (Entry.Length) {
  case 1:
    ConsolePrint(Entry.Format, Ptr[0]);
    return TRUE;
  case 2:
    ConsolePrint(Entry.Format, AcpiRead16(Ptr));
    return TRUE;
  case 4:
    ConsolePrint(Entry.Format, AcpiRead32(Ptr));
    return TRUE;
  case 8:
    // One 64-bit argument, so that the whole value prints.
    ConsolePrint(Entry.Format, AcpiRead64(Ptr));
    return TRUE;
  default:
    return FALSE;
  }
}

} // namespace

VOID EFIAPI ResetAcpiErrorCount(VOID)
{
  mAcpiErrorCount = 0;
}

VOID EFIAPI ResetAcpiWarningCount(VOID)
{
  mAcpiWarningCount = 0;
}

UINT32 EFIAPI GetAcpiErrorCount(VOID)
{
  return mAcpiErrorCount;
}

UINT32 EFIAPI GetAcpiWarningCount(VOID)
{
  return mAcpiWarningCount;
}

VOID EFIAPI CountAcpiError(VOID)
{
  mAcpiErrorCount++;
}

VOID EFIAPI CountAcpiWarning(VOID)
{
  mAcpiWarningCount++;
}

VOID EFIAPI PrintHighlighted(UINTN Foreground, BOOLEAN Highlight, const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Without highlighting, or with no console mode to read the current attribute from, the text
  // goes out with the colours untouched.
  if (!Highlight || ConOut == NULL || ConOut->Mode == NULL) {
    PrintToConsoleV(Format, ConOut, Marker);
    VA_END(Marker);
    return;
  }
  const UINTN Original = (UINTN)ConOut->Mode->Attribute;
  // The mask keeps the background bits and drops the old foreground: 0x17 with yellow 0x0E becomes
  // 0x1E. The saved attribute is put back after printing.
  ConOut->SetAttribute(ConOut, (Original & 0x70) | Foreground);
  PrintToConsoleV(Format, ConOut, Marker);
  ConOut->SetAttribute(ConOut, Original);
  VA_END(Marker);
}

VOID EFIAPI PrintChars3(const CHAR16 *Format, UINT8 *Ptr)
{
  PrintChars(Format, u"%c%c%c", Ptr, 3);
}

VOID EFIAPI PrintChars4(const CHAR16 *Format, UINT8 *Ptr)
{
  PrintChars(Format, u"%c%c%c%c", Ptr, 4);
}

VOID EFIAPI PrintChars6(const CHAR16 *Format, UINT8 *Ptr)
{
  PrintChars(Format, u"%c%c%c%c%c%c", Ptr, 6);
}

VOID EFIAPI PrintChars8(const CHAR16 *Format, UINT8 *Ptr)
{
  PrintChars(Format, u"%c%c%c%c%c%c%c%c", Ptr, 8);
}

VOID EFIAPI PrintChars12(const CHAR16 *Format, UINT8 *Ptr)
{
  PrintChars(Format, u"%c%c%c%c%c%c%c%c%c%c%c%c", Ptr, 12);
}

VOID EFIAPI PrintFieldLabel(UINT32 Indent, const CHAR16 *FieldName)
{
  // Indent and name share 36 columns so that the colons line up: a total indent of 4 leaves 32 for
  // the name. From 36 on the width is held at 0, since the unsigned subtraction would wrap.
  const UINT32 Total = mFieldIndent + Indent;
  const UINT32 Width = Total < 36 ? 36 - Total : 0;
  ConsolePrint(u"%*a%-*s : ", (UINTN)Total, "", (UINTN)Width, FieldName);
}

// Walks the list with a running offset and returns the bytes consumed by the fields that fit. With
// Trace off it prints no labels or values but still stores the item pointers, which point into the
// caller's buffer and live no longer than it does.
UINT32 EFIAPI ParseAcpiFields(BOOLEAN Trace, UINT32 Indent, const CHAR8 *AsciiName, UINT8 *Ptr, UINT32 Length,
                              const ACPI_FIELD_ENTRY *FieldList, UINT32 FieldCount)
{
  mFieldIndent += Indent;
  if (Trace && AsciiName != NULL) {
    const UINT32 Width = mFieldIndent < 36 ? 36 - mFieldIndent : 0;
    PrintHighlighted(ATTRIBUTE_YELLOW, GetHighlighting(), u"%*a%-*a :\n", (UINTN)mFieldIndent, "", (UINTN)Width,
                     AsciiName);
  }

  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < FieldCount; Index++) {
    const ACPI_FIELD_ENTRY &Entry = FieldList[Index];
    // 64-bit sum: an offset near the top of the range must not wrap into the table.
    if ((UINT64)Offset + Entry.Length > Length) {
      // A field that does not fit gets a null pointer, so the caller can tell it is absent and
      // does not keep one from an earlier table.
      if (Entry.ItemPointer != NULL) {
        *Entry.ItemPointer = nullptr;
      }
      continue;
    }
    // A mismatch is counted and reported, but reading goes on at the running offset, not at the
    // one in the entry.
    if (GetConsistencyChecks() && Offset != Entry.Offset) {
      CountAcpiError();
      ConsolePrint(u"\nERROR: %a: Offset Mismatch for %s\nCurrentOffset = %d FieldOffset = %d\n", AsciiName, Entry.Name,
                   Offset, Entry.Offset);
    }
    if (Trace) {
      PrintFieldLabel(2, Entry.Name);
      // A field's own print routine takes precedence over its format, and the validator runs just
      // for fields printed by format. The routine may call back into ParseAcpiFields, as
      // PrintGasField does.
      if (Entry.PrintField != NULL) {
        Entry.PrintField(Entry.Format, Ptr);
      } else if (Entry.Format != NULL) {
        if (!PrintFieldValue(Entry, Ptr)) {
          ConsolePrint(u"\nERROR: %a: CANNOT PARSE THIS FIELD, Field Length = %d\n", AsciiName, Entry.Length);
        }
        if (GetConsistencyChecks() && Entry.Validate != NULL) {
          Entry.Validate(Ptr, Entry.ValidateContext);
        }
      }
      ConsolePrint(u"\n");
    }
    if (Entry.ItemPointer != NULL) {
      *Entry.ItemPointer = Ptr;
    }
    Ptr += Entry.Length;
    Offset += Entry.Length;
  }
  // Undoes the addition made on entry, so that an enclosing parse continues at its own indent.
  mFieldIndent -= Indent;
  return Offset;
}

UINT32 EFIAPI PrintAcpiHeader(UINT8 *Ptr)
{
  return ParseAcpiFields(TRUE, 0, "ACPI Table Header", Ptr, ACPI_DESCRIPTION_HEADER_LENGTH, AcpiHeaderFieldTable,
                         ARRAY_SIZE(AcpiHeaderFieldTable));
}

// Silent parse that hands back pointers into the table, not copies. Ptr must have a full header's
// length of readable bytes, as that length is assumed here.
UINT32 EFIAPI ReadAcpiHeaderFields(UINT8 *Ptr, UINT8 **Signature, UINT8 **Length, UINT8 **Revision)
{
  const UINT32 Parsed = ParseAcpiFields(FALSE, 0, nullptr, Ptr, ACPI_DESCRIPTION_HEADER_LENGTH, AcpiHeaderFieldTable,
                                        ARRAY_SIZE(AcpiHeaderFieldTable));
  *Signature = mHeaderInfo.Signature;
  *Length = mHeaderInfo.Length;
  *Revision = mHeaderInfo.Revision;
  return Parsed;
}

UINT32 EFIAPI ParseGasFields(UINT8 *Ptr, UINT32 Indent, UINT32 Length)
{
  // Ends the line on which the enclosing field's label was printed, so the nested fields start on
  // a fresh one.
  ConsolePrint(u"\n");
  return ParseAcpiFields(TRUE, Indent, nullptr, Ptr, Length, GasFieldTable, ARRAY_SIZE(GasFieldTable));
}

VOID EFIAPI PrintGasField(const CHAR16 *Format, UINT8 *Ptr)
{
  ParseGasFields(Ptr, 2, 12);
}

// Adds the bytes modulo 256; a table passes when the sum is 0, as with 0x10 + 0xF0 = 0x100. A
// length of 0 passes too. With Log off, a failure is neither printed nor counted.
BOOLEAN EFIAPI CheckTableByteSum(BOOLEAN Log, UINT8 *Ptr, UINT32 Length)
{
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Ptr[Index]);
  }
  if (!Log) {
    return Sum == 0;
  }
  if (Sum != 0) {
    CountAcpiError();
    PrintHighlighted(ATTRIBUTE_RED, GetHighlighting(), u"Table Checksum : FAILED (0x%X)\n\n", Sum);
  } else {
    PrintHighlighted(ATTRIBUTE_GREEN, GetHighlighting(), u"Table Checksum : OK\n\n");
  }
  return Sum == 0;
}

VOID EFIAPI DumpTableBytes(UINT8 *Ptr, UINT32 Length)
{
  // Sixteen characters of one row plus the terminator.
  CHAR8 Text[17];
  UINTN Used = 0;
  Text[0] = '\0';
  ConsolePrint(u"Address  : 0x%p\n", Ptr);
  ConsolePrint(u"Length   : %d\n", Length);
  for (UINT32 Index = 0; Index < Length; Index++) {
    // A new row first finishes the previous one with its text column; at index 0 that text is
    // still empty. The last row is therefore completed after the loop.
    if (Index % 16 == 0) {
      Text[Used] = '\0';
      ConsolePrint(u"  %a\n%08X : ", Text, Index);
      Used = 0;
    } else if (Index % 8 == 0) {
      ConsolePrint(u"- ");
    }
    ConsolePrint(u"%02X ", Ptr[Index]);
    Text[Used++] = (Ptr[Index] >= 0x20 && Ptr[Index] <= 0x7E) ? (CHAR8)Ptr[Index] : '.';
  }
  const UINT32 Rest = Length % 16;
  if (Rest != 0) {
    // A full row takes 50 columns: 16 bytes of 3 plus 2 for the dash. Up to 8 bytes no dash was
    // printed, so 5 bytes need 50 - 15 = 35 blanks; with 10 bytes it was, leaving 48 - 30 = 18.
    const UINT32 Blanks = Rest < 9 ? 50 - 3 * Rest : 48 - 3 * Rest;
    ConsolePrint(u"%*a", (UINTN)Blanks, "");
  }
  Text[Used] = '\0';
  ConsolePrint(u"  %a\n\n", Text);
}
