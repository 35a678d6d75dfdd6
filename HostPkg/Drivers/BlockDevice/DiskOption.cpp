// The ports of disks named by DiskOption.h's syntax.
#include "DiskOption.h"

namespace Host {

void AssignDiskPorts(std::span<DiskOptions> Disks)
{
  UINT16 Next[kDiskKindCount] = {};
  for (DiskOptions &Disk : Disks) {
    Disk.Port = Next[unsigned(Disk.Bus)]++;
  }
}

} // namespace Host
