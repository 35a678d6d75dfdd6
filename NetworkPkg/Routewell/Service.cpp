// The IPv4 service of a network controller: its record, the driver binding that starts
// and stops it, and the service binding that makes and destroys IPv4 children.
#include "Service.h"

#include "Config2.h"
#include "Delivery.h"
#include "Igmp.h"
#include "Input.h"
#include "Instance.h"
#include "LinkLayer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>

namespace {

// Both intervals are in the 100 ns units that SetTimer takes: 10000000 × 100 ns is one second, and
// the 5000000 below is half a second.
constexpr UINT64 kSecondTicks = 10000000;
constexpr UINT64 kMediaCheckTicks = 5000000;
constexpr UINTN kEthernetHeaderDelta = 20;
constexpr UINTN kVlanTagSize = 4;

// Only IPv4 frames pass the filter, 0x0800 being the IPv4 EtherType. A queue timeout of zero means
// that queued packets do not expire, and leaving background polling enabled lets the managed
// network driver poll for frames by itself.
VOID SetMnpDefaults(EFI_MANAGED_NETWORK_CONFIG_DATA *Config)
{
  ZeroBuffer(Config, sizeof(*Config));
  Config->ReceivedQueueTimeoutValue = 0;
  Config->TransmitQueueTimeoutValue = 0;
  Config->ProtocolTypeFilter = 0x0800;
  Config->EnableUnicastReceive = TRUE;
  Config->EnableMulticastReceive = TRUE;
  Config->EnableBroadcastReceive = TRUE;
  Config->EnablePromiscuousReceive = FALSE;
  Config->FlushQueuesOnReset = TRUE;
  Config->EnableReceiveTimestamps = FALSE;
  Config->DisableBackgroundPolling = FALSE;
}

// Takes the address of the event field so that it can be nulled after the close. A timer that was
// never created, or was closed by an earlier teardown, is skipped.
VOID CloseTimer(EFI_EVENT *Timer)
{
  if (*Timer != NULL) {
    gBS->SetTimer(*Timer, TimerCancel, 0);
    gBS->CloseEvent(*Timer);
    *Timer = nullptr;
  }
}

// Default-address children and tables chained to the default table follow the
// default interface and table to their replacements.
VOID MoveDefaultChildren(IPV4_LINK_INTERFACE *Old, IPV4_LINK_INTERFACE *New, IPV4_ROUTING_TABLE *OldTable,
                         IPV4_ROUTING_TABLE *NewTable, EFI_HANDLE Image)
{
  if (Old != NULL) {
    // The head is read afresh on each pass and unlinked inside the loop, so the walk ends when the
    // old list is empty. Adding at the new tail keeps the children in their order.
    while (!IsListEmpty(&Old->IpInstances)) {
      IPV4_CHILD_INSTANCE *IpInstance = BASE_CR(GetFirstNode(&Old->IpInstances), IPV4_CHILD_INSTANCE, AddrLink);
      UnlinkNode(&IpInstance->AddrLink);
      // A child's open of the ARP protocol is recorded under its own handle, so it is closed child
      // by child, while Old still knows its ArpHandle.
      if (Old->Arp != NULL) {
        gBS->CloseProtocol(Old->ArpHandle, &gEfiArpProtocolGuid, Image, IpInstance->Handle);
      }
      // Frames this child still has queued on the old interface are ended with EFI_ABORTED before
      // the child is tied to the new one; frames of others are not selected.
      CancelLinkFrames(Old, EFI_ABORTED, FrameOwnedByInstance, IpInstance);
      InsertAtListTail(&New->IpInstances, &IpInstance->AddrLink);
      IpInstance->Interface = New;
      // The reference moves with the child: moving two children adds 2 to New and takes 2 from
      // Old. Old->RefCnt is lowered directly, so Old is not released here even when the count
      // drops; the caller's own reference does that later.
      New->RefCnt++;
      Old->RefCnt--;
    }
  }
  if (OldTable != NULL) {
    // UnchainRoutingTable must take Child off this list, or the loop would not end. It also drops
    // Child's reference on OldTable, which stays alive through the loop because the caller still
    // holds its own. Child has a single ChainLink, hence unchaining before chaining.
    while (!IsListEmpty(&OldTable->Chained)) {
      IPV4_ROUTING_TABLE *Child = BASE_CR(GetFirstNode(&OldTable->Chained), IPV4_ROUTING_TABLE, ChainLink);
      UnchainRoutingTable(Child);
      ChainRoutingTable(Child, NewTable);
    }
  }
}

// EFI_OPEN_PROTOCOL_TEST_PROTOCOL only asks whether the protocol is there: no interface is
// returned, so the null pointer is allowed and nothing has to be closed afterwards.
BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent)
{
  return !EFI_ERROR(gBS->OpenProtocol(Handle, Guid, nullptr, Agent, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// The items the stored configuration holds, applied through the installed protocol;
// a DHCP policy ends the replay.
VOID ReplayStoredConfig(IPV4_SERVICE_CONTEXT *IpSb)
{
  IPV4_CONFIG2_CONTEXT *Instance = &IpSb->Config2Context;
  Instance->Replaying = TRUE;
  // The order of the enumeration matters: the policy comes first because the manual address,
  // gateway and DNS server items after it can be set only under the static policy.
  for (UINTN Type = Ip4Config2DataTypePolicy; Type <= Ip4Config2DataTypeDnsServer; Type++) {
    IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Type];
    // Items without data, or whose last status is an error, are passed over. The result of SetData
    // is not looked at, so one refused item does not stop those after it.
    if (Item->Data != NULL && !EFI_ERROR(Item->Status)) {
      Instance->Config2.SetData(&Instance->Config2, (EFI_IP4_CONFIG2_DATA_TYPE)Type, Item->DataSize, Item->Data);
    }
    // The policy is read after its own SetData call, so the test sees the policy now in force,
    // whether it was stored or is the default.
    if (Type == Ip4Config2DataTypePolicy && Instance->Policy == Ip4Config2PolicyDhcp) {
      break;
    }
  }
  Instance->Replaying = FALSE;
}

} // namespace

// Builds both replacements before touching the current pair, so running out of memory changes
// nothing. The children and chained tables are then moved, and only after that are the old
// interface and table released, since the move still reads both.
EFI_STATUS ReplaceDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb)
{
  IPV4_LINK_INTERFACE *Interface = MakeLinkInterface(IpSb->Mnp, IpSb->Controller, IpSb->Image);
  if (Interface == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IPV4_ROUTING_TABLE *Table = MakeRoutingTable();
  if (Table == NULL) {
    // The new interface is not yet in any list or field of the service, so this release is all
    // there is to undo.
    ReleaseLinkInterface(Interface, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  MoveDefaultChildren(IpSb->DefaultInterface, Interface, IpSb->DefaultRouteTable, Table, IpSb->Image);
  if (IpSb->DefaultInterface != NULL) {
    StopInterfaceReceive(IpSb->DefaultInterface);
    ReleaseLinkInterface(IpSb->DefaultInterface, nullptr);
  }
  if (IpSb->DefaultRouteTable != NULL) {
    ReleaseRoutingTable(IpSb->DefaultRouteTable);
  }
  IpSb->DefaultInterface = Interface;
  // Inserted at the head because the Interfaces list keeps the default interface first.
  InsertAtListHead(&IpSb->Interfaces, &Interface->Link);
  IpSb->DefaultRouteTable = Table;
  return EFI_SUCCESS;
}

VOID EFIAPI OnIpsecProtocolInstalled(EFI_EVENT Event, VOID *Context)
{
  EFI_IPSEC2_PROTOCOL *IpSec = nullptr;
  // The notify may run with no instance to be found; the event then stays open and waits for the
  // next installation.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, (VOID **)&IpSec)) || IpSec == NULL) {
    return;
  }
  mIpSec = IpSec;
  gBS->CloseEvent(Event);
  // Forgets the watch once its event is closed, so that the handle is not closed a second time
  // when the driver unloads.
  if (Event == mIpsecWatch) {
    mIpsecWatch = nullptr;
  }
  IpSec2Installed = TRUE;
}

// Builds a service that is ready but idle: the timers exist without being armed and no receive is
// posted, both being left to Ipv4AttachController. On failure the record is freed and *Service is
// not written; on success the caller owns the record.
EFI_STATUS BuildIpv4Service(EFI_HANDLE Controller, EFI_HANDLE ImageHandle, IPV4_SERVICE_CONTEXT **Service)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)PoolAllocZeroed(sizeof(IPV4_SERVICE_CONTEXT));
  if (IpSb == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IpSb->Signature = IPV4_SERVICE_SIGNATURE;
  IpSb->ServiceBinding.CreateChild = Ipv4CreateChild;
  IpSb->ServiceBinding.DestroyChild = Ipv4DestroyChild;
  IpSb->State = IPV4_SERVICE_UNSTARTED;
  // The lists and the reassembly table are set up before the first jump to Failed, because
  // TeardownIpv4Service walks them however far the build came.
  ResetListHead(&IpSb->Children);
  ResetListHead(&IpSb->Interfaces);
  InitReassemblyTable(&IpSb->ReassemblyTable);
  ResetListHead(&IpSb->IgmpGroups);
  ResetListHead(&IpSb->Config2Context.Link);
  IpSb->Image = ImageHandle;
  IpSb->Controller = Controller;
  SetMnpDefaults(&IpSb->MnpConfigData);
  IpSb->MediaPresent = TRUE;

  // Preset for the route table, whose maker returns a pointer and no status. The declaration also
  // has to stand before the first goto, as C++ does not allow a jump past an initialised variable.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  IpSb->DefaultRouteTable = MakeRoutingTable();
  if (IpSb->DefaultRouteTable == NULL) {
    goto Failed;
  }
  Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSecondTick, IpSb, &IpSb->TickTimer);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status =
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnMediaCheckTick, IpSb, &IpSb->MediaCheckTimer);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReconfigureSignal, IpSb, &IpSb->ReconfigureEvent);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status =
      SpawnServiceChild(Controller, ImageHandle, &gEfiManagedNetworkServiceBindingProtocolGuid, &IpSb->MnpChildHandle);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status = gBS->OpenProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, (VOID **)&IpSb->Mnp, ImageHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // A null Mnp tells the teardown that the protocol was not opened: it then skips the IGMP stop
    // and the CloseProtocol, but still destroys the child handle.
    IpSb->Mnp = nullptr;
    goto Failed;
  }
  // Must come before GetModeData, which answers EFI_NOT_STARTED for a managed network child that
  // is not configured.
  Status = ReconfigureMnp(IpSb, TRUE);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status = IpSb->Mnp->GetModeData(IpSb->Mnp, nullptr, &IpSb->SnpMode);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status = StartIgmp(IpSb);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  Status = BuildMacAddressString(Controller, ImageHandle, &IpSb->MacString);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  IpSb->DefaultInterface = MakeLinkInterface(IpSb->Mnp, Controller, ImageHandle);
  if (IpSb->DefaultInterface == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Failed;
  }
  InsertAtListHead(&IpSb->Interfaces, &IpSb->DefaultInterface->Link);
  // Zeroing also wipes the list head set near the top, which was there for the failures before
  // this point, so it is set again before the context is used.
  ZeroBuffer(&IpSb->Config2Context, sizeof(IpSb->Config2Context));
  ResetListHead(&IpSb->Config2Context.Link);
  Status = SetUpConfig2Context(&IpSb->Config2Context);
  if (EFI_ERROR(Status)) {
    goto Failed;
  }
  IpSb->MaxPacketSize = IpSb->SnpMode.MaxPacketSize - (UINT32)kEthernetHeaderDelta;
  // A VLAN id of 0 means an untagged controller. Otherwise the 4-byte tag takes its room from the
  // packet.
  if (VlanIdOfController(Controller) != 0) {
    IpSb->MaxPacketSize -= (UINT32)kVlanTagSize;
  }
  IpSb->OldMaxPacketSize = IpSb->MaxPacketSize;
  *Service = IpSb;
  return EFI_SUCCESS;

