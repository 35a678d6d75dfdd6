#include "ManagedNetworkDriver.h"

#include "Board.h"
#include "MnpChild.h"
#include "ProtocolDatabase.h"

#include <cstdio>

namespace Host {

ManagedNetworkDriver::ManagedNetworkDriver(Board &B) : BuiltinDriver(B, u"Managed Network Service Driver", 0x10) {}

ManagedNetworkDriver::~ManagedNetworkDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Service] : Services_) {
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                           Service->ServiceBinding());
    }
    Service.reset();
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, ImageHandle(), Controller);
    }
  }
  Services_.clear();
}

EFI_STATUS ManagedNetworkDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  const EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface,
                                                   ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Protocols.CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, ImageHandle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Service = std::make_unique<MnpService>(Owner(), Controller, ImageHandle(),
                                              static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface));
  Status = Service->Status();
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Controller;
    Status = Protocols.InstallProtocolInterface(&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                EFI_NATIVE_INTERFACE, Service->ServiceBinding());
  }
  if (EFI_ERROR(Status)) {
    Service.reset();
    Protocols.CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, ImageHandle(), Controller);
    return Status;
  }
  Services_[Controller] = std::move(Service);
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  const auto Found = Services_.find(Controller);
  if (Found == Services_.end()) {
    return EFI_DEVICE_ERROR;
  }
  MnpService &Service = *Found->second;
  if (NumberOfChildren != 0) {
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      const EFI_STATUS Status = Service.DestroyChild(ChildHandleBuffer[Index]);
      if (EFI_ERROR(Status)) {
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
  ProtocolDatabase &Protocols = Owner().Protocols();
  const EFI_STATUS Status = Protocols.UninstallProtocolInterface(
      Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, Service.ServiceBinding());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Services_.erase(Found);
  Protocols.CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, ImageHandle(), Controller);
  return EFI_SUCCESS;
}

std::u16string ManagedNetworkDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  MnpService *Service = ServiceOn(Controller);
  if (Service == nullptr) {
    return {};
  }
  if (Child == nullptr) {
    return u"Managed network service";
  }
  MnpChild *Instance = Service->ChildOn(Child);
  if (Instance == nullptr) {
    return {};
  }
  if (!Instance->Configured()) {
    return u"Managed network child (not configured)";
  }
  char Text[64];
  std::snprintf(Text, sizeof(Text), "Managed network child (type 0x%04X)", Instance->Config().ProtocolTypeFilter);
  return std::u16string(Text, Text + std::char_traits<char>::length(Text));
}

MnpService *ManagedNetworkDriver::ServiceOn(EFI_HANDLE Controller)
{
  const auto Found = Services_.find(Controller);
  return Found == Services_.end() ? nullptr : Found->second.get();
}

} // namespace Host
