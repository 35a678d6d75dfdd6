// An image built with hardware flow control: a byte waits unless DSR is set without CTS.
#include "FirmwareTest.h"

#include <Library/SerialPortLib.h>

// Replaces the driver's default setting to turn flow control on and leaves cable detection at its
// default. The first test checks the ready rule for modem status values, the second that sending
// applies it to each byte.
extern const BOOLEAN UartFlowControl;
const BOOLEAN UartFlowControl = TRUE;

namespace Host::Test {
namespace {

class SerialPortFlowControlTest : public FirmwareTest {};

struct ReadyCase {
  UINT8 ModemStatus;
  BOOLEAN Ready;
};

TEST_F(SerialPortFlowControlTest, ReadyUnlessThePeerHoldsDsrWithoutCts)
{
  // The last two values set all the unrelated bits: 0xCF has neither DSR nor CTS and is ready,
  // 0xEF adds DSR alone and is not.
  const ReadyCase Cases[] = {
      {0x00, TRUE}, {SERIAL_MSR_CTS, TRUE}, {SERIAL_MSR_DSR, FALSE}, {SERIAL_MSR_DSR | SERIAL_MSR_CTS, TRUE},
      {0xCF, TRUE}, {0xEF, FALSE},
  };
  for (const ReadyCase &Case : Cases) {
    Uart().SetModemStatus(Case.ModemStatus);
    EXPECT_EQ(SerialPortReady(SerialRegisterBase()), Case.Ready) << "MSR " << int(Case.ModemStatus);
  }
}

TEST_F(SerialPortFlowControlTest, EachByteChecksTheModemStatus)
{
  Uart().SetModemStatus(SERIAL_MSR_DSR | SERIAL_MSR_CTS);
  Uart().ClearAccesses();
  const UINT8 Bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(SerialPortSend(Bytes, sizeof(Bytes)), sizeof(Bytes));
  size_t ModemReads = 0;
  for (const Uart16550::Access &A : Uart().Accesses()) {
    ModemReads += (!A.IsWrite && A.Index == Uart16550::Msr) ? 1 : 0;
  }
  EXPECT_EQ(ModemReads, 3u);
  EXPECT_EQ(SerialLog(), "abc");
}

} // namespace
} // namespace Host::Test
