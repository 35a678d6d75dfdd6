// The partition driver: starts on a block device and publishes the partitions of its
// GUID partition table, or else of its master boot record (primary and logical ones),
// as child handles with a hard-drive node on the disk's path and block I/O and disk
// I/O of their own.
#pragma once

#include "BlockIoDevice.h"
#include "BuiltinDriver.h"

#include <Protocol/DevicePath.h>

#include <memory>
#include <vector>

namespace Host {

// One partition found on a disk: where it lies and how its hard-drive node names it.
struct PartitionInfo {
  UINT32 Number;
  EFI_LBA Start;
  UINT64 Blocks;
  UINT8 MbrType;
  UINT8 SignatureType;
  UINT8 Signature[16];
  bool SystemPartition;
};

class PartitionDriver : public BuiltinDriver {
public:
  explicit PartitionDriver(Board &B);
  ~PartitionDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // The partitions of a disk, GPT first; empty when it has no table this driver reads.
  static std::vector<PartitionInfo> FindPartitions(EFI_BOOT_SERVICES &Bs, EFI_BLOCK_IO_PROTOCOL &BlockIo,
                                                   EFI_DISK_IO_PROTOCOL &DiskIo);

private:
  class Child;

  EFI_STATUS OpenParent(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL **BlockIo, EFI_DISK_IO_PROTOCOL **DiskIo,
                        EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  void CloseParent(EFI_HANDLE Controller);
  EFI_STATUS AddChild(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL &ParentBlockIo,
                      const EFI_DEVICE_PATH_PROTOCOL &ParentPath, const PartitionInfo &Partition);
  EFI_STATUS RemoveChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);

  std::vector<std::unique_ptr<Child>> Children_;
};

} // namespace Host
