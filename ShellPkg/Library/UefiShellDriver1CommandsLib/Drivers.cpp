// drivers: every driver-binding handle with its version, kind, support, counts, name and
// image.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Prints one line for each handle that carries a driver binding, through a line template fetched
// once and reused. The listing walks a null-terminated handle array, and for each driver the
// counts, version, name and image are queried anew. The two output formats differ in more than
// layout: one gives the full image path and raw counts, the other a shortened driver name, dashes
// for zero and a short image name. Image texts are pool memory freed after their line, while
// interfaces are borrowed.
constexpr PARAM_DEFINITION mDriversParams[] = {
    {u"-sfo", PARAM_KIND_FLAG}, {u"-l", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// Characters of a driver name the normal listing shows.
constexpr UINTN DRIVER_NAME_COLUMN = 35;

// Fetches an interface, with null standing for both a null handle and a failed open, so callers
// can chain lookups and test one pointer. GET_PROTOCOL access needs no matching close. T must be
// the interface type that belongs to the GUID, as the cast checks nothing.
template <typename T> T *OpenOn(EFI_HANDLE Handle, const EFI_GUID *Protocol)
{
  T *Interface = nullptr;
  if (Handle == NULL || EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, (VOID **)&Interface, gImageHandle, nullptr,
                                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Interface;
}

// The user-interface name of a firmware-volume file, when the section holds a whole text.
CHAR16 *VolumeFileName(EFI_HANDLE Device, const EFI_GUID *File)
{
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Volume)) || Volume == NULL) {
    return nullptr;
  }
  VOID *Section = nullptr;
  UINTN SectionSize = 0;
  UINT32 Authentication = 0;
  // With a null buffer pointer, ReadSection allocates the section from pool, so it has to be freed
  // on the paths that do not return it.
  if (EFI_ERROR(
          Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Section, &SectionSize, &Authentication)) ||
      Section == NULL) {
    return nullptr;
  }
  // The section comes from the volume: its text is used only when it ends inside it.
  const CHAR16 *Text = (const CHAR16 *)Section;
  // Dividing by the character size drops an odd last byte: a 7-byte section is searched as 3
  // characters. Without a terminator in that range the text is rejected.
  for (UINTN Index = 0; Index < SectionSize / sizeof(CHAR16); Index++) {
    if (Text[Index] == 0) {
      // The section buffer itself is handed over as the name, so the caller frees it.
      return (CHAR16 *)Section;
    }
  }
  PoolFree(Section);
  return nullptr;
}

// A count column of the normal listing: the number, or "-" for none.
VOID CountText(CHAR16 *Buffer, UINTN BufferSize, UINTN Count)
{
  if (Count == 0) {
    // StrCpyS wants the size in characters and UnicodeFormat wants it in bytes, so only this call
    // divides.
    StrCpyS(Buffer, BufferSize / sizeof(CHAR16), u"-");
    return;
  }
  UnicodeFormat(Buffer, BufferSize, u"%d", Count);
}

VOID ShowDriver(EFI_HANDLE Driver, BOOLEAN Sfo, const CHAR8 *Language, const CHAR16 *LineTemplate)
{
  UINTN Children = 0;
  DriverChildHandles(Driver, &Children, nullptr);
  UINTN Devices = 0;
  FilterHandlesByRelation(Driver, nullptr, REL_DEVICE | REL_CONTROLLER, &Devices, nullptr);
  const UINT32 Version = DriverVersionOf(Driver);
  // Children decide first: 1 child gives B whatever the device count, 2 devices without children
  // give D, and neither gives a question mark.
  const CHAR16 Type = Children > 0 ? u'B' : (Devices > 0 ? u'D' : u'?');
  const BOOLEAN Configuration = HasDriverConfig(Driver);
  const BOOLEAN Diagnostics = HasDriverDiag(Driver);
  // The driver's own string: cut only on output, never freed.
  const CHAR16 *Name = DriverNameOf(Driver, Language);
  const UINTN Number = HandleToIndex(Driver);

  if (Sfo) {
    CHAR16 *Path = ImagePathText(Driver);
    PrintFormatted(-1, -1, LineTemplate, Number, Version, Type, Configuration ? u'Y' : u'N', Diagnostics ? u'Y' : u'N',
                   Devices, Children, Name, Path != NULL ? Path : u"");
    if (Path != NULL) {
      PoolFree(Path);
    }
    return;
  }
  CHAR16 DevicesText[24] = {};
  CHAR16 ChildrenText[24] = {};
  CountText(DevicesText, sizeof(DevicesText), Devices);
  CountText(ChildrenText, sizeof(ChildrenText), Children);
  CHAR16 ShownName[DRIVER_NAME_COLUMN + 1] = {};
  if (Name != NULL) {
    // At most 35 characters are copied into a buffer of 36, which leaves room for the terminator.
    // Without the limit, StrnCpyS would refuse a longer name instead of cutting it.
    StrnCpyS(ShownName, ARRAY_SIZE(ShownName), Name, DRIVER_NAME_COLUMN);
  }
  CHAR16 *ImageName = ImageNameOf(Driver);
  PrintFormatted(-1, -1, LineTemplate, Number, Version, Type, Configuration ? u'X' : u'-', Diagnostics ? u'X' : u'-',
                 DevicesText, ChildrenText, Name != NULL ? ShownName : nullptr, ImageName != NULL ? ImageName : u"");
  if (ImageName != NULL) {
    PoolFree(ImageName);
  }
}

