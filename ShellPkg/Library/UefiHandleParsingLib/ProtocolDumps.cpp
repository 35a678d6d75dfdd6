// Protocol dumps: a readable text for one protocol instance on a handle, briefly or
// verbosely, built from the formats of the library's string package.
#include "HandleParsingInternal.h"
#include "UefiHandleParsingLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/PoolGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

namespace {

// A text being built; once an append fails the text is gone and the dump gives NULL.
struct DUMP_TEXT {
  // Pool memory owned by the struct until FinishDump gives it to the caller or a failed append
  // frees it. NULL while nothing has been appended yet.
  CHAR16 *Text = nullptr;
  // Tells a lost text from one that is still empty, as both have a NULL Text. No function here
  // sets it back to FALSE, so a run of appends needs no check after each one.
  BOOLEAN Failed = FALSE;
};

// Formats onto the end of the text by building a new string from the old one and the arguments.
// After a failure it does nothing, so the dump can't restart halfway with only its later lines.
// The caller that started Marker also ends it.
VOID AppendV(DUMP_TEXT *Dump, const CHAR16 *Format, VA_LIST Marker)
{
  if (Dump->Failed) {
    return;
  }
  // The old text is input to this call, so it can be freed only afterwards. It is freed even when
  // the call gives NULL, which leaves Text NULL and Failed set together.
  CHAR16 *Longer = AppendFormatV(Dump->Text, Format, Marker);
  if (Dump->Text != NULL) {
    PoolFree(Dump->Text);
  }
  Dump->Text = Longer;
  Dump->Failed = Longer == NULL;
}

// Appends a format of the string package.
VOID EFIAPI AppendString(DUMP_TEXT *Dump, EFI_STRING_ID FormatId, ...)
{
  if (Dump->Failed) {
    return;
  }
  // HandleParsingString hands over a pool copy of the format, which is freed below once the
  // arguments are formatted. A missing format fails the whole dump, just as a failed append does.
  CHAR16 *Format = HandleParsingString(FormatId);
  if (Format == NULL) {
    if (Dump->Text != NULL) {
      PoolFree(Dump->Text);
    }
    Dump->Text = nullptr;
    Dump->Failed = TRUE;
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, FormatId);
  AppendV(Dump, Format, Marker);
  VA_END(Marker);
  PoolFree(Format);
}

// Appends with a format written in the code, used for layout and fixed pieces that don't come from
// the string package. The arguments must match the format in number and width, since nothing
// checks them.
VOID EFIAPI AppendText(DUMP_TEXT *Dump, const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  AppendV(Dump, Format, Marker);
  VA_END(Marker);
}

// Hands the text to the caller, who then has to free it. NULL comes back after a failure, but also
// when nothing was ever appended, as with a driver override that names no drivers.
CHAR16 *FinishDump(DUMP_TEXT *Dump)
{
  if (Dump->Failed) {
    return nullptr;
  }
  return Dump->Text;
}

// Gives the brief dumps a pool string, so that callers can free the result the same way as a
// verbose text. The size counts the terminator: "None" has 4 characters and takes 5 * 2 = 10
// bytes.
CHAR16 *CopyOfText(const CHAR16 *Text)
{
  return (CHAR16 *)PoolAllocCopy((StrLen(Text) + 1) * sizeof(CHAR16), Text);
}

// Opens the protocol in get-protocol mode, with the shell image as agent or without one.
VOID *OpenOnHandle(EFI_HANDLE TheHandle, const EFI_GUID *Protocol, BOOLEAN WithAgent)
{
  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBS->OpenProtocol(TheHandle, Protocol, &Interface, WithAgent ? gImageHandle : nullptr,
                                              nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // Any failure becomes NULL, so the dumps treat a protocol that isn't on the handle like one that
  // can't be opened.
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Interface;
}

// Lines of 16 bytes: indent, offset, the bytes in hex with a '-' after the eighth, and
// the printable characters.
VOID AppendHexDump(DUMP_TEXT *Dump, UINTN Indent, UINTN Offset, UINTN DataSize, const UINT8 *Data)
{
  constexpr CHAR8 Digits[] = "0123456789ABCDEF";
  for (UINTN Start = 0; Start < DataSize && !Dump->Failed; Start += 16) {
    // Three characters for each byte, two digits and a separator, plus the terminator. A full line
    // fills indexes 0 to 47 and ends at index 48.
    CHAR8 Hex[16 * 3 + 1];
    CHAR8 Characters[16 + 1];
    // The last line may be short: 20 bytes of data give one line of 16 and one of 4.
    const UINTN Count = MIN(DataSize - Start, (UINTN)16);
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 Byte = Data[Start + Index];
      Hex[Index * 3] = Digits[Byte >> 4];
      Hex[Index * 3 + 1] = Digits[Byte & 0xF];
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      Characters[Index] = (Byte >= 0x20 && Byte <= 0x7A) ? (CHAR8)Byte : '.';
    }
    // Both strings end after the bytes really present. The bytes 4C 41 0A give "4C 41 0A " and
    // "LA.".
    Hex[Count * 3] = '\0';
    Characters[Count] = '\0';
    // The empty string printed with width Indent makes the indent. The hex field is padded to 48
    // characters, the width of a full line, so the characters of a short last line still start in
    // the same column. Offset shifts the printed position only, not the place in Data.
    AppendText(Dump, u"%*a%08X: %-48a *%a*\r\n", Indent, "", Offset + Start, Hex, Characters);
  }
}

// Shared by the two device path protocols, which differ only in the GUID. The brief text is
// returned as it was made; the verbose one is copied into a dump that puts two spaces in front.
CHAR16 *DevicePathDump(EFI_HANDLE TheHandle, const EFI_GUID *Protocol, BOOLEAN Verbose)
{
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)OpenOnHandle(TheHandle, Protocol, TRUE);
  if (DevicePath == NULL) {
    return nullptr;
  }
  CHAR16 *Text = DevicePathTextTrimmed(DevicePath, Verbose, 30);
  if (!Verbose) {
    return Text;
  }
  gBS->CloseProtocol(TheHandle, Protocol, gImageHandle, nullptr);
  if (Text == NULL) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  // Text is formatted into the dump's own buffer, so it can be freed right after, whether or not
  // the append worked.
  AppendText(&Dump, u"  %s", Text);
  PoolFree(Text);
  return FinishDump(&Dump);
}

