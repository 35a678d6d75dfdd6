// The configuration tables of the system table and the HOB list among them.
#include "Platform.h"

#include "Board.h"
#include "Events.h"
#include "Images.h"
#include "Memory.h"
#include "UefiData.h"

#include <Guid/HobList.h>
#include <Pi/PiHob.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Host {

namespace {

constexpr UINTN kHobAlignment = 8;
// HobLength is a 16-bit field and AddGuidHob's entries are rounded up to 8, so a length above this
// would no longer fit after rounding.
constexpr UINTN kMaxHobLength = 0xFFF8; // the largest 8-byte aligned 16-bit length

} // namespace

// Configuration tables

void Platform::PublishTables()
{
  // The system table points straight into the vector's storage, which an insert may move. This has
  // to run after every change to Tables_, with the CRC last because it covers the two fields set
  // here.
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  St->NumberOfTableEntries = Tables_.size();
  St->ConfigurationTable = Tables_.empty() ? nullptr : Tables_.data();
  Board_.UpdateSystemTableCrc();
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table)
{
  if (Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(Tables_.begin(), Tables_.end(),
                         [Guid](const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid(Entry.VendorGuid, *Guid); });
  // A null table means removal, and only removal can fail for a missing GUID; otherwise the GUID's
  // entry is replaced or added, so a GUID appears at most once.
  if (Table == NULL) {
    if (It == Tables_.end()) {
      return EFI_NOT_FOUND;
    }
    Tables_.erase(It);
  } else if (It != Tables_.end()) {
    It->VendorTable = Table;
  } else {
    Tables_.push_back({*Guid, Table});
  }
  // A table in pool memory outlives the image that installed it: the board holds it.
  if (Table != NULL) {
    Board_.Memory().HandOver(Table, Board_.Images().BoardImage());
  }
  // Published before the group is signalled, so that a notify function already sees the new table.
  PublishTables();
  // Whoever waits on the table's GUID as an event group learns of the change.
  Board_.Events().SignalGroup(*Guid);
  return EFI_SUCCESS;
}

VOID *Platform::FindConfigurationTable(const EFI_GUID &Guid) const
{
  for (const EFI_CONFIGURATION_TABLE &Entry : Tables_) {
    if (SameGuid(Entry.VendorGuid, Guid)) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

// HOB list

void Platform::AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size)
{
  // The GUID HOB header takes 24 bytes, so the most data that fits is 65528 - 24 = 65504 bytes.
  if (Size > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE) || (Data == nullptr && Size != 0)) {
    std::fprintf(stderr, "hostboard: a GUID HOB of %zu bytes does not fit the HOB list; dropped\n", Size);
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  GuidHobs_.push_back({Guid, std::vector<UINT8>(Bytes, Bytes + Size)});
  // The whole list is rebuilt for each added HOB. If that fails, the new entry is dropped again,
  // so GuidHobs_ keeps matching the list that is still published.
  if (!BuildHobList()) {
    GuidHobs_.pop_back();
  }
}

const VOID *Platform::HobList() const
{
  return FindConfigurationTable(gEfiHobListGuid);
}

bool Platform::BuildHobList()
{
  // Adds up exactly what the loop below writes: handoff HOB, padded GUID HOBs and end marker. Both
  // places must use the same rounding, or the cursor would run past the pages.
  UINTN Size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const GuidHob &Hob : GuidHobs_) {
    Size += ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Hob.Data.size(), kHobAlignment);
  }
  const UINTN Pages = (Size + Memory::kPageSize - 1) / Memory::kPageSize;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = Board_.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: no pages for the HOB list; it keeps its old contents\n");
    return false;
  }
  UINT8 *List = reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(Address));
  // Clears the padding after each HOB's data as well as the header fields that are not set below.
  std::memset(List, 0, Pages * Memory::kPageSize);

  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff->EfiMemoryBottom = Memory::kHeapBase;
  Handoff->EfiMemoryTop = Memory::kHeapBase + Memory::kHeapSize;
  Handoff->EfiFreeMemoryBottom = Memory::kHeapBase;
  Handoff->EfiFreeMemoryTop = Memory::kHeapBase + Memory::kHeapSize;
  UINT8 *Cursor = List + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);

  for (const GuidHob &Hob : GuidHobs_) {
    // The recorded length includes the padding, so a walk lands on the next header: 5 data bytes
    // give 24 + 5 = 29, rounded up to 32.
    const UINTN Length = ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Hob.Data.size(), kHobAlignment);
    auto *Header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
    Header->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    Header->Header.HobLength = static_cast<UINT16>(Length);
    Header->Name = Hob.Guid;
    if (!Hob.Data.empty()) {
      std::memcpy(Cursor + sizeof(EFI_HOB_GUID_TYPE), Hob.Data.data(), Hob.Data.size());
    }
    Cursor += Length;
  }

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  Handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(Cursor);

  // The new list is published before the old pages are freed, so the table never points at freed
  // memory. HobPages_ is 0 only until the first list is built.
  InstallConfigurationTable(&gEfiHobListGuid, List);
  if (HobPages_ != 0) {
    Board_.Memory().FreePages(HobPages_, HobPageCount_);
  }
  HobPages_ = Address;
  HobPageCount_ = Pages;
  return true;
}

} // namespace Host
