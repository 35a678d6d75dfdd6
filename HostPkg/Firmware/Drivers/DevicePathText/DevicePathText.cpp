// Device path to text and from text protocols over the device-path library, on a handle
// of their own.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathText.h>

namespace {

// Returns null for a null node, a malformed length or a failed allocation; otherwise the caller
// owns the returned text.
CHAR16 *EFIAPI NodeToText(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (DeviceNode == NULL) {
    return nullptr;
  }
  // The node alone, ended, as a path of one node.
  const UINTN NodeSize = DevicePathNodeSize(DeviceNode);
  // A node's length includes its own 4-byte header, so 4 is the smallest valid value and 3 is
  // refused.
  if (NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  auto *Path = (UINT8 *)PoolAlloc(NodeSize + END_DEVICE_PATH_LENGTH);
  if (Path == NULL) {
    return nullptr;
  }
  CopyBuffer(Path, DeviceNode, NodeSize);
  // The conversion walks nodes until an end node; without this one it would read past the copy. A
  // 12-byte node gets its end node at offset 12 of 16.
  WriteEndNode(Path + NodeSize);
  CHAR16 *Text = DevicePathAsText((const EFI_DEVICE_PATH_PROTOCOL *)Path, DisplayOnly, AllowShortcuts);
  PoolFree(Path);
  return Text;
}

CHAR16 *EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return DevicePathAsText(DevicePath, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToNode(const CHAR16 *TextDeviceNode)
{
  return TextToNodeWorker(TextDeviceNode);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToPath(const CHAR16 *TextDevicePath)
{
  return TextAsDevicePath(TextDevicePath);
}

// Installed by address, so both tables need static storage that outlives the entry point.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText = {NodeToText, PathToText};
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL mFromText = {TextToNode, TextToPath};
// Null on input makes the install call create a new handle and store it here.
EFI_HANDLE mHandle = nullptr;

} // namespace

EFI_STATUS EFIAPI DevicePathTextEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // One call installs both or, on failure, neither; the last nullptr ends the argument list.
  return gBS->InstallMultipleProtocolInterfaces(&mHandle, &gEfiDevicePathToTextProtocolGuid, &mToText,
                                                &gEfiDevicePathFromTextProtocolGuid, &mFromText, nullptr);
}
