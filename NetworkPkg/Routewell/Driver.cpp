// The driver's entry, its driver binding and component names.
#include "Service.h"

#include "Instance.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ManagedNetwork.h>

namespace {

// Registers the IPv4 driver with UEFI and answers its name queries. The entry point creates an
// event that watches for the IPsec protocol, then installs the driver binding with both component
// name protocols, which share the same two reporting functions. A child's name is built on demand:
// the handle is checked, its IPv4 protocol opened, ChildNameTable rebuilt from current mode data
// and then searched. CloseIpsecWatch ends the watch held in mIpsecWatch.
constexpr UINTN kChildNameChars = 80;

LANGUAGE_STRING_ENTRY mIpv4DriverNameTable[] = {
    {const_cast<CHAR8 *>("eng;en"), const_cast<CHAR16 *>(u"IP4 Network Service Driver")},
    {nullptr, nullptr},
};

} // namespace

// Holds the name of the child queried last, not one entry per child, so it must be refreshed
// before each lookup.
LANGUAGE_STRING_ENTRY *ChildNameTable = nullptr;

EFI_DRIVER_BINDING_PROTOCOL gIpv4DriverBinding = {
    Ipv4CanManageController, Ipv4AttachController, Ipv4DetachController, 0x0A, nullptr, nullptr,
};

EFI_COMPONENT_NAME_PROTOCOL gIpv4ComponentName = {Ipv4ReportDriverName, Ipv4ReportChildName, "eng"};
EFI_COMPONENT_NAME2_PROTOCOL gIpv4ComponentName2 = {Ipv4ReportDriverName, Ipv4ReportChildName, "en"};

EFI_EVENT mIpsecWatch = nullptr;

EFI_STATUS EFIAPI InstallIpv4Driver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  VOID *Registration = nullptr;
  mIpsecWatch =
      CreateProtocolWatchEvent(&gEfiIpSec2ProtocolGuid, TPL_CALLBACK, OnIpsecProtocolInstalled, nullptr, &Registration);
  return InstallDriverBindingAndNames(ImageHandle, &gIpv4DriverBinding, ImageHandle, &gIpv4ComponentName,
                                      &gIpv4ComponentName2);
}

EFI_STATUS EFIAPI Ipv4ReportDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName)
{
  // The two name protocols use different language code forms, eng and en; comparing This tells the
  // lookup which form applies.
  return LookupLanguageString(Language, This->SupportedLanguages, mIpv4DriverNameTable, DriverName,
                              This == &gIpv4ComponentName);
}

EFI_STATUS RefreshChildNameTable(EFI_IP4_PROTOCOL *Ip4)
{
  if (Ip4 == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_MODE_DATA Mode;
  EFI_STATUS Status = Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Name[kChildNameChars];
  if (Mode.IsStarted && Mode.IsConfigured) {
    const UINT8 *Station = Mode.ConfigData.StationAddress.Addr;
    UnicodeFormat(Name, sizeof(Name), u"IPv4 (SrcIP=%d.%d.%d.%d)", (UINTN)Station[0], (UINTN)Station[1],
                  (UINTN)Station[2], (UINTN)Station[3]);
  } else {
    UnicodeFormat(Name, sizeof(Name), u"IPv4 (Not started)");
  }
  // Dropping the previous table keeps an old address from staying beside the new one, and the null
  // leaves no dangling pointer if adding a string fails.
  if (ChildNameTable != NULL) {
    FreeLanguageStringTable(ChildNameTable);
    ChildNameTable = nullptr;
  }
  Status = AddLanguageString("eng", gIpv4ComponentName.SupportedLanguages, &ChildNameTable, Name, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AddLanguageString("en", gIpv4ComponentName2.SupportedLanguages, &ChildNameTable, Name, FALSE);
}

EFI_STATUS EFIAPI Ipv4ReportChildName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                      const CHAR8 *Language, CHAR16 **ControllerName)
{
  if (ChildHandle == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = IsChildOfController(Controller, ChildHandle, &gEfiManagedNetworkProtocolGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  // EFI_OPEN_PROTOCOL_GET_PROTOCOL needs no matching CloseProtocol, so the early returns below
  // have nothing to undo.
  Status = gBS->OpenProtocol(ChildHandle, &gEfiIp4ProtocolGuid, (VOID **)&Ip4, nullptr, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RefreshChildNameTable(Ip4);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return LookupLanguageString(Language, This->SupportedLanguages, ChildNameTable, ControllerName,
                              This == &gIpv4ComponentName);
}

EFI_STATUS EFIAPI CloseIpsecWatch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The null test and the reset make a second call harmless.
  if (mIpsecWatch != NULL) {
    gBS->CloseEvent(mIpsecWatch);
    mIpsecWatch = nullptr;
  }
  return EFI_SUCCESS;
}
