// The board's 16550-compatible UART, programmed and written without firmware services.
#include <Base.h>
#include <Library/FixedSettings.h>
#include <Library/IoLib.h>
#include <Library/SerialPortLib.h>

// Drives the UART by polling: SerialPortSetup brings divisor, line format and FIFO to the fixed
// settings, and SerialPortSend writes bytes in bursts, each after the transmitter has drained.
// Register accesses go through SerialReadRegister and SerialWriteRegister, which apply the stride
// and choose port I/O or 8- or 32-bit MMIO. Nothing is remembered in memory between calls, and
// sending does not set the UART up, so set-up has to come first. A base of 0 means there is no
// UART: set-up fails and sending returns 0.
FIXED_SETTING_DEFAULT(UINT64, UartBase, 0xF0512000);
FIXED_SETTING_DEFAULT(UINT32, UartRegisterStride, 4);
FIXED_SETTING_DEFAULT(BOOLEAN, UartUseMmio, TRUE);
FIXED_SETTING_DEFAULT(UINT8, UartAccessWidth, 8);
FIXED_SETTING_DEFAULT(UINT32, UartBaudRate, 115200);
FIXED_SETTING_DEFAULT(UINT8, UartLineControl, 0x03);
FIXED_SETTING_DEFAULT(UINT8, UartFifoControl, 0x07);
FIXED_SETTING_DEFAULT(UINT32, UartClock, 200000000);
FIXED_SETTING_DEFAULT(BOOLEAN, UartFlowControl, FALSE);
FIXED_SETTING_DEFAULT(BOOLEAN, UartDetectCable, FALSE);
FIXED_SETTING_DEFAULT(UINT32, UartTxFifoDepth, 64);

namespace {
constexpr UINT8 SERIAL_LSR_IDLE = SERIAL_LSR_THRE | SERIAL_LSR_TEMT;
constexpr UINT8 SERIAL_FCR_ENABLE = 0x01;
constexpr UINT8 SERIAL_FCR_64_BYTE = 0x20;
// Bits outside this mask are dropped from the FIFO setting before it is written, so the default
// 0x07 reaches the register as 0x01.
constexpr UINT8 SERIAL_FCR_WRITABLE = SERIAL_FCR_ENABLE | SERIAL_FCR_64_BYTE;
// Word length, stop bits and parity; the break bit 0x40 and the divisor latch bit 0x80 stay out of
// the comparison in SerialPortSetup.
constexpr UINT8 SERIAL_LCR_LINE_BITS = 0x3F;
constexpr UINTN SERIAL_BURST_FIFO = 16;

VOID WaitForTransmitterEmpty(UINTN Base)
{
  while ((SerialReadRegister(Base, SERIAL_REGISTER_LSR) & SERIAL_LSR_IDLE) != SERIAL_LSR_IDLE) {
  }
}

VOID WaitForReady(UINTN Base)
{
  while (!SerialPortReady(Base)) {
  }
}

// The nearest integer divisor of the input clock for the baud rate.
UINT32 SerialDivisor(VOID)
{
  UINT32 Divisor = UartClock / (UartBaudRate * 16);
  // Rounds up from half: 200000000 / 1843200 is 108 with 934400 left over, which is at least
  // 921600, so the default divisor is 109.
  if (UartClock % (UartBaudRate * 16) >= UartBaudRate * 8) {
    Divisor++;
  }
  return Divisor;
}

UINTN SerialBurstSize(VOID)
{
  if ((UartFifoControl & SERIAL_FCR_ENABLE) == 0) {
    return 1;
  }
  if ((UartFifoControl & SERIAL_FCR_64_BYTE) == 0) {
    return SERIAL_BURST_FIFO;
  }
  return UartTxFifoDepth;
}
} // namespace

UINT8 EFIAPI SerialReadRegister(UINTN Base, UINTN Index)
{
  UINTN Address = Base + Index * UartRegisterStride;
  if (!UartUseMmio) {
    return ReadPort8(Address);
  }
  if (UartAccessWidth == 32) {
    return (UINT8)ReadMmio32(Address);
  }
  return ReadMmio8(Address);
}

UINT8 EFIAPI SerialWriteRegister(UINTN Base, UINTN Index, UINT8 Value)
{
  UINTN Address = Base + Index * UartRegisterStride;
  if (!UartUseMmio) {
    return WritePort8(Address, Value);
  }
  if (UartAccessWidth == 32) {
    return (UINT8)WriteMmio32(Address, Value);
  }
  return WriteMmio8(Address, Value);
}

