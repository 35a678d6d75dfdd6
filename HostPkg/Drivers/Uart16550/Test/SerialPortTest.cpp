// A serial port of the board: its serial I/O members through the 16550 model to the pty
// and back, the attributes a 16550 takes or refuses, and its registers after a change.
#include "SerialPort.h"

#include "MmioBus.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace Host::Test {
namespace {

// Every test gets its own port with UID 3 at index 0, so its registers start at 0xF0513000 + 0 *
// 0x1000 = 0xF0513000. Io_ is the protocol side of the port and Terminal_ the user's side of the
// same pty, so a test can push bytes in at one end and look for them at the other.
class SerialPortTest : public BoardTest {
protected:
  void SetUp() override
  {
    std::string Error;
    Port_ = SerialPort::Create(B(), 3, 0, Error);
    ASSERT_NE(Port_, nullptr) << Error;
    Io_ = &Instance();
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process. With
    // O_NONBLOCK a read without data returns at once, so the poll loops decide how long a test
    // waits.
    Terminal_ = open(Port_->PtyName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(Terminal_, 0);
  }
  void TearDown() override
  {
    // TearDown also runs when an assertion in SetUp stopped it early, and then Terminal_ is still
    // -1.
    if (Terminal_ >= 0) {
      close(Terminal_);
    }
    Port_.reset();
  }
  // Fetches the interface from the port's handle in the protocol database, so the tests call the
  // members the way a driver would find them.
  EFI_SERIAL_IO_PROTOCOL &Instance()
  {
    EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
    EXPECT_EQ(
        B().Protocols().HandleProtocol(Port_->Handle(), &gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&Io)),
        EFI_SUCCESS);
    return *Io;
  }
  // Reads a register over the bus, past the protocol: LCR has index 3 and is read at Base + 3 * 4.
  // Reading index 0 this way would take a received byte away from the port.
  UINT8 Register(UINT8 Index)
  {
    UINT64 Value = 0;
    EXPECT_EQ(B().Bus().Read(Port_->Base() + Index * Uart16550::kStride, 1, Value), EFI_SUCCESS);
    return UINT8(Value);
  }

  std::unique_ptr<SerialPort> Port_;
  EFI_SERIAL_IO_PROTOCOL *Io_ = nullptr;
  int Terminal_ = -1;
};

TEST_F(SerialPortTest, BytesGoThroughTheModelToThePtyAndBack)
{
  char Out[] = "hello";
  UINTN Size = 5;
  ASSERT_EQ(Io_->Write(Io_, &Size, Out), EFI_SUCCESS);
  // The pty may hand the bytes over in pieces.
  std::string Seen;
  // Waits at most 50 times 100 ms. A read that finds nothing returns -1 and just leads to the next
  // round.
  for (int Wait = 0; Wait < 50 && Seen.size() < 5; Wait++) {
    pollfd Ready = {Terminal_, POLLIN, 0};
    poll(&Ready, 1, 100);
    char Chunk[16];
    const ssize_t Got = read(Terminal_, Chunk, sizeof(Chunk));
    if (Got > 0) {
      Seen.append(Chunk, size_t(Got));
    }
  }
  EXPECT_EQ(Seen, "hello");

  ASSERT_EQ(write(Terminal_, "ab", 2), 2);
  // The pty hands the bytes over asynchronously: wait until the receiver has one.
  UINT32 Control = EFI_SERIAL_INPUT_BUFFER_EMPTY;
  auto AwaitByte = [&]() {
    for (int Try = 0; Try < 1000000 && (Control & EFI_SERIAL_INPUT_BUFFER_EMPTY) != 0; Try++) {
      ASSERT_EQ(Io_->GetControl(Io_, &Control), EFI_SUCCESS);
    }
  };
  AwaitByte();
  char In[4] = {};
  Size = 1;
  EXPECT_EQ(Io_->Read(Io_, &Size, In), EFI_SUCCESS);
  EXPECT_EQ(In[0], 'a');
  // The first wait left the flag clear. Without setting it again the second wait would end at
  // once, and the read could come before 'b' has arrived.
  Control = EFI_SERIAL_INPUT_BUFFER_EMPTY;
  AwaitByte();
  Size = 4;
  EXPECT_EQ(Io_->Read(Io_, &Size, In), EFI_TIMEOUT) << "one of four bytes arrived";
  EXPECT_EQ(Size, 1u);
  EXPECT_EQ(In[0], 'b');
  EXPECT_EQ(Io_->GetControl(Io_, &Control), EFI_SUCCESS);
  EXPECT_NE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY, 0u);
}

