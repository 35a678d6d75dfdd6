// The decoded fields of one SMBIOS structure, per type in the order of the type's layout.
// A field is read only when it ends inside the structure's formatted area (and so inside
// the table); a field or list that would end past it is not printed.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

using enum SMBIOS_TABLE_DECODER;

// What each printer gets in place of the raw pointer: PrintStructureFields builds it once per
// structure, and the helpers below read through it. Room is the smaller of Length and the bytes
// left in the table, so Room never exceeds Length.
struct STRUCTURE_VIEW {
  // The caller's cursor, kept because GetStructureString takes it, and not Bytes, to look up the
  // text of a string number.
  UINT8 **Cursor;
  UINT8 *Bytes;
  UINTN Room; // bytes of the formatted area that lie inside the table
  // The length the structure declares in its second byte. It may reach past the table's end, so it
  // tells which fields the structure claims to have, not which bytes may be read.
  UINT8 Length;
  // The detail level passed on to the decoders. PrintSystemEventLog also tests it before it reads
  // the log itself.
  UINT8 Level;
};

// Offset is compared first so that the subtraction cannot wrap, and no sum is formed that could
// overflow. With Room 20, Offset 19 and Width 2, 2 <= 1 fails and the field is left out. A width
// of 0 at Offset == Room passes.
BOOLEAN Inside(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width)
{
  return Offset <= View.Room && Width <= View.Room - Offset;
}

// Does no bounds check, so the caller must have passed Inside for the same range. Width may be at
// most 8, because a ninth byte would shift a 64-bit value by 64.
UINT64 Value(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width)
{
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    // Lowest byte first: bytes 34 12 give 0x1234. Reading byte by byte also means that fields at
    // odd offsets, such as the word at 5 in the cache structure, need no aligned access.
    Result |= UINT64(View.Bytes[Offset + Index]) << (8 * Index);
  }
  return Result;
}

// The length gates: L > Offset.
BOOLEAN LongerThan(const STRUCTURE_VIEW &View, UINTN Offset)
{
  // Tests the declared length and not Room, so a true result does not permit a read. Callers add
  // Inside or use a helper that checks it.
  return View.Length > Offset;
}

// The byte at Offset is a string number, not text, and GetStructureString turns it into the text.
// Inside covers that one byte; finding the string itself is left to the lookup.
VOID PrintStringField(const STRUCTURE_VIEW &View, UINTN Offset, const CHAR16 *Title)
{
  if (!Inside(View, Offset, 1)) {
    return;
  }
  const CHAR8 *Text = GetStructureString(View.Cursor, View.Bytes[Offset]);
  PrintFormatted(-1, -1, u"%s", Title);
  // A NULL result is replaced before it reaches %a, so a string that is not found still gets its
  // title and a line end.
  PrintFormatted(-1, -1, u": %a\n", Text != NULL ? Text : "");
}

// The range is checked before the title is printed, so a field that is cut off leaves no title
// without a value.
VOID PrintHexField(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width, const CHAR16 *Title)
{
  if (!Inside(View, Offset, Width)) {
    return;
  }
  PrintFormatted(-1, -1, u"%s", Title);
  // Eight-byte values need the long format. The cast to UINTN in the other branch would cut them
  // to 32 bits on a 32-bit platform.
  if (Width == 8) {
    PrintFormatted(-1, -1, u": 0x%lx\n", Value(View, Offset, Width));
  } else {
    PrintFormatted(-1, -1, u": 0x%x\n", UINTN(Value(View, Offset, Width)));
  }
}

// Has no long form like the one in PrintHexField, so it suits widths up to 4. The rows and calls
// here stay within that.
VOID PrintUnsignedField(const STRUCTURE_VIEW &View, UINTN Offset, UINTN Width, const CHAR16 *Title)
{
  if (!Inside(View, Offset, Width)) {
    return;
  }
  PrintFormatted(-1, -1, u"%s", Title);
  PrintFormatted(-1, -1, u": %u\n", UINTN(Value(View, Offset, Width)));
}

// Takes Size before Offset, the reverse of the other field helpers. Both are UINTN, so swapping
// them would still compile.
VOID PrintDumpField(const STRUCTURE_VIEW &View, const CHAR16 *Title, UINTN Size, UINTN Offset)
{
  if (!Inside(View, Offset, Size)) {
    return;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_125, gShellDebug1HiiHandle);
  PrintFormatted(-1, -1, u"%s", Title);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_126, gShellDebug1HiiHandle, Size);
  // Dumps the bytes in table order without assembling them into a number, so multi-byte parts
  // appear lowest byte first.
  DumpHexToConsole(0, 0, Size, View.Bytes + Offset);
}

// Prints no title of its own; callers whose decoder serves two fields print a label first. The
// value goes to DecodeField whole, so picking out bits is up to the decoder chosen.
VOID Decode(const STRUCTURE_VIEW &View, SMBIOS_TABLE_DECODER Decoder, UINTN Offset, UINTN Width = 1)
{
  if (Inside(View, Offset, Width)) {
    DecodeField(Decoder, Value(View, Offset, Width), View.Level);
  }
}

// One field of a structure's layout and how it prints.
enum class FIELD_FORM : UINT8 { String, Hex, Unsigned, Coded, Dump };

// Describes one field as constant data, so a plain layout needs no code. Offset and Width are
// single bytes, enough for a structure whose length is also one byte.
struct FIELD_ROW {
  FIELD_FORM Form;
  UINT8 Offset;
  UINT8 Width; // bytes of the value, or of the dump
  // Null for coded rows, which is harmless because PrintField does not pass a title to Decode.
  const CHAR16 *Title;
  // Read for coded rows alone; the other row builders leave it value-initialized.
  SMBIOS_TABLE_DECODER Decoder;
};

// Width is 1 because the formatted area holds just the string's number, however long the text is.
constexpr FIELD_ROW StringRow(UINT8 Offset, const CHAR16 *Title)
{
  return {FIELD_FORM::String, Offset, 1, Title, {}};
}

constexpr FIELD_ROW HexRow(UINT8 Offset, UINT8 Width, const CHAR16 *Title)
{
  return {FIELD_FORM::Hex, Offset, Width, Title, {}};
}

constexpr FIELD_ROW UnsignedRow(UINT8 Offset, UINT8 Width, const CHAR16 *Title)
{
  return {FIELD_FORM::Unsigned, Offset, Width, Title, {}};
}

// The default width suits one-byte codes. Wider bit fields must pass 2, or the decoder would see
// the low byte alone.
constexpr FIELD_ROW CodedRow(UINT8 Offset, SMBIOS_TABLE_DECODER Decoder, UINT8 Width = 1)
{
  return {FIELD_FORM::Coded, Offset, Width, nullptr, Decoder};
}

constexpr FIELD_ROW DumpRow(UINT8 Offset, UINT8 Size, const CHAR16 *Title)
{
  return {FIELD_FORM::Dump, Offset, Size, Title, {}};
}

