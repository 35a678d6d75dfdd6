// The board's 16550-compatible UART, programmed and written directly by each image.
#pragma once

#include <Base.h>

// Register indexes; the address of a register is Base + Index * UartRegisterStride.
#define SERIAL_REGISTER_THR 0 // transmit holding (write) / divisor latch low
#define SERIAL_REGISTER_DLL 0
#define SERIAL_REGISTER_IER 1 // interrupt enable / divisor latch high
#define SERIAL_REGISTER_DLM 1
#define SERIAL_REGISTER_FCR 2 // FIFO control (write)
#define SERIAL_REGISTER_LCR 3
#define SERIAL_REGISTER_MCR 4
#define SERIAL_REGISTER_LSR 5
#define SERIAL_REGISTER_MSR 6

#define SERIAL_LCR_DLAB 0x80
#define SERIAL_LSR_THRE 0x20
#define SERIAL_LSR_TEMT 0x40
#define SERIAL_MSR_CTS 0x10
#define SERIAL_MSR_DSR 0x20

UINT8 EFIAPI SerialReadRegister(UINTN Base, UINTN Index);
UINT8 EFIAPI SerialWriteRegister(UINTN Base, UINTN Index, UINT8 Value);
UINTN EFIAPI SerialRegisterBase(VOID);
BOOLEAN EFIAPI SerialPortReady(UINTN Base);
RETURN_STATUS EFIAPI SerialPlatformHook(VOID);
RETURN_STATUS EFIAPI SerialPortSetup(VOID);
UINTN EFIAPI SerialPortSend(const UINT8 *Buffer, UINTN NumberOfBytes);
