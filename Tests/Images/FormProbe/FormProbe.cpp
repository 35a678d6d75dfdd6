// A driver that publishes the form probe's two form sets, each on a handle of its own
// with a hardware vendor device path: one over a buffer store it answers through
// configuration access, one over an EFI variable the browser reads and writes itself.
// Each configuration-access call is reported on the serial port.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageEntryLists.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include "FormProbeForms.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"
#include "FormProbeVariableForms.h"

namespace {

#pragma pack(push, 1)
struct FORM_PROBE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr FORM_PROBE_DEVICE_PATH MakePath(const EFI_GUID &Guid)
{
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, Guid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
}

FORM_PROBE_DEVICE_PATH mBufferPath = MakePath(kFormProbeBufferSetGuid);
FORM_PROBE_DEVICE_PATH mVariablePath = MakePath(kFormProbeVariableSetGuid);
EFI_HANDLE mBufferHandle = nullptr;
EFI_HANDLE mVariableHandle = nullptr;
UINT8 mBlock[kFormProbeBufferSize] = {};

EFI_STATUS EFIAPI ProbeExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results)
{
  DEBUG((DEBUG_INIT, "%a: ExtractConfig %s\n", gEfiCallerBaseName, Request != nullptr ? Request : u"(all)"));
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Request, mBlock, sizeof(mBlock), Results, Progress);
}

EFI_STATUS EFIAPI ProbeRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress)
{
  DEBUG((DEBUG_INIT, "%a: RouteConfig %s\n", gEfiCallerBaseName, Configuration != nullptr ? Configuration : u""));
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = sizeof(mBlock);
  return gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, mBlock, &Size, Progress);
}

EFI_STATUS EFIAPI ProbeCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  DEBUG((DEBUG_INIT, "%a: Callback %u %u\n", gEfiCallerBaseName, (UINT32)Action, (UINT32)QuestionId));
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ProbeExtractConfig, ProbeRouteConfig, ProbeCallback};

EFI_STATUS PublishFormSet(EFI_HANDLE *Handle, FORM_PROBE_DEVICE_PATH *Path, const EFI_GUID *Guid, const UINT8 *Forms,
                          BOOLEAN WithAccess)
{
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, (VOID *)Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (WithAccess) {
    Status =
        gBS->InstallProtocolInterface(Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &mConfigAccess);
    if (EFI_ERROR(Status)) {
      gBS->UninstallProtocolInterface(*Handle, &gEfiDevicePathProtocolGuid, (VOID *)Path);
      return Status;
    }
  }
  if (AddHiiPackageList(Guid, *Handle, FormProbeStrings, Forms, nullptr) == nullptr) {
    if (WithAccess) {
      gBS->UninstallProtocolInterface(*Handle, &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess);
    }
    gBS->UninstallProtocolInterface(*Handle, &gEfiDevicePathProtocolGuid, (VOID *)Path);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI FormProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mBlock[1] = 1;
  EFI_STATUS Status = PublishFormSet(&mBufferHandle, &mBufferPath, &kFormProbeBufferSetGuid, FormProbeForms, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PublishFormSet(&mVariableHandle, &mVariablePath, &kFormProbeVariableSetGuid, FormProbeVariableForms, FALSE);
  DEBUG((DEBUG_INIT, "%a: form sets published (%r)\n", gEfiCallerBaseName, Status));
  return Status;
}
