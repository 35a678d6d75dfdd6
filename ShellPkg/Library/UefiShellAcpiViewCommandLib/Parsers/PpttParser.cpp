// The PPTT: processor hierarchy nodes with their private resources, caches and ID
// structures, with the Arm cache checks.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLibPrint.h>

namespace {

ACPI_DESCRIPTION_HEADER_INFO mPpttHeaderInfo;
// These three point into the table's bytes. The first two are set by the quiet header parse, the
// third by the node parse, so each may be read only after its own parse and a NULL test.
UINT8 *mProcessorTopologyStructureType = nullptr;
UINT8 *mProcessorTopologyStructureLength = nullptr;
UINT8 *mNumberOfPrivateResources = nullptr;

// Upper limits for the set count: 16777216 with ARMv8.3-CCIDX and 32768 without it. The table does
// not tell which applies, so passing only the lower one is a warning.
constexpr UINT32 PPTT_ARM_CCIDX_CACHE_NUMBER_OF_SETS_MAX = 1u << 24;
constexpr UINT32 PPTT_ARM_CACHE_NUMBER_OF_SETS_MAX = 1u << 15;
constexpr UINT16 PPTT_ARM_CACHE_LINE_SIZE_MIN = 16;
constexpr UINT16 PPTT_ARM_CACHE_LINE_SIZE_MAX = 2048;

// Gives at most one message per cache, which is why the larger limit is tested before the smaller.
// A count of 32768 is silent, 32769 warns and 16777217 is an error.
VOID EFIAPI CheckCacheSetCount(UINT8 *Ptr, VOID *Context)
{
  const UINT32 Sets = AcpiRead32(Ptr);
  if (Sets == 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Cache number of sets must be greater than 0");
    return;
  }
  if (Sets > PPTT_ARM_CCIDX_CACHE_NUMBER_OF_SETS_MAX) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: When ARMv8.3-CCIDX is implemented the maximum cache number of sets must be less than or "
                 u"equal to %d",
                 PPTT_ARM_CCIDX_CACHE_NUMBER_OF_SETS_MAX);
    return;
  }
  if (Sets > PPTT_ARM_CACHE_NUMBER_OF_SETS_MAX) {
    CountAcpiWarning();
    ConsolePrint(
        u"\nWARNING: Without ARMv8.3-CCIDX, the maximum cache number of sets must be less than or equal to %d. "
        u"Ignore this message if ARMv8.3-CCIDX is implemented",
        PPTT_ARM_CACHE_NUMBER_OF_SETS_MAX);
  }
}

VOID EFIAPI CheckCacheAssociativity(UINT8 *Ptr, VOID *Context)
{
  if (*Ptr == 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Cache associativity must be greater than 0");
  }
}

VOID EFIAPI CheckCacheAttributes(UINT8 *Ptr, VOID *Context)
{
  // The five low bits can hold at most 31, so a value of 32 or more has at least one of bits 5 to
  // 7 set. 0x1F passes and 0x20 fails.
  if (*Ptr >= 32) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Attributes bits [7:5] are reserved and must be zero.");
  }
}

// Checks the range first and the power of two second, with one message at most. 8 is reported for
// its range only, and 96 for not being a power of two.
VOID EFIAPI CheckCacheLineSize(UINT8 *Ptr, VOID *Context)
{
  const UINT16 LineSize = AcpiRead16(Ptr);
  if (LineSize < PPTT_ARM_CACHE_LINE_SIZE_MIN || LineSize > PPTT_ARM_CACHE_LINE_SIZE_MAX) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: The cache line size must be between %d and %d bytes on ARM Platforms.",
                 PPTT_ARM_CACHE_LINE_SIZE_MIN, PPTT_ARM_CACHE_LINE_SIZE_MAX);
    return;
  }
  // A power of two has a single bit set, so clearing the lowest set bit leaves zero: 64 & 63 is 0,
  // but 96 & 95 is 64. Zero would also pass this test; the minimum above has already ruled it out.
  if ((LineSize & (LineSize - 1)) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: The cache line size is not a power of 2.");
  }
}

// The table has no fixed fields after the common ACPI header, so the first structure starts at 36.
const ACPI_FIELD_ENTRY PpttParser[] = {PARSE_ACPI_HEADER(&mPpttHeaderInfo)};

