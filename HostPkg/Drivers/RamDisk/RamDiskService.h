// The board's RAM disk service: memory registered through the RAM disk protocol becomes
// a block device whose path is the parent's path and a RAM-disk node.
#pragma once

#include "BlockIoDevice.h"

#include <Uefi.h>
#include <Protocol/RamDisk.h>

#include <memory>
#include <vector>

namespace Host {

class Board;

class RamDiskService {
public:
  static constexpr UINT32 kBlockSize = 512;

  explicit RamDiskService(Board &B);
  ~RamDiskService();
  RamDiskService(const RamDiskService &) = delete;
  RamDiskService &operator=(const RamDiskService &) = delete;

  EFI_STATUS Status() const { return Status_; }
  // The disks registered now, in the order of registration.
  size_t Count() const { return Disks_.size(); }
  EFI_HANDLE DiskHandle(size_t Index) const;

private:
  class Disk;
  static EFI_STATUS EFIAPI Register(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                    EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  static EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

  Board &Board_;
  EFI_RAM_DISK_PROTOCOL Protocol_{};
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<std::unique_ptr<Disk>> Disks_;
  UINT16 NextInstance_ = 0;
};

} // namespace Host
