/*
 * Binds the simple network protocol to handles that carry the host NIC protocol. Supported probes
 * a handle by opening that protocol and closing it again; Start opens it for good, builds the
 * interface object and installs its protocol on the same handle. Interfaces_ owns the object until
 * Stop or the destructor uninstalls the protocol, and only then may the object be freed.
 */
#include "SimpleNetworkDriver.h"

#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

SimpleNetworkDriver::SimpleNetworkDriver(Board &B) : BuiltinDriver(B, u"Board Simple Network Driver", 0x10) {}

// Covers controllers that were never stopped. A handle may already be gone, so it is checked
// before use. The objects are destroyed last, since the database points into them until the
// uninstall.
SimpleNetworkDriver::~SimpleNetworkDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Interface] : Interfaces_) {
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiSimpleNetworkProtocolGuid, Interface->Protocol());
      Protocols.CloseProtocol(Controller, &gHostNicProtocolGuid, ImageHandle(), Controller);
    }
  }
  Interfaces_.clear();
}

EFI_STATUS SimpleNetworkDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  // Opening by driver fails if a driver already holds the protocol, so a controller that is
  // already started is not offered again.
  const EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostNicProtocolGuid, &Interface, ImageHandle(),
                                                   Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The probe must not keep the protocol open, or Start's own open would fail.
  Protocols.CloseProtocol(Controller, &gHostNicProtocolGuid, ImageHandle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gHostNicProtocolGuid, &Interface, ImageHandle(), Controller,
                                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Nic = static_cast<HOST_NIC_PROTOCOL *>(Interface);
  auto Snp = std::make_unique<SimpleNetworkInterface>(*Nic->Device);
  Status = Snp->Status();
  if (!EFI_ERROR(Status)) {
    // Installing on a handle that is not null adds the protocol to it instead of creating a new
    // handle.
    EFI_HANDLE Handle = Controller;
    Status = Protocols.InstallProtocolInterface(&Handle, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE,
                                                Snp->Protocol());
  }
  // On either failure the open is given back, and the interface object is destroyed on return.
  if (EFI_ERROR(Status)) {
    Protocols.CloseProtocol(Controller, &gHostNicProtocolGuid, ImageHandle(), Controller);
    return Status;
  }
  // Moving the pointer does not move the object, so the installed protocol address stays valid.
  Interfaces_[Controller] = std::move(Snp);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  const auto Found = Interfaces_.find(Controller);
  if (Found == Interfaces_.end()) {
    return EFI_DEVICE_ERROR;
  }
  ProtocolDatabase &Protocols = Owner().Protocols();
  const EFI_STATUS Status =
      Protocols.UninstallProtocolInterface(Controller, &gEfiSimpleNetworkProtocolGuid, Found->second->Protocol());
  // If the protocol cannot be uninstalled, the object and the open are kept and the controller
  // stays started.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Protocols.CloseProtocol(Controller, &gHostNicProtocolGuid, ImageHandle(), Controller);
  Interfaces_.erase(Found);
  return EFI_SUCCESS;
}

// Gives, for example, "Ethernet controller eth0 on tap0". There are no child handles, so asking
// about one yields an empty name.
std::u16string SimpleNetworkDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  const auto Found = Interfaces_.find(Controller);
  if (Found == Interfaces_.end() || Child != nullptr) {
    return {};
  }
  NicDevice &Device = Found->second->Device();
  const std::string Text =
      "Ethernet controller eth" + std::to_string(Device.Index()) + " on " + Device.Backend().Name();
  return std::u16string(Text.begin(), Text.end());
}

// The map keeps ownership; the pointer is good until Stop or the driver's destruction.
SimpleNetworkInterface *SimpleNetworkDriver::InterfaceOn(EFI_HANDLE Controller)
{
  const auto Found = Interfaces_.find(Controller);
  return Found == Interfaces_.end() ? nullptr : Found->second.get();
}

} // namespace Host
