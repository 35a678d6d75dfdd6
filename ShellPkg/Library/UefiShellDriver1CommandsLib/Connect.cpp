// connect: binds drivers to controllers, one pair, one side for every handle, or the
// devices that the console variables name.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

// Binds drivers to controllers through the ConnectController boot service, in two ways. With -c
// each variable in this list is read, checked and split into device path instances, and each
// instance is connected node by node or, for a USB short form, through the USB host controllers.
// Otherwise the handle arguments are checked, sorted into controller and driver, and passed to
// ConnectHandles, which tries one controller or every handle with a device path.
// ConnectCommandMain owns the parsed package and frees it after either way.
const CHAR16 *const Driver1ConsoleVariables[6] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                                  u"ErrOut",   u"ConIn",     u"ConOut"};

namespace {

constexpr PARAM_DEFINITION mConnectParams[] = {
    {u"-c", PARAM_KIND_FLAG}, {u"-r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

constexpr UINT8 PCI_CLASS_SERIAL = 0x0C;
constexpr UINT8 PCI_CLASS_SERIAL_USB = 0x03;

// A console variable's data in a new pool block.
EFI_STATUS ReadConsoleVariable(const CHAR16 *Name, VOID **Data, UINTN *Size)
{
  *Data = nullptr;
  *Size = 0;
  // The first call has size 0 and no buffer, so EFI_BUFFER_TOO_SMALL is the expected answer and
  // brings the needed size.
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A status that is neither an error nor the size answer becomes EFI_NOT_FOUND, so success is
    // never returned with *Data still NULL.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Data = PoolAllocZeroed(*Size);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, Size, *Data);
  // The variable can change between the two calls, for instance grow past the block. The block is
  // then freed here, so the caller owns memory only on success.
  if (EFI_ERROR(Status)) {
    PoolFree(*Data);
    *Data = nullptr;
  }
  return Status;
}

// Such a node describes a kind of device and not its place in the system, so no handle's path can
// be matched against it. Only the first node is tested: a full path that starts at a root bridge
// takes the ordinary route.
BOOLEAN IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  return DevicePathType(Instance) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Instance) == MSG_USB_CLASS_DP || DevicePathSubType(Instance) == MSG_USB_WWID_DP);
}

// Connects every USB host controller with the instance as remaining path; TRUE when one
// connected.
BOOLEAN ConnectUsbHostControllers(EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  // The PCI I/O handles searched below are produced by the PCI bus driver, so the root bridges
  // have to be connected first.
  if (EFI_ERROR(ConnectAllRootBridges())) {
    return FALSE;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Connected = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || PciIo == NULL) {
      continue;
    }
    UINT8 ClassCode[3] = {};
    // Three bytes from configuration offset 9 are the programming interface, the subclass and the
    // base class, in that order. A USB host controller reads as xx 03 0C; the interface byte xx is
    // not tested, so UHCI, EHCI and xHCI controllers all match.
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
      continue;
    }
    if (ClassCode[2] != PCI_CLASS_SERIAL || ClassCode[1] != PCI_CLASS_SERIAL_USB) {
      continue;
    }
    // The search goes on after a success, because the short form does not tell which controller
    // the device hangs on.
    if (!EFI_ERROR(gBS->ConnectController(Handles[Index], nullptr, Instance, FALSE))) {
      Connected = TRUE;
    }
  }
  PoolFree(Handles);
  return Connected;
}