// Adds no bounds check of its own, since each helper it calls makes one. A row past the end is
// skipped and the rows after it are still tried.
VOID PrintField(const STRUCTURE_VIEW &View, const FIELD_ROW &Row)
{
  switch (Row.Form) {
  case FIELD_FORM::String:
    PrintStringField(View, Row.Offset, Row.Title);
    return;
  case FIELD_FORM::Hex:
    PrintHexField(View, Row.Offset, Row.Width, Row.Title);
    return;
  case FIELD_FORM::Unsigned:
    PrintUnsignedField(View, Row.Offset, Row.Width, Row.Title);
    return;
  case FIELD_FORM::Coded:
    // Arguments are reordered here: Decode takes the decoder before the offset.
    Decode(View, Row.Decoder, Row.Offset, Row.Width);
    return;
  case FIELD_FORM::Dump:
    // A dump row keeps its size in Width, and PrintDumpField wants the size before the offset.
    PrintDumpField(View, Row.Title, Row.Width, Row.Offset);
    return;
  }
}

// Takes the array by reference so that Count is deduced. A bare pointer does not match, which is
// why PrintStructureFields loops over its table's rows itself.
template <UINTN Count> VOID PrintFields(const STRUCTURE_VIEW &View, const FIELD_ROW (&Rows)[Count])
{
  for (const FIELD_ROW &Row : Rows) {
    PrintField(View, Row);
  }
}

// Rows that version Major.Minor added: printed from tables of that version on whose
// structure reaches past the first row's offset.
template <UINTN Count>
VOID PrintAddedFields(const STRUCTURE_VIEW &View, UINT8 Major, UINT8 Minor, const FIELD_ROW (&Rows)[Count])
{
  // Rows[0] must be the row with the lowest offset, since it alone decides whether the group is
  // tried. Later rows are still checked one by one: with length 21, the BIOS release rows start at
  // 20, so the first prints and those at 21 to 23 are skipped.
  if (SmbiosVersionAtLeast(Major, Minor) && LongerThan(View, Rows[0].Offset)) {
    PrintFields(View, Rows);
  }
}

// Whole-byte helpers for the hand-written decoders.
#define FIELD_OR_RETURN(View, Offset, Width)                                                                           \
  if (!Inside(View, Offset, Width)) {                                                                                  \
    return EFI_SUCCESS;                                                                                                \
  }

// Ends at 8 because the next bytes need arithmetic or their own decoder, which
// PrintBiosInformation supplies.
constexpr FIELD_ROW mBiosFields[] = {StringRow(4, u"Vendor"), StringRow(5, u"BiosVersion"),
                                     HexRow(6, 2, u"BiosSegment"), StringRow(8, u"BiosReleaseDate")};
constexpr FIELD_ROW mBiosReleaseFields[] = {UnsignedRow(20, 1, u"SystemBiosMajorRelease"),
                                            UnsignedRow(21, 1, u"SystemBiosMinorRelease"),
                                            UnsignedRow(22, 1, u"EmbeddedControllerFirmwareMajorRelease"),
                                            UnsignedRow(23, 1, u"EmbeddedControllerFirmwareMinorRelease")};

// Rows cover the plain fields and code the rest, in offset order. A missing base field ends the
// printing with success, because a short structure is not an error here; the later extension bytes
// are tested one by one.
EFI_STATUS PrintBiosInformation(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mBiosFields);
  FIELD_OR_RETURN(V, 9, 1);
  // The byte counts 64 KB units less one, so 0x0F gives (15 + 1) * 64 = 1024. The sum is made as
  // an int, so 0xFF gives 16384 and does not wrap to 0.
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_432, gShellDebug1HiiHandle, UINTN(V.Bytes[9] + 1) * 64);
  FIELD_OR_RETURN(V, 10, 8);
  PrintBiosCharacteristics(Value(V, 10, 8), V.Level);
  // Each extension byte has its own test, so a structure that ends after the first still gets that
  // one printed.
  if (LongerThan(V, 18) && Inside(V, 18, 1)) {
    PrintBiosCharacteristicsExt1(V.Bytes[18], V.Level);
  }
  if (LongerThan(V, 19) && Inside(V, 19, 1)) {
    PrintBiosCharacteristicsExt2(V.Bytes[19], V.Level);
  }
  PrintAddedFields(V, 2, 4, mBiosReleaseFields);
  if (!SmbiosVersionAtLeast(3, 1)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 24) && Inside(V, 24, 2)) {
    const UINTN Size = UINTN(Value(V, 24, 2));
    // The low 14 bits hold the size and the bits above them the unit. 0x0020 prints as 32 MB;
    // 0x4010 is not below 0x4000, so it prints as 16 GB.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_433, gShellDebug1HiiHandle, Size & 0x3FFF,
                    Size < 0x4000 ? u"MB" : u"GB");
  }
  return EFI_SUCCESS;
}

// Manufacturer, product name, version and serial number at 4-7.
constexpr FIELD_ROW mProductFields[] = {StringRow(4, u"Manufacturer"), StringRow(5, u"ProductName"),
                                        StringRow(6, u"Version"), StringRow(7, u"SerialNumber")};
// The Uuid is dumped as 16 raw bytes, so it appears in table order and not in the grouped form
// with dashes.
constexpr FIELD_ROW mSystemFields[] = {DumpRow(8, 16, u"Uuid"), CodedRow(24, SystemWakeupType)};
constexpr FIELD_ROW mSystemFamilyFields[] = {StringRow(25, u"SKUNumber"), StringRow(26, u"Family")};

EFI_STATUS PrintSystemInformation(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mProductFields);
  PrintFields(V, mSystemFields);
  if (!SmbiosVersionAtLeast(2, 4)) {
    return EFI_SUCCESS;
  }
  // Tests the first of the two strings. If the structure ends at 26, SKUNumber prints and the
  // check inside PrintStringField drops Family.
  if (LongerThan(V, 25)) {
    PrintFields(V, mSystemFamilyFields);
  }
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mBaseBoardFields[] = {StringRow(8, u"AssetTag"), CodedRow(9, BaseBoardFeatureFlags),
                                          StringRow(10, u"LocationInChassis"), HexRow(11, 2, u"ChassisHandle"),
                                          CodedRow(13, BaseBoardType)};

// Nothing past the serial number is tried unless the declared length reaches offset 8; the rows
// then check themselves one by one.
EFI_STATUS PrintBaseBoard(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mProductFields);
  if (LongerThan(V, 8)) {
    PrintFields(V, mBaseBoardFields);
  }
  return EFI_SUCCESS;
}

// Byte 5 has two rows: the first shows the raw number, the second its decoded meaning.
constexpr FIELD_ROW mChassisFields[] = {StringRow(4, u"Manufacturer"), UnsignedRow(5, 1, u"Type"),
                                        CodedRow(5, ChassisType),      StringRow(6, u"Version"),
                                        StringRow(7, u"SerialNumber"), StringRow(8, u"AssetTag")};

