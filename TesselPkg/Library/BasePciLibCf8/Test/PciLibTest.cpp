// The generic PCI configuration routines forward to the CF8 mechanism unchanged.
#include "FirmwareTest.h"

#include <Library/PciCf8Lib.h>
#include <Library/PciLib.h>

#include <functional>
#include <string>

namespace Host::Test {
namespace {

// Calls each generic routine and its CF8 counterpart with the same address and data, then compares
// the returned values and the assertion reports. Equal reports show that the generic layer adds no
// check of its own and reaches the same port accesses.
class PciLibTest : public FirmwareTest {};

struct ForwardCase {
  const char *Name;
  std::function<UINT64(UINTN)> Generic;
  std::function<UINT64(UINTN)> Cf8;
  UINTN Address;
};

TEST_F(PciLibTest, GenericRoutinesReportAndReturnAsTheCf8Ones)
{
  // The addresses 0x100, 0x01 and 0x02 break the rule for their width, so those rows compare an
  // address report as well; the other three are valid and compare port reports alone.
  const ForwardCase Cases[] = {
      {"Read8", [](UINTN A) { return PciCfgRead8(A); }, [](UINTN A) { return Cf8ConfigRead8(A); }, 0x100},
      {"Read16", [](UINTN A) { return PciCfgRead16(A); }, [](UINTN A) { return Cf8ConfigRead16(A); }, 0x01},
      {"Or16", [](UINTN A) { return PciCfgOr16(A, 0x44); }, [](UINTN A) { return Cf8ConfigOr16(A, 0x44); }, 0x04},
      {"And16", [](UINTN A) { return PciCfgAnd16(A, 0x44); }, [](UINTN A) { return Cf8ConfigAnd16(A, 0x44); }, 0x06},
      {"Read32", [](UINTN A) { return PciCfgRead32(A); }, [](UINTN A) { return Cf8ConfigRead32(A); }, 0x02},
      {"Write32", [](UINTN A) { return PciCfgWrite32(A, 0x1234); }, [](UINTN A) { return Cf8ConfigWrite32(A, 0x1234); },
       0x08},
  };
  for (const ForwardCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const UINT64 GenericResult = Case.Generic(Case.Address);
    const std::vector<std::string> GenericReports = Assertions();
    const UINT64 Cf8Result = Case.Cf8(Case.Address);
    const std::vector<std::string> Cf8Reports = Assertions();
    EXPECT_EQ(GenericResult, Cf8Result);
    EXPECT_EQ(GenericReports, Cf8Reports);
    // Two empty lists would also compare equal, so this makes sure the calls really reported
    // something.
    EXPECT_FALSE(GenericReports.empty());
  }
}

} // namespace
} // namespace Host::Test
