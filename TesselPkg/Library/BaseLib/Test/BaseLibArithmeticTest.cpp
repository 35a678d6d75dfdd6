// Shifts, products, divisions and byte swaps.
#include "FirmwareTest.h"
#include "AssertionReports.h"

#include <Library/BaseLib.h>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;

// Runs the 64-bit arithmetic and byte swap routines over tables of operands and compares the
// values returned as well as the assertion reports left behind. A test calls a routine, then reads
// Reports, which turns the captured lines into (file, condition) pairs, and holds them against an
// empty list or the single pair that Report builds. The shift and zero divisor tests count on a
// read yielding only what was reported since the previous read, so a call and its read must stay
// together.
class BaseLibArithmeticTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
  // The one-element list means exactly one report is expected: a second one, or one from another
  // source file, makes the comparison fail. The line number is not part of the pair, so moving an
  // assertion within its file does not disturb the tests.
  static std::vector<AssertionReport> Report(const char *File, const char *Text)
  {
    return {{std::string("TesselPkg/Library/BaseLib/") + File, Text}};
  }
};

TEST_F(BaseLibArithmeticTest, ShiftsTakeTheCountModulo64AndReportLargeCounts)
{
  struct Case {
    UINT64 Operand;
    UINTN Count;
    UINT64 Left;
    UINT64 Right;
  };
  // A count of 64 or more is reported and then taken modulo 64: 64 acts as 0 and returns the
  // operand, 65 acts as 1, and 127 acts as 63, which moves bit 0 up to bit 63.
  constexpr Case Cases[] = {
      {0x8000000000000001ULL, 0, 0x8000000000000001ULL, 0x8000000000000001ULL},
      {0x8000000000000001ULL, 1, 0x0000000000000002ULL, 0x4000000000000000ULL},
      {0x8000000000000001ULL, 63, 0x8000000000000000ULL, 0x0000000000000001ULL},
      {0x00000000FFFFFFFFULL, 32, 0xFFFFFFFF00000000ULL, 0x0000000000000000ULL},
      {0xFFFFFFFFFFFFFFFFULL, 4, 0xFFFFFFFFFFFFFFF0ULL, 0x0FFFFFFFFFFFFFFFULL},
      {0x8000000000000001ULL, 64, 0x8000000000000001ULL, 0x8000000000000001ULL},
      {0x8000000000000001ULL, 65, 0x0000000000000002ULL, 0x4000000000000000ULL},
      {0x0000000000000001ULL, 127, 0x8000000000000000ULL, 0x0000000000000000ULL},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(LShiftU64(C.Operand, C.Count), C.Left) << C.Count;
    // The left shift's report has to be read before the right shift runs, or both would arrive in
    // one list.
    EXPECT_EQ(Reports(), C.Count < 64 ? std::vector<AssertionReport>{} : Report("LShiftU64.cpp", "Count < 64"));
    EXPECT_EQ(RShiftU64(C.Operand, C.Count), C.Right) << C.Count;
    EXPECT_EQ(Reports(), C.Count < 64 ? std::vector<AssertionReport>{} : Report("RShiftU64.cpp", "Count < 64"));
  }
}

TEST_F(BaseLibArithmeticTest, ProductsKeepTheLow64Bits)
{
  struct Case {
    UINT64 Multiplicand;
    UINT64 Multiplier;
    UINT64 Product;
  };
  // The multipliers fit in 32 bits, so a row serves both routines. In the fourth row 2^64 - 1 acts
  // as -1 modulo 2^64, and -0xFFFFFFFF is 0xFFFFFFFF00000001.
  constexpr Case Cases[] = {
      {0, 0xFFFFFFFF, 0},
      {7, 6, 42},
      {0x0000000100000000ULL, 0xFFFFFFFF, 0xFFFFFFFF00000000ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF, 0xFFFFFFFF00000001ULL},
      {0x123456789ABCDEF0ULL, 0x10, 0x23456789ABCDEF00ULL},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Multiply64x32(C.Multiplicand, (UINT32)C.Multiplier), C.Product);
    EXPECT_EQ(Multiply64x64(C.Multiplicand, C.Multiplier), C.Product);
  }
  // Here the multiplier needs more than 32 bits: 2^32 * (2^32 + 1) is 2^64 + 2^32, and the 2^64 is
  // dropped.
  EXPECT_EQ(Multiply64x64(0x100000000ULL, 0x100000001ULL), 0x100000000ULL);
  EXPECT_EQ(Multiply64x64(0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL), 1ULL);
}

