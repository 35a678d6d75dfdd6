// The HOB list, from the system configuration table.
#include <Library/HobLib.h>
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

namespace {
VOID *mHobList = nullptr;
}

VOID *EFIAPI LocateHobList(VOID)
{
  if (mHobList != NULL) {
    return mHobList;
  }
  EFI_STATUS Status = GetConfigTableByGuid(&gEfiHobListGuid, &mHobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(mHobList != NULL);
  return mHobList;
}

EFI_STATUS EFIAPI HobListSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LocateHobList();
  return EFI_SUCCESS;
}
