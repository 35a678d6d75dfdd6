// smbiosview: the handler, the entry point printers, the statistics list and the views of
// the 2.x and 3.0 tables.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

// Runs the smbiosview shell command: it parses the options, locates the 2.x and 3.0 SMBIOS tables,
// and prints either a list of structures or a dump of the ones asked for. The two table kinds
// share one flow, with the lookup, build, list and view functions of each passed in as pointers.
// For each table the structure list is built first, because the list printer reads what the
// builder left in file-level pointers. The view walks the table itself, taking one handle at a
// time from the lookup. The 2.x table goes first, and the 3.0 table follows only if that
// succeeded.
UINT8 gSmbiosMajorVersion = 0;
UINT8 gSmbiosMinorVersion = 0;
// Detail level handed to the views. The -a option raises it to SHOW_ALL, while -s does not use it
// and prints at SHOW_DETAIL.
UINT8 gShowType = SHOW_DETAIL;

namespace {

// Options given to the parser: -t and -h take a value, -s and -a stand alone. The entry with the
// null name ends the list and must stay last.
constexpr PARAM_DEFINITION mSmbiosViewParams[] = {
    {u"-t", PARAM_KIND_VALUE}, {u"-h", PARAM_KIND_VALUE}, {u"-s", PARAM_KIND_FLAG},
    {u"-a", PARAM_KIND_FLAG},  {nullptr, PARAM_KIND_END},
};

// Stands for "no type filter" in a query. Zero could not serve, since 0 is itself a structure type
// (BIOS information).
constexpr UINT8 TYPE_ANY = 0xFE;

// Lists owned by this file, one per table kind. NULL means not built; the builders allocate them
// and FreeStatistics releases them.
SMBIOS_STRUCTURE_STAT *mStatistics = nullptr;
SMBIOS_STRUCTURE_STAT *mStatistics3 = nullptr;

// Indexed directly by level, so the order must match the SHOW_ values, from SHOW_NONE at 0 to
// SHOW_ALL at 4.
constexpr const CHAR16 *mShowLevelNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL",
                                             u"SHOW_ALL"};

VOID PrintRule(UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    ConsolePrint(u"=");
  }
  ConsolePrint(u"\n");
}

