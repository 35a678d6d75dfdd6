// smbiosview: the SMBIOS tables behind the SMBIOS and SMBIOS3 configuration tables, their
// statistics and structures, and the decoders of the structures' fields.
//
// Each table is read through a pool copy made when it is located, and only when the
// memory map holds the whole entry point and table; every walk stops at the copy's end.
#pragma once

#include "UefiShellDebug1CommandsLib.h"

#include <IndustryStandard/SmBios.h>
#include <Library/UefiLibPrint.h>

// Show levels.
inline constexpr UINT8 SHOW_NONE = 0;
inline constexpr UINT8 SHOW_OUTLINE = 1;
inline constexpr UINT8 SHOW_NORMAL = 2;
inline constexpr UINT8 SHOW_DETAIL = 3;
inline constexpr UINT8 SHOW_ALL = 4;

// FindStructureByHandle's result when no structure has the handle.
inline constexpr UINT16 DMI_INVALID_HANDLE = 0x83;

#pragma pack(push, 1)
struct SMBIOS_STRUCTURE_STAT {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT16 Addr; // offset from the table's start
  UINT16 Length;
};
#pragma pack(pop)

// One entry of a decoder's table: a key (a value, a range lo + 256 * hi, or a bit number)
// and its text.
struct SMBIOS_KEY_TEXT {
  UINT16 Key;
  const CHAR16 *Text;
};

// The version of the table being shown, for the structure printer's version tests.
extern UINT8 gSmbiosMajorVersion;
extern UINT8 gSmbiosMinorVersion;
// The show level; SHOW_DETAIL until a run with -a.
extern UINT8 gShowType;

SHELL_STATUS EFIAPI SmbiosViewCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// LibSmbiosView: locating the tables and walking their structures.
EFI_STATUS EFIAPI LocateSmbiosTable(VOID);
EFI_STATUS EFIAPI LocateSmbios3Table(VOID);
VOID EFIAPI ReleaseSmbiosTable(VOID);
VOID EFIAPI ReleaseSmbios3Table(VOID);
// The entry point copies; NULL when a table is absent or its memory is not mapped.
SMBIOS_TABLE_ENTRY_POINT *EFIAPI GetSmbiosEntryPoint(VOID);
SMBIOS_TABLE_3_0_ENTRY_POINT *EFIAPI GetSmbios3EntryPoint(VOID);
// The address a byte of a table copy has in the firmware's table.
UINT64 EFIAPI SmbiosTableAddressOf(const VOID *Copy);
// Cursor and string number: the string, NULL when the set ends first or the cursor lies
// in no table; 0xFFFF moves the cursor to the next structure.
CHAR8 *EFIAPI GetStructureString(UINT8 **Cursor, UINT16 StringNumber);
// The end of the table copy holding Structure (NULL when none does).
const UINT8 *EFIAPI SmbiosTableEndOf(const VOID *Structure);
int EFIAPI FindStructureByHandle(UINT16 *Handle, UINT8 **Structure, UINT16 *Length);
int EFIAPI FindStructure3ByHandle(UINT16 *Handle, UINT8 **Structure, UINT16 *Length);
EFI_STATUS EFIAPI MeasureSmbios3Table(const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINTN *StructureCount,
                                      UINTN *Size);
UINTN EFIAPI Smbios3StructureCount(VOID);
VOID EFIAPI CopyAnchorText(CHAR8 *Destination, const UINT8 *Source, UINTN Count);
// Uses the table copy Table of Size bytes at Address as the 2.x (or 3.0) table; for the
// structure walker's fuzz target and tests. FALSE when out of memory.
BOOLEAN EFIAPI UseSmbiosTableCopy(BOOLEAN Smbios3, const UINT8 *Table, UINTN Size, UINT64 Address);

// SmbiosView: entry points, statistics and the table views.
const CHAR16 *EFIAPI ShowLevelName(UINT8 Level);
EFI_STATUS EFIAPI BuildStatistics(VOID);
EFI_STATUS EFIAPI BuildStatistics3(VOID);
EFI_STATUS EFIAPI PrintStatistics(UINT8 Level);
EFI_STATUS EFIAPI PrintStatistics3(UINT8 Level);
VOID EFIAPI FreeStatistics(VOID);
EFI_STATUS EFIAPI ViewSmbiosTable(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN RandomView);
EFI_STATUS EFIAPI ViewSmbios3Table(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN RandomView);
VOID EFIAPI PrintEntryPoint(const SMBIOS_TABLE_ENTRY_POINT *EntryPoint, UINT8 Level);
VOID EFIAPI PrintEntryPoint3(const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint, UINT8 Level);

// PrintInfo: the decoded fields of one structure.
EFI_STATUS EFIAPI PrintStructureFields(UINT8 **Cursor, UINT8 Level);
// TRUE when the table's version is at least Major.Minor.
BOOLEAN EFIAPI SmbiosVersionAtLeast(UINT8 Major, UINT8 Minor);

