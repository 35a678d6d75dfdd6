// Entry of an application image: constructors, the module entry, then destructors.
#include <Library/ImageEntryLists.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = ProcessLibraryConstructorList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ImageModuleEntry()(ImageHandle, SystemTable);
  ProcessLibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
