// The UEFI data helpers of UefiData.h.
#include "UefiData.h"

namespace Host {

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit)
{
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const UINT8 *Node = Bytes + Offset;
    const size_t Length = size_t(Node[2]) | size_t(Node[3]) << 8;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    Offset += Length;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

} // namespace Host
