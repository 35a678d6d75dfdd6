// A bus driver of the driver model for tests: two controllers of its own, two children
// on each when started, every driver-model protocol and an HII configuration access on
// its first controller, steered by a plan variable.
#include "ModelDriver.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageEntryLists.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/PciIo.h>

#include "ModelDriverStrDefs.h"

extern const UINT8 ModelDriverStrings[];

// Filled once by ReadPlan at entry. All zeros is the default plan: no controller is refused and
// the planned statuses are EFI_SUCCESS.
MODEL_DRIVER_PLAN gModelPlan = {};
// The paths and markers in here are installed as protocol interfaces by address, so this storage
// has to stay in place for as long as the handles carry them.
MODEL_CONTROLLER gModelControllers[MODEL_DRIVER_CONTROLLERS] = {};
EFI_HANDLE gModelImage = nullptr;
// Null while no package list is registered, which is what the cleanup in ModelDriverMain tests.
EFI_HII_HANDLE gModelHiiHandle = nullptr;

namespace {

// {7E0C4F19-2B8D-4A63-9C5E-1F3A6D8B0E27}: the controllers' own protocol, which the
// binding opens BY_DRIVER; the children carry {7E0C4F1A-...}.
constexpr EFI_GUID kControllerProtocolGuid = {
    0x7E0C4F19, 0x2B8D, 0x4A63, {0x9C, 0x5E, 0x1F, 0x3A, 0x6D, 0x8B, 0x0E, 0x27}};
// Differs from the controllers' GUID only in its first field. With the looping plan flag, child
// 0's instance is also opened on behalf of its own controller.
constexpr EFI_GUID kChildProtocolGuid = {0x7E0C4F1A, 0x2B8D, 0x4A63, {0x9C, 0x5E, 0x1F, 0x3A, 0x6D, 0x8B, 0x0E, 0x27}};

constexpr UINT32 kBindingVersion = 0x10;

// A USB host controller (PCI class 0C/03) is started only for a USB class or WWID short
// form handed over as the remaining path, as a console connect does.
constexpr UINT8 kPciClassSerial = 0x0C;
constexpr UINT8 kPciSubClassUsb = 0x03;
// The host controller that UsbHostStart opened last, or null. UsbHostStop accepts only this
// handle, and the unload reads it to learn whether the stop worked.
EFI_HANDLE mUsbHost = nullptr;

// A null remaining path gives FALSE, so an ordinary connect that names no child leaves USB hosts
// alone.
BOOLEAN IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  return Remaining != nullptr && Remaining->Type == MESSAGING_DEVICE_PATH &&
         (Remaining->SubType == MSG_USB_CLASS_DP || Remaining->SubType == MSG_USB_WWID_DP);
}

// Looks the protocol up without opening it BY_DRIVER, so the question can be asked while a driver
// owns the controller.
BOOLEAN IsUsbHostController(EFI_HANDLE Controller)
{
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || PciIo == nullptr) {
    return FALSE;
  }
  UINT8 ClassCode[3] = {};
  // The three class bytes start at configuration offset 9, lowest first: programming interface,
  // subclass, base class. A USB host therefore reads as {x, 0x03, 0x0C}, and x is ignored so that
  // each kind of USB host matches.
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
    return FALSE;
  }
  return ClassCode[2] == kPciClassSerial && ClassCode[1] == kPciSubClassUsb;
}

