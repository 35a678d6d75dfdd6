// IPv4 protocol instances: set-up and reset of a child, the service's managed network
// configuration, and the service's periodic timers.
#include "Instance.h"

#include "Delivery.h"
#include "Igmp.h"
#include "Input.h"
#include "LinkLayer.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constexpr EFI_IP4_ICMP_TYPE SupportedIcmpTypes[] = {
    {0, 0},  {3, 0},  {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7},  {3, 8},  {3, 9},  {3, 10},
    {3, 11}, {3, 12}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {8, 0}, {11, 0}, {11, 1}, {12, 0},
};
static_assert(sizeof(SupportedIcmpTypes) / sizeof(SupportedIcmpTypes[0]) == 23, "ICMP types reported");

IPV4_CHILD_INSTANCE *ChildOf(const EFI_IP4_PROTOCOL *This)
{
  return BASE_CR(This, IPV4_CHILD_INSTANCE, Ip4Proto);
}

EFI_STATUS EFIAPI Ipv4GetModeData(const EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = ChildOf(This);
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Ip4ModeData != NULL) {
    ZeroBuffer(Ip4ModeData, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = (IpInstance->State == IPV4_CHILD_CONFIGURED);
    CopyBuffer(&Ip4ModeData->ConfigData, &IpInstance->ConfigData, sizeof(Ip4ModeData->ConfigData));
    Ip4ModeData->GroupCount = IpInstance->GroupCount;
    Ip4ModeData->GroupTable = (EFI_IPv4_ADDRESS *)IpInstance->Groups;
    Ip4ModeData->IcmpTypeCount = sizeof(SupportedIcmpTypes) / sizeof(SupportedIcmpTypes[0]);
    Ip4ModeData->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE *>(SupportedIcmpTypes);
    Ip4ModeData->MaxPacketSize = IpSb->MaxPacketSize;
    if (Ip4ModeData->IsStarted && IpInstance->Interface != NULL) {
      const UINT32 Station = ByteSwap32(IpInstance->Interface->StationIp);
      const UINT32 Mask = ByteSwap32(IpInstance->Interface->SubnetMask);
      CopyBuffer(&Ip4ModeData->ConfigData.StationAddress, &Station, sizeof(Station));
      CopyBuffer(&Ip4ModeData->ConfigData.SubnetMask, &Mask, sizeof(Mask));
      Ip4ModeData->IsConfigured = IpInstance->Interface->Configured;
      Status = ExportRouteTable(IpInstance);
      if (!EFI_ERROR(Status)) {
        Ip4ModeData->RouteCount = IpInstance->EfiRouteCount;
        Ip4ModeData->RouteTable = IpInstance->EfiRouteTable;
      }
    }
  }
  if (!EFI_ERROR(Status) && (MnpConfigData != NULL || SnpModeData != NULL)) {
    Status = IpSb->Mnp->GetModeData(IpSb->Mnp, MnpConfigData, SnpModeData);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// Members that come with the protocol's instance operations.
EFI_STATUS EFIAPI Ipv4ConfigureUnbuilt(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ipv4GroupsUnbuilt(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ipv4RoutesUnbuilt(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                    EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ipv4TokenUnbuilt(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ipv4PollUnbuilt(EFI_IP4_PROTOCOL *This)
{
  return EFI_UNSUPPORTED;
}

constexpr EFI_IP4_PROTOCOL mIp4ProtocolTemplate = {
    Ipv4GetModeData,  Ipv4ConfigureUnbuilt, Ipv4GroupsUnbuilt, Ipv4RoutesUnbuilt,
    Ipv4TokenUnbuilt, Ipv4TokenUnbuilt,     Ipv4TokenUnbuilt,  Ipv4PollUnbuilt,
};

} // namespace

VOID SetUpChildInstance(IPV4_SERVICE_CONTEXT *IpSb, IPV4_CHILD_INSTANCE *IpInstance)
{
  ZeroBuffer(IpInstance, sizeof(*IpInstance));
  IpInstance->Signature = IPV4_CHILD_SIGNATURE;
  CopyBuffer(&IpInstance->Ip4Proto, &mIp4ProtocolTemplate, sizeof(IpInstance->Ip4Proto));
  IpInstance->State = IPV4_CHILD_UNCONFIGURED;
  IpInstance->InDestroy = FALSE;
  IpInstance->Service = IpSb;
  ResetListHead(&IpInstance->Link);
  KeyValueMapInit(&IpInstance->RxTokens);
  KeyValueMapInit(&IpInstance->TxTokens);
  ResetListHead(&IpInstance->Received);
  ResetListHead(&IpInstance->Delivered);
  ResetListHead(&IpInstance->AddrLink);
  TplLockInit(&IpInstance->RecycleLock, TPL_NOTIFY);
}

EFI_STATUS ResetChild(IPV4_CHILD_INSTANCE *IpInstance)
{
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  // Pending receives end aborted.
  while (!KeyValueMapIsEmpty(&IpInstance->RxTokens)) {
    EFI_IP4_COMPLETION_TOKEN *Token = (EFI_IP4_COMPLETION_TOKEN *)KeyValueMapTakeHead(&IpInstance->RxTokens, nullptr);
    Token->Status = EFI_ABORTED;
    Token->Packet.RxData = nullptr;
    gBS->SignalEvent(Token->Event);
  }
  RunDeferredCalls();
  ReleaseReceivedDatagrams(IpInstance);
  if (IpInstance->Interface != NULL) {
    UnlinkNode(&IpInstance->AddrLink);
    ResetListHead(&IpInstance->AddrLink);
    if (IpInstance->Interface->Arp != NULL) {
      gBS->CloseProtocol(IpInstance->Interface->ArpHandle, &gEfiArpProtocolGuid, IpSb->Image, IpInstance->Handle);
    }
    ReleaseLinkInterface(IpInstance->Interface, IpInstance);
    IpInstance->Interface = nullptr;
  }
  if (IpInstance->RouteTable != NULL) {
    UnchainRoutingTable(IpInstance->RouteTable);
    ReleaseRoutingTable(IpInstance->RouteTable);
    IpInstance->RouteTable = nullptr;
  }
  if (IpInstance->EfiRouteTable != NULL) {
    PoolFree(IpInstance->EfiRouteTable);
    IpInstance->EfiRouteTable = nullptr;
    IpInstance->EfiRouteCount = 0;
  }
  if (IpInstance->Groups != NULL) {
    PoolFree(IpInstance->Groups);
    IpInstance->Groups = nullptr;
    IpInstance->GroupCount = 0;
  }
  KeyValueMapClean(&IpInstance->RxTokens);
  KeyValueMapClean(&IpInstance->TxTokens);
  IpInstance->State = IPV4_CHILD_UNCONFIGURED;
  return EFI_SUCCESS;
}

EFI_STATUS ReconfigureMnp(IPV4_SERVICE_CONTEXT *IpSb, BOOLEAN Force)
{
  const BOOLEAN Before = IpSb->MnpConfigData.EnablePromiscuousReceive;
  if (!Force) {
    BOOLEAN Wanted = FALSE;
    for (LIST_LINK *Link = IpSb->Interfaces.ForwardLink; Link != &IpSb->Interfaces; Link = Link->ForwardLink) {
      IPV4_LINK_INTERFACE *Interface = BASE_CR(Link, IPV4_LINK_INTERFACE, Link);
      Interface->PromiscuousReceive = FALSE;
      for (LIST_LINK *Child = Interface->IpInstances.ForwardLink; Child != &Interface->IpInstances;
           Child = Child->ForwardLink) {
        if (BASE_CR(Child, IPV4_CHILD_INSTANCE, AddrLink)->ConfigData.AcceptPromiscuous) {
          Interface->PromiscuousReceive = TRUE;
        }
      }
      Wanted = Wanted || Interface->PromiscuousReceive;
    }
    if (Wanted == Before) {
      return EFI_SUCCESS;
    }
    IpSb->MnpConfigData.EnablePromiscuousReceive = Wanted;
  }
  const EFI_STATUS Status = IpSb->Mnp->Configure(IpSb->Mnp, &IpSb->MnpConfigData);
  if (EFI_ERROR(Status) && !Force) {
    IpSb->MnpConfigData.EnablePromiscuousReceive = Before;
  }
  return Status;
}

VOID EFIAPI OnSecondTick(EFI_EVENT Event, VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  AgePackets(IpSb);
  TickIgmp(IpSb);
  RetryFrameReceive(IpSb);
}

VOID EFIAPI OnMediaCheckTick(EFI_EVENT Event, VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  const EFI_STATUS Status = IpSb->Mnp->GetModeData(IpSb->Mnp, nullptr, &IpSb->SnpMode);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return;
  }
  const BOOLEAN WasPresent = IpSb->MediaPresent;
  IpSb->MediaPresent = IpSb->SnpMode.MediaPresent;
  if (!WasPresent && IpSb->MediaPresent && IpSb->Config2Context.Policy == Ip4Config2PolicyDhcp &&
      IpSb->ReconfigureEvent != NULL) {
    gBS->SignalEvent(IpSb->ReconfigureEvent);
    RunDeferredCalls();
  }
}
