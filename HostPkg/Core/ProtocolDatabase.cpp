/*
 * Keeps the board's UEFI handles, the interfaces on them and the records of who has each one open,
 * and answers the boot services that work on these. A call enters through a thunk, which asks the
 * board's faults first and then passes it to the current board's database. Handles own their
 * interfaces; the per-GUID entries, the live map and the device path index refer back to them, so
 * installing, uninstalling and destroying must update all of them together. Driver and notify code
 * may call back in, so records are looked up afresh once drivers have been disconnected.
 */
#include "ProtocolDatabase.h"

#include "Board.h"
#include "DriverModel.h"
#include "Events.h"
#include "Faults.h"
#include "Memory.h"
#include "UefiData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Host {

namespace {

// Boot services are plain C functions with no object argument, so a thunk finds its database
// through the board that is current when the call arrives.
ProtocolDatabase &Current()
{
  return Board::Current().Protocols();
}

// Callers' GUIDs may be unaligned or on their stack: always copy.
EFI_GUID CopyGuid(const EFI_GUID *Guid)
{
  EFI_GUID Copy;
  std::memcpy(&Copy, Guid, sizeof(Copy));
  return Copy;
}

// Opens that do not stand in the way of an uninstall; ReleaseInterface drops them unasked. The
// bits are 1, 2 and 4, so the mask is 7, while child-controller, driver and exclusive opens (8,
// 0x10 and 0x20) fall outside it.
constexpr UINT32 kNonDriverOpens =
    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  // The length is stored low byte first and read bytewise, since a node need not be aligned. Bytes
  // 0x0C and 0x01 give 12 + 256 = 268, the node's header included.
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

// The bytes of a path's first instance before its end node. A node shorter than its
// own header ends the walk there.
UINTN InstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  // A bare protocol pointer carries no size, hence SIZE_MAX: the path's own nodes decide where the
  // walk ends.
  return FindDevicePathEnd(Path, SIZE_MAX, true).Offset;
}