EFI_STATUS PrintChassis(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mChassisFields);
  // Three of the four bytes use the same decoder, so each entry carries a label that tells its
  // output apart.
  constexpr struct {
    EFI_STRING_ID Title;
    UINTN Offset;
    SMBIOS_TABLE_DECODER Decoder;
  } States[] = {{STR_SMBIOSVIEW_147, 9, ChassisState},
                {STR_SMBIOSVIEW_148, 10, ChassisState},
                {STR_SMBIOSVIEW_149, 11, ChassisState},
                {STR_SMBIOSVIEW_150, 12, ChassisSecurityStatus}};
  for (const auto &State : States) {
    // Tested here although Decode tests it again, because otherwise the label would print for a
    // byte that is not there.
    if (Inside(V, State.Offset, 1)) {
      SmbiosMessage(State.Title);
      Decode(V, State.Decoder, State.Offset);
    }
  }
  if (SmbiosVersionAtLeast(2, 3)) {
    // The three fields are gated one by one, so a structure that ends after OemDefined still shows
    // it.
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
    // Bytes 19 and 20 hold the count and the size of the contained elements, which start at 21,
    // and the SKU number follows them. Two elements of three bytes put it at 21 + 2 * 3 = 27. The
    // product can reach 65025, so it is kept in UINTN and compared with the length before use.
    const UINTN SkuOffset = 21 + UINTN(V.Bytes[19]) * V.Bytes[20];
    if (SkuOffset < V.Length) {
      PrintStringField(V, SkuOffset, u"SKUNumber");
    }
  }
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mProcessorClockFields[] = {UnsignedRow(18, 2, u"ExternalClock"), UnsignedRow(20, 2, u"MaxSpeed"),
                                               UnsignedRow(22, 2, u"CurrentSpeed")};
constexpr FIELD_ROW mProcessorCacheFields[] = {CodedRow(25, ProcessorUpgrade), HexRow(26, 2, u"L1CacheHandle"),
                                               HexRow(28, 2, u"L2CacheHandle"), HexRow(30, 2, u"L3CacheHandle")};
constexpr FIELD_ROW mProcessorAssetFields[] = {StringRow(32, u"SerialNumber"), StringRow(33, u"AssetTag"),
                                               StringRow(34, u"PartNumber")};
// Characteristics is a two-byte bit field, hence the explicit width on its row.
constexpr FIELD_ROW mProcessorCoreFields[] = {UnsignedRow(35, 1, u"CoreCount"), UnsignedRow(36, 1, u"EnabledCoreCount"),
                                              UnsignedRow(37, 1, u"ThreadCount"),
                                              CodedRow(38, ProcessorCharacteristics, 2)};
// Two-byte forms of the counts at 35 to 37. Both sets print when present, so a count too large for
// one byte can be read here.
constexpr FIELD_ROW mProcessorCore2Fields[] = {
    UnsignedRow(42, 2, u"CoreCount2"), UnsignedRow(44, 2, u"EnabledCoreCount2"), UnsignedRow(46, 2, u"ThreadCount2")};

// Mixes single calls with row groups to keep the output in offset order. The exception is the
// two-byte family at 40, which takes the place of the byte at 6.
EFI_STATUS PrintProcessor(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SocketDesignation");
  Decode(V, ProcessorType, 5);
  // A family byte of 0xFE means that the real family is in the word at 40. Inside is tested before
  // Bytes[6] is read, and room for 40 and 41 implies room for 6. If the word is absent or the
  // version is older, the byte itself is decoded.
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
  PrintFields(V, mProcessorClockFields);
  if (Inside(V, 24, 1)) {
    PrintProcessorStatus(V.Bytes[24], V.Level);
  }
  PrintFields(V, mProcessorCacheFields);
  // Each later version's fields form a group of their own, so an older table or a shorter
  // structure stops at the right place.
  PrintAddedFields(V, 2, 3, mProcessorAssetFields);
  PrintAddedFields(V, 2, 5, mProcessorCoreFields);
  PrintAddedFields(V, 3, 0, mProcessorCore2Fields);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mMemoryControllerFields[] = {CodedRow(9, McMemorySpeeds, 2), CodedRow(11, MemoryModuleType, 2),
                                                 CodedRow(13, MemoryModuleVoltage),
                                                 UnsignedRow(14, 1, u"AssociatedMemorySlotNum")};

// The layout has a variable middle: the slot count at 14 sets how many handles follow at 15 and
// where the last byte lies.
EFI_STATUS PrintMemoryController(const STRUCTURE_VIEW &V)
{
  Decode(V, McErrorDetectMethod, 4);
  Decode(V, McErrorCorrectCapability, 5);
  // Bytes 6 and 7 go through the same decoder, so a label goes before each, printed when its byte
  // exists.
  if (Inside(V, 6, 1)) {
    SmbiosMessage(STR_SMBIOSVIEW_151);
    Decode(V, McInterleaveSupport, 6);
  }
  if (Inside(V, 7, 1)) {
    SmbiosMessage(STR_SMBIOSVIEW_152);
    Decode(V, McInterleaveSupport, 7);
  }
  // Covers the reads of both 8 and 14 below. The slot count is needed early, because the module
  // size at 8 is printed together with it.
  FIELD_OR_RETURN(V, 14, 1);
  const UINT8 Slots = V.Bytes[14];
  PrintMaxMemoryModuleSize(V.Bytes[8], Slots, V.Level);
  PrintFields(V, mMemoryControllerFields);
  // Each handle takes two bytes and the whole list must fit, or neither it nor the byte after it
  // is printed. Four slots use bytes 15 to 22. The width is formed in UINTN, so 255 slots give 510
  // without wrapping.
  FIELD_OR_RETURN(V, 15, 2 * UINTN(Slots));
  PrintMemoryModuleHandles(V.Bytes + 15, Slots, V.Level);
  // The enabled correction modes follow the handles directly: at 23 with four slots, at 15 with
  // none.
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
  // One check for both size bytes, so installed and enabled size appear together or not at all.
  FIELD_OR_RETURN(V, 9, 2);
  SmbiosMessage(STR_SMBIOSVIEW_153);
  PrintMemorySize(V.Bytes[9], V.Level);
  SmbiosMessage(STR_SMBIOSVIEW_154);
  PrintMemorySize(V.Bytes[10], V.Level);
  Decode(V, MemoryModuleErrorStatus, 11);
  return EFI_SUCCESS;
}

// The SRAM type at 13 has a raw row and a decoded row, while the supported types at 11 are shown
// as a raw value.
constexpr FIELD_ROW mCacheFields[] = {
    HexRow(7, 2, u"MaximumCacheSize"),      HexRow(9, 2, u"InstalledSize"), HexRow(11, 2, u"SupportedSRAMType"),
    HexRow(13, 2, u"CurrentSRAMType"),      CodedRow(13, CacheSramType),    HexRow(15, 1, u"CacheSpeed"),
    CodedRow(16, CacheErrorCorrectingType), CodedRow(17, CacheSystemType),  CodedRow(18, CacheAssociativity)};
// Four-byte versions of the sizes at 7 and 9, printed in addition to them.
constexpr FIELD_ROW mCacheSize2Fields[] = {HexRow(19, 4, u"MaximumCacheSize2"), HexRow(23, 4, u"InstalledSize2")};

EFI_STATUS PrintCache(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"SocketDesignation");
  FIELD_OR_RETURN(V, 5, 2);
  // The configuration word packs several settings, so it has its own printer and no row.
  PrintCacheConfiguration(UINT16(Value(V, 5, 2)), V.Level);
  PrintFields(V, mCacheFields);
  PrintAddedFields(V, 3, 1, mCacheSize2Fields);
  return EFI_SUCCESS;
}