// Shared by the discovered and the active EDID. The brief form returns a copy of Name without
// opening the protocol; the verbose form prints the size and then the raw bytes.
CHAR16 *EdidDump(EFI_HANDLE TheHandle, const EFI_GUID *Protocol, BOOLEAN Verbose, const CHAR16 *Name,
                 EFI_STRING_ID SizeId, EFI_STRING_ID DataId)
{
  if (!Verbose) {
    return CopyOfText(Name);
  }
  // Both EDID protocols have the same layout.
  const EFI_EDID_DISCOVERED_PROTOCOL *Edid = (EFI_EDID_DISCOVERED_PROTOCOL *)OpenOnHandle(TheHandle, Protocol, FALSE);
  if (Edid == NULL) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, SizeId, Edid->SizeOfEdid);
  // With a size of zero or no data pointer the dump ends after the size line, and the pointer
  // isn't read.
  if (Edid->SizeOfEdid != 0 && Edid->Edid != NULL) {
    AppendString(&Dump, DataId);
    AppendHexDump(&Dump, 4, 0, Edid->SizeOfEdid, Edid->Edid);
  }
  return FinishDump(&Dump);
}

#pragma pack(push, 1)
// Packed because the fields follow each other without gaps in the resource list: 6 bytes of small
// fields and five 8-byte values make 46. With normal alignment Len would move to offset 2, and
// every later field would be read from the wrong place.
typedef struct {
  UINT8 Desc;
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
} QWORD_ADDRESS_SPACE_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(QWORD_ADDRESS_SPACE_DESCRIPTOR) == 46, "QWORD address space descriptor layout");

// First byte of a record in the list. The walk in PciRootBridgeIoDumpInformation goes on while it
// finds this value and ends at the first other byte.
constexpr UINT8 QWORD_ADDRESS_SPACE_TAG = 0x8A;

struct ADAPTER_INFO_NAME {
  const EFI_GUID *Type;
  const CHAR16 *Name;
};

