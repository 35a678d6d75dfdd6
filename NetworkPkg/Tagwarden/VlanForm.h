// The VLAN configuration form of a network controller: its context, the driver binding
// that makes it, and the form's configuration access.
#pragma once

#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/VlanConfig.h>

#include "VlanFormIds.h"

// Defines the state kept for one controller's VLAN page and declares the functions that work on
// it. The context embeds the protocol the browser calls, so the access functions find their state
// by stepping back from that member and checking the signature. A context comes from
// MakeVlanFormContext, PublishVlanForm and WithdrawVlanForm begin and end the life of its form,
// and RebuildVlanList keeps the recorded ids in step with the page.
#define VLAN_FORM_SIGNATURE SIGNATURE_32('V', 'C', 'P', 'D')

typedef struct {
  UINTN Signature;
  // Held by value because ContextOf subtracts this member's offset to reach the context.
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  // Null until the child exists; WithdrawVlanForm tests it to see whether protocols have to be
  // removed.
  EFI_HANDLE ChildHandle;
  // Pool memory that the child's device path protocol refers to, so it is freed only after that
  // protocol is uninstalled.
  EFI_DEVICE_PATH_PROTOCOL *VendorPath;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_DEVICE_PATH_PROTOCOL *ParentPath;
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig;
  CHAR16 *MacString;
  // Number of valid entries in VlanIds, at most kMaxVlanListed.
  UINT16 VlanCount;
  // Entry n is the VLAN behind checkbox n of the list last built.
  UINT16 VlanIds[kMaxVlanListed];
} VLAN_FORM_CONTEXT;

extern EFI_DRIVER_BINDING_PROTOCOL gVlanConfigDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gVlanConfigComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gVlanConfigComponentName2;

EFI_STATUS EFIAPI InstallVlanConfigDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI VlanFormCanManage(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VlanFormAttach(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VlanFormDetach(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI VlanReportDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI VlanReportChildName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                      const CHAR8 *Language, CHAR16 **ControllerName);

EFI_STATUS EFIAPI ExportVlanFormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, CHAR16 **Results);
EFI_STATUS EFIAPI ImportVlanFormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                      const CHAR16 **Progress);
EFI_STATUS EFIAPI HandleVlanFormAction(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID RebuildVlanList(VLAN_FORM_CONTEXT *Context);
EFI_STATUS PublishVlanForm(VLAN_FORM_CONTEXT *Context);
EFI_STATUS WithdrawVlanForm(VLAN_FORM_CONTEXT *Context);
EFI_HANDLE FindVlanChildHandle(EFI_HANDLE Controller, UINT16 VlanId);
// A new context from the template, or none.
VLAN_FORM_CONTEXT *MakeVlanFormContext();