TEST_F(BaseLibArithmeticTest, DivisionsGiveQuotientAndRemainder)
{
  struct Case {
    UINT64 Dividend;
    UINT64 Divisor;
    UINT64 Quotient;
    UINT64 Remainder;
  };
  // The fourth row has a quotient wider than 32 bits: 2^64 - 1 is (2^32 - 1) * (2^32 + 1), which
  // gives 0x100000001 and no remainder. In the last row the dividend is below the divisor and
  // comes back whole as the remainder.
  constexpr Case Cases[] = {
      {7, 2, 3, 1},
      {0, 5, 0, 0},
      {0xFFFFFFFFFFFFFFFFULL, 1, 0xFFFFFFFFFFFFFFFFULL, 0},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF, 0x100000001ULL, 0},
      {0x123456789ABCDEF0ULL, 1000, 0x123456789ABCDEF0ULL / 1000, 0x123456789ABCDEF0ULL % 1000},
      {10, 20, 0, 10},
  };
  for (const Case &C : Cases) {
    const UINT32 Divisor = (UINT32)C.Divisor;
    EXPECT_EQ(DivU64x32(C.Dividend, Divisor), C.Quotient);
    EXPECT_EQ(ModU64x32(C.Dividend, Divisor), (UINT32)C.Remainder);
    // Preset to a value no row expects, so a remainder that was not written is noticed even where
    // the right answer is 0.
    UINT32 Remainder32 = 0xDEAD;
    EXPECT_EQ(DivU64x32Remainder(C.Dividend, Divisor, &Remainder32), C.Quotient);
    EXPECT_EQ(Remainder32, (UINT32)C.Remainder);
    UINT64 Remainder64 = 0xDEAD;
    EXPECT_EQ(DivU64x64Remainder(C.Dividend, C.Divisor, &Remainder64), C.Quotient);
    EXPECT_EQ(Remainder64, C.Remainder);
    // The remainder pointer is optional; with null the quotient must stay the same.
    EXPECT_EQ(DivU64x32Remainder(C.Dividend, Divisor, nullptr), C.Quotient);
    EXPECT_EQ(DivU64x64Remainder(C.Dividend, C.Divisor, nullptr), C.Quotient);
  }
  EXPECT_EQ(DivU64x64Remainder(0xFFFFFFFFFFFFFFFFULL, 0x100000000ULL, nullptr), 0xFFFFFFFFULL);
  UINT64 Remainder = 0;
  EXPECT_EQ(DivU64x64Remainder(0x1234567890ULL, 0x1000000001ULL, &Remainder), 1ULL);
  // The quotient is 1, so the remainder is a plain difference: 0x1234567890 - 0x1000000001 =
  // 0x23456788F.
  EXPECT_EQ(Remainder, 0x234567890ULL - 1);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibArithmeticTest, ZeroDivisorIsReportedAndGivesNoQuotientAndTheDividendAsRemainder)
{
  // 0x1FFFFFFFF tells the two remainder widths apart: the 32-bit results keep the low half,
  // 0xFFFFFFFF, while the 64-bit remainder is the whole dividend.
  constexpr UINT64 kDividends[] = {0, 7, 0x00000001FFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL};
  for (UINT64 Dividend : kDividends) {
    EXPECT_EQ(DivU64x32(Dividend, 0), 0u);
    EXPECT_EQ(Reports(), Report("DivU64x32.cpp", "Divisor != 0"));
    EXPECT_EQ(ModU64x32(Dividend, 0), (UINT32)Dividend);
    EXPECT_EQ(Reports(), Report("ModU64x32.cpp", "Divisor != 0"));
    UINT32 Remainder32 = 0xDEAD;
    EXPECT_EQ(DivU64x32Remainder(Dividend, 0, &Remainder32), 0u);
    EXPECT_EQ(Remainder32, (UINT32)Dividend);
    EXPECT_EQ(Reports(), Report("DivU64x32Remainder.cpp", "Divisor != 0"));
    UINT64 Remainder64 = 0xDEAD;
    EXPECT_EQ(DivU64x64Remainder(Dividend, 0, &Remainder64), 0u);
    EXPECT_EQ(Remainder64, Dividend);
    EXPECT_EQ(Reports(), Report("DivU64x64Remainder.cpp", "Divisor != 0"));
    EXPECT_EQ(DivU64x64Remainder(Dividend, 0, nullptr), 0u);
    EXPECT_EQ(Reports(), Report("DivU64x64Remainder.cpp", "Divisor != 0"));
  }
}

TEST_F(BaseLibArithmeticTest, ByteSwapsReverseTheBytes)
{
  // The narrower results come from the low bytes of Value: for 0x0807060504030201 the swaps start
  // from 0x04030201 and 0x0201.
  struct Case {
    UINT64 Value;
    UINT64 Swapped64;
    UINT32 Swapped32;
    UINT16 Swapped16;
  };
  // Values given by their bytes, lowest first: 01 02 ... 08 becomes 08 07 ... 01.
  constexpr Case Cases[] = {
      {0x0807060504030201ULL, 0x0102030405060708ULL, 0x01020304u, 0x0102u},
      {0x00000000000000FFULL, 0xFF00000000000000ULL, 0xFF000000u, 0xFF00u},
      {0x8000000000000001ULL, 0x0100000000000080ULL, 0x01000000u, 0x0100u},
      {0, 0, 0, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ByteSwap64(C.Value), C.Swapped64);
    EXPECT_EQ(ByteSwap32((UINT32)C.Value), C.Swapped32);
    EXPECT_EQ(ByteSwap16((UINT16)C.Value), C.Swapped16);
    EXPECT_EQ(ByteSwap64(ByteSwap64(C.Value)), C.Value);
  }
  EXPECT_TRUE(Reports().empty());
}

} // namespace
