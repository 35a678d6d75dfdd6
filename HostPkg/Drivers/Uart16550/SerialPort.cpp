/*
 * Gives the board serial ports: each is a 16550 model on the bus, offered through the UEFI serial
 * I/O protocol, with a pseudo-terminal as its line. Create opens the pty, maps the model, resets
 * the port and installs its handle; the destructor undoes whatever part of that was reached. The
 * protocol's functions find their port from This and work through the model's registers. Line
 * settings live in the chip, the terminal, Mode_ and the device path, and have to be changed
 * together: Program sets the first two, and UpdatePath builds the path from Mode_, which must be
 * filled before it.
 */
#include "SerialPort.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Host {

namespace {

// The 16550's input clock divided by 16: the baud rate of divisor 1.
constexpr UINT64 kBaseBaudRate = 115200;
constexpr UINT32 kFifoDepth = 16;
// The protocol counts timeouts in microseconds, so this is one second.
constexpr UINT32 kDefaultTimeout = 1000000;
constexpr UINT32 kMaxTimeout = 100000000;
constexpr UINT8 kDefaultDataBits = 8;

// Asks for the longer stop: two bits, or one and a half when a character has 5 data bits.
constexpr UINT8 kLcrStopBits = 0x04;
// Parity enable, even, stick bits by parity type (none, even, odd, mark, space).
constexpr UINT8 kParityBits[] = {0x00, 0x00, 0x18, 0x08, 0x28, 0x38};

constexpr UINT8 kLsrDataReady = 0x01;
constexpr UINT8 kMcrDtr = 0x01;
constexpr UINT8 kMcrRts = 0x02;
constexpr UINT8 kMcrLoopback = 0x10;

// Turns a baud rate into the constant that termios wants, which is not the number itself.
speed_t SpeedOf(UINT64 BaudRate)
{
  switch (BaudRate) {
  case 50:
    return B50;
  case 75:
    return B75;
  case 110:
    return B110;
  case 150:
    return B150;
  case 300:
    return B300;
  case 600:
    return B600;
  case 1200:
    return B1200;
  case 1800:
    return B1800;
  case 2400:
    return B2400;
  case 4800:
    return B4800;
  case 9600:
    return B9600;
  case 19200:
    return B19200;
  case 38400:
    return B38400;
  case 57600:
    return B57600;
  // A rate with no case of its own, such as 7200, sets the terminal to 115200; the chip still gets
  // the divisor for the rate asked.
  default:
    return B115200;
  }
}

} // namespace

SerialPort::SerialPort(Board &B, UINT32 Uid, UINT64 Base) : Board_(B), Uid_(Uid), Base_(Base) {}