// Names for the four types whose data AppendAdapterInformation can decode. They are tried before
// GuidToName, and the strings are constants, so they must not be freed. A type added here also
// needs a branch there, or it is reported as an unknown type.
constexpr ADAPTER_INFO_NAME mAdapterInfoNames[] = {
    {&gEfiAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid"},
    {&gEfiAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid"},
    {&gEfiAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid"},
    {&gEfiAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid"},
};

// Fetches one block of adapter data and prints it in the layout that its type GUID calls for. A
// failed fetch adds a line with the status and leaves the dump usable, so the caller's loop goes
// on to the next type.
VOID AppendAdapterInformation(DUMP_TEXT *Dump, EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, const EFI_GUID *Type)
{
  VOID *Block = nullptr;
  UINTN BlockSize = 0;
  const EFI_STATUS Status = Aip->GetInformation(Aip, Type, &Block, &BlockSize);
  if (EFI_ERROR(Status)) {
    AppendString(Dump, STR_GET_INFO_FAILED, Status);
    return;
  }
  if (CompareGuid(Type, &gEfiAdapterInfoMediaStateGuid)) {
    const EFI_STATUS State = ((EFI_ADAPTER_INFO_MEDIA_STATE *)Block)->MediaState;
    AppendString(Dump, STR_MEDIA_STATE, State, State);
  } else if (CompareGuid(Type, &gEfiAdapterInfoNetworkBootGuid)) {
    const EFI_ADAPTER_INFO_NETWORK_BOOT *Boot = (EFI_ADAPTER_INFO_NETWORK_BOOT *)Block;
    AppendString(Dump, STR_NETWORK_BOOT_INFO, Boot->iScsiIpv4BootCapablity, Boot->iScsiIpv6BootCapablity,
                 Boot->FCoeBootCapablity, Boot->OffloadCapability, Boot->iScsiMpioCapability, Boot->iScsiIpv4Boot,
                 Boot->iScsiIpv6Boot, Boot->FCoeBoot);
  } else if (CompareGuid(Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    const UINT8 *Mac = ((EFI_ADAPTER_INFO_SAN_MAC_ADDRESS *)Block)->Addr;
    AppendString(Dump, STR_SAN_MAC_ADDRESS_INFO, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  } else if (CompareGuid(Type, &gEfiAdapterInfoUndiIpv6SupportGuid)) {
    AppendString(Dump, STR_UNDI_IPV6_INFO, ((EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT *)Block)->Ipv6Support);
  } else {
    // Reached by types that GuidToName can name but that have no branch above.
    AppendString(Dump, STR_UNKNOWN_INFO_TYPE, Type);
  }
  // GetInformation allocates the block for its caller. The branches above read it in place, so it
  // is released only after the append.
  FreeIfSet(Block);
}

// The position is the bit number in AttributesSetting, so the order must stay as it is. Each name
// brings its own leading space, which separates it from the one before.
constexpr const CHAR16 *mImageAttributeNames[] = {
    u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE", u" IMAGE_ATTRIBUTE_RESET_REQUIRED",
    u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED", u" IMAGE_ATTRIBUTE_IN_USE", u" IMAGE_ATTRIBUTE_UEFI_IMAGE"};

// "None", or the set attributes in parentheses.
CHAR16 *ImageAttributesText(const EFI_FIRMWARE_IMAGE_DESCRIPTOR *Descriptor)
{
  // What the image supports decides on "None", not what is set. An image that supports attributes
  // but has none set gives "( )".
  if (Descriptor->AttributesSupported == 0) {
    return CopyOfText(u"None");
  }
  DUMP_TEXT Dump;
  AppendText(&Dump, u"(");
  for (UINTN Bit = 0; Bit < ARRAY_SIZE(mImageAttributeNames); Bit++) {
    // A setting of 0x9 has bits 0 and 3 set and gives "( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE
    // IMAGE_ATTRIBUTE_IN_USE )". Bits beyond the table are left out of the text.
    if ((Descriptor->AttributesSetting & LShiftU64(1, Bit)) != 0) {
      AppendText(&Dump, u"%s", mImageAttributeNames[Bit]);
    }
  }
  AppendText(&Dump, u" )");
  return FinishDump(&Dump);
}

// Prints one descriptor with the format for its version. Fields added by later versions may be
// read only in the matching branch, since an older record ends before them. DescriptorLength has
// to follow the same split.
VOID AppendImageDescriptor(DUMP_TEXT *Dump, UINTN Index, const EFI_FIRMWARE_IMAGE_DESCRIPTOR *Descriptor,
                           UINT32 Version)
{
  CHAR16 *Attributes = ImageAttributesText(Descriptor);
  // Running out of memory here happens outside the append functions, so the dump is put into the
  // failed state by hand, with the text freed and the flag set.
  if (Attributes == NULL) {
    FreeIfSet(Dump->Text);
    Dump->Text = nullptr;
    Dump->Failed = TRUE;
    return;
  }
  if (Version <= 1) {
    AppendString(Dump, STR_FMP_IMAGE_DESCRIPTOR_INFO_V1, Index, Descriptor->ImageIndex, &Descriptor->ImageTypeId,
                 Descriptor->ImageId, Descriptor->ImageIdName, Descriptor->Version, Descriptor->VersionName,
                 (UINT64)Descriptor->Size, Descriptor->AttributesSupported, Attributes, Descriptor->Compatibilities);
  } else if (Version == 2) {
    AppendString(Dump, STR_FMP_IMAGE_DESCRIPTOR_INFO_V2, Index, Descriptor->ImageIndex, &Descriptor->ImageTypeId,
                 Descriptor->ImageId, Descriptor->ImageIdName, Descriptor->Version, Descriptor->VersionName,
                 (UINT64)Descriptor->Size, Descriptor->AttributesSupported, Attributes, Descriptor->Compatibilities,
                 Descriptor->LowestSupportedImageVersion);
  } else {
    // Also takes versions above 3; what those add after the version 3 fields isn't printed.
    AppendString(Dump, STR_FMP_IMAGE_DESCRIPTOR_INFO_V3, Index, Descriptor->ImageIndex, &Descriptor->ImageTypeId,
                 Descriptor->ImageId, Descriptor->ImageIdName, Descriptor->Version, Descriptor->VersionName,
                 (UINT64)Descriptor->Size, Descriptor->AttributesSupported, Attributes, Descriptor->Compatibilities,
                 Descriptor->LowestSupportedImageVersion, Descriptor->LastAttemptVersion, Descriptor->LastAttemptStatus,
                 (UINT32)Descriptor->HardwareInstance);
  }
  PoolFree(Attributes);
}

// The bytes a descriptor of this version occupies.
UINTN DescriptorLength(UINT32 Version)
{
  if (Version <= 1) {
    return OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion);
  }
  if (Version == 2) {
    return OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion);
  }
  if (Version == 3) {
    return OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies);
  }
  return sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
}

} // namespace

// Finds the dump function registered for the GUID and passes on its text, which the caller has to
// free. NULL can mean an unknown GUID, a protocol without a dump, or a dump that had nothing to
// give.
CHAR16 *EFIAPI DumpProtocolOnHandle(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose)
{
  ASSERT(TheHandle != NULL);
  ASSERT(Guid != NULL);
  // ASSERT can be compiled out, so the same conditions are tested again before the arguments are
  // used.
  if (TheHandle == NULL || Guid == NULL) {
    return nullptr;
  }
  const GUID_NAME_ENTRY *Entry = LookupGuidEntry(Guid);
  if (Entry == NULL || Entry->DumpFunction == NULL) {
    return nullptr;
  }
  return Entry->DumpFunction(TheHandle, Verbose);
}

// The brief form gives the image's name or, when it has none, its file path. The verbose form
// prints the name line only if there is a name, and then the fields of the protocol.
CHAR16 *EFIAPI LoadedImageProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage =
      (EFI_LOADED_IMAGE_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiLoadedImageProtocolGuid, TRUE);
  if (LoadedImage == NULL) {
    return nullptr;
  }
  CHAR16 *UiName = LoadedImageUiName(LoadedImage);
  if (!Verbose) {
    if (UiName != NULL) {
      // Ownership of the name goes straight to the caller here, while the verbose path below frees
      // it after formatting.
      return UiName;
    }
    return DevicePathAsText(LoadedImage->FilePath, TRUE, TRUE);
  }
  DUMP_TEXT Dump;
  if (UiName != NULL) {
    AppendString(&Dump, STR_LI_DUMP_NAME, UiName);
    PoolFree(UiName);
  }
  CHAR16 *FilePath = DevicePathAsText(LoadedImage->FilePath, TRUE, TRUE);
  // The PDB path is looked up in the loaded image itself, so it needs an image base. It isn't
  // freed below, unlike the three strings made for this dump.
  const CHAR8 *PdbPath = LoadedImage->ImageBase != NULL ? GetImagePdbPath(LoadedImage->ImageBase) : nullptr;
  CHAR16 *CodeType = MemoryTypeName(LoadedImage->ImageCodeType);
  CHAR16 *DataType = MemoryTypeName(LoadedImage->ImageDataType);
  AppendString(&Dump, STR_LI_DUMP_MAIN, LoadedImage->Revision, LoadedImage->ParentHandle, LoadedImage->SystemTable,
               LoadedImage->DeviceHandle, FilePath, PdbPath, LoadedImage->LoadOptionsSize, LoadedImage->LoadOptions,
               LoadedImage->ImageBase, LoadedImage->ImageSize, CodeType, DataType, LoadedImage->Unload);
  // These strings may be NULL if their lookup failed, hence FreeIfSet. They must outlive the
  // append above, which reads them.
  FreeIfSet(FilePath);
  FreeIfSet(CodeType);
  FreeIfSet(DataType);
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI DevicePathProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  return DevicePathDump(TheHandle, &gEfiDevicePathProtocolGuid, Verbose);
}

CHAR16 *EFIAPI LoadedImageDevicePathProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  return DevicePathDump(TheHandle, &gEfiLoadedImageDevicePathProtocolGuid, Verbose);
}

// Lists the drivers that the override protocol names, one entry each, with the handle index and
// the file path of the driver's image.
CHAR16 *EFIAPI BusSpecificDriverOverrideProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *Override = (EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *)OpenOnHandle(
      TheHandle, &gEfiBusSpecificDriverOverrideProtocolGuid, TRUE);
  if (Override == NULL) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  // GetDriver uses this as its cursor: NULL asks for the first driver, and a handle it returned
  // before asks for the one after it. Resetting it inside the loop would fetch the first driver
  // over and over.
  EFI_HANDLE Driver = nullptr;
  // The list ends when GetDriver returns an error, which is how it reports that there are no more
  // drivers.
  while (!Dump.Failed && !EFI_ERROR(Override->GetDriver(Override, &Driver))) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    // A driver handle without a loaded image ends the list, but the entries gathered so far are
    // kept.
    if (EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
      break;
    }
    CHAR16 *FilePath = DevicePathAsText(LoadedImage->FilePath, TRUE, TRUE);
    AppendString(&Dump, STR_BSDO_DUMP_ENTRY, HandleToIndex(Driver), FilePath);
    FreeIfSet(FilePath);
  }
  return FinishDump(&Dump);
}

