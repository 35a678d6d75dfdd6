// A resident driver: installs a marker protocol on a handle of its own and removes it
// again when it is unloaded.
#include <Uefi.h>

#include "TestDriverProtocol.h"

namespace {
EFI_SYSTEM_TABLE *mSystemTable = nullptr;
EFI_HANDLE mMarkerHandle = nullptr;
TEST_DRIVER_MARKER_PROTOCOL mMarker = {TEST_DRIVER_MARKER_SIGNATURE, 0};
} // namespace

EFI_STATUS EFIAPI TestDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mSystemTable = SystemTable;
  mMarker.Unloads = 0;
  return SystemTable->BootServices->InstallProtocolInterface(&mMarkerHandle, &gTestDriverMarkerProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mMarker);
}

EFI_STATUS EFIAPI TestDriverUnload(EFI_HANDLE ImageHandle)
{
  mMarker.Unloads++;
  return mSystemTable->BootServices->UninstallProtocolInterface(mMarkerHandle, &gTestDriverMarkerProtocolGuid,
                                                                &mMarker);
}
