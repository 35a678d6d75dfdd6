// Waits for an ARP service binding to be installed (the boot's connect starts it after
// the drivers' entries), then makes one ARP child configured as 10.9.0.2 and keeps it.
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Arp.h>
#include <Protocol/ServiceBinding.h>

namespace {

UINT8 gStation[4] = {10, 9, 0, 2};
// Filled in by RegisterProtocolNotify; LocateHandle needs it to find handles newly given the
// service binding.
VOID *gRegistration = nullptr;
// Null until CreateChild succeeds; from then on it makes the callback return early, so one child
// at most is created.
EFI_HANDLE gChild = nullptr;

VOID EFIAPI OnArpService(EFI_EVENT Event, VOID *Context)
{
  if (gChild != nullptr) {
    return;
  }
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  // ByRegisterNotify yields one new handle per call, so room for a single handle is enough.
  if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, gRegistration, &Size, &Handle))) {
    return;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  if (EFI_ERROR(
          gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiArpServiceBindingProtocolGuid), (VOID **)&Service)) ||
      EFI_ERROR(Service->CreateChild(Service, &gChild))) {
    return;
  }
  EFI_ARP_PROTOCOL *Arp = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gChild, const_cast<EFI_GUID *>(&gEfiArpProtocolGuid), (VOID **)&Arp))) {
    return;
  }
  EFI_ARP_CONFIG_DATA Config = {};
  Config.SwAddressType = 0x0800;
  Config.SwAddressLength = 4;
  // Passes a pointer, so the four bytes live in static storage and SwAddressLength must match
  // their count.
  Config.StationAddress = gStation;
  Arp->Configure(Arp, &Config);
  // Ends the notifications; the earlier returns leave the event open for a later installation.
  gBS->CloseEvent(Event);
}

} // namespace

EFI_STATUS EFIAPI ArpKeeperMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnArpService, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(&gEfiArpServiceBindingProtocolGuid), Event, &gRegistration);
}