// Gives the same text in brief and verbose form, as Verbose isn't consulted.
CHAR16 *EFIAPI DriverEfiVersionProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *DriverEfiVersion = nullptr;
  const EFI_STATUS Status =
      gBS->HandleProtocol(TheHandle, &gEfiDriverSupportedEfiVersionProtocolGuid, (VOID **)&DriverEfiVersion);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, STR_DRIVER_EFI_VERSION, DriverEfiVersion->FirmwareVersion);
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI TxtOutProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Dev = nullptr;
  const EFI_STATUS Status = gBS->HandleProtocol(TheHandle, &gEfiSimpleTextOutProtocolGuid, (VOID **)&Dev);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || Dev->Mode == NULL) {
    return nullptr;
  }
  // A negative count becomes zero, which keeps the loop empty and stops the size computed below
  // from wrapping when it is converted to UINTN.
  const INT32 MaxMode = Dev->Mode->MaxMode > 0 ? Dev->Mode->MaxMode : 0;
  DUMP_TEXT Dump;
  AppendString(&Dump, STR_TXT_OUT_DUMP_HEADER, Dev, Dev->Mode->Attribute);
  for (INT32 Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // Modes that can't be queried still get a line, with -1 for columns and rows, so the mode
    // numbers in the list have no gaps.
    INTN Col = -1;
    INTN Row = -1;
    if (!EFI_ERROR(Dev->QueryMode(Dev, (UINTN)Mode, &Columns, &Rows))) {
      Col = (INTN)Columns;
      Row = (INTN)Rows;
    }
    // The asterisk marks the mode in use.
    AppendString(&Dump, STR_TXT_OUT_DUMP_LINE, Mode == Dev->Mode->Mode ? u'*' : u' ', Mode, Col, Row);
  }
  CHAR16 *Text = FinishDump(&Dump);
  // The text lives in MaxMode * 80 + 80 bytes.
  const UINTN Limit = ((UINTN)MaxMode * 80 + 80) / sizeof(CHAR16) - 1;
  if (Text != NULL && StrLen(Text) > Limit) {
    Text[Limit] = u'\0';
  }
  return Text;
}