TEST_F(SerialPortTest, AttributesAreWhatA16550CanDo)
{
  EXPECT_EQ(Io_->Mode->BaudRate, 115200u);
  EXPECT_EQ(Io_->Mode->ReceiveFifoDepth, 16u);
  EXPECT_EQ(Io_->Mode->Timeout, 1000000u);
  EXPECT_EQ(Register(Uart16550::Lcr), 0x03);
  // The last column is the LCR value, built from data bits minus 5, 0x04 for more than one stop
  // bit, 0x08 for parity on, 0x10 for even and 0x20 for stuck parity. Even, 7 bits and two stop
  // bits give 0x02 + 0x04 + 0x08 + 0x10 = 0x1E. Zeros and defaults select 8N1, 0x03. 1234 is
  // refused because it does not divide 115200, and 230400 because it lies above it.
  const struct {
    UINT64 Baud;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
    EFI_STATUS Status;
    UINT8 LineControl;
  } Cases[] = {
      {9600, EvenParity, 7, TwoStopBits, EFI_SUCCESS, 0x1E},
      {38400, OddParity, 8, OneStopBit, EFI_SUCCESS, 0x0B},
      {1200, MarkParity, 6, OneStopBit, EFI_SUCCESS, 0x29},
      {300, SpaceParity, 5, OneFiveStopBits, EFI_SUCCESS, 0x3C},
      {0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS, 0x03},
      {1234, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER, 0},
      {230400, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER, 0},
      {9600, NoParity, 4, OneStopBit, EFI_INVALID_PARAMETER, 0},
      {9600, NoParity, 9, OneStopBit, EFI_INVALID_PARAMETER, 0},
      {9600, NoParity, 8, OneFiveStopBits, EFI_INVALID_PARAMETER, 0},
      {9600, NoParity, 5, TwoStopBits, EFI_INVALID_PARAMETER, 0},
      {9600, EFI_PARITY_TYPE(6), 8, OneStopBit, EFI_INVALID_PARAMETER, 0},
  };
  // Holds the LCR value of the last accepted row, which a refused row must still find in the
  // register.
  UINT8 Expected = 0x03;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Baud);
    EXPECT_EQ(Io_->SetAttributes(Io_, Case.Baud, 0, 0, Case.Parity, Case.DataBits, Case.StopBits), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      Expected = Case.LineControl;
    }
    EXPECT_EQ(Register(Uart16550::Lcr), Expected) << "a refused change leaves the registers";
  }
  // The divisor is 115200 / 9600 = 12. A FIFO depth of 8 is taken over into the mode, while 17 is
  // more than the 16 bytes the port has.
  ASSERT_EQ(Io_->SetAttributes(Io_, 9600, 8, 5000, EvenParity, 7, TwoStopBits), EFI_SUCCESS);
  EXPECT_EQ(Port_->Model().Divisor(), 12);
  EXPECT_EQ(Io_->Mode->ReceiveFifoDepth, 8u);
  EXPECT_EQ(Io_->Mode->Timeout, 5000u);
  EXPECT_EQ(Io_->SetAttributes(Io_, 9600, 17, 0, NoParity, 8, OneStopBit), EFI_INVALID_PARAMETER);
  // The refused call just before asked for one stop bit, so CSTOPB still being set shows that it
  // did not reach the pty either.
  termios Line{};
  ASSERT_EQ(tcgetattr(Terminal_, &Line), 0);
  EXPECT_EQ(cfgetospeed(&Line), speed_t(B9600));
  EXPECT_NE(Line.c_cflag & CSTOPB, 0u);

  // Reset goes back to 115200 baud, which is divisor 1, and to 8N1.
  ASSERT_EQ(Io_->Reset(Io_), EFI_SUCCESS);
  EXPECT_EQ(Io_->Mode->BaudRate, 115200u);
  EXPECT_EQ(Register(Uart16550::Lcr), 0x03);
  EXPECT_EQ(Port_->Model().Divisor(), 1);
}

// The pty's line carries the parity the port was set to: mark and space are a parity
// bit stuck at one (odd) or zero (even). A pty keeps no parity enable bit, only which
// parity it would be.
TEST_F(SerialPortTest, ParityReachesThePtysLine)
{
  // Even and no parity both expect no flags. NoParity comes after SpaceParity, so that row also
  // shows that CMSPAR is cleared again.
  const struct {
    EFI_PARITY_TYPE Parity;
    tcflag_t Flags;
  } Cases[] = {
      {EvenParity, 0}, {OddParity, PARODD}, {MarkParity, PARODD | CMSPAR}, {SpaceParity, CMSPAR}, {NoParity, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(int(Case.Parity));
    ASSERT_EQ(Io_->SetAttributes(Io_, 9600, 0, 0, Case.Parity, 8, OneStopBit), EFI_SUCCESS);
    termios Line{};
    ASSERT_EQ(tcgetattr(Terminal_, &Line), 0);
    EXPECT_EQ(Line.c_cflag & (PARODD | CMSPAR), Case.Flags);
  }
}

} // namespace
} // namespace Host::Test