// Tries the same BY_DRIVER open that UsbHostStart makes and undoes it at once, so the answer
// reflects whether another driver already holds the PCI I/O protocol.
EFI_STATUS UsbHostSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  if (!IsUsbShortForm(Remaining) || !IsUsbHostController(Controller)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &Interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Closed only if this call opened it. When the driver already runs the host, the open fails with
  // EFI_ALREADY_STARTED, and a close here would drop the live binding.
  if (!EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

// "ModelDriver: Start USB host <remaining path> -> <status>" on the serial port.
EFI_STATUS UsbHostStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  if (!IsUsbShortForm(Remaining) || !IsUsbHostController(Controller)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &Interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The open is kept on success: it is what binds the driver to the host until UsbHostStop closes
  // it.
  if (!EFI_ERROR(Status)) {
    mUsbHost = Controller;
  }
  CHAR16 *Text = DevicePathAsText(Remaining, FALSE, FALSE);
  DEBUG((DEBUG_INIT, "%a: Start USB host %s -> %r\n", gEfiCallerBaseName, Text, Status));
  // The text is a pool string that the caller has to free, and it is null if the conversion
  // failed.
  if (Text != nullptr) {
    PoolFree(Text);
  }
  return Status;
}

// Takes no child list, as no children are created on a USB host. mUsbHost is cleared only once the
// close has succeeded, so a failed stop stays visible to ModelDriverUnload.
EFI_STATUS UsbHostStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller)
{
  if (Controller == nullptr || Controller != mUsbHost) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (!EFI_ERROR(Status)) {
    mUsbHost = nullptr;
  }
  DEBUG((DEBUG_INIT, "%a: Stop USB host -> %r\n", gEfiCallerBaseName, Status));
  return Status;
}

// Finds the slot by handle. Unpublished slots hold a null handle, so null is kept from matching
// them. The binding functions take -1 to mean a possible USB host, and ModelReport takes it to
// mean a line without a controller number.
INTN ControllerIndex(EFI_HANDLE Controller)
{
  for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
    if (Controller != nullptr && gModelControllers[Index].Handle == Controller) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Reads the plan over a zeroed structure, so a variable shorter than the structure leaves the
// remaining fields at their zero defaults. A missing variable gives the default plan too.
VOID ReadPlan()
{
  UINTN Size = sizeof(gModelPlan);
  ZeroBuffer(&gModelPlan, sizeof(gModelPlan));
  EFI_STATUS Status = gRT->GetVariable(MODEL_DRIVER_PLAN_VARIABLE, &gModelDriverGuid, nullptr, &Size, &gModelPlan);
  // The failed call has put the variable's full length into Size, which then serves for both the
  // allocation and the second read. If either of those fails, the plan stays all zero.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // A longer plan than this image knows: its known part is read.
    VOID *Whole = PoolAlloc(Size);
    if (Whole != NULL &&
        !EFI_ERROR(gRT->GetVariable(MODEL_DRIVER_PLAN_VARIABLE, &gModelDriverGuid, nullptr, &Size, Whole))) {
      CopyBuffer(&gModelPlan, Whole, sizeof(gModelPlan));
    }
    if (Whole != NULL) {
      PoolFree(Whole);
    }
  } else if (EFI_ERROR(Status)) {
    // Clears whatever a failed read may have left behind, so that a partial plan is not acted on.
    ZeroBuffer(&gModelPlan, sizeof(gModelPlan));
  }
  for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
    gModelControllers[Index].Health = gModelPlan.Health[Index];
  }
}

// The length covers one byte more than the structure: a 4-byte header and a 16-byte GUID make 20,
// and the Index byte that follows in both packed path types makes 21. That byte belongs to the
// node as vendor data and tells the controllers apart, so the caller has to set it.
VOID SetVendorNode(VENDOR_DEVICE_PATH *Node)
{
  Node->Header.Type = HARDWARE_DEVICE_PATH;
  Node->Header.SubType = HW_VENDOR_DP;
  Node->Header.Length[0] = sizeof(VENDOR_DEVICE_PATH) + 1;
  Node->Header.Length[1] = 0;
  Node->Guid = gModelDriverGuid;
}

// Closes a path. The node lies at byte 21 of a controller's path and at byte 29 of a child's; its
// fields are single bytes, so the odd offsets do no harm.
VOID SetEndNode(EFI_DEVICE_PATH_PROTOCOL *Node)
{
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Node->Length[0] = END_DEVICE_PATH_LENGTH;
  Node->Length[1] = 0;
}

