// CF8 configuration access on a platform without I/O ports.
#include "FirmwareTest.h"

#include "Platform.h"

#include <Library/PciCf8Lib.h>

#include <functional>
#include <string>

namespace Host::Test {
namespace {

// Runs the CF8 routines where every port access reports an assertion and execution then continues,
// so the list of reports serves as a trace of the accesses. One test checks, for a table of
// addresses, the address report, the number of port reports and the returned value. The other
// samples the interrupt mask at each port report to show that the whole sequence runs masked and
// that the earlier state comes back.
const std::string kCf8Report = "ASSERT [Shell] TesselPkg/Library/BasePciCf8Lib/PciCf8Lib.cpp(";
const std::string kPortReport = "ASSERT [Shell] TesselPkg/Library/BaseIoLibIntrinsic/IoLibNoIo.cpp(";
// These match the library's asserted expression as text, after macro expansion, so renaming the
// Address parameter or rewriting the mask there changes them too.
constexpr const char *kWidth8 = "((Address) & (~0xffff0ff | (0))) == 0";
constexpr const char *kWidth16 = "((Address) & (~0xffff0ff | (1))) == 0";
constexpr const char *kWidth32 = "((Address) & (~0xffff0ff | (3))) == 0";

class PciCf8LibTest : public FirmwareTest {};

// One call and what it must leave behind. Access widens each routine's result to UINT64 so that
// all widths fit one table.
struct Cf8Case {
  const char *Name;
  std::function<UINT64(UINTN)> Access;
  UINTN Address;
  const char *AddressReport; // nullptr: a valid address
  size_t PortReports;        // index save, index write, data access(es), index restore
  UINT64 Result;
};

TEST_F(PciCf8LibTest, EachOperationAssertsItsAddressFormThenGoesThroughThePorts)
{
  // A failed address check does not stop the access, so bad addresses expect the same port reports
  // as good ones. The Or16 and And16 rows expect five because the data port is both read and
  // written. Reads give 0 here, hence 0 | 0x0106 = 0x0106 for Or16 and 0 for And16. The row above
  // bit 31 is caught because the inverted mask is a negative int that sign-extends to 64 bits.
  const Cf8Case Cases[] = {
      {"Read8 register 0xFF", [](UINTN A) { return Cf8ConfigRead8(A); }, 0xFF, nullptr, 4, 0},
      {"Read8 register 0x100", [](UINTN A) { return Cf8ConfigRead8(A); }, 0x100, kWidth8, 4, 0},
      {"Read8 highest bus, device and function", [](UINTN A) { return Cf8ConfigRead8(A); },
       PCI_CF8_LIB_ADDRESS(255, 31, 7, 0xFF), nullptr, 4, 0},
      {"Read8 above bit 27", [](UINTN A) { return Cf8ConfigRead8(A); }, 0x10000000, kWidth8, 4, 0},
      {"Read8 above bit 31", [](UINTN A) { return Cf8ConfigRead8(A); }, 0x100000000, kWidth8, 4, 0},
      {"Read16 even", [](UINTN A) { return Cf8ConfigRead16(A); }, 0x0E, nullptr, 4, 0},
      {"Read16 odd", [](UINTN A) { return Cf8ConfigRead16(A); }, 0x0F, kWidth16, 4, 0},
      {"Read16 register 0x800", [](UINTN A) { return Cf8ConfigRead16(A); }, 0x800, kWidth16, 4, 0},
      {"Or16 odd", [](UINTN A) { return Cf8ConfigOr16(A, 0x0106); }, 0x05, kWidth16, 5, 0x0106},
      {"Or16 even", [](UINTN A) { return Cf8ConfigOr16(A, 0x0106); }, 0x04, nullptr, 5, 0x0106},
      {"And16 even", [](UINTN A) { return Cf8ConfigAnd16(A, 0xFFFF); }, 0x04, nullptr, 5, 0},
      {"And16 odd", [](UINTN A) { return Cf8ConfigAnd16(A, 0xFFFF); }, 0x03, kWidth16, 5, 0},
      {"Read32 aligned", [](UINTN A) { return Cf8ConfigRead32(A); }, 0x10, nullptr, 4, 0},
      {"Read32 on 2", [](UINTN A) { return Cf8ConfigRead32(A); }, 0x12, kWidth32, 4, 0},
      {"Write32 aligned", [](UINTN A) { return Cf8ConfigWrite32(A, 0xFEDCBA98); }, 0x3C, nullptr, 4, 0xFEDCBA98},
      {"Write32 on 1", [](UINTN A) { return Cf8ConfigWrite32(A, 0xFEDCBA98); }, 0x3D, kWidth32, 4, 0xFEDCBA98},
  };
  for (const Cf8Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Case.Access(Case.Address), Case.Result);
    std::vector<std::string> Reports = Assertions();
    const size_t AddressReports = Case.AddressReport != nullptr ? 1 : 0;
    // Stops the test on a wrong count, which also keeps Reports[0] below within bounds. The count
    // holds only if Assertions() returns just the reports since its last call.
    ASSERT_EQ(Reports.size(), AddressReports + Case.PortReports) << SerialLog();
    if (Case.AddressReport != nullptr) {
      EXPECT_TRUE(Reports[0].starts_with(kCf8Report)) << Reports[0];
      EXPECT_TRUE(Reports[0].ends_with(std::string("): ") + Case.AddressReport)) << Reports[0];
    }
    // Starting after the address report also proves the order: the address is checked before any
    // port is touched.
    for (size_t Index = AddressReports; Index < Reports.size(); Index++) {
      EXPECT_TRUE(Reports[Index].starts_with(kPortReport)) << Reports[Index];
      EXPECT_TRUE(Reports[Index].ends_with("): ((BOOLEAN)(0==1))")) << Reports[Index];
    }
  }
}

TEST_F(PciCf8LibTest, PortsAreUsedWithInterruptsMaskedAndTheStateIsRestored)
{
  // Both starting states are needed: a routine that simply enabled interrupts at the end would
  // pass the unmasked case alone.
  for (bool MaskedBefore : {false, true}) {
    SCOPED_TRACE(MaskedBefore ? "masked before" : "unmasked before");
    B().Platform().SetInterruptsMasked(MaskedBefore);
    // Each port report raises a breakpoint: note the mask at that moment.
    std::vector<bool> MaskedAtPort;
    B().Platform().SetBreakpointHook([&] { MaskedAtPort.push_back(B().Platform().InterruptsMasked()); });
    Cf8ConfigRead32(0x00);
    // Index save, index write, data read and index restore make four samples. Address 0 is valid,
    // so no address report adds a sample taken before masking.
    EXPECT_EQ(MaskedAtPort, std::vector<bool>(4, true));
    EXPECT_EQ(B().Platform().InterruptsMasked(), MaskedBefore);
  }
}

} // namespace
} // namespace Host::Test
