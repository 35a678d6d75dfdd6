/*
 * Copies a set of ACPI tables into pages below 4 GiB, links them by address and installs the root
 * pointer as a configuration table. Publish works from the leaves up, since a table can only be
 * summed once it holds the addresses it points at: DSDT and FACS, the FADT, the other tables, the
 * XSDT, then the root pointer. Place records its pages in Runs_, which the destructor frees, also
 * after a publication that failed midway. Status_ carries the outcome, as the constructor returns
 * nothing.
 */
#include "AcpiTablePublisher.h"

#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "Platform.h"

#include <Guid/Acpi.h>

#include <cstdio>
#include <cstring>

namespace Host {

namespace {

// FADT fields the board points.
constexpr size_t kFadtFirmwareCtrl = 36;
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtXFirmwareCtrl = 132;
constexpr size_t kFadtXDsdt = 140;
constexpr size_t kHeaderChecksum = 9;
// The BGRT's image address.
constexpr size_t kBgrtImageAddress = 40;
constexpr size_t kHeaderLength = 36;

// Stores the value little-endian, as ACPI tables hold their numbers: 0x12345678 becomes 78 56 34
// 12. Nothing is bounds-checked, so callers make sure that Offset + 4 lies within Bytes.
void Write32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value)
{
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Offset + Index] = UINT8(Value >> (8 * Index));
  }
}

void Write64(std::vector<UINT8> &Bytes, size_t Offset, UINT64 Value)
{
  Write32(Bytes, Offset, UINT32(Value));
  Write32(Bytes, Offset + 4, UINT32(Value >> 32));
}

// The byte that makes the first Length bytes sum to 0, written at Offset.
void SetChecksum(std::vector<UINT8> &Bytes, size_t Offset, size_t Length)
{
  // The old checksum must not count in the sum. A sum of 0x30 then gives 0xD0, and a sum of 0
  // gives 0x100, which the cast cuts to 0.
  Bytes[Offset] = 0;
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum = UINT8(Sum + Bytes[Index]);
  }
  Bytes[Offset] = UINT8(0x100 - Sum);
}

// The 64-bit field when the FADT holds it (the 32-bit one then 0), else the 32-bit one.
void PointFadtField(std::vector<UINT8> &Fadt, size_t Narrow, size_t Wide, UINT64 Address)
{
  // Each field is judged by itself: a FADT of 140 bytes takes the FACS address in its 64-bit
  // field, which ends there, but the DSDT address in the 32-bit one. Place allocates below 4 GiB,
  // so the narrow cast loses nothing.
  if (Fadt.size() >= Wide + 8) {
    Write32(Fadt, Narrow, 0);
    Write64(Fadt, Wide, Address);
    return;
  }
  Write32(Fadt, Narrow, UINT32(Address));
}

} // namespace

AcpiTablePublisher::AcpiTablePublisher(Board &B, AcpiTableSet Set, When Publish) : Board_(B), Set_(std::move(Set))
{
  if (Publish == When::Now) {
    this->Publish();
    return;
  }
  EFI_BOOT_SERVICES *Bs = Board_.BootServices();
  // The event's context is this object, which therefore has to outlive the event. Status_ stays
  // EFI_NOT_READY unless the setup fails.
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPlatformHasAcpi, this, &Marker_);
  if (!EFI_ERROR(Status)) {
    Status = Bs->RegisterProtocolNotify(&kPlatformHasAcpiGuid, Marker_, &Registration_);
  }
  if (EFI_ERROR(Status)) {
    Status_ = Status;
  }
}

VOID EFIAPI AcpiTablePublisher::OnPlatformHasAcpi(EFI_EVENT Event, VOID *Context)
{
  auto *Self = static_cast<AcpiTablePublisher *>(Context);
  VOID *Marker = nullptr;
  // Published tables are left alone, and a signal without a newly installed marker is ignored.
  // After a failed attempt Rsdp_ is still null, so a later marker tries again.
  if (Self->Rsdp_ != nullptr ||
      EFI_ERROR(Self->Board_.BootServices()->LocateProtocol(&kPlatformHasAcpiGuid, Self->Registration_, &Marker))) {
    return;
  }
  Self->Publish();
  if (EFI_ERROR(Self->Status_)) {
    std::fprintf(stderr, "hostboard: the ACPI tables cannot be published (status 0x%llx)\n", Self->Status_);
  }
}