EFI_STATUS PrintPortConnector(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"InternalReferenceDesignator");
  // Both connectors share one decoder, so each is labelled internal or external first, and a
  // missing byte leaves no label behind.
  if (Inside(V, 5, 1)) {
    ConsolePrint(u"Internal ");
    Decode(V, PortConnectorType, 5);
  }
  PrintStringField(V, 6, u"ExternalReferenceDesignator");
  if (Inside(V, 7, 1)) {
    SmbiosMessage(STR_SMBIOSVIEW_155);
    Decode(V, PortConnectorType, 7);
  }
  Decode(V, PortType, 8);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mSlotFields[] = {StringRow(4, u"SlotDesignation"), CodedRow(5, SlotType),
                                     CodedRow(6, SlotDataBusWidth), CodedRow(7, SlotCurrentUsage),
                                     CodedRow(8, SlotLength)};
constexpr FIELD_ROW mSlotCharacteristicsFields[] = {CodedRow(11, SlotCharacteristics1),
                                                    CodedRow(12, SlotCharacteristics2)};
constexpr FIELD_ROW mSlotAddressFields[] = {HexRow(13, 2, u"SegmentGroupNum"), HexRow(15, 1, u"BusNum"),
                                            HexRow(16, 1, u"DevFuncNum")};

EFI_STATUS PrintSystemSlots(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mSlotFields);
  if (Inside(V, 9, 2)) {
    // The slot type at 5 is passed along with the id at 9. It needs no check of its own, because
    // room for 9 and 10 implies room for 5.
    PrintSlotId(UINT16(Value(V, 9, 2)), V.Bytes[5], V.Level);
  }
  PrintFields(V, mSlotCharacteristicsFields);
  PrintAddedFields(V, 2, 6, mSlotAddressFields);
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 17)) {
    PrintUnsignedField(V, 17, 1, u"DataBusWidth");
  }
  // Byte 18 is read directly as the loop limit below, so it must lie inside the table and not just
  // inside the declared length.
  if (!LongerThan(V, 18) || !Inside(V, 18, 1)) {
    return EFI_SUCCESS;
  }
  PrintUnsignedField(V, 18, 1, u"PeerGroupingCount");
  for (UINTN Group = 1; Group <= V.Bytes[18]; Group++) {
    // Groups are five bytes each from 19, so group 2 starts at 24.
    const UINTN Offset = 19 + 5 * (Group - 1);
    // The count comes from the table and may promise more groups than the structure holds. The
    // first one that does not fit whole ends the list.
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

// Bit 7 of the type byte is the enabled flag. The callers mask it off with 0x7F before they decode
// the type: 0x83 is an enabled device of type 3.
VOID PrintDeviceState(UINT8 TypeByte)
{
  ConsolePrint((TypeByte & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
}

EFI_STATUS PrintOnboardDevices(const STRUCTURE_VIEW &V)
{
  // No count is stored, so it follows from the length: a length of 10 gives (10 - 4) / 2 = 3
  // devices, at 4, 6 and 8. The test for 6 matters because a length below 3 would give a negative
  // result that turns huge as UINTN.
  const UINTN Count = V.Length >= 6 ? (V.Length - 4) / 2 : 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINTN Offset = 4 + 2 * Index;
    // Count rests on the declared length, which may pass the table's end, so each pair is checked
    // again.
    if (!Inside(V, Offset, 2)) {
      break;
    }
    PrintDeviceState(V.Bytes[Offset]);
    DecodeField(OnboardDeviceType, V.Bytes[Offset] & 0x7F, V.Level);
    SmbiosMessage(STR_SMBIOSVIEW_161);
    const CHAR8 *Text = GetStructureString(V.Cursor, V.Bytes[Offset + 1]);
    PrintFormatted(-1, -1, u"%a\n", Text != NULL ? Text : "");
  }
  return EFI_SUCCESS;
}

// Serves types 11 and 12. The structure holds just the count; the texts are fetched by number,
// starting at 1.
EFI_STATUS PrintStringList(const STRUCTURE_VIEW &V)
{
  PrintUnsignedField(V, 4, 1, u"StringCount");
  FIELD_OR_RETURN(V, 4, 1);
  // Number is wider than the count byte on purpose. With a UINT8 and a count of 255 it would wrap
  // to 0 and the loop would not end.
  for (UINT16 Number = 1; Number <= V.Bytes[4]; Number++) {
    const CHAR8 *Text = GetStructureString(V.Cursor, Number);
    PrintFormatted(-1, -1, u"%a\n", Text != NULL ? Text : "");
  }
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mBiosLanguageFields[] = {UnsignedRow(4, 1, u"InstallableLanguages"), UnsignedRow(5, 1, u"Flags"),
                                             DumpRow(6, 15, u"Reserved"), StringRow(21, u"CurrentLanguages")};

EFI_STATUS PrintGroupAssociations(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"GroupName");
  // Items are three bytes from 5, so a length of 11 gives two, at 5 and 8. The length test keeps
  // the subtraction from going negative before it becomes UINTN.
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
  // The reads of bytes 4 to 20 here are unchecked. They rely on PrintSystemEventLog having
  // returned early unless byte 22 is inside.
  const UINT32 Address = UINT32(Value(V, 16, 4));
  const UINTN AreaLength = UINTN(Value(V, 4, 2));
  const UINTN HeaderStart = UINTN(Value(V, 6, 2));
  const UINTN DataStart = UINTN(Value(V, 8, 2));
  // The whole area must be mapped before anything is read from it. An empty area skips the test,
  // as nothing will be read.
  if (AreaLength != 0 && !IsMappedMemory(Address, AreaLength)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_519, gShellDebug1HiiHandle, UINTN(Address));
    return;
  }
  // An empty area still gets one byte, so that a NULL result means an allocation failure and not a
  // log of length 0.
  UINT8 *Area = static_cast<UINT8 *>(PoolAllocZeroed(AreaLength != 0 ? AreaLength : 1));
  if (Area == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_522, gShellDebug1HiiHandle);
    return;
  }
  if (AreaLength != 0) {
    ReadMappedMemory(Area, Address, AreaLength);
  }
  // The first comparison keeps the subtraction from wrapping when the header starts past the area.
  // The header printer gets a pointer only if 16 bytes remain from the start, and otherwise null.
  const BOOLEAN HeaderFits = HeaderStart <= AreaLength && AreaLength - HeaderStart >= 16;
  PrintLogHeader(V.Bytes[20], HeaderFits ? Area + HeaderStart : nullptr);
  if (DataStart < AreaLength) {
    // The cast loses nothing, since AreaLength comes from a two-byte field. A length of 0x1000
    // with data at 0x10 leaves 0xFF0 bytes of records.
    PrintEventLogRecords(Area + DataStart, UINT16(AreaLength - DataStart));
  } else {
    // Data that starts at or past the end of the area is handed over as an empty list, so the
    // record printer is still called.
    PrintEventLogRecords(nullptr, 0);
  }
  // Header and records are both pointers into this one copy, so it may be freed only after both
  // printers have returned.
  PoolFree(Area);
}

