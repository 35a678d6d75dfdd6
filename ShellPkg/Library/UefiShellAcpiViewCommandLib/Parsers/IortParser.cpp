// The IORT: its nodes (ITS groups, named components, root complexes, SMMUs, PMCGs) and
// their ID mappings, every array read only inside its node.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Prints the IO remapping table as a walk over its nodes. The table's fields give the node count
// and the first offset; a silent pass over each node's common header then yields its type, length
// and ID mapping details. The type selects a printer, which parses the whole node with its own
// field list and afterwards any arrays behind it. Offsets stored in a node count from that node's
// start, and node offsets count from the table's start. The field lists leave their results as
// pointers in the variables below, so those describe the node parsed last.
ACPI_DESCRIPTION_HEADER_INFO mIortHeaderInfo;
UINT8 *mIortNodeCount = nullptr;
UINT8 *mIortNodeOffset = nullptr;
UINT8 *mIortNodeType = nullptr;
UINT8 *mIortNodeLength = nullptr;
UINT8 *mIortIdMappingCount = nullptr;
UINT8 *mIortIdArrayOffset = nullptr;
UINT8 *mItsCount = nullptr;
UINT8 *mInterruptContextCount = nullptr;
UINT8 *mInterruptContextOffset = nullptr;
UINT8 *mPmuInterruptCount = nullptr;
UINT8 *mPmuInterruptOffset = nullptr;

// An ITS group ends a mapping chain and has no mappings of its own. PrintItsGroupNode prints none,
// so this check is the only notice of a nonzero count.
VOID EFIAPI CheckItsIdMappingCount(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: IORT ID Mapping count must be zero.");
  }
}

VOID EFIAPI CheckItsIdArrayReference(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: IORT ID Mapping offset must be zero.");
  }
}

// A PMCG may map just its own interrupt, so 0 and 1 pass. A larger count is reported, yet the
// mappings are still printed as far as they fit.
VOID EFIAPI CheckPmcgIdMappingCount(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) > 1) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: IORT ID Mapping count must not be greater than 1.");
  }
}

