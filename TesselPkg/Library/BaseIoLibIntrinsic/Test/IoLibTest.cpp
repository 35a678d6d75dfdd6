// Port I/O on a platform without ports, and memory-mapped I/O through the board's bus.
#include "FirmwareTest.h"

#include "MmioBus.h"

#include <Library/HostPlatformLib.h>
#include <Library/IoLib.h>

#include <functional>
#include <memory>
#include <string>

namespace Host::Test {
namespace {

// Checks port and memory-mapped access against a 0x100-byte RAM window that the fixture maps on
// the board's bus. Tests go in through the library functions, and look at the result, at the
// reports, and in some cases at the window's bytes through Ram_. Tables of lambdas let functions
// of different widths share one loop, with ExpectReports checking how many assertions each access
// raised and with what text. The window starts at a multiple of 8, so an offset alone decides the
// alignment.
constexpr UINT64 kWindow = 0x7E000000;
// Stops at the opening bracket, so the line numbers in the library may change.
const std::string kIoLibReport = "ASSERT [Shell] TesselPkg/Library/BaseIoLibIntrinsic/IoLibNoIo.cpp(";

class IoLibTest : public FirmwareTest {
protected:
  IoLibTest()
  {
    auto Ram = std::make_unique<RamRegion>("test window", 0x100);
    // The plain pointer has to be taken before the move below, which leaves Ram empty.
    Ram_ = Ram.get();
    if (!B().Bus().Map(kWindow, std::move(Ram))) {
      // A constructor cannot use the ASSERT macros of GoogleTest, because they return from the
      // function on failure.
      ADD_FAILURE() << "the test window is taken";
    }
  }

  // Every report since the last call is from the I/O library and has this text.
  void ExpectReports(size_t Count, const std::string &Text)
  {
    const std::vector<std::string> Reports = Assertions();
    // A wrong count leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(Reports.size(), Count) << SerialLog();
    for (const std::string &Report : Reports) {
      EXPECT_TRUE(Report.starts_with(kIoLibReport)) << Report;
      EXPECT_TRUE(Report.ends_with("): " + Text)) << Report;
    }
  }

