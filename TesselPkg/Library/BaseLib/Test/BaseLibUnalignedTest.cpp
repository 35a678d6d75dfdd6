// Unaligned access, word sums and the processor routines.
#include "FirmwareTest.h"
#include "AssertionReports.h"
#include "Platform.h"

#include <Library/BaseLib.h>
#include <Library/HostPlatformLib.h>

#include <array>
#include <functional>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;

// Checks unaligned loads and stores, 32-bit word sums and the processor routines by calling them
// and comparing results with fixed tables. The memory tests also compare the assertions raised,
// parsed into file and expression pairs, so a broken precondition must be reported and still give
// a defined result. Reading the reports per case relies on a read leaving nothing behind for the
// next one. The processor tests share the global gHostPlatform and the board's interrupt mask, so
// they set or restore that state themselves.
constexpr const char *kUnalignedFile = "TesselPkg/Library/BaseLib/Arm/Unaligned.cpp";
constexpr const char *kCheckSumFile = "TesselPkg/Library/BaseLib/CheckSum.cpp";

class BaseLibUnalignedTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
};

// Bytes 0x11 0x22 ... at every offset of an aligned buffer.
struct alignas(16) Bytes {
  std::array<UINT8, 24> Data;
  Bytes()
  {
    // Data[0] is 0x11 and Data[14] is 0xFF; from Data[15] on the product is cut to its low byte,
    // 0x110 becoming 0x10. The 24 values all differ, so a read at the wrong offset gives a wrong
    // value.
    for (size_t Index = 0; Index < Data.size(); Index++) {
      Data[Index] = (UINT8)(0x11 * (Index + 1));
    }
  }
  // The little-endian value of Width bytes at Offset.
  UINT64 ValueAt(size_t Offset, size_t Width) const
  {
    UINT64 Value = 0;
    // Starts at the highest address, so the first byte ends up lowest: ValueAt(1, 2) takes 0x33,
    // then 0x22, and gives 0x3322.
    for (size_t Index = Width; Index != 0; Index--) {
      Value = (Value << 8) | Data[Offset + Index - 1];
    }
    return Value;
  }
};

