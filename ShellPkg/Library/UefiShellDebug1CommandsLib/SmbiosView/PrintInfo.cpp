// The decoded fields of one SMBIOS structure, per type in the order of the type's layout.
// A field is read only when it ends inside the table; a field or list that would end past
// it is not printed.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

using enum SMBIOS_TABLE_DECODER;

struct STRUCTURE_VIEW {
  UINT8 **Cursor;
  UINT8 *Bytes;
  UINTN Room; // bytes from the structure's start to the table's end
  UINT8 Length;
  UINT8 Level;
};

BOOLEAN Inside(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width)
{
  return Offset <= View.Room && Width <= View.Room - Offset;
}

UINT64 Value(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width)
{
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    Result |= UINT64(View.Bytes[Offset + Index]) << (8 * Index);
  }
  return Result;
}

// The length gates: L > Offset.
BOOLEAN LongerThan(const STRUCTURE_VIEW &View, UINTN Offset)
{
  return View.Length > Offset;
}

VOID PrintStringField(const STRUCTURE_VIEW &View, UINTN Offset, const CHAR16 *Title)
{
  if (!Inside(View, Offset, 1)) {
    return;
  }
  const CHAR8 *Text = GetStructureString(View.Cursor, View.Bytes[Offset]);
  PrintFormatted(-1, -1, u"%s", Title);
  PrintFormatted(-1, -1, u": %a\n", Text != NULL ? Text : "");
}

VOID PrintHexField(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width, const CHAR16 *Title)
{
  if (!Inside(View, Offset, Width)) {
    return;
  }
  PrintFormatted(-1, -1, u"%s", Title);
  if (Width == 8) {
    PrintFormatted(-1, -1, u": 0x%lx\n", Value(View, Offset, Width));
  } else {
    PrintFormatted(-1, -1, u": 0x%x\n", UINTN(Value(View, Offset, Width)));
  }
}

VOID PrintUnsignedField(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width, const CHAR16 *Title)
{
  if (!Inside(View, Offset, Width)) {
    return;
  }
  PrintFormatted(-1, -1, u"%s", Title);
  PrintFormatted(-1, -1, u": %u\n", UINTN(Value(View, Offset, Width)));
}

VOID PrintDumpField(const STRUCTURE_VIEW &View, const CHAR16 *Title, UINTN Size, UINTN Offset)
{
  if (!Inside(View, Offset, Size)) {
    return;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_125, gShellDebug1HiiHandle);
  PrintFormatted(-1, -1, u"%s", Title);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_126, gShellDebug1HiiHandle, Size);
  DumpHexToConsole(0, 0, Size, View.Bytes + Offset);
}

VOID Decode(const STRUCTURE_VIEW &View, SMBIOS_TABLE_DECODER Decoder, UINTN Offset, UINTN Width = 1)
{
  if (Inside(View, Offset, Width)) {
    DecodeField(Decoder, Value(View, Offset, Width), View.Level);
  }
}

VOID Message(EFI_STRING_ID Id)
{
  PrintHiiMessage(-1, -1, nullptr, Id, gShellDebug1HiiHandle);
}

// Whole-byte helpers for the hand-written decoders.
#define FIELD_OR_RETURN(View, Offset, Width)                                                                           \
  if (!Inside(View, Offset, Width)) {                                                                                  \
    return EFI_SUCCESS;                                                                                                \
  }

