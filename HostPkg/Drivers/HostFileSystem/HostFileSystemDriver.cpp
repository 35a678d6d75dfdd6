/*
 * Offers a host folder to the firmware as a file system. HostFolderDevice publishes a handle with
 * a device path and the folder's settings; HostFileSystemDriver binds to such handles, and Start
 * puts a HostVolume's file system protocol on the same handle. Volumes_ owns the volumes from
 * Start to Stop, and the folder protocol stays open by the driver for just as long.
 */
#include "HostFileSystemDriver.h"

#include "Board.h"
#include "DriverModel.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

namespace Host {

HostFolderDevice::HostFolderDevice(Board &B, HostFolderSettings Settings, std::vector<UINT8> DevicePath)
    : Board_(B), Settings_(std::move(Settings)), DevicePath_(std::move(DevicePath))
{
  Protocol_.Revision = HOST_FOLDER_PROTOCOL_REVISION;
  Protocol_.Settings = &Settings_;
  // The interfaces are pointers into this object, and the destructor names the same ones to
  // uninstall them. DevicePath_ must therefore not be resized while the handle exists.
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gHostFolderProtocolGuid, &Protocol_},
  };
  InstallStatus_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  if (EFI_ERROR(InstallStatus_)) {
    Handle_ = nullptr;
  }
}

HostFolderDevice::~HostFolderDevice()
{
  if (Handle_ == nullptr || !Board_.Protocols().IsValidHandle(Handle_)) {
    return;
  }
  // Disconnecting first lets the driver stop its volume, which still uses Settings_, and close the
  // folder protocol. If the protocols still cannot be uninstalled, the handle is destroyed, so
  // that it does not outlive the memory it points to.
  Board_.Drivers().DisconnectController(Handle_, nullptr, nullptr);
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gHostFolderProtocolGuid, &Protocol_},
  };
  if (EFI_ERROR(Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Pairs))) {
    Board_.Protocols().DestroyHandle(Handle_);
  }
}

HostFileSystemDriver::HostFileSystemDriver(Board &B) : BuiltinDriver(B, u"Host Folder File System Driver", 0x10) {}

HostFileSystemDriver::~HostFileSystemDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Volume] : Volumes_) {
    // A controller may have gone before the driver; its handle is then left alone and only the
    // volume is freed.
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, Volume->Protocol());
      Protocols.CloseProtocol(Controller, &gHostFolderProtocolGuid, ImageHandle(), Controller);
    }
  }
  Volumes_.clear();
}

EFI_STATUS HostFileSystemDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  const EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostFolderProtocolGuid, &Interface, ImageHandle(),
                                                   Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open was only a test. Left open, it would make the open in Start fail.
  Protocols.CloseProtocol(Controller, &gHostFolderProtocolGuid, ImageHandle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystemDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostFolderProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Folder = static_cast<const HOST_FOLDER_PROTOCOL *>(Interface);
  auto Volume = std::make_unique<HostVolume>(Owner(), *Folder->Settings);
  // Each failure from here on closes the folder protocol again, or the controller would stay
  // claimed by a driver that does not run on it.
  if (!Volume->IsUsable()) {
    Protocols.CloseProtocol(Controller, &gHostFolderProtocolGuid, ImageHandle(), Controller);
    return EFI_DEVICE_ERROR;
  }
  EFI_HANDLE Handle = Controller;
  Status = Protocols.InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                              Volume->Protocol());
  if (EFI_ERROR(Status)) {
    Protocols.CloseProtocol(Controller, &gHostFolderProtocolGuid, ImageHandle(), Controller);
    return Status;
  }
  // Stored only after the install succeeded, so an entry in Volumes_ means a running controller.
  // Moving the pointer does not move the volume itself.
  Volumes_[Controller] = std::move(Volume);
  return EFI_SUCCESS;
}

EFI_STATUS HostFileSystemDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  const auto Found = Volumes_.find(Controller);
  if (Found == Volumes_.end()) {
    return EFI_DEVICE_ERROR;
  }
  ProtocolDatabase &Protocols = Owner().Protocols();
  const EFI_STATUS Status =
      Protocols.UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, Found->second->Protocol());
  // On a refusal nothing else has changed: the volume stays in Volumes_, the folder protocol stays
  // open, and Stop can be tried again.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Protocols.CloseProtocol(Controller, &gHostFolderProtocolGuid, ImageHandle(), Controller);
  // Handles still open on the volume are refused from now on.
  Volumes_.erase(Found);
  return EFI_SUCCESS;
}

std::u16string HostFileSystemDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  const auto Found = Volumes_.find(Controller);
  // Any child gets an empty name, since Start makes no child handles.
  if (Found == Volumes_.end() || Child != nullptr) {
    return {};
  }
  const std::string Folder = Found->second->Settings().Folder.string();
  return u"Host folder " + std::u16string(Folder.begin(), Folder.end());
}

// The driver keeps ownership; the pointer is good only until Stop or the driver's destructor frees
// the volume. Null when the driver does not run on Controller.
HostVolume *HostFileSystemDriver::VolumeOn(EFI_HANDLE Controller)
{
  const auto Found = Volumes_.find(Controller);
  return Found == Volumes_.end() ? nullptr : Found->second.get();
}

} // namespace Host
