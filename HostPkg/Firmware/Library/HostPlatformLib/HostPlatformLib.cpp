// Finds the board's processor and bus interface for this image.
#include <Library/BaseMemoryLib.h>
#include <Library/HostPlatformLib.h>

// Scans the configuration table for the platform GUID and keeps the first match's pointer in this
// global, which is left unchanged when the system table is null or holds no such entry.
const HOST_PLATFORM_TABLE *gHostPlatform = nullptr;

VOID HostPlatformSetup(EFI_SYSTEM_TABLE *SystemTable)
{
  if (SystemTable == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (CompareGuid(&Entry.VendorGuid, &gHostPlatformTableGuid)) {
      gHostPlatform = (const HOST_PLATFORM_TABLE *)Entry.VendorTable;
      return;
    }
  }
}