void AcpiTablePublisher::Publish()
{
  const AcpiTableSet &Set = Set_;
  const UINT64 Dsdt = Set.Dsdt ? Place(Set.Dsdt->Bytes, EfiACPIReclaimMemory) : 0;
  const UINT64 Facs = Set.Facs ? Place(Set.Facs->Bytes, EfiACPIMemoryNVS) : 0;
  // An address of 0 is right for a table the set lacks; for one it has, it means that Place
  // failed.
  if ((Set.Dsdt && Dsdt == 0) || (Set.Facs && Facs == 0)) {
    Status_ = EFI_OUT_OF_RESOURCES;
    return;
  }

  std::vector<UINT64> Entries;
  // The XSDT names the FADT's OEM, so that the FADT's OEM table ID matches it.
  std::vector<UINT8> Oem(kHeaderLength, 0);
  std::memcpy(Oem.data() + 10, "TESSEL", 6);
  std::memcpy(Oem.data() + 16, "TESSELBD", 8);
  Oem[24] = 1;
  if (Set.Fadt) {
    std::vector<UINT8> Fadt = Set.Fadt->Bytes;
    // These 18 bytes are the OEM ID (6), the OEM table ID (8) and the OEM revision (4).
    std::memcpy(Oem.data() + 10, Fadt.data() + 10, 18);
    if (Fadt.size() >= kFadtDsdt + 4) {
      PointFadtField(Fadt, kFadtDsdt, kFadtXDsdt, Dsdt);
    }
    if (Fadt.size() >= kFadtFirmwareCtrl + 4) {
      PointFadtField(Fadt, kFadtFirmwareCtrl, kFadtXFirmwareCtrl, Facs);
    }
    SetChecksum(Fadt, kHeaderChecksum, Fadt.size());
    // A failed Place adds 0 here, which the loop that fills the XSDT catches.
    Entries.push_back(Place(Fadt, EfiACPIReclaimMemory));
  }
  for (const AcpiTable &Table : Set.Others) {
    if (Table.Signature != "BGRT" || Set.BootLogo.empty() || Table.Bytes.size() < kBgrtImageAddress + 8) {
      Entries.push_back(Place(Table.Bytes, EfiACPIReclaimMemory));
      continue;
    }
    // The logo stays in boot-services data, which the operating system may take back.
    const UINT64 Logo = Place(Set.BootLogo, EfiBootServicesData);
    if (Logo == 0) {
      Status_ = EFI_OUT_OF_RESOURCES;
      return;
    }
    std::vector<UINT8> Bgrt = Table.Bytes;
    Write64(Bgrt, kBgrtImageAddress, Logo);
    SetChecksum(Bgrt, kHeaderChecksum, Bgrt.size());
    Entries.push_back(Place(Bgrt, EfiACPIReclaimMemory));
  }

  std::vector<UINT8> Xsdt(kHeaderLength + 8 * Entries.size(), 0);
  std::memcpy(Xsdt.data(), "XSDT", 4);
  Write32(Xsdt, 4, UINT32(Xsdt.size()));
  Xsdt[8] = 1;
  std::memcpy(Xsdt.data() + 10, Oem.data() + 10, 18);
  std::memcpy(Xsdt.data() + 28, "TSLB", 4);
  Write32(Xsdt, 32, 1);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    if (Entries[Index] == 0) {
      Status_ = EFI_OUT_OF_RESOURCES;
      return;
    }
    Write64(Xsdt, kHeaderLength + 8 * Index, Entries[Index]);
  }
  SetChecksum(Xsdt, kHeaderChecksum, Xsdt.size());
  const UINT64 XsdtAddress = Place(Xsdt, EfiACPIReclaimMemory);

  std::vector<UINT8> Rsdp(36, 0);
  std::memcpy(Rsdp.data(), "RSD PTR ", 8);
  std::memcpy(Rsdp.data() + 9, Oem.data() + 10, 6);
  Rsdp[15] = 2;
  Write32(Rsdp, 20, UINT32(Rsdp.size()));
  Write64(Rsdp, 24, XsdtAddress);
  // The first checksum covers the 20 bytes of the ACPI 1.0 structure, the second all 36. The
  // second sum includes byte 8, so the order matters.
  SetChecksum(Rsdp, 8, 20);
  SetChecksum(Rsdp, 32, Rsdp.size());
  const UINT64 RsdpAddress = XsdtAddress != 0 ? Place(Rsdp, EfiACPIReclaimMemory) : 0;
  if (RsdpAddress == 0) {
    Status_ = EFI_OUT_OF_RESOURCES;
    return;
  }
  Rsdp_ = reinterpret_cast<VOID *>(RsdpAddress);
  Status_ = Board_.Platform().InstallConfigurationTable(&gEfiAcpi20TableGuid, Rsdp_);
  if (EFI_ERROR(Status_)) {
    Rsdp_ = nullptr;
  }
}

AcpiTablePublisher::~AcpiTablePublisher()
{
  if (Marker_ != nullptr) {
    Board_.BootServices()->CloseEvent(Marker_);
  }
  // The configuration table must let go of the root pointer before the pages that hold it are
  // freed.
  if (Rsdp_ != nullptr) {
    Board_.Platform().InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr);
  }
  for (const Run &Pages : Runs_) {
    Board_.BootServices()->FreePages(Pages.Address, Pages.Pages);
  }
}

UINT64 AcpiTablePublisher::Place(const std::vector<UINT8> &Bytes, EFI_MEMORY_TYPE Type)
{
  // Rounds up: 4096 bytes take one page, 4097 take two.
  const UINTN Pages = (Bytes.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  if (EFI_ERROR(Board_.BootServices()->AllocatePages(AllocateMaxAddress, Type, Pages == 0 ? 1 : Pages, &Address))) {
    return 0;
  }
  // The tables may be placed from an image's call (the marker's notification): the board holds them.
  Board_.Memory().HandOver(reinterpret_cast<const VOID *>(Address), Board_.Images().BoardImage());
  Runs_.push_back({Address, Pages == 0 ? 1 : Pages});
  std::memcpy(reinterpret_cast<void *>(Address), Bytes.data(), Bytes.size());
  return Address;
}

} // namespace Host