// Gives each controller a new handle with a device path and the marker protocol. It returns at the
// first failure without undoing the earlier controllers; ModelDriverMain does that through
// WithdrawControllers.
EFI_STATUS PublishControllers()
{
  for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
    MODEL_CONTROLLER *Controller = &gModelControllers[Index];
    SetVendorNode(&Controller->Path.Vendor);
    Controller->Path.Index = (UINT8)Index;
    SetEndNode(&Controller->Path.End);
    // A null Handle asks for a new handle, which is stored in the slot and from then on identifies
    // the controller to ControllerIndex.
    EFI_STATUS Status =
        gBS->InstallMultipleProtocolInterfaces(&Controller->Handle, &gEfiDevicePathProtocolGuid, &Controller->Path,
                                               &kControllerProtocolGuid, &Controller->Marker, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Undoes PublishControllers, also when only some controllers were published. The configuration
// access goes first because it sits on the first controller's handle, which would otherwise
// outlive its other protocols.
EFI_STATUS WithdrawControllers()
{
  EFI_STATUS AccessStatus = ModelUninstallConfigAccess();
  if (EFI_ERROR(AccessStatus)) {
    return AccessStatus;
  }
  for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
    MODEL_CONTROLLER *Controller = &gModelControllers[Index];
    if (Controller->Handle == nullptr) {
      continue;
    }
    EFI_STATUS Status =
        gBS->UninstallMultipleProtocolInterfaces(Controller->Handle, &gEfiDevicePathProtocolGuid, &Controller->Path,
                                                 &kControllerProtocolGuid, &Controller->Marker, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The handle ceases to exist with its last protocol, so the slot must forget it. After a
    // failure the handle is kept, and a later call can try again.
    Controller->Handle = nullptr;
  }
  return EFI_SUCCESS;
}

// Publishes one child and links it to its controller. Its path repeats the controller's vendor
// node and index byte, then adds a controller node numbered from Index, so it extends the parent's
// path. PublishControllers must already have filled in the parent's path.
EFI_STATUS MakeChild(MODEL_CONTROLLER *Controller, UINTN Index, EFI_HANDLE Agent)
{
  MODEL_CHILD *Child = &Controller->Children[Index];
  Child->Path.Vendor = Controller->Path.Vendor;
  Child->Path.Index = Controller->Path.Index;
  Child->Path.Child.Header.Type = HARDWARE_DEVICE_PATH;
  Child->Path.Child.Header.SubType = HW_CONTROLLER_DP;
  Child->Path.Child.Header.Length[0] = sizeof(CONTROLLER_DEVICE_PATH);
  Child->Path.Child.Header.Length[1] = 0;
  Child->Path.Child.ControllerNumber = (UINT32)Index;
  SetEndNode(&Child->Path.End);
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Child->Handle, &gEfiDevicePathProtocolGuid, &Child->Path,
                                                             &kChildProtocolGuid, &Child->Marker, nullptr);
  if (EFI_ERROR(Status)) {
    Child->Handle = nullptr;
    return Status;
  }
  VOID *Interface = nullptr;
  // This open records the child under its controller in the handle database. DisconnectController
  // relies on such records to find the children it must pass to ModelStop.
  Status = gBS->OpenProtocol(Controller->Handle, &kControllerProtocolGuid, &Interface, Agent, Child->Handle,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    // A child without the link could not be found by a disconnect, so it is taken back.
    gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiDevicePathProtocolGuid, &Child->Path,
                                             &kChildProtocolGuid, &Child->Marker, nullptr);
    Child->Handle = nullptr;
  }
  return Status;
}

