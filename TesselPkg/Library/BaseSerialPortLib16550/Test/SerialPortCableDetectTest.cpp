// An image built with flow control and cable detection: a byte waits for DSR and CTS.
#include "FirmwareTest.h"

#include <Library/SerialPortLib.h>

extern const BOOLEAN UartFlowControl;
const BOOLEAN UartFlowControl = TRUE;
extern const BOOLEAN UartDetectCable;
const BOOLEAN UartDetectCable = TRUE;

namespace Host::Test {
namespace {

class SerialPortCableDetectTest : public FirmwareTest {};

struct ReadyCase {
  UINT8 ModemStatus;
  BOOLEAN Ready;
};

TEST_F(SerialPortCableDetectTest, ReadyOnlyWithDsrAndCts)
{
  const ReadyCase Cases[] = {
      {0x00, FALSE}, {SERIAL_MSR_CTS, FALSE}, {SERIAL_MSR_DSR, FALSE}, {SERIAL_MSR_DSR | SERIAL_MSR_CTS, TRUE},
      {0xFF, TRUE},  {0xCF, FALSE},
  };
  for (const ReadyCase &Case : Cases) {
    Uart().SetModemStatus(Case.ModemStatus);
    EXPECT_EQ(SerialPortReady(SerialRegisterBase()), Case.Ready) << "MSR " << int(Case.ModemStatus);
  }
}

} // namespace
} // namespace Host::Test