CHAR16 *EFIAPI GraphicsOutputProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return CopyOfText(u"GraphicsOutput");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop =
      (EFI_GRAPHICS_OUTPUT_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiGraphicsOutputProtocolGuid, TRUE);
  if (Gop == NULL || Gop->Mode == NULL || Gop->Mode->Info == NULL) {
    return nullptr;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // The colour masks have a meaning only for the bit mask pixel format. For the others zeros are
  // printed instead of whatever the fields contain.
  const BOOLEAN BitMask = Info->PixelFormat == PixelBitMask;
  CHAR16 *Format = PixelFormatName(Info->PixelFormat);
  DUMP_TEXT Dump;
  // FrameBufferSize and SizeOfInfo are UINTN, whose width depends on the platform. The casts give
  // the variadic call the same argument size on 32-bit and 64-bit builds.
  AppendString(&Dump, STR_GOP_DUMP_MAIN, Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase,
               (UINT64)Mode->FrameBufferSize, (UINT64)Mode->SizeOfInfo, Info->Version, Info->HorizontalResolution,
               Info->VerticalResolution, Format, Info->PixelsPerScanLine, BitMask ? Info->PixelInformation.RedMask : 0,
               BitMask ? Info->PixelInformation.GreenMask : 0, BitMask ? Info->PixelInformation.BlueMask : 0);
  FreeIfSet(Format);
  AppendString(&Dump, STR_GOP_RES_LIST_MAIN);
  for (UINT32 Number = 0; Number < Mode->MaxMode && !Dump.Failed; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *ModeInfo = nullptr;
    // A mode that can't be queried is left out of the list; the numbers printed for the others
    // don't shift.
    if (EFI_ERROR(Gop->QueryMode(Gop, Number, &Size, &ModeInfo)) || ModeInfo == NULL) {
      continue;
    }
    AppendString(&Dump, STR_GOP_RES_LIST_ENTRY, Number, ModeInfo->HorizontalResolution, ModeInfo->VerticalResolution);
    // QueryMode allocates this for the caller on each call, so it is freed once per mode.
    PoolFree(ModeInfo);
  }
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI EdidDiscoveredProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  return EdidDump(TheHandle, &gEfiEdidDiscoveredProtocolGuid, Verbose, u"EDIDDiscovered", STR_EDID_DISCOVERED_SIZE,
                  STR_EDID_DISCOVERED_DATA);
}

CHAR16 *EFIAPI EdidActiveProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  return EdidDump(TheHandle, &gEfiEdidActiveProtocolGuid, Verbose, u"EDIDActive", STR_EDID_ACTIVE_SIZE,
                  STR_EDID_ACTIVE_DATA);
}