// The statistics of the table whose lookup is Find, the walk from its first handle.
EFI_STATUS FillStatistics(SMBIOS_STRUCTURE_STAT **Statistics, UINTN Count,
                          int(EFIAPI *Find)(UINT16 *, UINT8 **, UINT16 *))
{
  // A list from an earlier build is released first, so building twice does not leak. The
  // replacement has one spare zeroed entry, which keeps the allocation size above zero even for a
  // table with no structures.
  if (*Statistics != NULL) {
    PoolFree(*Statistics);
    *Statistics = nullptr;
  }
  *Statistics = static_cast<SMBIOS_STRUCTURE_STAT *>(PoolAllocZeroed(sizeof(SMBIOS_STRUCTURE_STAT) * (Count + 1)));
  if (*Statistics == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_522, gShellDebug1HiiHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty table still counts as success and leaves a non-NULL list, which the printer tells
  // apart from a list that was not built.
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // Handle 0xFFFF is both the request for the first structure and the mark that the walk is over.
  // After this call Handle should name the first structure; if it is still 0xFFFF, the loop below
  // does not run.
  UINT16 Handle = 0xFFFF;
  Find(&Handle, nullptr, nullptr);
  UINT16 Offset = 0;
  // Two limits apply: Count protects the array bound, and 0xFFFF ends a walk that runs out sooner.
  // Entries not reached stay zeroed, and the function still returns success.
  for (UINTN Index = 0; Index < Count && Handle != 0xFFFF; Index++) {
    UINT8 *Structure = nullptr;
    UINT16 Length = 0;
    // The lookup reads the structure that Handle names and moves Handle on to the following one,
    // so the current handle has to be taken from the structure bytes, not from Handle.
    if (Find(&Handle, &Structure, &Length) != 0) {
      break;
    }
    SMBIOS_STRUCTURE_STAT &Entry = (*Statistics)[Index];
    Entry.Index = UINT16(Index + 1);
    Entry.Type = Structure[0];
    // The handle is stored low byte first at offsets 2 and 3 of the header: bytes 0x34, 0x12 give
    // 0x1234. Joining single bytes also avoids a 16-bit read from an address that may be
    // unaligned.
    Entry.Handle = UINT16(Structure[2] | (Structure[3] << 8));
    // Addr is an offset from the first structure, not a memory address. With lengths 0x20, 0x30
    // and 0x10 the entries get 0, 0x20 and 0x50.
    Entry.Addr = Offset;
    Entry.Length = Length;
    Offset = UINT16(Offset + Length);
  }
  return EFI_SUCCESS;
}

VOID PrintStatisticsLines(const SMBIOS_STRUCTURE_STAT *Statistics, UINTN Count, UINT8 Level)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    const SMBIOS_STRUCTURE_STAT &Entry = Statistics[Index];
    // The fields are widened to UINTN because they pass through a variable argument list, where
    // the argument width has to agree with the format string.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_514, gShellDebug1HiiHandle, UINTN(Entry.Index));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_515, gShellDebug1HiiHandle, UINTN(Entry.Type));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_516, gShellDebug1HiiHandle, UINTN(Entry.Handle));
    if (Level >= SHOW_DETAIL) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_517, gShellDebug1HiiHandle, UINTN(Entry.Addr));
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_518, gShellDebug1HiiHandle, UINTN(Entry.Length));
    }
    ConsolePrint(u"\n");
  }
}

// The entry point of a 2.x or 3.x table, then (from SHOW_NORMAL on) its statistics.
template <typename ENTRY_POINT>
EFI_STATUS PrintEntryAndStatistics(const ENTRY_POINT *Entry, VOID(EFIAPI *PrintEntry)(const ENTRY_POINT *, UINT8),
                                   const SMBIOS_STRUCTURE_STAT *Statistics, UINTN Count, UINT8 Level)
{
  // Entry is checked before anything is printed, so a missing table gives only the message and no
  // rule line.
  if (Entry == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_520, gShellDebug1HiiHandle);
    return EFI_UNSUPPORTED;
  }
  ConsolePrint(u"\n");
  PrintRule(60);
  PrintEntry(Entry, Level);
  // Below SHOW_NORMAL the list is not needed, so a list that was never built is no error at that
  // level.
  if (Level < SHOW_NORMAL) {
    return EFI_SUCCESS;
  }
  if (Statistics == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_523, gShellDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  PrintRule(60);
  PrintStatisticsLines(Statistics, Count, Level);
  return EFI_SUCCESS;
}

// Lookup and structure count of one table. Both must come from the same table, as Count is what
// bounds the walk made with Find.
struct TABLE_VIEW {
  int(EFIAPI *Find)(UINT16 *, UINT8 **, UINT16 *);
  UINTN Count;
};

