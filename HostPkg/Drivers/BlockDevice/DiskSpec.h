// A disk as the board configuration names it: "IMAGE[,ro][,usb|nvme|sata][,block=SIZE]"
// (the --disk flag and the [disk] section's value).
#pragma once

#include "DiskDevice.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Host {

// Options are taken from the end, so an image name may itself hold commas. Nullopt with
// Error set for an empty name or a bad block size.
std::optional<DiskOptions> ParseDiskSpec(std::string_view Spec, std::string &Error);

// Numbers the disks of each bus from 0 in the order given.
void AssignDiskPorts(std::span<DiskOptions> Disks);

} // namespace Host