CHAR16 *EFIAPI BlockIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiBlockIoProtocolGuid, TRUE);
  if (BlockIo == NULL || BlockIo->Media == NULL) {
    return nullptr;
  }
  // An empty read makes the device look at its medium again.
  UINT8 Nothing = 0;
  BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, &Nothing);
  // Fetched only after the read, because the read may update the media data, such as the id or
  // whether a medium is present. The status of the read is ignored, since a drive without a medium
  // should still be described.
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  DUMP_TEXT Dump;
  // LastBlock is the address of the last block, so the number of blocks is one more: a LastBlock
  // of 2047 with blocks of 512 bytes gives 2048 * 512 = 1048576 bytes.
  AppendString(&Dump, STR_BLOCK_IO_DUMP, Media->RemovableMedia ? u"Removable " : u"Fixed ",
               Media->MediaPresent ? u"" : u"not-present ", Media->MediaId, Media->BlockSize, Media->LastBlock,
               (UINT64)((Media->LastBlock + 1) * Media->BlockSize), Media->LogicalPartition ? u"partition" : u"raw",
               Media->ReadOnly ? u"ro" : u"rw", Media->WriteCaching ? u"cached" : u"!cached");
  return FinishDump(&Dump);
}

// Prints the parent handle, the segment and the attributes, then one entry for each address range
// the bridge reports. A failed query leaves out its own part and keeps what was already built.
CHAR16 *EFIAPI PciRootBridgeIoDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return CopyOfText(u"PciRootBridgeIo");
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(TheHandle, &gEfiPciRootBridgeIoProtocolGuid, (VOID **)&RootBridge))) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, STR_PCIRB_DUMP_PH, RootBridge->ParentHandle);
  AppendString(&Dump, STR_PCIRB_DUMP_SEG, RootBridge->SegmentNumber);
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  if (!EFI_ERROR(RootBridge->GetAttributes(RootBridge, &Supports, &Attributes))) {
    AppendString(&Dump, STR_PCIRB_DUMP_ATT, Attributes);
    AppendString(&Dump, STR_PCIRB_DUMP_SUPPORTS, Supports);
  }
  VOID *Resources = nullptr;
  if (EFI_ERROR(RootBridge->Configuration(RootBridge, &Resources)) || Resources == NULL) {
    return FinishDump(&Dump);
  }
  AppendString(&Dump, STR_PCIRB_DUMP_TITLE);
  const UINT8 *Walk = (const UINT8 *)Resources;
  while (*Walk == QWORD_ADDRESS_SPACE_TAG && !Dump.Failed) {
    // Records are 46 bytes long, so the second starts at offset 46 and its 64-bit fields aren't
    // aligned. Copying into a local structure avoids reading them in place.
    QWORD_ADDRESS_SPACE_DESCRIPTOR Descriptor;
    CopyBuffer(&Descriptor, Walk, sizeof(Descriptor));
    AppendText(&Dump, u"\r\n");
    // Indexed by resource type: 0 memory, 1 I/O, 2 bus numbers. A record of another type gets no
    // type name, but its range is still printed.
    constexpr EFI_STRING_ID TypeNames[] = {STR_PCIRB_DUMP_MEM, STR_PCIRB_DUMP_IO, STR_PCIRB_DUMP_BUS};
    if (Descriptor.ResType < ARRAY_SIZE(TypeNames)) {
      AppendString(&Dump, TypeNames[Descriptor.ResType]);
    }
    AppendString(&Dump, STR_PCIRB_DUMP_DATA, Descriptor.SpecificFlag, Descriptor.AddrRangeMin, Descriptor.AddrRangeMax,
                 Descriptor.AddrSpaceGranularity);
    Walk += sizeof(QWORD_ADDRESS_SPACE_DESCRIPTOR);
  }
  return FinishDump(&Dump);
}

