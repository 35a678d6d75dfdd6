// What the file explorer calls with the file the user picked: a new boot or driver
// option's description page, or a boot of the file itself.
#include "BootMaintenanceManager.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern SETUP_PAGE mBmmSetupPage;

namespace {

// The explorer frees its path when it closes: the new option keeps a copy.
BOOLEAN AddOptionFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, UINT16 FormId)
{
  BMM_CALLBACK_INFO *Block = mBmmCallbackInfo;
  BMM_LOAD_CONTEXT *Load = Block->CurrentLoadContext;
  if (Load != nullptr) {
    if (Load->FilePathList != nullptr) {
      PoolFree(Load->FilePathList);
    }
    Load->FilePathList = CloneDevicePath(FilePath);
  }
  BuildOptionDescriptionPage(Block, FormId, FilePath);
  if (Block->FormBrowser != nullptr) {
    Block->FormBrowser->SendForm(Block->FormBrowser, &Block->BmmHiiHandle, 1, (EFI_GUID *)&gBmmFormSetGuid, FormId,
                                 nullptr, nullptr);
  }
  return TRUE;
}

} // namespace

BOOLEAN EFIAPI AddBootOptionFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  return AddOptionFromFile(FilePath, BMM_FORM_BOOT_DESCRIPTION);
}

BOOLEAN EFIAPI AddDriverOptionFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  return AddOptionFromFile(FilePath, BMM_FORM_DRIVER_DESCRIPTION);
}

BOOLEAN EFIAPI BootFromChosenFile(EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  CHAR16 *Name = FileNameOfPath(FilePath);
  if (Name == nullptr) {
    return FALSE;
  }
  BOOT_MGR_LOAD_OPTION Option;
  if (EFI_ERROR(BootMgrInitOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Name, FilePath, nullptr, 0))) {
    PoolFree(Name);
    return FALSE;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  ShowResetReminder(&mBmmSetupPage);
  SwitchConsoleMode(&mBmmSetupPage, FALSE);
  BootMgrBoot(&Option);
  SwitchConsoleMode(&mBmmSetupPage, TRUE);
  PoolFree(Name);
  BootMgrFreeOption(&Option);
  return FALSE;
}
