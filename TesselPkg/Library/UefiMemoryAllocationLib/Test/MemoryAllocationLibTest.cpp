// Pool allocation through the board's boot services, and the service-table globals.
#include "FirmwareTest.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "../../BaseLib/Test/AssertionReports.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <functional>
#include <optional>
#include <regex>
#include <vector>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;

// Reports are compared by file as well as by text, so these paths must match what the asserts
// print.
constexpr const char *kAllocationFile = "TesselPkg/Library/UefiMemoryAllocationLib/MemoryAllocationLib.cpp";
constexpr const char *kTableFile = "TesselPkg/Library/UefiBootServicesTableLib/UefiBootServicesTableLib.cpp";

// Checks allocations against the board's own records, so type and size are what the firmware was
// really asked for, and reads assertion reports back from the serial log.
class MemoryAllocationLibTest : public Host::Test::FirmwareTest {
protected:
  // Each call consumes what it returns, because Assertions gives only the lines since its last
  // call. Keep the result when it is needed twice.
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }

  // The board's record of a pool block this test holds.
  std::optional<Host::Memory::Record> PoolRecord(const VOID *Block)
  {
    for (const Host::Memory::Record &R : B().Memory().RecordsOf(B().Images().CurrentImage())) {
      // Page allocations are passed over, and the address must be the start of the block, not a
      // place inside it.
      if (!R.IsPages && R.Address == (UINT64)(UINTN)Block) {
        return R;
      }
    }
    return std::nullopt;
  }

  static std::vector<UINT8> Pattern(size_t Size)
  {
    std::vector<UINT8> Bytes(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      // The bytes start at 0xA0, and the largest pattern here, 64 bytes, ends at 0xDF. None is 0,
      // so zeroed memory cannot pass for a copy.
      Bytes[Index] = (UINT8)(0xA0 + Index);
    }
    return Bytes;
  }
};

TEST_F(MemoryAllocationLibTest, AllocationsComeFromThePoolOfTheirType)
{
  struct Case {
    const char *Name;
    std::function<VOID *(UINTN)> Call;
    UINT32 Type;
    bool Zeroed;
  };
  // As long as the largest size tried below, since the copy cases read Size bytes from it.
  const std::vector<UINT8> Source = Pattern(64);
  const Case Cases[] = {
      {"plain", [](UINTN Size) { return PoolAlloc(Size); }, EfiBootServicesData, false},
      {"plain of type", [](UINTN Size) { return PoolAllocOfType(EfiRuntimeServicesData, Size); },
       EfiRuntimeServicesData, false},
      {"zeroed", [](UINTN Size) { return PoolAllocZeroed(Size); }, EfiBootServicesData, true},
      {"zeroed of type", [](UINTN Size) { return PoolAllocZeroedOfType(EfiLoaderData, Size); }, EfiLoaderData, true},
      {"copy", [&](UINTN Size) { return PoolAllocCopy(Size, Source.data()); }, EfiBootServicesData, false},
      {"copy of type", [&](UINTN Size) { return PoolAllocCopyOfType(EfiBootServicesCode, Size, Source.data()); },
       EfiBootServicesCode, false},
  };
  for (const Case &C : Cases) {
    for (UINTN Size : {1u, 7u, 64u}) {
      UINT8 *Block = (UINT8 *)C.Call(Size);
      // A failed ASSERT_NE leaves the test, so the block is not read through a null pointer
      // further down.
      ASSERT_NE(Block, nullptr) << C.Name;
      const auto Record = PoolRecord(Block);
      ASSERT_TRUE(Record.has_value()) << C.Name;
      EXPECT_EQ(Record->Type, C.Type) << C.Name;
      EXPECT_EQ(Record->Size, Size) << C.Name;
      if (C.Zeroed) {
        EXPECT_EQ(std::vector<UINT8>(Block, Block + Size), std::vector<UINT8>(Size, 0)) << C.Name;
      }
      // Copy cases are recognised by name, so a new one must have a name that begins with "copy"
      // to have its bytes checked.
      if (std::string(C.Name).starts_with("copy")) {
        EXPECT_EQ(std::vector<UINT8>(Block, Block + Size), std::vector<UINT8>(Source.begin(), Source.begin() + Size));
      }
      PoolFree(Block);
      // The freed pointer serves only as an address to look up; its memory is not read.
      EXPECT_FALSE(PoolRecord(Block).has_value()) << C.Name;
    }
  }
  EXPECT_TRUE(Reports().empty());
}

