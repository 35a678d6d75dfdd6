// The default device-tree blob, read from the driver's own volume or from another.
#include "DtbLoad.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FvSection.h"

namespace {

#define GUID_DEFAULT_DTB_FILE                                                                                          \
  {                                                                                                                    \
    0x25462CDA, 0x221F, 0x47DF,                                                                                        \
    {                                                                                                                  \
      0xAC, 0x1D, 0x25, 0x9C, 0xFA, 0xA4, 0xE3, 0x26                                                                   \
    }                                                                                                                  \
  }
constexpr EFI_GUID mDefaultDtbFileGuid = GUID_DEFAULT_DTB_FILE;

} // namespace

// Reads a section of a file from the driver's own volume, else from the first other
// volume that has it.
EFI_STATUS FvSearchAnySection(const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType, UINTN Instance, VOID **Buffer,
                              UINTN *Size)
{
  EFI_HANDLE OwnVolume = FvHandleOfImage(gImageHandle);
  EFI_STATUS Status = FvSectionRead(OwnVolume, FileGuid, SectionType, Instance, Buffer, Size);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    if (Handles[Index] == OwnVolume) {
      continue;
    }
    Status = FvSectionRead(Handles[Index], FileGuid, SectionType, Instance, Buffer, Size);
    if (!EFI_ERROR(Status)) {
      break;
    }
    Status = EFI_NOT_FOUND;
  }
  PoolFree(Handles);
  return Status;
}

// A pool copy of the default device-tree blob, the first raw section of its file.
EFI_STATUS DefaultDtbLoad(VOID **Blob, UINTN *BlobSize)
{
  VOID *Section = nullptr;
  UINTN SectionSize = 0;
  EFI_STATUS Status = FvSearchAnySection(&mDefaultDtbFileGuid, EFI_SECTION_RAW, 0, &Section, &SectionSize);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  VOID *Copy = PoolAllocCopy(SectionSize, Section);
  PoolFree(Section);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Blob = Copy;
  *BlobSize = SectionSize;
  return EFI_SUCCESS;
}