EFI_STATUS PrintBiosInformation(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Vendor");
  PrintStringField(V, 5, u"BiosVersion");
  PrintHexField(V, 6, 2, u"BiosSegment");
  PrintStringField(V, 8, u"BiosReleaseDate");
  FIELD_OR_RETURN(V, 9, 1);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_432, gShellDebug1HiiHandle, UINTN(V.Bytes[9] + 1) * 64);
  FIELD_OR_RETURN(V, 10, 8);
  PrintBiosCharacteristics(Value(V, 10, 8), V.Level);
  if (LongerThan(V, 18) && Inside(V, 18, 1)) {
    PrintBiosCharacteristicsExt1(V.Bytes[18], V.Level);
  }
  if (LongerThan(V, 19) && Inside(V, 19, 1)) {
    PrintBiosCharacteristicsExt2(V.Bytes[19], V.Level);
  }
  if (SmbiosVersionAtLeast(2, 4) && LongerThan(V, 20)) {
    PrintUnsignedField(V, 20, 1, u"SystemBiosMajorRelease");
    PrintUnsignedField(V, 21, 1, u"SystemBiosMinorRelease");
    PrintUnsignedField(V, 22, 1, u"EmbeddedControllerFirmwareMajorRelease");
    PrintUnsignedField(V, 23, 1, u"EmbeddedControllerFirmwareMinorRelease");
  }
  if (!SmbiosVersionAtLeast(3, 1)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 24) && Inside(V, 24, 2)) {
    const UINTN Size = UINTN(Value(V, 24, 2));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_433, gShellDebug1HiiHandle, Size & 0x3FFF,
                    Size < 0x4000 ? u"MB" : u"GB");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintSystemInformation(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Manufacturer");
  PrintStringField(V, 5, u"ProductName");
  PrintStringField(V, 6, u"Version");
  PrintStringField(V, 7, u"SerialNumber");
  PrintDumpField(V, u"Uuid", 16, 8);
  Decode(V, SystemWakeupType, 24);
  if (!SmbiosVersionAtLeast(2, 4)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 25)) {
    PrintStringField(V, 25, u"SKUNumber");
    PrintStringField(V, 26, u"Family");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintBaseBoard(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Manufacturer");
  PrintStringField(V, 5, u"ProductName");
  PrintStringField(V, 6, u"Version");
  PrintStringField(V, 7, u"SerialNumber");
  if (LongerThan(V, 8)) {
    PrintStringField(V, 8, u"AssetTag");
    Decode(V, BaseBoardFeatureFlags, 9);
    PrintStringField(V, 10, u"LocationInChassis");
    PrintHexField(V, 11, 2, u"ChassisHandle");
    Decode(V, BaseBoardType, 13);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintChassis(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Manufacturer");
  PrintUnsignedField(V, 5, 1, u"Type");
  Decode(V, ChassisType, 5);
  PrintStringField(V, 6, u"Version");
  PrintStringField(V, 7, u"SerialNumber");
  PrintStringField(V, 8, u"AssetTag");
  constexpr struct {
    EFI_STRING_ID Title;
    UINTN Offset;
    SMBIOS_TABLE_DECODER Decoder;
  } States[] = {{STR_SMBIOSVIEW_147, 9, ChassisState},
                {STR_SMBIOSVIEW_148, 10, ChassisState},
                {STR_SMBIOSVIEW_149, 11, ChassisState},
                {STR_SMBIOSVIEW_150, 12, ChassisSecurityStatus}};
  for (const auto &State : States) {
    if (Inside(V, State.Offset, 1)) {
      Message(State.Title);
      Decode(V, State.Decoder, State.Offset);
    }
  }
  if (SmbiosVersionAtLeast(2, 3)) {
    if (LongerThan(V, 13)) {
      PrintDumpField(V, u"OemDefined", 4, 13);
    }
    if (LongerThan(V, 17)) {
      PrintUnsignedField(V, 17, 1, u"Height");
    }
    if (LongerThan(V, 18)) {
      PrintUnsignedField(V, 18, 1, u"NumberofPowerCords");
    }
  }
  if (!SmbiosVersionAtLeast(2, 7)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 19) && Inside(V, 19, 2)) {
    const UINTN SkuOffset = 21 + UINTN(V.Bytes[19]) * V.Bytes[20];
    if (SkuOffset < V.Length) {
      PrintStringField(V, SkuOffset, u"SKUNumber");
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintProcessor(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SocketDesignation");
  Decode(V, ProcessorType, 5);
  if (SmbiosVersionAtLeast(2, 6) && LongerThan(V, 40) && Inside(V, 40, 2) && V.Bytes[6] == 0xFE) {
    PrintProcessorFamily2(UINT16(Value(V, 40, 2)), V.Level);
  } else if (Inside(V, 6, 1)) {
    PrintProcessorFamily(V.Bytes[6], V.Level);
  }
  PrintStringField(V, 7, u"ProcessorManufacture");
  PrintDumpField(V, u"ProcessorId", 8, 8);
  PrintStringField(V, 16, u"ProcessorVersion");
  if (Inside(V, 17, 1)) {
    PrintProcessorVoltage(V.Bytes[17], V.Level);
  }
  PrintUnsignedField(V, 18, 2, u"ExternalClock");
  PrintUnsignedField(V, 20, 2, u"MaxSpeed");
  PrintUnsignedField(V, 22, 2, u"CurrentSpeed");
  if (Inside(V, 24, 1)) {
    PrintProcessorStatus(V.Bytes[24], V.Level);
  }
  Decode(V, ProcessorUpgrade, 25);
  PrintHexField(V, 26, 2, u"L1CacheHandle");
  PrintHexField(V, 28, 2, u"L2CacheHandle");
  PrintHexField(V, 30, 2, u"L3CacheHandle");
  if (SmbiosVersionAtLeast(2, 3) && LongerThan(V, 32)) {
    PrintStringField(V, 32, u"SerialNumber");
    PrintStringField(V, 33, u"AssetTag");
    PrintStringField(V, 34, u"PartNumber");
  }
  if (SmbiosVersionAtLeast(2, 5) && LongerThan(V, 35)) {
    PrintUnsignedField(V, 35, 1, u"CoreCount");
    PrintUnsignedField(V, 36, 1, u"EnabledCoreCount");
    PrintUnsignedField(V, 37, 1, u"ThreadCount");
    Decode(V, ProcessorCharacteristics, 38, 2);
  }
  if (gSmbiosMajorVersion >= 3 && LongerThan(V, 42)) {
    PrintUnsignedField(V, 42, 2, u"CoreCount2");
    PrintUnsignedField(V, 44, 2, u"EnabledCoreCount2");
    PrintUnsignedField(V, 46, 2, u"ThreadCount2");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryController(const STRUCTURE_VIEW &V)
{
  Decode(V, McErrorDetectMethod, 4);
  Decode(V, McErrorCorrectCapability, 5);
  if (Inside(V, 6, 1)) {
    Message(STR_SMBIOSVIEW_151);
    Decode(V, McInterleaveSupport, 6);
  }
  if (Inside(V, 7, 1)) {
    Message(STR_SMBIOSVIEW_152);
    Decode(V, McInterleaveSupport, 7);
  }
  FIELD_OR_RETURN(V, 14, 1);
  const UINT8 Slots = V.Bytes[14];
  PrintMaxMemoryModuleSize(V.Bytes[8], Slots, V.Level);
  Decode(V, McMemorySpeeds, 9, 2);
  Decode(V, MemoryModuleType, 11, 2);
  Decode(V, MemoryModuleVoltage, 13);
  PrintUnsignedField(V, 14, 1, u"AssociatedMemorySlotNum");
  FIELD_OR_RETURN(V, 15, 2 * UINTN(Slots));
  PrintMemoryModuleHandles(V.Bytes + 15, Slots, V.Level);
  Decode(V, McErrorCorrectCapability, 15 + 2 * UINTN(Slots));
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryModule(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SocketDesignation");
  FIELD_OR_RETURN(V, 5, 1);
  PrintBankConnections(V.Bytes[5], V.Level);
  PrintUnsignedField(V, 6, 1, u"CurrentSpeed");
  Decode(V, MemoryModuleType, 7, 2);
  FIELD_OR_RETURN(V, 9, 2);
  Message(STR_SMBIOSVIEW_153);
  PrintMemorySize(V.Bytes[9], V.Level);
  Message(STR_SMBIOSVIEW_154);
  PrintMemorySize(V.Bytes[10], V.Level);
  Decode(V, MemoryModuleErrorStatus, 11);
  return EFI_SUCCESS;
}

EFI_STATUS PrintCache(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SocketDesignation");
  FIELD_OR_RETURN(V, 5, 2);
  PrintCacheConfiguration(UINT16(Value(V, 5, 2)), V.Level);
  PrintHexField(V, 7, 2, u"MaximumCacheSize");
  PrintHexField(V, 9, 2, u"InstalledSize");
  PrintHexField(V, 11, 2, u"SupportedSRAMType");
  PrintHexField(V, 13, 2, u"CurrentSRAMType");
  Decode(V, CacheSramType, 13);
  PrintHexField(V, 15, 1, u"CacheSpeed");
  Decode(V, CacheErrorCorrectingType, 16);
  Decode(V, CacheSystemType, 17);
  Decode(V, CacheAssociativity, 18);
  if (SmbiosVersionAtLeast(3, 1) && LongerThan(V, 19)) {
    PrintHexField(V, 19, 4, u"MaximumCacheSize2");
    PrintHexField(V, 23, 4, u"InstalledSize2");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintPortConnector(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"InternalReferenceDesignator");
  if (Inside(V, 5, 1)) {
    ConsolePrint(u"Internal ");
    Decode(V, PortConnectorType, 5);
  }
  PrintStringField(V, 6, u"ExternalReferenceDesignator");
  if (Inside(V, 7, 1)) {
    Message(STR_SMBIOSVIEW_155);
    Decode(V, PortConnectorType, 7);
  }
  Decode(V, PortType, 8);
  return EFI_SUCCESS;
}

EFI_STATUS PrintSystemSlots(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SlotDesignation");
  Decode(V, SlotType, 5);
  Decode(V, SlotDataBusWidth, 6);
  Decode(V, SlotCurrentUsage, 7);
  Decode(V, SlotLength, 8);
  if (Inside(V, 9, 2)) {
    PrintSlotId(UINT16(Value(V, 9, 2)), V.Bytes[5], V.Level);
  }
  Decode(V, SlotCharacteristics1, 11);
  Decode(V, SlotCharacteristics2, 12);
  if (SmbiosVersionAtLeast(2, 6) && LongerThan(V, 13)) {
    PrintHexField(V, 13, 2, u"SegmentGroupNum");
    PrintHexField(V, 15, 1, u"BusNum");
    PrintHexField(V, 16, 1, u"DevFuncNum");
  }
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 17)) {
    PrintUnsignedField(V, 17, 1, u"DataBusWidth");
  }
  if (!LongerThan(V, 18) || !Inside(V, 18, 1)) {
    return EFI_SUCCESS;
  }
  PrintUnsignedField(V, 18, 1, u"PeerGroupingCount");
  for (UINTN Group = 1; Group <= V.Bytes[18]; Group++) {
    const UINTN Offset = 19 + 5 * (Group - 1);
    if (!Inside(V, Offset, 5)) {
      break;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_156, gShellDebug1HiiHandle, Group);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_157, gShellDebug1HiiHandle, UINTN(Value(V, Offset, 2)));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_158, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset + 2]));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_159, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset + 3]));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_160, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset + 4]));
  }
  return EFI_SUCCESS;
}

