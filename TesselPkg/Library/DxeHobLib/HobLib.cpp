// The HOB list, from the system configuration table.
#include <Library/HobLib.h>
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Library/BaseMemoryLib.h>
#include <Pi/PiHob.h>

namespace {
// Finds the HOB list through the configuration table, keeps its address here and searches it in
// place. LocateHobList looks the address up on first use, and HobListSetup triggers that early.
// The searches step from HOB to HOB by length until the end marker, and their results point into
// the list itself.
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

// HobStart itself is tested first, so a caller looking for a further match must pass the address
// after the last one, as HobNextGuid does.
VOID *EFIAPI HobNextOfType(UINT16 Type, const VOID *HobStart)
{
  ASSERT(HobStart != NULL);
  if (HobStart == NULL) {
    return nullptr;
  }
  const UINT8 *Raw = static_cast<const UINT8 *>(HobStart);
  while (TRUE) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Raw);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Header->HobType == Type) {
      return const_cast<UINT8 *>(Raw);
    }
    Raw += Header->HobLength;
  }
}

VOID *EFIAPI HobNextGuid(const EFI_GUID *Guid, const VOID *HobStart)
{
  const UINT8 *Position = static_cast<const UINT8 *>(HobStart);
  while (TRUE) {
    auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, Position));
    if (Hob == NULL) {
      return nullptr;
    }
    if (CompareGuid(Guid, &Hob->Name)) {
      return Hob;
    }
    Position = reinterpret_cast<const UINT8 *>(Hob) + Hob->Header.HobLength;
  }
}

VOID *EFIAPI HobFirstGuid(const EFI_GUID *Guid)
{
  return HobNextGuid(Guid, LocateHobList());
}
