/*
 * Sets up the DHCPv4 service binding driver and names its handles; a controller without the
 * service, or a handle that is not its child, gets an empty name.
 */
#include "Dhcp4Driver.h"

#include "Dhcp4Instance.h"

namespace Host {

Dhcp4Driver::Dhcp4Driver(Board &B)
    : ServiceBindingDriver(B, u"DHCPv4 Service Driver", 0x10, gEfiDhcp4ServiceBindingProtocolGuid)
{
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

} // namespace Host
