// The SRAT: its affinity structures, each type numbered on its own.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Prints the SRAT's fixed fields and then walks the variable-length structures behind them. For
// each structure a silent parse finds type and length, the length is checked, and the type selects
// a name and a field list from mSratStructures for the printing parse. The parses share state
// through file-level pointers: the walk reads the structure type and length through them, and the
// device handle printer reads the handle type that an earlier field of the same structure
// recorded.
ACPI_DESCRIPTION_HEADER_INFO mSratHeaderInfo;
// Set through SratResourceAllocationParser at every step of the walk. They have to be tested for
// NULL before use, because the bytes left may be too few for the two-byte structure header.
UINT8 *mSratStructureType = nullptr;
UINT8 *mSratStructureLength = nullptr;
UINT8 *mDeviceHandleType = nullptr;

VOID EFIAPI CheckSratReservedOne(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) != 1) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Reserved should be 1 for backward compatibility.\n");
  }
}

VOID EFIAPI CheckDeviceHandleType(UINT8 *Ptr, VOID *Context)
{
  if (*Ptr > 1) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Invalid Device Handle Type: %d. Must be between 0 and %d.", *Ptr, 1);
  }
}

// Declared ahead because the field lists name these printers, while PrintDeviceHandle itself needs
// two of the lists.
VOID EFIAPI PrintProximityDomainHigh(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintDeviceHandle(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintPciBdf(const CHAR16 *Format, UINT8 *Ptr);

const ACPI_FIELD_ENTRY SratParser[] = {
    PARSE_ACPI_HEADER(&mSratHeaderInfo),
    {u"Reserved", 4, 36, u"0x%x", nullptr, nullptr, CheckSratReservedOne, nullptr},
    {u"Reserved", 8, 40, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
};

// Serves the silent look at a structure, so it has no formats, just the places to store to.
// SRAT_STRUCTURE_HEADER covers the same two bytes for printing and stores nothing.
const ACPI_FIELD_ENTRY SratResourceAllocationParser[] = {
    {u"Type", 1, 0, nullptr, nullptr, &mSratStructureType, nullptr, nullptr},
    {u"Length", 1, 1, nullptr, nullptr, &mSratStructureLength, nullptr, nullptr},
};

#define SRAT_STRUCTURE_HEADER                                                                                          \
  {u"Type", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},                                                        \
  {                                                                                                                    \
    u"Length", 1, 1, u"0x%x", nullptr, nullptr, nullptr, nullptr                                                       \
  }

// The proximity domain is split here: its low byte is at offset 2 and its upper three bytes are at
// offset 9, printed as two separate values.
constexpr ACPI_FIELD_ENTRY SratApicSapicAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Proximity Domain [7:0]", 1, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"APIC ID", 1, 3, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Local SAPIC EID", 1, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Proximity Domain [31:8]", 3, 9, u"0x%x", PrintProximityDomainHigh, nullptr, nullptr, nullptr},
    {u"Clock Domain", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SratMemAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Proximity Domain", 4, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 2, 6, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Base Address Low", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Base Address High", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Length Low", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Length High", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 8, 32, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SratX2ApicAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Reserved", 2, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Proximity Domain", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"X2APIC ID", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Clock Domain", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SratGicCAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Proximity Domain", 4, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"ACPI Processor UID", 4, 6, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 10, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Clock Domain", 4, 14, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SratGicItsAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Proximity Domain", 4, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 2, 6, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"ITS Id", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// The handle type has to stay ahead of the handle in this list, because PrintDeviceHandle picks
// its layout through the pointer recorded by that entry.
const ACPI_FIELD_ENTRY SratGenericInitiatorAffinityParser[] = {
    SRAT_STRUCTURE_HEADER,
    {u"Reserved", 1, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Device Handle Type", 1, 3, u"%d", nullptr, &mDeviceHandleType, CheckDeviceHandleType, nullptr},
    {u"Proximity Domain", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Device Handle", 16, 8, u"%s", PrintDeviceHandle, nullptr, nullptr, nullptr},
    {u"Flags", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// This layout and the PCI one below each fill the 16 bytes of the Device Handle field: 8 + 4 + 4
// here, 2 + 2 + 12 there.
constexpr ACPI_FIELD_ENTRY SratDeviceHandleAcpiParser[] = {
    {u"ACPI_HID", 8, 0, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"ACPI_UID", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SratDeviceHandlePciParser[] = {
    {u"PCI Segment", 2, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI BDF Number", 2, 2, nullptr, PrintPciBdf, nullptr, nullptr, nullptr},
    {u"Reserved", 12, 4, u"%x %x %x %x - %x %x %x %x - %x %x %x %x", PrintChars12, nullptr, nullptr, nullptr},
};

// NameFormat must hold exactly one %d, which takes the structure's number among those of its own
// type. The position in mSratStructures is the type value itself, so a new kind must go at the
// index equal to its type.
struct SRAT_STRUCTURE_KIND {
  const CHAR8 *NameFormat;
  const ACPI_FIELD_ENTRY *Fields;
  UINT32 FieldCount;
};

// By type, 0 to 5.
constexpr SRAT_STRUCTURE_KIND mSratStructures[] = {
    {"APIC/SAPIC Affinity Structure [%d]", SratApicSapicAffinityParser, ARRAY_SIZE(SratApicSapicAffinityParser)},
    {"Memory Affinity Structure [%d]", SratMemAffinityParser, ARRAY_SIZE(SratMemAffinityParser)},
    {"X2APIC Affinity Structure [%d]", SratX2ApicAffinityParser, ARRAY_SIZE(SratX2ApicAffinityParser)},
    {"GICC Affinity Structure [%d]", SratGicCAffinityParser, ARRAY_SIZE(SratGicCAffinityParser)},
    {"GIC ITS Affinity Structure [%d]", SratGicItsAffinityParser, ARRAY_SIZE(SratGicItsAffinityParser)},
    {"Generic Initiator Affinity Structure [%d]", SratGenericInitiatorAffinityParser,
     ARRAY_SIZE(SratGenericInitiatorAffinityParser)},
};

// Joins three bytes, lowest first, without shifting them back up to bit 8. Domain 0x12345
// therefore shows as 0x45 in the low field and 0x123 here.
VOID EFIAPI PrintProximityDomainHigh(const CHAR16 *Format, UINT8 *Ptr)
{
  const UINT32 Domain = ((UINT32)Ptr[2] << 16) | ((UINT32)Ptr[1] << 8) | Ptr[0];
  ConsolePrint(Format, Domain);
}

// The first byte is the bus; the second packs the device in its upper five bits and the function
// in its lower three. A second byte of 0xFB gives device 0x1F and function 0x3.
VOID EFIAPI PrintPciBdf(const CHAR16 *Format, UINT8 *Ptr)
{
  ConsolePrint(u"\n");
  PrintFieldLabel(4, u"PCI Bus Number");
  ConsolePrint(u"0x%x\n", Ptr[0]);
  PrintFieldLabel(4, u"PCI Device Number");
  ConsolePrint(u"0x%x\n", Ptr[1] >> 3);
  PrintFieldLabel(4, u"PCI Function Number");
  ConsolePrint(u"0x%x\n", Ptr[1] & 0x7);
}

VOID EFIAPI PrintDeviceHandle(const CHAR16 *Format, UINT8 *Ptr)
{
  if (mDeviceHandleType == NULL) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Device Handle Type read incorrectly.\n");
    return;
  }
  ConsolePrint(u"\n");
  // A type above 1 prints no handle fields; CheckDeviceHandleType is what counts that error.
  if (*mDeviceHandleType == 0) {
    ParseAcpiFields(TRUE, 2, nullptr, Ptr, 16, SratDeviceHandleAcpiParser, ARRAY_SIZE(SratDeviceHandleAcpiParser));
  } else if (*mDeviceHandleType == 1) {
    ParseAcpiFields(TRUE, 2, nullptr, Ptr, 16, SratDeviceHandlePciParser, ARRAY_SIZE(SratDeviceHandlePciParser));
  }
}

} // namespace

VOID EFIAPI SratTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  UINT32 Offset = ParseAcpiFields(TRUE, 0, "SRAT", Ptr, AcpiTableLength, SratParser, ARRAY_SIZE(SratParser));
  // One counter per known type, sized by the table so that a new kind gets its own.
  UINT32 Counts[ARRAY_SIZE(mSratStructures)] = {};
  while (Offset < AcpiTableLength) {
    ParseAcpiFields(FALSE, 0, nullptr, Ptr + Offset, AcpiTableLength - Offset, SratResourceAllocationParser,
                    ARRAY_SIZE(SratResourceAllocationParser));
    if (mSratStructureType == NULL || mSratStructureLength == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the Static Resource Allocation "
                   u"structure header. Length = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = *mSratStructureLength;
    // A zero length would leave Offset where it is and the loop would never end. The sum is made
    // in 64 bits so that it can't wrap. A structure at offset 48 with length 0 in a 50-byte table
    // ends the walk here.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Static Resource Allocation Structure length. Length = %d. Offset = %d. "
                   u"AcpiTableLength = %d.\n",
                   Length, Offset, AcpiTableLength);
      return;
    }
    const UINT8 Type = *mSratStructureType;
    if (Type < ARRAY_SIZE(mSratStructures)) {
      const SRAT_STRUCTURE_KIND &Kind = mSratStructures[Type];
      CHAR8 Name[64];
      // The number is taken before the increment, so GICC, memory, GICC come out as GICC [0],
      // Memory [0], GICC [1].
      AsciiFormat(Name, sizeof(Name), Kind.NameFormat, Counts[Type]++);
      ParseAcpiFields(TRUE, 2, Name, Ptr + Offset, Length, Kind.Fields, Kind.FieldCount);
    } else {
      CountAcpiError();
      ConsolePrint(u"ERROR: Unknown SRAT Affinity type = 0x%x\n", Type);
    }
    // An unknown type is stepped over too, since its length has already been checked, and the
    // structures after it are still shown.
    Offset += Length;
  }
}
