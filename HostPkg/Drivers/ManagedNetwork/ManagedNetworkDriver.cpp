/*
 * Ties the managed network service to the service binding base class and adds VLANs to it. The
 * base class keeps the running services, while the hooks here publish and withdraw the VLAN
 * configuration protocol, restore the stored VLANs and send the stopping of a child either to
 * VlanConfig or to the service. Lookups by handle cover controllers as well as VLAN handles.
 */
#include "ManagedNetworkDriver.h"

#include "Board.h"
#include "MnpChild.h"
#include "ProtocolDatabase.h"
#include "VlanConfig.h"

#include <cstdio>

namespace Host {

ManagedNetworkDriver::ManagedNetworkDriver(Board &B)
    : ServiceBindingDriver(B, u"Managed Network Service Driver", 0x10, gEfiManagedNetworkServiceBindingProtocolGuid,
                           gEfiSimpleNetworkProtocolGuid)
{
}

ManagedNetworkDriver::~ManagedNetworkDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (const auto &[Controller, Running] : Services()) {
    // A controller whose handle is already gone has nothing left to uninstall from.
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiVlanConfigProtocolGuid,
                                           Running->VlanConfiguration()->Protocol());
    }
  }
}

EFI_STATUS ManagedNetworkDriver::Publish(MnpService &Running)
{
  // Installing takes the handle by address, so a local copy is passed; being non-null, it names
  // the existing controller instead of asking for a new handle.
  EFI_HANDLE Handle = Running.Controller();
  return Owner().Protocols().InstallProtocolInterface(&Handle, &gEfiVlanConfigProtocolGuid, EFI_NATIVE_INTERFACE,
                                                      Running.VlanConfiguration()->Protocol());
}

EFI_STATUS ManagedNetworkDriver::Withdraw(MnpService &Running)
{
  return Owner().Protocols().UninstallProtocolInterface(Running.Controller(), &gEfiVlanConfigProtocolGuid,
                                                        Running.VlanConfiguration()->Protocol());
}

void ManagedNetworkDriver::Listed(MnpService &Running)
{
  // The VLANs of the stored list; the boot's recursive connect starts the drivers on them.
  Running.VlanConfiguration()->Restore();
}

EFI_STATUS ManagedNetworkDriver::StopChild(MnpService &Running, EFI_HANDLE Child)
{
  VlanConfig &Vlans = *Running.VlanConfiguration();
  // A VLAN's handle carries a whole service of its own, so VlanConfig has to undo it; other
  // handles are plain children.
  if (Vlans.VlanOn(Child) != nullptr) {
    return Vlans.TearDown(Child);
  }
  return Running.DestroyChild(Child);
}

EFI_STATUS ManagedNetworkDriver::StopChildren(MnpService &Running)
{
  // VLANs go before the plain children, and the first failure ends the stop with the remaining
  // children still in place.
  for (const VlanConfig::Vlan &V : Running.VlanConfiguration()->Vlans()) {
    if (V.Handle != nullptr) {
      const EFI_STATUS Status = Running.VlanConfiguration()->TearDown(V.Handle);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return ServiceBindingDriver::StopChildren(Running);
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
  VlanConfig *Vlans = Service->VlanConfiguration();
  // A VLAN's own service has no VLAN configuration, so the pointer is null when Controller is a
  // VLAN's handle.
  const VlanConfig::Vlan *V = Vlans == nullptr ? nullptr : Vlans->VlanOn(Child);
  if (V != nullptr) {
    std::snprintf(Text, sizeof(Text), "VLAN %u (priority %u)", unsigned(V->Id), unsigned(V->Priority));
    // The text is plain ASCII, so widening it char by char gives valid UTF-16, as in "VLAN 100
    // (priority 5)".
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
  // Controllers are found by the base class; a handle unknown there may still belong to a VLAN
  // below one of them.
  if (MnpService *Service = ServiceBindingDriver::ServiceOn(Controller)) {
    return Service;
  }
  for (const auto &[Handle, Running] : Services()) {
    if (MnpService *Vlan = Running->VlanConfiguration()->ServiceOn(Controller)) {
      return Vlan;
    }
  }
  return nullptr;
}

} // namespace Host