constexpr FIELD_ROW mEventLogAreaFields[] = {HexRow(4, 2, u"LogAreaLength"), HexRow(6, 2, u"LogHeaderStartOffset"),
                                             HexRow(8, 2, u"LogDataStartOffset")};
constexpr FIELD_ROW mEventLogTypeFields[] = {HexRow(21, 1, u"NumberOfSupportedLogTypeDescriptors"),
                                             HexRow(22, 1, u"LengthOfLogTypeDescriptor")};

// Prints the description first and then, at full detail, the log it describes. Fields do not come
// out in offset order: the address at 16 goes next to its access method at 10. So each check
// covers the reads just after it.
EFI_STATUS PrintSystemEventLog(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mEventLogAreaFields);
  FIELD_OR_RETURN(V, 10, 1);
  PrintLogAccessMethod(V.Bytes[10], V.Level);
  PrintHexField(V, 16, 4, u"AccessMethodAddress");
  FIELD_OR_RETURN(V, 11, 1);
  PrintLogStatus(V.Bytes[11], V.Level);
  PrintHexField(V, 12, 4, u"LogChangeToken");
  FIELD_OR_RETURN(V, 20, 1);
  PrintLogHeaderFormat(V.Bytes[20], V.Level);
  PrintFields(V, mEventLogTypeFields);
  // Also covers byte 21, the loop limit, and the lower offsets that PrintMappedEventLog reads.
  FIELD_OR_RETURN(V, 22, 1);
  for (UINTN Index = 1; Index <= V.Bytes[21]; Index++) {
    // Type and format are one byte each, so the pairs start at 23, 25, 27 and so on. One that does
    // not fit ends the list.
    const UINTN Offset = 23 + 2 * (Index - 1);
    if (!Inside(V, Offset, 2)) {
      break;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_162, gShellDebug1HiiHandle, Index);
    DecodeField(EventLogType, V.Bytes[Offset], V.Level);
    DecodeField(EventLogDataFormat, V.Bytes[Offset + 1], V.Level);
  }
  // Below full detail the memory outside the table is not touched.
  if (V.Level < SHOW_DETAIL) {
    return EFI_SUCCESS;
  }
  if (V.Bytes[10] != 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_163, gShellDebug1HiiHandle, UINTN(V.Bytes[10]));
    // The one result other than success that a printer here gives. The fields above have been
    // printed by then.
    return EFI_UNSUPPORTED;
  }
  PrintMappedEventLog(V);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mMemoryArrayFields[] = {CodedRow(4, MemoryArrayLocation),
                                            CodedRow(5, MemoryArrayUse),
                                            CodedRow(6, MemoryArrayErrorCorrection),
                                            HexRow(7, 4, u"MaximumCapacity"),
                                            HexRow(11, 2, u"MemoryErrorInformationHandle"),
                                            HexRow(13, 2, u"NumberOfMemoryDevices")};
// The eight-byte capacity prints next to the four-byte one at 7, and neither replaces the other.
constexpr FIELD_ROW mMemoryArrayExtendedFields[] = {HexRow(15, 8, u"ExtendedMaximumCapacity")};

EFI_STATUS PrintMemoryArray(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mMemoryArrayFields);
  PrintAddedFields(V, 2, 7, mMemoryArrayExtendedFields);
  return EFI_SUCCESS;
}

// Size at 12 is shown as the stored number, without turning it into a unit. ExtendedSize at 28 is
// printed separately by the 2.7 group.
constexpr FIELD_ROW mMemoryDeviceFields[] = {
    HexRow(4, 2, u"MemoryArrayHandle"),
    HexRow(6, 2, u"MemoryErrorInformationHandle"),
    UnsignedRow(8, 2, u"TotalWidth"),
    UnsignedRow(10, 2, u"DataWidth"),
    UnsignedRow(12, 2, u"Size"),
    CodedRow(14, MemoryDeviceFormFactor),
    HexRow(15, 1, u"DeviceSet"),
    StringRow(16, u"DeviceLocator"),
    StringRow(17, u"BankLocator"),
    CodedRow(18, MemoryDeviceType),
    CodedRow(19, MemoryDeviceTypeDetail, 2),
    HexRow(21, 2, u"Speed"),
    StringRow(23, u"Manufacturer"),
    StringRow(24, u"SerialNumber"),
    StringRow(25, u"AssetTag"),
    StringRow(26, u"PartNumber"),
};
constexpr FIELD_ROW mMemoryDeviceAttributeFields[] = {HexRow(27, 1, u"Attributes")};
constexpr FIELD_ROW mMemoryDeviceSpeedFields[] = {UnsignedRow(28, 4, u"ExtendedSize"),
                                                  UnsignedRow(32, 2, u"ConfiguredMemoryClockSpeed")};
constexpr FIELD_ROW mMemoryDeviceVoltageFields[] = {UnsignedRow(34, 2, u"MinimumVoltage"),
                                                    UnsignedRow(36, 2, u"MaximumVoltage"),
                                                    UnsignedRow(38, 2, u"ConfiguredVoltage")};
constexpr FIELD_ROW mMemoryDeviceModuleFields[] = {CodedRow(40, MemoryTechnology),
                                                   CodedRow(41, MemoryOperatingModes, 2),
                                                   StringRow(43, u"FirwareVersion"),
                                                   HexRow(44, 2, u"ModuleManufacturerID"),
                                                   HexRow(46, 2, u"ModuleProductID"),
                                                   HexRow(48, 2, u"MemorySubsystemControllerManufacturerID"),
                                                   HexRow(50, 2, u"MemorySubsystemControllerProductID")};

// The fields grew over several versions, and each group has its own version and length test. An
// old table shows the base rows, a newer one adds groups in offset order.
EFI_STATUS PrintMemoryDevice(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mMemoryDeviceFields);
  PrintAddedFields(V, 2, 6, mMemoryDeviceAttributeFields);
  PrintAddedFields(V, 2, 7, mMemoryDeviceSpeedFields);
  PrintAddedFields(V, 2, 8, mMemoryDeviceVoltageFields);
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  if (LongerThan(V, 40)) {
    PrintFields(V, mMemoryDeviceModuleFields);
  }
  // Four eight-byte sizes in a row from 52, each gated alone, so a structure may end between any
  // two of them.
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

// Differs from mMemoryError64Fields in its four-byte addresses, which put ErrorResolution at 19
// and not at 27.
constexpr FIELD_ROW mMemoryError32Fields[] = {
    CodedRow(4, MemoryErrorType),     CodedRow(5, MemoryErrorGranularity),       CodedRow(6, MemoryErrorOperation),
    HexRow(7, 4, u"VendorSyndrome"),  HexRow(11, 4, u"MemoryArrayErrorAddress"), HexRow(15, 4, u"DeviceErrorAddress"),
    HexRow(19, 4, u"ErrorResolution")};