Failed:
  TeardownIpv4Service(IpSb);
  PoolFree(IpSb);
  return Status;
}

// Undoes BuildIpv4Service, complete or partial: each resource is tested before its release and its
// pointer cleared after it, so steps already done are skipped. If the default interface cannot be
// released, the call returns before the route table, the managed network child and the Config2
// context are touched.
EFI_STATUS TeardownIpv4Service(IPV4_SERVICE_CONTEXT *IpSb)
{
  IpSb->State = IPV4_SERVICE_DESTROYED;
  CloseTimer(&IpSb->TickTimer);
  CloseTimer(&IpSb->MediaCheckTimer);
  if (IpSb->DefaultInterface != NULL) {
    const EFI_STATUS Status = ReleaseLinkInterface(IpSb->DefaultInterface, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IpSb->DefaultInterface = nullptr;
  }
  if (IpSb->DefaultRouteTable != NULL) {
    ReleaseRoutingTable(IpSb->DefaultRouteTable);
    IpSb->DefaultRouteTable = nullptr;
  }
  FlushReassemblyTable(&IpSb->ReassemblyTable);
  // Memberships are left while the managed network child is still there.
  if (IpSb->Mnp != NULL) {
    StopIgmp(IpSb);
  }
  if (IpSb->MnpChildHandle != NULL) {
    // The protocol was opened BY_DRIVER on the child handle, so it is closed before the child that
    // carries it is destroyed.
    if (IpSb->Mnp != NULL) {
      gBS->CloseProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, IpSb->Image, IpSb->Controller);
      IpSb->Mnp = nullptr;
    }
    ReapServiceChild(IpSb->Controller, IpSb->Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                     IpSb->MnpChildHandle);
    IpSb->MnpChildHandle = nullptr;
  }
  if (IpSb->ReconfigureEvent != NULL) {
    gBS->CloseEvent(IpSb->ReconfigureEvent);
    IpSb->ReconfigureEvent = nullptr;
  }
  IpSb->Reconfiguring = FALSE;
  if (IpSb->MacString != NULL) {
    PoolFree(IpSb->MacString);
    IpSb->MacString = nullptr;
  }
  TearDownConfig2Context(&IpSb->Config2Context);
  return EFI_SUCCESS;
}