// ---------------------------------------------------------------------------------------
// Boot-service entry points

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface)
{
  // The check comes before the database is touched. When it yields a status, that goes straight
  // back, with no state changed and no output written. The other thunks follow the same pattern,
  // each under its own service name.
  if (auto Status = Board::Current().Faults().Check("InstallProtocolInterface")) {
    return *Status;
  }
  return Current().InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface)
{
  if (auto Status = Board::Current().Faults().Check("ReinstallProtocolInterface")) {
    return *Status;
  }
  return Current().ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface)
{
  if (auto Status = Board::Current().Faults().Check("UninstallProtocolInterface")) {
    return *Status;
  }
  return Current().UninstallProtocolInterface(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface)
{
  if (auto Status = Board::Current().Faults().Check("HandleProtocol")) {
    return *Status;
  }
  return Current().HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration)
{
  if (auto Status = Board::Current().Faults().Check("RegisterProtocolNotify")) {
    return *Status;
  }
  return Current().RegisterProtocolNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer)
{
  if (auto Status = Board::Current().Faults().Check("LocateHandle")) {
    return *Status;
  }
  return Current().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device)
{
  if (auto Status = Board::Current().Faults().Check("LocateDevicePath")) {
    return *Status;
  }
  return Current().LocateDevicePath(Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes)
{
  if (auto Status = Board::Current().Faults().Check("OpenProtocol")) {
    return *Status;
  }
  return Current().OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle)
{
  if (auto Status = Board::Current().Faults().Check("CloseProtocol")) {
    return *Status;
  }
  return Current().CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount)
{
  if (auto Status = Board::Current().Faults().Check("OpenProtocolInformation")) {
    return *Status;
  }
  return Current().OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount)
{
  if (auto Status = Board::Current().Faults().Check("ProtocolsPerHandle")) {
    return *Status;
  }
  return Current().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer)
{
  // The database calls its own LocateHandle directly and not through the table, so a fault set for
  // LocateHandle does not strike inside this service.
  if (auto Status = Board::Current().Faults().Check("LocateHandleBuffer")) {
    return *Status;
  }
  return Current().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}

EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
{
  if (auto Status = Board::Current().Faults().Check("LocateProtocol")) {
    return *Status;
  }
  return Current().LocateProtocol(Protocol, Registration, Interface);
}

// The pairs of a variadic call, up to the NULL GUID pointer that ends them.
std::vector<ProtocolDatabase::InterfacePair> ReadPairs(VA_LIST &Args)
{
  // The end is marked by a null GUID alone, with no interface after it. A null interface is an
  // ordinary value: G1, P1, G2, NULL, NULL gives two pairs, the second with a null interface.
  std::vector<ProtocolDatabase::InterfacePair> Pairs;
  while (TRUE) {
    const EFI_GUID *Protocol = VA_ARG(Args, const EFI_GUID *);
    if (Protocol == NULL) {
      return Pairs;
    }
    VOID *Interface = VA_ARG(Args, VOID *);
    Pairs.push_back({Protocol, Interface});
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE *Handle, ...)
{
  // Checked before VA_START, so the early return has no argument list to end. The single installs
  // behind this call go straight to the database and are not checked one by one.
  if (auto Status = Board::Current().Faults().Check("InstallMultipleProtocolInterfaces")) {
    return *Status;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  const auto Pairs = ReadPairs(Args);
  VA_END(Args);
  return Current().InstallMultipleProtocolInterfaces(Handle, Pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...)
{
  if (auto Status = Board::Current().Faults().Check("UninstallMultipleProtocolInterfaces")) {
    return *Status;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  const auto Pairs = ReadPairs(Args);
  VA_END(Args);
  return Current().UninstallMultipleProtocolInterfaces(Handle, Pairs);
}

} // namespace

ProtocolDatabase::ProtocolDatabase(Board &B) : Board_(B) {}

ProtocolDatabase::~ProtocolDatabase() = default;

void ProtocolDatabase::Install(EFI_BOOT_SERVICES &Bs)
{
  // Fills in only the protocol services and leaves the rest of the table alone. The table's header
  // CRC is not recomputed here.
  Bs.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  Bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  Bs.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  Bs.HandleProtocol = HandleProtocolThunk;
  Bs.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  Bs.LocateHandle = LocateHandleThunk;
  Bs.LocateDevicePath = LocateDevicePathThunk;
  Bs.OpenProtocol = OpenProtocolThunk;
  Bs.CloseProtocol = CloseProtocolThunk;
  Bs.OpenProtocolInformation = OpenProtocolInformationThunk;
  Bs.ProtocolsPerHandle = ProtocolsPerHandleThunk;
  Bs.LocateHandleBuffer = LocateHandleBufferThunk;
  Bs.LocateProtocol = LocateProtocolThunk;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
}

// ---------------------------------------------------------------------------------------
// Lookups

ProtocolDatabase::HandleRecord *ProtocolDatabase::FindHandle(EFI_HANDLE Handle) const
{
  if (Handle == NULL) {
    return nullptr;
  }
  // The handle is compared as a value and not dereferenced, so a stale or made-up pointer is
  // merely not found. Code that takes a handle from a caller should come through here first.
  auto It = Live_.find(Handle);
  return It == Live_.end() ? nullptr : It->second;
}

bool ProtocolDatabase::IsValidHandle(EFI_HANDLE Handle) const
{
  return FindHandle(Handle) != nullptr;
}

ProtocolDatabase::ProtocolEntry *ProtocolDatabase::FindEntry(const EFI_GUID &Guid) const
{
  // An entry may exist without any holder, for instance when a notification was registered before
  // the first install, so finding one does not mean that the protocol is present.
  for (const auto &Entry : Entries_) {
    if (SameGuid(Entry->Guid, Guid)) {
      return Entry.get();
    }
  }
  return nullptr;
}

ProtocolDatabase::ProtocolEntry &ProtocolDatabase::EntryFor(const EFI_GUID &Guid)
{
  if (ProtocolEntry *Entry = FindEntry(Guid)) {
    return *Entry;
  }
  // Each entry gets its own heap block, so the pointers to it in interface and notify records stay
  // good when Entries_ grows.
  Entries_.push_back(std::make_unique<ProtocolEntry>(ProtocolEntry{Guid, {}}));
  return *Entries_.back();
}

ProtocolDatabase::InterfaceRecord *ProtocolDatabase::FindInterface(const HandleRecord &Record, const EFI_GUID &Guid)
{
  // The first match is the only one, because InstallProtocolInterface refuses a second interface
  // with the same GUID on a handle.
  for (const auto &Interface : Record.Interfaces) {
    if (SameGuid(Interface->Entry->Guid, Guid)) {
      return Interface.get();
    }
  }
  return nullptr;
}

ProtocolDatabase::NotifyRecord *ProtocolDatabase::FindRegistration(const VOID *Registration) const
{
  // The key is the address of a NotifyRecord. It is looked up in the set before the cast, so that
  // an unknown or outdated key is never dereferenced.
  if (Registration == NULL || !Registrations_.contains(Registration)) {
    return nullptr;
  }
  auto *Notify = static_cast<NotifyRecord *>(const_cast<VOID *>(Registration));
  // A closed event ends its registration; the record goes at the next install.
  return Board_.Events().IsValid(Notify->Event) ? Notify : nullptr;
}

std::vector<ProtocolDatabase::OpenInfo> ProtocolDatabase::OpensOnHandle(EFI_HANDLE Handle) const
{
  std::vector<OpenInfo> Opens;
  const HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return Opens;
  }
  // Gathers copies across all interfaces of the handle, so the caller can close or disconnect
  // while going through the result. An unknown handle gives an empty list.
  for (const auto &Interface : Record->Interfaces) {
    for (const auto &Open : Interface->Opens) {
      Opens.push_back({Open.AgentHandle, Open.ControllerHandle, Open.Attributes});
    }
  }
  return Opens;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &Protocol) const
{
  std::vector<EFI_HANDLE> Found;
  const ProtocolEntry *Entry = FindEntry(Protocol);
  if (Entry == nullptr) {
    return Found;
  }
  Found.reserve(Entry->Holders.size());
  for (UINT64 Sequence : Entry->Holders) {
    // at relies on Holders naming only sequences still in Handles_; DestroyHandle takes a handle
    // out of Holders before it leaves the map.
    Found.push_back(Handles_.at(Sequence).get());
  }
  return Found;
}

// ---------------------------------------------------------------------------------------
// Notifications

void ProtocolDatabase::Notify(ProtocolEntry &Entry, HandleRecord &Record)
{
  // Notify functions may call back into the database, so the events are signalled only
  // after every registration has its new handle.
  std::vector<EFI_EVENT> ToSignal;
  auto &Notifies = Entry.Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end();) {
    NotifyRecord &Notify = **It;
    // A closed event ends its registration.
    if (!Board_.Events().IsValid(Notify.Event)) {
      // The key leaves the set before the record is freed by the erase below, or FindRegistration
      // could accept a pointer to freed memory.
      Registrations_.erase(&Notify);
      It = Notifies.erase(It);
      continue;
    }
    // A handle waits at most once per registration: if it is reinstalled twice before anyone asks,
    // there is still one item. The sequence is compared too, so that an item stands for one
    // particular handle.
    const bool Queued = std::any_of(Notify.News.begin(), Notify.News.end(), [&](const Pending &New) {
      return New.Handle == &Record && New.Sequence == Record.Sequence;
    });
    if (!Queued) {
      Notify.News.push_back({&Record, Record.Sequence});
    }
    // Signalled even when the handle was already queued, since the interface on it may be a
    // different one by now.
    ToSignal.push_back(Notify.Event);
    ++It;
  }
  // Only the local list is used from here on, because a notify function may register, uninstall or
  // close events and so change Notifies.
  for (EFI_EVENT Event : ToSignal) {
    Board_.Events().SignalEvent(Event);
  }
}

std::optional<ProtocolDatabase::Pending> ProtocolDatabase::NextNew(NotifyRecord &Notify, bool Consume)
{
  // Items are checked when they are read, not when a handle goes away. Stale ones at the front are
  // thrown out even on a mere peek; a valid one is removed only with Consume set, so a size query
  // can be repeated and gives the same handle.
  while (!Notify.News.empty()) {
    const Pending New = Notify.News.front();
    const HandleRecord *Record = FindHandle(New.Handle);
    // An item counts only if its handle is live, is the same one that was queued and still carries
    // the protocol.
    if (Record == nullptr || Record->Sequence != New.Sequence ||
        FindInterface(*Record, Notify.Entry->Guid) == nullptr) {
      Notify.News.pop_front();
      continue;
    }
    if (Consume) {
      Notify.News.pop_front();
    }
    return New;
  }
  return std::nullopt;
}

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration)
{
  if (Protocol == NULL || Event == NULL || Registration == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Board_.Events().IsValid(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  // Creates the entry if need be, so a driver can wait for a protocol that nobody has installed
  // yet.
  ProtocolEntry &Entry = EntryFor(CopyGuid(Protocol));
  auto Notify = std::make_unique<NotifyRecord>();
  Notify->Entry = &Entry;
  Notify->Event = Event;
  // The record's address serves as the registration key. Moving the unique_ptr into Notifies
  // leaves the record where it is. Handles that already carry the protocol are not queued; only
  // later installs and reinstalls are.
  Registrations_.insert(Notify.get());
  *Registration = Notify.get();
  Entry.Notifies.push_back(std::move(Notify));
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Install, reinstall, uninstall

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                      EFI_INTERFACE_TYPE InterfaceType, VOID *Interface)
{
  if (Handle == NULL || Protocol == NULL || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID Guid = CopyGuid(Protocol);
  HandleRecord *Record = nullptr;
  if (*Handle != NULL) {
    Record = FindHandle(*Handle);
    // Both refusals, a handle that is not live and a GUID already on it, come before anything is
    // created, so a failed call leaves no new entry or handle.
    if (Record == nullptr || FindInterface(*Record, Guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  ProtocolEntry &Entry = EntryFor(Guid);
  if (Record == nullptr) {
    auto Created = std::make_unique<HandleRecord>();
    // The number is the handle's key in Handles_, Holders and the path index, and it is not given
    // out twice. The handle value that callers see is the record's address.
    Created->Sequence = NextSequence_++;
    Record = Created.get();
    Live_[Record] = Record;
    Handles_[Record->Sequence] = std::move(Created);
  }
  auto Added = std::make_unique<InterfaceRecord>();
  Added->Entry = &Entry;
  Added->Interface = Interface;
  Record->Interfaces.push_back(std::move(Added));
  // Holders must mirror the Interfaces lists: searches by protocol read only Holders and then
  // expect to find the interface on the handle.
  Entry.Holders.insert(Record->Sequence);
  // Must follow the push_back above, as the indexing looks the path up on the record.
  if (SameGuid(Guid, gEfiDevicePathProtocolGuid)) {
    IndexDevicePath(*Record);
  }
  *Handle = Record;
  // Comes last, once the interface, the index and the caller's handle are all in place, because
  // notify functions may run at once and use the database.
  Notify(Entry, *Record);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID &Guid)
{
  // A driver whose Stop succeeded but left its record would be asked again forever.
  std::unordered_set<EFI_HANDLE> Asked;
  while (TRUE) {
    // Looked up afresh in each round: the disconnect below runs driver code, which can remove the
    // interface, the handle or any open record.
    const HandleRecord *Record = FindHandle(Handle);
    const InterfaceRecord *Interface = Record == nullptr ? nullptr : FindInterface(*Record, Guid);
    if (Interface == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Tests the bit and not the whole value, so exclusive driver opens (0x30) are found as well as
    // plain ones (0x10).
    auto Driver = std::find_if(Interface->Opens.begin(), Interface->Opens.end(), [](const OpenRecord &Open) {
      return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    });
    if (Driver == Interface->Opens.end()) {
      return EFI_SUCCESS;
    }
    // Copied out because the iterator may no longer be valid once the driver has been stopped.
    const EFI_HANDLE Agent = Driver->AgentHandle;
    if (!Asked.insert(Agent).second) {
      return EFI_ACCESS_DENIED;
    }
    const EFI_STATUS Status = Board_.Drivers().DisconnectController(Handle, Agent, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

EFI_STATUS ProtocolDatabase::ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface)
{
  // Frees an interface from its users before it is removed or replaced. It changes no interface
  // itself; on success its callers can go ahead, as no open record is left on it.
  EFI_STATUS Status = DisconnectDrivers(Handle, Guid);
  const HandleRecord *Record = FindHandle(Handle);
  InterfaceRecord *Found = Record == nullptr ? nullptr : FindInterface(*Record, Guid);
  // Checked again after the disconnect, since driver code may have removed or replaced the
  // interface in the meantime.
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    // Plain lookups are forgotten only when every driver let go; after a failed disconnect the
    // records stay as they are.
    std::erase_if(Found->Opens, [](const OpenRecord &Open) { return (Open.Attributes & kNonDriverOpens) != 0; });
  }
  // What can remain after a good disconnect is an open by a child controller or an exclusive one.
  // The interface then stays, and the controller is connected again so that drivers already
  // stopped can return.
  if (EFI_ERROR(Status) || !Found->Opens.empty()) {
    Board_.Drivers().ConnectController(Handle, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

void ProtocolDatabase::UnindexDevicePath(HandleRecord &Record)
{
  // Goes by the key saved at filing time and not by the path's present bytes, so the right item is
  // removed even if the path was edited in place or its memory is gone.
  auto Key = PathKeys_.find(Record.Sequence);
  if (Key == PathKeys_.end()) {
    return;
  }
  auto It = PathHolders_.find(Key->second);
  if (It != PathHolders_.end()) {
    It->second.erase(Record.Sequence);
    if (It->second.empty()) {
      PathHolders_.erase(It);
    }
  }
  PathKeys_.erase(Key);
}

void ProtocolDatabase::IndexDevicePath(HandleRecord &Record)
{
  // Any old key goes first, so a handle is filed under one path at most. With no device path left,
  // or a null one, this amounts to a plain removal, which is what Uninstall uses it for.
  UnindexDevicePath(Record);
  const InterfaceRecord *Path = FindInterface(Record, gEfiDevicePathProtocolGuid);
  if (Path == nullptr || Path->Interface == nullptr) {
    return;
  }
  const auto *Bytes = static_cast<const char *>(Path->Interface);
  // A path of only an end node files under its end node.
  const UINTN Size = InstanceSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface));
  // The key is the raw bytes of the first instance without its end node: nodes of 12 and 6 bytes
  // give an 18-byte key. The one-byte key for a bare end node cannot clash with a real path, whose
  // nodes take at least 4 bytes. LocateDevicePath must build its keys in the same way.
  std::string Key = Size == 0 ? std::string(1, char(END_DEVICE_PATH_TYPE)) : std::string(Bytes, Size);
  PathHolders_[Key].insert(Record.Sequence);
  PathKeys_[Record.Sequence] = std::move(Key);
}

void ProtocolDatabase::FreeHandleIfEmpty(EFI_HANDLE Handle)
{
  HandleRecord *Record = FindHandle(Handle);
  // Does nothing for a handle that is already gone or still in use, so it can follow any removal.
  if (Record == nullptr || !Record->Interfaces.empty()) {
    return;
  }
  // Gone like a destroyed handle: no open record elsewhere may still name it.
  DestroyHandle(Handle);
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface,
                                       bool KeepEmptyHandle)
{
  if (Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID Guid = CopyGuid(Protocol);
  const InterfaceRecord *Found = FindInterface(*Record, Guid);
  // The caller must name the very interface that is installed; a matching GUID alone is not
  // enough. This is tested before any driver is disturbed.
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = ReleaseInterface(Handle, Guid, Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The disconnects ran driver code: look the handle up again.
  HandleRecord *Current = FindHandle(Handle);
  if (Current == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Removes the interface and its Holders item in one pass, so the two cannot drift apart.
  std::erase_if(Current->Interfaces, [&](const auto &Each) {
    if (!SameGuid(Each->Entry->Guid, Guid)) {
      return false;
    }
    Each->Entry->Holders.erase(Current->Sequence);
    return true;
  });
  if (SameGuid(Guid, gEfiDevicePathProtocolGuid)) {
    IndexDevicePath(*Current);
  }
  // UninstallMultipleProtocolInterfaces keeps the empty handle for a possible rollback and frees
  // it itself; the other callers let it go with its last interface.
  if (!KeepEmptyHandle) {
    FreeHandleIfEmpty(Handle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface)
{
  return Uninstall(Handle, Protocol, Interface, false);
}

EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                        VOID *NewInterface)
{
  if (Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID Guid = CopyGuid(Protocol);
  const InterfaceRecord *Found = FindInterface(*Record, Guid);
  if (Found == nullptr || Found->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  // Drivers must let go of the old interface before it is swapped. If one refuses, the old
  // interface stays and nobody is notified.
  const EFI_STATUS Status = ReleaseInterface(Handle, Guid, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HandleRecord *Current = FindHandle(Handle);
  InterfaceRecord *Replaced = Current == nullptr ? nullptr : FindInterface(*Current, Guid);
  if (Replaced == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Replaced in place: the handle, its sequence and its Holders item stay as they were, and only
  // the path index may need a refresh.
  Replaced->Interface = NewInterface;
  if (SameGuid(Guid, gEfiDevicePathProtocolGuid)) {
    IndexDevicePath(*Current);
  }
  // Notified after the swap, so that waiting code finds the new interface, and before the drivers
  // are connected again.
  Notify(*Replaced->Entry, *Current);
  // The drivers that were stopped get their chance on the new interface.
  Board_.Drivers().ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, std::span<const InterfacePair> Pairs)
{
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Notifications wait until every interface is in place (or all were undone).
  const EFI_TPL OldTpl = Board_.Events().RaiseTpl(TPL_NOTIFY);
  // Kept for the rollback: a null handle makes the first install create one, and after a failure
  // the caller must get its null back.
  const EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (const InterfacePair &Pair : Pairs) {
    if (Pair.Protocol != NULL && SameGuid(CopyGuid(Pair.Protocol), gEfiDevicePathProtocolGuid) &&
        Pair.Interface != NULL) {
      // A device path that some handle already carries is refused.
      auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pair.Interface);
      EFI_HANDLE Device = nullptr;
      // LocateDevicePath moves Path past the part that matched. Landing on an end node means the
      // whole path is taken; a handle that has only the leading nodes, such as a parent
      // controller, is no conflict. Path is a local copy, so the pair itself is not moved.
      if (!EFI_ERROR(LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, &Device)) &&
          Path->Type == END_DEVICE_PATH_TYPE) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = InstallProtocolInterface(Handle, Pair.Protocol, EFI_NATIVE_INTERFACE, Pair.Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Installed++;
  }
  if (EFI_ERROR(Status)) {
    // Undone in reverse order. If the handle was created by this call, removing its first
    // interface, which comes last here, frees the handle as well.
    while (Installed > 0) {
      Installed--;
      Uninstall(*Handle, Pairs[Installed].Protocol, Pairs[Installed].Interface, false);
    }
    *Handle = Original;
  }
  // Reached on success and on failure alike, as the loop leaves by break; a return in between
  // would keep the TPL raised.
  Board_.Events().RestoreTpl(OldTpl);
  return Status;
}

EFI_STATUS ProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle,
                                                                 std::span<const InterfacePair> Pairs)
{
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle stays until the end, so that a failure can put everything back on it.
  size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const InterfacePair &Pair : Pairs) {
    // Each removal is complete in itself, drivers disconnected and all, so a failure at the third
    // pair leaves two to be put back.
    Status = Uninstall(Handle, Pair.Protocol, Pair.Interface, true);
    if (EFI_ERROR(Status)) {
      break;
    }
    Removed++;
  }
  if (EFI_ERROR(Status)) {
    for (size_t Index = 0; Index < Removed; Index++) {
      // InstallProtocolInterface writes through its handle argument, so it gets a copy. Putting an
      // interface back goes through the normal install and thus notifies its registrations again.
      EFI_HANDLE Same = Handle;
      InstallProtocolInterface(&Same, Pairs[Index].Protocol, EFI_NATIVE_INTERFACE, Pairs[Index].Interface);
    }
    FreeHandleIfEmpty(Handle);
    // Whatever made a pair fail, the caller sees this one status.
    return EFI_INVALID_PARAMETER;
  }
  FreeHandleIfEmpty(Handle);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Opening and closing

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface)
{
  // No agent: the lookup leaves no open record behind.
  return OpenProtocol(Handle, Protocol, Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes)
{
  if (Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A test only asks whether the protocol is there, so Interface may be null for it and is never
  // written.
  const bool Returns = Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (Returns && Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Compares the whole value and not single bits: the only combination accepted is driver plus
  // exclusive, 0x10 + 0x20 = 0x30. Zero or any other mix is refused.
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    // A controller cannot be its own child, hence the extra test that the two handles differ.
    if (!IsValidHandle(AgentHandle) || !IsValidHandle(ControllerHandle) || Handle == ControllerHandle) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsValidHandle(AgentHandle) || !IsValidHandle(ControllerHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsValidHandle(AgentHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }

  const EFI_GUID Guid = CopyGuid(Protocol);
  bool Disconnected = false;
  // Runs at most twice. The second round comes after drivers were disconnected for an exclusive
  // open, and looks everything up again because their code may have changed the handle.
  while (TRUE) {
    HandleRecord *Record = FindHandle(Handle);
    InterfaceRecord *Found = Record == nullptr ? nullptr : FindInterface(*Record, Guid);
    if (Found == nullptr) {
      if (Returns) {
        *Interface = nullptr;
      }
      return EFI_UNSUPPORTED;
    }
    // Hands out the interface together with the status. It serves EFI_ALREADY_STARTED too, so a
    // driver that opens twice still gets its pointer; the access-denied returns leave the caller's
    // pointer alone.
    auto Result = [&](EFI_STATUS Status) {
      if (Returns) {
        *Interface = Found->Interface;
      }
      return Status;
    };

    bool ByDriver = false;
    bool Exclusive = false;
    for (OpenRecord &Open : Found->Opens) {
      // Same agent, same controller and same attributes. An open without an agent never matches,
      // because no record is kept for it.
      const bool Exact =
          Open.AgentHandle == AgentHandle && Open.Attributes == Attributes && Open.ControllerHandle == ControllerHandle;
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        ByDriver = true;
        if (Exact) {
          // A repeated driver open is not counted up but reported, which tells the driver that it
          // already manages this controller.
          return Result(EFI_ALREADY_STARTED);
        }
      }
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
        Exclusive = true;
      } else if (Exact) {
        // A repeated open that is neither driver nor exclusive adds to the count of its record
        // instead of adding another one.
        Open.OpenCount++;
        return Result(EFI_SUCCESS);
      }
    }

    // Only driver and exclusive opens compete with each other. Lookups and child-controller opens
    // skip these tests and succeed even while someone holds the interface exclusively.
    if (Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER && (Exclusive || ByDriver)) {
      return EFI_ACCESS_DENIED;
    }
    if ((Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      // An exclusive holder is not pushed aside, not even by the same agent asking again; only
      // drivers without exclusive access are asked to leave.
      if (Exclusive) {
        return EFI_ACCESS_DENIED;
      }
      if (ByDriver) {
        // Only once: what holds the interface after the disconnect keeps it.
        if (Disconnected || EFI_ERROR(DisconnectDrivers(Handle, Guid))) {
          return EFI_ACCESS_DENIED;
        }
        Disconnected = true;
        // Starts over instead of going on, since Found and the flags describe the state before the
        // disconnect.
        continue;
      }
    }
    // Without an agent there is nobody to close the open later, so no record is kept.
    if (AgentHandle != NULL) {
      Found->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
    }
    return Result(EFI_SUCCESS);
  }
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                           EFI_HANDLE ControllerHandle)
{
  if (Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = FindHandle(Handle);
  // The agent must be a live handle here, although OpenProtocol accepts none for plain lookups:
  // those opens left no record to close.
  if (Record == nullptr || !IsValidHandle(AgentHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ControllerHandle != NULL && !IsValidHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found = FindInterface(*Record, CopyGuid(Protocol));
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Removes every record of this agent and controller, whatever its attributes and open count. One
  // close therefore ends an open that was counted three times.
  const size_t Closed = std::erase_if(Found->Opens, [&](const OpenRecord &Open) {
    return Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle;
  });
  return Closed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                     UINTN *EntryCount)
{
  if (Protocol == NULL || EntryBuffer == NULL || EntryCount == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const InterfaceRecord *Found = FindInterface(*Record, CopyGuid(Protocol));
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Count = Found->Opens.size();
  // A buffer even for no records, so the caller frees what it got in every case.
  VOID *Pool = nullptr;
  // The list is a snapshot in pool memory that belongs to the caller. Later opens and closes do
  // not show in it.
  const EFI_STATUS Status = Board_.Memory().AllocatePool(
      EfiBootServicesData, std::max<UINTN>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Pool);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Pool);
  for (UINTN Index = 0; Index < Count; Index++) {
    const OpenRecord &Open = Found->Opens[Index];
    Entries[Index] = {Open.AgentHandle, Open.ControllerHandle, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                UINTN *ProtocolBufferCount)
{
  if (ProtocolBuffer == NULL || ProtocolBufferCount == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const HandleRecord *Record = FindHandle(Handle);
  // A handle without interfaces can exist for a moment while several are being uninstalled; it is
  // treated like an invalid one.
  if (Record == nullptr || Record->Interfaces.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Count = Record->Interfaces.size();
  VOID *Pool = nullptr;
  if (EFI_ERROR(Board_.Memory().AllocatePool(EfiBootServicesData, Count * sizeof(EFI_GUID *), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Guids = static_cast<EFI_GUID **>(Pool);
  for (UINTN Index = 0; Index < Count; Index++) {
    // Only the array is the caller's to free. The GUIDs it points to are the database's own and
    // must not be changed or freed.
    Guids[Index] = &Record->Interfaces[Index]->Entry->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Searches

std::vector<EFI_HANDLE> ProtocolDatabase::Collect(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                  NotifyRecord *Notify, bool Consume)
{
  // Expects arguments that LocateHandle has already checked: Protocol is read only for ByProtocol,
  // Notify only for ByRegisterNotify.
  std::vector<EFI_HANDLE> Found;
  switch (SearchType) {
  case AllHandles:
    for (const auto &[Sequence, Record] : Handles_) {
      Found.push_back(Record.get());
    }
    break;
  case ByProtocol:
    Found = HandlesWith(CopyGuid(Protocol));
    break;
  case ByRegisterNotify:
    // One new handle at a time.
    if (auto New = NextNew(*Notify, Consume)) {
      Found.push_back(New->Handle);
    }
    break;
  }
  return Found;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *BufferSize, EFI_HANDLE *Buffer)
{
  // A null buffer is fine with a size of zero; that is how a caller asks for the size it needs.
  if (BufferSize == NULL || (*BufferSize > 0 && Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  NotifyRecord *Notify = nullptr;
  switch (SearchType) {
  case AllHandles:
    break;
  case ByRegisterNotify:
    Notify = FindRegistration(SearchKey);
    if (Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case ByProtocol:
    if (Protocol == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  // Only peeks at a registration's queue, so that a call which fails for lack of room does not
  // lose the new handle.
  const auto Found = Collect(SearchType, Protocol, Notify, false);
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  // Three handles of 8 bytes need 24: a 16-byte buffer gets nothing copied and 24 back as the size
  // to try.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Notify != nullptr) {
    // The handle is taken off the queue only now that it is sure to be delivered. No other code
    // ran since the peek, so this removes the same item.
    NextNew(*Notify, true);
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer)
{
  if (NoHandles == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  UINTN Size = 0;
  // With no room offered, any match must answer that the buffer is too small and leave the size in
  // Size. So that is the one good result here, and anything else ends the call.
  EFI_STATUS Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_INVALID_PARAMETER ? Status : EFI_NOT_FOUND;
  }
  VOID *Pool = nullptr;
  if (EFI_ERROR(Board_.Memory().AllocatePool(EfiBootServicesData, Size, &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The second call fills the buffer, and for a registration it is also the one that uses up the
  // new handle. If it fails, the pool goes back at once and the caller keeps the null buffer set
  // above.
  Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, static_cast<EFI_HANDLE *>(Pool));
  if (EFI_ERROR(Status)) {
    Board_.Memory().FreePool(Pool);
    return Status;
  }
  *Buffer = static_cast<EFI_HANDLE *>(Pool);
  *NoHandles = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
{
  if (Protocol == NULL || Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Registration == NULL) {
    // Without a registration, any present holder will do and the first in Holders is taken. An
    // entry with no holders counts as not found, like a missing one.
    const ProtocolEntry *Entry = FindEntry(CopyGuid(Protocol));
    if (Entry == nullptr || Entry->Holders.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = FindInterface(*Handles_.at(*Entry->Holders.begin()), Entry->Guid)->Interface;
    return EFI_SUCCESS;
  }
  NotifyRecord *Notify = FindRegistration(Registration);
  if (Notify == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each call uses up one new handle, so repeated calls step through the arrivals until nothing is
  // found. The registration's own GUID decides which interface is returned; Protocol is only
  // checked for null.
  const auto New = NextNew(*Notify, true);
  if (!New) {
    return EFI_NOT_FOUND;
  }
  *Interface = FindInterface(*FindHandle(New->Handle), Notify->Entry->Guid)->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                              EFI_HANDLE *Device)
{
  if (Protocol == NULL || DevicePath == NULL || *DevicePath == NULL || Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Source = reinterpret_cast<const UINT8 *>(*DevicePath);
  // Only the first instance of a multi-instance path is searched for.
  const UINTN SourceSize = InstanceSize(*DevicePath);
  // The node boundaries of the first instance: a handle's path can only match up to one.
  std::vector<UINTN> &Ends = PathEnds_;
  // Starts with 0, the empty prefix, so that a handle filed under a bare end node can match as a
  // last resort. Nodes of 12, 6 and 8 bytes give 0, 12, 18 and 26. The vector is a member so its
  // storage is reused.
  Ends.assign(1, 0);
  while (Ends.back() < SourceSize) {
    Ends.push_back(Ends.back() + NodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Source + Ends.back())));
  }
  const EFI_GUID Guid = CopyGuid(Protocol);
  EFI_HANDLE Best = nullptr;
  UINTN BestSize = 0;
  // The longest prefix some handle with the protocol carries; of two such handles, the
  // older one.
  for (auto End = Ends.rbegin(); End != Ends.rend() && Best == nullptr; ++End) {
    static constexpr char kEndOnly = char(END_DEVICE_PATH_TYPE);
    const std::string_view Key =
        *End == 0 ? std::string_view(&kEndOnly, 1) : std::string_view(reinterpret_cast<const char *>(Source), *End);
    // Tries the longest prefix first and looks each up directly instead of comparing against every
    // handle. With the ends above and a handle filed under the first 18 bytes, 26 misses and 18
    // hits, and DevicePath moves on by 18 to the third node.
    auto Found = PathHolders_.find(Key);
    if (Found == PathHolders_.end()) {
      continue;
    }
    for (UINT64 Sequence : Found->second) {
      HandleRecord &Candidate = *Handles_.at(Sequence);
      const InterfaceRecord *Path = FindInterface(Candidate, gEfiDevicePathProtocolGuid);
      // The index covers all device paths, so a holder may lack the protocol asked for; the next
      // holder, or a shorter prefix, then gets its turn.
      if (FindInterface(Candidate, Guid) == nullptr || Path == nullptr || Path->Interface == nullptr) {
        continue;
      }
      const auto *Own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface);
      // Filed by the bytes it had when installed: they must still be these.
      if (InstanceSize(Own) != *End || std::memcmp(Source, Own, *End) != 0) {
        continue;
      }
      Best = &Candidate;
      BestSize = *End;
      break;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Source) + BestSize);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The image loader's clean-up

void ProtocolDatabase::CloseOpensByAgent(EFI_HANDLE Agent)
{
  // Drops the agent's records on every handle, whatever their kind, without stopping any driver. A
  // null agent is ignored, as no record carries one.
  if (Agent == NULL) {
    return;
  }
  for (auto &[Sequence, Record] : Handles_) {
    for (auto &Interface : Record->Interfaces) {
      std::erase_if(Interface->Opens, [&](const OpenRecord &Open) { return Open.AgentHandle == Agent; });
    }
  }
}

void ProtocolDatabase::DestroyHandle(EFI_HANDLE Handle)
{
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return;
  }
  // Everything that refers to the record by its sequence is cleared while the record can still be
  // found. This stops no driver and signals nobody; Uninstall disconnects drivers before it gets
  // here.
  for (const auto &Interface : Record->Interfaces) {
    Interface->Entry->Holders.erase(Record->Sequence);
  }
  UnindexDevicePath(*Record);
  Live_.erase(Handle);
  // The record's memory is kept, emptied: a later handle never gets a gone handle's
  // value, which the shell's handle numbers and drivers' saved handles would take for it.
  auto Owned = Handles_.find(Record->Sequence);
  // Emptied before it is retired: its interfaces and their open records go now, and only the bare
  // record stays to keep its address taken.
  Owned->second->Interfaces.clear();
  Retired_.push_back(std::move(Owned->second));
  Handles_.erase(Owned);
  // No record may name a handle that is gone.
  for (auto &[Sequence, Other] : Handles_) {
    for (auto &Interface : Other->Interfaces) {
      std::erase_if(Interface->Opens, [&](const OpenRecord &Open) {
        // A gone handle may have been the agent or the controller of an open on another handle, so
        // both fields are tested. Otherwise that record would block a later uninstall there with
        // no live handle to close it.
        return Open.AgentHandle == Handle || Open.ControllerHandle == Handle;
      });
    }
  }
}

} // namespace Host