// Index places the port's registers on the bus, while Uid names it in the device path and in
// messages. An early return destroys Port, and the destructor then releases what had been taken,
// so the fields must tell how far things got.
std::unique_ptr<SerialPort> SerialPort::Create(Board &B, UINT32 Uid, UINT32 Index, std::string &Error)
{
  std::unique_ptr<SerialPort> Port(new SerialPort(B, Uid, kSerialPortBase + Index * kSerialPortSpacing));
  // Non-blocking matters most here: the model asks the line for bytes, and a read with none
  // waiting must return at once instead of stopping the board.
  Port->Master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The terminal end can be opened only after the grant and the unlock, so the order of these
  // calls counts.
  if (Port->Master_ < 0 || grantpt(Port->Master_) != 0 || unlockpt(Port->Master_) != 0 ||
      ptsname(Port->Master_) == nullptr) {
    Error = "serial port " + std::to_string(Uid) + ": no pty: " + std::strerror(errno);
    return nullptr;
  }
  // ptsname returns a buffer that a later call may overwrite, so the name is copied.
  Port->PtyName_ = ptsname(Port->Master_);
  // The board keeps the terminal end open, so its settings stay while no user has it.
  Port->Slave_ = open(Port->PtyName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Port->Slave_ < 0) {
    Error = "serial port " + std::to_string(Uid) + ": " + Port->PtyName_ + ": " + std::strerror(errno);
    return nullptr;
  }
  // Raw mode turns off echo, line editing and newline translation. Otherwise the terminal would
  // send the board's own output back as input and alter bytes on the way.
  termios Raw{};
  if (tcgetattr(Port->Slave_, &Raw) == 0) {
    cfmakeraw(&Raw);
    tcsetattr(Port->Slave_, TCSANOW, &Raw);
  }
  // Ownership of the model passes to the bus below; Model_ stays as a plain pointer for register
  // access.
  auto Model = std::make_unique<Uart16550>(std::filesystem::path(), false);
  Port->Model_ = Model.get();
  // The callbacks capture the descriptor by value. It must stay open as long as the model can use
  // it, so the destructor unmaps the model before closing it.
  const int Master = Port->Master_;
  Port->Model_->ConnectLine(
      [Master](UINT8 Byte) {
        // A full pty drops the byte, as a line without a listener would.
        [[maybe_unused]] const ssize_t Written = write(Master, &Byte, 1);
      },
      [Master](UINT8 &Byte) { return read(Master, &Byte, 1) == 1; });
  if (!B.Bus().Map(Port->Base_, std::move(Model))) {
    // The range belongs to another device. Clearing Model_ keeps the destructor from unmapping it.
    Port->Model_ = nullptr;
    Error = "serial port " + std::to_string(Uid) + ": its address range is already taken";
    return nullptr;
  }

  EFI_SERIAL_IO_PROTOCOL &P = Port->Instance_.Protocol;
  P.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
  P.Reset = Reset;
  P.SetAttributes = SetAttributes;
  P.SetControl = SetControl;
  P.GetControl = GetControl;
  P.Write = Write;
  P.Read = Read;
  P.Mode = &Port->Mode_;
  P.DeviceTypeGuid = nullptr;
  Port->Instance_.Port = Port.get();
  // Reset must run before the installation: it fills Mode_ and builds DevicePath_, whose address
  // is handed over below. It needs the model and the terminal already in place.
  Reset(&P);

  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, Port->DevicePath_.data()},
      {&gEfiSerialIoProtocolGuid, &Port->Instance_.Protocol},
  };
  if (EFI_ERROR(B.Protocols().InstallMultipleProtocolInterfaces(&Port->Handle_, Pairs))) {
    // A null handle tells the destructor that there are no interfaces to remove.
    Port->Handle_ = nullptr;
    Error = "serial port " + std::to_string(Uid) + ": its handle cannot be installed";
    return nullptr;
  }
  return Port;
}

// Works for a half-made port too, since each step checks its own field. The order runs from the
// outside in: first the interfaces, then the model, and last the descriptors that the model's
// callbacks use.
SerialPort::~SerialPort()
{
  if (Handle_ != nullptr) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiSerialIoProtocolGuid, &Instance_.Protocol);
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, DevicePath_.data());
  }
  if (Model_ != nullptr) {
    Board_.Bus().Unmap(Base_);
  }
  for (int Descriptor : {Slave_, Master_}) {
    if (Descriptor >= 0) {
      close(Descriptor);
    }
  }
}

// Goes straight to the model, one byte wide, with registers kStride apart. Reads can have effects:
// taking Rbr removes a received byte.
UINT8 SerialPort::ReadRegister(UINT8 Index)
{
  UINT64 Value = 0;
  Model_->Read(Index * Uart16550::kStride, 1, Value);
  return UINT8(Value);
}

void SerialPort::WriteRegister(UINT8 Index, UINT8 Value)
{
  Model_->Write(Index * Uart16550::kStride, 1, Value);
}