// The controller qualifies when it carries both the managed network and the ARP service bindings.
// Both are only tested, so nothing stays open.
EFI_STATUS EFIAPI Ipv4CanManageController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->OpenProtocol(Controller, &gEfiArpServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Builds the service, publishes its two protocols, replays the stored configuration, and then
// starts reception and the timers. The replay goes through the installed Config2 protocol, so it
// follows the installation.
EFI_STATUS EFIAPI Ipv4AttachController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  if (HasProtocol(Controller, &gEfiIp4ServiceBindingProtocolGuid, This->DriverBindingHandle)) {
    return EFI_ALREADY_STARTED;
  }
  IPV4_SERVICE_CONTEXT *IpSb = nullptr;
  EFI_STATUS Status = BuildIpv4Service(Controller, This->DriverBindingHandle, &IpSb);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status =
      gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiIp4ServiceBindingProtocolGuid, &IpSb->ServiceBinding,
                                             &gEfiIp4Config2ProtocolGuid, &IpSb->Config2Context.Config2, nullptr);
  if (EFI_ERROR(Status)) {
    TeardownIpv4Service(IpSb);
    PoolFree(IpSb);
    return Status;
  }
  // Other drivers may have changed the stored configuration since the set-up; one that
  // cannot be read leaves the defaults.
  LoadStoredConfig(IpSb->MacString, &IpSb->Config2Context);
  ReplayStoredConfig(IpSb);
  // DefaultInterface is read only now because the replay may have changed it. A receive that is
  // already armed is as good as one armed here, so EFI_ALREADY_STARTED counts as success.
  Status = ArmFrameReceive(IpSb->DefaultInterface, nullptr, AcceptIncomingFrame, IpSb);
  if (Status == EFI_ALREADY_STARTED) {
    Status = EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(IpSb->TickTimer, TimerPeriodic, kSecondTicks);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(IpSb->MediaCheckTimer, TimerPeriodic, kMediaCheckTicks);
  }
  if (EFI_ERROR(Status)) {
    // Both protocol interfaces are members of IpSb, so they are taken off the handle before the
    // record is torn down and freed.
    gBS->UninstallMultipleProtocolInterfaces(Controller, &gEfiIp4ServiceBindingProtocolGuid, &IpSb->ServiceBinding,
                                             &gEfiIp4Config2ProtocolGuid, &IpSb->Config2Context.Config2, nullptr);
    TeardownIpv4Service(IpSb);
    PoolFree(IpSb);
    return Status;
  }
  // One linear congruential step, wrapping at 32 bits, spreads the seed. The remainder changes a
  // single value: 4294967295 becomes 0. The low 16 bits become the first datagram identification.
  UINT32 Seed = MakeRandomSeed() * 1103515245u + 12345u;
  Seed = (UINT32)((UINT64)Seed % 4294967295ull);
  Ipv4Identification = (UINT16)Seed;
  return Status;
}

