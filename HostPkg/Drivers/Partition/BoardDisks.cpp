#include "BoardDisks.h"

#include "Board.h"
#include "DiskSpec.h"
#include "DriverModel.h"

namespace Host {

BoardDisks::BoardDisks(Board &B) : Board_(B), BlockDriver_(B), PartitionDriver_(B) {}

BoardDisks::~BoardDisks()
{
  // The disks go first, while their drivers can still stop on them.
  while (!Disks_.empty()) {
    Disks_.pop_back();
  }
}

bool BoardDisks::Add(std::vector<DiskOptions> Disks, std::string &Error)
{
  // Ports continue after the disks already on each bus.
  AssignDiskPorts(Disks);
  for (DiskOptions &Options : Disks) {
    for (const std::unique_ptr<DiskDevice> &Present : Disks_) {
      if (Present->Options().Bus == Options.Bus) {
        Options.Port++;
      }
    }
  }
  for (DiskOptions &Options : Disks) {
    std::unique_ptr<DiskDevice> Disk = DiskDevice::Create(Board_, std::move(Options), Error);
    if (Disk == nullptr) {
      return false;
    }
    // A disk without a partition table still has its block device; connect reports
    // nothing that would stop the board.
    Board_.Drivers().ConnectController(Disk->Handle(), nullptr, nullptr, TRUE);
    Disks_.push_back(std::move(Disk));
  }
  return true;
}

} // namespace Host