constexpr FIELD_ROW mArrayMappedFields[] = {HexRow(4, 4, u"StartingAddress"), HexRow(8, 4, u"EndingAddress"),
                                            HexRow(12, 2, u"MemoryArrayHandle"), HexRow(14, 1, u"PartitionWidth")};
// Full eight-byte addresses that print in addition to the four-byte pair at 4 and 8.
constexpr FIELD_ROW mArrayMappedExtendedFields[] = {HexRow(15, 8, u"ExtendedStartingAddress"),
                                                    HexRow(23, 8, u"ExtendedEndingAddress")};

EFI_STATUS PrintArrayMappedAddress(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mArrayMappedFields);
  PrintAddedFields(V, 2, 7, mArrayMappedExtendedFields);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mDeviceMappedFields[] = {
    HexRow(4, 4, u"StartingAddress"),       HexRow(8, 4, u"EndingAddress"),
    HexRow(12, 2, u"MemoryDeviceHandle"),   HexRow(14, 2, u"MemoryArrayMappedAddressHandle"),
    HexRow(16, 1, u"PartitionRowPosition"), HexRow(17, 1, u"InterleavePosition"),
    HexRow(18, 1, u"InterleavedDataDepth")};
// Starts at 19, as this layout has more single-byte fields before it than the array form, where
// the same pair starts at 15.
constexpr FIELD_ROW mDeviceMappedExtendedFields[] = {HexRow(19, 8, u"ExtendedStartingAddress"),
                                                     HexRow(27, 8, u"ExtendedEndingAddress")};

EFI_STATUS PrintDeviceMappedAddress(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mDeviceMappedFields);
  PrintAddedFields(V, 2, 7, mDeviceMappedExtendedFields);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mPointingDeviceFields[] = {CodedRow(4, PointingDeviceType), CodedRow(5, PointingDeviceInterface),
                                               UnsignedRow(6, 1, u"NumberOfButtons")};

// Stops before the packed date at 18, which PrintPortableBattery decodes before it prints the
// remaining rows.
constexpr FIELD_ROW mBatteryFields[] = {
    StringRow(4, u"Location"),           StringRow(5, u"Manufacturer"),
    StringRow(6, u"ManufactureDate"),    StringRow(7, u"SerialNumber"),
    StringRow(8, u"DeviceName"),         CodedRow(9, BatteryChemistry),
    HexRow(10, 2, u"DeviceCapacity"),    HexRow(12, 2, u"DesignVoltage"),
    StringRow(14, u"SBDSVersionNumber"), HexRow(15, 1, u"MaximumErrorInBatteryData"),
    HexRow(16, 2, u"SBDSSerialNumber")};
// Not tied to a version: each row prints if it fits in the structure.
constexpr FIELD_ROW mBatteryChemistryFields[] = {
    StringRow(20, u"SBDSDeviceChemistry"), HexRow(21, 1, u"DesignCapacityMultiplier"), HexRow(22, 4, u"OEMSpecific")};

EFI_STATUS PrintPortableBattery(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mBatteryFields);
  if (Inside(V, 18, 2)) {
    PrintSbdsManufactureDate(UINT16(Value(V, 18, 2)), V.Level);
  }
  PrintFields(V, mBatteryChemistryFields);
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mSystemResetFields[] = {HexRow(5, 2, u"ResetCount"), HexRow(7, 2, u"ResetLimit"),
                                            HexRow(9, 2, u"TimerInterval"), HexRow(11, 2, u"Timeout")};

EFI_STATUS PrintSystemReset(const STRUCTURE_VIEW &V)
{
  if (Inside(V, 4, 1)) {
    PrintSystemResetCapabilities(V.Bytes[4], V.Level);
  }
  PrintFields(V, mSystemResetFields);
  return EFI_SUCCESS;
}

EFI_STATUS PrintHardwareSecurity(const STRUCTURE_VIEW &V)
{
  if (Inside(V, 4, 1)) {
    PrintHardwareSecuritySettings(V.Bytes[4], V.Level);
  }
  return EFI_SUCCESS;
}

// These bytes are binary-coded decimal, so hex output shows the decimal digits: month 12 is stored
// and printed as 0x12.
constexpr FIELD_ROW mPowerControlsFields[] = {
    HexRow(4, 1, u"NextScheduledPowerOnMonth"), HexRow(5, 1, u"NextScheduledPowerOnDayOfMonth"),
    HexRow(6, 1, u"NextScheduledPowerOnHour"), HexRow(7, 1, u"NextScheduledPowerOnMinute"),
    HexRow(8, 1, u"NextScheduledPowerOnSecond")};

// The layout from 6 on is the same for voltage, temperature and current probes, so the three share
// these rows through PrintProbe.
constexpr FIELD_ROW mProbeValueFields[] = {HexRow(6, 2, u"MaximumValue"), HexRow(8, 2, u"MinimumValue"),
                                           HexRow(10, 2, u"Resolution"),  HexRow(12, 2, u"Tolerance"),
                                           HexRow(14, 2, u"Accuracy"),    HexRow(16, 4, u"OEMDefined"),
                                           HexRow(20, 2, u"NominalValue")};

