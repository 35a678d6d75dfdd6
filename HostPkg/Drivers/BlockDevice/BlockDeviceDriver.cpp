/*
 * Binds to controllers that carry the board's private disk protocol and publishes the block I/O
 * and disk I/O interfaces of the disk behind it on the same handle. Supported probes and leaves
 * nothing open; Start opens the private protocol for as long as the driver runs, and Stop
 * withdraws the interfaces before closing it. The interfaces belong to the DiskDevice, so the
 * driver keeps no state per controller.
 */
#include "BlockDeviceDriver.h"

#include "Board.h"
#include "DiskDevice.h"
#include "ProtocolDatabase.h"

namespace Host {

namespace {

// Indexed by the Bus option in ControllerName, so the order must follow that option's values and a
// new bus needs its name here.
constexpr const char16_t *kBusNames[] = {u"SATA", u"NVMe", u"USB", u"SD", u"eMMC"};

} // namespace

BlockDeviceDriver::BlockDeviceDriver(Board &B) : BuiltinDriver(B, u"Disk Image Block Device Driver", 0x10) {}

EFI_STATUS BlockDeviceDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  // Opening by driver also fails when a driver already holds the protocol, so a managed controller
  // is turned down with that status.
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostDiskDeviceProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Closed at once, or the probe itself would keep Start from opening it. The interface stays
  // installed, so its signature can still be read.
  Protocols.CloseProtocol(Controller, &gHostDiskDeviceProtocolGuid, ImageHandle(), Controller);
  if (static_cast<DiskDevice::PrivateProtocol *>(Interface)->Signature != DiskDevice::kSignature) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDeviceDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostDiskDeviceProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DiskDevice &Disk = *static_cast<DiskDevice::PrivateProtocol *>(Interface)->Device;
  ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiBlockIoProtocolGuid, Disk.BlockIo()},
                                             {&gEfiDiskIoProtocolGuid, Disk.DiskIo()}};
  // The install call takes the handle by address, so it gets a local copy; being non-null, it
  // makes the protocols land on the controller itself.
  EFI_HANDLE Handle = Controller;
  Status = Protocols.InstallMultipleProtocolInterfaces(&Handle, Pairs);
  if (EFI_ERROR(Status)) {
    // Without this a failed start would leave the controller held by a driver that publishes
    // nothing.
    Protocols.CloseProtocol(Controller, &gHostDiskDeviceProtocolGuid, ImageHandle(), Controller);
  }
  return Status;
}

EFI_STATUS BlockDeviceDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.HandleProtocol(Controller, &gHostDiskDeviceProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  DiskDevice &Disk = *static_cast<DiskDevice::PrivateProtocol *>(Interface)->Device;
  ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiBlockIoProtocolGuid, Disk.BlockIo()},
                                             {&gEfiDiskIoProtocolGuid, Disk.DiskIo()}};
  // Uninstalled before the close: if this is refused, the private protocol is still open and the
  // driver still counts as started. The pointers are the same ones Start installed, as the disk
  // returns its own members.
  Status = Protocols.UninstallMultipleProtocolInterfaces(Controller, Pairs);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Protocols.CloseProtocol(Controller, &gHostDiskDeviceProtocolGuid, ImageHandle(), Controller);
}

std::u16string BlockDeviceDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  VOID *Interface = nullptr;
  // The driver creates no child handles, so a child has no name here.
  if (Child != nullptr ||
      EFI_ERROR(Owner().Protocols().HandleProtocol(Controller, &gHostDiskDeviceProtocolGuid, &Interface))) {
    return {};
  }
  const DiskDevice &Disk = *static_cast<DiskDevice::PrivateProtocol *>(Interface)->Device;
  // A read-only disk with Bus 1 is named "NVMe Disk (read-only)".
  std::u16string Name = kBusNames[unsigned(Disk.Options().Bus)];
  Name += u" Disk";
  if (Disk.Options().ReadOnly) {
    Name += u" (read-only)";
  }
  return Name;
}

} // namespace Host