// The wrappers all end in gBS->AllocatePool, so a failure there must come back as null before any
// zeroing or copying starts. The empty report list shows that running out of memory is an ordinary
// result, not an assertion.
TEST_F(MemoryAllocationLibTest, FailedAllocationsGiveNullWithoutReports)
{
  const std::vector<UINT8> Source = Pattern(8);
  const std::function<VOID *()> Calls[] = {
      [] { return PoolAlloc(8); },
      [] { return PoolAllocZeroed(8); },
      [&] { return PoolAllocCopy(8, Source.data()); },
      [] { return PoolAllocOfType(EfiBootServicesData, 8); },
  };
  for (const auto &Call : Calls) {
    // Armed again for each call, so that every wrapper meets the failure itself.
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Call(), nullptr);
  }
  // A type the firmware does not know is refused as well.
  EXPECT_EQ(PoolAllocOfType((EFI_MEMORY_TYPE)0x12345, 8), nullptr);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryAllocationLibTest, ReallocKeepsTheCommonBytesAndZeroesTheRest)
{
  struct Case {
    UINTN OldSize;
    UINTN NewSize;
    bool HasOld;
  };
  // Covers growing, shrinking, an equal size, no old buffer and shrinking to 0. In {12, 12, false}
  // the old size is set though there is no buffer, so it must not lead to a copy.
  constexpr Case Cases[] = {{8, 16, true}, {16, 8, true}, {8, 8, true}, {0, 12, false}, {12, 12, false}, {5, 0, true}};
  for (const Case &C : Cases) {
    const std::vector<UINT8> Old = Pattern(C.OldSize);
    VOID *OldBuffer = C.HasOld ? PoolAllocCopy(C.OldSize == 0 ? 1 : C.OldSize, Old.data()) : nullptr;
    UINT8 *Block = (UINT8 *)PoolRealloc(C.OldSize, C.NewSize, OldBuffer);
    ASSERT_NE(Block, nullptr);
    std::vector<UINT8> Expected(C.NewSize, 0);
    if (C.HasOld) {
      // For {8, 16} this expects 8 pattern bytes and then 8 zeroes; for {16, 8} just the first 8
      // pattern bytes.
      std::copy_n(Old.begin(), std::min(C.OldSize, C.NewSize), Expected.begin());
      EXPECT_FALSE(PoolRecord(OldBuffer).has_value()) << "old block freed";
    }
    EXPECT_EQ(std::vector<UINT8>(Block, Block + C.NewSize), Expected) << C.OldSize << " to " << C.NewSize;
    EXPECT_EQ(PoolRecord(Block)->Type, (UINT32)EfiBootServicesData);
    PoolFree(Block);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryAllocationLibTest, FailedReallocLeavesTheOldBlockToTheCaller)
{
  const std::vector<UINT8> Old = Pattern(8);
  // Allocated before the fault is armed, or this allocation would be the one to fail.
  UINT8 *OldBuffer = (UINT8 *)PoolAllocCopy(8, Old.data());
  ASSERT_NE(OldBuffer, nullptr);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolReallocOfType(EfiBootServicesData, 8, 32, OldBuffer), nullptr);
  // Stops the test if the block is gone, so the comparison below does not read freed memory.
  ASSERT_TRUE(PoolRecord(OldBuffer).has_value());
  EXPECT_EQ(std::vector<UINT8>(OldBuffer, OldBuffer + 8), Old);
  PoolFree(OldBuffer);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryAllocationLibTest, CopyOfMissingOrWrappingSourceIsReportedAndAllocatesNothing)
{
  struct Case {
    const VOID *Source;
    UINTN Size;
    const char *Report;
  };
  // Report is the assert's expression with its macros expanded, so NULL appears as ((void *) 0),
  // and a change to the expression in the library has to be repeated here. The second source has 4
  // bytes left up to MAX_ADDRESS, so a size of 8 would wrap.
  const Case Cases[] = {
      {nullptr, 4, "Buffer != ((void *) 0)"},
      {(const VOID *)(UINTN)(MAX_ADDRESS - 3), 8, "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)"},
  };
  const size_t HeldBefore = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  for (const Case &C : Cases) {
    // The image runs on after a failed assert here, so the null return is tested along with the
    // report.
    EXPECT_EQ(PoolAllocCopy(C.Size, C.Source), nullptr);
    std::vector<AssertionReport> Got = Reports();
    ASSERT_FALSE(Got.empty());
    EXPECT_EQ(Got.front(), AssertionReport(kAllocationFile, C.Report));
  }
  // The same number of records as before shows that neither refusal left a block behind.
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), HeldBefore);
}

