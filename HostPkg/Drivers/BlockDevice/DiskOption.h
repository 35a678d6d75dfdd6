// A disk as the board configuration names it (read by ParseDiskOption, BoardConfig.h):
// "IMAGE[,ro][,KIND][,block=SIZE][,align=N][,model=TEXT][,serial=TEXT]" (the --disk
// flag), KIND a name of kDiskKindNames.
// The model (at most 40 characters) and serial (at most 20) are printable ASCII without
// commas; unset, they are derived from the image's name.
#pragma once

#include "DiskDevice.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Host {

// Numbers the disks of each bus from 0 in the order given.
void AssignDiskPorts(std::span<DiskOptions> Disks);

} // namespace Host
