// The IPv4 configuration protocol of a controller: five data items with watchers, the
// manual station address applied to the service, and the stored variable.
#include "Config2.h"

#include "Input.h"
#include "Instance.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The configuration records of every service, by IfIndex.
LIST_LINK mConfig2Records = {&mConfig2Records, &mConfig2Records};

// A stored variable's offsets are 16 bits wide.
constexpr UINTN kStoredVariableLimit = 0xFFFF;

// Config2 is embedded in the context, so This must point at that very member, not at a copy of the
// protocol structure.
IPV4_CONFIG2_CONTEXT *Config2Of(EFI_IP4_CONFIG2_PROTOCOL *This)
{
  return BASE_CR(This, IPV4_CONFIG2_CONTEXT, Config2);
}

// Frees and forgets a pool buffer, but leaves the Data of a fixed-size item alone, since that
// points into the context itself. The watcher map is not touched, so registrations outlive the
// value. EFI_NOT_FOUND is what a read then reports.
VOID EmptyItem(IPV4_CONFIG2_ITEM *Item)
{
  if (Item->Data != NULL && (Item->Attribute & IPV4_CONFIG2_ITEM_SIZE_FIXED) == 0) {
    PoolFree(Item->Data);
  }
  if ((Item->Attribute & IPV4_CONFIG2_ITEM_SIZE_FIXED) == 0) {
    Item->Data = nullptr;
    Item->DataSize = 0;
  }
  Item->Status = EFI_NOT_FOUND;
}

// Turns four bytes in network order into a host value, copying first because Data may be
// unaligned. Bytes C0 A8 01 02 load as 0x0201A8C0 on a little-endian machine and are swapped to
// 0xC0A80102, which is 192.168.1.2.
UINT32 ReadAddress(const VOID *Data)
{
  UINT32 Value = 0;
  CopyBuffer(&Value, Data, sizeof(Value));
  return ByteSwap32(Value);
}

