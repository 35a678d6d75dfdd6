// Another image's debug library (DebugSwitches 0x2F): a report is followed by the
// endless wait, which the board reports as a halted image.
#define FIRMWARE_TEST_DEBUG_SWITCHES 0x2F
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "FirmwareTest.h"

#include <Library/DebugLib.h>

#include <string>

namespace Host::Test {
namespace {

class DebugLibHaltTest : public FirmwareTest {};

TEST_F(DebugLibHaltTest, AssertionReportIsFollowedByTheEndlessWait)
{
  // Nothing follows the report: the wait comes right after its line end.
  EXPECT_IMAGE_HALTS(ReportAssertion("Net.cpp", 77, "Packet != ((void *) 0)"),
                     "ASSERT [Routewell] Net.cpp(77): Packet != ((void *) 0)\r\n");
}

TEST_F(DebugLibHaltTest, FailedAssertMacroStopsTheImage)
{
  const std::string Line = std::to_string(__LINE__ + 4);
  EXPECT_IMAGE_HALTS(
      {
        UINTN Value = 1;
        ASSERT(Value == 2);
        DEBUG((DEBUG_ERROR, "not reached\n"));
      },
      std::string("ASSERT [Routewell] ") + __FILE__ + "(" + Line + "): Value == 2\r\n");
}

TEST_F(DebugLibHaltTest, PassingAssertAndDebugOutputDoNotStop)
{
  UINTN Value = 2;
  ASSERT(Value == 2);
  DEBUG((DEBUG_ERROR, "still %a\n", "running"));
  EXPECT_EQ(SerialLog(), "still running\r\n");
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST_F(DebugLibHaltTest, SwitchesOfTheOtherImages)
{
  EXPECT_TRUE(IsAssertEnabled());
  EXPECT_TRUE(IsDebugPrintEnabled());
  EXPECT_TRUE(IsDebugCodeEnabled());
}

} // namespace
} // namespace Host::Test
