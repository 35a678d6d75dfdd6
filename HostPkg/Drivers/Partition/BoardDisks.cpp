#include "BoardDisks.h"

#include "Board.h"
#include "DriverModel.h"

namespace Host {

BoardDisks::BoardDisks(Board &B) : Board_(B), BlockDriver_(B), PartitionDriver_(B), FatDriver_(B) {}

BoardDisks::~BoardDisks()
{
  // The disks go first, while their drivers can still stop on them.
  while (!Disks_.empty()) {
    Disks_.pop_back();
  }
}

bool BoardDisks::Mount(DiskOptions Options, std::string &Error)
{
  std::unique_ptr<DiskDevice> Disk = DiskDevice::Create(Board_, std::move(Options), Error);
  if (Disk == nullptr) {
    return false;
  }
  // A disk without a partition table is still a block device: what the connect finds
  // or not does not stop the board.
  Board_.Drivers().ConnectController(Disk->Handle(), nullptr, nullptr, TRUE);
  Disks_.push_back(std::move(Disk));
  return true;
}

} // namespace Host
