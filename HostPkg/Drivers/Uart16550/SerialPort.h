// A serial port of the board: a 16550 register model on the MMIO bus whose line is a host
// pty, behind EFI_SERIAL_IO_PROTOCOL on a handle with the path Acpi(PNP0501,UID)/Uart(...).
// SetAttributes takes what a 16550 can do (baud rates that divide its 1.8432 MHz clock,
// 5 to 8 data bits, 1.5 stop bits only with 5) and programs the model's divisor and
// line-control registers; the pty gets the same speed and stop bits (a pty keeps neither
// parity nor data bits, so the model is where they show).
#pragma once

#include "Uart16550.h"

#include <Uefi.h>
#include <Protocol/SerialIo.h>

#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;

inline constexpr UINT64 kSerialPortBase = 0xF0513000;
inline constexpr UINT64 kSerialPortSpacing = 0x1000;

class SerialPort {
public:
  // The port numbered Index on the bus (at kSerialPortBase + Index * kSerialPortSpacing);
  // nullptr with Error set when the pty or the handle cannot be made.
  static std::unique_ptr<SerialPort> Create(Board &B, UINT32 Uid, UINT32 Index, std::string &Error);
  ~SerialPort();
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  UINT32 Uid() const { return Uid_; }
  EFI_HANDLE Handle() const { return Handle_; }
  UINT64 Base() const { return Base_; }
  // The pty's device (the terminal end a user opens), e.g. /dev/pts/3.
  const std::string &PtyName() const { return PtyName_; }
  Uart16550 &Model() { return *Model_; }
  const EFI_SERIAL_IO_MODE &Mode() const { return Mode_; }
  // The path of a VT-100 terminal on the port: the port's path and a VenVt100 node.
  std::vector<UINT8> TerminalPath() const;
  // The board's end of the pty (non-blocking), where a terminal on the port reads and writes.
  int LineDescriptor() const { return Master_; }

private:
  SerialPort(Board &B, UINT32 Uid, UINT64 Base);

  struct Instance {
    EFI_SERIAL_IO_PROTOCOL Protocol;
    SerialPort *Port;
  };
  static SerialPort &Of(EFI_SERIAL_IO_PROTOCOL *This) { return *reinterpret_cast<Instance *>(This)->Port; }
  static EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                         UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                         EFI_STOP_BITS_TYPE StopBits);
  static EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
  static EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

  UINT8 ReadRegister(UINT8 Index);
  void WriteRegister(UINT8 Index, UINT8 Value);
  // Programs the model and the pty; the attributes are already checked.
  void Program(UINT64 BaudRate, EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
  void UpdatePath();

  Board &Board_;
  UINT32 Uid_;
  UINT64 Base_;
  Uart16550 *Model_ = nullptr;
  int Master_ = -1;
  int Slave_ = -1;
  std::string PtyName_;
  EFI_SERIAL_IO_MODE Mode_{};
  Instance Instance_{};
  std::vector<UINT8> DevicePath_;
  EFI_HANDLE Handle_ = nullptr;
};

} // namespace Host