SHELL_STATUS ListDrivers(BOOLEAN Sfo, const CHAR8 *Language)
{
  CHAR16 *LineTemplate =
      FetchHiiString(Driver1HiiHandle, Sfo ? STR_DRIVERS_ITEM_LINE_SFO : STR_DRIVERS_ITEM_LINE, Language);
  // Tested before the header is printed, so a missing template produces no partial listing.
  if (LineTemplate == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Sfo) {
    PrintHiiMessage(-1, -1, Language, STR_GEN_SFO_HEADER, Driver1HiiHandle, u"drivers");
  } else {
    PrintHiiMessage(-1, -1, Language, STR_DRIVERS_HEADER_LINES, Driver1HiiHandle);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_HANDLE *Drivers = HandlesWithProtocol(&gEfiDriverBindingProtocolGuid);
  for (UINTN Index = 0; Drivers != NULL && Drivers[Index] != NULL; Index++) {
    ShowDriver(Drivers[Index], Sfo, Language, LineTemplate);
    // Polled after a line has been printed. Leaving by break rather than return lets the array and
    // the template be freed below.
    if (IsBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  if (Drivers != NULL) {
    PoolFree(Drivers);
  }
  PoolFree(LineTemplate);
  return Result;
}

} // namespace

// Joins the path of the device the image was loaded from with the file path within it, then turns
// the whole into text. The result is pool memory for the caller, or null when a part is missing.
CHAR16 *EFIAPI ImagePathText(EFI_HANDLE Driver)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = OpenOn<EFI_LOADED_IMAGE_PROTOCOL>(Driver, &gEfiLoadedImageProtocolGuid);
  if (Loaded == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath =
      OpenOn<EFI_DEVICE_PATH_PROTOCOL>(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid);
  if (DevicePath == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = JoinDevicePaths(DevicePath, Loaded->FilePath);
  if (Path == NULL) {
    return nullptr;
  }
  CHAR16 *Text = mShellProtocol->GetFilePathFromDevicePath(Path);
  // The shell can name only files on volumes it has mapped; for others the device path text is the
  // fallback.
  if (Text == NULL) {
    Text = DevicePathAsText(Path, TRUE, TRUE);
  }
  PoolFree(Path);
  return Text;
}

BOOLEAN EFIAPI HasDriverConfig(EFI_HANDLE Driver)
{
  return HandleHasProtocol(Driver, &gEfiDriverConfigurationProtocolGuid);
}

BOOLEAN EFIAPI HasDriverDiag(EFI_HANDLE Driver)
{
  return HandleHasProtocol(Driver, &gEfiDriverDiagnostics2ProtocolGuid) ||
         HandleHasProtocol(Driver, &gEfiDriverDiagnosticsProtocolGuid);
}

UINT32 EFIAPI DriverVersionOf(EFI_HANDLE Driver)
{
  EFI_DRIVER_BINDING_PROTOCOL *Binding = OpenOn<EFI_DRIVER_BINDING_PROTOCOL>(Driver, &gEfiDriverBindingProtocolGuid);
  // All ones mark a handle without a driver binding, so the version column still gets a value.
  return Binding != NULL ? Binding->Version : 0xFFFFFFFF;
}

CHAR16 *EFIAPI ImageNameOf(EFI_HANDLE Driver)
{
  // The image is reached through the binding's ImageHandle, because a driver may install its
  // binding on a handle other than the one its image was loaded on.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = OpenOn<EFI_DRIVER_BINDING_PROTOCOL>(Driver, &gEfiDriverBindingProtocolGuid);
  if (Binding == NULL) {
    return nullptr;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded =
      OpenOn<EFI_LOADED_IMAGE_PROTOCOL>(Binding->ImageHandle, &gEfiLoadedImageProtocolGuid);
  if (Loaded == NULL || Loaded->FilePath == NULL) {
    return nullptr;
  }
  // Looks through the file path for a firmware-volume file, since such a node carries a GUID that
  // means little to a reader. If the volume holds a name for that file, the first one found is
  // used.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath; !IsDevicePathEnd(Node);
       Node = StepDevicePathNode(Node)) {
    const EFI_GUID *File = FvFileNodeGuid(Node);
    if (File == NULL) {
      continue;
    }
    CHAR16 *Name = VolumeFileName(Loaded->DeviceHandle, File);
    if (Name != NULL) {
      return Name;
    }
  }
  // Reached when no node yielded a name, as with an image loaded from a disk file; the file path
  // itself is shown instead.
  return DevicePathAsText(Loaded->FilePath, TRUE, TRUE);
}

SHELL_STATUS EFIAPI DriversCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"drivers", mDriversParams, &Package, &ParseStatus, &Result)) {
    return Result;
  }
  CHAR8 *Language = nullptr;
  // The count includes the command name, so one more argument is already too many. Language is
  // still null on this path, and the shared cleanup below tests for that.
  if (CountPositionalArgs(Package) > 1) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"drivers");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!LanguageFromPackage(u"drivers", Package, &Language)) {
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = ListDrivers(GetFlagPresent(Package, u"-sfo"), Language);
  }
  if (Language != NULL) {
    PoolFree(Language);
  }
  FreeParsedLine(Package);
  return Result;
}