// The query header and the structures of a view; EFI_ABORTED on a break in a walk.
EFI_STATUS ViewStructures(const TABLE_VIEW &View, UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN RandomView)
{
  // The header is printed before any lookup, so a query that matches nothing still shows what was
  // asked and returns EFI_SUCCESS.
  PrintRule(57);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_502, gShellDebug1HiiHandle);
  if (QueryType == TYPE_ANY) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_503, gShellDebug1HiiHandle);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_504, gShellDebug1HiiHandle, UINTN(QueryType));
  }
  if (RandomView) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_505, gShellDebug1HiiHandle);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_506, gShellDebug1HiiHandle, UINTN(QueryHandle));
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_507, gShellDebug1HiiHandle);
  ConsolePrint(u"%s\n\n", ShowLevelName(Level));

  UINT16 Handle = QueryHandle;
  // A start handle of 0xFFFF would mean "first structure" to the lookup, so it is kept out here
  // and the view shows the header alone.
  if (View.Count != 0 && Handle != 0xFFFF) {
    // Counter is one-based and counts structures visited, not structures printed. With Count 3 and
    // no filter it runs 1, 2, 3 and then stops at the check below, even if Handle still names
    // something.
    for (UINTN Counter = 1;; Counter++) {
      UINT8 *Structure = nullptr;
      UINT16 Length = 0;
      if (View.Find(&Handle, &Structure, &Length) != 0) {
        break;
      }
      // The filter skips only the printing; a structure of another type still advances Handle and
      // Counter.
      if (QueryType == TYPE_ANY || QueryType == Structure[0]) {
        ConsolePrint(u"\n");
        PrintRule(57);
        PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_508, gShellDebug1HiiHandle, UINTN(Structure[0]),
                        UINTN(Structure[2] | (Structure[3] << 8)));
        // Counter - 1 is the zero-based position in this walk. For a single handle query it is
        // therefore 0, wherever the structure lies in the table.
        PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_509, gShellDebug1HiiHandle, Counter - 1, UINTN(Length));
        PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_510, gShellDebug1HiiHandle,
                        reinterpret_cast<VOID *>(UINTN(SmbiosTableAddressOf(Structure))));
        DumpHexToConsole(0, 0, Length, Structure);
        if (Level != SHOW_NONE) {
          // The field printer takes the address of a pointer and so can move it; a copy keeps
          // Structure itself unchanged.
          UINT8 *Cursor = Structure;
          PrintStructureFields(&Cursor, Level);
          ConsolePrint(u"\n");
        }
      }
      // With RandomView FALSE the caller asked for one handle, so the walk ends after the first
      // structure instead of following Handle onward.
      if (!RandomView) {
        break;
      }
      // Polled once per structure, after its output, so a break never cuts a structure short.
      // RunTable turns EFI_ABORTED into SHELL_NOT_FOUND, which also keeps the 3.0 table from being
      // shown after a break in the 2.x one.
      if (IsBreakRequested()) {
        return EFI_ABORTED;
      }
      if (Counter >= View.Count || Handle == 0xFFFF) {
        break;
      }
    }
  }
  ConsolePrint(u"\n");
  PrintRule(57);
  return EFI_SUCCESS;
}

} // namespace

const CHAR16 *EFIAPI ShowLevelName(UINT8 Level)
{
  // Level is unsigned, so this upper bound is enough to keep the index inside the name table.
  if (Level > SHOW_ALL) {
    return u"Undefined type";
  }
  return mShowLevelNames[Level];
}

VOID EFIAPI FreeStatistics(VOID)
{
  // Pointers are cleared after the free, so the function can be called repeatedly and a later
  // print sees "not built" rather than a stale list.
  if (mStatistics != NULL) {
    PoolFree(mStatistics);
    mStatistics = nullptr;
  }
  if (mStatistics3 != NULL) {
    PoolFree(mStatistics3);
    mStatistics3 = nullptr;
  }
}

EFI_STATUS EFIAPI BuildStatistics(VOID)
{
  const SMBIOS_TABLE_ENTRY_POINT *Entry = GetSmbiosEntryPoint();
  if (Entry == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_520, gShellDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  // The anchor is compared as 4 raw bytes, since the field has no terminator. The check comes
  // before the structure count is used, because that count means nothing without a valid entry
  // point.
  if (CompareBuffer(Entry->AnchorString, "_SM_", 4) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_521, gShellDebug1HiiHandle);
    return EFI_INVALID_PARAMETER;
  }
  return FillStatistics(&mStatistics, Entry->NumberOfSmbiosStructures, FindStructureByHandle);
}