// The numbers of the first and second arguments, each checked as the command shows it.
BOOLEAN ConnectArguments(const LIST_LINK *Package, EFI_HANDLE *First, EFI_HANDLE *Second)
{
  const CHAR16 *FirstText = GetPositionalArg(Package, 1);
  const CHAR16 *SecondText = GetPositionalArg(Package, 2);
  *First = nullptr;
  *Second = nullptr;
  // Both texts are converted before the method gives up, so two bad arguments are both reported in
  // one run.
  BOOLEAN Converted = TRUE;
  if (FirstText != NULL && !HandleFromArgument(FirstText, First)) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"connect", FirstText);
    Converted = FALSE;
  }
  if (SecondText != NULL && !HandleFromArgument(SecondText, Second)) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"connect", SecondText);
    Converted = FALSE;
  }
  if (!Converted) {
    return FALSE;
  }
  // A text may convert and still give a NULL handle. That must be refused here, since
  // ConnectHandles takes a NULL controller as a request for every handle.
  if (FirstText != NULL && *First == NULL) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"connect", FirstText);
    return FALSE;
  }
  if (SecondText != NULL && *Second == NULL) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"connect", SecondText);
    return FALSE;
  }
  // With two handles the second has to be the driver. A single handle may be either kind and is
  // sorted out in ConnectWithBindingCheck.
  if (*First != NULL && *Second != NULL && !HandleHasProtocol(*Second, &gEfiDriverBindingProtocolGuid)) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"connect", SecondText);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS ConnectWithPackage(const LIST_LINK *Package)
{
  const UINTN Count = CountPositionalArgs(Package);
  // The count includes the command name, so 3 means two handles. One more positional argument is
  // accepted while reconnect is running.
  const UINTN Limit = Driver1ReconnectRunning() ? 4 : 3;
  const BOOLEAN Consoles = GetFlagPresent(Package, u"-c");
  const BOOLEAN Recursive = GetFlagPresent(Package, u"-r");
  // With -c no handle may be given, with -r at most one, and the two flags exclude each other.
  if (Count > Limit || (Consoles && Count > 1) || (Recursive && Count > 2) || (Recursive && Consoles)) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"connect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    // A failed variable does not stop the others, but a single failure, even a variable that does
    // not exist, makes the whole command return SHELL_DEVICE_ERROR.
    BOOLEAN Failed = FALSE;
    for (const CHAR16 *Name : Driver1ConsoleVariables) {
      if (EFI_ERROR(ConnectConsoleVariable(Name))) {
        Failed = TRUE;
      }
    }
    return Failed ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  if (!ConnectArguments(Package, &First, &Second)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ConnectWithBindingCheck(First, Second, Recursive, TRUE))) {
    DRIVER1_PRINT(STR_CONNECT_NONE);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

} // namespace

