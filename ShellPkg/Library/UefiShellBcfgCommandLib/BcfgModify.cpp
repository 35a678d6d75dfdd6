// bcfg mod, modf, modp and modh: an option's description or path replaced through the
// boot manager's load-option routines, and the checks of a handle argument.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// The new path of modf, modp and modh (a pool copy).
SHELL_STATUS NewPathOfRequest(const BCFG_REQUEST *Request, EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  *FilePath = nullptr;
  if (Request->Operation == BcfgTypeModh) {
    EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
    // Who owns Found depends on the target: ImageFilePathOf allocates a driver's path, while a
    // controller's still belongs to its handle. Freeing the latter would damage the handle's
    // device path, hence the clone below.
    SHELL_STATUS Result = CheckOptionHandleKind(IndexToHandle(Request->HandleNumber), Request->TargetKind, &Found);
    if (Result != SHELL_SUCCESS) {
      if (Found != NULL && Request->TargetKind == BcfgTargetDriverOrder) {
        PoolFree(Found);
      }
      return Result;
    }
    // A driver's path is made for the call; a controller's is its own.
    if (Request->TargetKind == BcfgTargetDriverOrder) {
      *FilePath = Found;
    } else {
      *FilePath = CloneDevicePath(Found);
    }
    if (*FilePath == NULL) {
      BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
      return SHELL_OUT_OF_RESOURCES;
    }
    return SHELL_SUCCESS;
  }
  // modp differs from modf only in this flag, which cuts the path down to its hard-drive part.
  return FilePathOfFileArgument(Request->FileName, Request->Operation == BcfgTypeModp, FilePath);
}

} // namespace

// Builds the full path of a loaded image by joining the path of the device it came from with its
// file path on that device. Success implies a non-null path, which the caller frees from the pool.
EFI_STATUS EFIAPI ImageFilePathOf(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  *FilePath = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image, gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = gBS->OpenProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath, gImageHandle,
                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *FilePath = JoinDevicePaths(DevicePath, Image->FilePath);
    // Turned into an error so that callers can rely on the status alone.
    if (*FilePath == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    gBS->CloseProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, gImageHandle, nullptr);
  }
  gBS->CloseProtocol(Handle, &gEfiLoadedImageProtocolGuid, gImageHandle, nullptr);
  return Status;
}

// On success a driver target yields a pool copy that the caller must free, and a boot target
// yields the handle's own path, which must not be freed. NewPathOfRequest depends on this
// difference.
SHELL_STATUS EFIAPI CheckOptionHandleKind(EFI_HANDLE Handle, BCFG_TARGET Target, EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  *FilePath = nullptr;
  if (Handle == NULL) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN DriverCount = 0;
  UINTN ParentCount = 0;
  UINTN ChildCount = 0;
  CountHandleRelations(Handle, &DriverCount, &ParentCount, &ChildCount);
  EFI_DEVICE_PATH_PROTOCOL *OwnPath = GetHandleDevicePath(Handle);
  // A path or any relation marks a controller or device handle, so this branch can satisfy a boot
  // target only, and then only if there is a path to store.
  if (OwnPath != NULL || DriverCount != 0 || ParentCount != 0 || ChildCount != 0) {
    if (Target == BcfgTargetDriverOrder) {
      BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle should point to driver image.");
      return SHELL_NOT_FOUND;
    }
    if (OwnPath == NULL) {
      BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle should point to controller.");
      return SHELL_NOT_FOUND;
    }
    *FilePath = OwnPath;
    return SHELL_SUCCESS;
  }
  // A handle with neither path nor relations may be a driver image. ImageFilePathOf decides by
  // looking for the loaded image protocol.
  if (Target == BcfgTargetDriverOrder) {
    return EFI_ERROR(ImageFilePathOf(Handle, FilePath)) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
  }
  BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"Handle should point to controller.");
  return SHELL_NOT_FOUND;
}

SHELL_STATUS EFIAPI ModifyLoadOption(const BCFG_REQUEST *Request, UINTN OrderCount)
{
  const BOOLEAN NewDescription = Request->Operation == BcfgTypeMod;
  // Each operation needs its own argument: mod a description, modf and modp a file name, modh a
  // handle number other than zero.
  if ((NewDescription && Request->Description == NULL) ||
      ((Request->Operation == BcfgTypeModf || Request->Operation == BcfgTypeModp) && Request->FileName == NULL) ||
      (Request->Operation == BcfgTypeModh && Request->HandleNumber == 0)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr;
  if (!NewDescription) {
    // The new path is worked out before the option is read, so a bad file or handle ends the
    // command with the option unchanged.
    SHELL_STATUS Result = NewPathOfRequest(Request, &FilePath);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }

  CHAR16 Name[BCFG_NAME_CHARS];
  // FirstNumber is a position in the order and must lie within it. It is not an option number:
  // with the order {3, 1, 7} and position 2, option 0007 is changed.
  BcfgOptionName(Name, BcfgOptionPrefix(Request->TargetKind), Request->OrderList[Request->FirstNumber]);
  BOOT_MGR_LOAD_OPTION Option = {};
  if (EFI_ERROR(BootMgrReadOptionVariable(Name, &Option))) {
    BCFG_PRINT(STR_BCFG_NONE);
    if (FilePath != NULL) {
      PoolFree(FilePath);
    }
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (NewDescription) {
    // The option must own its description in pool memory, since BootMgrFreeOption releases it. The
    // old text is freed only once the copy exists, so a failed copy leaves Option intact for that
    // release.
    CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Request->Description), Request->Description);
    if (Copy == NULL) {
      BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      PoolFree(Option.Description);
      Option.Description = Copy;
    }
  } else {
    PoolFree(Option.FilePath);
    Option.FilePath = FilePath;
    // Ownership has moved into Option. Keeping the pointer here as well would free the path twice.
    FilePath = nullptr;
  }
  // The option is written back whole, with the fields that were not replaced as they were read.
  if (Result == SHELL_SUCCESS && EFI_ERROR(BootMgrWriteOptionVariable(&Option))) {
    BCFG_PRINT(STR_BCFG_SET_VAR_FAIL, BCFG_COMMAND_NAME, Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  BootMgrFreeOption(&Option);
  if (FilePath != NULL) {
    PoolFree(FilePath);
  }
  return Result;
}
