// UEFI data as the host's code reads it: GUID equality and the walk of a device path.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include <cstddef>
#include <cstring>
#include <span>

namespace Host {

inline bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right)
{
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

// Where a walk over a device path's nodes stopped.
struct DevicePathEnd {
  // The offset of the end node, or of the node that stopped the walk.
  size_t Offset;
  // The walk met the end node, whole within the limit.
  bool Found;
};

// Walks the nodes of Path in its first Limit bytes to the end of the whole path, or with
// FirstInstance to the end of its first instance (either end node). A node shorter than
// its header or reaching past Limit stops the walk.
DevicePathEnd FindDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit, bool FirstInstance);

// The bytes of the device path at Path, its end node included, when every node lies in
// the first Limit bytes; 0 when a node is shorter than its header or no end node ends
// within them.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit);

inline size_t DevicePathSize(std::span<const UINT8> Data)
{
  return DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.data()), Data.size());
}

} // namespace Host
