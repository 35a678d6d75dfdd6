// The acpiview command library: its settings, the parser registry, the walk from the
// root pointer, the field-table interpreter with its counters and print routines, and
// the table parsers it reaches through the registry.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/FixedSettings.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Bit 1 of the shell's profile mask enables this library (as it does the Debug1 commands).
FIXED_SETTING_DEFAULT(UINT8, PcdShellProfileMask, 0xFF);

extern EFI_HII_HANDLE gAcpiViewHiiHandle;

#define ACPI_DESCRIPTION_HEADER_LENGTH 36
// A table signature as a UINT32 holding its four characters in memory order.
#define ACPI_SIGNATURE(A, B, C, D) ((UINT32)(A) | ((UINT32)(B) << 8) | ((UINT32)(C) << 16) | ((UINT32)(D) << 24))
#define ACPI_SIGNATURE_CHARS(Signature)                                                                                \
  (CHAR16)((Signature)&0xFF), (CHAR16)(((Signature) >> 8) & 0xFF), (CHAR16)(((Signature) >> 16) & 0xFF),               \
      (CHAR16)(((Signature) >> 24) & 0xFF)

// Settings of one command.
typedef UINT32 ACPI_REPORT_MODE;
inline constexpr ACPI_REPORT_MODE ACPI_REPORT_EVERYTHING = 0;
inline constexpr ACPI_REPORT_MODE ACPI_REPORT_ONE_TABLE = 1;
inline constexpr ACPI_REPORT_MODE ACPI_REPORT_TABLE_LIST = 2;
inline constexpr ACPI_REPORT_MODE ACPI_REPORT_DUMP_FILE = 3;

typedef struct {
  UINT32 Signature;
  const CHAR16 *Name;
  BOOLEAN Found;
} ACPI_SELECTED_TABLE;

// Characters of the "-s" value that name the probe and dump files.
inline constexpr UINTN MAX_TABLE_NAME_LENGTH = 128;
// Copies the first MAX_TABLE_NAME_LENGTH characters of Source into Name, which holds
// MAX_TABLE_NAME_LENGTH + 1 characters.
VOID EFIAPI CopyTableFileName(CHAR16 *Name, const CHAR16 *Source);

typedef struct {
  ACPI_REPORT_MODE ReportMode;
  ACPI_SELECTED_TABLE SelectedTable;
  BOOLEAN ConsistencyChecks;
  BOOLEAN ValidateMandatoryTables;
  UINTN MandatorySpecVersion;
  BOOLEAN Highlighting;
} ACPIVIEW_SETTINGS;

VOID EFIAPI ResetAcpiViewSettings(VOID);
ACPI_REPORT_MODE EFIAPI GetReportMode(VOID);
VOID EFIAPI SetReportMode(ACPI_REPORT_MODE Mode);
ACPI_SELECTED_TABLE *EFIAPI GetSelectedTableRecord(VOID);
VOID EFIAPI SelectTableByName(const CHAR16 *Name);
UINT32 EFIAPI SignatureFromName(const CHAR16 *Name);
BOOLEAN EFIAPI GetConsistencyChecks(VOID);
VOID EFIAPI SetConsistencyChecks(BOOLEAN Enable);
BOOLEAN EFIAPI GetMandatoryValidation(VOID);
VOID EFIAPI SetMandatoryValidation(BOOLEAN Enable);
UINTN EFIAPI GetMandatorySpecVersion(VOID);
VOID EFIAPI SetMandatorySpecVersion(UINTN Version);
BOOLEAN EFIAPI GetHighlighting(VOID);
VOID EFIAPI SetHighlighting(BOOLEAN Enable);

// Counters of one walk.
VOID EFIAPI ResetAcpiErrorCount(VOID);
VOID EFIAPI ResetAcpiWarningCount(VOID);
UINT32 EFIAPI GetAcpiErrorCount(VOID);
UINT32 EFIAPI GetAcpiWarningCount(VOID);
VOID EFIAPI CountAcpiError(VOID);
VOID EFIAPI CountAcpiWarning(VOID);