// Succeeds when at least one instance of the variable's path connected; the failures of the others
// are not passed on.
EFI_STATUS EFIAPI ConnectConsoleVariable(const CHAR16 *Name)
{
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadConsoleVariable(Name, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The variable is outside data: a node that runs past its end, or has no length, would
  // make the walk read beyond it or never end.
  if (!IsDevicePathWellFormed((EFI_DEVICE_PATH_PROTOCOL *)Data, Size)) {
    PoolFree(Data);
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Data;
  UINTN InstanceSize = 0;
  // Cursor moves through Data from call to call, so Data has to stay allocated until the loop
  // ends. Each instance is a separate pool block, freed after its turn.
  EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Cursor, &InstanceSize);
  if (Instance == NULL) {
    PoolFree(Data);
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Connected = FALSE;
  while (Instance != NULL) {
    if (IsUsbShortForm(Instance)) {
      // The call stands left of || so that it still runs when an earlier instance has connected;
      // the other way round it would be skipped.
      Connected = ConnectUsbHostControllers(Instance) || Connected;
    } else if (!EFI_ERROR(ConnectAlongDevicePath(Instance))) {
      Connected = TRUE;
    }
    PoolFree(Instance);
    Instance = TakeNextPathInstance(&Cursor, &InstanceSize);
  }
  PoolFree(Data);
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Each pass finds the deepest existing handle along the path and connects it with the rest as
// remaining path, which lets a bus driver create the next handle. With handles for two of four
// nodes, the first pass connects the second node's handle; if that yields the third, the next pass
// goes on from there.
EFI_STATUS EFIAPI ConnectAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = nullptr;
  while (TRUE) {
    // LocateDevicePath moves this pointer past the matched nodes, so each pass has to start again
    // from the full path.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The nearest handle did not change: the connect made nothing further along.
    if (Handle == Previous) {
      return EFI_NOT_FOUND;
    }
    Previous = Handle;
    Status = gBS->ConnectController(Handle, nullptr, Remaining, FALSE);
    // An end node here means that the whole path already had a handle before this connect, so
    // nothing is left to create.
    if (EFI_ERROR(Status) || IsDevicePathEnd(Remaining)) {
      return Status;
    }
  }
}

EFI_STATUS EFIAPI ConnectAllRootBridges(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The status is dropped on purpose of the result: EFI_SUCCESS says that root bridges were
    // found, not that a driver was bound to one.
    gBS->ConnectController(Handles[Index], nullptr, nullptr, FALSE);
  }
  PoolFree(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectHandles(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                                 BOOLEAN AlwaysOutput)
{
  EFI_HANDLE *DriverList = nullptr;
  if (Driver != NULL) {
    // ConnectController expects a list closed by NULL, hence two zeroed entries for one driver.
    // Without a driver the list itself stays NULL and the firmware chooses.
    DriverList = (EFI_HANDLE *)PoolAllocZeroed(2 * sizeof(EFI_HANDLE));
    if (DriverList == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    DriverList[0] = Driver;
  }
  EFI_STATUS Result = EFI_NOT_FOUND;
  if (Controller != NULL) {
    EFI_STATUS Status = gBS->ConnectController(Controller, DriverList, nullptr, Recursive);
    // Every failure is folded into EFI_NOT_FOUND; the real status appears only in the printed
    // line.
    Result = EFI_ERROR(Status) ? EFI_NOT_FOUND : EFI_SUCCESS;
    if (AlwaysOutput || (Output && !EFI_ERROR(Status))) {
      DRIVER1_PRINT(STR_HANDLE_RESULT, u"Connect", HandleToIndex(Controller), Status);
    }
  } else {
    EFI_HANDLE *Handles = HandlesWithProtocol(&gEfiDevicePathProtocolGuid);
    for (UINTN Index = 0; Handles != NULL && Handles[Index] != NULL; Index++) {
      EFI_STATUS Status = gBS->ConnectController(Handles[Index], DriverList, nullptr, Recursive);
      // One bound handle is enough for success, however many others fail.
      if (!EFI_ERROR(Status)) {
        Result = EFI_SUCCESS;
      }
      // AlwaysOutput prints failures too, while Output alone prints only the handles that
      // connected.
      if (AlwaysOutput || (Output && !EFI_ERROR(Status))) {
        DRIVER1_PRINT(STR_HANDLE_RESULT, u"Connect", HandleToIndex(Handles[Index]), Status);
      }
    }
    if (Handles != NULL) {
      PoolFree(Handles);
    }
  }
  if (DriverList != NULL) {
    PoolFree(DriverList);
  }
  return Result;
}

EFI_STATUS EFIAPI ConnectWithBindingCheck(EFI_HANDLE First, EFI_HANDLE Second, BOOLEAN Recursive, BOOLEAN Output)
{
  EFI_HANDLE Controller = First;
  EFI_HANDLE Driver = Second;
  // With exactly one handle, its driver binding protocol decides the side. A driver becomes Driver
  // with a NULL controller and is tried on every device path handle; anything else becomes
  // Controller. Two NULLs pass through unchanged and mean all handles with all drivers.
  if ((First == NULL) != (Second == NULL)) {
    EFI_HANDLE Only = First != NULL ? First : Second;
    const BOOLEAN IsDriver = HandleHasProtocol(Only, &gEfiDriverBindingProtocolGuid);
    Controller = IsDriver ? nullptr : Only;
    Driver = IsDriver ? Only : nullptr;
  }
  // Only an explicit pair has its failure printed; in a sweep over all handles most lines would be
  // noise.
  return ConnectHandles(Controller, Driver, Recursive, Output, Controller != NULL && Driver != NULL);
}

SHELL_STATUS EFIAPI ConnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"connect", mConnectParams, &Package, &ParseStatus, &Result)) {
    return Result;
  }
  // ConnectWithPackage returns from many places, so the package is freed here, once for all of
  // them.
  Result = ConnectWithPackage(Package);
  FreeParsedLine(Package);
  return Result;
}