EFI_STATUS EFIAPI BuildStatistics3(VOID)
{
  const SMBIOS_TABLE_3_0_ENTRY_POINT *Entry = GetSmbios3EntryPoint();
  if (Entry == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_520, gShellDebug1HiiHandle);
    return EFI_NOT_FOUND;
  }
  if (CompareBuffer(Entry->AnchorString, "_SM3_", 5) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_521, gShellDebug1HiiHandle);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  UINTN Size = 0;
  // The 3.0 entry point holds no structure count, only a maximum size, so the table is measured to
  // get one. A measured size equal to the maximum passes; 0x900 bytes against a maximum of 0x800
  // is refused.
  if (EFI_ERROR(MeasureSmbios3Table(Entry, &Count, &Size)) || Size > Entry->TableMaximumSize) {
    return EFI_INVALID_PARAMETER;
  }
  return FillStatistics(&mStatistics3, Count, FindStructure3ByHandle);
}

EFI_STATUS EFIAPI PrintStatistics(UINT8 Level)
{
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  const SMBIOS_TABLE_ENTRY_POINT *Entry = GetSmbiosEntryPoint();
  // Prints the list left by BuildStatistics, which must have run first. The count is read only if
  // Entry exists; with NULL the shared printer reports the missing table.
  return PrintEntryAndStatistics(Entry, PrintEntryPoint, mStatistics,
                                 Entry != NULL ? Entry->NumberOfSmbiosStructures : 0, Level);
}

EFI_STATUS EFIAPI PrintStatistics3(UINT8 Level)
{
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  return PrintEntryAndStatistics(GetSmbios3EntryPoint(), PrintEntryPoint3, mStatistics3, Smbios3StructureCount(),
                                 Level);
}

VOID EFIAPI PrintEntryPoint(const SMBIOS_TABLE_ENTRY_POINT *EntryPoint, UINT8 Level)
{
  if (EntryPoint == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_127, gShellDebug1HiiHandle);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level >= SHOW_NORMAL) {
    CHAR8 Anchor[8];
    // The anchor field is bare characters without a terminator, so it is copied to a local buffer
    // before being printed as a string. The 8 bytes leave room for the 4 characters and a
    // terminator.
    CopyAnchorText(Anchor, EntryPoint->AnchorString, 4);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_128, gShellDebug1HiiHandle);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_137, gShellDebug1HiiHandle, Anchor);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_138, gShellDebug1HiiHandle,
                    UINTN(EntryPoint->EntryPointStructureChecksum));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_139, gShellDebug1HiiHandle, UINTN(EntryPoint->EntryPointLength));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_140, gShellDebug1HiiHandle, UINTN(EntryPoint->MajorVersion),
                    UINTN(EntryPoint->MinorVersion));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_132, gShellDebug1HiiHandle,
                    UINTN(EntryPoint->NumberOfSmbiosStructures));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_133, gShellDebug1HiiHandle, UINTN(EntryPoint->MaxStructureSize));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_134, gShellDebug1HiiHandle,
                    reinterpret_cast<VOID *>(UINTN(EntryPoint->TableAddress)));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_135, gShellDebug1HiiHandle, UINTN(EntryPoint->TableLength));
  }
  // Levels add up: SHOW_DETAIL prints this part after the SHOW_NORMAL part above, while
  // SHOW_OUTLINE prints neither and gives just the empty line.
  if (Level >= SHOW_DETAIL) {
    CHAR8 Anchor[8];
    CopyAnchorText(Anchor, EntryPoint->IntermediateAnchorString, 5);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_141, gShellDebug1HiiHandle, UINTN(EntryPoint->EntryPointRevision));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_130, gShellDebug1HiiHandle, UINTN(EntryPoint->SmbiosBcdRevision));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_143, gShellDebug1HiiHandle, Anchor);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_144, gShellDebug1HiiHandle,
                    UINTN(EntryPoint->IntermediateChecksum));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_142, gShellDebug1HiiHandle);
    // The size comes from sizeof on the field, which works only as long as FormattedArea is an
    // array inside the entry point and not a pointer.
    DumpHexToConsole(2, 0, sizeof(EntryPoint->FormattedArea), EntryPoint->FormattedArea);
  }
  ConsolePrint(u"\n");
}