// The parser registry.
typedef VOID(EFIAPI *ACPI_TABLE_PARSER)(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);

typedef struct {
  UINT32 Signature;
  ACPI_TABLE_PARSER Parser;
} ACPI_PARSER_SLOT;

EFI_STATUS EFIAPI AddTableParser(UINT32 Signature, ACPI_TABLE_PARSER Parser);
EFI_STATUS EFIAPI FindTableParser(UINT32 Signature, ACPI_TABLE_PARSER *Parser);
EFI_STATUS EFIAPI AddBuiltInParsers(VOID);
// Empties the registry (unit tests fill it again).
VOID EFIAPI ResetTableParsers(VOID);

// The field-table interpreter.
typedef VOID(EFIAPI *FORMAT_FUNC)(const CHAR16 *Format, UINT8 *Ptr);
typedef VOID(EFIAPI *VALIDATE_FUNC)(UINT8 *Ptr, VOID *Context);

typedef struct {
  const CHAR16 *Name;
  UINT32 Length;
  UINT32 Offset;
  const CHAR16 *Format;
  FORMAT_FUNC PrintField;
  UINT8 **ItemPointer;
  VALIDATE_FUNC Validate;
  VOID *ValidateContext;
} ACPI_FIELD_ENTRY;

// Pointers to the fields of a standard description header (read them with AcpiRead*:
// tables need not be aligned).
typedef struct {
  UINT8 *Signature;
  UINT8 *Length;
  UINT8 *Revision;
  UINT8 *Checksum;
  UINT8 *OemId;
  UINT8 *OemTableId;
  UINT8 *OemRevision;
  UINT8 *CreatorId;
  UINT8 *CreatorRevision;
} ACPI_DESCRIPTION_HEADER_INFO;

// The nine header entries of a table whose fields land in Info.
#define PARSE_ACPI_HEADER(Info)                                                                                        \
  {u"Signature", 4, 0, nullptr, PrintChars4, &(Info)->Signature, nullptr, nullptr},                                    \
      {u"Length", 4, 4, u"%d", nullptr, &(Info)->Length, nullptr, nullptr},                                            \
      {u"Revision", 1, 8, u"%d", nullptr, &(Info)->Revision, nullptr, nullptr},                                        \
      {u"Checksum", 1, 9, u"0x%X", nullptr, &(Info)->Checksum, nullptr, nullptr},                                      \
      {u"Oem ID", 6, 10, nullptr, PrintChars6, &(Info)->OemId, nullptr, nullptr},                                      \
      {u"Oem Table ID", 8, 16, nullptr, PrintChars8, &(Info)->OemTableId, nullptr, nullptr},                           \
      {u"Oem Revision", 4, 24, u"0x%X", nullptr, &(Info)->OemRevision, nullptr, nullptr},                              \
      {u"Creator ID", 4, 28, nullptr, PrintChars4, &(Info)->CreatorId, nullptr, nullptr},                              \
  {                                                                                                                    \
    u"Creator Revision", 4, 32, u"0x%X", nullptr, &(Info)->CreatorRevision, nullptr, nullptr                           \
  }

UINT32 EFIAPI ParseAcpiFields(BOOLEAN Trace, UINT32 Indent, const CHAR8 *AsciiName, UINT8 *Ptr, UINT32 Length,
                              const ACPI_FIELD_ENTRY *FieldList, UINT32 FieldCount);
