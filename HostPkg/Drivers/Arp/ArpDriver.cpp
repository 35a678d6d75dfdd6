#include "ArpDriver.h"

#include "ArpInstance.h"
#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

ArpDriver::ArpDriver(Board &B) : BuiltinDriver(B, u"ARP Service Driver", 0x10) {}

ArpDriver::~ArpDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Service] : Services_) {
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiArpServiceBindingProtocolGuid, Service->ServiceBinding());
    }
  }
  Services_.clear();
}

EFI_STATUS ArpDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  if (Services_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  return Protocols.OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr, ImageHandle(),
                                Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS ArpDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  if (Services_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  auto Service = std::make_unique<ArpService>(Owner(), Controller, ImageHandle());
  EFI_STATUS Status = Service->Status();
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Controller;
    Status = Owner().Protocols().InstallProtocolInterface(&Handle, &gEfiArpServiceBindingProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, Service->ServiceBinding());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Services_[Controller] = std::move(Service);
  return EFI_SUCCESS;
}

EFI_STATUS ArpDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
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
  ArpService &Service = *Found->second;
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
      Found->first, &gEfiArpServiceBindingProtocolGuid, Service.ServiceBinding());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Services_.erase(Found);
  return EFI_SUCCESS;
}

std::u16string ArpDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  ArpService *Service = ServiceOn(Controller);
  if (Service == nullptr) {
    return {};
  }
  if (Child == nullptr) {
    return u"ARP service";
  }
  ArpInstance *Instance = Service->ChildOn(Child);
  if (Instance == nullptr) {
    return {};
  }
  if (!Instance->Configured() || Instance->StationAddress().size() != 4) {
    return Instance->Configured() ? u"ARP child" : u"ARP child (not configured)";
  }
  const std::vector<UINT8> &A = Instance->StationAddress();
  const std::string Text = "ARP child (" + std::to_string(A[0]) + "." + std::to_string(A[1]) + "." +
                           std::to_string(A[2]) + "." + std::to_string(A[3]) + ")";
  return std::u16string(Text.begin(), Text.end());
}

ArpService *ArpDriver::ServiceOn(EFI_HANDLE Controller)
{
  const auto Found = Services_.find(Controller);
  return Found == Services_.end() ? nullptr : Found->second.get();
}

} // namespace Host
