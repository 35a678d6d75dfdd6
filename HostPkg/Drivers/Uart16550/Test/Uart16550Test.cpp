/*
 * Checks the UART model register by register, first alone and then mapped on a board's bus.
 * Register behaviour is a table of read and write steps, each case played on a fresh model, with
 * the transmitted text compared at the end. Separate tests cover access widths and offsets, the
 * access record, and the log file: flushed per byte, appended to, closed on exec and refused when
 * it cannot be opened. Models built with an empty log path keep their output in memory, so only
 * the log tests touch the disk. The board test has to unmap the UART that the test board brings
 * along before it can map its own.
 */
#include "Uart16550.h"

#include "MmioBus.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace Host::Test {
namespace {

using Index = Uart16550::RegisterIndex;

struct Step {
  bool IsWrite;
  UINT8 Index;
  UINT8 Value; // written, or expected when read
};

// One table row: the state the model starts in, the accesses to make in order, and the exact text
// that must have been transmitted after the last one.
struct RegisterCase {
  const char *Name;
  bool Programmed;
  std::vector<Step> Steps;
  const char *Transmitted;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RegisterCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

// Stream buffer iterators keep white space and line ends, so the result can be compared byte for
// byte. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The latch bit 0x80 in LCR decides what registers 0 and 1 mean, so many rows switch it on and off
// around an access. In the latch case 0x34 and 0x12 make the divisor 0x1234, and IER reads 0 in
// between because the latch write did not touch it. In the FIFO case writing 0x07 keeps only 0x01,
// as the two reset bits drop out, and IIR then reads 0xC0 | 0x01 = 0xC1.
const RegisterCase kRegisterCases[] = {
    {"ResetStateReadsZeroedLineAndDivisor",
     false,
     {{false, Index::Lcr, 0x00}, {true, Index::Lcr, 0x80}, {false, Index::Rbr, 0}, {false, Index::Ier, 0}},
     ""},
    {"ProgrammedStateReads8N1AndDivisor109",
     true,
     {{false, Index::Lcr, 0x03}, {true, Index::Lcr, 0x83}, {false, Index::Rbr, 109}, {false, Index::Ier, 0}},
     ""},
    {"DivisorLatchTakesRegistersZeroAndOne",
     false,
     {{true, Index::Lcr, 0x80},
      {true, Index::Rbr, 0x34},
      {true, Index::Ier, 0x12},
      {true, Index::Lcr, 0x03},
      {false, Index::Ier, 0x00},
      {true, Index::Lcr, 0x83},
      {false, Index::Rbr, 0x34},
      {false, Index::Ier, 0x12}},
     ""},
    {"TransmitOnlyWithLatchClear",
     false,
     {{true, Index::Lcr, 0x03},
      {true, Index::Rbr, 'O'},
      {true, Index::Lcr, 0x83},
      {true, Index::Rbr, 'x'},
      {true, Index::Lcr, 0x03},
      {true, Index::Rbr, 'K'}},
     "OK"},
    {"LineStatusAlwaysReportsEmptyTransmitter",
     false,
     {{false, Index::Lsr, 0x60},
      {true, Index::Rbr, 'a'},
      {false, Index::Lsr, 0x60},
      {true, Index::Lsr, 0x00},
      {false, Index::Lsr, 0x60},
      {true, Index::Lcr, 0x80},
      {false, Index::Lsr, 0x60}},
     "a"},
    {"InterruptEnableAndModemControlHoldTheirBits",
     false,
     {{true, Index::Ier, 0xFF}, {false, Index::Ier, 0x0F}, {true, Index::Mcr, 0xFF}, {false, Index::Mcr, 0x1F}},
     ""},
    {"FifoControlShowsInIdentification",
     false,
     {{false, Index::Iir, 0x01},
      {true, Index::Iir, 0x07},
      {false, Index::Iir, 0xC1},
      {true, Index::Iir, 0x00},
      {false, Index::Iir, 0x01}},
     ""},
    {"ScratchKeepsItsByte", false, {{true, Index::Scr, 0x5A}, {false, Index::Scr, 0x5A}}, ""},
};

class Uart16550RegisterTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(Uart16550RegisterTest, StepsBehaveAsThe16550)
{
  const RegisterCase &Case = GetParam();
  Uart16550 Uart({}, Case.Programmed);
  for (size_t I = 0; I < Case.Steps.size(); I++) {
    const Step &S = Case.Steps[I];
    SCOPED_TRACE("step " + std::to_string(I));
    if (S.IsWrite) {
      ASSERT_EQ(Uart.Write(S.Index * Uart16550::kStride, 1, S.Value), EFI_SUCCESS);
      continue;
    }
    // A start value that no register can return shows that Read sets the whole 64-bit value, even
    // where the expected byte is 0.
    UINT64 Value = 0xDEAD;
    ASSERT_EQ(Uart.Read(S.Index * Uart16550::kStride, 1, Value), EFI_SUCCESS);
    EXPECT_EQ(Value, S.Value);
  }
  // Checked for silent cases too: an empty text proves that none of their writes was taken for a
  // transmission.
  EXPECT_EQ(Uart.Transmitted(), Case.Transmitted);
}

// The generated names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Registers, Uart16550RegisterTest, ::testing::ValuesIn(kRegisterCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct WidthCase {
  UINT64 Offset;
  UINT32 Width;
  EFI_STATUS Expected;
};

// Offset 5 * 4 is LSR, whose writes are ignored, so one row can serve for both directions. 21 is
// not a multiple of 4, 28 is the last register, and 32 is already past the 32-byte range. A
// refused access must leave no entry in the record, hence 2 or 0.
TEST(Uart16550, DecodesByteAndWordAccessesAtRegisterOffsetsOnly)
{
  const WidthCase Cases[] = {
      {5 * 4, 1, EFI_SUCCESS},     {5 * 4, 4, EFI_SUCCESS},         {5 * 4, 2, EFI_UNSUPPORTED},
      {5 * 4, 8, EFI_UNSUPPORTED}, {5 * 4 + 1, 1, EFI_UNSUPPORTED}, {7 * 4, 1, EFI_SUCCESS},
      {8 * 4, 1, EFI_UNSUPPORTED},
  };
  for (const WidthCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "offset " << Case.Offset << " width " << Case.Width);
    Uart16550 Uart({}, false);
    UINT64 Value = 0;
    EXPECT_EQ(Uart.Read(Case.Offset, Case.Width, Value), Case.Expected);
    EXPECT_EQ(Uart.Write(Case.Offset, Case.Width, 0), Case.Expected);
    EXPECT_EQ(Uart.Accesses().size(), Case.Expected == EFI_SUCCESS ? 2u : 0u);
  }
}