// Prints location, option ROM and ids of a PCI device, followed by the first 64 bytes of its
// configuration space. If either the read or the location query fails there is no dump at all.
CHAR16 *EFIAPI PciIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiPciIoProtocolGuid, TRUE);
  if (PciIo == NULL) {
    return nullptr;
  }
  UINT8 Config[64];
  // The count is in units of the chosen width. With byte width, sizeof(Config) is both the number
  // of reads and the size of the buffer.
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0, sizeof(Config), Config))) {
    return nullptr;
  }
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) {
    return nullptr;
  }
  // Configuration space is little-endian: the bytes 34 12 give 0x1234. Putting the value together
  // byte by byte doesn't depend on alignment.
  const UINT16 VendorId = (UINT16)(Config[0] | Config[1] << 8);
  const UINT16 DeviceId = (UINT16)(Config[2] | Config[3] << 8);
  DUMP_TEXT Dump;
  // Bytes 9, 10 and 11 are the class code: programming interface, subclass and base class.
  AppendString(&Dump, STR_PCIIO_DUMP_MAIN, Segment, Bus, Device, Function, PciIo->RomSize, PciIo->RomImage, VendorId,
               DeviceId, Config[9], Config[10], Config[11]);
  for (UINTN Index = 0; Index < sizeof(Config); Index++) {
    // Starts a new row before bytes 0, 16, 32 and 48, which makes four rows and also separates the
    // first one from the line above.
    if (Index % 16 == 0) {
      AppendText(&Dump, u"\r\n       ");
    }
    AppendText(&Dump, u"%02x", Config[Index]);
  }
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI UsbIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = (EFI_USB_IO_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiUsbIoProtocolGuid, TRUE);
  if (UsbIo == NULL) {
    return nullptr;
  }
  // Filled in by the call below. Only the interface number and the class triple are printed.
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, STR_USBIO_DUMP_MAIN, Interface.InterfaceNumber, Interface.InterfaceClass,
               Interface.InterfaceSubClass, Interface.InterfaceProtocol);
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI DebugSupportProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  const EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport =
      (EFI_DEBUG_SUPPORT_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiDebugSupportProtocolGuid, TRUE);
  if (DebugSupport == NULL) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  switch (DebugSupport->Isa) {
  case IsaIa32:
    AppendString(&Dump, STR_DEBUGSUPPORT_INFO, u"IA-32");
    break;
  case IsaIpf:
    AppendString(&Dump, STR_DEBUGSUPPORT_INFO, u"IPF");
    break;
  case IsaEbc:
    AppendString(&Dump, STR_DEBUGSUPPORT_INFO, u"EBC");
    break;
  default:
    // An instruction set without a name here is shown by its number, so the dump still says
    // something about it.
    AppendString(&Dump, STR_DEBUGSUPPORT_UNKNOWN, (UINT32)DebugSupport->Isa);
    break;
  }
  return FinishDump(&Dump);
}

