// Network utilities: address class, random seed, list routines, the recycling key/value
// map, service-binding children, and a controller's VLAN id, MAC address and NIC handle.
#include <Library/NetLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Recovers the item from its embedded Link member, so the pointer must lie inside a
// KEY_VALUE_ITEM; passing a list head such as Used or Recycled would give a bogus item.
KEY_VALUE_ITEM *ItemOf(LIST_LINK *Link)
{
  return BASE_CR(Link, KEY_VALUE_ITEM, Link);
}

// Walks ForwardLink until it comes back to List itself. The head is not counted, so an empty list
// gives 0.
UINTN ListLength(const LIST_LINK *List)
{
  UINTN Length = 0;
  for (const LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    Length++;
  }
  return Length;
}

// Compares link addresses and reads nothing through Wanted, so it may be asked about an entry that
// has already been freed. DestroyListEntries depends on that.
BOOLEAN ListHolds(const LIST_LINK *List, const LIST_LINK *Wanted)
{
  for (const LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    if (Entry == Wanted) {
      return TRUE;
    }
  }
  return FALSE;
}

// One item from Recycled, which is refilled with a batch when empty; NULL when not even
// the batch's first item could be allocated.
KEY_VALUE_ITEM *AllocateItem(KEY_VALUE_MAP *Map)
{
  if (IsListEmpty(&Map->Recycled)) {
    for (UINTN Index = 0; Index < KEY_VALUE_MAP_BATCH; Index++) {
      auto *Item = (KEY_VALUE_ITEM *)PoolAlloc(sizeof(KEY_VALUE_ITEM));
      if (Item == NULL) {
        // A partial batch is accepted: items linked before the failure stay on Recycled, and the
        // request fails only if the list is still empty afterwards.
        break;
      }
      InsertAtListHead(&Map->Recycled, &Item->Link);
    }
    if (IsListEmpty(&Map->Recycled)) {
      return nullptr;
    }
  }
  LIST_LINK *Link = GetFirstNode(&Map->Recycled);
  UnlinkNode(Link);
  return ItemOf(Link);
}

// Moves an item from Used to Recycled instead of freeing it, so its Key and Value can still be
// read here and a later append can reuse the memory. Item must be on Used, or Count would no
// longer match that list.
VOID *Detach(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID **Value)
{
  UnlinkNode(&Item->Link);
  Map->Count--;
  InsertAtListHead(&Map->Recycled, &Item->Link);
  if (Value != NULL) {
    *Value = Item->Value;
  }
  return Item->Key;
}

constexpr UINT8 kVlanNodeLength = sizeof(VLAN_DEVICE_PATH);

} // namespace

INTN EFIAPI AddressClassOf(UINT32 Address)
{
  const UINT8 Top = (UINT8)(Address >> 24);
  if ((Top & 0x80) == 0) {
    return 1;
  }
  if ((Top & 0xC0) == 0x80) {
    return 2;
  }
  if ((Top & 0xE0) == 0xC0) {
    return 3;
  }
  if ((Top & 0xF0) == 0xE0) {
    return 4;
  }
  return 5;
}

// Mixes the wall clock with the monotonic count. The count is added last, so calls made within one
// clock reading can still give different seeds.
UINT32 EFIAPI MakeRandomSeed(VOID)
{
  // An unreadable clock contributes nothing.
  EFI_TIME Time;
  ZeroBuffer(&Time, sizeof(Time));
  if (EFI_ERROR(gRT->GetTime(&Time, nullptr))) {
    ZeroBuffer(&Time, sizeof(Time));
  }
  UINT64 Monotonic = 0;
  gBS->GetNextMonotonicCount(&Monotonic);
  // Hour, day, minute and second each get a byte of their own; the nanoseconds and the shifted
  // year are then folded over them with XOR.
  UINT32 Seed = ((UINT32)Time.Hour << 24) | ((UINT32)Time.Day << 16) | ((UINT32)Time.Minute << 8) | Time.Second;
  Seed ^= Time.Nanosecond;
  Seed ^= (UINT32)Time.Year << 7;
  return Seed + (UINT32)Monotonic;
}

