// The default device-tree blob {25462CDA-221F-47DF-AC1D-259CFAA4E326}: the first raw
// section of that file, in the volume the driver was loaded from or else in the first
// other volume that has it.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>

// Reads a section of a file from the driver's own volume, else from the first other
// volume that has it.
EFI_STATUS FvSearchAnySection(const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType, UINTN Instance, VOID **Buffer,
                              UINTN *Size);

// A pool copy of the default device-tree blob; EFI_NOT_FOUND when no volume has it.
EFI_STATUS DefaultDtbLoad(VOID **Blob, UINTN *BlobSize);