// For each type the adapter supports, prints its number and GUID, then its name and, if it has
// one, the decoded data. Names come from mAdapterInfoNames first and from GuidToName otherwise.
CHAR16 *EFIAPI AdapterInformationDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return CopyOfText(u"AdapterInfo");
  }
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip =
      (EFI_ADAPTER_INFORMATION_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiAdapterInformationProtocolGuid, FALSE);
  if (Aip == NULL) {
    return nullptr;
  }
  EFI_GUID *Types = nullptr;
  UINTN TypeCount = 0;
  DUMP_TEXT Dump;
  const EFI_STATUS Status = Aip->GetSupportedTypes(Aip, &Types, &TypeCount);
  if (EFI_ERROR(Status)) {
    // The failure is reported as the text of the dump itself, so the caller gets a message and not
    // NULL.
    AppendString(&Dump, STR_GET_SUPP_TYPES_FAILED, Status);
    return FinishDump(&Dump);
  }
  AppendString(&Dump, STR_SUPP_TYPE_HEADER);
  for (UINTN Index = 0; Index < TypeCount && !Dump.Failed; Index++) {
    AppendString(&Dump, STR_GUID_NUMBER, Index + 1, &Types[Index]);
    const CHAR16 *Name = nullptr;
    for (const ADAPTER_INFO_NAME &Known : mAdapterInfoNames) {
      if (CompareGuid(Known.Type, &Types[Index])) {
        Name = Known.Name;
      }
    }
    // Only this lookup returns a string that must be freed. TableName keeps track of that, while
    // Name may point to either source and is never freed itself.
    CHAR16 *TableName = Name == NULL ? GuidToName(&Types[Index], nullptr) : nullptr;
    if (TableName != NULL) {
      Name = TableName;
    }
    if (Name == NULL) {
      AppendString(&Dump, STR_GUID_STRING, u"UnknownInfoType");
      // No data is requested for a type without a name. TableName is NULL on this path, so nothing
      // is left to free.
      continue;
    }
    AppendString(&Dump, STR_GUID_STRING, Name);
    // Name may still point to this string, so it is freed only after the name has been appended.
    FreeIfSet(TableName);
    AppendAdapterInformation(&Dump, Aip, &Types[Index]);
  }
  FreeIfSet(Types);
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI FirmwareManagementDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return CopyOfText(u"FirmwareManagement");
  }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp =
      (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiFirmwareManagementProtocolGuid, FALSE);
  if (Fmp == NULL) {
    return nullptr;
  }
  // The first call passes a size of 1 and no buffer just to learn the size needed. The expected
  // answer is EFI_BUFFER_TOO_SMALL with InfoSize updated; any other status, success included, ends
  // the dump with NULL.
  UINTN InfoSize = 1;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info = nullptr;
  UINT32 DescriptorVersion = 0;
  UINT8 DescriptorCount = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageVersionName = nullptr;
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &InfoSize, nullptr, &DescriptorVersion, &DescriptorCount, &DescriptorSize,
                                        &PackageVersion, &PackageVersionName);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    FreeIfSet(PackageVersionName);
    return nullptr;
  }
  Info = (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)PoolAllocZeroed(InfoSize);
  if (Info == NULL) {
    return nullptr;
  }
  Status = Fmp->GetImageInfo(Fmp, &InfoSize, Info, &DescriptorVersion, &DescriptorCount, &DescriptorSize,
                             &PackageVersion, &PackageVersionName);
  // A descriptor version newer than the known structure is refused, because its fields couldn't be
  // interpreted.
  if (EFI_ERROR(Status) || DescriptorVersion > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION) {
    PoolFree(Info);
    FreeIfSet(PackageVersionName);
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, STR_FMP_IMAGEINFO_SIZE, (UINT64)InfoSize);
  AppendString(&Dump, STR_FMP_DESCRIPTOR_VERSION, DescriptorVersion);
  AppendString(&Dump, STR_FMP_DESCRIPTOR_COUNT, DescriptorCount);
  AppendString(&Dump, STR_FMP_DESCRIPTOR_SIZE, (UINT64)DescriptorSize);
  AppendString(&Dump, STR_FMP_PACKAGE_VERSION, PackageVersion);
  AppendString(&Dump, STR_FMP_PACKAGE_VERSION_NAME, PackageVersionName);
  // Only descriptors that lie wholly inside the returned buffer are read.
  UINTN Count = 0;
  // Length is what is read from a record, while DescriptorSize is the distance between records as
  // the firmware reports it. With InfoSize 200, DescriptorSize 96 and Length 88, records 0 and 1
  // end at 88 and 184 and count; a third would end at 280 and doesn't.
  const UINTN Length = DescriptorLength(DescriptorVersion);
  while (Count < DescriptorCount && Count * DescriptorSize + Length <= InfoSize) {
    Count++;
  }
  const UINT8 *First = (const UINT8 *)Info;
  UINTN WithAttributes = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Steps by the reported size and not by sizeof, since the firmware's records may be shorter or
    // longer than the structure known here. Plain array indexing would land inside the wrong
    // record.
    const EFI_FIRMWARE_IMAGE_DESCRIPTOR *Descriptor =
        (const EFI_FIRMWARE_IMAGE_DESCRIPTOR *)(First + Index * DescriptorSize);
    AppendImageDescriptor(&Dump, Index, Descriptor, DescriptorVersion);
    if (Descriptor->AttributesSupported != 0 && Descriptor->AttributesSetting != 0) {
      WithAttributes++;
    }
  }
  BOOLEAN Repeated = FALSE;
  // Compares each pair of image ids and stops at the first match: ids 1, 2, 1 match at records 0
  // and 2. The search is skipped unless at least one image has attributes both supported and set.
  for (UINTN Index = 0; WithAttributes != 0 && Index < Count && !Repeated; Index++) {
    for (UINTN Other = Index + 1; Other < Count && !Repeated; Other++) {
      const UINT64 ImageId = ((const EFI_FIRMWARE_IMAGE_DESCRIPTOR *)(First + Index * DescriptorSize))->ImageId;
      Repeated = ImageId == ((const EFI_FIRMWARE_IMAGE_DESCRIPTOR *)(First + Other * DescriptorSize))->ImageId;
    }
  }
  if (Repeated) {
    AppendString(&Dump, STR_FMP_IMAGE_ID_NON_UNIQUE);
  }
  // Freed last, because the loops above read the records through First, which points into this
  // buffer.
  PoolFree(Info);
  FreeIfSet(PackageVersionName);
  return FinishDump(&Dump);
}

CHAR16 *EFIAPI PartitionInfoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose)
{
  if (!Verbose) {
    return nullptr;
  }
  const EFI_PARTITION_INFO_PROTOCOL *PartitionInfo =
      (EFI_PARTITION_INFO_PROTOCOL *)OpenOnHandle(TheHandle, &gEfiPartitionInfoProtocolGuid, TRUE);
  if (PartitionInfo == NULL) {
    return nullptr;
  }
  // Indexed by the partition type, so the order must stay 0 other, 1 MBR, 2 GPT. The check below
  // rejects larger values before they are used as an index.
  constexpr EFI_STRING_ID TypeLines[] = {STR_PARTINFO_DUMP_TYPE_OTHER, STR_PARTINFO_DUMP_TYPE_MBR,
                                         STR_PARTINFO_DUMP_TYPE_GPT};
  if (PartitionInfo->Type >= ARRAY_SIZE(TypeLines)) {
    return nullptr;
  }
  DUMP_TEXT Dump;
  AppendString(&Dump, TypeLines[PartitionInfo->Type]);
  AppendText(&Dump, u"\r\n");
  // Only the value 1 counts as an EFI system partition; any other value prints the negative line.
  AppendString(&Dump, PartitionInfo->System == 1 ? STR_PARTINFO_DUMP_EFI_SYS_PART : STR_PARTINFO_DUMP_NOT_EFI_SYS_PART);
  return FinishDump(&Dump);
}