// Sets the chip and the terminal to the same line format. The values must be checked already: the
// rate is a divisor of 115200, DataBits is 5 to 8 and Parity is no default, because they divide
// and index tables here.
void SerialPort::Program(UINT64 BaudRate, EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits)
{
  // 9600 baud gives 12. 50 baud gives 2304, or 0x0900, which needs the high byte as well.
  const UINT16 Divisor = UINT16(kBaseBaudRate / BaudRate);
  // For 7 data bits, even parity and one stop bit this is 0x02 | 0 | 0x18, or 0x1A.
  const UINT8 LineControl = UINT8((DataBits - 5) | (StopBits == OneStopBit ? 0 : kLcrStopBits) | kParityBits[Parity]);
  // While this bit is set, the next two offsets reach the low and high divisor bytes instead of
  // the data and interrupt registers. LineControl does not contain it, so the last write switches
  // them back; without that, Write would change the divisor.
  WriteRegister(Uart16550::Lcr, Uart16550::kLcrDlab);
  WriteRegister(Uart16550::Rbr, UINT8(Divisor));
  WriteRegister(Uart16550::Ier, UINT8(Divisor >> 8));
  WriteRegister(Uart16550::Lcr, LineControl);

  termios Line{};
  if (tcgetattr(Slave_, &Line) == 0) {
    cfsetispeed(&Line, SpeedOf(BaudRate));
    cfsetospeed(&Line, SpeedOf(BaudRate));
    constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
    // The old size, parity and stop bits are cleared first, or a change from 8E2 to 7N1 would
    // leave parity and the second stop bit on.
    Line.c_cflag = (Line.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | Sizes[DataBits - 5];
    if (Parity != NoParity) {
      Line.c_cflag |= PARENB | (Parity == OddParity || Parity == MarkParity ? PARODD : 0);
    }
    // Mark and space parity are a stuck parity bit: one (odd) or zero (even).
    if (Parity == MarkParity || Parity == SpaceParity) {
      Line.c_cflag |= CMSPAR;
    }
    if (StopBits != OneStopBit) {
      Line.c_cflag |= CSTOPB;
    }
    tcsetattr(Slave_, TCSANOW, &Line);
  }
}

void SerialPort::UpdatePath()
{
  // PNP0501 is the standard identifier of a 16550-compatible serial port; Uid_ tells the board's
  // ports apart. A node's length is stored low byte first, and these nodes are short enough for a
  // high byte of 0.
  ACPI_HID_DEVICE_PATH Acpi = {
      {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0501), Uid_};
  UART_DEVICE_PATH Uart{};
  Uart.Header = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}};
  Uart.BaudRate = Mode_.BaudRate;
  Uart.DataBits = UINT8(Mode_.DataBits);
  Uart.Parity = UINT8(Mode_.Parity);
  Uart.StopBits = UINT8(Mode_.StopBits);
  // The path keeps its buffer: only the node's fields change once it is installed.
  DevicePath_.resize(sizeof(Acpi) + sizeof(Uart) + 4);
  std::memcpy(DevicePath_.data(), &Acpi, sizeof(Acpi));
  std::memcpy(DevicePath_.data() + sizeof(Acpi), &Uart, sizeof(Uart));
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(DevicePath_.data() + sizeof(Acpi) + sizeof(Uart), End, sizeof(End));
}

// The path of a VT100 terminal on this port: the port's nodes, a vendor node for the terminal type
// and a new end node. The result is a copy, so later changes to the port's settings do not reach
// it.
std::vector<UINT8> SerialPort::TerminalPath() const
{
  VENDOR_DEVICE_PATH Vt100 = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, gEfiVT100Guid};
  // Leaves out the 4-byte end node, which would otherwise end the path before the terminal node.
  // DevicePath_ must have been built, as Reset does in Create.
  const size_t Nodes = DevicePath_.size() - 4;
  std::vector<UINT8> Path(DevicePath_.begin(), DevicePath_.begin() + std::ptrdiff_t(Nodes));
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Vt100);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Vt100));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

EFI_STATUS EFIAPI SerialPort::Reset(EFI_SERIAL_IO_PROTOCOL *This)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SerialPort &Port = Of(This);
  Port.WriteRegister(Uart16550::Ier, 0);
  // Written, this offset is the FIFO control register: 0x07 enables the FIFOs and empties both.
  Port.WriteRegister(Uart16550::Iir, 0x07);
  Port.WriteRegister(Uart16550::Mcr, kMcrDtr | kMcrRts);
  // The values follow the order of the structure's fields: control mask, timeout, rate, FIFO
  // depth, data bits, parity and stop bits.
  Port.Mode_ = {EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
                    EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                    EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY,
                kDefaultTimeout,
                kBaseBaudRate,
                kFifoDepth,
                kDefaultDataBits,
                NoParity,
                OneStopBit};
  Port.Program(kBaseBaudRate, NoParity, kDefaultDataBits, OneStopBit);
  Port.UpdatePath();
  return EFI_SUCCESS;
}

