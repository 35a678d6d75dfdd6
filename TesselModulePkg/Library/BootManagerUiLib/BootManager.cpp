// The boot manager menu's form set: its installation, and its callback that lists the
// options when the form opens and boots the one selected.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "BootManager.h"
#include "BootManagerUiLibForms.h"
#include "BootManagerUiLibStrDefs.h"

namespace {

#pragma pack(push, 1)
// Puts the boot manager menu on a handle of its own and answers the browser's calls for it.
// BootManagerUiInit installs the device path and configuration access, then registers the strings
// and forms; BootManagerUiExit takes both back. In between, BootManagerCallback has
// UpdateBootManager fill the list when the form opens, and passes a chosen question id to
// BootListedOption. The id is resolved through gBootOptionNumbers and gBootOptionKey, so these
// must come from the same build as the list on screen.
struct BOOT_MANAGER_VENDOR_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The length fields are stored low byte first; the high byte can be 0 because the nodes take only
// 20 and 4 bytes.
BOOT_MANAGER_VENDOR_PATH mVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, BOOT_MANAGER_VENDOR_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Each reminder line fits 200 characters.
constexpr UINTN kReminderLineLength = 200;

// After a failed boot: the message, then one key.
VOID WaitForAnyKey()
{
  POOL_GUARD<CHAR16> Text(FetchHiiString(gBootManagerPrivate.HiiHandle, STR_BM_ANY_KEY, nullptr));
  if (Text) {
    gST->ConOut->OutputString(gST->ConOut, Text.Get());
  }
  UINTN Index = 0;
  // The key is read after the wait as well, so that it does not stay queued and act on the menu.
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  EFI_INPUT_KEY Key;
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
}

// Boots the option the question stood for when the list was built, as it is stored now;
// when it is gone nothing boots and the list is built anew.
VOID BootListedOption(EFI_QUESTION_ID QuestionId)
{
  // Ids start at 1, so id 3 reads entry 2; 0 would reach before the array and an id above
  // gBootOptionKey past its end. The array is null when the last build found no options.
  if (QuestionId == 0 || QuestionId > gBootOptionKey || gBootOptionNumbers == nullptr) {
    return;
  }
  // Room for the longest option name the library makes.
  CHAR16 Name[sizeof("PlatformRecovery####")];
  BOOT_MGR_LOAD_OPTION Option;
  if (EFI_ERROR(
          BootMgrOptionVariableName(LoadOptionTypeBoot, gBootOptionNumbers[QuestionId - 1], Name, sizeof(Name))) ||
      EFI_ERROR(BootMgrReadOptionVariable(Name, &Option))) {
    DEBUG((DEBUG_INFO, "BootManagerCallback: option %u is gone\n", (UINT32)QuestionId));
    UpdateBootManager();
    return;
  }
  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen(gST->ConOut);
  ShowResetReminder(&gBootManagerPage);
  SwitchConsoleMode(&gBootManagerPage, FALSE);
  // Control comes back only when the option failed or its image exited, so what follows is the way
  // back to the menu.
  BootMgrBoot(&Option);
  SwitchConsoleMode(&gBootManagerPage, TRUE);
  if (EFI_ERROR(Option.Status)) {
    WaitForAnyKey();
  }
  if (Option.ExitData != nullptr) {
    PoolFree(Option.ExitData);
    Option.ExitData = nullptr;
  }
  BootMgrFreeOption(&Option);
}

} // namespace

BOOT_MANAGER_PRIVATE gBootManagerPrivate = {
    BOOT_MANAGER_SIGNATURE, nullptr, nullptr, {NoStorageExtractConfig, NoStorageRouteConfig, BootManagerCallback}};
SETUP_PAGE gBootManagerPage = {{}, nullptr, kReminderLineLength};

EFI_STATUS EFIAPI BootManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Listed options are callback questions too; rebuilding only for the question that is never
  // shown keeps their open events from building the list again.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == kBootManagerOpenQuestion) {
      UpdateBootManager();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BootListedOption(QuestionId);
  return EFI_SUCCESS;
}

// Returns success even when a step fails: the failure is logged and the handle concerned stays
// null, which tells BootManagerUiExit what there is to undo.
EFI_STATUS EFIAPI BootManagerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // A null handle makes the boot services create a new one. The package list is tied to that
  // handle, hence the protocols come first.
  gBootManagerPrivate.DriverHandle = nullptr;
  const EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gBootManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mVendorPath, &gEfiHiiConfigAccessProtocolGuid,
      &gBootManagerPrivate.ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "BootManagerUiInit: protocols not installed (%r)\n", Status));
    gBootManagerPrivate.DriverHandle = nullptr;
    return EFI_SUCCESS;
  }
  gBootManagerPrivate.HiiHandle = AddHiiPackageList(&gBootManagerFormSetGuid, gBootManagerPrivate.DriverHandle,
                                                    BootManagerUiLibStrings, BootManagerUiLibForms, nullptr);
  if (gBootManagerPrivate.HiiHandle == nullptr) {
    DEBUG((DEBUG_ERROR, "BootManagerUiInit: no package list\n"));
  }
  RecordConsoleModes(&gBootManagerPage);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootManagerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (gBootManagerPrivate.DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(gBootManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                             &mVendorPath, &gEfiHiiConfigAccessProtocolGuid,
                                             &gBootManagerPrivate.ConfigAccess, nullptr);
    gBootManagerPrivate.DriverHandle = nullptr;
  }
  if (gBootManagerPrivate.HiiHandle != nullptr) {
    RemoveHiiPackageList(gBootManagerPrivate.HiiHandle);
    gBootManagerPrivate.HiiHandle = nullptr;
  }
  if (gBootOptionNumbers != nullptr) {
    PoolFree(gBootOptionNumbers);
    gBootOptionNumbers = nullptr;
  }
  // With the key at 0 and the array null, BootListedOption turns away every id.
  gBootOptionKey = 0;
  return EFI_SUCCESS;
}
