/*
 * Copies a checked SMBIOS table into firmware memory and makes it known to the system. The
 * constructor does all the work through Publish: it allocates pages, copies the structures, gives
 * each memory-mapped log its own area, builds the entry points and then installs configuration
 * tables and protocol. Failures do not throw but stay in Status_, which callers must read. GetNext
 * later walks the published copy, and the destructor withdraws everything before it frees the
 * pages.
 */
#include "SmbiosTablePublisher.h"

#include "Board.h"
#include "Platform.h"
#include "ProtocolDatabase.h"

#include <Guid/SmBios.h>

#include <cstring>

namespace Host {

namespace {

// Both entry points and the table share one allocation: 0x1F bytes at 0, 0x18 bytes at 0x20, and
// the structures from 0x40 on.
constexpr size_t kEntryPointOffset = 0;
constexpr size_t kEntryPoint3Offset = 0x20;
constexpr size_t kTableOffset = 0x40;
constexpr size_t kLogAreaLength = 4;
constexpr size_t kLogAccessMethodAddress = 16;

UINT8 Checksum(const UINT8 *Bytes, size_t Length)
{
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum = UINT8(Sum + Bytes[Index]);
  }
  // The checksum field must still be zero when this runs. A sum of 0xF0 gives 0x10, and a sum of 0
  // wraps back to 0.
  return UINT8(0x100 - Sum);
}

// The end of the structure at Offset of a checked table.
size_t StructureEnd(const UINT8 *Table, size_t Size, size_t Offset)
{
  size_t End = Offset + Table[Offset + 1];
  while (End + 1 < Size && (Table[End] != 0 || Table[End + 1] != 0)) {
    End++;
  }
  return End + 2;
}

} // namespace

SmbiosTablePublisher::SmbiosTablePublisher(Board &B, SmbiosTableFile Table) : Board_(B), File_(std::move(Table))
{
  Publish();
}

void SmbiosTablePublisher::Publish()
{
  const UINT64 Base = Allocate(kTableOffset + File_.Table.size());
  if (Base == 0) {
    Status_ = EFI_OUT_OF_RESOURCES;
    return;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(Base);
  Table_ = Bytes + kTableOffset;
  std::memcpy(Table_, File_.Table.data(), File_.Table.size());
  // Patches log addresses in the published copy only; File_.Table keeps those of the dump.
  if (!PlaceEventLogs(Table_)) {
    Status_ = EFI_OUT_OF_RESOURCES;
    return;
  }
  const UINT64 TableAddress = Base + kTableOffset;

  // TableLength has 16 bits, so a larger table gets no 2.x entry point.
  if (File_.Table.size() <= 0xFFFF) {
    SMBIOS_TABLE_ENTRY_POINT Entry = {};
    std::memcpy(Entry.AnchorString, "_SM_", 4);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = File_.MajorVersion;
    Entry.MinorVersion = File_.MinorVersion;
    Entry.MaxStructureSize = File_.LargestStructure;
    std::memcpy(Entry.IntermediateAnchorString, "_DMI_", 5);
    Entry.TableLength = UINT16(File_.Table.size());
    // The cast loses nothing, since Allocate stays below 4 GiB.
    Entry.TableAddress = UINT32(TableAddress);
    Entry.NumberOfSmbiosStructures = File_.StructureCount;
    // One digit per nibble: version 3.2 becomes 0x32.
    Entry.SmbiosBcdRevision = UINT8(((File_.MajorVersion & 0xF) << 4) | (File_.MinorVersion & 0xF));
    auto *Raw = reinterpret_cast<UINT8 *>(&Entry);
    // The inner checksum has to come first because the outer one covers it too.
    Entry.IntermediateChecksum = Checksum(Raw + 16, 15);
    Entry.EntryPointStructureChecksum = Checksum(Raw, sizeof(Entry));
    std::memcpy(Bytes + kEntryPointOffset, &Entry, sizeof(Entry));
    EntryPoint_ = Bytes + kEntryPointOffset;
  }
  if (File_.MajorVersion >= 3 || File_.Has3xEntryPoint) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry = {};
    std::memcpy(Entry.AnchorString, "_SM3_", 5);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = File_.MajorVersion;
    Entry.MinorVersion = File_.MinorVersion;
    Entry.DocRev = File_.DocRev;
    Entry.EntryPointRevision = 1;
    Entry.TableMaximumSize = UINT32(File_.Table.size());
    Entry.TableAddress = TableAddress;
    Entry.EntryPointStructureChecksum = Checksum(reinterpret_cast<UINT8 *>(&Entry), sizeof(Entry));
    std::memcpy(Bytes + kEntryPoint3Offset, &Entry, sizeof(Entry));
    EntryPoint3_ = Bytes + kEntryPoint3Offset;
  }

  Platform &P = Board_.Platform();
  Status_ = EFI_SUCCESS;
  if (EntryPoint_ != nullptr) {
    Status_ = P.InstallConfigurationTable(&gEfiSmbiosTableGuid, EntryPoint_);
  }
  if (!EFI_ERROR(Status_) && EntryPoint3_ != nullptr) {
    Status_ = P.InstallConfigurationTable(&gEfiSmbios3TableGuid, EntryPoint3_);
  }
  if (EFI_ERROR(Status_)) {
    return;
  }
  // The protocol is filled in and installed last, when the records that GetNext hands out are
  // complete.
  Instance_.Protocol = {Add, UpdateString, Remove, GetNext, File_.MajorVersion, File_.MinorVersion};
  Instance_.Publisher = this;
  Status_ = Board_.Protocols().InstallProtocolInterface(&Handle_, &gEfiSmbiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &Instance_.Protocol);
}

