// Starts a child image and reports how it ended.
//
// The load options hold a NESTED_REQUEST: the child's bytes, and what the child should
// do (when the child is this same image, it calls Exit from a nested function with the
// requested status and exit data).
#include <Uefi.h>
#include <Protocol/LoadedImage.h>

#include "NestedRequest.h"

namespace {

EFI_SYSTEM_TABLE *mSystemTable = nullptr;
EFI_HANDLE mImage = nullptr;

[[noreturn]] VOID ExitDeep(UINTN Depth, EFI_STATUS Status)
{
  if (Depth > 0) {
    ExitDeep(Depth - 1, Status);
  }
  CHAR16 *ExitData = nullptr;
  const CHAR16 Text[] = u"child exit data";
  if (!EFI_ERROR(mSystemTable->BootServices->AllocatePool(EfiBootServicesData, sizeof(Text), (VOID **)&ExitData))) {
    for (UINTN Index = 0; Index < sizeof(Text) / sizeof(CHAR16); Index++) {
      ExitData[Index] = Text[Index];
    }
  }
  mSystemTable->BootServices->Exit(mImage, Status, ExitData != nullptr ? sizeof(Text) : 0, ExitData);
  // Exit does not return to a started image.
  while (TRUE) {
  }
}

} // namespace

EFI_STATUS EFIAPI NestedMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mSystemTable = SystemTable;
  mImage = ImageHandle;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Loaded->LoadOptionsSize != sizeof(NESTED_REQUEST) || Loaded->LoadOptions == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NESTED_REQUEST *Request = (NESTED_REQUEST *)Loaded->LoadOptions;
  if (Request->Role == NestedRoleChild) {
    ExitDeep(8, Request->ChildStatus);
  }

  EFI_HANDLE Child = nullptr;
  Status = Bs->LoadImage(FALSE, ImageHandle, nullptr, Request->ChildImage, Request->ChildImageSize, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NESTED_REQUEST ChildRequest = *Request;
  ChildRequest.Role = NestedRoleChild;
  EFI_LOADED_IMAGE_PROTOCOL *ChildLoaded = nullptr;
  Status = Bs->HandleProtocol(Child, &gEfiLoadedImageProtocolGuid, (VOID **)&ChildLoaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ChildLoaded->LoadOptions = &ChildRequest;
  ChildLoaded->LoadOptionsSize = sizeof(ChildRequest);

  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Request->ChildResult = Bs->StartImage(Child, &ExitDataSize, &ExitData);
  Request->ExitDataSize = ExitDataSize;
  for (UINTN Index = 0; ExitData != nullptr && Index < ExitDataSize / sizeof(CHAR16) &&
                        Index < sizeof(Request->ExitData) / sizeof(CHAR16);
       Index++) {
    Request->ExitData[Index] = ExitData[Index];
  }
  if (ExitData != nullptr) {
    Bs->FreePool(ExitData);
  }
  // The parent goes on after its child's Exit.
  Request->ParentContinued = TRUE;
  return EFI_SUCCESS;
}
