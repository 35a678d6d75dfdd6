// Fuzz target: any bytes as the tables of an ACPI walk. The input is cut at each
// "\n--\n" into tables; each lands at the end of pages of its own (the page after it
// free, so that a read past a table's memory is caught), and an XSDT naming them in
// order is published behind a root pointer. The walk runs in each report mode and must
// free what it allocated; it reads nothing outside the tables' memory.
#include "FuzzBoard.h"

#include <Uefi.h>
#include <Guid/Acpi.h>
#include <Library/UefiBootServicesTableLib.h>

#include "../../ShellPkg/Library/UefiShellAcpiViewCommandLib/AcpiView.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "AcpiTableFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x10000;
constexpr EFI_GUID kFuzzImageGuid = {0x6B0E4D21, 0x93A5, 0x4C7F, {0xA8, 0x1E, 0x52, 0x3D, 0x0C, 0x94, 0xB7, 0x6A}};

EFI_STATUS EFIAPI DropString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DropAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_SUCCESS;
}

struct Pages {
  EFI_PHYSICAL_ADDRESS Address;
  UINTN Count;
};

UINT64 Place(std::vector<Pages> &Runs, const UINT8 *Bytes, size_t Size)
{
  const UINTN Count = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE + (Size == 0 ? 1 : 0);
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  Require(gBS->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, Count + 1, &Address) == EFI_SUCCESS);
  Require(gBS->FreePages(Address + Count * EFI_PAGE_SIZE, 1) == EFI_SUCCESS);
  Runs.push_back({Address, Count});
  const UINT64 Start = Address + Count * EFI_PAGE_SIZE - Size;
  std::memcpy(reinterpret_cast<void *>(Start), Bytes, Size);
  return Start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Host::Fuzz::FuzzBoard Fuzz({"acpi-table-fuzz", kFuzzImageGuid, false});
  static EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Console{};
  if (Size > kMaxInput) {
    return 0;
  }
  Console.OutputString = DropString;
  Console.SetAttribute = DropAttribute;
  Console.Mode = &Mode;
  gST->ConOut = &Console;
  ResetTableParsers();
  Require(AddBuiltInParsers() == EFI_SUCCESS);

  std::vector<Pages> Runs;
  std::vector<UINT64> Entries;
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  for (size_t Start = 0; Start <= Input.size();) {
    size_t End = Input.find("\n--\n", Start);
    if (End == std::string::npos) {
      End = Input.size();
    }
    Entries.push_back(Place(Runs, Data + Start, End - Start));
    Start = End + 4;
  }
  std::vector<UINT8> Xsdt(36 + 8 * Entries.size(), 0);
  std::memcpy(Xsdt.data(), "XSDT", 4);
  const UINT32 XsdtLength = UINT32(Xsdt.size());
  std::memcpy(Xsdt.data() + 4, &XsdtLength, 4);
  std::memcpy(Xsdt.data() + 36, Entries.data(), 8 * Entries.size());
  const UINT64 XsdtAddress = Place(Runs, Xsdt.data(), Xsdt.size());
  UINT8 Rsdp[36] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '};
  Rsdp[15] = 2;
  Rsdp[20] = 36;
  std::memcpy(Rsdp + 24, &XsdtAddress, 8);
  const UINT64 RsdpAddress = Place(Runs, Rsdp, sizeof(Rsdp));
  Require(gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, reinterpret_cast<VOID *>(RsdpAddress)) == EFI_SUCCESS);

  const size_t Before = Fuzz.PoolBlocks();
  constexpr ACPI_REPORT_MODE kModes[] = {ACPI_REPORT_EVERYTHING, ACPI_REPORT_TABLE_LIST, ACPI_REPORT_ONE_TABLE};
  for (ACPI_REPORT_MODE ReportMode : kModes) {
    ResetAcpiViewSettings();
    SetMandatoryValidation(TRUE);
    SetMandatorySpecVersion(2);
    SetReportMode(ReportMode);
    if (ReportMode == ACPI_REPORT_ONE_TABLE && Size >= 4) {
      const CHAR16 Name[5] = {CHAR16(Data[0]), CHAR16(Data[1]), CHAR16(Data[2]), CHAR16(Data[3]), 0};
      SelectTableByName(Name);
    }
    Require(WalkAcpiTables(gST) == EFI_SUCCESS);
  }
  Require(Fuzz.PoolBlocks() == Before);

  Require(gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr) == EFI_SUCCESS);
  for (const Pages &Run : Runs) {
    Require(gBS->FreePages(Run.Address, Run.Count) == EFI_SUCCESS);
  }
  return 0;
}
