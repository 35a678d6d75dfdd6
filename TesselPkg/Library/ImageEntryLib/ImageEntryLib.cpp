// Runs an image's generated constructor and destructor lists.
#include <Library/ImageEntryLists.h>
#include <Library/DebugLib.h>
#include <Library/HostPlatformLib.h>

// Walks the image's constructor and destructor lists up to an entry with a null Routine; platform
// setup comes before the first constructor.
VOID ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  HostPlatformSetup(SystemTable);
  for (const IMAGE_LIBRARY_ROUTINE *Entry = ImageConstructorList(); Entry->Routine != nullptr; Entry++) {
    EFI_STATUS Status = Entry->Routine(ImageHandle, SystemTable);
    // A failure is asserted but does not itself end the loop.
    ASSERT_RETURN_ERROR(Status);
  }
}

VOID ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  for (const IMAGE_LIBRARY_ROUTINE *Entry = ImageDestructorList(); Entry->Routine != nullptr; Entry++) {
    Entry->Routine(ImageHandle, SystemTable);
  }
}
