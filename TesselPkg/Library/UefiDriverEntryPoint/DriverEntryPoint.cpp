// Entry of a driver image: constructors, then the module entry. A driver whose entry
// fails runs its destructors at once; one that stays resident runs them when it is
// unloaded, after the module's own unload routine.
#include <Library/ImageEntryLists.h>
#include <Protocol/LoadedImage.h>

namespace {
EFI_SYSTEM_TABLE *mSystemTable = nullptr;

EFI_STATUS EFIAPI DriverUnloadHandler(EFI_HANDLE ImageHandle)
{
  EFI_IMAGE_UNLOAD Unload = ImageModuleUnload();
  EFI_STATUS Status = Unload(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ProcessLibraryDestructorList(ImageHandle, mSystemTable);
  return EFI_SUCCESS;
}
} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable)
{
  mSystemTable = SystemTable;
  if (ImageModuleUnload() != nullptr) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    EFI_STATUS Status =
        SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    LoadedImage->Unload = DriverUnloadHandler;
  }

  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  EFI_STATUS Status = ImageModuleEntry()(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}
