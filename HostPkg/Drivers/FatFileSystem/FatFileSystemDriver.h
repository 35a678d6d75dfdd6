// The platform driver that puts a simple file system on every block device (a
// partition or a whole disk) whose first sector is a FAT boot sector. It binds to the
// device's block I/O and disk I/O; a volume whose boot sector is damaged still gets its
// file system, which refuses OpenVolume with EFI_VOLUME_CORRUPTED.
#pragma once

#include "BuiltinDriver.h"
#include "FatVolume.h"

#include <map>
#include <memory>

namespace Host {

class FatFileSystemDriver : public BuiltinDriver {
public:
  explicit FatFileSystemDriver(Board &B);
  ~FatFileSystemDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  FatVolume *VolumeOn(EFI_HANDLE Controller);

private:
  EFI_STATUS OpenParent(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL **BlockIo, EFI_DISK_IO_PROTOCOL **DiskIo);
  void CloseParent(EFI_HANDLE Controller);

  std::map<EFI_HANDLE, std::unique_ptr<FatVolume>> Volumes_;
};

} // namespace Host
