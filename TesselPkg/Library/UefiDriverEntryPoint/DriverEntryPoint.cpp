// Entry of a driver image: constructors, then the module entry. A driver whose entry
// fails runs its destructors at once; one that stays resident runs them when it is
// unloaded, after the module's own unload routine has succeeded.
#include <Library/DebugLib.h>
#include <Library/FixedSettings.h>
#include <Library/ImageEntryLists.h>
#include <Protocol/LoadedImage.h>

// The lowest system table revision the image runs on; 0 runs on any.
FIXED_SETTING_DEFAULT(UINT32, DriverRequiredRevision, 0);

namespace {
EFI_SYSTEM_TABLE *mSystemTable = nullptr;
} // namespace

EFI_STATUS EFIAPI DriverImageUnload(EFI_HANDLE ImageHandle)
{
  const EFI_STATUS Status = ImageModuleUnload()(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ProcessLibraryDestructorList(ImageHandle, mSystemTable);
  return Status;
}

EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (DriverRequiredRevision != 0 && SystemTable->Hdr.Revision < DriverRequiredRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  mSystemTable = SystemTable;
  ProcessLibraryConstructorList(ImageHandle, SystemTable);

  if (ImageModuleUnload() != nullptr) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    const EFI_STATUS Status =
        SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      LoadedImage->Unload = DriverImageUnload;
    }
  }

  const EFI_STATUS Status = ImageModuleEntry()(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable)
{
  return DriverImageEntry(ImageHandle, SystemTable);
}