// Nothing changes until every value has passed, so a refused call leaves the old settings in
// force.
EFI_STATUS EFIAPI SerialPort::SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                            UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                            EFI_STOP_BITS_TYPE StopBits)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero asks for the default of each attribute.
  BaudRate = BaudRate == 0 ? kBaseBaudRate : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? kFifoDepth : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? kDefaultDataBits : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  // A divisor of the clock, 5 to 8 data bits, 1.5 stop bits only with 5 (and 2 not with 5).
  if (BaudRate > kBaseBaudRate || kBaseBaudRate % BaudRate != 0 || ReceiveFifoDepth > kFifoDepth ||
      Timeout > kMaxTimeout || UINT32(Parity) > SpaceParity || DataBits < 5 || DataBits > 8 ||
      UINT32(StopBits) > TwoStopBits || (StopBits == OneFiveStopBits) != (DataBits == 5 && StopBits != OneStopBit)) {
    // 100000 baud is refused because it does not divide 115200. So are 5 data bits with 2 stop
    // bits, and 8 with 1.5. A rate of 0 was replaced above, so the remainder does not divide by
    // zero.
    return EFI_INVALID_PARAMETER;
  }
  SerialPort &Port = Of(This);
  Port.Program(BaudRate, Parity, DataBits, StopBits);
  Port.Mode_.BaudRate = BaudRate;
  Port.Mode_.ReceiveFifoDepth = ReceiveFifoDepth;
  Port.Mode_.Timeout = Timeout;
  Port.Mode_.Parity = Parity;
  Port.Mode_.DataBits = DataBits;
  Port.Mode_.StopBits = StopBits;
  // Comes after the Mode_ fields, from which the path's UART node is filled.
  Port.UpdatePath();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialPort::SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control)
{
  // Only these three can be set; the other bits report states of the line and buffers, and a
  // request with one of them is refused whole.
  constexpr UINT32 Settable =
      EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  if (This == nullptr || (Control & ~Settable) != 0) {
    return EFI_UNSUPPORTED;
  }
  SerialPort &Port = Of(This);
  // The register is written whole, so a bit left out of Control is switched off: a Control of 0
  // drops both lines and ends loopback.
  Port.WriteRegister(Uart16550::Mcr, UINT8(((Control & EFI_SERIAL_DATA_TERMINAL_READY) != 0 ? kMcrDtr : 0) |
                                           ((Control & EFI_SERIAL_REQUEST_TO_SEND) != 0 ? kMcrRts : 0) |
                                           ((Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) != 0 ? kMcrLoopback : 0)));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialPort::GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control)
{
  if (This == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SerialPort &Port = Of(This);
  // The outputs are read back from the chip, so they show what SetControl or Reset last wrote
  // there.
  const UINT8 Mcr = Port.ReadRegister(Uart16550::Mcr);
  *Control = EFI_SERIAL_OUTPUT_BUFFER_EMPTY | ((Mcr & kMcrDtr) != 0 ? EFI_SERIAL_DATA_TERMINAL_READY : 0) |
             ((Mcr & kMcrRts) != 0 ? EFI_SERIAL_REQUEST_TO_SEND : 0) |
             ((Mcr & kMcrLoopback) != 0 ? EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE : 0);
  if ((Port.ReadRegister(Uart16550::Lsr) & kLsrDataReady) == 0) {
    *Control |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialPort::Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  SerialPort &Port = Of(This);
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < *BufferSize; Index++) {
    // Written, this offset is the transmit register. *BufferSize stays as given, since each byte
    // has been handed to the chip.
    Port.WriteRegister(Uart16550::Rbr, Bytes[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialPort::Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  SerialPort &Port = Of(This);
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Got = 0;
  // The count is checked before the status, so a full buffer takes no further byte from the chip
  // and the rest waits for the next call. It does not wait for bytes still to come.
  while (Got < *BufferSize && (Port.ReadRegister(Uart16550::Lsr) & kLsrDataReady) != 0) {
    Bytes[Got++] = Port.ReadRegister(Uart16550::Rbr);
  }
  // Must be worked out before *BufferSize is overwritten. With 10 bytes asked and 4 waiting, the
  // caller gets 4 and EFI_TIMEOUT; asking for 0 succeeds.
  const bool Whole = Got == *BufferSize;
  *BufferSize = Got;
  return Whole ? EFI_SUCCESS : EFI_TIMEOUT;
}

} // namespace Host
