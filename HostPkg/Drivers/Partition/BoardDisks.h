// The board's disks: the block-device, partition and FAT file-system drivers, and one disk device per
// image the configuration names, each connected as it is added.
#pragma once

#include "BlockDeviceDriver.h"
#include "DiskDevice.h"
#include "FatFileSystemDriver.h"
#include "PartitionDriver.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Host {

class BoardDisks {
public:
  explicit BoardDisks(Board &B);
  ~BoardDisks();
  BoardDisks(const BoardDisks &) = delete;
  BoardDisks &operator=(const BoardDisks &) = delete;

  // Adds a disk on the port its options give (the configuration numbers them) and
  // connects it; false with Error naming the image when it cannot be used.
  bool Mount(DiskOptions Options, std::string &Error);

  std::span<const std::unique_ptr<DiskDevice>> Disks() const { return Disks_; }

private:
  Board &Board_;
  BlockDeviceDriver BlockDriver_;
  PartitionDriver PartitionDriver_;
  FatFileSystemDriver FatDriver_;
  std::vector<std::unique_ptr<DiskDevice>> Disks_;
};

} // namespace Host
