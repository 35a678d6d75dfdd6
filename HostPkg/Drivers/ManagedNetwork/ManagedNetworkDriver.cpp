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
  for (auto &[Controller, On] : Services_) {
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiVlanConfigProtocolGuid, On.Vlans->Protocol());
      Protocols.UninstallProtocolInterface(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                           On.Service->ServiceBinding());
    }
    On.Vlans.reset();
    On.Service.reset();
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
  Controlled On;
  On.Service = std::make_unique<MnpService>(Owner(), Controller, ImageHandle(),
                                            static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface));
  Status = On.Service->Status();
  EFI_HANDLE Handle = Controller;
  if (!EFI_ERROR(Status)) {
    Status = Protocols.InstallProtocolInterface(&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                EFI_NATIVE_INTERFACE, On.Service->ServiceBinding());
  }
  if (!EFI_ERROR(Status)) {
    On.Vlans = std::make_unique<VlanConfig>(Owner(), *On.Service);
    Status = Protocols.InstallProtocolInterface(&Handle, &gEfiVlanConfigProtocolGuid, EFI_NATIVE_INTERFACE,
                                                On.Vlans->Protocol());
    if (EFI_ERROR(Status)) {
      On.Vlans.reset();
      Protocols.UninstallProtocolInterface(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                           On.Service->ServiceBinding());
    }
  }
  if (EFI_ERROR(Status)) {
    On.Service.reset();
    Protocols.CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, ImageHandle(), Controller);
    return Status;
  }
  Services_[Controller] = std::move(On);
  // The VLANs of the stored list; the boot's recursive connect starts the drivers on them.
  Services_[Controller].Vlans->Restore();
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkDriver::StopChild(Controlled &On, EFI_HANDLE Child)
{
  if (On.Vlans->VlanOn(Child) != nullptr) {
    return On.Vlans->TearDown(Child);
  }
  return On.Service->DestroyChild(Child);
}

EFI_STATUS ManagedNetworkDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  const auto Found = Services_.find(Controller);
  if (Found == Services_.end()) {
    return EFI_DEVICE_ERROR;
  }
  Controlled &On = Found->second;
  if (NumberOfChildren != 0) {
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      const EFI_STATUS Status = StopChild(On, ChildHandleBuffer[Index]);
      if (EFI_ERROR(Status)) {
        Result = Status;
      }
    }
    return Result;
  }
  for (const VlanConfig::Vlan &V : On.Vlans->Vlans()) {
    if (V.Handle != nullptr) {
      const EFI_STATUS Status = On.Vlans->TearDown(V.Handle);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  for (EFI_HANDLE Child : On.Service->ChildHandles()) {
    const EFI_STATUS Status = On.Service->DestroyChild(Child);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ProtocolDatabase &Protocols = Owner().Protocols();
  EFI_STATUS Status =
      Protocols.UninstallProtocolInterface(Controller, &gEfiVlanConfigProtocolGuid, On.Vlans->Protocol());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Protocols.UninstallProtocolInterface(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                On.Service->ServiceBinding());
  if (EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Controller;
    Protocols.InstallProtocolInterface(&Handle, &gEfiVlanConfigProtocolGuid, EFI_NATIVE_INTERFACE,
                                       On.Vlans->Protocol());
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
  char Text[64];
  VlanConfig *Vlans = VlansOf(Controller);
  const VlanConfig::Vlan *V = Vlans == nullptr ? nullptr : Vlans->VlanOn(Child);
  if (V != nullptr) {
    std::snprintf(Text, sizeof(Text), "VLAN %u (priority %u)", unsigned(V->Id), unsigned(V->Priority));
    return std::u16string(Text, Text + std::char_traits<char>::length(Text));
  }
  MnpChild *Instance = Service->ChildOn(Child);
  if (Instance == nullptr) {
    return {};
  }
  if (!Instance->Configured()) {
    return u"Managed network child (not configured)";
  }
  std::snprintf(Text, sizeof(Text), "Managed network child (type 0x%04X)", Instance->Config().ProtocolTypeFilter);
  return std::u16string(Text, Text + std::char_traits<char>::length(Text));
}

MnpService *ManagedNetworkDriver::ServiceOn(EFI_HANDLE Controller)
{
  const auto Found = Services_.find(Controller);
  if (Found != Services_.end()) {
    return Found->second.Service.get();
  }
  for (auto &[Handle, On] : Services_) {
    if (MnpService *Vlan = On.Vlans->ServiceOn(Controller)) {
      return Vlan;
    }
  }
  return nullptr;
}

VlanConfig *ManagedNetworkDriver::VlansOf(EFI_HANDLE Controller)
{
  const auto Found = Services_.find(Controller);
  return Found == Services_.end() ? nullptr : Found->second.Vlans.get();
}

} // namespace Host
