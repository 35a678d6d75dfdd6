/*
 * Publishes one in-memory file through a load file protocol on a handle of its own. The
 * constructor installs the device path and the protocol together, and the destructor removes both
 * if that worked. In between, LoadFile finds its object through the Instance around the protocol,
 * reports the size or copies the file, and for a FileSystemImage registers the filled buffer as a
 * RAM disk.
 */
#include "LoadFileDevice.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>
#include <Protocol/RamDisk.h>

#include <cstring>

namespace Host {

LoadFileDevice::LoadFileDevice(Board &B, std::vector<UINT8> DevicePath, std::vector<UINT8> File, LoadFileKind Kind,
                               const EFI_GUID &Protocol)
    : Board_(B), DevicePath_(std::move(DevicePath)), File_(std::move(File)), Kind_(Kind), Protocol_(Protocol)
{
  Instance_.Protocol.LoadFile = LoadFile;
  Instance_.Device = this;
  // Both interfaces point into this object, so it has to stay in place while they are installed.
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&Protocol_, &Instance_.Protocol},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
}

LoadFileDevice::~LoadFileDevice()
{
  if (Status_ != EFI_SUCCESS) {
    return;
  }
  Board_.Protocols().UninstallProtocolInterface(Handle_, &Protocol_, &Instance_.Protocol);
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, DevicePath_.data());
}

EFI_STATUS EFIAPI LoadFileDevice::LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                           BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer)
{
  if (This == nullptr || FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Protocol is the first member of Instance, so the protocol's address is also that of the
  // Instance.
  LoadFileDevice &Self = *reinterpret_cast<Instance *>(This)->Device;
  Self.Calls_++;
  Self.LastBootPolicy_ = BootPolicy != FALSE;
  const bool FileSystem = Self.Kind_ != LoadFileKind::Image;
  // A null or short buffer makes this a size query: with a 1000-byte file and a 512-byte buffer,
  // BufferSize comes back as 1000 and nothing is copied.
  if (Buffer == nullptr || *BufferSize < Self.File_.size()) {
    *BufferSize = Self.File_.size();
    return FileSystem ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Self.File_.data(), Self.File_.size());
  *BufferSize = Self.File_.size();
  Self.Loads_++;
  if (Self.Kind_ != LoadFileKind::FileSystemImage) {
    return EFI_SUCCESS;
  }
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  EFI_BOOT_SERVICES *Bs = Self.Board_.BootServices();
  if (Bs->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID **>(&RamDisk)) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID Type = gEfiVirtualDiskGuid;
  EFI_DEVICE_PATH_PROTOCOL *DiskPath = nullptr;
  // The RAM disk lives in the caller's buffer, which therefore must stay allocated while the disk
  // is registered.
  EFI_STATUS Status =
      RamDisk->Register(reinterpret_cast<UINTN>(Buffer), Self.File_.size(), &Type,
                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Self.DevicePath_.data()), &DiskPath);
  if (DiskPath != nullptr) {
    Bs->FreePool(DiskPath);
  }
  return Status == EFI_SUCCESS ? EFI_WARN_FILE_SYSTEM : Status;
}

} // namespace Host
