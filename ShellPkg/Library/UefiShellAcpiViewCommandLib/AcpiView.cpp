// The walk from the root pointer: each table found is reported as the command's mode
// says (printed, listed, or written to a file), checked, counted for the mandatory-table
// check and handed to its parser; then the statistics.
#include "AcpiView.h"

#include <Guid/Acpi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiLibPrint.h>

#include "UefiShellAcpiViewCommandLibStrDefs.h"

namespace {

// Finds the ACPI root pointer in the system configuration table and runs its parser. Tables handed
// to DispatchAcpiTable are bounded by the memory map, reported as the mode asks and passed to the
// parser of their signature, even when nothing is to be printed. The counters, the depth and the
// map are shared by the whole file and set up at the start of a walk, so walks cannot overlap. The
// map has to be loaded before the first bound is asked for, and the mandatory tables are judged
// only after the root parser has returned.
UINT32 mListedTableCount = 0;
// Tables that point back at a table being parsed must not recurse without end: the
// deepest real chain is RSDP, XSDT, FADT, DSDT.
UINT32 mDispatchDepth = 0;
// Eight nested dispatches run; a ninth finds the depth at 8 and is refused. The root pointer's
// parser is called directly and uses up no level.
constexpr UINT32 MAX_DISPATCH_DEPTH = 8;
UINT32 mDumpFileCount = 0;

constexpr UINTN ATTRIBUTE_CYAN = 0x03;
constexpr UINTN ATTRIBUTE_LIGHT_BLUE = 0x09;
constexpr UINTN ATTRIBUTE_RED = 0x04;

// The memory map read at the start of a walk: every table is read only inside the
// descriptors that hold it.
EFI_MEMORY_DESCRIPTOR *mMemoryMap = nullptr;
// Both sizes are in bytes. The descriptor size is the firmware's stride, which may be larger than
// the structure.
UINTN mMemoryMapSize = 0;
UINTN mDescriptorSize = 0;

// Counts of the tables that some version of the mandatory-table check needs.
struct SBBR_TABLE_COUNT {
  UINT32 Signature;
  UINT32 Count;
};

// Has to hold every signature of the three lists below: a required table without an entry here
// would never be reported missing.
SBBR_TABLE_COUNT mSbbrCounts[] = {
    {ACPI_SIGNATURE('X', 'S', 'D', 'T'), 0}, {ACPI_SIGNATURE('F', 'A', 'C', 'P'), 0},
    {ACPI_SIGNATURE('D', 'S', 'D', 'T'), 0}, {ACPI_SIGNATURE('A', 'P', 'I', 'C'), 0},
    {ACPI_SIGNATURE('G', 'T', 'D', 'T'), 0}, {ACPI_SIGNATURE('D', 'B', 'G', '2'), 0},
    {ACPI_SIGNATURE('S', 'P', 'C', 'R'), 0}, {ACPI_SIGNATURE('M', 'C', 'F', 'G'), 0},
    {ACPI_SIGNATURE('P', 'P', 'T', 'T'), 0},
};

constexpr UINT32 mSbbr10Tables[] = {
    ACPI_SIGNATURE('X', 'S', 'D', 'T'), ACPI_SIGNATURE('F', 'A', 'C', 'P'), ACPI_SIGNATURE('D', 'S', 'D', 'T'),
    ACPI_SIGNATURE('A', 'P', 'I', 'C'), ACPI_SIGNATURE('G', 'T', 'D', 'T'), ACPI_SIGNATURE('D', 'B', 'G', '2'),
    ACPI_SIGNATURE('S', 'P', 'C', 'R'),
};
constexpr UINT32 mSbbr11Tables[] = {
    ACPI_SIGNATURE('X', 'S', 'D', 'T'), ACPI_SIGNATURE('F', 'A', 'C', 'P'), ACPI_SIGNATURE('D', 'S', 'D', 'T'),
    ACPI_SIGNATURE('A', 'P', 'I', 'C'), ACPI_SIGNATURE('G', 'T', 'D', 'T'), ACPI_SIGNATURE('D', 'B', 'G', '2'),
    ACPI_SIGNATURE('S', 'P', 'C', 'R'), ACPI_SIGNATURE('M', 'C', 'F', 'G'),
};
constexpr UINT32 mSbbr12Tables[] = {
    ACPI_SIGNATURE('X', 'S', 'D', 'T'), ACPI_SIGNATURE('F', 'A', 'C', 'P'), ACPI_SIGNATURE('D', 'S', 'D', 'T'),
    ACPI_SIGNATURE('A', 'P', 'I', 'C'), ACPI_SIGNATURE('G', 'T', 'D', 'T'), ACPI_SIGNATURE('D', 'B', 'G', '2'),
    ACPI_SIGNATURE('S', 'P', 'C', 'R'), ACPI_SIGNATURE('M', 'C', 'F', 'G'), ACPI_SIGNATURE('P', 'P', 'T', 'T'),
};

struct SBBR_TABLE_REQUIREMENT {
  const UINT32 *Tables;
  UINTN TableCount;
};

// Indexed by the specification version setting, in step with mSbbrVersions: 0 is 1.0, 1 is 1.1 and
// 2 is 1.2.
constexpr SBBR_TABLE_REQUIREMENT mSbbrRequirements[] = {
    {mSbbr10Tables, ARRAY_SIZE(mSbbr10Tables)},
    {mSbbr11Tables, ARRAY_SIZE(mSbbr11Tables)},
    {mSbbr12Tables, ARRAY_SIZE(mSbbr12Tables)},
};
constexpr const CHAR8 *mSbbrVersions[] = {"1.0", "1.1", "1.2"};

// Memory a table may lie in: anything the map describes except free memory.
BOOLEAN IsTableMemory(const EFI_MEMORY_DESCRIPTOR *Descriptor)
{
  return Descriptor->Type != EfiConventionalMemory && Descriptor->NumberOfPages != 0;
}

const EFI_MEMORY_DESCRIPTOR *DescriptorAt(UINTN Index)
{
  // Steps by the firmware's stride in bytes; plain array indexing would use sizeof and drift off
  // the entries when the two differ.
  return (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)mMemoryMap + Index * mDescriptorSize);
}

