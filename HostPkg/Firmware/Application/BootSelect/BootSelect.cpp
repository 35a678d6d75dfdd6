// The board's boot selection, as a platform's would be: it connects the consoles, loads
// and starts the active driver options of DriverOrder, then boots BootNext and after it
// the active options of BootOrder that are not applications' in turn, until one returns
// EFI_SUCCESS. When none does, the default boot file of a file system on the board's
// disks (removable media first) is booted, as the removable-media boot does; and when
// the board has no BootOrder yet and no such file boots, it gets its default boot option
// (the shell of the board's own firmware volume) and boots that. Arguments given to the
// selection after its own name are the load options of whatever it boots.
//
// Setup (the Vestibule application of the board's firmware volume) starts before BootNext
// and BootOrder when OsIndications asks for the firmware's user interface (the request is
// cleared), when F2 or Esc is pressed during the Timeout countdown, and when no option
// boots; the selection boots on when it returns.
#include <Uefi.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>

namespace {

// The shell's file in the board's firmware volume.
constexpr EFI_GUID kShellFileGuid = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
constexpr CHAR16 kShellDescription[] = u"UEFI Shell";
constexpr CHAR16 kDefaultBootFile[] = u"\\EFI\\BOOT\\BOOTAA64.EFI";
// The setup application's file in the board's firmware volume.
constexpr EFI_GUID kSetupFileGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
constexpr UINT64 kOsIndicationBootToFirmwareUi = 0x1;
constexpr UINT16 kTimeoutForever = 0xFFFF;

// The path of a file of the volume this image came from; NULL when there is none.
EFI_DEVICE_PATH_PROTOCOL *VolumeFilePath(EFI_HANDLE ImageHandle, const EFI_GUID *FileGuid)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Volume = GetHandleDevicePath(Loaded->DeviceHandle);
  if (Volume == NULL) {
    return nullptr;
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeSize(&Node, sizeof(Node));
  AssignGuid(&Node.FvFileName, FileGuid);
  return AppendNodeToDevicePath(Volume, (EFI_DEVICE_PATH_PROTOCOL *)&Node);
}

// The short form MemMap()/FvFile() of a file of the volume this image came from, when the
// volume's path starts with its memory range: the boot manager finds the file in its own
// volume wherever that lies, so an option of this form still boots after the volume grew
// or moved; else the file's full path.
EFI_DEVICE_PATH_PROTOCOL *VolumeFileShortForm(EFI_HANDLE ImageHandle, const EFI_GUID *FileGuid)
{
  EFI_DEVICE_PATH_PROTOCOL *Full = VolumeFilePath(ImageHandle, FileGuid);
  if (Full == NULL || DevicePathType(Full) != HARDWARE_DEVICE_PATH || DevicePathSubType(Full) != HW_MEMMAP_DP) {
    return Full;
  }
  EFI_DEVICE_PATH_PROTOCOL *File = Full;
  while (!IsDevicePathEnd(StepDevicePathNode(File))) {
    File = StepDevicePathNode(File);
  }
  const UINTN MemorySize = DevicePathNodeSize(Full);
  const UINTN FileSize = DevicePathNodeSize(File);
  UINT8 *Short = (UINT8 *)PoolAlloc(MemorySize + FileSize + END_DEVICE_PATH_LENGTH);
  if (Short != NULL) {
    CopyBuffer(Short, Full, MemorySize);
    CopyBuffer(Short + MemorySize, File, FileSize);
    WriteEndNode(Short + MemorySize + FileSize);
  }
  PoolFree(Full);
  return (EFI_DEVICE_PATH_PROTOCOL *)Short;
}

// Starts setup and returns when it does.
VOID RunSetup(EFI_HANDLE ImageHandle)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = VolumeFilePath(ImageHandle, &kSetupFileGuid);
  if (Path == NULL) {
    DEBUG((DEBUG_ERROR, "[Bds] Setup has no path on the board's volume\n"));
    return;
  }
  EFI_HANDLE Setup = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, &Setup);
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Setup not loaded - %r\n", Status));
    return;
  }
  Status = gBS->StartImage(Setup, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Setup returned %r\n", Status));
  }
}

