// load: loads driver images from files, starts them and connects every controller.
#include "GeneralCommands.h"

#include <Protocol/LoadedImage.h>

namespace {

constexpr PARAM_DEFINITION mLoadParams[] = {{u"-nc", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Drivers are told from applications by the memory type of their code: boot services or runtime
// services code. An image whose protocol cannot be read counts as no driver.
BOOLEAN IsDriverImage(EFI_HANDLE Image)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded == NULL) {
    return FALSE;
  }
  return Loaded->ImageCodeType == EfiBootServicesCode || Loaded->ImageCodeType == EfiRuntimeServicesCode;
}

EFI_STATUS StartLoadedDriver(EFI_HANDLE Image, const CHAR16 *FileName, BOOLEAN Connect)
{
  if (!IsDriverImage(Image)) {
    LEVEL2_PRINT(STR_LOAD_NOT_DRIVER, FileName);
    // Exit on an image that was loaded but never started unloads it, so the refused file does not
    // stay in memory.
    gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STR_LOAD_ERROR, FileName, Status);
    return Status;
  }
  // Loaded stays null if the lookup fails, and the message then shows a null base address rather
  // than reading through the pointer.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
  LEVEL2_PRINT(STR_LOAD_LOADED, FileName, Loaded != NULL ? Loaded->ImageBase : nullptr, Status);
  // Connecting follows each started file, so one driver can take its devices before the next file
  // of the list is loaded.
  return Connect ? LoadConnectAll() : Status;
}

// Loads every file of one argument's list; the first failure among them.
EFI_STATUS LoadFileList(EFI_SHELL_FILE_INFO *List, BOOLEAN Connect)
{
  EFI_STATUS First = EFI_SUCCESS;
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Node);
       Node = GetNodeAfter(&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    EFI_STATUS Status = LoadAndStartDriver(File->FullName, Connect);
    if (EFI_ERROR(Status) && !EFI_ERROR(First)) {
      First = Status;
    }
  }
  return First;
}

// Every file is tried; the command fails with its first failure: a name that matched
// nothing, or a file that did not load and start.
SHELL_STATUS LoadArguments(const LIST_LINK *Package, BOOLEAN Connect)
{
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Position);
    if (Argument == NULL) {
      break;
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(OpenFileListForPattern(Argument, EFI_FILE_MODE_READ, &List)) || List == NULL ||
        IsListEmpty(&List->Link)) {
      LEVEL2_PRINT(STR_GEN_FILE_NF, u"load", Argument);
      // An empty list still has to be released here, because the continue below skips the release
      // further down.
      if (List != NULL) {
        ReleaseFileList(&List);
      }
      if (Result == SHELL_SUCCESS) {
        Result = SHELL_NOT_FOUND;
      }
      continue;
    }
    EFI_STATUS Status = LoadFileList(List, Connect);
    EFI_STATUS Released = ReleaseFileList(&List);
    if (!EFI_ERROR(Status)) {
      Status = Released;
    }
    // A load failure and a release failure both end up as SHELL_DEVICE_ERROR, unless an earlier
    // argument already set Result.
    if (EFI_ERROR(Status) && Result == SHELL_SUCCESS) {
      Result = SHELL_DEVICE_ERROR;
    }
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI LoadConnectAll(VOID)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Handles that are not controllers make this call fail, which is expected when walking all
    // handles, so its status is ignored. TRUE connects child controllers too, down the whole tree.
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  PoolFree(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadAndStartDriver(const CHAR16 *FileName, BOOLEAN Connect)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);
  EFI_DEVICE_PATH_PROTOCOL *Path = mShellProtocol->GetDevicePathFromFilePath(FileName);
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = nullptr;
  Status = gBS->LoadImage(FALSE, gImageHandle, Path, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // With this status the firmware has loaded the image but forbids starting it, so the handle is
    // valid and must be unloaded here. After other errors there is no image to unload.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    LEVEL2_PRINT(STR_LOAD_NOT_IMAGE, FileName);
  } else {
    Status = StartLoadedDriver(Image, FileName, Connect);
  }
  // Path belongs to this function and is released whether or not the driver started.
  PoolFree(Path);
  return Status;
}

SHELL_STATUS EFIAPI LoadCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"load", mLoadParams, FALSE, SHELL_DEVICE_ERROR, &Package, &Result)) {
    return Result;
  }
  if (CountPositionalArgs(Package) <= 1) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"load");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    // The flag turns connecting off, so its presence is negated to get the Connect argument.
    Result = LoadArguments(Package, !GetFlagPresent(Package, u"-nc"));
  }
  FreeParsedLine(Package);
  return Result;
}
