// The device manager: a form set listing the platform-setup form sets of the drivers,
// those of network devices grouped by MAC address.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

#include "DeviceManagerIds.h"

#define DEVICE_MANAGER_SIGNATURE SIGNATURE_32('D', 'M', 'C', 'B')

typedef struct {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
} DEVICE_MANAGER_PRIVATE;

// One entry of the network device list: the MAC text and the question that opens it.
typedef struct {
  EFI_STRING_ID PromptId;
  EFI_QUESTION_ID QuestionId;
} MAC_DEVICE_ITEM;

typedef struct {
  UINTN CurListLen;
  UINTN MaxListLen;
  MAC_DEVICE_ITEM *NodeList;
} MAC_DEVICE_LIST;

// The list grows by this many items.
#define MAC_DEVICE_LIST_STEP 10

extern DEVICE_MANAGER_PRIVATE gDeviceManagerPrivate;
extern MAC_DEVICE_LIST gMacDeviceList;
// The MAC text of the entry chosen last; NULL before the first.
extern CHAR16 *gSelectedMacText;

EFI_STATUS EFIAPI DeviceManagerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DeviceManagerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DeviceManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest);
EFI_STATUS EFIAPI CreateDeviceManagerForm(EFI_FORM_ID FormId);

// TRUE when the form set of HiiHandle belongs to a network device for the form: on
// 0x1000 any MAC, on 0x1001 a MAC just added to the list (*ItemCount of them), on 0x1002
// the selected MAC.
BOOLEAN EFIAPI NeedNetworkMenu(EFI_HII_HANDLE HiiHandle, EFI_FORM_ID FormId, UINTN *ItemCount);
// TRUE when the path has a MAC node; *NeedAdd as NeedNetworkMenu's answer for the path.
BOOLEAN EFIAPI CheckMacDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId, BOOLEAN *NeedAdd);
// "MAC:XX:..:XX", then "\VVVV" for the last non-zero VLAN node after it; a pool text.
BOOLEAN EFIAPI MacAddressText(const MAC_ADDR_DEVICE_PATH *MacNode, CHAR16 **Text);
// TRUE when the text was new and now has an item of the list.
BOOLEAN EFIAPI AddMacToDeviceList(const CHAR16 *MacText);