// TRUE when OsIndications asks for the firmware's user interface; the request is taken.
BOOLEAN FirmwareUiRequested(VOID)
{
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  UINT32 Attributes = 0;
  if (gRT->GetVariable(u"OsIndications", &gEfiGlobalVariableGuid, &Attributes, &Size, &Indications) != EFI_SUCCESS ||
      Size != sizeof(Indications) || (Indications & kOsIndicationBootToFirmwareUi) == 0) {
    return FALSE;
  }
  Indications &= ~kOsIndicationBootToFirmwareUi;
  const EFI_STATUS Status =
      gRT->SetVariable(u"OsIndications", &gEfiGlobalVariableGuid, Attributes, sizeof(Indications), &Indications);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] OsIndications not cleared - %r\n", Status));
  }
  return TRUE;
}

// Waits out the Timeout countdown, a second at a time; TRUE when F2 or Esc ended it. Any
// other key ends it too.
BOOLEAN SetupKeyDuringTimeout(VOID)
{
  UINT16 Timeout = 0;
  UINTN Size = sizeof(Timeout);
  if (gRT->GetVariable(u"Timeout", &gEfiGlobalVariableGuid, nullptr, &Size, &Timeout) != EFI_SUCCESS ||
      Size != sizeof(Timeout) || Timeout == 0) {
    return FALSE;
  }
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer))) {
    return FALSE;
  }
  BOOLEAN SetupKey = FALSE;
  for (UINT16 Left = Timeout; Left > 0 || Timeout == kTimeoutForever;) {
    if (EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, 10000000))) {
      break;
    }
    EFI_EVENT Events[] = {gST->ConIn->WaitForKey, Timer};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(2, Events, &Index))) {
      break;
    }
    if (Index == 0) {
      EFI_INPUT_KEY Key = {};
      if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
        SetupKey = Key.ScanCode == SCAN_F2 || Key.ScanCode == SCAN_ESC;
        break;
      }
      continue;
    }
    if (Timeout != kTimeoutForever) {
      Left--;
    }
  }
  gBS->CloseEvent(Timer);
  return SetupKey;
}

BOOLEAN HasBootOrder(VOID)
{
  UINTN Size = 0;
  return gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
}

// Whether the board has never had its default option: it has no BootOrder yet, or one
// that holds only options the boot manager made for the board's devices (setup, run on a
// first boot or alone, refreshes them before any default was written).
BOOLEAN HasNoDefaultOptionYet(VOID)
{
  if (!HasBootOrder()) {
    return TRUE;
  }
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  if (Options == NULL) {
    return FALSE;
  }
  BOOLEAN OnlyAutomatic = Count > 0;
  for (UINTN Index = 0; Index < Count && OnlyAutomatic; Index++) {
    OnlyAutomatic = BootMgrIsAutoCreated(&Options[Index]);
  }
  BootMgrFreeOptions(Options, Count);
  return OnlyAutomatic;
}

// Boot0000-style option for the shell file of the volume this image came from, in the
// volume's short form.
EFI_STATUS AddDefaultOptions(EFI_HANDLE ImageHandle)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = VolumeFileShortForm(ImageHandle, &kShellFileGuid);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  BOOT_MGR_LOAD_OPTION Option = {};
  EFI_STATUS Status = BootMgrInitOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                        kShellDescription, Path, nullptr, 0);
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootMgrAddOptionVariable(&Option, 0);
  BootMgrFreeOption(&Option);
  return Status;
}

// The selection's own load options when they hold more than its name: they replace the
// optional data of the option it boots.
struct BOOT_ARGUMENTS {
  VOID *Data;
  UINT32 Size;
};
BOOT_ARGUMENTS mBootArguments = {};

VOID ReadBootArguments(EFI_HANDLE ImageHandle)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL || Loaded->LoadOptionsSize < sizeof(CHAR16)) {
    return;
  }
  const CHAR16 *Text = (const CHAR16 *)Loaded->LoadOptions;
  UINTN Length = Loaded->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Length && Text[Index] != u'\0'; Index++) {
    if (Text[Index] == u' ') {
      mBootArguments = {Loaded->LoadOptions, Loaded->LoadOptionsSize};
      return;
    }
  }
}

