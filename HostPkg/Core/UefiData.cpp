// The UEFI data helpers of UefiData.h.
#include "UefiData.h"

namespace Host {

DevicePathEnd FindDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit, bool FirstInstance)
{
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const UINT8 *Node = Bytes + Offset;
    // The length is little-endian in bytes 2 and 3, read bytewise so that Path needs no alignment:
    // 0x0C, 0x02 gives 0x020C, 524 bytes.
    const size_t Length = size_t(Node[2]) | size_t(Node[3]) << 8;
    // The lower bound also keeps the walk moving, since a length of 0 would loop forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return {Offset, false};
    }
    if (Node[0] == END_DEVICE_PATH_TYPE && (FirstInstance || Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      return {Offset, true};
    }
    Offset += Length;
  }
  return {Offset, false};
}

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit)
{
  const DevicePathEnd End = FindDevicePathEnd(Path, Limit, false);
  if (!End.Found) {
    return 0;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path) + End.Offset;
  // The end node's own length is added, so a path of one 4-byte end node gives 4.
  return End.Offset + (size_t(Node[2]) | size_t(Node[3]) << 8);
}

} // namespace Host
