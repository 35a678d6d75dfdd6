#include "Dhcp4Driver.h"

#include "Dhcp4Instance.h"
#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

Dhcp4Driver::Dhcp4Driver(Board &B) : BuiltinDriver(B, u"DHCPv4 Service Driver", 0x10) {}

Dhcp4Driver::~Dhcp4Driver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Service] : Services_) {
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, Service->ServiceBinding());
    }
  }
  Services_.clear();
}

EFI_STATUS Dhcp4Driver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  if (Services_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  if (Allowed_ && !Allowed_(Controller)) {
    return EFI_UNSUPPORTED;
  }
  return Protocols.OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr, ImageHandle(),
                                Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS Dhcp4Driver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  if (Services_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  auto Service = std::make_unique<Dhcp4Service>(Owner(), Controller, ImageHandle());
  EFI_STATUS Status = Service->Status();
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Controller;
    Status = Owner().Protocols().InstallProtocolInterface(&Handle, &gEfiDhcp4ServiceBindingProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, Service->ServiceBinding());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Services_[Controller] = std::move(Service);
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4Driver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  // Stopped on the controller, or on the service's MNP child while the managed network
  // service takes that child away.
  auto Found = Services_.find(Controller);
  const bool ViaMnpChild = Found == Services_.end();
  if (ViaMnpChild) {
    Found = Services_.begin();
    while (Found != Services_.end() && Found->second->MnpChildHandle() != Controller) {
      ++Found;
    }
  }
  if (Found == Services_.end()) {
    return EFI_DEVICE_ERROR;
  }
  Dhcp4Service &Service = *Found->second;
  if (NumberOfChildren != 0) {
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      const EFI_STATUS Status = Service.DestroyChild(ChildHandleBuffer[Index]);
      if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
        Result = Status;
      }
    }
    return Result;
  }
  for (EFI_HANDLE Child : Service.ChildHandles()) {
    const EFI_STATUS Status = Service.DestroyChild(Child);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (ViaMnpChild) {
    Service.Detach();
  }
  const EFI_STATUS Status = Owner().Protocols().UninstallProtocolInterface(
      Found->first, &gEfiDhcp4ServiceBindingProtocolGuid, Service.ServiceBinding());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Services_.erase(Found);
  return EFI_SUCCESS;
}

std::u16string Dhcp4Driver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  Dhcp4Service *Service = ServiceOn(Controller);
  if (Service == nullptr) {
    return {};
  }
  if (Child == nullptr) {
    return u"DHCPv4 service";
  }
  return Service->ChildOn(Child) == nullptr ? std::u16string() : u"DHCPv4 child";
}

Dhcp4Service *Dhcp4Driver::ServiceOn(EFI_HANDLE Controller)
{
  const auto Found = Services_.find(Controller);
  return Found == Services_.end() ? nullptr : Found->second.get();
}

} // namespace Host
