// IPv4 protocol instances: set-up and reset of a child, the service's managed network
// configuration, and the service's periodic timers.
#include "Instance.h"

#include "Delivery.h"
#include "Igmp.h"
#include "Input.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Implements the IPv4 protocol calls a child offers its users, and the timer handlers that keep
// the service running. Calls that change a child raise to TPL_CALLBACK and leave the work to
// ApplyChildConfig, UpdateChildGroups, ResetChild or the route functions. A first configuration
// gives the child a route table and a counted reference on an interface, and ResetChild takes both
// away again. Configure ends in ReconfigureMnp, which derives the shared promiscuous setting from
// the children linked to the interfaces. Addresses are in network order in ConfigData and Groups,
// but in host order in interfaces and route calls.
constexpr EFI_IP4_ICMP_TYPE SupportedIcmpTypes[] = {
    {0, 0},  {3, 0},  {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7},  {3, 8},  {3, 9},  {3, 10},
    {3, 11}, {3, 12}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {8, 0}, {11, 0}, {11, 1}, {12, 0},
};
static_assert(sizeof(SupportedIcmpTypes) / sizeof(SupportedIcmpTypes[0]) == 23, "ICMP types reported");

EFI_STATUS EFIAPI Ipv4GetModeData(const EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Ip4ModeData != NULL) {
    ZeroBuffer(Ip4ModeData, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = (IpInstance->State == IPV4_CHILD_CONFIGURED);
    CopyBuffer(&Ip4ModeData->ConfigData, &IpInstance->ConfigData, sizeof(Ip4ModeData->ConfigData));
    Ip4ModeData->GroupCount = IpInstance->GroupCount;
    // Hands out the child's own array, not a copy. A later join replaces it and leaving the last
    // group frees it, so the pointer holds only until the groups change.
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
      // Fills the child's EfiRouteTable, which the child keeps and ResetChild frees. If this
      // fails, the MNP query below is skipped and the error is returned.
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

// The checks of a configured child that end Configure before anything changes.
EFI_STATUS CheckReconfiguration(const IPV4_CHILD_INSTANCE *IpInstance, const EFI_IP4_CONFIG_DATA *Config,
                                UINT32 Station, UINT32 Mask)
{
  const EFI_IP4_CONFIG_DATA *Current = &IpInstance->ConfigData;
  // A configured child can't switch between the default and an own address, nor change its own
  // address or mask, until it is reset. Other settings may change, and repeating the same address
  // is accepted.
  if (Current->UseDefaultAddress != Config->UseDefaultAddress) {
    return EFI_ALREADY_STARTED;
  }
  if (!Config->UseDefaultAddress) {
    if (HostOrderOf(&Current->StationAddress) != Station || HostOrderOf(&Current->SubnetMask) != Mask) {
      return EFI_ALREADY_STARTED;
    }
    return EFI_SUCCESS;
  }
  return HasNoMapping(IpInstance) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// A null IpConfigData resets the child. EFI_NO_MAPPING from a first configuration is not a
// failure: the child is configured and waits for the default interface to get its address.
EFI_STATUS EFIAPI Ipv4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (IpConfigData != NULL) {
    const UINT32 Station = HostOrderOf(&IpConfigData->StationAddress);
    const UINT32 Mask = HostOrderOf(&IpConfigData->SubnetMask);
    if (!IpConfigData->UseDefaultAddress && !IsUsableStationAddress(Station, Mask)) {
      gBS->RestoreTPL(OldTpl);
      return EFI_INVALID_PARAMETER;
    }
    if (IpInstance->State == IPV4_CHILD_CONFIGURED) {
      Status = CheckReconfiguration(IpInstance, IpConfigData, Station, Mask);
      if (EFI_ERROR(Status)) {
        gBS->RestoreTPL(OldTpl);
        return Status;
      }
    }
    Status = ApplyChildConfig(IpInstance, IpConfigData);
  } else {
    Status = ResetChild(IpInstance);
  }
  // Runs after a failure too, and its own result is not passed on. A child that was reset has left
  // its interface's list, so its promiscuous wish no longer counts.
  ReconfigureMnp(IpInstance->Service, FALSE);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ipv4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress)
{
  // A null address is valid only when leaving, where it stands for all groups of the child.
  if (This == NULL || (JoinFlag && GroupAddress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Group = 0;
  if (GroupAddress != NULL) {
    CopyBuffer(&Group, GroupAddress, sizeof(Group));
    // The multicast test takes host order, while Group itself stays in network order to match the
    // entries in the child's list.
    if (!IsMulticastIpv4(ByteSwap32(Group))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status;
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    Status = EFI_NOT_STARTED;
  } else if (HasNoMapping(IpInstance)) {
    Status = EFI_NO_MAPPING;
  } else {
    Status = UpdateChildGroups(IpInstance, JoinFlag, GroupAddress != NULL ? &Group : nullptr);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ipv4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                             EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress)
{
  if (This == NULL || SubnetAddress == NULL || SubnetMask == NULL || GatewayAddress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  const UINT32 Dest = HostOrderOf(SubnetAddress);
  const UINT32 Mask = HostOrderOf(SubnetMask);
  const UINT32 Gateway = HostOrderOf(GatewayAddress);
  if (IpInstance->State != IPV4_CHILD_CONFIGURED) {
    Status = EFI_NOT_STARTED;
  } else if (HasNoMapping(IpInstance)) {
    Status = EFI_NO_MAPPING;
  } else if (Ipv4MaskLength(Mask) == IP4_MASK_NOT_PREFIX) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Gateway != 0) {
    const IPV4_LINK_INTERFACE *Interface = IpInstance->Interface;
    const BOOLEAN OffSubnet = Interface->SubnetMask != 0xFFFFFFFFu &&
                              (Gateway & Interface->SubnetMask) != (Interface->StationIp & Interface->SubnetMask);
    if (OffSubnet || ClassifyForInterface(Gateway, Interface) >= IPV4_LOCAL_BROADCAST) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = DeleteRoute ? RemoveRoute(IpInstance->RouteTable, Dest, Mask, Gateway)
                         : InsertRoute(IpInstance->RouteTable, Dest, Mask, Gateway);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ipv4Poll(EFI_IP4_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(This);
  if (IpInstance->State == IPV4_CHILD_UNCONFIGURED) {
    return EFI_NOT_STARTED;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = IpInstance->Service->Mnp;
  // Polls the MNP instance of the whole service, so the frames it brings in need not be for this
  // child.
  return Mnp->Poll(Mnp);
}

// The initializers are positional and must follow the member order of EFI_IP4_PROTOCOL.
// SetUpChildInstance copies the table into each child, and the entry points find the child from
// the address of that copy.
constexpr EFI_IP4_PROTOCOL mIp4ProtocolTemplate = {
    Ipv4GetModeData, Ipv4Configure, Ipv4Groups, Ipv4Routes, Ipv4Transmit, Ipv4Receive, Ipv4Cancel, Ipv4Poll,
};

// The child's route table and, for the default address, its link to the service's
// default table, released after a failed first configuration.
VOID DropChildRouteTable(IPV4_CHILD_INSTANCE *IpInstance)
{
  if (IpInstance->RouteTable != NULL) {
    UnchainRoutingTable(IpInstance->RouteTable);
    ReleaseRoutingTable(IpInstance->RouteTable);
    // Cleared so that a later ResetChild does not release the table again.
    IpInstance->RouteTable = nullptr;
  }
}

// The interface of a first configuration with an own address: one with that address
// and mask is shared, else a new one is made; it carries a reference for the child.
EFI_STATUS AcquireOwnInterface(IPV4_SERVICE_CONTEXT *IpSb, UINT32 Station, UINT32 Mask, IPV4_LINK_INTERFACE **Interface)
{
  IPV4_LINK_INTERFACE *Found = FindInterfaceByAddressMask(IpSb, Station, Mask);
  if (Found != NULL) {
    // The count stands for the child that will use the interface; ReleaseLinkInterface gives it
    // back on reset or when a later step of the configuration fails.
    Found->RefCnt++;
    *Interface = Found;
    return EFI_SUCCESS;
  }
  IPV4_LINK_INTERFACE *Made = MakeLinkInterface(IpSb->Mnp, IpSb->Controller, IpSb->Image);
  if (Made == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(AssignInterfaceAddress(Made, Station, Mask))) {
    ReleaseLinkInterface(Made, nullptr);
    return EFI_DEVICE_ERROR;
  }
  // Listed only once the address is assigned, so a failed interface is never offered for sharing.
  InsertAtListTail(&IpSb->Interfaces, &Made->Link);
  *Interface = Made;
  return EFI_SUCCESS;
}

} // namespace

// FALSE for a child with its own address, whatever the state of its interface.
BOOLEAN HasNoMapping(const IPV4_CHILD_INSTANCE *IpInstance)
{
  return IpInstance->ConfigData.UseDefaultAddress &&
         (IpInstance->Interface == NULL || !IpInstance->Interface->Configured);
}

// Expects the checks of Ipv4Configure to have passed. For a configured child the address is
// therefore unchanged, and interface and routes can stay while only ConfigData is replaced.
EFI_STATUS ApplyChildConfig(IPV4_CHILD_INSTANCE *IpInstance, const EFI_IP4_CONFIG_DATA *Config)
{
  if (IpInstance->State == IPV4_CHILD_CONFIGURED) {
    // Pending tokens were queued under the old settings, so they are cancelled before the copy. If
    // that fails, the old settings stay in force.
    if (EFI_ERROR(CancelChildTokens(IpInstance, nullptr))) {
      return EFI_DEVICE_ERROR;
    }
    CopyBuffer(&IpInstance->ConfigData, Config, sizeof(IpInstance->ConfigData));
    return EFI_SUCCESS;
  }
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  IpInstance->RouteTable = MakeRoutingTable();
  if (IpInstance->RouteTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IPV4_LINK_INTERFACE *Interface = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Config->UseDefaultAddress) {
    // The default address needs a source: a service that has not started yet and is not on DHCP is
    // switched to it. A service that is already started keeps its policy.
    if (IpSb->State == IPV4_SERVICE_UNSTARTED && IpSb->Config2Context.Policy != Ip4Config2PolicyDhcp) {
      UINT32 Policy = Ip4Config2PolicyDhcp;
      EFI_IP4_CONFIG2_PROTOCOL *Config2 = &IpSb->Config2Context.Config2;
      Status = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
      if (EFI_ERROR(Status)) {
        DropChildRouteTable(IpInstance);
        return Status;
      }
    }
    Interface = IpSb->DefaultInterface;
    Interface->RefCnt++;
    ChainRoutingTable(IpInstance->RouteTable, IpSb->DefaultRouteTable);
  } else {
    const UINT32 Station = HostOrderOf(&Config->StationAddress);
    const UINT32 Mask = HostOrderOf(&Config->SubnetMask);
    Status = InsertRoute(IpInstance->RouteTable, Station & Mask, Mask, 0);
    if (!EFI_ERROR(Status)) {
      Status = AcquireOwnInterface(IpSb, Station, Mask, &Interface);
    }
    if (EFI_ERROR(Status)) {
      DropChildRouteTable(IpInstance);
      return Status;
    }
  }
  if (Interface->Arp != NULL) {
    VOID *Arp = nullptr;
    // The pointer is not used. The open records the child as a user of the ARP handle, and
    // ResetChild closes it with the same agent and child handles.
    Status = gBS->OpenProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, &Arp, IpSb->Image, IpInstance->Handle,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      ReleaseLinkInterface(Interface, IpInstance);
      DropChildRouteTable(IpInstance);
      return Status;
    }
  }
  // From here on nothing can fail, so the child is linked and marked configured only with all its
  // resources in hand.
  IpInstance->Interface = Interface;
  InsertAtListTail(&Interface->IpInstances, &IpInstance->AddrLink);
  CopyBuffer(&IpInstance->ConfigData, Config, sizeof(IpInstance->ConfigData));
  IpInstance->State = IPV4_CHILD_CONFIGURED;
  return HasNoMapping(IpInstance) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

EFI_STATUS UpdateChildGroups(IPV4_CHILD_INSTANCE *IpInstance, BOOLEAN Join, const UINT32 *Group)
{
  if (Join) {
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (IpInstance->Groups[Index] == *Group) {
        return EFI_ALREADY_STARTED;
      }
    }
    // The longer list is allocated before the group is joined. Running out of memory then leaves
    // membership and list as they were, and a failed join only has to free the new list.
    UINT32 *Merged = MergeGroupList(IpInstance->Groups, IpInstance->GroupCount, *Group);
    if (Merged == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(JoinMulticastGroup(IpInstance, ByteSwap32(*Group)))) {
      PoolFree(Merged);
      return EFI_DEVICE_ERROR;
    }
    if (IpInstance->Groups != NULL) {
      PoolFree(IpInstance->Groups);
    }
    IpInstance->Groups = Merged;
    IpInstance->GroupCount++;
    return EFI_SUCCESS;
  }
  // Runs from the end because entries are removed on the way. With a null Group the removed entry
  // is the last one each time: three groups are left at Index 3, 2 and 1.
  for (UINT32 Index = IpInstance->GroupCount; Index > 0; Index--) {
    const UINT32 Entry = IpInstance->Groups[Index - 1];
    if (Group != NULL && Entry != *Group) {
      continue;
    }
    if (EFI_ERROR(LeaveMulticastGroup(IpInstance, ByteSwap32(Entry)))) {
      // Groups already left stay off the list and the others stay on it, so a repeated call
      // carries on with the rest.
      return EFI_DEVICE_ERROR;
    }
    IpInstance->GroupCount = DropGroupFromList(IpInstance->Groups, IpInstance->GroupCount, Entry);
    if (IpInstance->GroupCount == 0) {
      PoolFree(IpInstance->Groups);
      IpInstance->Groups = nullptr;
    }
    if (Group != NULL) {
      return EFI_SUCCESS;
    }
  }
  // Leaving all groups succeeds on an empty list as well, which ResetChild depends on for a child
  // that never joined one.
  return Group != NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Prepares the memory only: the child is not put on a list of the service, and it has no interface
// or route table until it is configured.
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

// May be called on an unconfigured child, where the null tests skip what isn't there. The early
// error returns leave State and the interface as they were, so the reset can be tried again.
EFI_STATUS ResetChild(IPV4_CHILD_INSTANCE *IpInstance)
{
  IPV4_SERVICE_CONTEXT *IpSb = IpInstance->Service;
  if (EFI_ERROR(CancelChildTokens(IpInstance, nullptr))) {
    return EFI_DEVICE_ERROR;
  }
  // Groups are left while the child still has its interface, which is given up further down.
  if (EFI_ERROR(UpdateChildGroups(IpInstance, FALSE, nullptr))) {
    return EFI_DEVICE_ERROR;
  }
  ReleaseReceivedDatagrams(IpInstance);
  if (IpInstance->Interface != NULL) {
    UnlinkNode(&IpInstance->AddrLink);
    ResetListHead(&IpInstance->AddrLink);
    if (IpInstance->Interface->Arp != NULL) {
      // Must precede ReleaseLinkInterface: that call may drop the last reference, and ArpHandle is
      // read from the interface.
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

// With Force the stored configuration is applied again as it is. Otherwise MNP is touched only
// when the combined wish changes: one child with AcceptPromiscuous turns the mode on, and it goes
// off when no linked child asks for it.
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
    // The stored flag goes back to the old value, so the next call sees the difference again and
    // retries.
    IpSb->MnpConfigData.EnablePromiscuousReceive = Before;
  }
  return Status;
}

VOID EFIAPI OnSecondTick(EFI_EVENT Event, VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  AgePackets(IpSb);
  TickIgmp(IpSb);
  // Comes after the ageing, which may have released memory that the receive was lacking.
  RetryFrameReceive(IpSb);
}

VOID EFIAPI OnMediaCheckTick(EFI_EVENT Event, VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  const EFI_STATUS Status = IpSb->Mnp->GetModeData(IpSb->Mnp, nullptr, &IpSb->SnpMode);
  // EFI_NOT_STARTED is let through, so the media state is still followed while MNP is not
  // configured.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return;
  }
  const BOOLEAN WasPresent = IpSb->MediaPresent;
  IpSb->MediaPresent = IpSb->SnpMode.MediaPresent;
  // Only the change from absent to present under DHCP asks for a new configuration; a link that
  // stays up does not repeat it.
  if (!WasPresent && IpSb->MediaPresent && IpSb->Config2Context.Policy == Ip4Config2PolicyDhcp &&
      IpSb->ReconfigureEvent != NULL) {
    gBS->SignalEvent(IpSb->ReconfigureEvent);
    // Dispatches any deferred calls the signal has queued now, without waiting for a later
    // dispatch.
    RunDeferredCalls();
  }
}
