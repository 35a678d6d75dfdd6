/*
 * Turns VLAN requests on a controller into live child handles and keeps the stored list in step
 * with them. The protocol thunks recover the object and pass each call to Set, Find or Remove,
 * which work on one shared list, Vlans_. A new entry goes into that list first, then MakeHandle
 * publishes it, then Save writes the whole list. Removal runs the other way: TearDown, erase,
 * Save. Restore rebuilds the entries from the variable through the same MakeHandle. Handles point
 * into the list entries, so an entry has to outlive its handle.
 */
#include "VlanConfig.h"

#include "Board.h"
#include "CallbackLevel.h"
#include "DriverModel.h"
#include "Memory.h"
#include "MnpChild.h"
#include "MnpService.h"
#include "ProtocolDatabase.h"
#include "Variables.h"

#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>

#include <cstring>

namespace Host {

namespace {

constexpr UINT8 kMessaging = 3;
constexpr UINT8 kVlanNode = 20;
constexpr UINT8 kVlanNodeLength = 6;
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr size_t kEntrySize = sizeof(EFI_VLAN_FIND_DATA);
// Bounds the stored list and also sizes the table of seen ids in Restore, where the extra one lets
// MAX_VLAN_ID itself be an index.
constexpr size_t kMostVlans = MAX_VLAN_ID + 1;

// The bytes of a device path before its end node.
size_t PathBytes(const UINT8 *Path)
{
  size_t Size = 0;
  while (Path[Size] != END_DEVICE_PATH_TYPE) {
    // A node holds its length in bytes 2 and 3, low byte first, header included: 0x0C, 0x00 moves
    // on 12 bytes.
    const size_t Length = size_t(Path[Size + 2] | (Path[Size + 3] << 8));
    // A length below the 4-byte node header is malformed, and zero would loop forever. The walk
    // ends there and keeps the bytes counted so far.
    if (Length < 4) {
      break;
    }
    Size += Length;
  }
  return Size;
}

} // namespace

VlanConfig::VlanConfig(Board &B, MnpService &Controller) : Board_(B), Controller_(Controller)
{
  // The thunks get back to this object by casting the protocol pointer to Record, so Protocol has
  // to stay Record's first member.
  Record_.Protocol = {SetThunk, FindThunk, RemoveThunk};
  Record_.Self = this;
}

VlanConfig::~VlanConfig()
{
  for (Vlan &V : Vlans_) {
    if (V.Handle != nullptr) {
      TearDown(V.Handle);
    }
  }
  Vlans_.clear();
}

EFI_STATUS EFIAPI VlanConfig::SetThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Record *>(This)->Self->Set(VlanId, Priority);
}

EFI_STATUS EFIAPI VlanConfig::FindThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *NumberOfVlan,
                                        EFI_VLAN_FIND_DATA **Entries)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Record *>(This)->Self->Find(VlanId, NumberOfVlan, Entries);
}

EFI_STATUS EFIAPI VlanConfig::RemoveThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Record *>(This)->Self->Remove(VlanId);
}

std::u16string VlanConfig::VariableName() const
{
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const EFI_SIMPLE_NETWORK_MODE *Mode = Controller_.Snp()->Mode;
  std::u16string Name;
  for (UINT32 Index = 0; Index < Mode->HwAddressSize; Index++) {
    // High digit first, two per byte, so leading zeros are kept: byte 0x0A gives "0A", and a
    // six-byte address gives twelve characters.
    Name += kDigits[Mode->CurrentAddress.Addr[Index] >> 4];
    Name += kDigits[Mode->CurrentAddress.Addr[Index] & 15];
  }
  return Name;
}

VlanConfig::Vlan *VlanConfig::Named(UINT16 VlanId)
{
  for (Vlan &V : Vlans_) {
    if (V.Id == VlanId) {
      return &V;
    }
  }
  return nullptr;
}

VlanConfig::Vlan *VlanConfig::VlanOn(EFI_HANDLE Handle)
{
  for (Vlan &V : Vlans_) {
    // Entries that were torn down stay listed with a null handle, so without the null test a null
    // argument would match one of them.
    if (Handle != nullptr && V.Handle == Handle) {
      return &V;
    }
  }
  return nullptr;
}

MnpService *VlanConfig::ServiceOn(EFI_HANDLE Handle)
{
  Vlan *V = VlanOn(Handle);
  return V == nullptr ? nullptr : V->Service.get();
}