VOID EFIAPI PrintEntryPoint3(const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINT8 Level)
{
  if (EntryPoint == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_127, gShellDebug1HiiHandle);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level >= SHOW_NORMAL) {
    CHAR8 Anchor[8];
    // The 3.0 anchor has 5 characters, one more than the 2.x anchor.
    CopyAnchorText(Anchor, EntryPoint->AnchorString, 5);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_129, gShellDebug1HiiHandle);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_137, gShellDebug1HiiHandle, Anchor);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_138, gShellDebug1HiiHandle,
                    UINTN(EntryPoint->EntryPointStructureChecksum));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_139, gShellDebug1HiiHandle, UINTN(EntryPoint->EntryPointLength));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_140, gShellDebug1HiiHandle, UINTN(EntryPoint->MajorVersion),
                    UINTN(EntryPoint->MinorVersion));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_131, gShellDebug1HiiHandle, UINTN(EntryPoint->DocRev));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_136, gShellDebug1HiiHandle, UINTN(EntryPoint->TableMaximumSize));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_134, gShellDebug1HiiHandle,
                    reinterpret_cast<VOID *>(UINTN(EntryPoint->TableAddress)));
  }
  if (Level >= SHOW_DETAIL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_141, gShellDebug1HiiHandle, UINTN(EntryPoint->EntryPointRevision));
  }
  ConsolePrint(u"\n");
}

EFI_STATUS EFIAPI ViewSmbiosTable(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN RandomView)
{
  const SMBIOS_TABLE_ENTRY_POINT *Entry = GetSmbiosEntryPoint();
  if (Entry == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_520, gShellDebug1HiiHandle);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CompareBuffer(Entry->AnchorString, "_SM_", 4) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  PrintEntryPoint(Entry, Level);
  // The version globals follow the table being viewed and are set before its structures are
  // printed. When both tables are shown, the 3.0 view replaces the 2.x values.
  gSmbiosMajorVersion = Entry->MajorVersion;
  gSmbiosMinorVersion = Entry->MinorVersion;
  return ViewStructures({FindStructureByHandle, Entry->NumberOfSmbiosStructures}, QueryType, QueryHandle, Level,
                        RandomView);
}

EFI_STATUS EFIAPI ViewSmbios3Table(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN RandomView)
{
  const SMBIOS_TABLE_3_0_ENTRY_POINT *Entry = GetSmbios3EntryPoint();
  if (Entry == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_520, gShellDebug1HiiHandle);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CompareBuffer(Entry->AnchorString, "_SM3_", 5) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  PrintEntryPoint3(Entry, Level);
  gSmbiosMajorVersion = Entry->MajorVersion;
  gSmbiosMinorVersion = Entry->MinorVersion;
  // The count comes from a helper, as the 3.0 entry point does not carry one, and it must describe
  // the same table that FindStructure3ByHandle walks.
  return ViewStructures({FindStructure3ByHandle, Smbios3StructureCount()}, QueryType, QueryHandle, Level, RandomView);
}

