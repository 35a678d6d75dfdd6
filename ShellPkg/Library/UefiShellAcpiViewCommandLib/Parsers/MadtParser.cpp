// The MADT: its header, then its interrupt controller structures (the Arm GIC types).
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiLibPrint.h>

namespace {

ACPI_DESCRIPTION_HEADER_INFO mMadtHeaderInfo;
// Both pointers lead into the table's own bytes and are set again by the quiet header parse at the
// start of each pass in MadtTableParser. NULL means that the field did not fit in the bytes left.
UINT8 *mStructureType = nullptr;
UINT8 *mStructureLength = nullptr;

constexpr UINT8 MADT_GICC = 11;
constexpr UINT8 MADT_GICD = 12;
constexpr UINT8 MADT_GIC_MSI_FRAME = 13;
constexpr UINT8 MADT_GICR = 14;
constexpr UINT8 MADT_GIC_ITS = 15;

// The SBSA level 3 PPI of the statistical profiling overflow interrupt.
constexpr UINT16 SPE_OVERFLOW_PPI = 21;

// Field check for the GICD row at offset 16, so Ptr is at that field and not at the start of the
// structure. It can only count and report: it returns nothing, and the walk goes on after an
// error.
VOID EFIAPI CheckGicdVectorBase(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: System Vector Base must be zero.");
  }
}

// Sorts the interrupt number into three results. 0 and 21 pass silently, any other number in a PPI
// range gives a warning, and the rest are errors. For example, 22 and 1056 warn, while 15, 40 and
// 1120 are errors.
VOID EFIAPI CheckSpeOverflowGsiv(UINT8 *Ptr, VOID *Context)
{
  const UINT16 Gsiv = AcpiRead16(Ptr);
  if (Gsiv == 0 || Gsiv == SPE_OVERFLOW_PPI) {
    return;
  }
  // Number 21 also lies in 16-31, so the early return above has to come first or the recommended
  // value would draw this warning. Both ranges include their end points.
  if ((Gsiv >= 16 && Gsiv <= 31) || (Gsiv >= 1056 && Gsiv <= 1119)) {
    CountAcpiWarning();
    ConsolePrint(
        u"\nWARNING: SPE Overflow Interrupt ID of %d is not compliant with SBSA Level 3 PPI ID assignment: %d.", Gsiv,
        SPE_OVERFLOW_PPI);
    return;
  }
  CountAcpiError();
  ConsolePrint(u"\nERROR: SPE Overflow Interrupt ID of %d is not in the allowed PPI ID ranges of %d-%d or %d-%d (for "
               u"GICv3.1 or later).",
               Gsiv, 16, 31, 1056, 1119);
}

