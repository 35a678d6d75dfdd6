// An image with assertions on and everything else off: a report returns to the caller
// and debug print is dropped.
#define FIRMWARE_TEST_DEBUG_SWITCHES 0x01
#define FIRMWARE_TEST_MODULE_NAME "Knobstore"
#include "FirmwareTest.h"

#include <Library/DebugLib.h>

namespace Host::Test {
namespace {

class DebugLibSilentTest : public FirmwareTest {};

TEST_F(DebugLibSilentTest, ReportReturnsWithoutBreakpointOrWait)
{
  ReportAssertion("K.cpp", 3, "Ok");
  EXPECT_EQ(SerialLog(), "ASSERT [Knobstore] K.cpp(3): Ok\r\n");
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST_F(DebugLibSilentTest, DebugPrintOffDropsTheMacroOutput)
{
  EXPECT_FALSE(IsDebugPrintEnabled());
  EXPECT_FALSE(IsDebugCodeEnabled());
  DEBUG((DEBUG_ERROR, "dropped\n"));
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  ASSERT_EFI_ERROR(Status);
  // Only the report itself: the status line is a debug print.
  EXPECT_EQ(Assertions().size(), 1u);
  EXPECT_FALSE(SerialLog().starts_with("\r\n"));
  EXPECT_EQ(SerialLog().find("dropped"), std::string::npos);
}

} // namespace
} // namespace Host::Test
