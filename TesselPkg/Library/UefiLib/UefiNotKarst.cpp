// Firmware-volume file nodes.
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>

namespace {
constexpr UINT8 kMediaFvFileSubType = 0x06;
}

EFI_GUID *EFIAPI FvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode)
{
  // clang-format off
  ASSERT (FvDevicePathNode != NULL);
  // clang-format on
  if (FvDevicePathNode == NULL) {
    return nullptr;
  }
  if (FvDevicePathNode->Type != MEDIA_DEVICE_PATH || FvDevicePathNode->SubType != kMediaFvFileSubType) {
    return nullptr;
  }
  // The file GUID follows the node header.
  return (EFI_GUID *)(FvDevicePathNode + 1);
}
