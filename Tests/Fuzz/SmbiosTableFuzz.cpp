// Fuzz target: any bytes as an SMBIOS table. The first two bytes are the version and the
// third the structure count the 2.x entry point claims; the rest is the table, published
// behind a 2.x and a 3.0 entry point. smbiosview's statistics and views run at every show
// level over both, under the test shell; they read nothing outside the table (the walks
// run over pool copies the sanitizers watch), report no assertion and free what they
// allocated.
#include "Debug1Test.h"

#include <Guid/SmBios.h>

#include "../../ShellPkg/Library/UefiShellDebug1CommandsLib/SmbiosView/SmbiosView.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

// The Debug1 commands under the test shell, for the printers' output.
class SmbiosRunner : public Host::Test::Debug1Test {
public:
  size_t Blocks() { return PoolBlocks(); }
  void Clean()
  {
    ClearOutput();
    Require(Assertions().empty());
    ClearSerialLog();
  }

private:
  void TestBody() override {}
};

constexpr size_t kMaxInput = 0x8000;

EFI_STATUS EFIAPI DropString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DropAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_SUCCESS;
}

// Bytes at the end of pages of their own, the page after them free; their address.
UINT64 Place(EFI_PHYSICAL_ADDRESS *Run, UINTN *Count, const UINT8 *Bytes, size_t Size)
{
  *Count = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE + (Size == 0 ? 1 : 0);
  *Run = 0xFFFFFFFF;
  Require(gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, *Count + 1, Run) == EFI_SUCCESS);
  Require(gBS->FreePages(*Run + *Count * EFI_PAGE_SIZE, 1) == EFI_SUCCESS);
  const UINT64 Start = *Run + *Count * EFI_PAGE_SIZE - Size;
  std::memcpy(reinterpret_cast<void *>(Start), Bytes, Size);
  return Start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static SmbiosRunner *Runner = new SmbiosRunner();
  static EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Console{};
  if (Size < 3 || Size > kMaxInput) {
    return 0;
  }
  Console.OutputString = DropString;
  Console.SetAttribute = DropAttribute;
  Console.Mode = &Mode;
  gST->ConOut = &Console;

  const UINT8 *Table = Data + 3;
  const size_t TableSize = Size - 3;
  EFI_PHYSICAL_ADDRESS Runs[3];
  UINTN Counts[3];
  const UINT64 TableAddress = Place(&Runs[0], &Counts[0], Table, TableSize);

  SMBIOS_TABLE_ENTRY_POINT Entry = {};
  std::memcpy(Entry.AnchorString, "_SM_", 4);
  Entry.EntryPointLength = sizeof(Entry);
  Entry.MajorVersion = Data[0];
  Entry.MinorVersion = Data[1];
  std::memcpy(Entry.IntermediateAnchorString, "_DMI_", 5);
  Entry.TableLength = UINT16(TableSize);
  Entry.TableAddress = UINT32(TableAddress);
  Entry.NumberOfSmbiosStructures = Data[2];
  SMBIOS_TABLE_3_0_ENTRY_POINT Entry3 = {};
  std::memcpy(Entry3.AnchorString, "_SM3_", 5);
  Entry3.EntryPointLength = sizeof(Entry3);
  Entry3.MajorVersion = Data[0];
  Entry3.MinorVersion = Data[1];
  Entry3.TableMaximumSize = UINT32(TableSize);
  Entry3.TableAddress = TableAddress;
  const UINT64 EntryAddress = Place(&Runs[1], &Counts[1], reinterpret_cast<const UINT8 *>(&Entry), sizeof(Entry));
  const UINT64 Entry3Address = Place(&Runs[2], &Counts[2], reinterpret_cast<const UINT8 *>(&Entry3), sizeof(Entry3));
  Require(gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, reinterpret_cast<VOID *>(EntryAddress)) == EFI_SUCCESS);
  Require(gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, reinterpret_cast<VOID *>(Entry3Address)) ==
          EFI_SUCCESS);

  const size_t Before = Runner->Blocks();
  Require(LocateSmbiosTable() == EFI_SUCCESS);
  Require(LocateSmbios3Table() == EFI_SUCCESS);
  const BOOLEAN Statistics = !EFI_ERROR(BuildStatistics());
  const BOOLEAN Statistics3 = !EFI_ERROR(BuildStatistics3());
  for (UINT8 Level = SHOW_NONE; Level <= SHOW_ALL; Level++) {
    if (Statistics) {
      PrintStatistics(Level);
    }
    if (Statistics3) {
      PrintStatistics3(Level);
    }
    UINT16 Handle = 0xFFFF;
    FindStructureByHandle(&Handle, nullptr, nullptr);
    ViewSmbiosTable(0xFE, Handle, Level, TRUE);
    if (Statistics3) {
      Handle = 0xFFFF;
      FindStructure3ByHandle(&Handle, nullptr, nullptr);
      ViewSmbios3Table(Data[2], Handle, Level, TRUE);
    }
  }
  FreeStatistics();
  ReleaseSmbiosTable();
  ReleaseSmbios3Table();
  Require(Runner->Blocks() == Before);
  Runner->Clean();

  Require(gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, nullptr) == EFI_SUCCESS);
  Require(gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, nullptr) == EFI_SUCCESS);
  for (size_t Index = 0; Index < 3; Index++) {
    Require(gBS->FreePages(Runs[Index], Counts[Index]) == EFI_SUCCESS);
  }
  return 0;
}