VOID PrintDeviceState(UINT8 TypeByte)
{
  ConsolePrint((TypeByte & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
}

EFI_STATUS PrintOnboardDevices(const STRUCTURE_VIEW &V)
{
  const UINTN Count = V.Length >= 6 ? (V.Length - 4) / 2 : 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Offset = 4 + 2 * Index;
    if (!Inside(V, Offset, 2)) {
      break;
    }
    PrintDeviceState(V.Bytes[Offset]);
    DecodeField(OnboardDeviceType, V.Bytes[Offset] & 0x7F, V.Level);
    Message(STR_SMBIOSVIEW_161);
    const CHAR8 *Text = GetStructureString(V.Cursor, V.Bytes[Offset + 1]);
    PrintFormatted(-1, -1, u"%a\n", Text != NULL ? Text : "");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintStringList(const STRUCTURE_VIEW &V)
{
  PrintUnsignedField(V, 4, 1, u"StringCount");
  FIELD_OR_RETURN(V, 4, 1);
  for (UINT16 Number = 1; Number <= V.Bytes[4]; Number++) {
    const CHAR8 *Text = GetStructureString(V.Cursor, Number);
    PrintFormatted(-1, -1, u"%a\n", Text != NULL ? Text : "");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintBiosLanguage(const STRUCTURE_VIEW &V)
{
  PrintUnsignedField(V, 4, 1, u"InstallableLanguages");
  PrintUnsignedField(V, 5, 1, u"Flags");
  PrintDumpField(V, u"Reserved", 15, 6);
  PrintStringField(V, 21, u"CurrentLanguages");
  return EFI_SUCCESS;
}

EFI_STATUS PrintGroupAssociations(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"GroupName");
  const UINTN Count = V.Length >= 5 ? (V.Length - 5) / 3 : 0;
  for (UINTN Item = 1; Item <= Count; Item++) {
    const UINTN Offset = 5 + 3 * (Item - 1);
    if (!Inside(V, Offset, 3)) {
      break;
    }
    PrintFormatted(-1, -1, u"ItemType %u: %u\n", Item, UINTN(V.Bytes[Offset]));
    PrintFormatted(-1, -1, u"ItemHandle %u: %u\n", Item, UINTN(Value(V, Offset + 1, 2)));
  }
  return EFI_SUCCESS;
}

// The log area of a memory-mapped log, read from a copy once the memory map holds it.
VOID PrintMappedEventLog(const STRUCTURE_VIEW &V)
{
  const UINT32 Address = UINT32(Value(V, 16, 4));
  const UINTN AreaLength = UINTN(Value(V, 4, 2));
  const UINTN HeaderStart = UINTN(Value(V, 6, 2));
  const UINTN DataStart = UINTN(Value(V, 8, 2));
  if (AreaLength != 0 && !IsMappedMemory(Address, AreaLength)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_519, gShellDebug1HiiHandle, UINTN(Address));
    return;
  }
  UINT8 *Area = static_cast<UINT8 *>(PoolAllocZeroed(AreaLength != 0 ? AreaLength : 1));
  if (Area == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_522, gShellDebug1HiiHandle);
    return;
  }
  if (AreaLength != 0) {
    ReadMappedMemory(Area, Address, AreaLength);
  }
  const BOOLEAN HeaderFits = HeaderStart <= AreaLength && AreaLength - HeaderStart >= 16;
  PrintLogHeader(V.Bytes[20], HeaderFits ? Area + HeaderStart : nullptr);
  if (DataStart < AreaLength) {
    PrintEventLogRecords(Area + DataStart, UINT16(AreaLength - DataStart));
  } else {
    PrintEventLogRecords(nullptr, 0);
  }
  PoolFree(Area);
}

EFI_STATUS PrintSystemEventLog(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 2, u"LogAreaLength");
  PrintHexField(V, 6, 2, u"LogHeaderStartOffset");
  PrintHexField(V, 8, 2, u"LogDataStartOffset");
  FIELD_OR_RETURN(V, 10, 1);
  PrintLogAccessMethod(V.Bytes[10], V.Level);
  PrintHexField(V, 16, 4, u"AccessMethodAddress");
  FIELD_OR_RETURN(V, 11, 1);
  PrintLogStatus(V.Bytes[11], V.Level);
  PrintHexField(V, 12, 4, u"LogChangeToken");
  FIELD_OR_RETURN(V, 20, 1);
  PrintLogHeaderFormat(V.Bytes[20], V.Level);
  PrintHexField(V, 21, 1, u"NumberOfSupportedLogTypeDescriptors");
  PrintHexField(V, 22, 1, u"LengthOfLogTypeDescriptor");
  FIELD_OR_RETURN(V, 22, 1);
  for (UINTN Index = 1; Index <= V.Bytes[21]; Index++) {
    const UINTN Offset = 23 + 2 * (Index - 1);
    if (!Inside(V, Offset, 2)) {
      break;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_162, gShellDebug1HiiHandle, Index);
    DecodeField(EventLogType, V.Bytes[Offset], V.Level);
    DecodeField(EventLogDataFormat, V.Bytes[Offset + 1], V.Level);
  }
  if (V.Level < SHOW_DETAIL) {
    return EFI_SUCCESS;
  }
  if (V.Bytes[10] != 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_163, gShellDebug1HiiHandle, UINTN(V.Bytes[10]));
    return EFI_UNSUPPORTED;
  }
  PrintMappedEventLog(V);
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryArray(const STRUCTURE_VIEW &V)
{
  Decode(V, MemoryArrayLocation, 4);
  Decode(V, MemoryArrayUse, 5);
  Decode(V, MemoryArrayErrorCorrection, 6);
  PrintHexField(V, 7, 4, u"MaximumCapacity");
  PrintHexField(V, 11, 2, u"MemoryErrorInformationHandle");
  PrintHexField(V, 13, 2, u"NumberOfMemoryDevices");
  if (SmbiosVersionAtLeast(2, 7) && LongerThan(V, 15)) {
    PrintHexField(V, 15, 8, u"ExtendedMaximumCapacity");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryDevice(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 2, u"MemoryArrayHandle");
  PrintHexField(V, 6, 2, u"MemoryErrorInformationHandle");
  PrintUnsignedField(V, 8, 2, u"TotalWidth");
  PrintUnsignedField(V, 10, 2, u"DataWidth");
  PrintUnsignedField(V, 12, 2, u"Size");
  Decode(V, MemoryDeviceFormFactor, 14);
  PrintHexField(V, 15, 1, u"DeviceSet");
  PrintStringField(V, 16, u"DeviceLocator");
  PrintStringField(V, 17, u"BankLocator");
  Decode(V, MemoryDeviceType, 18);
  Decode(V, MemoryDeviceTypeDetail, 19, 2);
  PrintHexField(V, 21, 2, u"Speed");
  PrintStringField(V, 23, u"Manufacturer");
  PrintStringField(V, 24, u"SerialNumber");
  PrintStringField(V, 25, u"AssetTag");
  PrintStringField(V, 26, u"PartNumber");
  if (SmbiosVersionAtLeast(2, 6) && LongerThan(V, 27)) {
    PrintHexField(V, 27, 1, u"Attributes");
  }
  if (SmbiosVersionAtLeast(2, 7) && LongerThan(V, 28)) {
    PrintUnsignedField(V, 28, 4, u"ExtendedSize");
    PrintUnsignedField(V, 32, 2, u"ConfiguredMemoryClockSpeed");
  }
  if (SmbiosVersionAtLeast(2, 8) && LongerThan(V, 34)) {
    PrintUnsignedField(V, 34, 2, u"MinimumVoltage");
    PrintUnsignedField(V, 36, 2, u"MaximumVoltage");
    PrintUnsignedField(V, 38, 2, u"ConfiguredVoltage");
  }
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 40)) {
    Decode(V, MemoryTechnology, 40);
    Decode(V, MemoryOperatingModes, 41, 2);
    PrintStringField(V, 43, u"FirwareVersion");
    PrintHexField(V, 44, 2, u"ModuleManufacturerID");
    PrintHexField(V, 46, 2, u"ModuleProductID");
    PrintHexField(V, 48, 2, u"MemorySubsystemControllerManufacturerID");
    PrintHexField(V, 50, 2, u"MemorySubsystemControllerProductID");
  }
  constexpr struct {
    UINTN Offset;
    const CHAR16 *Title;
  } Sizes[] = {{52, u"NonVolatileSize"}, {60, u"VolatileSize"}, {68, u"CacheSize"}, {76, u"LogicalSize"}};
  for (const auto &Size : Sizes) {
    if (LongerThan(V, Size.Offset)) {
      PrintHexField(V, Size.Offset, 8, Size.Title);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryError32(const STRUCTURE_VIEW &V)
{
  Decode(V, MemoryErrorType, 4);
  Decode(V, MemoryErrorGranularity, 5);
  Decode(V, MemoryErrorOperation, 6);
  PrintHexField(V, 7, 4, u"VendorSyndrome");
  PrintHexField(V, 11, 4, u"MemoryArrayErrorAddress");
  PrintHexField(V, 15, 4, u"DeviceErrorAddress");
  PrintHexField(V, 19, 4, u"ErrorResolution");
  return EFI_SUCCESS;
}

EFI_STATUS PrintArrayMappedAddress(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 4, u"StartingAddress");
  PrintHexField(V, 8, 4, u"EndingAddress");
  PrintHexField(V, 12, 2, u"MemoryArrayHandle");
  PrintHexField(V, 14, 1, u"PartitionWidth");
  if (SmbiosVersionAtLeast(2, 7) && LongerThan(V, 15)) {
    PrintHexField(V, 15, 8, u"ExtendedStartingAddress");
    PrintHexField(V, 23, 8, u"ExtendedEndingAddress");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintDeviceMappedAddress(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 4, u"StartingAddress");
  PrintHexField(V, 8, 4, u"EndingAddress");
  PrintHexField(V, 12, 2, u"MemoryDeviceHandle");
  PrintHexField(V, 14, 2, u"MemoryArrayMappedAddressHandle");
  PrintHexField(V, 16, 1, u"PartitionRowPosition");
  PrintHexField(V, 17, 1, u"InterleavePosition");
  PrintHexField(V, 18, 1, u"InterleavedDataDepth");
  if (SmbiosVersionAtLeast(2, 7) && LongerThan(V, 19)) {
    PrintHexField(V, 19, 8, u"ExtendedStartingAddress");
    PrintHexField(V, 27, 8, u"ExtendedEndingAddress");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintPointingDevice(const STRUCTURE_VIEW &V)
{
  Decode(V, PointingDeviceType, 4);
  Decode(V, PointingDeviceInterface, 5);
  PrintUnsignedField(V, 6, 1, u"NumberOfButtons");
  return EFI_SUCCESS;
}

EFI_STATUS PrintPortableBattery(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Location");
  PrintStringField(V, 5, u"Manufacturer");
  PrintStringField(V, 6, u"ManufactureDate");
  PrintStringField(V, 7, u"SerialNumber");
  PrintStringField(V, 8, u"DeviceName");
  Decode(V, BatteryChemistry, 9);
  PrintHexField(V, 10, 2, u"DeviceCapacity");
  PrintHexField(V, 12, 2, u"DesignVoltage");
  PrintStringField(V, 14, u"SBDSVersionNumber");
  PrintHexField(V, 15, 1, u"MaximumErrorInBatteryData");
  PrintHexField(V, 16, 2, u"SBDSSerialNumber");
  if (Inside(V, 18, 2)) {
    PrintSbdsManufactureDate(UINT16(Value(V, 18, 2)), V.Level);
  }
  PrintStringField(V, 20, u"SBDSDeviceChemistry");
  PrintHexField(V, 21, 1, u"DesignCapacityMultiplier");
  PrintHexField(V, 22, 4, u"OEMSpecific");
  return EFI_SUCCESS;
}

EFI_STATUS PrintSystemReset(const STRUCTURE_VIEW &V)
{
  if (Inside(V, 4, 1)) {
    PrintSystemResetCapabilities(V.Bytes[4], V.Level);
  }
  PrintHexField(V, 5, 2, u"ResetCount");
  PrintHexField(V, 7, 2, u"ResetLimit");
  PrintHexField(V, 9, 2, u"TimerInterval");
  PrintHexField(V, 11, 2, u"Timeout");
  return EFI_SUCCESS;
}

EFI_STATUS PrintHardwareSecurity(const STRUCTURE_VIEW &V)
{
  if (Inside(V, 4, 1)) {
    PrintHardwareSecuritySettings(V.Bytes[4], V.Level);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintSystemPowerControls(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 1, u"NextScheduledPowerOnMonth");
  PrintHexField(V, 5, 1, u"NextScheduledPowerOnDayOfMonth");
  PrintHexField(V, 6, 1, u"NextScheduledPowerOnHour");
  PrintHexField(V, 7, 1, u"NextScheduledPowerOnMinute");
  PrintHexField(V, 8, 1, u"NextScheduledPowerOnSecond");
  return EFI_SUCCESS;
}

VOID PrintProbeValues(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 6, 2, u"MaximumValue");
  PrintHexField(V, 8, 2, u"MinimumValue");
  PrintHexField(V, 10, 2, u"Resolution");
  PrintHexField(V, 12, 2, u"Tolerance");
  PrintHexField(V, 14, 2, u"Accuracy");
  PrintHexField(V, 16, 4, u"OEMDefined");
  PrintHexField(V, 20, 2, u"NominalValue");
}

EFI_STATUS PrintProbe(const STRUCTURE_VIEW &V, SMBIOS_TABLE_DECODER Status, SMBIOS_TABLE_DECODER Location)
{
  PrintStringField(V, 4, u"Description");
  Decode(V, Status, 5);
  Decode(V, Location, 5);
  PrintProbeValues(V);
  return EFI_SUCCESS;
}

EFI_STATUS PrintVoltageProbe(const STRUCTURE_VIEW &V)
{
  return PrintProbe(V, VoltageProbeStatus, VoltageProbeLocation);
}

EFI_STATUS PrintTemperatureProbe(const STRUCTURE_VIEW &V)
{
  return PrintProbe(V, TemperatureProbeStatus, TemperatureProbeLocation);
}

EFI_STATUS PrintCurrentProbe(const STRUCTURE_VIEW &V)
{
  return PrintProbe(V, CurrentProbeStatus, CurrentProbeLocation);
}

EFI_STATUS PrintCoolingDevice(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 2, u"TemperatureProbeHandle");
  Decode(V, CoolingDeviceStatus, 6);
  Decode(V, CoolingDeviceType, 6);
  PrintHexField(V, 7, 1, u"CoolingUnitGroup");
  PrintHexField(V, 8, 4, u"OEMDefined");
  PrintHexField(V, 12, 2, u"NominalSpeed");
  if (SmbiosVersionAtLeast(2, 7) && LongerThan(V, 14)) {
    PrintStringField(V, 14, u"Description");
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintOutOfBandAccess(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"ManufacturerName");
  if (Inside(V, 5, 1)) {
    PrintOutOfBandConnections(V.Bytes[5], V.Level);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintBisEntryPoint(const STRUCTURE_VIEW &)
{
  Message(STR_SMBIOSVIEW_164);
  return EFI_SUCCESS;
}

EFI_STATUS PrintSystemBoot(const STRUCTURE_VIEW &V)
{
  PrintDumpField(V, u"Reserved", 6, 4);
  if (Inside(V, 10, 1)) {
    PrintSystemBootStatus(V.Bytes[10], V.Level);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryError64(const STRUCTURE_VIEW &V)
{
  Decode(V, MemoryErrorType, 4);
  Decode(V, MemoryErrorGranularity, 5);
  Decode(V, MemoryErrorOperation, 6);
  PrintHexField(V, 7, 4, u"VendorSyndrome");
  PrintHexField(V, 11, 8, u"MemoryArrayErrorAddress");
  PrintHexField(V, 19, 8, u"DeviceErrorAddress");
  PrintHexField(V, 27, 4, u"ErrorResolution");
  return EFI_SUCCESS;
}

EFI_STATUS PrintManagementDevice(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Description");
  Decode(V, ManagementDeviceType, 5);
  PrintHexField(V, 6, 4, u"Address");
  Decode(V, ManagementAddressType, 10);
  return EFI_SUCCESS;
}

EFI_STATUS PrintManagementComponent(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"Description");
  PrintHexField(V, 5, 2, u"ManagementDeviceHandle");
  PrintHexField(V, 7, 2, u"ComponentHandle");
  PrintHexField(V, 9, 2, u"ThresholdHandle");
  return EFI_SUCCESS;
}

EFI_STATUS PrintManagementThreshold(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 2, u"LowerThresholdNonCritical");
  PrintHexField(V, 6, 2, u"UpperThresholdNonCritical");
  PrintHexField(V, 8, 2, u"LowerThresholdCritical");
  PrintHexField(V, 10, 2, u"UpperThresholdCritical");
  PrintHexField(V, 12, 2, u"LowerThresholdNonRecoverable");
  PrintHexField(V, 14, 2, u"UpperThresholdNonRecoverable");
  return EFI_SUCCESS;
}

EFI_STATUS PrintMemoryChannel(const STRUCTURE_VIEW &V)
{
  Decode(V, MemoryChannelType, 4);
  PrintHexField(V, 5, 1, u"MaximumChannelLoad");
  PrintHexField(V, 6, 1, u"MemoryDeviceCount");
  FIELD_OR_RETURN(V, 6, 1);
  for (UINTN Device = 1; Device <= V.Bytes[6]; Device++) {
    const UINTN Offset = 7 + 3 * (Device - 1);
    if (!Inside(V, Offset, 3)) {
      break;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_165, gShellDebug1HiiHandle, Device);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_166, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset]));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_167, gShellDebug1HiiHandle, UINTN(Value(V, Offset + 1, 2)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintIpmiDevice(const STRUCTURE_VIEW &V)
{
  Decode(V, BmcInterfaceType, 4);
  PrintHexField(V, 5, 1, u"IPMISpecificationRevision");
  PrintHexField(V, 6, 1, u"I2CSlaveAddress");
  PrintHexField(V, 7, 1, u"NVStorageDeviceAddress");
  PrintHexField(V, 8, 8, u"BaseAddress");
  return EFI_SUCCESS;
}

EFI_STATUS PrintPowerSupply(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 1, u"PowerUnitGroup");
  PrintStringField(V, 5, u"Location");
  PrintStringField(V, 6, u"DeviceName");
  PrintStringField(V, 7, u"Manufacturer");
  PrintStringField(V, 8, u"SerialNumber");
  PrintStringField(V, 9, u"AssetTagNumber");
  PrintStringField(V, 10, u"ModelPartNumber");
  PrintStringField(V, 11, u"RevisionLevel");
  PrintHexField(V, 12, 2, u"MaxPowerCapacity");
  if (Inside(V, 14, 2)) {
    PrintPowerSupplyCharacteristics(UINT16(Value(V, 14, 2)), V.Level);
  }
  PrintHexField(V, 16, 2, u"InputVoltageProbeHandle");
  PrintHexField(V, 18, 2, u"CoolingDeviceHandle");
  PrintHexField(V, 20, 2, u"InputCurrentProbeHandle");
  return EFI_SUCCESS;
}

// Type 40: entries as long as their first byte; one shorter than its 5-byte head, or
// ending past the table, ends the list.
EFI_STATUS PrintAdditionalInformation(const STRUCTURE_VIEW &V)
{
  PrintHexField(V, 4, 1, u"NumberOfAdditionalInformationEntries");
  FIELD_OR_RETURN(V, 4, 1);
  UINTN Offset = 5;
  for (UINTN Entry = 0; Entry < V.Bytes[4]; Entry++) {
    if (!Inside(V, Offset, 5) || V.Bytes[Offset] < 5 || !Inside(V, Offset, V.Bytes[Offset])) {
      break;
    }
    const UINTN EntryLength = V.Bytes[Offset];
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_511, gShellDebug1HiiHandle, EntryLength);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_512, gShellDebug1HiiHandle, UINTN(Value(V, Offset + 1, 2)));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_513, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset + 3]));
    PrintStringField(V, Offset + 4, u"String");
    PrintDumpField(V, u"Value", EntryLength - 5, Offset + 5);
    Offset += EntryLength;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrintOnboardDevicesExtended(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"ReferenceDesignation");
  FIELD_OR_RETURN(V, 5, 1);
  PrintDeviceState(V.Bytes[5]);
  DecodeField(OnboardDeviceType, V.Bytes[5] & 0x7F, V.Level);
  PrintHexField(V, 6, 1, u"DeviceTypeInstance");
  PrintHexField(V, 7, 2, u"SegmentGroupNum");
  PrintHexField(V, 9, 1, u"BusNum");
  PrintHexField(V, 10, 1, u"DevFuncNum");
  return EFI_SUCCESS;
}

EFI_STATUS PrintHostInterface(const STRUCTURE_VIEW &V)
{
  Decode(V, HostInterfaceType, 4);
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  PrintHexField(V, 5, 1, u"InterfaceTypeSpecificDataLength");
  FIELD_OR_RETURN(V, 5, 1);
  PrintDumpField(V, u"InterfaceTypeSpecificData", V.Bytes[5], 6);
  return EFI_SUCCESS;
}

EFI_STATUS PrintTpmDevice(const STRUCTURE_VIEW &V)
{
  PrintDumpField(V, u"VendorID", 4, 4);
  PrintHexField(V, 8, 1, u"MajorSpecVersion");
  PrintHexField(V, 9, 1, u"MinorSpecVersion");
  PrintHexField(V, 10, 4, u"FirmwareVersion1");
  PrintHexField(V, 14, 4, u"FirmwareVersion2");
  PrintStringField(V, 18, u"Description");
  if (Inside(V, 19, 8)) {
    PrintTpmDeviceCharacteristics(Value(V, 19, 8), V.Level);
  }
  PrintHexField(V, 27, 4, u"OemDefined");
  return EFI_SUCCESS;
}

EFI_STATUS PrintProcessorAdditionalInformation(const STRUCTURE_VIEW &V)
{
  Decode(V, ProcessorArchitecture, 7);
  return EFI_SUCCESS;
}

EFI_STATUS PrintInactive(const STRUCTURE_VIEW &)
{
  Message(STR_SMBIOSVIEW_168);
  return EFI_SUCCESS;
}

EFI_STATUS PrintEndOfTable(const STRUCTURE_VIEW &)
{
  Message(STR_SMBIOSVIEW_169);
  return EFI_SUCCESS;
}

struct STRUCTURE_PRINTER {
  UINT8 Type;
  EFI_STATUS (*Print)(const STRUCTURE_VIEW &View);
};

constexpr STRUCTURE_PRINTER mStructurePrinters[] = {
    {0, PrintBiosInformation},
    {1, PrintSystemInformation},
    {2, PrintBaseBoard},
    {3, PrintChassis},
    {4, PrintProcessor},
    {5, PrintMemoryController},
    {6, PrintMemoryModule},
    {7, PrintCache},
    {8, PrintPortConnector},
    {9, PrintSystemSlots},
    {10, PrintOnboardDevices},
    {11, PrintStringList},
    {12, PrintStringList},
    {13, PrintBiosLanguage},
    {14, PrintGroupAssociations},
    {15, PrintSystemEventLog},
    {16, PrintMemoryArray},
    {17, PrintMemoryDevice},
    {18, PrintMemoryError32},
    {19, PrintArrayMappedAddress},
    {20, PrintDeviceMappedAddress},
    {21, PrintPointingDevice},
    {22, PrintPortableBattery},
    {23, PrintSystemReset},
    {24, PrintHardwareSecurity},
    {25, PrintSystemPowerControls},
    {26, PrintVoltageProbe},
    {27, PrintCoolingDevice},
    {28, PrintTemperatureProbe},
    {29, PrintCurrentProbe},
    {30, PrintOutOfBandAccess},
    {31, PrintBisEntryPoint},
    {32, PrintSystemBoot},
    {33, PrintMemoryError64},
    {34, PrintManagementDevice},
    {35, PrintManagementComponent},
    {36, PrintManagementThreshold},
    {37, PrintMemoryChannel},
    {38, PrintIpmiDevice},
    {39, PrintPowerSupply},
    {40, PrintAdditionalInformation},
    {41, PrintOnboardDevicesExtended},
    {42, PrintHostInterface},
    {43, PrintTpmDevice},
    {44, PrintProcessorAdditionalInformation},
    {126, PrintInactive},
    {127, PrintEndOfTable},
};

} // namespace

BOOLEAN EFIAPI SmbiosVersionAtLeast(UINT8 Major, UINT8 Minor)
{
  return gSmbiosMajorVersion > Major || (gSmbiosMajorVersion == Major && gSmbiosMinorVersion >= Minor);
}

EFI_STATUS EFIAPI PrintStructureFields(UINT8 **Cursor, UINT8 Level)
{
  if (Cursor == NULL || *Cursor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  UINT8 *Structure = *Cursor;
  const UINT8 *End = SmbiosTableEndOf(Structure);
  if (End == NULL || End - Structure < INTN(sizeof(SMBIOS_STRUCTURE))) {
    return EFI_INVALID_PARAMETER;
  }
  const STRUCTURE_VIEW View = {Cursor, Structure, UINTN(End - Structure), Structure[1], Level};
  DecodeField(StructureType, Structure[0], SHOW_DETAIL);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_145, gShellDebug1HiiHandle, UINTN(Structure[1]));
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_146, gShellDebug1HiiHandle,
                  UINTN(Structure[2] | (Structure[3] << 8)));
  if (Level == SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  for (const STRUCTURE_PRINTER &Printer : mStructurePrinters) {
    if (Printer.Type == Structure[0]) {
      return Printer.Print(View);
    }
  }
  Message(STR_SMBIOSVIEW_170);
  return EFI_SUCCESS;
}
