// Entry of an application image: constructors, the module entry, then destructors.
#include <Library/ImageEntryLists.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable)
{
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  EFI_STATUS Status = ImageModuleEntry()(ImageHandle, SystemTable);
  ProcessLibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
