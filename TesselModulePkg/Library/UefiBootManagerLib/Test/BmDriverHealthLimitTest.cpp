// A configured maximum of repair passes.
#include "DriverHealthDoubles.h"

// This program's image is built with at most three repair passes.
extern const UINT32 PcdMaxRepairCount = 3;

namespace Host::Test {
namespace {

class BmDriverHealthLimitTest : public FirmwareTest {};

TEST_F(BmDriverHealthLimitTest, RepairPassesStopAtTheConfiguredMaximum)
{
  RecordingBrowser Browser;
  ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
  EFI_HANDLE Controller = nullptr;
  constexpr EFI_GUID kMarker = {0x1E0C3A52, 0x22B4, 0x4C9D, {0x81, 0x70, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A}};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &kMarker, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  HealthDriver Driver;
  Driver.States[{nullptr, nullptr}] = EfiDriverHealthStatusRepairRequired;
  Driver.States[{Controller, nullptr}] = EfiDriverHealthStatusRepairRequired;
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  BmRepairAllControllers(0);
  EXPECT_EQ(Driver.Repairs, 3U);
}

} // namespace
} // namespace Host::Test