VOID EFIAPI PrintFieldLabel(UINT32 Indent, const CHAR16 *FieldName);
UINT32 EFIAPI PrintAcpiHeader(UINT8 *Ptr);
UINT32 EFIAPI ReadAcpiHeaderFields(UINT8 *Ptr, UINT8 **Signature, UINT8 **Length, UINT8 **Revision);
UINT32 EFIAPI ParseGasFields(UINT8 *Ptr, UINT32 Indent, UINT32 Length);
VOID EFIAPI PrintGasField(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintChars3(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintChars4(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintChars6(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintChars8(const CHAR16 *Format, UINT8 *Ptr);
VOID EFIAPI PrintChars12(const CHAR16 *Format, UINT8 *Ptr);
BOOLEAN EFIAPI CheckTableByteSum(BOOLEAN Log, UINT8 *Ptr, UINT32 Length);
VOID EFIAPI DumpTableBytes(UINT8 *Ptr, UINT32 Length);
// Prints Text in Attribute's foreground on the current background when highlighting is
// on; the attribute is restored afterwards.
VOID EFIAPI PrintHighlighted(UINTN Foreground, BOOLEAN Highlight, const CHAR16 *Format, ...);

// The walk.
EFI_STATUS EFIAPI WalkAcpiTables(EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI DispatchAcpiTable(UINT8 *Ptr);
BOOLEAN EFIAPI ApplyReportOption(UINT32 Signature, UINT8 *Ptr, UINT32 Length);
VOID EFIAPI DumpTableToBinFile(UINT8 *Ptr, UINT32 Length);
UINTN EFIAPI WriteBufferToNewFile(const CHAR16 *FileName, VOID *Buffer, UINTN BufferSize);
// Bytes readable from Ptr within the memory that holds it (0 outside every table
// memory of the map); during a walk only.
UINT64 EFIAPI AcpiMemoryBound(const UINT8 *Ptr);
// The walk's view of memory: the map read at its start, freed at its end. Without a
// map every address reads as unbounded (the parsers' own tests).
EFI_STATUS EFIAPI LoadAcpiMemoryMap(VOID);
VOID EFIAPI FreeAcpiMemoryMap(VOID);

// Mandatory tables.
VOID EFIAPI ResetSbbrCounts(VOID);
BOOLEAN EFIAPI CountSbbrTable(UINT32 Signature);
EFI_STATUS EFIAPI ValidateSbbrTables(UINTN Version);

// The command.
SHELL_STATUS EFIAPI AcpiViewCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI AcpiViewManFileName(VOID);
EFI_STATUS EFIAPI AcpiViewLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI AcpiViewLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Table parsers.
VOID EFIAPI RsdpTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI XsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI FadtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI FacsTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI DsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI SsdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI BgrtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI McfgTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI SpcrTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI MadtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI GtdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI Dbg2TableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI IortTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI PpttTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI SratTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);
VOID EFIAPI SlitTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision);

// Sub-structure printers of the parsers.
VOID EFIAPI PrintGtBlock(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintWatchdogTimer(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintDebugDeviceInfo(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintItsGroupNode(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintNamedComponentNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset);
VOID EFIAPI PrintRootComplexNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset);
VOID EFIAPI PrintSmmuV1V2Node(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset);
VOID EFIAPI PrintSmmuV3Node(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset);
VOID EFIAPI PrintPmcgNode(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount, UINT32 ArrayOffset);
VOID EFIAPI PrintIdMappings(UINT8 *Ptr, UINT32 Length, UINT32 MappingCount);
VOID EFIAPI PrintProcessorHierarchyNode(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintCacheTypeStructure(UINT8 *Ptr, UINT32 Length);
VOID EFIAPI PrintPpttIdStructure(UINT8 *Ptr, UINT32 Length);

// The XSDT's header fields as its parser stored them (the FADT parser compares them).
VOID EFIAPI GetXsdtHeaderItems(ACPI_DESCRIPTION_HEADER_INFO **Info);

// Little-endian reads from any address.
inline UINT16 AcpiRead16(const UINT8 *Ptr)
{
  return (UINT16)(Ptr[0] | (Ptr[1] << 8));
}
inline UINT32 AcpiRead32(const UINT8 *Ptr)
{
  return (UINT32)Ptr[0] | ((UINT32)Ptr[1] << 8) | ((UINT32)Ptr[2] << 16) | ((UINT32)Ptr[3] << 24);
}
inline UINT64 AcpiRead64(const UINT8 *Ptr)
{
  return (UINT64)AcpiRead32(Ptr) | ((UINT64)AcpiRead32(Ptr + 4) << 32);
}