// The end of the run of table memory that holds Address, 0 when none does.
UINT64 TableMemoryEnd(UINT64 Address)
{
  // Needs a loaded map, as the stride is zero without one; AcpiMemoryBound tests for that first.
  const UINTN Count = mMemoryMapSize / mDescriptorSize;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Descriptor = DescriptorAt(Index);
    const UINT64 Start = Descriptor->PhysicalStart;
    // End is exclusive: two pages from 0x80000000 give 0x80002000, and that address belongs to the
    // next descriptor.
    const UINT64 End = Start + Descriptor->NumberOfPages * EFI_PAGE_SIZE;
    if (!IsTableMemory(Descriptor) || Address < Start || Address >= End) {
      continue;
    }
    return End;
  }
  return 0;
}

VOID DispatchTableAt(UINT8 *Ptr);

} // namespace

EFI_STATUS EFIAPI LoadAcpiMemoryMap(VOID)
{
  // Drops a map left from an earlier load, so it neither leaks nor stays in use if this load
  // fails.
  FreeAcpiMemoryMap();
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // With no buffer this call only reports the size needed and the descriptor stride.
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // The map can grow between two calls, so a buffer that is again too small is freed and a larger
  // one is tried with the newly reported size.
  while (Status == EFI_BUFFER_TOO_SMALL) {
    // Room for the descriptors the allocation itself may add.
    Size += 4 * DescriptorSize;
    EFI_MEMORY_DESCRIPTOR *Map = (EFI_MEMORY_DESCRIPTOR *)PoolAlloc(Size);
    if (Map == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gBS->GetMemoryMap(&Size, Map, &Key, &DescriptorSize, &Version);
    if (!EFI_ERROR(Status)) {
      mMemoryMap = Map;
      mMemoryMapSize = Size;
      mDescriptorSize = DescriptorSize;
      break;
    }
    PoolFree(Map);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A stride shorter than the structure would make one entry's fields run into the next. The test
  // also stops a stride of zero, by which TableMemoryEnd would divide.
  if (mDescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    FreeAcpiMemoryMap();
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI FreeAcpiMemoryMap(VOID)
{
  if (mMemoryMap != NULL) {
    PoolFree(mMemoryMap);
  }
  // The null pointer is what switches AcpiMemoryBound back to reporting every address as
  // unbounded.
  mMemoryMap = nullptr;
  mMemoryMapSize = 0;
  mDescriptorSize = 0;
}

UINT64 EFIAPI AcpiMemoryBound(const UINT8 *Ptr)
{
  if (mMemoryMap == NULL) {
    return MAX_UINT64;
  }
  UINT64 Address = (UINT64)(UINTN)Ptr;
  UINT64 End = TableMemoryEnd(Address);
  if (End == 0) {
    return 0;
  }
  // Adjacent descriptors of table memory read as one run.
  for (UINT64 Next = TableMemoryEnd(End); Next != 0; Next = TableMemoryEnd(End)) {
    // End is exclusive, so looking up End itself finds a descriptor that starts right there. With
    // table memory at 0x1000-0x3000 and 0x3000-0x4000, address 0x2F00 gives 0x3000, then 0x4000,
    // and the result is 0x1100. Each step moves End upwards, so the loop ends.
    End = Next;
  }
  return End - Address;
}

VOID EFIAPI ResetSbbrCounts(VOID)
{
  for (SBBR_TABLE_COUNT &Entry : mSbbrCounts) {
    Entry.Count = 0;
  }
}

// Returns FALSE for a table that no version requires. Repeated tables raise the count further, but
// validation only asks whether it is zero.
BOOLEAN EFIAPI CountSbbrTable(UINT32 Signature)
{
  for (SBBR_TABLE_COUNT &Entry : mSbbrCounts) {
    if (Entry.Signature == Signature) {
      Entry.Count++;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI ValidateSbbrTables(UINTN Version)
{
  if (Version >= ARRAY_SIZE(mSbbrRequirements)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Missing = FALSE;
  const SBBR_TABLE_REQUIREMENT &Requirement = mSbbrRequirements[Version];
  // Goes on after a missing table, so that one run names them all and counts an error for each.
  for (UINTN Index = 0; Index < Requirement.TableCount; Index++) {
    const UINT32 Signature = Requirement.Tables[Index];
    for (const SBBR_TABLE_COUNT &Entry : mSbbrCounts) {
      if (Entry.Signature == Signature && Entry.Count == 0) {
        CountAcpiError();
        ConsolePrint(u"\nERROR: SBBR v%a: Mandatory %c%c%c%c table is missing", mSbbrVersions[Version],
                     ACPI_SIGNATURE_CHARS(Signature));
        Missing = TRUE;
      }
    }
  }
  if (!Missing) {
    ConsolePrint(u"\nINFO: SBBR v%a: All mandatory ACPI tables are installed", mSbbrVersions[Version]);
  }
  ConsolePrint(u"\n");
  return Missing ? EFI_NOT_FOUND : EFI_SUCCESS;
}

UINTN EFIAPI WriteBufferToNewFile(const CHAR16 *FileName, VOID *Buffer, UINTN BufferSize)
{
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status =
      OpenShellFile(FileName, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_READONLY_MEDIA, gAcpiViewHiiHandle, u"acpiview");
    return 0;
  }
  // An older, longer file of the same name must not keep its tail: the file is the table.
  Status = SetHandleFileSize(File, 0);
  // Passed by address: it goes in as the number of bytes to write and comes back as the number
  // written.
  UINTN Written = BufferSize;
  if (!EFI_ERROR(Status)) {
    Status = WriteShellFile(File, &Written, Buffer);
  }
  // The handle is closed before the status is looked at, so the failure path releases it too.
  CloseShellFile(&File);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"ERROR: Failed to write binary file.\n");
    return 0;
  }
  ConsolePrint(u"DONE.\n");
  return Written;
}

VOID EFIAPI CopyTableFileName(CHAR16 *Name, const CHAR16 *Source)
{
  // StrnCpyS leaves the target untouched when it rejects its arguments; the terminator set here
  // makes the name empty in that case. A 200-character source is cut to its first 128 characters.
  Name[0] = u'\0';
  StrnCpyS(Name, MAX_TABLE_NAME_LENGTH + 1, Source, MAX_TABLE_NAME_LENGTH);
}

VOID EFIAPI DumpTableToBinFile(UINT8 *Ptr, UINT32 Length)
{
  // The name's first characters, then the widest count and the extension: each dump
  // keeps its own number.
  CHAR16 Name[MAX_TABLE_NAME_LENGTH + 1];
  CopyTableFileName(Name, GetSelectedTableRecord()->Name);
  // The longest result fits: 2 characters for the path prefix, 128 of name, 10 digits, 4 of
  // extension and the terminator make 145 of the 160.
  CHAR16 FileName[MAX_TABLE_NAME_LENGTH + 32];
  // The number goes up even if the write then fails. A selected name of SSDT gives SSDT0000.bin,
  // then SSDT0001.bin for the next table with that signature.
  UnicodeFormat(FileName, sizeof(FileName), u".\\%s%04d.bin", Name, mDumpFileCount++);
  ConsolePrint(u"Dumping ACPI table to : %s ... ", FileName);
  WriteBufferToNewFile(FileName, Ptr, Length);
}

// Returns whether the table is to be printed in full. FALSE does not end the walk: the callers
// still run the table's parser, with tracing off.
BOOLEAN EFIAPI ApplyReportOption(UINT32 Signature, UINT8 *Ptr, UINT32 Length)
{
  ACPI_SELECTED_TABLE *Selected = GetSelectedTableRecord();
  switch (GetReportMode()) {
  case ACPI_REPORT_EVERYTHING:
    break;
  case ACPI_REPORT_ONE_TABLE:
    // Matches by signature alone, so every table that shares it is printed, such as several SSDTs.
    if (Signature != Selected->Signature) {
      return FALSE;
    }
    Selected->Found = TRUE;
    break;
  case ACPI_REPORT_TABLE_LIST:
    // A count of zero marks the first table of the walk, which prints the heading once.
    if (mListedTableCount == 0) {
      PrintHighlighted(ATTRIBUTE_CYAN, GetHighlighting(), u"\nInstalled Table(s):\n");
    }
    mListedTableCount++;
    ConsolePrint(u"\t%4d. %c%c%c%c\n", mListedTableCount, ACPI_SIGNATURE_CHARS(Signature));
    return FALSE;
  case ACPI_REPORT_DUMP_FILE:
    if (Signature == Selected->Signature) {
      // Set before the file is written, so a failed write is not reported afterwards as a table
      // that was not found.
      Selected->Found = TRUE;
      DumpTableToBinFile(Ptr, Length);
    }
    return FALSE;
  default:
    return FALSE;
  }
  PrintHighlighted(ATTRIBUTE_LIGHT_BLUE, GetHighlighting(), u"\n\n --------------- %c%c%c%c Table --------------- \n\n",
                   ACPI_SIGNATURE_CHARS(Signature));
  return TRUE;
}

VOID EFIAPI DispatchAcpiTable(UINT8 *Ptr)
{
  if (mDispatchDepth >= MAX_DISPATCH_DEPTH) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Tables point to one another too deeply at 0x%p; the table is skipped.\n", Ptr);
    return;
  }
  // Raised only while the table and those below it are handled, so tables side by side do not add
  // up; only nesting does.
  mDispatchDepth++;
  DispatchTableAt(Ptr);
  mDispatchDepth--;
}

namespace {

VOID DispatchTableAt(UINT8 *Ptr)
{
  // The signature and length are needed to do anything with a table.
  const UINT64 Bound = AcpiMemoryBound(Ptr);
  // Four bytes of signature and four of length.
  if (Bound < 8) {
    CountAcpiError();
    ConsolePrint(u"ERROR: No table memory holds the table at 0x%p.\n", Ptr);
    return;
  }
  UINT8 *SignaturePtr = nullptr;
  UINT8 *LengthPtr = nullptr;
  UINT8 *RevisionPtr = nullptr;
  ReadAcpiHeaderFields(Ptr, &SignaturePtr, &LengthPtr, &RevisionPtr);
  const UINT32 Signature = AcpiRead32(SignaturePtr);
  const UINT32 Length = AcpiRead32(LengthPtr);
  // The revision is the byte at offset 8, so it takes a ninth readable byte; otherwise it counts
  // as 0.
  const UINT8 Revision = (RevisionPtr != NULL && Bound > 8) ? *RevisionPtr : 0;
  const BOOLEAN PastMemory = Length > Bound;
  // The cast loses nothing, since Bound is used only when it is below the 32-bit Length. A Length
  // of 0x3000 with 0x1000 bytes available gives 0x1000.
  const UINT32 Readable = PastMemory ? (UINT32)Bound : Length;

  const BOOLEAN Trace = ApplyReportOption(Signature, Ptr, Readable);
  // The bytes are dumped before the length is judged, so a malformed table can still be looked at.
  // Its length errors are counted only if it is being printed.
  if (Trace) {
    DumpTableBytes(Ptr, Readable);
    if (PastMemory) {
      CountAcpiError();
      ConsolePrint(u"ERROR: The %c%c%c%c table runs past the memory that holds it. Length = %d. Available = %d.\n",
                   ACPI_SIGNATURE_CHARS(Signature), Length, Readable);
    } else if (Length < ACPI_DESCRIPTION_HEADER_LENGTH) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid %c%c%c%c table length. Length = %d\n", ACPI_SIGNATURE_CHARS(Signature), Length);
    } else if (GetConsistencyChecks()) {
      // The result is not used: a table with a wrong sum still goes to its parser.
      CheckTableByteSum(TRUE, Ptr, Length);
    }
  }
  // Comes before the length test below and does not depend on the report mode, so a malformed or
  // unprinted table still counts as installed.
  if (GetMandatoryValidation()) {
    CountSbbrTable(Signature);
  }
  // A table shorter than its header or past its memory is only dumped.
  if (PastMemory || Length < ACPI_DESCRIPTION_HEADER_LENGTH) {
    return;
  }
  ACPI_TABLE_PARSER Parser = nullptr;
  if (!EFI_ERROR(FindTableParser(Signature, &Parser)) && Parser != NULL) {
    // Called with Trace off as well, so that the parser can pass on the tables it points to.
    Parser(Trace, Ptr, Length, Revision);
  } else if (Trace) {
    // Without a parser only the standard header is printed; the length test above has made sure
    // that all 36 bytes of it are there.
    PrintAcpiHeader(Ptr);
  }
}

} // namespace

EFI_STATUS EFIAPI WalkAcpiTables(EFI_SYSTEM_TABLE *SystemTable)
{
  mListedTableCount = 0;
  mDumpFileCount = 0;
  mDispatchDepth = 0;
  ResetAcpiErrorCount();
  ResetAcpiWarningCount();

  UINT8 *Rsdp = nullptr;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    // Only the entry for ACPI 2.0 and later is looked for, and the first match is used.
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiAcpi20TableGuid)) {
      Rsdp = (UINT8 *)SystemTable->ConfigurationTable[Index].VendorTable;
      break;
    }
  }
  if (Rsdp == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Failed to find ACPI Table Guid in System Configuration Table.\n");
    return EFI_NOT_FOUND;
  }

  // From here on, each return has to free the map.
  EFI_STATUS Status = LoadAcpiMemoryMap();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The root pointer's own length field ends at byte 24.
  const UINT64 Bound = AcpiMemoryBound(Rsdp);
  if (Bound < 24) {
    CountAcpiError();
    ConsolePrint(u"ERROR: No table memory holds the RSDP at 0x%p.\n", Rsdp);
    FreeAcpiMemoryMap();
    return EFI_NOT_FOUND;
  }
  const UINT8 RsdpRevision = Rsdp[15];
  // The length and the XSDT address exist in the root pointer only from revision 2 on.
  if (RsdpRevision < 2) {
    ConsolePrint(u"ERROR: RSDP version less than 2 is not supported.\n");
    FreeAcpiMemoryMap();
    return EFI_UNSUPPORTED;
  }
  // Must come before the root parser runs, as the tables are counted during that call.
  if (GetMandatoryValidation()) {
    ResetSbbrCounts();
  }
  UINT32 Length = AcpiRead32(Rsdp + 20);
  if (Length > Bound) {
    CountAcpiError();
    ConsolePrint(u"ERROR: The RSDP runs past the memory that holds it. Length = %d. Available = %d.\n", Length,
                 (UINT32)Bound);
    // Unlike other tables, which are skipped when they run past their memory, the root pointer is
    // still parsed with its length cut down, as the walk starts from it.
    Length = (UINT32)Bound;
  }
  // The root pointer lacks the standard header: its signature has eight characters and its length
  // is at byte 20. So it bypasses DispatchAcpiTable and is reported and looked up under the
  // four-character key RSDP.
  const BOOLEAN Trace = ApplyReportOption(ACPI_SIGNATURE('R', 'S', 'D', 'P'), Rsdp, Length);
  ACPI_TABLE_PARSER Parser = nullptr;
  Status = FindTableParser(ACPI_SIGNATURE('R', 'S', 'D', 'P'), &Parser);
  if (EFI_ERROR(Status) || Parser == NULL) {
    ConsolePrint(u"ERROR: No registered parser found for RSDP.\n");
    FreeAcpiMemoryMap();
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Parser(Trace, Rsdp, Length, RsdpRevision);
  // Tables are dispatched within the parser call above, and their bounds need the map until it
  // returns.
  FreeAcpiMemoryMap();

  if (GetMandatoryValidation()) {
    // Runs before the statistics, so missing tables are included in the error count.
    ValidateSbbrTables(GetMandatorySpecVersion());
  }

  const ACPI_REPORT_MODE Mode = GetReportMode();
  if (Mode == ACPI_REPORT_TABLE_LIST) {
    return EFI_SUCCESS;
  }
  // Found is set by ApplyReportOption during the walk. A table that is not there gives a message,
  // not a failure status.
  if ((Mode == ACPI_REPORT_ONE_TABLE || Mode == ACPI_REPORT_DUMP_FILE) && !GetSelectedTableRecord()->Found) {
    ConsolePrint(u"\nRequested ACPI Table not found.\n");
    return EFI_SUCCESS;
  }
  // Statistics follow only a printed report with consistency checks on.
  if (Mode == ACPI_REPORT_DUMP_FILE || !GetConsistencyChecks()) {
    return EFI_SUCCESS;
  }
  ConsolePrint(u"\nTable Statistics:\n");
  // Red is used only for a count other than zero.
  PrintHighlighted(ATTRIBUTE_RED, GetHighlighting() && GetAcpiErrorCount() != 0, u"\t%d Error(s)\n",
                   GetAcpiErrorCount());
  PrintHighlighted(ATTRIBUTE_RED, GetHighlighting() && GetAcpiWarningCount() != 0, u"\t%d Warning(s)\n",
                   GetAcpiWarningCount());
  return EFI_SUCCESS;
}