// Used with tracing off to fetch type and length, which PpttTableParser needs before it can pick a
// printer.
const ACPI_FIELD_ENTRY ProcessorTopologyStructureHeaderParser[] = {
    {nullptr, 1, 0, nullptr, nullptr, &mProcessorTopologyStructureType, nullptr, nullptr},
    {nullptr, 1, 1, nullptr, nullptr, &mProcessorTopologyStructureLength, nullptr, nullptr},
    {nullptr, 2, 2, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define PPTT_STRUCTURE_HEADER                                                                                          \
  {u"Type", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},                                                        \
      {u"Length", 1, 1, u"%d", nullptr, nullptr, nullptr, nullptr},                                                    \
  {                                                                                                                    \
    u"Reserved", 2, 2, u"0x%x", nullptr, nullptr, nullptr, nullptr                                                     \
  }

// Covers the fixed 20 bytes only. The private resources after them vary in number, so the count
// field's position is saved for PrintProcessorHierarchyNode to read.
const ACPI_FIELD_ENTRY ProcessorHierarchyNodeStructureParser[] = {
    PPTT_STRUCTURE_HEADER,
    {u"Flags", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Parent", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"ACPI Processor ID", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Number of private resources", 4, 16, u"%d", nullptr, &mNumberOfPrivateResources, nullptr, nullptr},
};

// The four field checks apply Arm limits and look at one field each; Size is not compared with
// sets, associativity and line size.
constexpr ACPI_FIELD_ENTRY CacheTypeStructureParser[] = {
    PPTT_STRUCTURE_HEADER,
    {u"Flags", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Next Level of Cache", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Size", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Number of sets", 4, 16, u"%d", nullptr, nullptr, CheckCacheSetCount, nullptr},
    {u"Associativity", 1, 20, u"%d", nullptr, nullptr, CheckCacheAssociativity, nullptr},
    {u"Attributes", 1, 21, u"0x%x", nullptr, nullptr, CheckCacheAttributes, nullptr},
    {u"Line size", 2, 22, u"%d", nullptr, nullptr, CheckCacheLineSize, nullptr},
};

constexpr ACPI_FIELD_ENTRY IdStructureParser[] = {
    PPTT_STRUCTURE_HEADER,
    {u"VENDOR_ID", 4, 4, nullptr, PrintChars4, nullptr, nullptr, nullptr},
    {u"LEVEL_1_ID", 8, 8, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"LEVEL_2_ID", 8, 16, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"MAJOR_REV", 2, 24, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"MINOR_REV", 2, 26, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"SPIN_REV", 2, 28, u"%d", nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Prints the fixed fields, then the list of 4-byte references behind them. Length must be the
// node's own checked length, since it is the bound for that list.
VOID EFIAPI PrintProcessorHierarchyNode(UINT8 *Ptr, UINT32 Length)
{
  const UINT32 Parsed =
      ParseAcpiFields(TRUE, 2, "Processor Hierarchy Node Structure", Ptr, Length, ProcessorHierarchyNodeStructureParser,
                      ARRAY_SIZE(ProcessorHierarchyNodeStructureParser));
  // The count is the last fixed field, so a missing one means that the node is shorter than 20
  // bytes and the list cannot be located.
  if (mNumberOfPrivateResources == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient Processor Hierarchy Node length. Length = %d.\n", Length);
    return;
  }
  const UINT32 Count = AcpiRead32(mNumberOfPrivateResources);
  // Compared by division: a count near 2^30 must not wrap the byte count.
  if (Count > (Length - Parsed) / 4) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Invalid Number of Private Resources. PrivateResourceCount = %d. RemainingBufferLength = %d. "
                 u"Parsing of this structure aborted.\n",
                 Count, Length - Parsed);
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    CHAR16 Label[36];
    // UnicodeFormat takes the buffer size in bytes, hence sizeof and not the number of characters.
    // The length byte caps a node at 255 bytes, so Index has two digits at most.
    UnicodeFormat(Label, sizeof(Label), u"Private resources [%d]", Index);
    PrintFieldLabel(4, Label);
    // Each reference is the offset of another structure from the start of the PPTT. It is printed
    // as it stands and not followed.
    ConsolePrint(u"0x%x\n", AcpiRead32(Ptr + Parsed + Index * 4));
  }
}

VOID EFIAPI PrintCacheTypeStructure(UINT8 *Ptr, UINT32 Length)
{
  ParseAcpiFields(TRUE, 2, "Cache Type Structure", Ptr, Length, CacheTypeStructureParser,
                  ARRAY_SIZE(CacheTypeStructureParser));
}

VOID EFIAPI PrintPpttIdStructure(UINT8 *Ptr, UINT32 Length)
{
  ParseAcpiFields(TRUE, 2, "ID Structure", Ptr, Length, IdStructureParser, ARRAY_SIZE(IdStructureParser));
}

// Walks the structures in table order and hands each to the printer for its type. The hierarchy
// itself is not rebuilt, so parent and cache links are shown but not checked. Does nothing when
// Trace is off.
VOID EFIAPI PpttTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  UINT32 Offset = ParseAcpiFields(TRUE, 0, "PPTT", Ptr, AcpiTableLength, PpttParser, ARRAY_SIZE(PpttParser));
  while (Offset < AcpiTableLength) {
    ParseAcpiFields(FALSE, 0, nullptr, Ptr + Offset, AcpiTableLength - Offset, ProcessorTopologyStructureHeaderParser,
                    ARRAY_SIZE(ProcessorTopologyStructureHeaderParser));
    // Must come before the pointers are read; without a type and length the next structure cannot
    // be found.
    if (mProcessorTopologyStructureType == NULL || mProcessorTopologyStructureLength == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the processor topology structure "
                   u"header. Length = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = *mProcessorTopologyStructureLength;
    // Zero would stop the walk from advancing, and the 64-bit sum keeps a large Offset from
    // wrapping. At offset 36 a length of 20 needs a table of at least 56 bytes.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Processor Topology Structure length. Length = %d. Offset = %d. AcpiTableLength = "
                   u"%d.\n",
                   Length, Offset, AcpiTableLength);
      return;
    }
    // Nodes and caches refer to each other by offset from the table start, so printing it lets a
    // reader match those references to structures.
    PrintFieldLabel(2, u"* Structure Offset *");
    ConsolePrint(u"0x%x\n", Offset);
    const UINT8 Type = *mProcessorTopologyStructureType;
    switch (Type) {
    case 0:
      PrintProcessorHierarchyNode(Ptr + Offset, Length);
      break;
    case 1:
      PrintCacheTypeStructure(Ptr + Offset, Length);
      break;
    case 2:
      PrintPpttIdStructure(Ptr + Offset, Length);
      break;
    // The length has been checked by now, so an unknown structure is counted as an error and
    // stepped over.
    default:
      CountAcpiError();
      ConsolePrint(u"ERROR: Unknown processor topology structure: Type = %d, Length = %d\n", Type, Length);
      break;
    }
    // Uses the declared length, which also covers a node's private resources and any extra bytes
    // at the end.
    Offset += Length;
  }
}
