// The boot manager menu: a form set listing the boot options of BootOrder, booting the
// one selected.
#pragma once

#include <Uefi.h>
#include <Library/SetupPageLib.h>
#include <Protocol/HiiConfigAccess.h>

#include "BootManagerIds.h"

#define BOOT_MANAGER_SIGNATURE SIGNATURE_32('B', 'M', 'C', 'B')

typedef struct {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
} BOOT_MANAGER_PRIVATE;

extern BOOT_MANAGER_PRIVATE gBootManagerPrivate;
extern SETUP_PAGE gBootManagerPage;
// The question id given to the last option listed.
extern UINT16 gBootOptionKey;
// The Boot#### number each listed question id stood for when the list was built:
// entry (id - 1), gBootOptionKey entries.
extern UINT16 *gBootOptionNumbers;

EFI_STATUS EFIAPI BootManagerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootManagerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID EFIAPI UpdateBootManager(VOID);
VOID EFIAPI GroupLegacyBootOptions(VOID);
// TRUE when the path starts with a BBS node; its device type in *DeviceType.
BOOLEAN EFIAPI IsLegacyBootPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINT16 *DeviceType);
