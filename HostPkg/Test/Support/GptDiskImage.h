// Disk images the tests make with the host's partitioning tools.
#pragma once

#include <filesystem>
#include <string>

namespace Host::Test {

// Makes Disk a GPT disk whose one partition, from 1 MiB on, holds the file system image
// Partition (a whole number of 512-byte blocks); 1 MiB follows it. The table is made by
// sfdisk from a layout file beside Disk. Empty when done, else what failed and its output.
std::string MakeGptDiskHolding(const std::filesystem::path &Disk, const std::filesystem::path &Partition);

} // namespace Host::Test
