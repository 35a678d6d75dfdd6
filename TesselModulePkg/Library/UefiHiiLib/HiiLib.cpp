// Package lists of an image in the HII database.
#include <Library/HiiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace {
// The length field that leads each package array counts itself.
constexpr UINT32 kArrayLengthSize = sizeof(UINT32);

UINT32 PackageBytesOf(const UINT8 *PackageArray)
{
  return LoadUnaligned32((const UINT32 *)PackageArray) - kArrayLengthSize;
}
} // namespace

EFI_HII_HANDLE EFIAPI AddHiiPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...)
{
  ASSERT(PackageListGuid != NULL);
  if (PackageListGuid == NULL) {
    return nullptr;
  }

  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  UINT64 PackageBytes = 0;
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    PackageBytes += PackageBytesOf(Array);
  }
  VA_END(Args);
  if (PackageBytes == 0) {
    return nullptr;
  }
  const UINT64 ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackageBytes + sizeof(EFI_HII_PACKAGE_HEADER);
  if (ListSize > MAX_UINT32) {
    return nullptr;
  }

  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAllocZeroed((UINTN)ListSize);
  if (List == NULL) {
    return nullptr;
  }
  AssignGuid(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)ListSize;
  UINT8 *Cursor = (UINT8 *)(List + 1);
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    const UINT32 Bytes = PackageBytesOf(Array);
    CopyBuffer(Cursor, Array + kArrayLengthSize, Bytes);
    Cursor += Bytes;
  }
  VA_END(Args);
  auto *End = (EFI_HII_PACKAGE_HEADER *)Cursor;
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = gHiiDbProtocol->NewPackageList(gHiiDbProtocol, List, DeviceHandle, &Handle);
  if (EFI_ERROR(Status)) {
    Handle = nullptr;
  }
  PoolFree(List);
  return Handle;
}

VOID EFIAPI RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle)
{
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return;
  }
  EFI_STATUS Status = gHiiDbProtocol->RemovePackageList(gHiiDbProtocol, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}