  // Does not own the region; ownership was moved into the Map call.
  RamRegion *Ram_ = nullptr;
};

// Result is widened to UINT64 so that one type fits all port widths. Reports is the number of
// assertions a single call raises.
struct PortCase {
  const char *Name;
  std::function<UINT64()> Access;
  UINT64 Result;
  size_t Reports;
};

TEST_F(IoLibTest, PortAccessesAssertAndReadZero)
{
  const PortCase Cases[] = {
      {"ReadPort8", [] { return ReadPort8(0x3F8); }, 0, 1},
      {"ReadPort16", [] { return ReadPort16(0xCFC); }, 0, 1},
      {"ReadPort32", [] { return ReadPort32(0xCF8); }, 0, 1},
      {"ReadPort64", [] { return ReadPort64(0x80); }, 0, 1},
      {"WritePort8", [] { return WritePort8(0x80, 0x5A); }, 0x5A, 1},
      {"WritePort16", [] { return WritePort16(0x80, 0xBEEF); }, 0xBEEF, 1},
      {"WritePort32", [] { return WritePort32(0x80, 0xCAFEF00D); }, 0xCAFEF00D, 1},
      {"WritePort64", [] { return WritePort64(0x80, 0x1122334455667788); }, 0, 1},
      {"PortOr16", [] { return PortOr16(0x80, 0x00F0); }, 0x00F0, 2},
      {"PortAnd16", [] { return PortAnd16(0x80, 0x00F0); }, 0, 2},
  };
  for (const PortCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Breakpoints keeps counting through the whole test, so each case compares the difference.
    const unsigned Before = Breakpoints();
    EXPECT_EQ(Case.Access(), Case.Result);
    ExpectReports(Case.Reports, "((BOOLEAN)(0==1))");
    EXPECT_EQ(Breakpoints() - Before, Case.Reports);
  }
  // Nothing reached the bus.
  for (UINT64 Offset = 0; Offset < 0x100; Offset++) {
    EXPECT_EQ(Ram_->Data()[Offset], 0);
  }
}

struct AlignmentCase {
  const char *Name;
  std::function<void(UINTN)> Access;
  UINTN Offset;
  const char *Report; // nullptr: aligned, no report
};

TEST_F(IoLibTest, MmioAssertsTheAlignmentOfItsWidth)
{
  // Offsets sit at the edge of each rule: 4 is fine for 32 bits, but fails for 64 bits because 4 &
  // 7 is 4.
  const AlignmentCase Cases[] = {
      {"ReadMmio8 odd", [](UINTN A) { ReadMmio8(A); }, 1, nullptr},
      {"WriteMmio8 odd", [](UINTN A) { WriteMmio8(A, 1); }, 3, nullptr},
      {"ReadMmio16 even", [](UINTN A) { ReadMmio16(A); }, 2, nullptr},
      {"ReadMmio16 odd", [](UINTN A) { ReadMmio16(A); }, 1, "(Address & 1) == 0"},
      {"WriteMmio16 odd", [](UINTN A) { WriteMmio16(A, 1); }, 5, "(Address & 1) == 0"},
      {"ReadMmio32 aligned", [](UINTN A) { ReadMmio32(A); }, 4, nullptr},
      {"ReadMmio32 ending in 2", [](UINTN A) { ReadMmio32(A); }, 2, "(Address & 3) == 0"},
      {"WriteMmio32 odd", [](UINTN A) { WriteMmio32(A, 1); }, 1, "(Address & 3) == 0"},
      {"ReadMmio64 aligned", [](UINTN A) { ReadMmio64(A); }, 8, nullptr},
      {"ReadMmio64 on 4", [](UINTN A) { ReadMmio64(A); }, 4, "(Address & 7) == 0"},
      {"WriteMmio64 on 2", [](UINTN A) { WriteMmio64(A, 1); }, 2, "(Address & 7) == 0"},
  };
  for (const AlignmentCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Access(kWindow + Case.Offset);
    if (Case.Report == nullptr) {
      ExpectReports(0, "");
    } else {
      ExpectReports(1, Case.Report);
    }
  }
}

TEST_F(IoLibTest, MmioReachesTheBusLittleEndian)
{
  // The lowest byte, 0x11, lands at the lowest address. Offsets 2 and 3 then hold 0x33 and 0x44,
  // which read back as 0x4433.
  EXPECT_EQ(WriteMmio64(kWindow, 0x8877665544332211), 0x8877665544332211u);
  EXPECT_EQ(ReadMmio8(kWindow), 0x11);
  EXPECT_EQ(ReadMmio16(kWindow + 2), 0x4433);
  EXPECT_EQ(ReadMmio32(kWindow + 4), 0x88776655u);
  EXPECT_EQ(WriteMmio32(kWindow + 8, 0xA1B2C3D4), 0xA1B2C3D4u);
  EXPECT_EQ(WriteMmio16(kWindow + 12, 0xE5F6), 0xE5F6);
  EXPECT_EQ(WriteMmio8(kWindow + 14, 0x07), 0x07);
  // Joins the three writes above: 0xA1B2C3D4 in the low four bytes, 0xE5F6 next, then 0x07. Byte
  // 15 was never written and supplies the leading 00.
  EXPECT_EQ(ReadMmio64(kWindow + 8), 0x0007E5F6A1B2C3D4u);
  EXPECT_EQ(Ram_->Data()[15], 0);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(IoLibTest, UnclaimedMmioReadsZeroAndDropsWrites)
{
  const UINTN Nowhere = 0x6F000000;
  EXPECT_EQ(WriteMmio32(Nowhere, 0x12345678), 0x12345678u);
  EXPECT_EQ(ReadMmio32(Nowhere), 0u);
  EXPECT_EQ(ReadMmio8(Nowhere + 1), 0);
  // Across the end of a window is not claimed either.
  EXPECT_EQ(WriteMmio64(kWindow + 0xF8, ~0ULL), ~0ULL);
  // 0xF8 + 8 is 0x100, so this access just fits into the window.
  EXPECT_EQ(ReadMmio64(kWindow + 0xF8), ~0ULL);
  // 0xFC + 8 is 0x104, past the end. The whole access reads 0, although its first four bytes lie
  // in the window and hold 0xFF.
  EXPECT_EQ(ReadMmio64(kWindow + 0xFC), 0u);
}

TEST_F(IoLibTest, WithoutTheBoardTableMmioReadsZero)
{
  const HOST_PLATFORM_TABLE *Saved = gHostPlatform;
  // A non-zero value goes in first, so that the 0 read without the table cannot be mistaken for
  // the window's content.
  WriteMmio32(kWindow, 0x01020304);
  gHostPlatform = nullptr;
  const UINT32 Read = ReadMmio32(kWindow);
  const UINT32 Written = WriteMmio32(kWindow, 0xFFFFFFFF);
  // The table is put back before any check runs, and the results wait in locals until then.
  gHostPlatform = Saved;
  EXPECT_EQ(Read, 0u);
  EXPECT_EQ(Written, 0xFFFFFFFFu);
  // The old value is still there, so the write made without the table was dropped.
  EXPECT_EQ(ReadMmio32(kWindow), 0x01020304u);
}

} // namespace
} // namespace Host::Test