TEST_F(BaseLibUnalignedTest, LoadsReadLittleEndianValuesAtEveryOffset)
{
  const Bytes Memory;
  // Eight offsets cover every alignment of the widest access. The last 8-byte load reads Data[7]
  // to Data[14], well inside the buffer.
  for (size_t Offset = 0; Offset < 8; Offset++) {
    const UINT8 *At = &Memory.Data[Offset];
    EXPECT_EQ(LoadUnaligned16((const UINT16 *)At), Memory.ValueAt(Offset, 2)) << Offset;
    EXPECT_EQ(LoadUnaligned32((const UINT32 *)At), Memory.ValueAt(Offset, 4)) << Offset;
    EXPECT_EQ(LoadUnaligned64((const UINT64 *)At), Memory.ValueAt(Offset, 8)) << Offset;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibUnalignedTest, StoresWriteExactlyTheirBytesAtEveryOffset)
{
  struct Store {
    size_t Width;
    std::function<UINT64(UINT8 *, UINT64)> Call;
  };
  const Store Stores[] = {
      {2, [](UINT8 *At, UINT64 Value) -> UINT64 { return StoreUnaligned16((UINT16 *)At, (UINT16)Value); }},
      {4, [](UINT8 *At, UINT64 Value) -> UINT64 { return StoreUnaligned32((UINT32 *)At, (UINT32)Value); }},
      {8, [](UINT8 *At, UINT64 Value) { return StoreUnaligned64((UINT64 *)At, Value); }},
  };
  constexpr UINT64 kValue = 0xF1E2D3C4B5A69788ULL;
  for (const Store &S : Stores) {
    for (size_t Offset = 0; Offset < 8; Offset++) {
      // Both buffers start with the same pattern on every pass, so an earlier store can't hide a
      // missing write.
      Bytes Memory;
      Bytes Expected;
      for (size_t Index = 0; Index < S.Width; Index++) {
        Expected.Data[Offset + Index] = (UINT8)(kValue >> (8 * Index));
      }
      // Shifting a 64-bit value by 64 is undefined, so width 8 skips the mask. For width 2 the
      // mask is 0xFFFF and the result 0x9788.
      const UINT64 Stored = S.Width == 8 ? kValue : kValue & ((1ULL << (8 * S.Width)) - 1);
      EXPECT_EQ(S.Call(&Memory.Data[Offset], kValue), Stored);
      // Compares the whole buffer, so a write just before or after the stored bytes fails too.
      EXPECT_EQ(Memory.Data, Expected.Data) << S.Width << " bytes at " << Offset;
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibUnalignedTest, NullBuffersAreReported)
{
  struct Case {
    const char *Name;
    std::function<UINT64()> Call;
    UINT64 Result;
  };
  // After the report a load gives 0 and a store still returns the value it was given.
  const Case Cases[] = {
      {"load 16", [] { return (UINT64)LoadUnaligned16(nullptr); }, 0},
      {"load 32", [] { return (UINT64)LoadUnaligned32(nullptr); }, 0},
      {"load 64", [] { return LoadUnaligned64(nullptr); }, 0},
      {"store 16", [] { return (UINT64)StoreUnaligned16(nullptr, 0x1234); }, 0x1234},
      {"store 32", [] { return (UINT64)StoreUnaligned32(nullptr, 0x12345678); }, 0x12345678},
      {"store 64", [] { return StoreUnaligned64(nullptr, 0x123456789ULL); }, 0x123456789ULL},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Call(), C.Result) << C.Name;
    EXPECT_EQ(Reports(), (std::vector<AssertionReport>{{kUnalignedFile, "Buffer != ((void *) 0)"}})) << C.Name;
  }
}

TEST_F(BaseLibUnalignedTest, WordSumWrapsModulo32Bits)
{
  struct Case {
    std::vector<UINT32> Words;
    UINTN Length;
    UINT32 Sum;
  };
  // Length counts bytes, not words: 8 over {1, 2, 3} adds only 1 + 2. The carry is dropped, so
  // 0xFFFFFFFF + 2 gives 1.
  const Case Cases[] = {
      {{}, 0, 0},
      {{1, 2, 3}, 12, 6},
      {{1, 2, 3}, 8, 3},
      {{0xFFFFFFFF, 2}, 8, 1},
      {{0x80000000, 0x80000000, 0x12345678}, 12, 0x12345678},
  };
  for (const Case &C : Cases) {
    std::vector<UINT32> Words = C.Words;
    // Also gives the empty case a real buffer, as data() of an empty vector may be null and would
    // raise the null assertion.
    Words.push_back(0x55555555); // past the length: not summed
    EXPECT_EQ(SumWords32(Words.data(), C.Length), C.Sum) << C.Length;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BaseLibUnalignedTest, WordSumReportsBrokenPreconditions)
{
  // The alignment makes Memory + 1 certain to be misaligned.
  alignas(8) UINT8 Memory[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  struct Case {
    const char *Name;
    const VOID *Buffer;
    UINTN Length;
    UINT32 Sum;
    std::vector<AssertionReport> Reports;
  };
  // A null buffer gives two reports because the limit, all ones - 0 + 1, wraps to 0 and 4 exceeds
  // it. Length 6 sums its one whole word. In the wrap case only 8 bytes remain before the end of
  // the address space, and the sum stays 0.
  const Case Cases[] = {
      {"NULL",
       nullptr,
       4,
       0,
       {{kCheckSumFile, "Buffer != ((void *) 0)"},
        {kCheckSumFile, "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)"}}},
      {"length not a word multiple", Memory, 6, 1, {{kCheckSumFile, "(Length & 0x3) == 0"}}},
      // Bytes 1..8 of the buffer: 0x02000000 + 0x03000000 after the shift by one byte.
      {"misaligned", Memory + 1, 8, 0x02000000u + 0x03000000u, {{kCheckSumFile, "((UINTN) Buffer & 0x3) == 0"}}},
      {"wrap",
       (const VOID *)(UINTN)(MAX_ADDRESS - 7),
       16,
       0,
       {{kCheckSumFile, "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)"}}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(SumWords32((const UINT32 *)C.Buffer, C.Length), C.Sum) << C.Name;
    EXPECT_EQ(Reports(), C.Reports) << C.Name;
  }
}

TEST_F(BaseLibUnalignedTest, IrqMaskFollowsTheBoardsProcessorBit)
{
  // The rows compare with the board's mask bit, which the routines reach only while this table is
  // set.
  ASSERT_NE(gHostPlatform, nullptr);
  struct Case {
    bool MaskedBefore;
    std::function<BOOLEAN()> Call;
    BOOLEAN Result;
    bool MaskedAfter;
  };
  // SaveAndDisableIrq returns the state before the call, TRUE meaning unmasked, and
  // RestoreIrqState returns its argument. Nesting them therefore leaves the mask as it was. The
  // void routines return TRUE just to fit the table.
  const Case Cases[] = {
      {false, [] { return IsIrqUnmasked(); }, TRUE, false},
      {true, [] { return IsIrqUnmasked(); }, FALSE, true},
      {false,
       [] {
         MaskIrq();
         return TRUE;
       },
       TRUE, true},
      {true,
       [] {
         UnmaskIrq();
         return TRUE;
       },
       TRUE, false},
      {false, [] { return SaveAndDisableIrq(); }, TRUE, true},
      {true, [] { return SaveAndDisableIrq(); }, FALSE, true},
      {true, [] { return RestoreIrqState(TRUE); }, TRUE, false},
      {false, [] { return RestoreIrqState(FALSE); }, FALSE, true},
      {false, [] { return RestoreIrqState(SaveAndDisableIrq()); }, TRUE, false},
      {true, [] { return RestoreIrqState(SaveAndDisableIrq()); }, FALSE, true},
  };
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    const Case &C = Cases[Index];
    // Sets the starting state per row, so no row depends on the one before.
    B().Platform().SetInterruptsMasked(C.MaskedBefore);
    EXPECT_EQ(C.Call(), C.Result) << Index;
    EXPECT_EQ(B().Platform().InterruptsMasked(), C.MaskedAfter) << Index;
  }
}

TEST_F(BaseLibUnalignedTest, ProcessorRoutinesWorkWithoutTheBoard)
{
  const HOST_PLATFORM_TABLE *Platform = gHostPlatform;
  B().Platform().SetInterruptsMasked(false);
  gHostPlatform = nullptr;
  const unsigned BreakpointsBefore = Breakpoints();
  MaskIrq();
  const BOOLEAN MaskedUnmasked = IsIrqUnmasked();
  // FALSE is expected because MaskIrq has already masked the state used without a board.
  const BOOLEAN Saved = SaveAndDisableIrq();
  RestoreIrqState(TRUE);
  const BOOLEAN Restored = IsIrqUnmasked();
  RaiseBreakpoint();
  // Put back before the first expectation, so that a failing check can't leave later tests without
  // the board.
  gHostPlatform = Platform;
  EXPECT_FALSE(MaskedUnmasked);
  EXPECT_FALSE(Saved);
  EXPECT_TRUE(Restored);
  EXPECT_EQ(Breakpoints(), BreakpointsBefore);
  // The board's own bit was never touched.
  EXPECT_FALSE(B().Platform().InterruptsMasked());
}

TEST_F(BaseLibUnalignedTest, BreakpointGoesToTheBoardAndReturns)
{
  // Compares with the count at the start instead of assuming it is zero.
  const unsigned Before = Breakpoints();
  RaiseBreakpoint();
  RaiseBreakpoint();
  EXPECT_EQ(Breakpoints(), Before + 2);
}

TEST_F(BaseLibUnalignedTest, EndlessWaitHaltsTheImage)
{
  // The wait never returns, so a plain call would hang the run.
  EXPECT_IMAGE_HALTS(SpinForever(), "");
}

} // namespace
