// Connecting controllers: all of them, those along one device path, and the USB host
// controllers for a USB short-form path.
#include <Library/UefiBootManagerLib.h>

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciIo.h>

namespace {

// Class code bytes at configuration offset 9: programming interface, subclass, base class.
constexpr UINT32 kClassCodeOffset = 9;
constexpr UINT8 kSerialBusClass = 0x0C;
constexpr UINT8 kUsbSubclass = 0x03;

BOOLEAN IsUsbHostController(EFI_HANDLE Handle)
{
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo)))) {
    return FALSE;
  }
  UINT8 ClassCode[3] = {};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kClassCodeOffset, sizeof(ClassCode), ClassCode))) {
    return FALSE;
  }
  // The bytes arrive lowest offset first, so the base class is the last one. The programming
  // interface in byte 0 is not compared, so USB host controllers of each interface type match.
  return ClassCode[2] == kSerialBusClass && ClassCode[1] == kUsbSubclass;
}

} // namespace

BOOLEAN EFIAPI BootMgrIsUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return Node != NULL && DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Node) == MSG_USB_CLASS_DP || DevicePathSubType(Node) == MSG_USB_WWID_DP);
}

// Drivers started by the dispatcher can bring new handles and can serve old ones, so all handles
// are listed and connected again after each dispatch that started something. The loop ends once
// Dispatch reports an error, as it does when no driver was left to start.
VOID EFIAPI BootMgrConnectAllDrivers(VOID)
{
  EFI_STATUS Status;
  do {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
      }
      PoolFree(Handles);
    }
    Status = gDS->Dispatch();
  } while (!EFI_ERROR(Status));
}

EFI_STATUS EFIAPI BootMgrConnectAll(VOID)
{
  BootMgrConnectDefaultConsoles();
  BootMgrConnectAllDrivers();
  // The second call reaches consoles whose drivers or devices turned up only in the full connect;
  // its status is the one that counts.
  return BootMgrConnectDefaultConsoles();
}

EFI_STATUS EFIAPI BootMgrConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *MatchingHandle)
{
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL Tpl = CurrentTplGet();
  EFI_HANDLE Previous = nullptr;
  while (TRUE) {
    // LocateDevicePath moves Remaining forward, so each round starts again from the full path.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Handle == Previous) {
      // No progress: new drivers may help, but only where dispatching is allowed.
      if (Tpl != TPL_APPLICATION) {
        return EFI_NOT_FOUND;
      }
      Status = gDS->Dispatch();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Previous = Handle;
    Status = gBS->ConnectController(Handle, nullptr, Remaining, FALSE);
    // No matching driver is not the end: the next round finds the same handle again and lets the
    // dispatcher look for one.
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    if (MatchingHandle != NULL) {
      *MatchingHandle = Handle;
    }
    // Remaining dates from before the connect, so success takes a round in which the whole path
    // was already found. Children made just now are seen by the next round.
    if (IsDevicePathEnd(Remaining)) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI BootMgrConnectUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (!BootMgrIsUsbShortFormNode(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!IsUsbHostController(Handles[Index])) {
      continue;
    }
    // The short form names no controller, so it is offered to each USB host controller as the
    // remaining path. One that accepts it is enough for success, and the others are still tried.
    EFI_STATUS Status =
        gBS->ConnectController(Handles[Index], nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), FALSE);
    if (!EFI_ERROR(Status)) {
      Result = EFI_SUCCESS;
    }
  }
  PoolFree(Handles);
  return Result;
}
