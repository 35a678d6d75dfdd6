// An image whose UART base is 0 (no UART): set-up fails, output is dropped, and an
// assertion still takes its breakpoint.
#include "FirmwareTest.h"

#include <Library/DebugLib.h>
#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern const UINT64 UartBase;
const UINT64 UartBase = 0;

namespace Host::Test {
namespace {

class SerialPortNoUartTest : public FirmwareTest {
protected:
  SerialPortNoUartTest() : FirmwareTest(false) {}
};

TEST_F(SerialPortNoUartTest, SetUpFailsWithDeviceErrorAndTouchesNothing)
{
  Uart().ClearAccesses();
  EXPECT_EQ(SerialRegisterBase(), 0u);
  EXPECT_EQ(SerialPortSetup(), RETURN_DEVICE_ERROR);
  EXPECT_EQ(DebugLibSetup(gImageHandle, gST), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Uart().Accesses().empty());
}

TEST_F(SerialPortNoUartTest, OutputIsDroppedAndReportsStillBreak)
{
  const UINT8 Bytes[] = {'a', 'b'};
  EXPECT_EQ(SerialPortSend(Bytes, sizeof(Bytes)), 0u);
  EXPECT_EQ(SerialPortSend(Bytes, 0), 0u);
  DebugMessage(DEBUG_ERROR, "lost\n");
  ReportAssertion("X.cpp", 1, "Lost");
  EXPECT_EQ(Breakpoints(), 1u);
  EXPECT_EQ(SerialLog(), "");
}

} // namespace
} // namespace Host::Test