// Of 0x12345641 only 0x41, 'A', is sent. The word read returns the status byte with the upper
// bytes zero.
TEST(Uart16550, WordAccessUsesTheLowByte)
{
  Uart16550 Uart({}, false);
  ASSERT_EQ(Uart.Write(0, 4, 0x12345641), EFI_SUCCESS);
  UINT64 Value = 0;
  ASSERT_EQ(Uart.Read(5 * 4, 4, Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x60u);
  EXPECT_EQ(Uart.Transmitted(), "A");
}

// The recorded latch state is the one before the access: the write of 0x83 that sets the latch is
// logged with false, and the write of 0x03 that clears it with true. The model starts programmed
// so that the latched read gives 109.
TEST(Uart16550, RecordsEveryAccessWithTheLatchState)
{
  Uart16550 Uart({}, true);
  UINT64 Value = 0;
  ASSERT_EQ(Uart.Read(Index::Lcr * 4, 1, Value), EFI_SUCCESS);
  ASSERT_EQ(Uart.Write(Index::Lcr * 4, 1, 0x83), EFI_SUCCESS);
  ASSERT_EQ(Uart.Read(Index::Rbr * 4, 1, Value), EFI_SUCCESS);
  ASSERT_EQ(Uart.Write(Index::Lcr * 4, 1, 0x03), EFI_SUCCESS);
  ASSERT_EQ(Uart.Write(Index::Rbr * 4, 1, 'z'), EFI_SUCCESS);
  const std::vector<Uart16550::Access> Expected = {
      {false, Index::Lcr, false, 0x03}, {true, Index::Lcr, false, 0x83}, {false, Index::Rbr, true, 109},
      {true, Index::Lcr, true, 0x03},   {true, Index::Rbr, false, 'z'},
  };
  EXPECT_EQ(Uart.Accesses(), Expected);
}

// Reads the file back after each byte while the model is still open, so output left in a stdio
// buffer would fail the comparison.
TEST(Uart16550, EveryTransmittedByteIsInTheLogAtOnce)
{
  TempDir Dir;
  const auto Log = Dir.Path() / "serial.log";
  Uart16550 Uart(Log, false);
  const std::string Text = "ASSERT [Shell] a.c(1): x\r\n\0\xff";
  std::string Sent;
  for (char C : Text) {
    ASSERT_EQ(Uart.Write(0, 1, static_cast<UINT8>(C)), EFI_SUCCESS);
    Sent.push_back(C);
    // Still open: what reached the file so far is everything sent.
    EXPECT_EQ(ReadFile(Log), Sent);
  }
  EXPECT_EQ(Uart.Transmitted(), Text);
}

TEST(Uart16550, LogKeepsEarlierContentAcrossBoards)
{
  TempDir Dir;
  const auto Log = Dir.Path() / "serial.log";
  {
    // The inner scope closes the first log before the second model opens it. The second appends to
    // the file but starts with an empty Transmitted().
    Uart16550 First(Log, false);
    ASSERT_EQ(First.Write(0, 1, 'a'), EFI_SUCCESS);
  }
  Uart16550 Second(Log, true);
  ASSERT_EQ(Second.Write(0, 1, 'b'), EFI_SUCCESS);
  EXPECT_EQ(ReadFile(Log), "ab");
  EXPECT_EQ(Second.Transmitted(), "b");
}

// A board that resets runs itself again: the log's descriptor must not pile up there.
TEST(Uart16550, LogIsClosedOnExec)
{
  TempDir Dir;
  const auto Log = Dir.Path() / "serial.log";
  Uart16550 Uart(Log, false);
  int Found = 0;
  // Each entry here is a symbolic link named after a descriptor number and pointing to the open
  // file, which is how the log's descriptor is found without access to the model's private stream.
  for (const auto &Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code Error;
    // With the error code overload, a link that cannot be read gives an empty path, which does not
    // match the log, instead of an exception.
    if (std::filesystem::read_symlink(Entry.path(), Error) != Log) {
      continue;
    }
    Found++;
    const int Flags = fcntl(std::stoi(Entry.path().filename().string()), F_GETFD);
    EXPECT_NE(Flags & FD_CLOEXEC, 0);
  }
  // Without this count the test would also pass if the loop never met the log.
  EXPECT_EQ(Found, 1);
}

// Append mode creates a missing file but not a missing directory, so the open fails and the
// constructor throws.
TEST(Uart16550, UnwritableLogIsRefused)
{
  TempDir Dir;
  EXPECT_THROW(Uart16550(Dir.Path() / "missing" / "serial.log", false), std::runtime_error);
}

class Uart16550BoardTest : public BoardTest {};

TEST_F(Uart16550BoardTest, MapsAtTheBoardAddressOnce)
{
  // The test board comes with its UART: the address is taken until it is removed.
  EXPECT_THROW(MapUart16550(B(), {}, false), std::runtime_error);
  // The first Unmap removes the board's own UART, and the second finds nothing left at that
  // address. Only then can the mapping below succeed.
  ASSERT_TRUE(B().Bus().Unmap(0xF0512000));
  EXPECT_FALSE(B().Bus().Unmap(0xF0512000));
  Uart16550 &Uart = MapUart16550(B(), {}, true);
  UINT64 Value = 0;
  ASSERT_EQ(B().Bus().Read(0xF0512000 + 5 * 4, 1, Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x60u);
  ASSERT_EQ(B().Bus().Write(0xF0512000, 1, 'q'), EFI_SUCCESS);
  EXPECT_EQ(Uart.Transmitted(), "q");
  EXPECT_EQ(B().Bus().Find(0xF0512000), &Uart);
  EXPECT_THROW(MapUart16550(B(), {}, false), std::runtime_error);
}

} // namespace
} // namespace Host::Test
