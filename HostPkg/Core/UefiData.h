// UEFI data as the host's code reads it: GUID equality and the size of a device path.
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

// The bytes of the device path at Path, its end node included, when every node lies in
// the first Limit bytes; 0 when a node is shorter than its header or no end node ends
// within them.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit);

inline size_t DevicePathSize(std::span<const UINT8> Data)
{
  return DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.data()), Data.size());
}

} // namespace Host