// Byte 5 packs both status and location. It is passed whole to both decoders, which differ for
// each kind of probe.
EFI_STATUS PrintProbe(const STRUCTURE_VIEW &V, SMBIOS_TABLE_DECODER Status, SMBIOS_TABLE_DECODER Location)
{
  PrintStringField(V, 4, u"Description");
  Decode(V, Status, 5);
  Decode(V, Location, 5);
  PrintFields(V, mProbeValueFields);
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

// Byte 6 has two rows because it holds both the status and the device type.
constexpr FIELD_ROW mCoolingDeviceFields[] = {
    HexRow(4, 2, u"TemperatureProbeHandle"), CodedRow(6, CoolingDeviceStatus), CodedRow(6, CoolingDeviceType),
    HexRow(7, 1, u"CoolingUnitGroup"),       HexRow(8, 4, u"OEMDefined"),      HexRow(12, 2, u"NominalSpeed")};

constexpr FIELD_ROW mCoolingDescriptionFields[] = {StringRow(14, u"Description")};

EFI_STATUS PrintCoolingDevice(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mCoolingDeviceFields);
  PrintAddedFields(V, 2, 7, mCoolingDescriptionFields);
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

// The view is unnamed because none of the fields are read; a fixed message stands for the whole
// structure.
EFI_STATUS PrintBisEntryPoint(const STRUCTURE_VIEW &)
{
  SmbiosMessage(STR_SMBIOSVIEW_164);
  return EFI_SUCCESS;
}

// The six reserved bytes fill 4 to 9, which puts the status at 10. Data after that status byte is
// not printed.
EFI_STATUS PrintSystemBoot(const STRUCTURE_VIEW &V)
{
  PrintDumpField(V, u"Reserved", 6, 4);
  if (Inside(V, 10, 1)) {
    PrintSystemBootStatus(V.Bytes[10], V.Level);
  }
  return EFI_SUCCESS;
}

// The form with eight-byte addresses. They go through the long format in PrintHexField.
constexpr FIELD_ROW mMemoryError64Fields[] = {
    CodedRow(4, MemoryErrorType),     CodedRow(5, MemoryErrorGranularity),       CodedRow(6, MemoryErrorOperation),
    HexRow(7, 4, u"VendorSyndrome"),  HexRow(11, 8, u"MemoryArrayErrorAddress"), HexRow(19, 8, u"DeviceErrorAddress"),
    HexRow(27, 4, u"ErrorResolution")};

constexpr FIELD_ROW mManagementDeviceFields[] = {StringRow(4, u"Description"), CodedRow(5, ManagementDeviceType),
                                                 HexRow(6, 4, u"Address"), CodedRow(10, ManagementAddressType)};

constexpr FIELD_ROW mManagementComponentFields[] = {StringRow(4, u"Description"),
                                                    HexRow(5, 2, u"ManagementDeviceHandle"),
                                                    HexRow(7, 2, u"ComponentHandle"), HexRow(9, 2, u"ThresholdHandle")};

constexpr FIELD_ROW mManagementThresholdFields[] = {
    HexRow(4, 2, u"LowerThresholdNonCritical"),     HexRow(6, 2, u"UpperThresholdNonCritical"),
    HexRow(8, 2, u"LowerThresholdCritical"),        HexRow(10, 2, u"UpperThresholdCritical"),
    HexRow(12, 2, u"LowerThresholdNonRecoverable"), HexRow(14, 2, u"UpperThresholdNonRecoverable")};

constexpr FIELD_ROW mMemoryChannelFields[] = {CodedRow(4, MemoryChannelType), HexRow(5, 1, u"MaximumChannelLoad"),
                                              HexRow(6, 1, u"MemoryDeviceCount")};

// The device count at 6 is followed by three bytes per device: one single byte, then a two-byte
// value. Device 2 starts at 7 + 3 = 10.
EFI_STATUS PrintMemoryChannel(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mMemoryChannelFields);
  FIELD_OR_RETURN(V, 6, 1);
  for (UINTN Device = 1; Device <= V.Bytes[6]; Device++) {
    const UINTN Offset = 7 + 3 * (Device - 1);
    // The count is the table's own claim, so the first device that does not fit whole ends the
    // loop.
    if (!Inside(V, Offset, 3)) {
      break;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_165, gShellDebug1HiiHandle, Device);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_166, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset]));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_167, gShellDebug1HiiHandle, UINTN(Value(V, Offset + 1, 2)));
  }
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mIpmiDeviceFields[] = {CodedRow(4, BmcInterfaceType), HexRow(5, 1, u"IPMISpecificationRevision"),
                                           HexRow(6, 1, u"I2CSlaveAddress"), HexRow(7, 1, u"NVStorageDeviceAddress"),
                                           HexRow(8, 8, u"BaseAddress")};

constexpr FIELD_ROW mPowerSupplyFields[] = {
    HexRow(4, 1, u"PowerUnitGroup"),   StringRow(5, u"Location"),       StringRow(6, u"DeviceName"),
    StringRow(7, u"Manufacturer"),     StringRow(8, u"SerialNumber"),   StringRow(9, u"AssetTagNumber"),
    StringRow(10, u"ModelPartNumber"), StringRow(11, u"RevisionLevel"), HexRow(12, 2, u"MaxPowerCapacity")};
// Starts at 16 because the characteristics word at 14 lies between the two row groups and has its
// own printer.
constexpr FIELD_ROW mPowerSupplyHandleFields[] = {HexRow(16, 2, u"InputVoltageProbeHandle"),
                                                  HexRow(18, 2, u"CoolingDeviceHandle"),
                                                  HexRow(20, 2, u"InputCurrentProbeHandle")};

EFI_STATUS PrintPowerSupply(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mPowerSupplyFields);
  if (Inside(V, 14, 2)) {
    PrintPowerSupplyCharacteristics(UINT16(Value(V, 14, 2)), V.Level);
  }
  PrintFields(V, mPowerSupplyHandleFields);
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
    // The order matters: the five-byte head must be inside before its length is read, and the
    // length must be valid before it is used. Refusing lengths below 5 also keeps EntryLength - 5
    // from wrapping and makes each step move forward.
    if (!Inside(V, Offset, 5) || V.Bytes[Offset] < 5 || !Inside(V, Offset, V.Bytes[Offset])) {
      break;
    }
    const UINTN EntryLength = V.Bytes[Offset];
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_511, gShellDebug1HiiHandle, EntryLength);
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_512, gShellDebug1HiiHandle, UINTN(Value(V, Offset + 1, 2)));
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_513, gShellDebug1HiiHandle, UINTN(V.Bytes[Offset + 3]));
    PrintStringField(V, Offset + 4, u"String");
    // Whatever follows the head is the value. An entry of 8 bytes has 3, and one of exactly 5 has
    // none, so a size of 0 is dumped.
    PrintDumpField(V, u"Value", EntryLength - 5, Offset + 5);
    // Entries vary in length, so the next one is found only by stepping over this one: lengths 6
    // and 8 put the entries at 5 and 11, and the end at 19.
    Offset += EntryLength;
  }
  return EFI_SUCCESS;
}

constexpr FIELD_ROW mOnboardExtendedFields[] = {HexRow(6, 1, u"DeviceTypeInstance"), HexRow(7, 2, u"SegmentGroupNum"),
                                                HexRow(9, 1, u"BusNum"), HexRow(10, 1, u"DevFuncNum")};

// Packs its type byte as type 10 does, so it uses PrintDeviceState and the same 0x7F mask, but
// describes a single device.
EFI_STATUS PrintOnboardDevicesExtended(const STRUCTURE_VIEW &V)
{
  PrintStringField(V, 4, u"ReferenceDesignation");
  FIELD_OR_RETURN(V, 5, 1);
  PrintDeviceState(V.Bytes[5]);
  DecodeField(OnboardDeviceType, V.Bytes[5] & 0x7F, V.Level);
  PrintFields(V, mOnboardExtendedFields);
  return EFI_SUCCESS;
}

EFI_STATUS PrintHostInterface(const STRUCTURE_VIEW &V)
{
  Decode(V, HostInterfaceType, 4);
  // Older tables get the interface type alone, as the length byte at 5 is read in this form from
  // 3.2 on.
  if (!SmbiosVersionAtLeast(3, 2)) {
    return EFI_SUCCESS;
  }
  PrintHexField(V, 5, 1, u"InterfaceTypeSpecificDataLength");
  FIELD_OR_RETURN(V, 5, 1);
  // The size comes from the table. If it claims more than the structure holds, the dump is left
  // out whole and not cut short.
  PrintDumpField(V, u"InterfaceTypeSpecificData", V.Bytes[5], 6);
  return EFI_SUCCESS;
}