namespace {

// The 2.x or 3.0 part of a run: the first handle (or -h's), the statistics, then -s's
// list or the view. SHELL_NOT_FOUND when a step fails.
struct TABLE_RUN {
  // The four pointers must belong to the same table kind: Build fills the list that Statistics
  // prints, and Find supplies the handle from which View starts.
  int(EFIAPI *Find)(UINT16 *, UINT8 **, UINT16 *);
  EFI_STATUS(EFIAPI *Build)(VOID);
  EFI_STATUS(EFIAPI *Statistics)(UINT8);
  EFI_STATUS(EFIAPI *View)(UINT8, UINT16, UINT8, BOOLEAN);
};

SHELL_STATUS RunTable(const TABLE_RUN &Table, LIST_LINK *Package, UINT8 QueryType)
{
  // Build runs even when only a view is wanted, so a table with a bad anchor or size is refused
  // before any of it is shown.
  if (EFI_ERROR(Table.Build())) {
    return SHELL_NOT_FOUND;
  }
  UINT16 Handle = 0xFFFF;
  Table.Find(&Handle, nullptr, nullptr);
  BOOLEAN RandomView = TRUE;
  if (GetFlagPresent(Package, u"-h")) {
    // The value can be used without a NULL check because the command handler has already refused
    // -h without one. A handle given here limits the view to that one structure.
    Handle = UINT16(StringToUintn(GetFlagValue(Package, u"-h")));
    RandomView = FALSE;
  }
  const EFI_STATUS Status = GetFlagPresent(Package, u"-s") ? Table.Statistics(SHOW_DETAIL)
                                                           : Table.View(QueryType, Handle, gShowType, RandomView);
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI SmbiosViewCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  // Starts the run with no lists, so nothing built by an earlier call can be printed.
  FreeStatistics();

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // On a parse failure the parser supplies the exit code through Result, and the handler returns
  // before any table is located.
  if (!Debug1ParseLine(u"smbiosview", mSmbiosViewParams, &Package, &Result)) {
    return Result;
  }
  if (CountPositionalArgs(Package) > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"smbiosview");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  constexpr const CHAR16 *ValueFlags[] = {u"-t", u"-h"};
  for (const CHAR16 *Flag : ValueFlags) {
    // Options that need a value are checked up front, since the value is later converted to a
    // number with no further test.
    if (GetFlagPresent(Package, Flag) && GetFlagValue(Package, Flag) == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"smbiosview", Flag);
      FreeParsedLine(Package);
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINTN Options = 0;
  constexpr const CHAR16 *Flags[] = {u"-t", u"-h", u"-s", u"-a"};
  for (const CHAR16 *Flag : Flags) {
    Options += GetFlagPresent(Package, Flag) ? 1 : 0;
  }
  // The four options exclude each other: "-t 4 -h 1" counts 2 and is refused, as is "-a -s". With
  // none of them the view shows each structure at the default level.
  if (Options > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"smbiosview");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }

  // Both lookups are made before deciding, so a system with only one kind of table still works;
  // the error is for having neither.
  const BOOLEAN Has2x = !EFI_ERROR(LocateSmbiosTable());
  const BOOLEAN Has3x = !EFI_ERROR(LocateSmbios3Table());
  if (!Has2x && !Has3x) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_122, gShellDebug1HiiHandle);
    Result = SHELL_NOT_FOUND;
  } else {
    UINT8 QueryType = TYPE_ANY;
    if (GetFlagPresent(Package, u"-t")) {
      QueryType = UINT8(StringToUintn(GetFlagValue(Package, u"-t")));
    }
    if (GetFlagPresent(Package, u"-a")) {
      gShowType = SHOW_ALL;
    }
    if (Has2x) {
      Result = RunTable({FindStructureByHandle, BuildStatistics, PrintStatistics, ViewSmbiosTable}, Package, QueryType);
    }
    // Without a 2.x table, Result still holds its starting SHELL_SUCCESS, so the 3.0 part runs. If
    // the 2.x part failed, its error is kept as the exit code.
    if (Result == SHELL_SUCCESS && Has3x) {
      Result =
          RunTable({FindStructure3ByHandle, BuildStatistics3, PrintStatistics3, ViewSmbios3Table}, Package, QueryType);
    }
  }
  // Cleanup is shared by success and failure once the tables have been looked up. It has to come
  // after RunTable, which still reads options from Package and structures from the tables.
  FreeStatistics();
  FreeParsedLine(Package);
  ReleaseSmbiosTable();
  ReleaseSmbios3Table();
  return Result;
}
