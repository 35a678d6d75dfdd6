// Appending an instance to a multi-instance device path.
#include <Library/FrontPageSupportLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

// Joins two device paths in one new pool block that the caller frees, leaving both inputs
// untouched; a null result means a missing or malformed input, or no memory.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  if (DevicePath == NULL) {
    return CloneDevicePath(Instance);
  }
  if (Instance == NULL || !IsDevicePathWellFormed(DevicePath, 0) || !IsDevicePathWellFormed(Instance, 0)) {
    return nullptr;
  }
  UINTN FirstSize = DevicePathByteSize(DevicePath);
  UINTN SecondSize = DevicePathByteSize(Instance);
  UINT8 *Joined = static_cast<UINT8 *>(PoolAlloc(FirstSize + SecondSize));
  if (Joined == NULL) {
    return nullptr;
  }
  CopyBuffer(Joined, DevicePath, FirstSize);
  EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined);
  while (!IsDevicePathEnd(Node)) {
    Node = StepDevicePathNode(Node);
  }
  // The loop passes instance ends and stops at the end of the whole path, so only that last
  // terminator becomes a separator, and Instance's own terminator closes the result.
  Node->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  CopyBuffer(StepDevicePathNode(Node), Instance, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined);
}