// QueryTable: the key and bit tables and the decoders that only look them up.
VOID EFIAPI LookupKeyText(const SMBIOS_KEY_TEXT *Table, UINTN Count, UINT64 Value, CHAR16 *Buffer, UINTN BufferSize);
VOID EFIAPI PrintBitNames(const SMBIOS_KEY_TEXT *Table, UINTN Count, UINT64 Value);
// Text buffers of the key decoders: longer than the longest text and its line end.
inline constexpr UINTN SMBIOS_KEY_TEXT_BUFFER = 128;

// The table-driven decoders, by name; each (value, level).
enum class SMBIOS_TABLE_DECODER : UINT8 {
  SystemWakeupType,
  BaseBoardFeatureFlags,
  BaseBoardType,
  ChassisType,
  ChassisState,
  ChassisSecurityStatus,
  ProcessorType,
  ProcessorUpgrade,
  ProcessorCharacteristics,
  McErrorDetectMethod,
  McErrorCorrectCapability,
  McInterleaveSupport,
  McMemorySpeeds,
  MemoryModuleVoltage,
  MemoryModuleType,
  MemoryModuleErrorStatus,
  CacheSramType,
  CacheErrorCorrectingType,
  CacheSystemType,
  CacheAssociativity,
  PortConnectorType,
  PortType,
  SlotType,
  SlotDataBusWidth,
  SlotCurrentUsage,
  SlotLength,
  SlotCharacteristics1,
  SlotCharacteristics2,
  OnboardDeviceType,
  EventLogType,
  EventLogDataFormat,
  PostResultsFirst,
  PostResultsSecond,
  SystemManagementType,
  MemoryArrayLocation,
  MemoryArrayUse,
  MemoryArrayErrorCorrection,
  MemoryDeviceFormFactor,
  MemoryDeviceType,
  MemoryDeviceTypeDetail,
  MemoryTechnology,
  MemoryOperatingModes,
  MemoryErrorType,
  MemoryErrorGranularity,
  MemoryErrorOperation,
  PointingDeviceType,
  PointingDeviceInterface,
  BatteryChemistry,
  VoltageProbeStatus,
  VoltageProbeLocation,
  CoolingDeviceStatus,
  CoolingDeviceType,
  TemperatureProbeStatus,
  TemperatureProbeLocation,
  CurrentProbeStatus,
  CurrentProbeLocation,
  ManagementDeviceType,
  ManagementAddressType,
  MemoryChannelType,
  BmcInterfaceType,
  HostInterfaceType,
  ProcessorArchitecture,
  StructureType,
};
VOID EFIAPI DecodeField(SMBIOS_TABLE_DECODER Decoder, UINT64 Value, UINT8 Level);

// FieldDecoders: the hand-written decoders, and what they and the event log's share: a
// message of the package's strings, and a title followed by nothing (SHOW_NONE), the raw
// value (SHOW_OUTLINE, SHOW_NORMAL) or TRUE for the caller to print the decoded form.
VOID EFIAPI SmbiosMessage(EFI_STRING_ID Id);
BOOLEAN EFIAPI TitleAndRaw(EFI_STRING_ID Title, UINT64 Raw, UINT8 Level);
VOID EFIAPI PrintBiosCharacteristics(UINT64 Value, UINT8 Level);
VOID EFIAPI PrintBiosCharacteristicsExt1(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintBiosCharacteristicsExt2(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintProcessorFamily(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintProcessorFamily2(UINT16 Value, UINT8 Level);
VOID EFIAPI PrintProcessorVoltage(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintProcessorStatus(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintMaxMemoryModuleSize(UINT8 Size, UINT8 SlotCount, UINT8 Level);
VOID EFIAPI PrintMemoryModuleHandles(const UINT8 *Handles, UINT8 Count, UINT8 Level);
VOID EFIAPI PrintBankConnections(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintMemorySize(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintCacheConfiguration(UINT16 Value, UINT8 Level);
VOID EFIAPI PrintSlotId(UINT16 SlotId, UINT8 SlotType, UINT8 Level);
VOID EFIAPI PrintSbdsManufactureDate(UINT16 Value, UINT8 Level);
VOID EFIAPI PrintSystemResetCapabilities(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintHardwareSecuritySettings(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintOutOfBandConnections(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintSystemBootStatus(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintPowerSupplyCharacteristics(UINT16 Value, UINT8 Level);
VOID EFIAPI PrintTpmDeviceCharacteristics(UINT64 Value, UINT8 Level);

// EventLogInfo: the system event log.
VOID EFIAPI PrintLogAccessMethod(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintLogStatus(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintLogHeaderFormat(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintLogHeaderLength(UINT8 Value, UINT8 Level);
VOID EFIAPI PrintLogHeaderType1(const UINT8 *Header);
VOID EFIAPI PrintLogHeader(UINT8 Format, const UINT8 *Header);
// Data points at the record's format-type byte; Length bytes from there are the record's.
VOID EFIAPI PrintEventVariableData(UINT8 Type, const UINT8 *Data, UINTN Length);
VOID EFIAPI PrintEventLogRecords(const UINT8 *Base, UINT16 Length);