// Called for each entry of the service's child list. A child that is not in the handle buffer is
// left alone with EFI_SUCCESS; for a listed one DestroyChild unlinks and frees the instance, so
// Entry must not be used afterwards.
EFI_STATUS EFIAPI ReapListedChild(LIST_LINK *Entry, VOID *Context)
{
  if (Entry == NULL || Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_CHILD_INSTANCE *IpInstance = BASE_CR(Entry, IPV4_CHILD_INSTANCE, Link);
  const IPV4_REAP_CONTEXT *Reap = (const IPV4_REAP_CONTEXT *)Context;
  if (!HandleInList(IpInstance->Handle, Reap->NumberOfChildren, Reap->ChildHandleBuffer)) {
    return EFI_SUCCESS;
  }
  return Reap->ServiceBinding->DestroyChild(Reap->ServiceBinding, IpInstance->Handle);
}

// Controller may be the network controller itself or a child handle of the managed network, ARP or
// DHCP4 driver, so the controller that carries the service is looked up first. What is then
// stopped depends on which lookup matched and on NumberOfChildren: the DHCP client, the listed
// children, the default interface or the whole service.
EFI_STATUS EFIAPI Ipv4DetachController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                       EFI_HANDLE *ChildHandleBuffer)
{
  BOOLEAN DhcpChild = FALSE;
  EFI_HANDLE Nic = FindNicHandle(Controller, &gEfiManagedNetworkProtocolGuid);
  if (Nic == NULL) {
    Nic = FindNicHandle(Controller, &gEfiArpProtocolGuid);
  }
  if (Nic == NULL) {
    Nic = FindNicHandle(Controller, &gEfiDhcp4ProtocolGuid);
    // Set only when the first two lookups found nothing, so a handle they can resolve is not taken
    // for the DHCP child.
    DhcpChild = (Nic != NULL);
  }
  if (Nic == NULL) {
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, (VOID **)&Binding, This->DriverBindingHandle,
                                  Nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  IPV4_SERVICE_CONTEXT *IpSb = IPV4_SERVICE_FROM_BINDING(Binding);

  // Losing the DHCP child ends only the DHCP client and its event; the service and its IPv4
  // children stay.
  if (DhcpChild) {
    const EFI_STATUS Status = StopDhcpClient(&IpSb->Config2Context);
    if (IpSb->Config2Context.Dhcp4Event != NULL) {
      gBS->CloseEvent(IpSb->Config2Context.Dhcp4Event);
      IpSb->Config2Context.Dhcp4Event = nullptr;
    }
    return Status;
  }
  if (NumberOfChildren != 0) {
    IPV4_REAP_CONTEXT Reap = {Binding, NumberOfChildren, ChildHandleBuffer};
    return DestroyListEntries(&IpSb->Children, ReapListedChild, &Reap, nullptr);
  }
  if (IpSb->DefaultInterface != NULL && IpSb->DefaultInterface->ArpHandle == Controller) {
    // The default interface's ARP instance is going away: a fresh interface without it.
    const EFI_STATUS Status = ReplaceDefaultInterface(IpSb);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ArmFrameReceive(IpSb->DefaultInterface, nullptr, AcceptIncomingFrame, IpSb);
    // The addressed default interface is gone and its replacement has no address, so the service
    // is back to waiting for a configuration.
    IpSb->State = IPV4_SERVICE_UNSTARTED;
    return EFI_SUCCESS;
  }
  // The whole service goes only when no child is left. With children remaining and none listed,
  // the call falls through to EFI_SUCCESS and changes nothing.
  if (IsListEmpty(&IpSb->Children)) {
    const UINTN State = IpSb->State;
    const EFI_STATUS Status = TeardownIpv4Service(IpSb);
    if (EFI_ERROR(Status)) {
      IpSb->State = State;
      return Status;
    }
    gBS->UninstallMultipleProtocolInterfaces(Nic, &gEfiIp4ServiceBindingProtocolGuid, &IpSb->ServiceBinding,
                                             &gEfiIp4Config2ProtocolGuid, &IpSb->Config2Context.Config2, nullptr);
    if (ChildNameTable != NULL) {
      FreeLanguageStringTable(ChildNameTable);
      ChildNameTable = nullptr;
    }
    PoolFree(IpSb);
    return Status;
  }
  return EFI_SUCCESS;
}

// Makes an IPv4 instance, installs its protocol and links it into the service. When *ChildHandle
// is null on entry the installation creates a new handle, so the instance learns its handle only
// after that.
EFI_STATUS EFIAPI Ipv4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle)
{
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_SERVICE_CONTEXT *IpSb = IPV4_SERVICE_FROM_BINDING(This);
  IPV4_CHILD_INSTANCE *IpInstance = (IPV4_CHILD_INSTANCE *)PoolAlloc(sizeof(IPV4_CHILD_INSTANCE));
  if (IpInstance == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SetUpChildInstance(IpSb, IpInstance);
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(ChildHandle, &gEfiIp4ProtocolGuid, &IpInstance->Ip4Proto, nullptr);
  if (EFI_ERROR(Status)) {
    ResetChild(IpInstance);
    PoolFree(IpInstance);
    return Status;
  }
  IpInstance->Handle = *ChildHandle;
  VOID *Mnp = nullptr;
  // The interface pointer is not used: the open is made for its record, which marks the new handle
  // as a child of the managed network child, so that UEFI can find it when that driver is
  // disconnected.
  Status = gBS->OpenProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, &Mnp, IpSb->Image, *ChildHandle,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(*ChildHandle, &gEfiIp4ProtocolGuid, &IpInstance->Ip4Proto, nullptr);
    ResetChild(IpInstance);
    PoolFree(IpInstance);
    return Status;
  }
  // The timer notifies run at TPL_CALLBACK, so raising to that level keeps them from seeing the
  // list and NumChildren out of step.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  InsertAtListTail(&IpSb->Children, &IpInstance->Link);
  IpSb->NumChildren++;
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

// Closes the child's lower protocol opens, uninstalls its IPv4 protocol, and only then resets and
// frees the instance, so that users of the protocol can let go while the instance is still intact.
EFI_STATUS EFIAPI Ipv4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle)
{
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_SERVICE_CONTEXT *IpSb = IPV4_SERVICE_FROM_BINDING(This);
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gEfiIp4ProtocolGuid, (VOID **)&Ip4, IpSb->Image, ChildHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(Ip4);
  // The handle may carry an IPv4 child of another controller's service, which must not be taken
  // out of this one's list and count.
  if (IpInstance->Service != IpSb) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Uninstalling the protocol makes UEFI disconnect the drivers using it, and one of them may call
  // back here for the same child. The nested call then returns EFI_SUCCESS and leaves the work to
  // the outer one.
  if (IpInstance->InDestroy) {
    gBS->RestoreTPL(OldTpl);
    return EFI_SUCCESS;
  }
  IpInstance->InDestroy = TRUE;
  gBS->CloseProtocol(IpSb->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, IpSb->Image, ChildHandle);
  if (IpInstance->Interface != NULL && IpInstance->Interface->Arp != NULL) {
    gBS->CloseProtocol(IpInstance->Interface->ArpHandle, &gEfiArpProtocolGuid, IpSb->Image, ChildHandle);
  }
  // The level is lowered for the uninstallation, since the drivers being disconnected run their
  // own stop code, and raised again before the instance is changed.
  gBS->RestoreTPL(OldTpl);
  EFI_STATUS Status =
      gBS->UninstallMultipleProtocolInterfaces(ChildHandle, &gEfiIp4ProtocolGuid, &IpInstance->Ip4Proto, nullptr);
  OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    IpInstance->InDestroy = FALSE;
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  Status = ResetChild(IpInstance);
  if (EFI_ERROR(Status)) {
    gBS->InstallMultipleProtocolInterfaces(&ChildHandle, &gEfiIp4ProtocolGuid, &IpInstance->Ip4Proto, nullptr);
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  // Delivered data and the service's list are parted from the instance while it is still valid
  // memory; the free comes last.
  DetachDeliveredWraps(IpInstance);
  UnlinkNode(&IpInstance->Link);
  IpSb->NumChildren--;
  gBS->RestoreTPL(OldTpl);
  PoolFree(IpInstance);
  return EFI_SUCCESS;
}