// Takes address, mask and routes from the live service, since the stored InterfaceInfo lacks them.
// The routes follow the structure directly in the caller's buffer, so two routes need the
// structure plus two EFI_IP4_ROUTE_TABLE entries. A smaller buffer gets the needed size back and
// is not written to.
EFI_STATUS GetInterfaceInfoItem(IPV4_CONFIG2_CONTEXT *Instance, UINTN *DataSize, VOID *Data)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  const UINT32 Routes = IpSb->DefaultRouteTable != NULL ? IpSb->DefaultRouteTable->TotalNum : 0;
  const UINTN Needed = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + sizeof(EFI_IP4_ROUTE_TABLE) * Routes;
  if (*DataSize < Needed) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *)Data;
  CopyBuffer(Info, &Instance->InterfaceInfo, sizeof(*Info));
  if (IpSb->DefaultInterface != NULL) {
    const UINT32 Station = ByteSwap32(IpSb->DefaultInterface->StationIp);
    const UINT32 Mask = ByteSwap32(IpSb->DefaultInterface->SubnetMask);
    CopyBuffer(&Info->StationAddress, &Station, sizeof(Station));
    CopyBuffer(&Info->SubnetMask, &Mask, sizeof(Mask));
  }
  if (IpSb->DefaultRouteTable != NULL) {
    Info->RouteTableSize = Routes;
    // Points into the caller's own buffer, so it is valid just as long as that buffer is.
    Info->RouteTable = (EFI_IP4_ROUTE_TABLE *)(Info + 1);
    ListDefaultRoutes(IpSb, Info->RouteTable);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetPolicyItem(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data)
{
  if (DataSize != sizeof(UINT32)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT32 Policy = 0;
  CopyBuffer(&Policy, Data, sizeof(Policy));
  if (Policy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }
  // The same policy again is reported as unchanged, except for DHCP that has not succeeded: that
  // request goes on and so gets a new interface and another OnPolicyChange.
  if (Policy == Instance->Policy && !(Policy == Ip4Config2PolicyDhcp && !Instance->DhcpSuccess)) {
    return EFI_ABORTED;
  }
  // A new default interface first: when it cannot be made the policy stays as it is.
  if (EFI_ERROR(RenewDefaultInterface(ServiceOfConfig2(Instance)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Policy != Instance->Policy) {
    // Values set under the old policy do not carry over. The loop relies on manual address,
    // gateway and DNS server being consecutive types.
    for (UINTN Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
      IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Type];
      EmptyItem(Item);
      KeyValueMapForEach(&Item->DataMap, SignalDataWatchers, nullptr);
    }
    if (Policy == Ip4Config2PolicyDhcp) {
      // Keeps DNS servers out of the stored variable under DHCP, as SaveStoredConfig skips
      // volatile items; SetDnsServerItem clears the bit again under the static policy.
      Instance->DataItem[Ip4Config2DataTypeDnsServer].Attribute |= IPV4_CONFIG2_ITEM_VOLATILE;
    } else {
      StopDhcpClient(Instance);
      CloseDhcpEvents(Instance);
    }
  }
  Instance->Policy = Policy;
  OnPolicyChange(ServiceOfConfig2(Instance), (EFI_IP4_CONFIG2_POLICY)Policy);
  return EFI_SUCCESS;
}

// Stores the whole list but applies its first entry. An empty request clears the address, replaces
// the default interface and puts a started or configured service back to unstarted.
EFI_STATUS SetManualAddressItem(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  if (DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeManualAddress];
  if (DataSize == 0 || Data == NULL) {
    EmptyItem(Item);
    if (IpSb->DefaultInterface != NULL) {
      const EFI_STATUS Status = RenewDefaultInterface(IpSb);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (IpSb->State == IPV4_SERVICE_STARTED || IpSb->State == IPV4_SERVICE_CONFIGURED) {
      IpSb->State = IPV4_SERVICE_UNSTARTED;
    }
    return EFI_SUCCESS;
  }
  const EFI_IP4_CONFIG2_MANUAL_ADDRESS *Manual = (const EFI_IP4_CONFIG2_MANUAL_ADDRESS *)Data;
  const UINT32 Address = ReadAddress(&Manual->Address);
  const UINT32 Mask = ReadAddress(&Manual->SubnetMask);
  if (!IsUsableStationAddress(Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = PoolAllocCopy(DataSize, Data);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Item->Data != NULL) {
    PoolFree(Item->Data);
  }
  Item->Data = Copy;
  Item->DataSize = DataSize;
  // While the address is being applied the item reads EFI_NOT_READY, which makes
  // Ipv4Config2SetData refuse another write with EFI_ACCESS_DENIED.
  Item->Status = EFI_NOT_READY;
  // Forces ApplyStationAddress past its same-address shortcut, so a manual write rebuilds the
  // interface even when the address is unchanged.
  IpSb->Reconfiguring = TRUE;
  const EFI_STATUS Status = ApplyStationAddress(IpSb, Address, Mask);
  Item->Status = Status;
  // With EFI_NOT_READY the item stays pending and keeps its data. After another error the copy is
  // dropped, and the error left in Status keeps the item out of reads and out of the stored
  // variable.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    PoolFree(Item->Data);
    Item->Data = nullptr;
    Item->DataSize = 0;
  }
  return Status;
}

// Checks the whole list and gets its memory first, so a refusal leaves the old gateways and routes
// in place. Then the old default routes are removed, the list is stored and one default route per
// gateway is inserted.
EFI_STATUS SetGatewayItem(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeGateway];
  const UINTN Count = (Data == NULL) ? 0 : DataSize / sizeof(EFI_IPv4_ADDRESS);
  // The new list is checked and its buffer had before the old routes go.
  const IPV4_LINK_INTERFACE *Interface = IpSb->DefaultInterface;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT32 Gateway = ReadAddress((const UINT8 *)Data + Index * sizeof(EFI_IPv4_ADDRESS));
    if (Interface != NULL && Interface->SubnetMask != 0 &&
        (!IsUnicastIpv4(Gateway, Interface->SubnetMask) ||
         (Gateway & Interface->SubnetMask) != (Interface->StationIp & Interface->SubnetMask))) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Other = 0; Other < Index; Other++) {
      if (ReadAddress((const UINT8 *)Data + Other * sizeof(EFI_IPv4_ADDRESS)) == Gateway) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  VOID *Buffer = Item->Data;
  if (Count != 0 && (Item->Data == NULL || Item->DataSize != DataSize)) {
    Buffer = PoolAlloc(DataSize);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Has to run before the copy below: Buffer may be Item->Data, and overwriting it first would
  // lose the gateways whose routes must go.
  if (Item->Data != NULL && IpSb->DefaultRouteTable != NULL) {
    for (UINTN Index = 0; Index < Item->DataSize / sizeof(EFI_IPv4_ADDRESS); Index++) {
      RemoveRoute(IpSb->DefaultRouteTable, 0, 0, ReadAddress((const UINT8 *)Item->Data + Index * 4));
    }
  }
  if (Count == 0) {
    EmptyItem(Item);
    return EFI_SUCCESS;
  }
  if (Buffer != Item->Data && Item->Data != NULL) {
    PoolFree(Item->Data);
  }
  CopyBuffer(Buffer, Data, DataSize);
  Item->Data = Buffer;
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  if (IpSb->DefaultRouteTable != NULL) {
    for (UINTN Index = 0; Index < Count; Index++) {
      InsertRoute(IpSb->DefaultRouteTable, 0, 0, ReadAddress((const UINT8 *)Data + Index * 4));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetDnsServerItem(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data)
{
  if (Instance->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  Item->Attribute &= (UINT8)~IPV4_CONFIG2_ITEM_VOLATILE;
  if (DataSize == 0 || Data == NULL) {
    EmptyItem(Item);
    return EFI_SUCCESS;
  }
  return StoreDnsServers(Instance, DataSize, Data);
}

// Common entry for writes: it runs the item's own setter at TPL_CALLBACK, then tells the watchers
// and saves. NULL with size 0 is a valid request, which the manual address, gateway and DNS
// setters take as a clear.
EFI_STATUS EFIAPI Ipv4Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                     VOID *Data)
{
  if (This == NULL || (Data == NULL && DataSize != 0) || (Data != NULL && DataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINTN)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IPV4_CONFIG2_CONTEXT *Instance = Config2Of(This);
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[DataType];
  EFI_STATUS Status;
  if (Item->Status == EFI_NOT_READY) {
    Status = EFI_ACCESS_DENIED;
  } else if (Item->SetData == NULL) {
    Status = EFI_WRITE_PROTECTED;
  } else {
    Status = Item->SetData(Instance, DataSize, Data);
    if (!EFI_ERROR(Status)) {
      // Signalled before the save, so watchers hear of the change even when the variable cannot be
      // written.
      KeyValueMapForEach(&Item->DataMap, SignalDataWatchers, nullptr);
      // A write that fails is reported; the change stays applied.
      if (!Instance->Replaying) {
        Status = SaveStoredConfig(IpSb->MacString, Instance);
      }
    } else if (Status == EFI_ABORTED) {
      // EFI_ABORTED is the setters' sign for an unchanged value: the watchers are signalled,
      // nothing is saved and the caller sees success.
      KeyValueMapForEach(&Item->DataMap, SignalDataWatchers, nullptr);
      Status = EFI_SUCCESS;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// The item's Status decides first: a missing or pending value returns that status with DataSize
// untouched. Otherwise the item's getter answers, or the stored bytes are copied. Asking with size
// 0 and NULL fetches the size: the four-byte policy answers EFI_BUFFER_TOO_SMALL and 4.
EFI_STATUS EFIAPI Ipv4Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                     UINTN *DataSize, VOID *Data)
{
  if (This == NULL || DataSize == NULL || (*DataSize != 0 && Data == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINTN)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IPV4_CONFIG2_CONTEXT *Instance = Config2Of(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[DataType];
  EFI_STATUS Status = Item->Status;
  if (!EFI_ERROR(Status)) {
    if (Item->GetData != NULL) {
      Status = Item->GetData(Instance, DataSize, Data);
    } else if (*DataSize < Item->DataSize) {
      *DataSize = Item->DataSize;
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      *DataSize = Item->DataSize;
      CopyBuffer(Data, Item->Data, Item->DataSize);
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// The event itself is the key, so it can watch an item once; a second registration gets
// EFI_ACCESS_DENIED. Each item has its own map, so the same event may watch several items.
EFI_STATUS EFIAPI Ipv4Config2RegisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                EFI_EVENT Event)
{
  if (This == NULL || Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINTN)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IPV4_CONFIG2_CONTEXT *Instance = Config2Of(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  KEY_VALUE_MAP *Map = &Instance->DataItem[DataType].DataMap;
  EFI_STATUS Status = EFI_ACCESS_DENIED;
  if (KeyValueMapFind(Map, Event) == NULL) {
    Status = KeyValueMapAppend(Map, Event, nullptr);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// Ends the watch on this one item. The event is not closed, and its registrations with other items
// stay.
EFI_STATUS EFIAPI Ipv4Config2UnregisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                  EFI_EVENT Event)
{
  if (This == NULL || Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINTN)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IPV4_CONFIG2_CONTEXT *Instance = Config2Of(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  KEY_VALUE_MAP *Map = &Instance->DataItem[DataType].DataMap;
  KEY_VALUE_ITEM *Found = KeyValueMapFind(Map, Event);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Found != NULL) {
    KeyValueMapRemove(Map, Found, nullptr);
    Status = EFI_SUCCESS;
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// The sizes a stored record of each type may have.
BOOLEAN StoredSizeFits(UINT32 Type, UINT32 Size)
{
  switch (Type) {
  case Ip4Config2DataTypePolicy:
    return Size == sizeof(UINT32);
  case Ip4Config2DataTypeManualAddress:
    return Size != 0 && Size % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 0;
  case Ip4Config2DataTypeGateway:
  case Ip4Config2DataTypeDnsServer:
    return Size != 0 && Size % sizeof(EFI_IPv4_ADDRESS) == 0;
  // Interface information and unknown types end here. LoadStoredConfig indexes DataItem by the
  // stored type, so this also keeps that index in range.
  default:
    return FALSE;
  }
}

// Every record inside the variable, after the records, of a type and size it may have.
BOOLEAN StoredRecordsValid(const UINT8 *Buffer, UINTN Size)
{
  if (Size < IPV4_CONFIG2_STORED_HEADER_SIZE) {
    return FALSE;
  }
  const IPV4_CONFIG2_STORED_VARIABLE *Variable = (const IPV4_CONFIG2_STORED_VARIABLE *)Buffer;
  const UINTN RecordsEnd =
      IPV4_CONFIG2_STORED_HEADER_SIZE + (UINTN)Variable->DataRecordCount * IPV4_CONFIG2_STORED_RECORD_SIZE;
  // The record count comes from the variable itself, so the table's end is checked before a record
  // is read.
  if (RecordsEnd > Size) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Variable->DataRecordCount; Index++) {
    IPV4_CONFIG2_STORED_RECORD Record;
    CopyBuffer(&Record, &Variable->DataRecord[Index], sizeof(Record));
    // Data must begin after the record table and end inside the variable. With RecordsEnd 28 and
    // Size 36, four bytes at offset 32 end at 36 and pass; eight bytes there end at 40 and fail,
    // as does an offset of 24.
    if (Record.Offset < RecordsEnd || (UINTN)Record.Offset + Record.DataSize > Size ||
        !StoredSizeFits(Record.DataType, Record.DataSize)) {
      return FALSE;
    }
    // LoadStoredConfig copies the value straight into Instance->Policy without passing
    // SetPolicyItem, so the range is checked here.
    if (Record.DataType == Ip4Config2DataTypePolicy) {
      UINT32 Policy = 0;
      CopyBuffer(&Policy, Buffer + Record.Offset, sizeof(Policy));
      if (Policy >= Ip4Config2PolicyMax) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

} // namespace

// Replaces the default interface, flushes the reassembly table and starts reception on the new
// interface. EFI_ALREADY_STARTED counts as success, since reception is then already armed. Callers
// should read IpSb->DefaultInterface again afterwards.
EFI_STATUS RenewDefaultInterface(IPV4_SERVICE_CONTEXT *IpSb)
{
  const EFI_STATUS Status = ReplaceDefaultInterface(IpSb);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FlushReassemblyTable(&IpSb->ReassemblyTable);
  const EFI_STATUS Armed = ArmFrameReceive(IpSb->DefaultInterface, nullptr, AcceptIncomingFrame, IpSb);
  if (EFI_ERROR(Armed) && Armed != EFI_ALREADY_STARTED) {
    return Armed;
  }
  return EFI_SUCCESS;
}

IPV4_SERVICE_CONTEXT *ServiceOfConfig2(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = BASE_CR(Instance, IPV4_SERVICE_CONTEXT, Config2Context);
  ASSERT(IpSb->Signature == IPV4_SERVICE_SIGNATURE);
  return IpSb;
}

// The key is the event given at registration. The result of SignalEvent is ignored, so the walk
// gets success for each watcher.
EFI_STATUS EFIAPI SignalDataWatchers(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Arg)
{
  gBS->SignalEvent((EFI_EVENT)Item->Key);
  return EFI_SUCCESS;
}

// Returns EFI_ABORTED when nothing changed, which Ipv4Config2SetData turns into success without a
// save. The policy is not checked here; SetDnsServerItem does that before calling. The item's list
// is not written until the new one has passed, so a refusal keeps the old servers.
EFI_STATUS StoreDnsServers(IPV4_CONFIG2_CONTEXT *Instance, UINTN DataSize, VOID *Data)
{
  if (DataSize == 0 || DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Ip4Config2DataTypeDnsServer];
  const UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  const UINTN OldCount = Item->Data == NULL ? 0 : Item->DataSize / sizeof(EFI_IPv4_ADDRESS);
  VOID *Buffer = Item->Data;
  if (Count != OldCount) {
    Buffer = PoolAlloc(DataSize);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Order does not matter: old A, B and new B, A have equal counts and both servers are found, so
  // the list counts as unchanged. New A, C does not.
  BOOLEAN AllKnown = (Count == OldCount);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT32 Server = ReadAddress((const UINT8 *)Data + Index * 4);
    if (Server == 0 || Server == 0xFFFFFFFFu) {
      // Frees a buffer made by this call; with equal counts Buffer still belongs to the item.
      if (Buffer != Item->Data) {
        PoolFree(Buffer);
      }
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN Known = FALSE;
    for (UINTN Old = 0; Old < OldCount; Old++) {
      Known = Known || ReadAddress((const UINT8 *)Item->Data + Old * 4) == Server;
    }
    AllKnown = AllKnown && Known;
  }
  if (AllKnown) {
    Item->Status = EFI_SUCCESS;
    return EFI_ABORTED;
  }
  if (Buffer != Item->Data && Item->Data != NULL) {
    PoolFree(Item->Data);
  }
  CopyBuffer(Buffer, Data, DataSize);
  Item->Data = Buffer;
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// Fills the name and the hardware details and leaves the rest zero; GetInterfaceInfoItem adds
// address, mask and routes at each query. IfIndex must be set before, as it forms the name: index
// 2 gives eth2.
VOID FillInterfaceInfo(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_CONFIG2_INTERFACE_INFO *IfInfo)
{
  ZeroBuffer(IfInfo, sizeof(*IfInfo));
  UnicodeFormat(IfInfo->Name, sizeof(IfInfo->Name), u"eth%d", (UINTN)IpSb->Config2Context.IfIndex);
  IfInfo->IfType = IpSb->SnpMode.IfType;
  IfInfo->HwAddressSize = IpSb->SnpMode.HwAddressSize;
  CopyBuffer(&IfInfo->HwAddress, &IpSb->SnpMode.CurrentAddress, sizeof(IfInfo->HwAddress));
}

// Walks the areas from the highest index down, so area 0 is listed last. Table must have room for
// TotalNum entries, which is not checked here; GetInterfaceInfoItem sizes the buffer for it.
// Addresses go out in network order. A missing or empty route table leaves Table untouched.
EFI_STATUS ListDefaultRoutes(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_ROUTE_TABLE *Table)
{
  IPV4_ROUTING_TABLE *Routes = IpSb->DefaultRouteTable;
  if (Routes == NULL || Routes->TotalNum == 0) {
    return EFI_NOT_FOUND;
  }
  UINT32 Filled = 0;
  for (INTN Length = IPV4_ROUTE_AREA_COUNT - 1; Length >= 0; Length--) {
    LIST_LINK *Head = &Routes->RouteArea[Length];
    for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNodeAfter(Head, Link)) {
      const IPV4_ROUTING_ENTRY *Route = BASE_CR(Link, IPV4_ROUTING_ENTRY, Link);
      const UINT32 Subnet = ByteSwap32(Route->Dest & Route->Netmask);
      const UINT32 Mask = ByteSwap32(Route->Netmask);
      const UINT32 Gateway = ByteSwap32(Route->NextHop);
      CopyBuffer(&Table[Filled].SubnetAddress, &Subnet, sizeof(Subnet));
      CopyBuffer(&Table[Filled].SubnetMask, &Mask, sizeof(Mask));
      CopyBuffer(&Table[Filled].GatewayAddress, &Gateway, sizeof(Gateway));
      Filled++;
    }
  }
  return EFI_SUCCESS;
}

// Takes host-order values, gives them to the default interface and adds the route to its subnet.
// When Reconfiguring is set the interface is replaced first. The flag is cleared at the end, so
// after a failure the next call replaces the interface again.
EFI_STATUS ApplyStationAddress(IPV4_SERVICE_CONTEXT *IpSb, UINT32 StationAddress, UINT32 SubnetMask)
{
  // The same address keeps the interface, unless the media came back: then it is made
  // anew.
  if (!IpSb->Reconfiguring && IpSb->DefaultInterface != NULL && IpSb->DefaultInterface->Configured &&
      IpSb->DefaultInterface->StationIp == StationAddress && IpSb->DefaultInterface->SubnetMask == SubnetMask) {
    IpSb->State = IPV4_SERVICE_CONFIGURED;
    IpSb->Reconfiguring = FALSE;
    return EFI_SUCCESS;
  }
  if (IpSb->Reconfiguring) {
    const EFI_STATUS Status = RenewDefaultInterface(IpSb);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Given up before the address changes, so a failure below does not leave the service marked
  // configured.
  if (IpSb->State == IPV4_SERVICE_CONFIGURED) {
    IpSb->State = IPV4_SERVICE_UNSTARTED;
  }
  // Read after the renewal above, which may have put another interface in its place.
  IPV4_LINK_INTERFACE *Interface = IpSb->DefaultInterface;
  EFI_STATUS Status = AssignInterfaceAddress(Interface, StationAddress, SubnetMask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Interface->Arp != NULL) {
    for (LIST_LINK *Link = GetFirstNode(&Interface->IpInstances); !IsHeadNode(&Interface->IpInstances, Link);
         Link = GetNodeAfter(&Interface->IpInstances, Link)) {
      IPV4_CHILD_INSTANCE *IpInstance = BASE_CR(Link, IPV4_CHILD_INSTANCE, AddrLink);
      VOID *Arp = nullptr;
      // Opened to record the IP instance's handle as a child controller using ARP; the returned
      // pointer is not used.
      Status = gBS->OpenProtocol(Interface->ArpHandle, &gEfiArpProtocolGuid, &Arp, IpSb->Image, IpInstance->Handle,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  InsertRoute(IpSb->DefaultRouteTable, StationAddress & SubnetMask, SubnetMask, 0);
  IpSb->State = IPV4_SERVICE_CONFIGURED;
  IpSb->Reconfiguring = FALSE;
  return EFI_SUCCESS;
}

// Works on host-order values and refuses an unusable address before the service is touched. The
// data items are not changed. With a Gateway of 0 no default route is added.
EFI_STATUS ApplyDhcpLease(IPV4_CONFIG2_CONTEXT *Instance, UINT32 StationAddress, UINT32 SubnetMask, UINT32 Gateway)
{
  if (!IsUsableStationAddress(StationAddress, SubnetMask)) {
    return EFI_INVALID_PARAMETER;
  }
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  const EFI_STATUS Status = ApplyStationAddress(IpSb, StationAddress, SubnetMask);
  if (!EFI_ERROR(Status) && Gateway != 0) {
    InsertRoute(IpSb->DefaultRouteTable, 0, 0, Gateway);
  }
  return Status;
}

// The order of steps matters: IfIndex comes before FillInterfaceInfo, which puts it in the name,
// and the items' Data and Attribute come before LoadStoredConfig, which copies through them.
// IpSb->MacString names the variable and must be ready before the call.
EFI_STATUS SetUpConfig2Context(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = BASE_CR(Instance, IPV4_SERVICE_CONTEXT, Config2Context);
  Instance->Signature = IPV4_CONFIG2_SIGNATURE;
  UINT16 Index = 0;
  LIST_LINK *Before = &mConfig2Records;
  for (LIST_LINK *Link = GetFirstNode(&mConfig2Records); !IsHeadNode(&mConfig2Records, Link);
       Link = GetNodeAfter(&mConfig2Records, Link)) {
    const IPV4_CONFIG2_CONTEXT *Other = BASE_CR(Link, IPV4_CONFIG2_CONTEXT, Link);
    // The list is kept sorted by IfIndex, so the first entry above Index marks a gap. With 0, 1
    // and 3 in use, Index goes 0, 1, 2; 3 is larger, so the new context gets 2 and is linked
    // before it.
    if (Other->IfIndex > Index) {
      Before = Link;
      break;
    }
    Index = (UINT16)(Other->IfIndex + 1);
  }
  Instance->IfIndex = Index;
  ListInsertAhead(Before, &Instance->Link);

  for (IPV4_CONFIG2_ITEM &Item : Instance->DataItem) {
    KeyValueMapInit(&Item.DataMap);
  }
  IPV4_CONFIG2_ITEM *Item = Instance->DataItem;
  // Has a getter but no setter, so writes are answered with EFI_WRITE_PROTECTED.
  Item[Ip4Config2DataTypeInterfaceInfo].GetData = GetInterfaceInfoItem;
  Item[Ip4Config2DataTypeInterfaceInfo].Data = &Instance->InterfaceInfo;
  Item[Ip4Config2DataTypeInterfaceInfo].DataSize = sizeof(Instance->InterfaceInfo);
  Item[Ip4Config2DataTypeInterfaceInfo].Attribute = IPV4_CONFIG2_ITEM_SIZE_FIXED | IPV4_CONFIG2_ITEM_VOLATILE;
  Item[Ip4Config2DataTypeInterfaceInfo].Status = EFI_SUCCESS;
  Item[Ip4Config2DataTypePolicy].SetData = SetPolicyItem;
  Item[Ip4Config2DataTypePolicy].Data = &Instance->Policy;
  Item[Ip4Config2DataTypePolicy].DataSize = sizeof(Instance->Policy);
  Item[Ip4Config2DataTypePolicy].Attribute = IPV4_CONFIG2_ITEM_SIZE_FIXED;
  Item[Ip4Config2DataTypePolicy].Status = EFI_SUCCESS;
  Instance->Policy = Ip4Config2PolicyStatic;
  // Attribute, Data and DataSize of the last three items are not set here, so the context must
  // arrive zeroed.
  Item[Ip4Config2DataTypeManualAddress].SetData = SetManualAddressItem;
  Item[Ip4Config2DataTypeManualAddress].Status = EFI_NOT_FOUND;
  Item[Ip4Config2DataTypeGateway].SetData = SetGatewayItem;
  Item[Ip4Config2DataTypeGateway].Status = EFI_NOT_FOUND;
  Item[Ip4Config2DataTypeDnsServer].SetData = SetDnsServerItem;
  Item[Ip4Config2DataTypeDnsServer].Status = EFI_NOT_FOUND;
  FillInterfaceInfo(IpSb, &Instance->InterfaceInfo);
  // TearDownConfig2Context does nothing without this flag. Setting it before PublishConfigForm
  // lets a failure there still be undone.
  Instance->Configured = TRUE;

  // A variable that cannot be read or written leaves the defaults in memory only.
  if (LoadStoredConfig(IpSb->MacString, Instance) == EFI_NOT_FOUND) {
    SaveStoredConfig(IpSb->MacString, Instance);
  }
  Instance->Config2.SetData = Ipv4Config2SetData;
  Instance->Config2.GetData = Ipv4Config2GetData;
  Instance->Config2.RegisterDataNotify = Ipv4Config2RegisterDataNotify;
  Instance->Config2.UnregisterDataNotify = Ipv4Config2UnregisterDataNotify;
  return PublishConfigForm(Instance);
}

// Does nothing when set-up has not run or a teardown is already done, so a second call is
// harmless. The DHCP client is stopped before the items are freed.
VOID TearDownConfig2Context(IPV4_CONFIG2_CONTEXT *Instance)
{
  if (!Instance->Configured) {
    return;
  }
  StopDhcpClient(Instance);
  CloseDhcpEvents(Instance);
  for (IPV4_CONFIG2_ITEM &Item : Instance->DataItem) {
    if ((Item.Attribute & IPV4_CONFIG2_ITEM_SIZE_FIXED) == 0 && Item.Data != NULL) {
      PoolFree(Item.Data);
      Item.Data = nullptr;
      Item.DataSize = 0;
    }
    KeyValueMapClean(&Item.DataMap);
  }
  WithdrawConfigForm(Instance);
  UnlinkNode(&Instance->Link);
  ResetListHead(&Instance->Link);
  Instance->Configured = FALSE;
}

// Writes header, record table and data as one variable. Volatile items are left out, and so are
// empty, pending or failed ones, whose Status is an error.
EFI_STATUS SaveStoredConfig(const CHAR16 *VarName, IPV4_CONFIG2_CONTEXT *Instance)
{
  UINTN Count = 0;
  UINTN Size = IPV4_CONFIG2_STORED_HEADER_SIZE;
  for (const IPV4_CONFIG2_ITEM &Item : Instance->DataItem) {
    if ((Item.Attribute & IPV4_CONFIG2_ITEM_VOLATILE) == 0 && !EFI_ERROR(Item.Status)) {
      Count++;
      Size += IPV4_CONFIG2_STORED_RECORD_SIZE + Item.DataSize;
    }
  }
  // Offsets could not name data past 64 KiB: the stored configuration stays as it was.
  if (Size > kStoredVariableLimit) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Buffer = (UINT8 *)PoolAllocZeroed(Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IPV4_CONFIG2_STORED_VARIABLE *Variable = (IPV4_CONFIG2_STORED_VARIABLE *)Buffer;
  Variable->DataRecordCount = (UINT16)Count;
  UINTN End = Size;
  UINTN Record = 0;
  for (UINTN Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    const IPV4_CONFIG2_ITEM &Item = Instance->DataItem[Type];
    // Must be the same test as in the counting loop above, or the records and data would not match
    // the buffer's size.
    if ((Item.Attribute & IPV4_CONFIG2_ITEM_VOLATILE) != 0 || EFI_ERROR(Item.Status)) {
      continue;
    }
    // Data is packed from the end backwards. With a four-byte policy and a four-byte gateway, the
    // policy lies at Size - 4 and the gateway at Size - 8, right after the record table.
    End -= Item.DataSize;
    CopyBuffer(Buffer + End, Item.Data, Item.DataSize);
    IPV4_CONFIG2_STORED_RECORD Stored = {(UINT16)End, 0, (UINT32)Item.DataSize, (UINT32)Type};
    CopyBuffer(&Variable->DataRecord[Record++], &Stored, sizeof(Stored));
  }
  // The field is still zero when the sum is taken. Storing the complement brings the sum over the
  // whole variable to 0xFFFF, the value LoadStoredConfig checks for.
  Variable->Checksum = (UINT16)~BlockChecksum(Buffer, (UINT32)Size);
  const EFI_STATUS Status =
      gRT->SetVariable(const_cast<CHAR16 *>(VarName), const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid),
                       IPV4_CONFIG2_VARIABLE_ATTRIBUTES, Size, Buffer);
  PoolFree(Buffer);
  return Status;
}

// Fills the items without applying them to the service or signalling watchers. EFI_NOT_FOUND makes
// SetUpConfig2Context write the defaults, so it stands for a missing or rejected variable; a
// failed read or allocation returns something else.
EFI_STATUS LoadStoredConfig(const CHAR16 *VarName, IPV4_CONFIG2_CONTEXT *Instance)
{
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid);
  CHAR16 *Name = const_cast<CHAR16 *>(VarName);
  // Asking with size 0 fetches the size, so EFI_BUFFER_TOO_SMALL is the expected answer for a
  // variable that exists.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  UINT8 *Buffer = (UINT8 *)PoolAlloc(Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, Guid, nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    // A failed read says nothing about the variable: it is kept, the defaults stay in
    // memory only.
    PoolFree(Buffer);
    return EFI_DEVICE_ERROR;
  }
  if (BlockChecksum(Buffer, (UINT32)Size) != 0xFFFF || !StoredRecordsValid(Buffer, Size)) {
    // Size 0 deletes the variable; the EFI_NOT_FOUND below then has set-up store a new one.
    gRT->SetVariable(Name, Guid, IPV4_CONFIG2_VARIABLE_ATTRIBUTES, 0, nullptr);
    PoolFree(Buffer);
    return EFI_NOT_FOUND;
  }
  const IPV4_CONFIG2_STORED_VARIABLE *Variable = (const IPV4_CONFIG2_STORED_VARIABLE *)Buffer;
  for (UINTN Index = 0; Index < Variable->DataRecordCount; Index++) {
    IPV4_CONFIG2_STORED_RECORD Record;
    CopyBuffer(&Record, &Variable->DataRecord[Index], sizeof(Record));
    IPV4_CONFIG2_ITEM *Item = &Instance->DataItem[Record.DataType];
    // Of the types StoredRecordsValid accepts, the policy is the fixed-size one; its bytes go
    // straight into Instance->Policy.
    if ((Item->Attribute & IPV4_CONFIG2_ITEM_SIZE_FIXED) != 0) {
      if (Item->DataSize != Record.DataSize) {
        continue;
      }
      CopyBuffer(Item->Data, Buffer + Record.Offset, Record.DataSize);
    } else {
      VOID *Copy = PoolAllocCopy(Record.DataSize, Buffer + Record.Offset);
      // Running out of memory drops this record; the others are still loaded.
      if (Copy == NULL) {
        continue;
      }
      // Two records may name the same type: the later one replaces the earlier, whose buffer is
      // freed here.
      if (Item->Data != NULL) {
        PoolFree(Item->Data);
      }
      Item->Data = Copy;
      Item->DataSize = Record.DataSize;
    }
    Item->Status = EFI_SUCCESS;
  }
  PoolFree(Buffer);
  return EFI_SUCCESS;
}
