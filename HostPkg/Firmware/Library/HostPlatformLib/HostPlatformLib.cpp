// Finds the board's processor and bus interface for this image.
#include <Library/HostPlatformLib.h>

const HOST_PLATFORM_TABLE *gHostPlatform = nullptr;

namespace {
BOOLEAN GuidEquals(const EFI_GUID &Left, const EFI_GUID &Right)
{
  const UINT8 *A = (const UINT8 *)&Left;
  const UINT8 *B = (const UINT8 *)&Right;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
} // namespace

VOID HostPlatformSetup(EFI_SYSTEM_TABLE *SystemTable)
{
  if (SystemTable == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (GuidEquals(Entry.VendorGuid, gHostPlatformTableGuid)) {
      gHostPlatform = (const HOST_PLATFORM_TABLE *)Entry.VendorTable;
      return;
    }
  }
}