// VendorID is dumped as four separate bytes, so their order in the table is kept.
constexpr FIELD_ROW mTpmDeviceFields[] = {DumpRow(4, 4, u"VendorID"),         HexRow(8, 1, u"MajorSpecVersion"),
                                          HexRow(9, 1, u"MinorSpecVersion"),  HexRow(10, 4, u"FirmwareVersion1"),
                                          HexRow(14, 4, u"FirmwareVersion2"), StringRow(18, u"Description")};

EFI_STATUS PrintTpmDevice(const STRUCTURE_VIEW &V)
{
  PrintFields(V, mTpmDeviceFields);
  // The characteristics are an eight-byte bit field, passed on in full width.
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
  SmbiosMessage(STR_SMBIOSVIEW_168);
  return EFI_SUCCESS;
}

EFI_STATUS PrintEndOfTable(const STRUCTURE_VIEW &)
{
  SmbiosMessage(STR_SMBIOSVIEW_169);
  return EFI_SUCCESS;
}

// A type's printer, or its rows when they are its whole layout.
struct STRUCTURE_PRINTER {
  UINT8 Type;
  // Null when Rows describes the type. PrintStructureFields tests this first, so an entry must set
  // one of the two.
  EFI_STATUS (*Print)(const STRUCTURE_VIEW &View);
  const FIELD_ROW *Rows;
  UINTN RowCount;
};

#define PRINTER(Type, Function)                                                                                        \
  {                                                                                                                    \
    Type, Function, nullptr, 0                                                                                         \
  }
// Rows must name the array itself, since ARRAY_SIZE would give a wrong count for a pointer.
#define ROWS(Type, Rows)                                                                                               \
  {                                                                                                                    \
    Type, nullptr, Rows, ARRAY_SIZE(Rows)                                                                              \
  }

// Maps the type byte to its printer. The search is linear and takes the first match, so order is
// free but a second entry for a type would not be reached. Adding a type means adding rows or a
// function above and one line here.
constexpr STRUCTURE_PRINTER mStructurePrinters[] = {
    PRINTER(0, PrintBiosInformation),
    PRINTER(1, PrintSystemInformation),
    PRINTER(2, PrintBaseBoard),
    PRINTER(3, PrintChassis),
    PRINTER(4, PrintProcessor),
    PRINTER(5, PrintMemoryController),
    PRINTER(6, PrintMemoryModule),
    PRINTER(7, PrintCache),
    PRINTER(8, PrintPortConnector),
    PRINTER(9, PrintSystemSlots),
    PRINTER(10, PrintOnboardDevices),
    PRINTER(11, PrintStringList),
    PRINTER(12, PrintStringList),
    ROWS(13, mBiosLanguageFields),
    PRINTER(14, PrintGroupAssociations),
    PRINTER(15, PrintSystemEventLog),
    PRINTER(16, PrintMemoryArray),
    PRINTER(17, PrintMemoryDevice),
    ROWS(18, mMemoryError32Fields),
    PRINTER(19, PrintArrayMappedAddress),
    PRINTER(20, PrintDeviceMappedAddress),
    ROWS(21, mPointingDeviceFields),
    PRINTER(22, PrintPortableBattery),
    PRINTER(23, PrintSystemReset),
    PRINTER(24, PrintHardwareSecurity),
    ROWS(25, mPowerControlsFields),
    PRINTER(26, PrintVoltageProbe),
    PRINTER(27, PrintCoolingDevice),
    PRINTER(28, PrintTemperatureProbe),
    PRINTER(29, PrintCurrentProbe),
    PRINTER(30, PrintOutOfBandAccess),
    PRINTER(31, PrintBisEntryPoint),
    PRINTER(32, PrintSystemBoot),
    ROWS(33, mMemoryError64Fields),
    ROWS(34, mManagementDeviceFields),
    ROWS(35, mManagementComponentFields),
    ROWS(36, mManagementThresholdFields),
    PRINTER(37, PrintMemoryChannel),
    ROWS(38, mIpmiDeviceFields),
    PRINTER(39, PrintPowerSupply),
    PRINTER(40, PrintAdditionalInformation),
    PRINTER(41, PrintOnboardDevicesExtended),
    PRINTER(42, PrintHostInterface),
    PRINTER(43, PrintTpmDevice),
    PRINTER(44, PrintProcessorAdditionalInformation),
    PRINTER(126, PrintInactive),
    PRINTER(127, PrintEndOfTable),
};

} // namespace

// A higher major version is enough whatever the minor: 3.0 passes a test for 2.8. The minor counts
// only when the majors are equal. Both sides come from the globals, so these must be set before
// structures are printed.
BOOLEAN EFIAPI SmbiosVersionAtLeast(UINT8 Major, UINT8 Minor)
{
  return gSmbiosMajorVersion > Major || (gSmbiosMajorVersion == Major && gSmbiosMinorVersion >= Minor);
}

// Entry point for one structure. It checks the pointer, works out how many bytes may be read,
// prints the header and then hands a view to the matching printer. Level decides how far it goes:
// nothing, the header alone, or the fields too.
EFI_STATUS EFIAPI PrintStructureFields(UINT8 **Cursor, UINT8 Level)
{
  if (Cursor == NULL || *Cursor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before the table lookup, so with no output wanted even a pointer outside the table
  // returns success.
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  UINT8 *Structure = *Cursor;
  const UINT8 *End = SmbiosTableEndOf(Structure);
  // The header bytes 0 to 3 are read directly below, so the table must hold at least the header.
  // The type's own fields are checked against Room instead.
  if (End == NULL || End - Structure < INTN(sizeof(SMBIOS_STRUCTURE))) {
    return EFI_INVALID_PARAMETER;
  }
  // Takes the nearer of two ends. A structure that declares 40 bytes with 25 left in the table
  // gets 25; one that declares 24 gets 24, which keeps its strings from being read as fields.
  const UINTN Room = MIN(UINTN(End - Structure), UINTN(Structure[1]));
  const STRUCTURE_VIEW View = {Cursor, Structure, Room, Structure[1], Level};
  // Uses full detail whatever Level is, so the type's name does not depend on the level asked for.
  DecodeField(StructureType, Structure[0], SHOW_DETAIL);
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_145, gShellDebug1HiiHandle, UINTN(Structure[1]));
  // The handle is stored low byte first: bytes 01 10 give 0x1001.
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_146, gShellDebug1HiiHandle,
                  UINTN(Structure[2] | (Structure[3] << 8)));
  if (Level == SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  for (const STRUCTURE_PRINTER &Printer : mStructurePrinters) {
    if (Printer.Type != Structure[0]) {
      continue;
    }
    if (Printer.Print != NULL) {
      // The printer's status goes back to the caller, so an event log with an access method that
      // is not handled shows up as EFI_UNSUPPORTED.
      return Printer.Print(View);
    }
    // The table holds a pointer and a count, so the rows are walked here and not by PrintFields.
    for (UINTN Index = 0; Index < Printer.RowCount; Index++) {
      PrintField(View, Printer.Rows[Index]);
    }
    return EFI_SUCCESS;
  }
  // Reached when the table has no entry for the type. The header is already printed and the result
  // is success, so a caller walking the table can go on.
  SmbiosMessage(STR_SMBIOSVIEW_170);
  return EFI_SUCCESS;
}