// Boots Boot####Number; EFI_NOT_FOUND when there is no such option.
EFI_STATUS BootNumber(UINT16 Number, BOOLEAN ActiveOnly)
{
  CHAR16 Name[sizeof(u"PlatformRecovery####") / sizeof(CHAR16)];
  EFI_STATUS Status = BootMgrOptionVariableName(LoadOptionTypeBoot, Number, Name, sizeof(Name));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOT_MGR_LOAD_OPTION Option = {};
  Status = BootMgrReadOptionVariable(Name, &Option);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The BootOrder walk boots active options of the boot category; an application's
  // option runs only when it is asked for (BootNext, a menu).
  if (ActiveOnly && ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0 ||
                     (Option.Attributes & LOAD_OPTION_CATEGORY) != LOAD_OPTION_CATEGORY_BOOT)) {
    BootMgrFreeOption(&Option);
    return EFI_NOT_STARTED;
  }
  UINT8 *OptionalData = Option.OptionalData;
  UINT32 OptionalDataLength = Option.OptionalDataLength;
  if (mBootArguments.Data != NULL) {
    Option.OptionalData = (UINT8 *)mBootArguments.Data;
    Option.OptionalDataLength = mBootArguments.Size;
  }
  BootMgrBoot(&Option);
  Option.OptionalData = OptionalData;
  Option.OptionalDataLength = OptionalDataLength;
  Status = Option.Status;
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Boot%04x \"%s\" failed - %r\n", Number, Option.Description, Status));
  }
  if (Option.ExitData != NULL) {
    gBS->FreePool(Option.ExitData);
  }
  BootMgrFreeOption(&Option);
  return Status;
}

// One Driver#### option: loaded and started with its optional data as load options;
// FALSE when it was not started (a failure is logged).
BOOLEAN StartDriverOption(EFI_HANDLE ImageHandle, const BOOT_MGR_LOAD_OPTION *Option)
{
  if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
    return FALSE;
  }
  EFI_HANDLE Driver = nullptr;
  EFI_STATUS Status =
      gBS->LoadImage(FALSE, ImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Option->FilePath), nullptr, 0, &Driver);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Driver%04x \"%s\" not loaded - %r\n", (UINT32)Option->OptionNumber, Option->Description,
           Status));
    return FALSE;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Loaded->LoadOptions = Option->OptionalData;
    Loaded->LoadOptionsSize = Option->OptionalDataLength;
  }
  Status = gBS->StartImage(Driver, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Driver%04x \"%s\" failed - %r\n", (UINT32)Option->OptionNumber, Option->Description,
           Status));
    return FALSE;
  }
  return TRUE;
}

// The driver options of DriverOrder, in order. The board connected its controllers
// before the selection ran, so the controllers are connected again for the new drivers;
// one that asks for a forced reconnect has every controller disconnected first.
VOID StartDriverOptions(EFI_HANDLE ImageHandle)
{
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeDriver);
  BOOLEAN Started = FALSE;
  BOOLEAN Reconnect = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (StartDriverOption(ImageHandle, &Options[Index])) {
      Started = TRUE;
      Reconnect = Reconnect || (Options[Index].Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0;
    }
  }
  if (Options != NULL) {
    BootMgrFreeOptions(Options, Count);
  }
  if (Reconnect) {
    UINTN HandleCount = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles))) {
      for (UINTN Index = 0; Index < HandleCount; Index++) {
        gBS->DisconnectController(Handles[Index], nullptr, nullptr);
      }
      gBS->FreePool(Handles);
    }
  }
  if (Started) {
    BootMgrConnectAll();
  }
}

// BootNext once: it is deleted before its option is booted.
EFI_STATUS BootNextOption(VOID)
{
  UINT16 Next = 0;
  UINTN Size = sizeof(Next);
  EFI_STATUS Status = gRT->GetVariable(u"BootNext", &gEfiGlobalVariableGuid, nullptr, &Size, &Next);
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (Status != EFI_SUCCESS || Size != sizeof(Next)) {
    return EFI_NOT_FOUND;
  }
  return BootNumber(Next, FALSE);
}

