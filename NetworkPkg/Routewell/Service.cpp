// The IPv4 service of a network controller.
#include "Service.h"

#include "LinkLayer.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS ReplaceDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb)
{
  IPV4_LINK_INTERFACE *Interface = MakeLinkInterface(IpSb->Mnp, IpSb->Controller, IpSb->Image);
  if (Interface == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IPV4_ROUTING_TABLE *Table = MakeRoutingTable();
  if (Table == NULL) {
    ReleaseLinkInterface(Interface, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  if (IpSb->DefaultInterface != NULL) {
    StopInterfaceReceive(IpSb->DefaultInterface);
    ReleaseLinkInterface(IpSb->DefaultInterface, nullptr);
  }
  if (IpSb->DefaultRouteTable != NULL) {
    ReleaseRoutingTable(IpSb->DefaultRouteTable);
  }
  IpSb->DefaultInterface = Interface;
  InsertAtListHead(&IpSb->Interfaces, &Interface->Link);
  IpSb->DefaultRouteTable = Table;
  return EFI_SUCCESS;
}

VOID EFIAPI OnIpsecProtocolInstalled(EFI_EVENT Event, VOID *Context)
{
  EFI_IPSEC2_PROTOCOL *IpSec = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, (VOID **)&IpSec)) || IpSec == NULL) {
    return;
  }
  mIpSec = IpSec;
  gBS->CloseEvent(Event);
  IpSec2Installed = TRUE;
}
