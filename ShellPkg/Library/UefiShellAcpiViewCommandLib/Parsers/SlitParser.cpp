// The SLIT: the locality count and, for up to 15 localities, the distance matrix; every
// matrix is checked for its diagonal and its symmetry.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Prints and checks a SLIT. SlitTableParser lets the field parser print the fixed fields and
// record where the locality count lies, and takes the returned offset as the start of the matrix.
// The count is bounded and then tested against the table length before a distance is read. Without
// Trace nothing is printed, checked or counted.
ACPI_DESCRIPTION_HEADER_INFO mSlitHeaderInfo;
UINT8 *mSlitSystemLocalityCount = nullptr;

constexpr UINT64 SLIT_LOCALITY_COUNT_MAX = 65535;
constexpr UINT64 SLIT_PRINTED_LOCALITIES_MAX = 15;
constexpr UINT8 SLIT_NORMALIZED_DISTANCE = 10;

const ACPI_FIELD_ENTRY SlitParser[] = {
    PARSE_ACPI_HEADER(&mSlitHeaderInfo),
    {u"Number of System Localities", 8, 36, u"0x%lx", nullptr, &mSlitSystemLocalityCount, nullptr, nullptr},
};

} // namespace

VOID EFIAPI SlitTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  const UINT32 Offset = ParseAcpiFields(TRUE, 0, "SLIT", Ptr, AcpiTableLength, SlitParser, ARRAY_SIZE(SlitParser));
  if (mSlitSystemLocalityCount == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient table length. AcpiTableLength = %d.\n", AcpiTableLength);
    return;
  }
  const UINT64 Count = AcpiRead64(mSlitSystemLocalityCount);
  // The cap must come before the squaring below. A count of 2^32 would square to 0 in 64 bits and
  // pass the length test, while 65535 squared still fits.
  if (Count > SLIT_LOCALITY_COUNT_MAX) {
    CountAcpiError();
    ConsolePrint(u"ERROR: The Number of System Localities provided can't be represented in the SLIT table. "
                 u"SlitSystemLocalityCount = %ld. MaxLocalityCountAllowed = %d.\n",
                 Count, (UINT32)SLIT_LOCALITY_COUNT_MAX);
    return;
  }
  // The matrix holds one byte per pair, so 16 localities need 44 + 256 = 300 bytes.
  if (AcpiTableLength < Offset + Count * Count) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Invalid Number of System Localities. SlitSystemLocalityCount = %ld. AcpiTableLength = %d.\n",
                 Count, AcpiTableLength);
    return;
  }
  const UINT8 *Matrix = Ptr + Offset;
  if (Count <= SLIT_PRINTED_LOCALITIES_MAX) {
    CHAR16 Label[40];
    UnicodeFormat(Label, sizeof(Label), u"Entry[0x%lx][0x%lx]", Count, Count);
    PrintFieldLabel(0, Label);
    ConsolePrint(u"\n");
    ConsolePrint(u"       ");
    // The casts matter because %d takes a 32-bit argument and the loop counters are 64-bit.
    for (UINT64 Column = 0; Column < Count; Column++) {
      ConsolePrint(u" (%3d) ", (UINT32)Column);
    }
    ConsolePrint(u"\n");
    for (UINT64 Row = 0; Row < Count; Row++) {
      ConsolePrint(u" (%3d) ", (UINT32)Row);
      for (UINT64 Column = 0; Column < Count; Column++) {
        ConsolePrint(u"  %3d  ", Matrix[Row * Count + Column]);
      }
      ConsolePrint(u"\n");
    }
  }
  for (UINT64 Row = 0; Row < Count; Row++) {
    for (UINT64 Column = 0; Column < Count; Column++) {
      const UINT8 Distance = Matrix[Row * Count + Column];
      if (Row == Column) {
        if (Distance != SLIT_NORMALIZED_DISTANCE) {
          CountAcpiError();
          ConsolePrint(u"ERROR: Diagonal Element[0x%lx][0x%lx] (%3d). Normalized Value is not 10\n", Row, Column,
                       Distance);
        }
        continue;
      }
      // Both halves of the matrix are walked, so one unequal pair counts as two errors: with 30 at
      // [0][15] and 20 at [15][0], it is reported from row 0 and again from row 15.
      const UINT8 Mirror = Matrix[Column * Count + Row];
      if (Distance != Mirror) {
        CountAcpiError();
        ConsolePrint(u"ERROR: Relative distances for Element[0x%lx][0x%lx] (%3d) and \nElement[0x%lx][0x%lx] (%3d) do "
                     u"not match.\n",
                     Row, Column, Distance, Column, Row, Mirror);
      }
    }
  }
}