const ACPI_FIELD_ENTRY IortParser[] = {
    PARSE_ACPI_HEADER(&mIortHeaderInfo),
    {u"Number of IORT Nodes", 4, 36, u"%d", nullptr, &mIortNodeCount, nullptr, nullptr},
    {u"Offset to Array of IORT Nodes", 4, 40, u"0x%x", nullptr, &mIortNodeOffset, nullptr, nullptr},
    {u"Reserved", 4, 44, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// The 16 bytes common to all nodes, so the fields of a particular type begin at offset 16. The two
// parameters attach checks that hold for some types only; pass nullptr for none.
#define IORT_NODE_HEADER(MappingCountCheck, IdArrayCheck)                                                              \
  {u"Type", 1, 0, u"0x%x", nullptr, &mIortNodeType, nullptr, nullptr},                                                 \
      {u"Length", 2, 1, u"%d", nullptr, &mIortNodeLength, nullptr, nullptr},                                           \
      {u"Revision", 1, 3, u"%d", nullptr, nullptr, nullptr, nullptr},                                                  \
      {u"Reserved", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},                                                \
      {u"Number of ID mappings", 4, 8, u"%d", nullptr, &mIortIdMappingCount, MappingCountCheck, nullptr},              \
  {                                                                                                                    \
    u"Reference to ID Array", 4, 12, u"0x%x", nullptr, &mIortIdArrayOffset, IdArrayCheck, nullptr                      \
  }

// Carries no checks because the type is still unknown when this list is used.
const ACPI_FIELD_ENTRY IortNodeHeaderParser[] = {IORT_NODE_HEADER(nullptr, nullptr)};

// The fixed part ends at byte 20, and the ITS identifiers follow it directly, with no offset field
// to locate them.
const ACPI_FIELD_ENTRY IortNodeItsParser[] = {
    IORT_NODE_HEADER(CheckItsIdMappingCount, CheckItsIdArrayReference),
    {u"Number of ITSs", 4, 16, u"%d", nullptr, &mItsCount, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY ItsIdParser[] = {
    {u"GIC ITS Identifier", 4, 0, u"%d", nullptr, nullptr, nullptr, nullptr},
};

// Ends at byte 29, which is where the device object name starts.
const ACPI_FIELD_ENTRY IortNodeNamedComponentParser[] = {
    IORT_NODE_HEADER(nullptr, nullptr),
    {u"Node Flags", 4, 16, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Memory access properties", 8, 20, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Device memory address size limit", 1, 28, u"%d", nullptr, nullptr, nullptr, nullptr},
};

const ACPI_FIELD_ENTRY IortNodeRootComplexParser[] = {
    IORT_NODE_HEADER(nullptr, nullptr),
    {u"Memory access properties", 8, 16, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"ATS Attribute", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PCI Segment number", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Memory access size limit", 1, 32, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 3, 33, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
};

// The context and PMU arrays are reached through the counts and offsets stored here. The global
// interrupts are instead printed as the four fixed fields at the end, from offset 60 to 76.
const ACPI_FIELD_ENTRY IortNodeSmmuV1V2Parser[] = {
    IORT_NODE_HEADER(nullptr, nullptr),
    {u"Base Address", 8, 16, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Span", 8, 24, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Model", 4, 32, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 36, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reference to Global Interrupt Array", 4, 40, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Number of context interrupts", 4, 44, u"%d", nullptr, &mInterruptContextCount, nullptr, nullptr},
    {u"Reference to Context Interrupt Array", 4, 48, u"0x%x", nullptr, &mInterruptContextOffset, nullptr, nullptr},
    {u"Number of PMU Interrupts", 4, 52, u"%d", nullptr, &mPmuInterruptCount, nullptr, nullptr},
    {u"Reference to PMU Interrupt Array", 4, 56, u"0x%x", nullptr, &mPmuInterruptOffset, nullptr, nullptr},
    {u"SMMU_NSgIrpt", 4, 60, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"SMMU_NSgIrpt interrupt flags", 4, 64, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"SMMU_NSgCfgIrpt", 4, 68, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"SMMU_NSgCfgIrpt interrupt flags", 4, 72, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// Shared by the context and PMU interrupt arrays; an entry is 8 bytes.
constexpr ACPI_FIELD_ENTRY InterruptArrayParser[] = {
    {u"Interrupt GSIV", 4, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

const ACPI_FIELD_ENTRY IortNodeSmmuV3Parser[] = {
    IORT_NODE_HEADER(nullptr, nullptr),
    {u"Base Address", 8, 16, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"VATOS Address", 8, 32, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Model", 4, 40, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Event", 4, 44, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"PRI", 4, 48, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"GERR", 4, 52, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Sync", 4, 56, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Proximity domain", 4, 60, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Device ID mapping index", 4, 64, u"%d", nullptr, nullptr, nullptr, nullptr},
};

const ACPI_FIELD_ENTRY IortNodePmcgParser[] = {
    IORT_NODE_HEADER(CheckPmcgIdMappingCount, nullptr),
    {u"Page 0 Base Address", 8, 16, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Overflow interrupt GSIV", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Node reference", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Page 1 Base Address", 8, 32, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
};

// One mapping is 20 bytes, which sets the step of PrintIdMappings.
constexpr ACPI_FIELD_ENTRY IortNodeIdMappingParser[] = {
    {u"Input base", 4, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Number of IDs", 4, 4, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Output base", 4, 8, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Output reference", 4, 12, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Flags", 4, 16, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// Up to Count blocks named NameFormat [index] at indent 4, from Offset while inside the
// node's Length bytes.
VOID PrintNodeArray(UINT8 *Node, UINT32 Length, UINT32 Offset, UINT32 Count, const CHAR8 *NameFormat,
                    const ACPI_FIELD_ENTRY *Fields, UINT32 FieldCount)
{
  CHAR8 Name[80];
  // Testing Offset before each entry keeps Length - Offset from wrapping and lets an array that
  // starts outside the node print nothing.
  for (UINT32 Index = 0; Index < Count && Offset < Length; Index++) {
    // NameFormat must take exactly one integer, the index.
    AsciiFormat(Name, sizeof(Name), NameFormat, Index);
    const UINT32 Parsed = ParseAcpiFields(TRUE, 4, Name, Node + Offset, Length - Offset, Fields, FieldCount);
    if (Parsed == 0) {
      break;
    }
    // The step is what the parse consumed, so the field list alone defines the entry size. Two
    // interrupts from offset 76 are read at 76 and 84.
    Offset += Parsed;
  }
}

} // namespace

// Ptr is the start of the mapping array and Length is what remains of the node from there, not the
// node's full length.
VOID EFIAPI PrintIdMappings(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount)
{
  CHAR8 Name[40];
  UINT32 Offset = 0;
  // Three complete mappings are read at 0, 20 and 40. A count too large for the space ends at the
  // last byte without an error.
  for (UINT32 Index = 0; Index < MappingCount && Offset < Length; Index++) {
    AsciiFormat(Name, sizeof(Name), "ID Mapping [%d]", Index);
    const UINT32 Parsed = ParseAcpiFields(TRUE, 4, Name, Ptr + Offset, Length - Offset, IortNodeIdMappingParser,
                                          ARRAY_SIZE(IortNodeIdMappingParser));
    // Guards against printing one mapping over and over when a parse makes no progress.
    if (Parsed == 0) {
      break;
    }
    Offset += Parsed;
  }
}

// The ID mappings of a node: from its array reference, never past its end (a reference
// beyond the node prints none).
VOID PrintNodeIdMappings(UINT8 *Node, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  // Also protects the subtraction below: Length 60 with a reference of 80 would otherwise wrap to
  // 4294967276 bytes.
  if (ArrayOffset >= Length) {
    return;
  }
  PrintIdMappings(Node + ArrayOffset, Length - ArrayOffset, MappingCount);
}

// Takes no mapping arguments, unlike the other node printers, since this type must not have any.
VOID EFIAPI PrintItsGroupNode(UINT8 *Ptr, UINT32 Length)
{
  // The number of bytes parsed doubles as the start of the identifier array, 20 for a complete
  // node.
  const UINT32 Offset =
      ParseAcpiFields(TRUE, 2, "ITS Node", Ptr, Length, IortNodeItsParser, ARRAY_SIZE(IortNodeItsParser));
  // The count is the last fixed field, so NULL means the node ends before byte 20.
  if (mItsCount == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient ITS group length. Length = %d.\n", Length);
    return;
  }
  // With a count of 2, identifiers are read at 20 and 24 and labelled [0] and [1].
  PrintNodeArray(Ptr, Length, Offset, AcpiRead32(mItsCount), "GIC ITS Identifier Array [%d]", ItsIdParser,
                 ARRAY_SIZE(ItsIdParser));
}

VOID EFIAPI PrintNamedComponentNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  // The returned offset is where the name begins, so adding a field to the list moves the start of
  // the name as well.
  const UINT32 Offset = ParseAcpiFields(TRUE, 2, "Named Component Node", Ptr, Length, IortNodeNamedComponentParser,
                                        ARRAY_SIZE(IortNodeNamedComponentParser));
  PrintFieldLabel(2, u"Device Object Name");
  // The name has no length field. It ends at its zero byte, or at the end of the node if that byte
  // is absent.
  for (UINT32 Index = Offset; Index < Length && Ptr[Index] != 0; Index++) {
    ConsolePrint(u"%c", Ptr[Index]);
  }
  ConsolePrint(u"\n");
  // Uses the stored reference rather than the end of the name, so padding between the two does no
  // harm.
  PrintNodeIdMappings(Ptr, Length, MappingCount, ArrayOffset);
}

VOID EFIAPI PrintRootComplexNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  ParseAcpiFields(TRUE, 2, "Root Complex Node", Ptr, Length, IortNodeRootComplexParser,
                  ARRAY_SIZE(IortNodeRootComplexParser));
  PrintNodeIdMappings(Ptr, Length, MappingCount, ArrayOffset);
}

// Prints the fixed part, then the context interrupts, the PMU interrupts and the ID mappings, each
// located by its own offset and so independent of their order in the node.
VOID EFIAPI PrintSmmuV1V2Node(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  ParseAcpiFields(TRUE, 2, "SMMUv1 or SMMUv2 Node", Ptr, Length, IortNodeSmmuV1V2Parser,
                  ARRAY_SIZE(IortNodeSmmuV1V2Parser));
  // All four are read below. The last of them ends at byte 60, so a shorter node is reported and
  // left, without its mappings.
  if (mInterruptContextCount == NULL || mInterruptContextOffset == NULL || mPmuInterruptCount == NULL ||
      mPmuInterruptOffset == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient SMMUv1/2 node length. Length = %d\n", Length);
    return;
  }
  // The counts and offsets go in unchecked, because PrintNodeArray stops at the node's end by
  // itself.
  PrintNodeArray(Ptr, Length, AcpiRead32(mInterruptContextOffset), AcpiRead32(mInterruptContextCount),
                 "Context Interrupts Array [%d]", InterruptArrayParser, ARRAY_SIZE(InterruptArrayParser));
  PrintNodeArray(Ptr, Length, AcpiRead32(mPmuInterruptOffset), AcpiRead32(mPmuInterruptCount),
                 "PMU Interrupts Array [%d]", InterruptArrayParser, ARRAY_SIZE(InterruptArrayParser));
  PrintNodeIdMappings(Ptr, Length, MappingCount, ArrayOffset);
}

VOID EFIAPI PrintSmmuV3Node(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  ParseAcpiFields(TRUE, 2, "SMMUV3 Node", Ptr, Length, IortNodeSmmuV3Parser, ARRAY_SIZE(IortNodeSmmuV3Parser));
  PrintNodeIdMappings(Ptr, Length, MappingCount, ArrayOffset);
}

// The mapping count is checked during the parse, but that only reports: the count from the header
// is used as it stands for the mappings.
VOID EFIAPI PrintPmcgNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset)
{
  ParseAcpiFields(TRUE, 2, "PMCG Node", Ptr, Length, IortNodePmcgParser, ARRAY_SIZE(IortNodePmcgParser));
  PrintNodeIdMappings(Ptr, Length, MappingCount, ArrayOffset);
}

// Works only when traced; with tracing off, no field pointer is touched.
VOID EFIAPI IortTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  ParseAcpiFields(TRUE, 0, "IORT", Ptr, AcpiTableLength, IortParser, ARRAY_SIZE(IortParser));
  // The table must reach byte 44 to hold both fields.
  if (mIortNodeCount == NULL || mIortNodeOffset == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient table length. AcpiTableLength = %d.\n", AcpiTableLength);
    return;
  }
  const UINT32 Count = AcpiRead32(mIortNodeCount);
  UINT32 Offset = AcpiRead32(mIortNodeOffset);
  // An empty table or an offset outside it is not treated as an error. The return also ensures
  // that Offset starts below the table length.
  if (Offset >= AcpiTableLength || Count == 0) {
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Reads the common header silently. The name is passed although nothing is printed with
    // tracing off; the node's own printer shows these fields again.
    ParseAcpiFields(FALSE, 0, "IORT Node Header", Ptr + Offset, AcpiTableLength - Offset, IortNodeHeaderParser,
                    ARRAY_SIZE(IortNodeHeaderParser));
    // A complete header needs 16 bytes. With less left, the node's length or mappings are unknown
    // and the walk cannot go on.
    if (mIortNodeType == NULL || mIortNodeLength == NULL || mIortIdMappingCount == NULL || mIortIdArrayOffset == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the IORT node header. Length = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = AcpiRead16(mIortNodeLength);
    // Every printer trusts Length, so it is settled here. Zero would hold the walk in place, and
    // the 64-bit sum stops a high Offset from wrapping past the test.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid IORT Node length. Length = %d. Offset = %d. AcpiTableLength = %d.\n", Length,
                   Offset, AcpiTableLength);
      return;
    }
    // Type, count and reference are copied out now because the node printers parse the header
    // again and set the same pointers.
    const UINT8 Type = *mIortNodeType;
    const UINT32 MappingCount = AcpiRead32(mIortIdMappingCount);
    const UINT32 ArrayOffset = AcpiRead32(mIortIdArrayOffset);
    UINT8 *Node = Ptr + Offset;
    // Other nodes point to this one by its offset from the table's start, so printing it lets a
    // reader match an "Output reference" to its target.
    PrintFieldLabel(2, u"* Node Offset *");
    ConsolePrint(u"0x%x\n", Offset);
    switch (Type) {
    case 0:
      PrintItsGroupNode(Node, Length);
      break;
    case 1:
      PrintNamedComponentNode(Node, Length, MappingCount, ArrayOffset);
      break;
    case 2:
      PrintRootComplexNode(Node, Length, MappingCount, ArrayOffset);
      break;
    case 3:
      PrintSmmuV1V2Node(Node, Length, MappingCount, ArrayOffset);
      break;
    case 4:
      PrintSmmuV3Node(Node, Length, MappingCount, ArrayOffset);
      break;
    case 5:
      PrintPmcgNode(Node, Length, MappingCount, ArrayOffset);
      break;
    // An unknown type counts as an error, but its length has been checked, so the walk can step
    // over it to the next node.
    default:
      CountAcpiError();
      ConsolePrint(u"ERROR: Unsupported IORT Node type = %d\n", Type);
      break;
    }
    // Moves by the declared length, so padding or fields that were not printed are passed over. A
    // 24-byte node at 48 puts the next at 72.
    Offset += Length;
    // Ends the walk when the nodes fill the table before the count is reached, which keeps the
    // next Ptr + Offset inside it.
    if (Offset >= AcpiTableLength) {
      break;
    }
  }
}
