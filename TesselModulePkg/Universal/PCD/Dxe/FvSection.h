// Sections of firmware files read from the volume an image was loaded from.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>

// The firmware-volume handle the image was loaded from (its loaded image's device).
EFI_HANDLE FvHandleOfImage(EFI_HANDLE ImageHandle);

// Reads an instance of a section of the file FileGuid into a pool buffer the caller
// frees. A TE section that is missing is read as the file's PE32 section instead.
// EFI_NOT_FOUND when FvHandle is no firmware volume.
EFI_STATUS FvSectionRead(EFI_HANDLE FvHandle, const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType, UINTN Instance,
                         VOID **Buffer, UINTN *Size);
