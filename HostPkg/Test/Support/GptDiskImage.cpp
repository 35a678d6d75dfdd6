/*
 * Sizes an empty file, has sfdisk write the table and then copies the partition in with dd,
 * stopping at the first tool that fails.
 */
#include "GptDiskImage.h"

#include "HostCommand.h"
#include "HostFiles.h"

#include <cstdint>
#include <fstream>

namespace Host::Test {

std::string MakeGptDiskHolding(const std::filesystem::path &Disk, const std::filesystem::path &Partition)
{
  constexpr std::uintmax_t kPartitionOffset = 1 << 20;
  const std::uintmax_t Bytes = std::filesystem::file_size(Partition);
  {
    std::ofstream Out(Disk, std::ios::binary);
  }
  std::filesystem::resize_file(Disk, kPartitionOffset + Bytes + (1 << 20));
  const auto Layout = Disk.parent_path() / "layout.sfdisk";
  WriteHostFile(Layout, "label: gpt\nstart=2048, size=" + std::to_string(Bytes / 512) + ", type=U\n");
  const HostResult Table = RunHost("sfdisk -q --no-reread --no-tell-kernel " + Quote(Disk) + " < " + Quote(Layout));
  if (Table.Code != 0) {
    return "sfdisk (util-linux) makes the table: " + Table.Output;
  }
  // One block of 1 MiB skipped is the same place as sector 2048 of 512 bytes. Without notrunc, dd
  // would cut off the space behind the partition, where GPT keeps its backup table.
  const HostResult Placed =
      RunHost("dd if=" + Quote(Partition) + " of=" + Quote(Disk) + " bs=1M seek=1 conv=notrunc status=none");
  if (Placed.Code != 0) {
    return "dd places the partition: " + Placed.Output;
  }
  return "";
}

} // namespace Host::Test