// A child that does not exist counts as destroyed, which lets the cleanup in ModelStart run over
// all slots however many children were made.
EFI_STATUS DestroyChild(MODEL_CONTROLLER *Controller, UINTN Index, EFI_HANDLE Agent)
{
  MODEL_CHILD *Child = &Controller->Children[Index];
  if (Child->Handle == nullptr) {
    return EFI_SUCCESS;
  }
  // With this flag, ModelStart also opened child 0's protocol in the name of the controller. That
  // extra open is closed before the protocol is removed.
  if (Index == 0 && (gModelPlan.Flags & MODEL_DRIVER_PLAN_LOOPING_CHILDREN) != 0) {
    gBS->CloseProtocol(Child->Handle, &kChildProtocolGuid, Agent, Controller->Handle);
  }
  // The parent link names the child's handle, so it is closed while that handle is still valid.
  gBS->CloseProtocol(Controller->Handle, &kControllerProtocolGuid, Agent, Child->Handle);
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &gEfiDevicePathProtocolGuid, &Child->Path,
                                                               &kChildProtocolGuid, &Child->Marker, nullptr);
  if (EFI_ERROR(Status)) {
    // The child stays a child, as it was.
    VOID *Interface = nullptr;
    gBS->OpenProtocol(Controller->Handle, &kControllerProtocolGuid, &Interface, Agent, Child->Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  Child->Handle = nullptr;
  return EFI_SUCCESS;
}

// Answers for the driver's own controllers from the plan and a trial open; other handles go to the
// USB test. The plan's mask has one bit for each controller: a value of 2 refuses controller 1 and
// leaves controller 0 to the open.
EFI_STATUS EFIAPI ModelSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  const INTN Index = ControllerIndex(ControllerHandle);
  if (Index < 0) {
    return UsbHostSupported(This, ControllerHandle, RemainingDevicePath);
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if ((gModelPlan.RefusedControllers & (1u << Index)) == 0) {
    VOID *Interface = nullptr;
    Status = gBS->OpenProtocol(ControllerHandle, &kControllerProtocolGuid, &Interface, This->DriverBindingHandle,
                               ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    // An already started controller makes the open fail with EFI_ALREADY_STARTED. Closing only
    // after success keeps this test from releasing the open that ModelStart holds.
    if (!EFI_ERROR(Status)) {
      gBS->CloseProtocol(ControllerHandle, &kControllerProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    }
  }
  ModelReport("Supported", ControllerHandle, nullptr, Status);
  return Status;
}

// Binds a controller and creates its children in one go; for the driver's own controllers the
// remaining path is not used to select a child. The result is all or nothing: a failure after the
// open takes back the children and the open, so the controller can be started again.
EFI_STATUS EFIAPI ModelStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  const INTN Index = ControllerIndex(ControllerHandle);
  if (Index < 0) {
    return UsbHostStart(This, ControllerHandle, RemainingDevicePath);
  }
  MODEL_CONTROLLER *Controller = &gModelControllers[Index];
  // A planned error is returned before anything is opened, so there is nothing to undo.
  EFI_STATUS Status = gModelPlan.StartStatus;
  if (EFI_ERROR(Status)) {
    ModelReport("Start", ControllerHandle, nullptr, Status);
    return Status;
  }
  VOID *Interface = nullptr;
  Status = gBS->OpenProtocol(ControllerHandle, &kControllerProtocolGuid, &Interface, This->DriverBindingHandle,
                             ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    ModelReport("Start", ControllerHandle, nullptr, Status);
    return Status;
  }
  // The flag affects controller 0 only; controller 1 gets its children either way.
  const BOOLEAN Childless = Index == 0 && (gModelPlan.Flags & MODEL_DRIVER_PLAN_CHILDLESS_FIRST) != 0;
  for (UINTN Child = 0; !Childless && Child < MODEL_DRIVER_CHILDREN && !EFI_ERROR(Status); Child++) {
    Status = MakeChild(Controller, Child, This->DriverBindingHandle);
  }
  if (!EFI_ERROR(Status) && (gModelPlan.Flags & MODEL_DRIVER_PLAN_LOOPING_CHILDREN) != 0) {
    // The faulty part: the first child names its own controller as its child.
    Status = gBS->OpenProtocol(Controller->Children[0].Handle, &kChildProtocolGuid, &Interface,
                               This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // The children go before the controller's own open is closed, the reverse of how they were made.
  // Slots the loop never reached are null and are passed over by DestroyChild.
  if (EFI_ERROR(Status)) {
    for (UINTN Child = 0; Child < MODEL_DRIVER_CHILDREN; Child++) {
      DestroyChild(Controller, Child, This->DriverBindingHandle);
    }
    gBS->CloseProtocol(ControllerHandle, &kControllerProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    ModelReport("Start", ControllerHandle, nullptr, Status);
    return Status;
  }
  // Set only when the whole start has succeeded. ModelStartedController and ModelDriverUnload take
  // this flag as the sign that the controller is in use.
  Controller->Started = TRUE;
  ModelReport("Start", ControllerHandle, nullptr, EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Serves the two kinds of call a disconnect makes: first with the children to destroy, then with a
// count of zero to release the controller itself. A planned error refuses both kinds and changes
// nothing.
EFI_STATUS EFIAPI ModelStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer)
{
  const INTN Index = ControllerIndex(ControllerHandle);
  if (Index < 0) {
    return UsbHostStop(This, ControllerHandle);
  }
  MODEL_CONTROLLER *Controller = &gModelControllers[Index];
  EFI_STATUS Status = gModelPlan.StopStatus;
  if (EFI_ERROR(Status)) {
    ModelReport("Stop", ControllerHandle, nullptr, Status);
    return Status;
  }
  if (NumberOfChildren == 0) {
    Status =
        gBS->CloseProtocol(ControllerHandle, &kControllerProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    if (!EFI_ERROR(Status)) {
      Controller->Started = FALSE;
    }
    ModelReport("Stop", ControllerHandle, nullptr, Status);
    return Status;
  }
  Status = EFI_SUCCESS;
  // One failure does not end the loop. If child 0 cannot be destroyed and child 1 can, child 1 is
  // gone, each has its own report line, and the call returns EFI_DEVICE_ERROR.
  for (UINTN Given = 0; Given < NumberOfChildren; Given++) {
    const INTN Child = ModelChildIndex((UINTN)Index, ChildHandleBuffer[Given]);
    EFI_STATUS ChildStatus =
        Child < 0 ? EFI_INVALID_PARAMETER : DestroyChild(Controller, (UINTN)Child, This->DriverBindingHandle);
    // The child's handle is gone once destroyed: its number is the one it had.
    if (Child >= 0) {
      DEBUG((DEBUG_INIT, "%a: Stop C%d.%d -> %r\n", gEfiCallerBaseName, Index, Child, ChildStatus));
    } else {
      ModelReport("Stop", ControllerHandle, ChildHandleBuffer[Given], ChildStatus);
    }
    if (EFI_ERROR(ChildStatus)) {
      Status = EFI_DEVICE_ERROR;
    }
  }
  return Status;
}

// The two null handles are filled in when InstallDriverBindingAndNames installs the binding.
// DriverBindingHandle is then the agent under which the protocols are opened and closed.
EFI_DRIVER_BINDING_PROTOCOL mBinding = {ModelSupported, ModelStart, ModelStop, kBindingVersion, nullptr, nullptr};

} // namespace

// A published controller that is not started gives -1 just like a foreign handle.
INTN ModelStartedController(EFI_HANDLE Controller)
{
  const INTN Index = ControllerIndex(Controller);
  if (Index < 0 || !gModelControllers[Index].Started) {
    return -1;
  }
  return Index;
}

// Index is used without a range check, so it must come from a successful controller lookup. A null
// Child never matches, although empty slots hold null too.
INTN ModelChildIndex(UINTN Index, EFI_HANDLE Child)
{
  for (UINTN Slot = 0; Slot < MODEL_DRIVER_CHILDREN; Slot++) {
    if (Child != nullptr && gModelControllers[Index].Children[Slot].Handle == Child) {
      return (INTN)Slot;
    }
  }
  return -1;
}

// Numbers are looked up from the live handles: controller 0 with its second child prints C0.1, and
// a null or unknown child prints C0 alone. A destroyed child no longer has a number to find, which
// is why ModelStop prints its own line for children.
VOID ModelReport(const CHAR8 *Call, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_STATUS Status)
{
  const INTN Index = ControllerIndex(Controller);
  if (Index < 0) {
    DEBUG((DEBUG_INIT, "%a: %a -> %r\n", gEfiCallerBaseName, Call, Status));
    return;
  }
  const INTN ChildIndex = ModelChildIndex((UINTN)Index, Child);
  if (ChildIndex >= 0) {
    DEBUG((DEBUG_INIT, "%a: %a C%d.%d -> %r\n", gEfiCallerBaseName, Call, Index, ChildIndex, Status));
    return;
  }
  DEBUG((DEBUG_INIT, "%a: %a C%d -> %r\n", gEfiCallerBaseName, Call, Index, Status));
}

// Each step runs only if the ones before it succeeded. The controllers come first because the
// configuration access and the string packages are attached to the first one's handle. The binding
// comes last, so that no connect can reach the driver before its other parts are ready.
EFI_STATUS EFIAPI ModelDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gModelImage = ImageHandle;
  ReadPlan();
  EFI_STATUS Status = PublishControllers();
  if (!EFI_ERROR(Status)) {
    Status = ModelInstallConfigAccess();
  }
  if (!EFI_ERROR(Status)) {
    gModelHiiHandle = AddHiiPackageList(&gModelDriverGuid, gModelControllers[0].Handle, ModelDriverStrings, nullptr);
    if (gModelHiiHandle == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = ModelInstallProtocols(ImageHandle);
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallDriverBindingAndNames(ImageHandle, &mBinding, ImageHandle, nullptr, nullptr);
  }
  // Runs however far the setup got. The package list is removed only if it was registered, and
  // WithdrawControllers skips what was not published. The results of the cleanup are dropped, so
  // Status still names the error that caused it.
  if (EFI_ERROR(Status)) {
    ModelUninstallProtocols(ImageHandle);
    if (gModelHiiHandle != NULL) {
      RemoveHiiPackageList(gModelHiiHandle);
      gModelHiiHandle = nullptr;
    }
    WithdrawControllers();
  }
  ModelReport("entry", nullptr, nullptr, Status);
  return Status;
}

// Takes everything down in roughly the reverse order of ModelDriverMain. Any error returned here
// keeps the image loaded, so the checks for controllers still in use come before the first
// protocol is removed.
EFI_STATUS EFIAPI ModelDriverUnload(EFI_HANDLE ImageHandle)
{
  EFI_STATUS Status = gModelPlan.UnloadStatus;
  if (EFI_ERROR(Status)) {
    ModelReport("unload", nullptr, nullptr, Status);
    return Status;
  }
  if (mUsbHost != nullptr) {
    gBS->DisconnectController(mUsbHost, ImageHandle, nullptr);
    // Tested again because the disconnect reaches UsbHostStop, which clears the variable on
    // success. If it is still set, the driver still holds the host.
    if (mUsbHost != nullptr) {
      ModelReport("unload", nullptr, nullptr, EFI_DEVICE_ERROR);
      return EFI_DEVICE_ERROR;
    }
  }
  for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
    // The binding was installed on the image handle, so that handle limits the disconnect to this
    // driver. The returned status is not needed: the Started flag, cleared by ModelStop, shows the
    // outcome.
    gBS->DisconnectController(gModelControllers[Index].Handle, ImageHandle, nullptr);
    if (gModelControllers[Index].Started) {
      // A controller still bound keeps the driver's code in use.
      ModelReport("unload", nullptr, nullptr, EFI_DEVICE_ERROR);
      return EFI_DEVICE_ERROR;
    }
  }
  // With the binding gone, no new start can arrive while the rest is removed. If a later step
  // fails, the steps after it are skipped.
  Status = gBS->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding);
  if (!EFI_ERROR(Status)) {
    Status = ModelUninstallProtocols(ImageHandle);
  }
  if (!EFI_ERROR(Status)) {
    // The package list is tied to the first controller's handle, so it goes before
    // WithdrawControllers removes that handle.
    RemoveHiiPackageList(gModelHiiHandle);
    gModelHiiHandle = nullptr;
    Status = WithdrawControllers();
  }
  ModelReport("unload", nullptr, nullptr, Status);
  return Status;
}