UINTN EFIAPI SerialRegisterBase(VOID)
{
  return (UINTN)UartBase;
}

BOOLEAN EFIAPI SerialPortReady(UINTN Base)
{
  if (!UartFlowControl) {
    return TRUE;
  }
  UINT8 Msr = SerialReadRegister(Base, SERIAL_REGISTER_MSR);
  BOOLEAN Dsr = (Msr & SERIAL_MSR_DSR) != 0;
  BOOLEAN Cts = (Msr & SERIAL_MSR_CTS) != 0;
  if (UartDetectCable) {
    return Dsr && Cts;
  }
  // Without DSR no peer is taken to be there and bytes go out freely; only a peer that shows DSR
  // but withholds CTS holds them back.
  return !(Dsr && !Cts);
}

RETURN_STATUS EFIAPI SerialPlatformHook(VOID)
{
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI SerialPortSetup(VOID)
{
  RETURN_STATUS Status = SerialPlatformHook();
  if (RETURN_ERROR(Status)) {
    return Status;
  }

  UINT32 Divisor = SerialDivisor();
  UINTN Base = SerialRegisterBase();
  if (Base == 0) {
    return RETURN_DEVICE_ERROR;
  }

  UINT8 Lcr = SerialReadRegister(Base, SERIAL_REGISTER_LCR);
  BOOLEAN LineDiffers = (Lcr & SERIAL_LCR_LINE_BITS) != (UartLineControl & SERIAL_LCR_LINE_BITS);
  SerialWriteRegister(Base, SERIAL_REGISTER_LCR, (UINT8)(Lcr | SERIAL_LCR_DLAB));
  UINT32 Current = (UINT32)SerialReadRegister(Base, SERIAL_REGISTER_DLM) << 8;
  Current |= SerialReadRegister(Base, SERIAL_REGISTER_DLL);
  // The latch must be closed even when nothing else changes, because while it is open index 0
  // reaches the divisor and not the transmit register.
  SerialWriteRegister(Base, SERIAL_REGISTER_LCR, (UINT8)(Lcr & ~SERIAL_LCR_DLAB));
  // Set up earlier in the boot, or by another image: keep it.
  if (!LineDiffers && Current == Divisor) {
    return RETURN_SUCCESS;
  }

  // Bytes still being shifted out would be garbled if the divisor changed under them.
  WaitForTransmitterEmpty(Base);
  SerialWriteRegister(Base, SERIAL_REGISTER_LCR, SERIAL_LCR_DLAB);
  SerialWriteRegister(Base, SERIAL_REGISTER_DLM, (UINT8)(Divisor >> 8));
  SerialWriteRegister(Base, SERIAL_REGISTER_DLL, (UINT8)(Divisor & 0xFF));
  SerialWriteRegister(Base, SERIAL_REGISTER_LCR, (UINT8)(UartLineControl & SERIAL_LCR_LINE_BITS));
  // Going from disabled to enabled clears both FIFOs on a 16550, so no old bytes survive the new
  // settings.
  SerialWriteRegister(Base, SERIAL_REGISTER_FCR, 0);
  SerialWriteRegister(Base, SERIAL_REGISTER_FCR, (UINT8)(UartFifoControl & SERIAL_FCR_WRITABLE));
  SerialWriteRegister(Base, SERIAL_REGISTER_IER, 0);
  SerialWriteRegister(Base, SERIAL_REGISTER_MCR, 0);
  return RETURN_SUCCESS;
}

UINTN EFIAPI SerialPortSend(const UINT8 *Buffer, UINTN NumberOfBytes)
{
  if (Buffer == NULL) {
    return 0;
  }
  UINTN Base = SerialRegisterBase();
  if (Base == 0) {
    return 0;
  }
  // A length of 0 serves as a flush: it returns once everything sent earlier has left the UART.
  if (NumberOfBytes == 0) {
    WaitForTransmitterEmpty(Base);
    WaitForReady(Base);
    return 0;
  }

  UINTN BurstSize = SerialBurstSize();
  const UINT8 *Next = Buffer;
  UINTN Remaining = NumberOfBytes;
  while (Remaining > 0) {
    WaitForTransmitterEmpty(Base);
    for (UINTN Index = 0; Index < BurstSize && Remaining > 0; Index++) {
      // Checked for each byte, as the peer can drop CTS in the middle of a burst.
      WaitForReady(Base);
      SerialWriteRegister(Base, SERIAL_REGISTER_THR, *Next);
      Next++;
      Remaining--;
    }
  }
  return NumberOfBytes;
}
