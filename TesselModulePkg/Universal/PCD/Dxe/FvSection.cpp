/*
 * Finds the firmware volume an image was loaded from and reads file sections out of it.
 * FvHandleOfImage gives null when it fails and FvSectionRead answers a null handle with
 * EFI_NOT_FOUND, so the two can be chained without a test between them.
 */
#include "FvSection.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

EFI_HANDLE FvHandleOfImage(EFI_HANDLE ImageHandle)
{
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || LoadedImage == nullptr) {
    return nullptr;
  }
  return LoadedImage->DeviceHandle;
}

EFI_STATUS FvSectionRead(EFI_HANDLE FvHandle, const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType, UINTN Instance,
                         VOID **Buffer, UINTN *Size)
{
  if (FvHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(FvHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv);
  if (EFI_ERROR(Status) || Fv == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT32 AuthenticationStatus = 0;
  *Buffer = nullptr;
  *Size = 0;
  Status = Fv->ReadSection(Fv, FileGuid, SectionType, Instance, Buffer, Size, &AuthenticationStatus);
  // Any failed TE read leads here. Buffer and size are cleared again, as a null buffer is what
  // makes ReadSection allocate one.
  if (EFI_ERROR(Status) && SectionType == EFI_SECTION_TE) {
    *Buffer = nullptr;
    *Size = 0;
    Status = Fv->ReadSection(Fv, FileGuid, EFI_SECTION_PE32, Instance, Buffer, Size, &AuthenticationStatus);
  }
  return Status;
}