// Boots BootOrder's active options in turn; EFI_SUCCESS once one returned it.
EFI_STATUS BootOrderOptions(VOID)
{
  UINTN Size = 0;
  if (gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  UINT16 *Order = (UINT16 *)PoolAlloc(Size);
  if (Order == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &Size, Order);
  const UINTN Count = EFI_ERROR(Status) ? 0 : Size / sizeof(UINT16);
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    Status = BootNumber(Order[Index], TRUE);
    if (Status == EFI_SUCCESS) {
      break;
    }
  }
  PoolFree(Order);
  return Status == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN HasDefaultBootFile(EFI_HANDLE FileSystem)
{
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Sfs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(FileSystem, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Sfs)) ||
      EFI_ERROR(Sfs->OpenVolume(Sfs, &Root))) {
    return FALSE;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  const EFI_STATUS Status = Root->Open(Root, &File, kDefaultBootFile, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    File->Close(File);
  }
  Root->Close(Root);
  return !EFI_ERROR(Status);
}

// The device a file system's boot option is named after: the disk that holds it when it
// is a partition (a partition tells nothing of its own), else the file system's own.
EFI_HANDLE DescribedDevice(EFI_HANDLE FileSystem)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(FileSystem, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      !BlockIo->Media->LogicalPartition) {
    return FileSystem;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = CloneDevicePath(GetHandleDevicePath(FileSystem));
  if (Path == NULL) {
    return FileSystem;
  }
  EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    Last = Node;
  }
  EFI_HANDLE Disk = FileSystem;
  if (Last != NULL && Last != Path) {
    WriteEndNode(Last);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Found = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Found)) && IsDevicePathEnd(Remaining)) {
      Disk = Found;
    }
  }
  PoolFree(Path);
  return Disk;
}

EFI_STATUS BootDefaultFile(EFI_HANDLE FileSystem)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(FileSystem, kDefaultBootFile);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Description = BootMgrBootDescription(DescribedDevice(FileSystem));
  BOOT_MGR_LOAD_OPTION Option = {};
  EFI_STATUS Status = BootMgrInitOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                        Description != NULL ? Description : kDefaultBootFile, Path, nullptr, 0);
  PoolFree(Path);
  if (Description != NULL) {
    PoolFree(Description);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mBootArguments.Data != NULL) {
    Option.OptionalData = (UINT8 *)mBootArguments.Data;
    Option.OptionalDataLength = mBootArguments.Size;
  }
  BootMgrBoot(&Option);
  Option.OptionalData = nullptr;
  Option.OptionalDataLength = 0;
  Status = Option.Status;
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] \"%s\" failed - %r\n", Option.Description, Status));
  }
  if (Option.ExitData != NULL) {
    gBS->FreePool(Option.ExitData);
  }
  BootMgrFreeOption(&Option);
  return Status;
}

// The default boot file of the file systems on block devices, removable media first;
// only a file that is there is booted.
EFI_STATUS BootDefaultFiles(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  constexpr BOOLEAN kRemovableFirst[] = {TRUE, FALSE};
  for (BOOLEAN Removable : kRemovableFirst) {
    for (UINTN Index = 0; Index < Count && Status != EFI_SUCCESS; Index++) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
          BlockIo->Media->RemovableMedia != Removable || !HasDefaultBootFile(Handles[Index])) {
        continue;
      }
      Status = BootDefaultFile(Handles[Index]);
    }
  }
  gBS->FreePool(Handles);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI BootSelectMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Started by a boot option (BootCurrent names the one running), a second selection
  // would boot the same order again, and itself again, without end.
  UINTN CurrentSize = 0;
  if (gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &CurrentSize, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    DEBUG((DEBUG_ERROR, "[Bds] The boot selection is already running\n"));
    return EFI_ALREADY_STARTED;
  }
  ReadBootArguments(ImageHandle);
  BootMgrConnectDefaultConsoles();
  const BOOLEAN Fresh = HasNoDefaultOptionYet();
  StartDriverOptions(ImageHandle);
  // The request is taken before the countdown, which then does not run.
  if (FirmwareUiRequested() || SetupKeyDuringTimeout()) {
    RunSetup(ImageHandle);
  }
  if (BootNextOption() == EFI_SUCCESS || BootOrderOptions() == EFI_SUCCESS || BootDefaultFiles() == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (Fresh) {
    EFI_STATUS Status = AddDefaultOptions(ImageHandle);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Bds] The default boot option cannot be written - %r\n", Status));
    } else if (BootOrderOptions() == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
  // Nothing booted: setup, then the options once more.
  RunSetup(ImageHandle);
  if (BootNextOption() == EFI_SUCCESS || BootOrderOptions() == EFI_SUCCESS || BootDefaultFiles() == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
