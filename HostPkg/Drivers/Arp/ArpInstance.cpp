/*
 * Implements the functions of a child's EFI_ARP_PROTOCOL. Each call recovers its instance from the
 * protocol pointer, checks the arguments and then works on the cache and the pending resolutions,
 * which belong to the service and are shared by its children. An instance must be configured
 * first: until then the functions other than Configure return EFI_NOT_STARTED. Its station address
 * also fixes the length of the software addresses that callers pass as bare pointers.
 */
#include "ArpInstance.h"

#include "ArpService.h"
#include "Board.h"
#include "CallbackLevel.h"
#include "Clock.h"
#include "Events.h"

#include <cstring>

namespace Host {

namespace {

constexpr size_t kMacSize = 6;
// Protocol types are EtherTypes.
constexpr UINT16 kLowestEtherType = 0x0600;

} // namespace

ArpInstance::ArpInstance(ArpService &Service, EFI_HANDLE Handle) : Service_(Service), Handle_(Handle)
{
  Instance_.Self = this;
  // The initialiser is positional, so the functions must stay in the order of EFI_ARP_PROTOCOL's
  // members.
  Instance_.Protocol = {Configure, Add, Find, Delete, Flush, Request, Cancel};
}

// This must be a pointer handed out by Protocol(), as the cast relies on the record around it.
// Null is passed through, and the callers turn it into EFI_INVALID_PARAMETER.
ArpInstance *ArpInstance::From(EFI_ARP_PROTOCOL *This)
{
  return This == nullptr ? nullptr : reinterpret_cast<Record *>(This)->Self;
}

void ArpInstance::Reset()
{
  // A null target and a null event match every waiter of this instance. Afterwards no pending
  // resolution refers to the instance any more: one it started either passes to another waiting
  // instance or is erased.
  Service_.CancelWaiters(*this, nullptr, nullptr);
  Configured_ = false;
  Station_.clear();
}

// Null data resets the instance. Otherwise the settings are checked and taken over. A configured
// instance may be configured again with the same type and address to change its time-outs and
// retry count; another address gives EFI_ACCESS_DENIED until a call with null data has reset it.
EFI_STATUS EFIAPI ArpInstance::Configure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConfigData == nullptr) {
    {
      // The braces end the raised level before the deferred calls are run.
      CallbackLevel Level(Self->Service_.Owner().Events());
      Self->Reset();
    }
    Self->Service_.RunDeferredCalls();
    return EFI_SUCCESS;
  }
  // Values below 0x0600 in an Ethernet type field are frame lengths, so they cannot name a
  // protocol.
  if (ConfigData->StationAddress == nullptr || ConfigData->SwAddressLength == 0 ||
      ConfigData->SwAddressType < kLowestEtherType) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Address = static_cast<const UINT8 *>(ConfigData->StationAddress);
  // Copies the address, so the caller's buffer is not needed after the call.
  std::vector<UINT8> Station(Address, Address + ConfigData->SwAddressLength);
  CallbackLevel Level(Self->Service_.Owner().Events());
  // A configured instance changes its address only through a reset.
  if (Self->Configured_ && (Self->SwAddressType_ != ConfigData->SwAddressType || Self->Station_ != Station)) {
    return EFI_ACCESS_DENIED;
  }
  Self->SwAddressType_ = ConfigData->SwAddressType;
  Self->Station_ = std::move(Station);
  Self->EntryTimeOut_ = ConfigData->EntryTimeOut != 0 ? ConfigData->EntryTimeOut : ArpService::kDefaultEntryTimeOut;
  Self->RetryCount_ = ConfigData->RetryCount != 0 ? ConfigData->RetryCount : ArpService::kDefaultRetryCount;
  Self->RetryTimeOut_ = ConfigData->RetryTimeOut != 0 ? ConfigData->RetryTimeOut : ArpService::kDefaultRetryTimeOut;
  Self->Configured_ = true;
  return EFI_SUCCESS;
}