// Unlinks the first entry and hands it to the caller, or returns nullptr for an empty list. Its
// links are cleared so that it no longer points into the list it left.
LIST_LINK *EFIAPI ListTakeHead(LIST_LINK *Head)
{
  ASSERT(Head != NULL);
  if (IsListEmpty(Head)) {
    return nullptr;
  }
  LIST_LINK *First = Head->ForwardLink;
  UnlinkNode(First);
  First->ForwardLink = nullptr;
  First->BackLink = nullptr;
  return First;
}

// Links NewEntry directly before PrevEntry. When PrevEntry is the list head, this appends at the
// tail.
VOID EFIAPI ListInsertAhead(LIST_LINK *PrevEntry, LIST_LINK *NewEntry)
{
  NewEntry->ForwardLink = PrevEntry;
  NewEntry->BackLink = PrevEntry->BackLink;
  // PrevEntry->BackLink still names the old predecessor here, so this must come before the next
  // assignment overwrites it.
  PrevEntry->BackLink->ForwardLink = NewEntry;
  PrevEntry->BackLink = NewEntry;
}

// Calls Destroy over the list in repeated passes, until a pass leaves the length unchanged or the
// list empty. With three entries of which the first pass removes two, the length goes 3 to 1, and
// a second pass that removes nothing ends the loop. An error from Destroy stops at once and leaves
// *ListLength unwritten.
EFI_STATUS EFIAPI DestroyListEntries(LIST_LINK *List, LIST_ENTRY_DESTROY Destroy, VOID *Context, UINTN *ListLength)
{
  if (List == NULL || Destroy == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Previous = 0;
  // The parameter ListLength hides the helper of the same name, hence the global qualifier.
  UINTN Length = ::ListLength(List);
  do {
    Previous = Length;
    LIST_LINK *Entry = List->ForwardLink;
    while (Entry != List) {
      EFI_STATUS Status = Destroy(Entry, Context);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The callback may have taken any entries away: go on from the successor only when
      // this one is still there.
      Entry = ListHolds(List, Entry) ? Entry->ForwardLink : List->ForwardLink;
    }
    Length = ::ListLength(List);
  } while (Length != Previous && Length != 0);
  if (ListLength != NULL) {
    *ListLength = Length;
  }
  return EFI_SUCCESS;
}

// A linear search by handle value. A null array counts as empty whatever Count says.
BOOLEAN EFIAPI HandleInList(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Handles)
{
  if (Handles == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

// Must run before any other map call, since both list heads have to point at themselves to read as
// empty.
VOID EFIAPI KeyValueMapInit(KEY_VALUE_MAP *Map)
{
  ASSERT(Map != NULL);
  ResetListHead(&Map->Used);
  ResetListHead(&Map->Recycled);
  Map->Count = 0;
}

// Frees the items of both lists but not what Key and Value point to, which stays with the caller.
// Afterwards the map is empty and can be used again without another init.
VOID EFIAPI KeyValueMapClean(KEY_VALUE_MAP *Map)
{
  ASSERT(Map != NULL);
  while (!IsListEmpty(&Map->Used)) {
    LIST_LINK *Link = GetFirstNode(&Map->Used);
    UnlinkNode(Link);
    Map->Count--;
    PoolFree(ItemOf(Link));
  }
  ASSERT(Map->Count == 0);
  while (!IsListEmpty(&Map->Recycled)) {
    LIST_LINK *Link = GetFirstNode(&Map->Recycled);
    UnlinkNode(Link);
    PoolFree(ItemOf(Link));
  }
}

BOOLEAN EFIAPI KeyValueMapIsEmpty(const KEY_VALUE_MAP *Map)
{
  ASSERT(Map != NULL);
  return Map->Count == 0;
}

// Appends at the tail without looking for an equal key, so duplicates are allowed and
// KeyValueMapFind returns the oldest. A NULL key is refused; it would look the same as the nullptr
// that KeyValueMapRemove returns on failure.
EFI_STATUS EFIAPI KeyValueMapAppend(KEY_VALUE_MAP *Map, VOID *Key, VOID *Value)
{
  ASSERT(Map != NULL && Key != NULL);
  if (Map == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  KEY_VALUE_ITEM *Item = AllocateItem(Map);
  if (Item == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Item->Key = Key;
  Item->Value = Value;
  InsertAtListTail(&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI NetItemInMap(const KEY_VALUE_MAP *Map, const KEY_VALUE_ITEM *Item)
{
  ASSERT(Map != NULL && Item != NULL);
  return ListHolds(&Map->Used, &Item->Link);
}

// Keys match by pointer value, not by the contents they point to. The item returned still belongs
// to the map.
KEY_VALUE_ITEM *EFIAPI KeyValueMapFind(const KEY_VALUE_MAP *Map, const VOID *Key)
{
  ASSERT(Map != NULL && Key != NULL);
  for (LIST_LINK *Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    if (ItemOf(Link)->Key == Key) {
      return ItemOf(Link);
    }
  }
  return nullptr;
}

// Returns the key and, if Value is given, the stored value. Membership is checked first because
// detaching an item already on Recycled would lower Count a second time.
VOID *EFIAPI KeyValueMapRemove(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID **Value)
{
  ASSERT(Map != NULL && Item != NULL);
  if (Map == NULL || Item == NULL) {
    return nullptr;
  }
  const BOOLEAN OnMap = NetItemInMap(Map, Item);
  ASSERT(OnMap);
  if (!OnMap) {
    return nullptr;
  }
  return Detach(Map, Item, Value);
}

// Takes the oldest item, so together with KeyValueMapAppend the map works as a first-in, first-out
// queue. On an empty map *Value is left untouched.
VOID *EFIAPI KeyValueMapTakeHead(KEY_VALUE_MAP *Map, VOID **Value)
{
  ASSERT(Map != NULL);
  if (Map == NULL) {
    return nullptr;
  }
  ASSERT(!IsListEmpty(&Map->Used));
  if (IsListEmpty(&Map->Used)) {
    return nullptr;
  }
  return Detach(Map, ItemOf(GetFirstNode(&Map->Used)), Value);
}

// Visits the items in insertion order and stops at the first error. The callback may remove its
// own item but not the following one: Next would then sit on Recycled, and the walk would not get
// back to the Used head.
EFI_STATUS EFIAPI KeyValueMapForEach(KEY_VALUE_MAP *Map, KEY_VALUE_MAP_CALLBACK CallBack, VOID *Arg)
{
  ASSERT(Map != NULL && CallBack != NULL);
  LIST_LINK *Link = Map->Used.ForwardLink;
  while (Link != &Map->Used) {
    // The successor is read first: the callback may remove the item it is given.
    LIST_LINK *Next = Link->ForwardLink;
    EFI_STATUS Status = CallBack(Map, ItemOf(Link), Arg);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Link = Next;
  }
  return EFI_SUCCESS;
}

// GET_PROTOCOL opens need no matching close, so nothing has to be undone if CreateChild fails. The
// caller sets *ChildHandle to NULL beforehand to get a new handle.
EFI_STATUS EFIAPI SpawnServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                    EFI_HANDLE *ChildHandle)
{
  ASSERT(ServiceBindingGuid != NULL && ChildHandle != NULL);
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, ServiceBindingGuid, (VOID **)&Service, Image, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->CreateChild(Service, ChildHandle);
}

// The counterpart of SpawnServiceChild; it must be given the same service binding GUID that
// created the child.
EFI_STATUS EFIAPI ReapServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                   EFI_HANDLE ChildHandle)
{
  ASSERT(ServiceBindingGuid != NULL);
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, ServiceBindingGuid, (VOID **)&Service, Image, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->DestroyChild(Service, ChildHandle);
}

// Returns the id from the first VLAN node on the handle's device path. A result of 0 stands for no
// VLAN, and a missing path gives the same.
UINT16 EFIAPI VlanIdOfController(EFI_HANDLE ServiceHandle)
{
  EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(ServiceHandle);
  if (Node == NULL) {
    return 0;
  }
  for (; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
        Node->Length[0] >= kVlanNodeLength) {
      // Device path nodes are packed without alignment, so the 16-bit id is read through the
      // unaligned helper.
      return LoadUnaligned16((const UINT16 *)&((const UINT8 *)Node)[OFFSET_OF(VLAN_DEVICE_PATH, VlanId)]);
    }
  }
  return 0;
}

// Takes the interface mode from the SNP instance when one is found, otherwise from a temporary
// managed-network child. The outputs are written only on success.
EFI_STATUS EFIAPI ReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize)
{
  if (MacAddress == NULL || AddressSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (FindSnpHandle(ServiceHandle, &Snp) != NULL) {
    CopyBuffer(&Mode, Snp->Mode, sizeof(Mode));
  } else {
    // A managed-network child made for the question and gone after it.
    EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
    EFI_STATUS Status =
        gBS->HandleProtocol(ServiceHandle, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Service);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_HANDLE Child = nullptr;
    Status = Service->CreateChild(Service, &Child);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
    Status = gBS->HandleProtocol(Child, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp);
    if (EFI_ERROR(Status)) {
      Service->DestroyChild(Service, Child);
      return Status;
    }
    Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
    // The child is destroyed before Status is examined, so the error return below cannot leave it
    // behind.
    Service->DestroyChild(Service, Child);
    // An unconfigured child still tells the interface's mode.
    if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
      return Status;
    }
  }
  // The size comes from the interface: more than the address holds is refused.
  if (Mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)) {
    return EFI_DEVICE_ERROR;
  }
  *AddressSize = Mode.HwAddressSize;
  CopyBuffer(MacAddress, &Mode.CurrentAddress, Mode.HwAddressSize);
  return EFI_SUCCESS;
}

// Returns a pool-allocated string that the caller frees; on failure *MacString stays null. Address
// 00:11:22:AA:BB:CC with VLAN 100 becomes 001122AABBCC\0064.
EFI_STATUS EFIAPI BuildMacAddressString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16 **MacString)
{
  if (MacString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MacString = nullptr;
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = ReadMacAddress(ServiceHandle, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Two digits a byte, '\', four digits of the VLAN id and the terminator.
  const UINTN Characters = 2 * Size + 6;
  // A six-byte address needs 2 * 6 + 6 = 18 characters. Without a VLAN the last five go unused.
  auto *Text = (CHAR16 *)PoolAllocZeroed(Characters * sizeof(CHAR16));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  CHAR16 *At = Text;
  for (UINTN Index = 0; Index < Size; Index++) {
    *At++ = kDigits[Mac.Addr[Index] >> 4];
    *At++ = kDigits[Mac.Addr[Index] & 0xF];
  }
  const UINT16 VlanId = VlanIdOfController(ServiceHandle);
  if (VlanId != 0) {
    *At++ = u'\\';
    // Emits the id from its highest nibble down: for 0x0064 the shifts 12, 8, 4 and 0 give 0, 0, 6
    // and 4.
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *At++ = kDigits[(VlanId >> Shift) & 0xF];
    }
  }
  *At = u'\0';
  *MacString = Text;
  return EFI_SUCCESS;
}

// Looks through the open records of the protocol on Handle for one opened BY_DRIVER, and returns
// the controller that driver opened it for. Without such a record the result is nullptr.
EFI_HANDLE EFIAPI FindNicHandle(EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid)
{
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, ProtocolGuid, &Entries, &Count))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Found = Entries[Index].ControllerHandle;
      break;
    }
  }
  // The boot service allocates the array from pool and leaves freeing it to the caller.
  if (Entries != NULL) {
    PoolFree(Entries);
  }
  return Found;
}