TEST_F(MemoryAllocationLibTest, FreeOfABlockTheFirmwareRefusesIsReportedWithItsStatus)
{
  // A variable on the stack has an address that the pool did not hand out, so the firmware refuses
  // to free it.
  UINT64 NotAPoolBlock = 0;
  ClearSerialLog();
  PoolFree(&NotAPoolBlock);
  EXPECT_EQ(Reports(), (std::vector<AssertionReport>{{kAllocationFile, "!EFI_ERROR (Status)"}}));
  // The serial port ends its lines with CR LF.
  EXPECT_TRUE(
      std::regex_search(SerialLog(), std::regex(R"(\r?\nASSERT_EFI_ERROR \(Status = Invalid Parameter\)\r?\n)")))
      << SerialLog();
}

TEST_F(MemoryAllocationLibTest, TableSetupSetsTheGlobalsAndReportsMissingOnes)
{
  // The setup calls below overwrite all three globals, so they are saved here and put back at the
  // end of the test.
  EFI_HANDLE const Handle = gImageHandle;
  EFI_SYSTEM_TABLE *const Table = gST;
  EFI_BOOT_SERVICES *const Services = gBS;
  ASSERT_EQ(Table, St());
  ASSERT_EQ(Services, Bs());

  // A copy, so that clearing BootServices leaves the board's own table as it was.
  EFI_SYSTEM_TABLE NoServices = *St();
  NoServices.BootServices = nullptr;
  struct Case {
    EFI_HANDLE ImageHandle;
    EFI_SYSTEM_TABLE *SystemTable;
    std::vector<AssertionReport> Reports;
  };
  const Case Cases[] = {
      {Handle, St(), {}},
      {nullptr, St(), {{kTableFile, "gImageHandle != ((void *) 0)"}}},
      {Handle, &NoServices, {{kTableFile, "gBS != ((void *) 0)"}}},
      {Handle, nullptr, {{kTableFile, "gST != ((void *) 0)"}}},
  };
  for (const Case &C : Cases) {
    // The case before may have left gBS null, as the one with NoServices does, so each case starts
    // from the real table.
    gBS = Services;
    EXPECT_EQ(BootServicesTableSetup(C.ImageHandle, C.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(gImageHandle, C.ImageHandle);
    EXPECT_EQ(gST, C.SystemTable);
    // Without a system table there is no BootServices field to compare with.
    if (C.SystemTable != nullptr) {
      EXPECT_EQ(gBS, C.SystemTable->BootServices);
    }
    EXPECT_EQ(Reports(), C.Reports);
  }
  gImageHandle = Handle;
  gST = Table;
  gBS = Services;
}

} // namespace