// Publishes V in three steps: path, service binding, then the child open on the controller. A
// failure undoes the earlier steps and leaves V.Handle null. V must already be in its final place
// in the list, because the database is given the address of V.Path's bytes.
EFI_STATUS VlanConfig::MakeHandle(Vlan &V)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  VOID *Parent = nullptr;
  EFI_STATUS Status = Protocols.HandleProtocol(Controller_.Controller(), &gEfiDevicePathProtocolGuid, &Parent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *ParentBytes = static_cast<const UINT8 *>(Parent);
  // Copies the parent's path without its end node, so that the VLAN node can follow and a new end
  // node close the path.
  V.Path.assign(ParentBytes, ParentBytes + PathBytes(ParentBytes));
  // The id goes low byte first: id 0x0123 makes the node 03 14 06 00 23 01.
  const UINT8 Node[kVlanNodeLength] = {kMessaging, kVlanNode, kVlanNodeLength, 0, UINT8(V.Id & 0xFF), UINT8(V.Id >> 8)};
  V.Path.insert(V.Path.end(), Node, Node + kVlanNodeLength);
  const UINT8 End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  V.Path.insert(V.Path.end(), End, End + 4);

  EFI_HANDLE Handle = nullptr;
  // The null handle asks the database to create a new one. The service binding below then joins
  // that same handle.
  Status =
      Protocols.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, V.Path.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  V.Service = std::make_unique<MnpService>(Controller_, Handle, V.Id, V.Priority);
  Status = Protocols.InstallProtocolInterface(&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                              EFI_NATIVE_INTERFACE, V.Service->ServiceBinding());
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Status)) {
    // The VLAN's handle is a child of the controller.
    Status = Protocols.OpenProtocol(Controller_.Controller(), &gEfiSimpleNetworkProtocolGuid, &Interface,
                                    Controller_.DriverHandle(), Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      Protocols.UninstallProtocolInterface(Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                           V.Service->ServiceBinding());
    }
  }
  if (EFI_ERROR(Status)) {
    Protocols.UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, V.Path.data());
    V.Service.reset();
    return Status;
  }
  // Set only once everything is installed, so VlanOn finds no half-made VLAN.
  V.Handle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS VlanConfig::TearDown(EFI_HANDLE Handle)
{
  Vlan *V = VlanOn(Handle);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  ProtocolDatabase &Protocols = Board_.Protocols();
  // The drivers on the VLAN first: those that manage its handle, then those over its
  // managed network children. One that refuses keeps the VLAN.
  EFI_STATUS Status = Board_.Drivers().DisconnectController(Handle, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (EFI_HANDLE Child : V->Service->ChildHandles()) {
    Status = V->Service->DestroyChild(Child);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = Protocols.UninstallProtocolInterface(Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                V->Service->ServiceBinding());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The child open ends before the path goes, because a handle stops existing when its last
  // protocol is uninstalled. If the path can't be removed, the open and the binding are put back.
  Protocols.CloseProtocol(Controller_.Controller(), &gEfiSimpleNetworkProtocolGuid, Controller_.DriverHandle(), Handle);
  Status = Protocols.UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, V->Path.data());
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    Protocols.OpenProtocol(Controller_.Controller(), &gEfiSimpleNetworkProtocolGuid, &Interface,
                           Controller_.DriverHandle(), Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Protocols.InstallProtocolInterface(&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                       V->Service->ServiceBinding());
    return Status;
  }
  V->Service.reset();
  V->Handle = nullptr;
  return EFI_SUCCESS;
}

// Writes the whole list, not just the change, four bytes per VLAN: id 0x0123 with priority 5
// becomes 23 01 05 00. Restore reads the same layout.
EFI_STATUS VlanConfig::Save()
{
  std::vector<UINT8> Data;
  for (const Vlan &V : Vlans_) {
    const UINT8 Entry[kEntrySize] = {UINT8(V.Id & 0xFF), UINT8(V.Id >> 8), V.Priority, 0};
    Data.insert(Data.end(), Entry, Entry + kEntrySize);
  }
  const std::u16string Name = VariableName();
  const EFI_STATUS Status = Board_.Variables().SetVariable(Name.c_str(), &gEfiVlanConfigProtocolGuid, kAttributes,
                                                           Data.size(), Data.empty() ? nullptr : Data.data());
  // Setting a variable with no data deletes it. When the list is empty and nothing was stored,
  // "not found" is already the wanted result.
  return Data.empty() && Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

void VlanConfig::Restore()
{
  const std::u16string Name = VariableName();
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // Asking with size zero only fetches the length. Any answer but "buffer too small" means there
  // is no list to read.
  if (Board_.Variables().GetVariable(Name.c_str(), &gEfiVlanConfigProtocolGuid, &Attributes, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return;
  }
  std::vector<UINT8> Data(Size);
  if (EFI_ERROR(
          Board_.Variables().GetVariable(Name.c_str(), &gEfiVlanConfigProtocolGuid, &Attributes, &Size, Data.data())) ||
      Size % kEntrySize != 0 || Size / kEntrySize > kMostVlans) {
    return;
  }
  // The whole list or nothing: an entry out of range or twice means it was damaged.
  std::vector<bool> Seen(kMostVlans, false);
  for (size_t At = 0; At < Size; At += kEntrySize) {
    const UINT16 Id = UINT16(Data[At] | (Data[At + 1] << 8));
    // The range test on Id comes before Seen[Id], which keeps the index within the table.
    if (Id == 0 || Id > MAX_VLAN_ID || Data[At + 2] > MAX_VLAN_PRIORITY || Data[At + 3] != 0 || Seen[Id]) {
      return;
    }
    Seen[Id] = true;
  }
  // Handles are made in a second pass, after every entry has been checked, so a bad last entry
  // leaves none behind. A VLAN whose handle can't be made is dropped, and the rest still go ahead.
  for (size_t At = 0; At < Size; At += kEntrySize) {
    Vlan &V = Vlans_.emplace_back();
    V.Id = UINT16(Data[At] | (Data[At + 1] << 8));
    V.Priority = Data[At + 2];
    if (EFI_ERROR(MakeHandle(V))) {
      Vlans_.pop_back();
    }
  }
}

EFI_STATUS VlanConfig::Set(UINT16 VlanId, UINT8 Priority)
{
  // Id 0 only marks a frame's priority (802.1Q): it names no VLAN, and a device for it would
  // stand for the untagged controller again.
  if (VlanId == 0 || VlanId > MAX_VLAN_ID || Priority > MAX_VLAN_PRIORITY) {
    return EFI_INVALID_PARAMETER;
  }
  CallbackLevel Level(Board_.Events());
  Vlan *Known = Named(VlanId);
  if (Known != nullptr) {
    // The list changes first because Save writes from it. A failed write restores the old
    // priority, and the running service is told only after the new one is stored.
    const UINT8 Old = Known->Priority;
    Known->Priority = Priority;
    const EFI_STATUS Status = Save();
    if (EFI_ERROR(Status)) {
      Known->Priority = Old;
      return Status;
    }
    Known->Service->SetPriority(Priority);
    return EFI_SUCCESS;
  }
  Vlan &V = Vlans_.emplace_back();
  V.Id = VlanId;
  V.Priority = Priority;
  EFI_STATUS Status = MakeHandle(V);
  if (EFI_ERROR(Status)) {
    Vlans_.pop_back();
    return Status;
  }
  Status = Save();
  // The entry is dropped only if its handle really went away. Otherwise the live handle would be
  // left pointing at a freed path and service.
  if (EFI_ERROR(Status) && !EFI_ERROR(TearDown(V.Handle))) {
    Vlans_.pop_back();
  }
  return Status;
}

// A null VlanId selects every VLAN. Id 0 passes the check but ends in "not found", since Set and
// Restore never list it.
EFI_STATUS VlanConfig::Find(const UINT16 *VlanId, UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries)
{
  if (NumberOfVlan == nullptr || Entries == nullptr || (VlanId != nullptr && *VlanId > MAX_VLAN_ID)) {
    return EFI_INVALID_PARAMETER;
  }
  *NumberOfVlan = 0;
  *Entries = nullptr;
  std::vector<const Vlan *> Found;
  for (const Vlan &V : Vlans_) {
    if (VlanId == nullptr || V.Id == *VlanId) {
      Found.push_back(&V);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Buffer = nullptr;
  // The array comes from pool memory and passes to the caller, who has to free it.
  const EFI_STATUS Status =
      Board_.Memory().AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_VLAN_FIND_DATA), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *List = static_cast<EFI_VLAN_FIND_DATA *>(Buffer);
  // Clears the fields the loop doesn't fill, so no stale pool bytes reach the caller.
  std::memset(List, 0, Found.size() * sizeof(EFI_VLAN_FIND_DATA));
  for (size_t Index = 0; Index < Found.size(); Index++) {
    List[Index].VlanId = Found[Index]->Id;
    List[Index].Priority = Found[Index]->Priority;
  }
  *NumberOfVlan = UINT16(Found.size());
  *Entries = List;
  return EFI_SUCCESS;
}

EFI_STATUS VlanConfig::Remove(UINT16 VlanId)
{
  if (VlanId > MAX_VLAN_ID) {
    return EFI_INVALID_PARAMETER;
  }
  Vlan *V = Named(VlanId);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  // An entry already torn down has no handle, and only its list entry and stored record remain to
  // be removed. A refused teardown leaves both as they were.
  if (V->Handle != nullptr) {
    const EFI_STATUS Status = TearDown(V->Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The entry goes before Save so that the written list lacks it. Removing the last VLAN therefore
  // deletes the variable.
  Vlans_.remove_if([VlanId](const Vlan &Each) { return Each.Id == VlanId; });
  return Save();
}

} // namespace Host