// Adds an entry to the shared cache. A normal entry needs both addresses, a deny entry exactly one
// of them: it blocks either a software address or a hardware address. Without Overwrite an entry
// for the same address makes the call fail with EFI_ACCESS_DENIED and leaves the cache unchanged.
EFI_STATUS EFIAPI ArpInstance::Add(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                   VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr || (TargetSwAddress == nullptr && TargetHwAddress == nullptr) ||
      (!DenyFlag && (TargetSwAddress == nullptr || TargetHwAddress == nullptr)) ||
      (DenyFlag && TargetSwAddress != nullptr && TargetHwAddress != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  ArpService::Entry NewEntry;
  NewEntry.SwType = Self->SwAddressType_;
  NewEntry.Deny = DenyFlag;
  // A time-out of 0 makes the entry static: it does not expire, Flush spares it and received
  // packets do not change it.
  NewEntry.Static = TimeoutValue == 0;
  NewEntry.Lifetime = TimeoutValue;
  if (TargetSwAddress != nullptr) {
    const auto *Sw = static_cast<const UINT8 *>(TargetSwAddress);
    // The caller gives no length; as many bytes are read as the station address has.
    NewEntry.Sw.assign(Sw, Sw + Self->Station_.size());
  }
  if (TargetHwAddress != nullptr) {
    std::memcpy(NewEntry.Hw.data(), TargetHwAddress, kMacSize);
  }
  {
    CallbackLevel Level(Self->Service_.Owner().Events());
    NewEntry.Expires = NewEntry.Static ? 0 : Self->Service_.Owner().Clock().Now() + TimeoutValue;
    for (const ArpService::Entry &Known : Self->Service_.Cache()) {
      // Entries are the same if type and software address match. An entry with only a hardware
      // address is compared just with others of that kind, so denying a hardware address does not
      // collide with a normal entry that holds it.
      const bool Same = !NewEntry.Sw.empty() ? Known.SwType == NewEntry.SwType && Known.Sw == NewEntry.Sw
                                             : Known.Sw.empty() && Known.Hw == NewEntry.Hw;
      if (Same && !Overwrite) {
        return EFI_ACCESS_DENIED;
      }
    }
    // Learn also completes a resolution waiting for this address, which signals events; hence the
    // deferred calls below, once the level is restored.
    Self->Service_.Learn(std::move(NewEntry));
  }
  Self->Service_.RunDeferredCalls();
  return EFI_SUCCESS;
}

// Lists the cache entries of the instance's protocol type and address length, all of them if
// AddressBuffer is null. Entries that hold only a hardware address have an empty software address
// and so are not listed. With Entries null the call only reports the count and entry length, and
// refreshes if asked.
EFI_STATUS EFIAPI ArpInstance::Find(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                    UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                    BOOLEAN Refresh)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr || (Entries != nullptr && (EntryLength == nullptr || EntryCount == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  const size_t SwLength = Self->Station_.size();
  const auto *Address = static_cast<const UINT8 *>(AddressBuffer);
  const UINT64 Now = Self->Service_.Owner().Clock().Now();
  std::vector<ArpService::Entry *> Found;
  for (ArpService::Entry &Known : Self->Service_.Cache()) {
    if (Known.SwType != Self->SwAddressType_ || Known.Sw.size() != SwLength) {
      continue;
    }
    if (Address != nullptr && (BySwAddress ? std::memcmp(Known.Sw.data(), Address, SwLength) != 0
                                           : std::memcmp(Known.Hw.data(), Address, kMacSize) != 0)) {
      continue;
    }
    Found.push_back(&Known);
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // Each record is the header followed by the software and the hardware address. With four-byte
  // addresses that is 12 + 4 + 6 = 22 bytes, so three entries take 66.
  const UINT32 Length = UINT32(sizeof(EFI_ARP_FIND_DATA) + SwLength + kMacSize);
  if (EntryLength != nullptr) {
    *EntryLength = Length;
  }
  if (EntryCount != nullptr) {
    *EntryCount = UINT32(Found.size());
  }
  // Restarts the lifetime of the entries found; static ones have none. This comes before the
  // allocation, so it holds even if that fails.
  if (Refresh) {
    for (ArpService::Entry *Known : Found) {
      if (!Known->Static) {
        Known->Expires = Now + Known->Lifetime;
      }
    }
  }
  if (Entries == nullptr) {
    return EFI_SUCCESS;
  }
  // The buffer comes from pool memory and passes to the caller, who has to free it.
  UINT8 *Buffer = nullptr;
  if (EFI_ERROR(Self->Service_.Owner().BootServices()->AllocatePool(EfiBootServicesData, Length * Found.size(),
                                                                    reinterpret_cast<VOID **>(&Buffer)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Next = Buffer;
  for (const ArpService::Entry *Known : Found) {
    // Built in a local and copied, because records of 22 bytes leave the following headers
    // unaligned.
    EFI_ARP_FIND_DATA Header{};
    Header.Size = Length;
    Header.DenyFlag = Known->Deny;
    Header.StaticFlag = Known->Static;
    Header.HwAddressType = 1;
    Header.SwAddressType = Known->SwType;
    Header.SwAddressLength = UINT8(SwLength);
    Header.HwAddressLength = UINT8(kMacSize);
    std::memcpy(Next, &Header, sizeof(Header));
    std::memcpy(Next + sizeof(Header), Known->Sw.data(), SwLength);
    std::memcpy(Next + sizeof(Header) + SwLength, Known->Hw.data(), kMacSize);
    Next += Length;
  }
  *Entries = reinterpret_cast<EFI_ARP_FIND_DATA *>(Buffer);
  return EFI_SUCCESS;
}

// Removes matching entries, static ones included. A null address empties the whole shared cache,
// whatever protocol type or instance the entries came from. A hardware address is matched without
// regard to the type.
EFI_STATUS EFIAPI ArpInstance::Delete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  const size_t SwLength = Self->Station_.size();
  const auto *Address = static_cast<const UINT8 *>(AddressBuffer);
  const UINT16 Type = Self->SwAddressType_;
  const size_t Removed = Self->Service_.Cache().remove_if([&](const ArpService::Entry &Known) {
    if (Address == nullptr) {
      return true;
    }
    if (BySwAddress) {
      return Known.SwType == Type && Known.Sw.size() == SwLength &&
             std::memcmp(Known.Sw.data(), Address, SwLength) == 0;
    }
    return std::memcmp(Known.Hw.data(), Address, kMacSize) == 0;
  });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Removes the entries that are not static, also those other instances use, and returns
// EFI_NOT_FOUND if there were none.
EFI_STATUS EFIAPI ArpInstance::Flush(EFI_ARP_PROTOCOL *This)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  CallbackLevel Level(Self->Service_.Owner().Events());
  const size_t Removed = Self->Service_.Cache().remove_if([](const ArpService::Entry &Known) { return !Known.Static; });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Answers from the cache if it can, without signalling the event. On a miss it returns
// EFI_NOT_READY and the service writes the address later, so TargetHwAddress must stay valid until
// ResolvedEvent is signalled or the request is cancelled.
EFI_STATUS EFIAPI ArpInstance::Request(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                       VOID *TargetHwAddress)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr || TargetHwAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  auto *Out = static_cast<UINT8 *>(TargetHwAddress);
  if (TargetSwAddress == nullptr) {
    // No target address means broadcast, which needs no lookup.
    std::memset(Out, 0xFF, kMacSize);
    return EFI_SUCCESS;
  }
  const auto *Sw = static_cast<const UINT8 *>(TargetSwAddress);
  const size_t SwLength = Self->Station_.size();
  CallbackLevel Level(Self->Service_.Owner().Events());
  if (const ArpService::Entry *Known = Self->Service_.FindEntry(Self->SwAddressType_, Sw, SwLength)) {
    if (Known->Deny) {
      return EFI_ACCESS_DENIED;
    }
    std::memcpy(Out, Known->Hw.data(), kMacSize);
    return EFI_SUCCESS;
  }
  return Self->Service_.Resolve(*Self, std::vector<UINT8>(Sw, Sw + SwLength), ResolvedEvent, Out);
}

// Drops this instance's matching requests; a null address or event matches any. Their events are
// signalled but their address buffers are not written, so a signal alone does not prove that an
// address was resolved.
EFI_STATUS EFIAPI ArpInstance::Cancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent)
{
  ArpInstance *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Configured_) {
    return EFI_NOT_STARTED;
  }
  bool Found = false;
  {
    CallbackLevel Level(Self->Service_.Owner().Events());
    Found = Self->Service_.CancelWaiters(*Self, static_cast<const UINT8 *>(TargetSwAddress), ResolvedEvent);
  }
  // What the signalled events' notifies queued has run when Cancel returns.
  Self->Service_.RunDeferredCalls();
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

} // namespace Host