// The fixed part ends at 40 + 4 = 44, which is where the first interrupt controller structure
// starts.
const ACPI_FIELD_ENTRY MadtParser[] = {
    PARSE_ACPI_HEADER(&mMadtHeaderInfo),
    {u"Local Interrupt Controller Address", 4, 36, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 40, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// Reads the common four-byte header without labels or formats, just to learn type and length
// before a full parser is chosen. Offsets count from the start of the structure, not of the table.
const ACPI_FIELD_ENTRY MadtInterruptControllerHeaderParser[] = {
    {nullptr, 1, 0, nullptr, nullptr, &mStructureType, nullptr, nullptr},
    {nullptr, 1, 1, nullptr, nullptr, &mStructureLength, nullptr, nullptr},
    {nullptr, 2, 2, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The printable form of the same four header bytes, to open each structure's field list. The last
// row has no trailing comma, so the place of use must add one.
#define MADT_STRUCTURE_HEADER                                                                                          \
  {u"Type", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},                                                        \
      {u"Length", 1, 1, u"%d", nullptr, nullptr, nullptr, nullptr},                                                    \
  {                                                                                                                    \
    u"Reserved", 2, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr                                                     \
  }

// Offsets are packed: each is the previous offset plus the previous length, so the 8-byte MPIDR
// sits at 68 without alignment. The list ends at 78 + 2 = 80 bytes, and a new field has to
// continue from there.
constexpr ACPI_FIELD_ENTRY GicCParser[] = {
    MADT_STRUCTURE_HEADER,
    {u"CPU Interface Number", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"ACPI Processor UID", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Parking Protocol Version", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Performance Interrupt GSIV", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Parked Address", 8, 24, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Base Address", 8, 32, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"GICV", 8, 40, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"GICH", 8, 48, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"VGIC Maintenance interrupt", 4, 56, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"GICR Base Address", 8, 60, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"MPIDR", 8, 68, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Processor Power Efficiency Class", 1, 76, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 1, 77, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"SPE overflow Interrupt", 2, 78, u"0x%x", nullptr, nullptr, CheckSpeOverflowGsiv, nullptr},
};

constexpr ACPI_FIELD_ENTRY GicDParser[] = {
    MADT_STRUCTURE_HEADER,
    {u"GIC ID", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Base Address", 8, 8, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"System Vector Base", 4, 16, u"0x%x", nullptr, nullptr, CheckGicdVectorBase, nullptr},
    {u"GIC Version", 1, 20, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 3, 21, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY GicMsiFrameParser[] = {
    MADT_STRUCTURE_HEADER,
    {u"MSI Frame ID", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Base Address", 8, 8, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"SPI Count", 2, 20, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"SPI Base", 2, 22, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY GicRParser[] = {
    MADT_STRUCTURE_HEADER,
    {u"Discovery Range Base Address", 8, 4, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Discovery Range Length", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY GicITSParser[] = {
    MADT_STRUCTURE_HEADER,
    {u"GIC ITS ID", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Base Address", 8, 8, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// Ties a type number to the heading and field list used to print it. FieldCount is stored because
// Fields is a bare pointer and no longer carries the array's size.
struct MADT_STRUCTURE_KIND {
  UINT8 Type;
  const CHAR8 *Name;
  const ACPI_FIELD_ENTRY *Fields;
  UINT32 FieldCount;
};

// MadtTableParser looks types up here, so supporting another structure takes a type constant, a
// field list and a row. Type values must stay unique, since the lookup keeps the last match.
constexpr MADT_STRUCTURE_KIND mMadtStructures[] = {
    {MADT_GICC, "GICC", GicCParser, ARRAY_SIZE(GicCParser)},
    {MADT_GICD, "GICD", GicDParser, ARRAY_SIZE(GicDParser)},
    {MADT_GIC_MSI_FRAME, "GIC MSI Frame", GicMsiFrameParser, ARRAY_SIZE(GicMsiFrameParser)},
    {MADT_GICR, "GICR", GicRParser, ARRAY_SIZE(GicRParser)},
    {MADT_GIC_ITS, "GIC ITS", GicITSParser, ARRAY_SIZE(GicITSParser)},
};

} // namespace

// Prints the fixed part, then steps through the variable-length structures by their own length
// bytes. With Trace off it returns at once, so none of the checks in this parser run either.
VOID EFIAPI MadtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  UINT32 Offset = ParseAcpiFields(TRUE, 0, "MADT", Ptr, AcpiTableLength, MadtParser, ARRAY_SIZE(MadtParser));
  UINT32 GicdCount = 0;
  while (Offset < AcpiTableLength) {
    // A first, silent pass over the header; the structure is parsed again from its start once its
    // type is known.
    ParseAcpiFields(FALSE, 0, nullptr, Ptr + Offset, AcpiTableLength - Offset, MadtInterruptControllerHeaderParser,
                    ARRAY_SIZE(MadtInterruptControllerHeaderParser));
    // This has to come before the two pointers are read below. With less than a full type and
    // length left, there is no way to find the next structure, so the walk ends.
    if (mStructureType == NULL || mStructureLength == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the Interrupt Controller Structure "
                   u"header. Length = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = *mStructureLength;
    // A zero length would leave Offset unchanged and loop forever. The sum is made in 64 bits
    // because a 32-bit one could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and pass.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Interrupt Controller Structure length. Length = %d. Offset = %d. AcpiTableLength = "
                   u"%d.\n",
                   Length, Offset, AcpiTableLength);
      return;
    }
    const UINT8 Type = *mStructureType;
    const MADT_STRUCTURE_KIND *Kind = nullptr;
    for (const MADT_STRUCTURE_KIND &Candidate : mMadtStructures) {
      if (Candidate.Type == Type) {
        Kind = &Candidate;
      }
    }
    // An unknown type is an error but does not end the walk, because its length has already been
    // checked and is enough to step over it.
    if (Kind == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Unknown Interrupt Controller Structure, Type = %d, Length = %d\n", Type, Length);
    } else {
      // The counter goes up only for GICD structures, as the type test comes first. The first
      // gives 1 and passes; the second and later ones are each reported, and are still printed
      // below.
      if (Type == MADT_GICD && ++GicdCount > 1) {
        CountAcpiError();
        ConsolePrint(u"ERROR: Only one GICD must be present, GICDCount = %d\n", GicdCount);
      }
      // The parser gets Length and not the rest of the table, so that fields of a short structure
      // are not taken from its neighbour.
      ParseAcpiFields(TRUE, 2, Kind->Name, Ptr + Offset, Length, Kind->Fields, Kind->FieldCount);
    }
    // Advances by the declared length, not by what was parsed, so bytes beyond the known fields
    // are skipped.
    Offset += Length;
  }
}