bool SmbiosTablePublisher::PlaceEventLogs(UINT8 *Table)
{
  bool First = true;
  for (size_t Offset : MemoryMappedLogs(File_.Table)) {
    const size_t AreaLength =
        size_t(Table[Offset + kLogAreaLength]) | (size_t(Table[Offset + kLogAreaLength + 1]) << 8);
    // Each area is a separate allocation, so a failure here can leave earlier ones behind; they
    // are in Runs_ and go with the destructor.
    const UINT64 Area = Allocate(AreaLength);
    if (Area == 0) {
      return false;
    }
    // An empty log: every byte erased, so the first record reads as the end of the log.
    std::memset(reinterpret_cast<void *>(Area), 0xFF, AreaLength);
    // The log must not be longer than AreaLength. ReadSmbiosTableFile checks it against this same
    // first area; code that fills EventLog by other means has to keep that rule.
    if (First && !File_.EventLog.empty()) {
      std::memcpy(reinterpret_cast<void *>(Area), File_.EventLog.data(), File_.EventLog.size());
    }
    First = false;
    for (size_t Index = 0; Index < 4; Index++) {
      // Stored lowest byte first: 0x7F001000 is written as 00 10 00 7F. Four bytes suffice for an
      // address below 4 GiB.
      Table[Offset + kLogAccessMethodAddress + Index] = UINT8(Area >> (8 * Index));
    }
  }
  return true;
}

// Protocol and configuration tables go before the pages, as they point into them; the other order
// would leave the system with pointers to freed memory.
SmbiosTablePublisher::~SmbiosTablePublisher()
{
  if (Handle_ != nullptr) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiSmbiosProtocolGuid, &Instance_.Protocol);
  }
  if (EntryPoint_ != nullptr) {
    Board_.Platform().InstallConfigurationTable(&gEfiSmbiosTableGuid, nullptr);
  }
  if (EntryPoint3_ != nullptr) {
    Board_.Platform().InstallConfigurationTable(&gEfiSmbios3TableGuid, nullptr);
  }
  for (const Run &Pages : Runs_) {
    Board_.BootServices()->FreePages(Pages.Address, Pages.Pages);
  }
}

UINT64 SmbiosTablePublisher::Allocate(size_t Bytes)
{
  // Rounds up to whole pages, so 0x1001 bytes take two 4 KiB pages. A length of zero still gets a
  // page and thus an address of its own.
  const UINTN Pages = Bytes == 0 ? 1 : (Bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  // On input this is the highest address allowed, on success the start of the pages.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  if (EFI_ERROR(Board_.BootServices()->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address))) {
    return 0;
  }
  // Recorded at once, so the destructor frees these pages even if a later step of Publish fails.
  Runs_.push_back({Address, Pages});
  std::memset(reinterpret_cast<void *>(Address), 0, Pages * EFI_PAGE_SIZE);
  return Address;
}

EFI_STATUS EFIAPI SmbiosTablePublisher::Add(const EFI_SMBIOS_PROTOCOL *, EFI_HANDLE, EFI_SMBIOS_HANDLE *,
                                            EFI_SMBIOS_TABLE_HEADER *)
{
  // The board's table is fixed once published.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosTablePublisher::UpdateString(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosTablePublisher::Remove(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosTablePublisher::GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle)
{
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast works only while Protocol stays the first member of Instance.
  const SmbiosTablePublisher &Self = *reinterpret_cast<const Instance *>(This)->Publisher;
  const size_t Size = Self.File_.Table.size();
  // Past the record of the handle given, or from the first for the reserved handle.
  bool Started = *SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED;
  for (size_t Offset = 0; Offset + sizeof(SMBIOS_STRUCTURE) <= Size; Offset = StructureEnd(Self.Table_, Size, Offset)) {
    auto *Header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Self.Table_ + Offset);
    // The handle is the walk's only state, so each call scans again from offset 0 up to the record
    // returned last. The type filter comes after this test, so the starting handle may belong to a
    // record of another type.
    if (!Started) {
      Started = Header->Handle == *SmbiosHandle;
      continue;
    }
    if (Type != nullptr && Header->Type != *Type) {
      continue;
    }
    *SmbiosHandle = Header->Handle;
    *Record = Header;
    if (ProducerHandle != nullptr) {
      *ProducerHandle = nullptr;
    }
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  // With the handle back at the reserved value, the next call starts again from the first record.
  return EFI_NOT_FOUND;
}

} // namespace Host
