/*
 * Registers the ARP service with the generic service binding driver and supplies the display names
 * of its controllers and children. An empty name means that the service or child is not found.
 */
#include "ArpDriver.h"

#include "ArpInstance.h"

namespace Host {

ArpDriver::ArpDriver(Board &B) : ServiceBindingDriver(B, u"ARP Service Driver", 0x10, gEfiArpServiceBindingProtocolGuid)
{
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
    // Only a four-byte station address is shown as a dotted quad; a configured child with another
    // length gets the bare name.
    return Instance->Configured() ? u"ARP child" : u"ARP child (not configured)";
  }
  const std::vector<UINT8> &A = Instance->StationAddress();
  const std::string Text = "ARP child (" + std::to_string(A[0]) + "." + std::to_string(A[1]) + "." +
                           std::to_string(A[2]) + "." + std::to_string(A[3]) + ")";
  // The text is ASCII, so widening each char yields valid UTF-16.
  return std::u16string(Text.begin(), Text.end());
}

} // namespace Host
