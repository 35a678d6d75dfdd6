// The 16550 driver against the board's UART model.
#include "FirmwareTest.h"

#include <Library/SerialPortLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Access = Uart16550::Access;
// Runs the driver against a modelled UART that records register accesses, then compares the record
// with exact sequences, letter patterns or write counts. SerialPortProgrammedTest begins with a
// UART already set up, SerialPortResetTest with one still in reset. Tests that judge the record
// clear it just before the call, so earlier traffic does not count. One index stands for several
// registers, depending on direction and on the divisor latch, hence the extra names for the
// model's indexes.
constexpr UINT8 kThr = Uart16550::Rbr;
constexpr UINT8 kDlm = Uart16550::Ier;
constexpr UINT8 kFcr = Uart16550::Iir;

// Dlab is the latch state before the access takes effect: the write that opens the latch is listed
// with false, the one that closes it with true.
Access R(UINT8 Index, bool Dlab, UINT8 Value)
{
  return {false, Index, Dlab, Value};
}

Access W(UINT8 Index, bool Dlab, UINT8 Value)
{
  return {true, Index, Dlab, Value};
}

// The accesses as letters: L a line-status read, T a transmitted byte, ? anything else.
std::string Pattern(const std::vector<Access> &Accesses)
{
  std::string Text;
  for (const Access &A : Accesses) {
    if (!A.IsWrite && A.Index == Uart16550::Lsr) {
      Text += 'L';
    } else if (A.IsWrite && A.Index == kThr && !A.Dlab) {
      // With the latch open the same write would set the low divisor byte, so it must not count as
      // a sent byte.
      Text += 'T';
    } else {
      Text += '?';
    }
  }
  return Text;
}

class SerialPortProgrammedTest : public FirmwareTest {};

class SerialPortResetTest : public FirmwareTest {
protected:
  SerialPortResetTest() : FirmwareTest(false) {}
};

TEST_F(SerialPortProgrammedTest, SetUpOfAUartAlreadyProgrammedAlikeOnlyReadsTheDivisor)
{
  Uart().ClearAccesses();
  EXPECT_EQ(SerialPortSetup(), RETURN_SUCCESS);
  // Opening the latch turns 0x03 into 0x83; the divisor reads back as 0 * 256 + 109, which
  // matches, so the last write just restores 0x03. No line-status read appears because the wait
  // belongs to reprogramming.
  const std::vector<Access> Expected = {
      R(Uart16550::Lcr, false, 0x03), W(Uart16550::Lcr, false, 0x83), R(kDlm, true, 0x00),
      R(Uart16550::Rbr, true, 109),   W(Uart16550::Lcr, true, 0x03),
  };
  EXPECT_EQ(Uart().Accesses(), Expected);
  EXPECT_EQ(SerialLog(), "");
}

TEST_F(SerialPortResetTest, SetUpOfAResetUartProgramsDivisor109And8N1)
{
  Uart().ClearAccesses();
  EXPECT_EQ(SerialPortSetup(), RETURN_SUCCESS);
  // The first five accesses are the comparison, which fails on 0x00 against 0x03. Line status 0x60
  // means idle at once, so one read is enough before the eight programming writes.
  const std::vector<Access> Expected = {
      R(Uart16550::Lcr, false, 0x00),
      W(Uart16550::Lcr, false, 0x80),
      R(kDlm, true, 0x00),
      R(Uart16550::Rbr, true, 0x00),
      W(Uart16550::Lcr, true, 0x00),
      R(Uart16550::Lsr, false, 0x60),
      W(Uart16550::Lcr, false, 0x80),
      W(kDlm, true, 0x00),
      W(Uart16550::Rbr, true, 109),
      W(Uart16550::Lcr, true, 0x03),
      W(kFcr, false, 0x00),
      W(kFcr, false, 0x01),
      W(Uart16550::Ier, false, 0x00),
      W(Uart16550::Mcr, false, 0x00),
  };
  EXPECT_EQ(Uart().Accesses(), Expected);
  EXPECT_EQ(Uart().Divisor(), 109);
  EXPECT_EQ(Uart().LineControl(), 0x03);
  EXPECT_EQ(Uart().FifoControl(), 0x01);
  EXPECT_EQ(SerialLog(), "");
}

struct PriorStateCase {
  const char *Name;
  UINT8 LineControl;
  UINT16 Divisor;
  bool Reprogrammed;
};

TEST_F(SerialPortResetTest, SetUpComparesTheLineBitsAndTheDivisor)
{
  // 0x43 and 0x83 both give 0x03 under the mask 0x3F, so they count as equal. 109 + 256 has the
  // right low byte and is caught only because the high byte is compared too.
  const PriorStateCase Cases[] = {
      {"same", 0x03, 109, false},
      {"break bit is not a line setting", 0x43, 109, false},
      {"latch left open", 0x83, 109, false},
      {"divisor one off", 0x03, 108, true},
      {"divisor high byte differs", 0x03, 109 + 256, true},
      {"two stop bits", 0x07, 109, true},
      {"seven data bits", 0x02, 109, true},
  };
  for (const PriorStateCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Leave the UART as an earlier image might have.
    UINT64 Base = kUart16550Base;
    // The latch has to be open before the divisor bytes go to indexes 0 and 1, and the line
    // control under test comes last because it decides whether the latch stays open.
    ASSERT_EQ(B().Bus().Write(Base + 3 * 4, 1, 0x80), EFI_SUCCESS);
    ASSERT_EQ(B().Bus().Write(Base + 0 * 4, 1, Case.Divisor & 0xFF), EFI_SUCCESS);
    ASSERT_EQ(B().Bus().Write(Base + 1 * 4, 1, Case.Divisor >> 8), EFI_SUCCESS);
    ASSERT_EQ(B().Bus().Write(Base + 3 * 4, 1, Case.LineControl), EFI_SUCCESS);
    Uart().ClearAccesses();

    EXPECT_EQ(SerialPortSetup(), RETURN_SUCCESS);
    size_t Writes = 0;
    for (const Access &A : Uart().Accesses()) {
      Writes += A.IsWrite ? 1 : 0;
    }
    // Keeping the settings takes two line-control writes, to open and close the latch;
    // reprogramming adds eight more.
    EXPECT_EQ(Writes, Case.Reprogrammed ? 10u : 2u);
    EXPECT_EQ(Uart().Divisor(), Case.Reprogrammed ? 109 : Case.Divisor);
    // A kept UART loses only the latch bit, so 0x83 ends as 0x03 while 0x43 keeps its break bit.
    EXPECT_EQ(Uart().LineControl(), Case.Reprogrammed ? 0x03 : (Case.LineControl & 0x7F));
  }
}

struct BurstCase {
  UINTN Length;
  std::vector<unsigned> Bursts;
};

TEST_F(SerialPortProgrammedTest, SendWritesBurstsOf16AfterAnEmptyTransmitter)
{
  const BurstCase Cases[] = {
      {1, {1}}, {15, {15}}, {16, {16}}, {17, {16, 1}}, {40, {16, 16, 8}}, {64, {16, 16, 16, 16}},
  };
  for (const BurstCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Length << " bytes");
    std::string Bytes;
    for (UINTN Index = 0; Index < Case.Length; Index++) {
      // The factor 37 is odd, so the up to 64 bytes of a case all differ and a lost or swapped
      // byte shows in the log.
      Bytes.push_back(static_cast<char>((Index * 37) & 0xFF)); // NUL and high bytes too
    }
    ClearSerialLog();
    Uart().ClearAccesses();
    EXPECT_EQ(SerialPortSend(reinterpret_cast<const UINT8 *>(Bytes.data()), Bytes.size()), Case.Length);
    std::string Expected;
    for (unsigned Burst : Case.Bursts) {
      // The model is idle at each check, so a burst costs a single status read: 17 bytes give L,
      // sixteen T, L, T.
      Expected += 'L' + std::string(Burst, 'T');
    }
    EXPECT_EQ(Pattern(Uart().Accesses()), Expected);
    EXPECT_EQ(SerialLog(), Bytes);
  }
}

TEST_F(SerialPortProgrammedTest, SendWithoutBytesOnlyWaitsForTheTransmitter)
{
  Uart().ClearAccesses();
  const UINT8 Byte = 'x';
  EXPECT_EQ(SerialPortSend(&Byte, 0), 0u);
  EXPECT_EQ(Pattern(Uart().Accesses()), "L");
  Uart().ClearAccesses();
  // A null buffer is turned away before any register is touched, whatever the count, unlike the
  // zero length above.
  EXPECT_EQ(SerialPortSend(nullptr, 5), 0u);
  EXPECT_TRUE(Uart().Accesses().empty());
  EXPECT_EQ(SerialLog(), "");
}

TEST_F(SerialPortProgrammedTest, RegistersAreFourBytesApartAtTheBoardBase)
{
  EXPECT_EQ(SerialRegisterBase(), 0xF0512000u);
  Uart().SetModemStatus(0x5A);
  EXPECT_EQ(SerialReadRegister(SerialRegisterBase(), SERIAL_REGISTER_MSR), 0x5A);
  EXPECT_EQ(SerialReadRegister(SerialRegisterBase(), SERIAL_REGISTER_LSR), 0x60);
  EXPECT_EQ(SerialWriteRegister(SerialRegisterBase(), SERIAL_REGISTER_THR, 'k'), 'k');
  EXPECT_EQ(SerialLog(), "k");
  EXPECT_EQ(SerialPlatformHook(), RETURN_SUCCESS);
}

TEST_F(SerialPortProgrammedTest, WithoutFlowControlTheLineIsAlwaysReady)
{
  // The four combinations of CTS (0x10) and DSR (0x20); the modem status is not even read.
  const UINT8 Lines[] = {0x00, 0x10, 0x20, 0x30};
  for (UINT8 Msr : Lines) {
    Uart().SetModemStatus(Msr);
    Uart().ClearAccesses();
    EXPECT_TRUE(SerialPortReady(SerialRegisterBase())) << int(Msr);
    EXPECT_TRUE(Uart().Accesses().empty());
  }
}

} // namespace
} // namespace Host::Test
