// Buffer fill, copy and compare, and GUID copy and compare.
#include "FirmwareTest.h"
#include "../../BaseLib/Test/AssertionReports.h"
#include "../MemLibInternals.h"

#include <Library/BaseMemoryLib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Host::Test::AssertionReport;
using Host::Test::ParseAssertions;

// Runs the fill, copy, compare and GUID routines and checks return values and memory against bytes
// worked out separately, by plain loops or the standard library. Tests of long lengths pass their
// body to ForEachBlockSize, which forces the shared mWideBlocks to each usable size and then sets
// it back to 0. Buffers carry patterns, so a stray or misplaced byte shows, and some end at an
// allocation's end or against an inaccessible page. Preconditions are checked through Reports(),
// which parses the collected assertion text into file and expression; tests of valid calls expect
// that text to be empty.
class BaseMemoryLibTest : public Host::Test::FirmwareTest {
protected:
  std::vector<AssertionReport> Reports() { return ParseAssertions(Assertions()); }
};

// The block sizes the long routines can run with here: 16 bytes everywhere, 32 where
// the processor has 256-bit integer vectors and the system saves them. Body runs with
// each chosen in turn; the image's own choice is made again afterwards.
void ForEachBlockSize(const std::function<void()> &Body)
{
#if defined(__x86_64__)
  struct Size {
    UINT8 Choice;
    const char *Name;
  };
  std::vector<Size> Sizes = {{MemLib::kNarrowBlocks, "16-byte blocks"}};
  // Called directly because mWideBlocks may still be 0 here. The 32-byte size joins the list only
  // on a positive answer, since forcing it elsewhere would run instructions the processor or
  // system does not support.
  MemLib::ChooseWideBlocks();
  if (MemLib::mWideBlocks == MemLib::kWideBlocks) {
    Sizes.push_back({MemLib::kWideBlocks, "32-byte blocks"});
  }
  for (const Size &Each : Sizes) {
    SCOPED_TRACE(Each.Name);
    // A value other than 0 makes a long call skip its own choosing and take the forced path.
    MemLib::mWideBlocks = Each.Choice;
    Body();
  }
  // 0 means not yet chosen, so the next long call asks the processor again. A fatal assertion
  // inside Body returns from Body alone, so the remaining size still runs and this line is still
  // reached.
  MemLib::mWideBlocks = 0;
#else
  Body();
#endif
}

// These paths are matched as text against the file named in each assertion report, so they must
// change when a routine moves to another file.
constexpr const char *kZeroFile = "TesselPkg/Library/BaseMemoryLib/ZeroMemWrapper.cpp";
constexpr const char *kSetFile = "TesselPkg/Library/BaseMemoryLib/SetMemWrapper.cpp";
constexpr const char *kSet16File = "TesselPkg/Library/BaseMemoryLib/SetMem16Wrapper.cpp";
constexpr const char *kCopyFile = "TesselPkg/Library/BaseMemoryLib/CopyMemWrapper.cpp";
constexpr const char *kCompareFile = "TesselPkg/Library/BaseMemoryLib/CompareMemWrapper.cpp";

// A 16-byte aligned arena with a distinct value in every byte.
struct alignas(16) Arena {
  // The furthest range used starts at 32 and takes 150 bytes, ending at 182, which leaves
  // untouched bytes after it to reveal an overrun.
  static constexpr size_t kSize = 256;
  std::array<UINT8, kSize> Bytes;
  Arena()
  {
    for (size_t Index = 0; Index < kSize; Index++) {
      // 7 is odd, so the 256 products differ modulo 256 and no value repeats: index 36 gives 255
      // and index 37 wraps to 6.
      Bytes[Index] = (UINT8)(Index * 7 + 3);
    }
  }
};

// Past one, four and eight blocks of the block moves too.
constexpr UINTN kLengths[] = {0, 1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 47, 63, 64, 65, 100, 129, 150};
// 8-aligned, 4-aligned and unaligned offsets, near enough to overlap in both directions.
constexpr size_t kOffsets[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 20, 24, 27, 32};

TEST_F(BaseMemoryLibTest, CopyMatchesSourceAsItWasForEveryAlignmentAndOverlap)
{
  ForEachBlockSize([&] {
    for (size_t To : kOffsets) {
      for (size_t From : kOffsets) {
        for (UINTN Length : kLengths) {
          Arena Memory;
          // Taken before the call, so bytes outside the destination are expected to keep their
          // values.
          std::array<UINT8, Arena::kSize> Expected = Memory.Bytes;
          for (UINTN Index = 0; Index < Length; Index++) {
            // Reads from Memory, which is still untouched, and not from Expected, so overlap
            // cannot feed a copied byte back in. With To 1, From 0 and Length 3, places 1 to 3
            // expect the old bytes 0 to 2.
            Expected[To + Index] = Memory.Bytes[From + Index];
          }
          VOID *Result = CopyBuffer(&Memory.Bytes[To], &Memory.Bytes[From], Length);
          EXPECT_EQ(Result, &Memory.Bytes[To]);
          EXPECT_EQ(Memory.Bytes, Expected) << "to " << To << " from " << From << " length " << Length;
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

// Each side of every block size the long copies and compares step by, with 16- and
// 32-byte blocks: one block, the short copies' two and four, a step of eight, a step and
// a block, a step and four.
constexpr UINTN kBlockLengths[] = {1,   2,   3,   4,   5,   7,   8,    9,    15,   16,  17,  31,  32,
                                   33,  47,  48,  49,  63,  64,  65,   127,  128,  129, 143, 144, 145,
                                   159, 160, 161, 191, 192, 193, 255,  256,  257,  287, 288, 289, 320,
                                   383, 384, 385, 511, 512, 513, 1000, 4095, 4096, 4097};

// The destination's place relative to the source's, before each side's alignment:
// apart, or overlapping from below and from above by a block, a half step and a step.
constexpr ptrdiff_t kPlacements[] = {6144, -16, 16, -64, 64, -128, 128};

TEST_F(BaseMemoryLibTest, CopyIsRightForEveryAlignmentOverlapAndLengthAroundEachBlock)
{
  ForEachBlockSize([&] {
    // Leaves room below for the placement of -128, which starts at 896. The highest end is 1024 +
    // 6144 + 31 + 4097 = 11296, inside the 12288 bytes.
    constexpr size_t kBase = 1024;
    std::vector<UINT8> Original(12288);
    for (size_t Index = 0; Index < Original.size(); Index++) {
      // Index * 7 alone repeats every 256 bytes. The quotient breaks that: index 0 gives 3 and
      // index 256 gives 4, so a block taken from 256 bytes away is noticed.
      Original[Index] = (UINT8)(Index * 7 + Index / 251 + 3);
    }
    std::vector<UINT8> Memory(Original.size());
    std::vector<UINT8> Expected(Original.size());
    // Thirty-two consecutive starts on each side meet every remainder modulo 32, wherever the
    // allocator put the vector.
    for (size_t FromAlign = 0; FromAlign < 32; FromAlign++) {
      for (size_t ToAlign = 0; ToAlign < 32; ToAlign++) {
        for (ptrdiff_t Placement : kPlacements) {
          for (UINTN Length : kBlockLengths) {
            const size_t From = kBase + FromAlign;
            // The sum is signed because Placement may be negative. The true distance is Placement
            // + ToAlign - FromAlign, so a placement of -16 with alignments 31 and 0 puts To 15
            // bytes above From.
            const size_t To = (size_t)((ptrdiff_t)kBase + Placement) + ToAlign;
            Memory = Original;
            Expected = Original;
            // Reads Original, a separate buffer, so the expected bytes are those from before the
            // copy even when the ranges overlap in Memory.
            std::memmove(&Expected[To], &Original[From], Length);
            EXPECT_EQ(CopyBuffer(&Memory[To], &Memory[From], Length), &Memory[To]);
            // The whole buffer is compared, so a write outside the destination fails as well as a
            // wrong byte inside it.
            ASSERT_TRUE(Memory == Expected)
                << "from +" << FromAlign << " to +" << ToAlign << " placed " << Placement << " length " << Length;
          }
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, CopyOfBuffersOfTheirOwnReadsAndWritesOnlyTheirBytes)
{
  ForEachBlockSize([&] {
    // Each buffer ends where its allocation does, so a sanitized build sees any access past it.
    for (size_t Align = 0; Align < 32; Align++) {
      for (UINTN Length : kBlockLengths) {
        std::vector<UINT8> Source(Align + Length);
        // The slack before To shrinks as Align grows, so the two sides' alignments move in
        // opposite directions. With Align 0 and Length 16 this is 47 bytes and To starts at 31;
        // with Align 31 To starts at 0.
        std::vector<UINT8> Destination(Length + 31 - Align);
        for (size_t Index = 0; Index < Source.size(); Index++) {
          Source[Index] = (UINT8)(Index * 13 + 5);
        }
        UINT8 *To = &Destination[Destination.size() - Length];
        EXPECT_EQ(CopyBuffer(To, &Source[Align], Length), To);
        ASSERT_EQ(0, std::memcmp(To, &Source[Align], Length)) << "at +" << Align << " length " << Length;
        // The bytes ahead of To began as zero and must stay so; a write there is inside the
        // allocation, where a bounds check would not notice it.
        EXPECT_TRUE(std::all_of(Destination.begin(), Destination.begin() + (To - Destination.data()),
                                [](UINT8 Byte) { return Byte == 0; }));
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, CompareFindsTheFirstDifferenceAtEveryAlignmentOfEachSide)
{
  ForEachBlockSize([&] {
    for (size_t FirstAlign = 0; FirstAlign < 32; FirstAlign++) {
      for (size_t SecondAlign = 0; SecondAlign < 32; SecondAlign++) {
        for (UINTN Length : kBlockLengths) {
          // Each buffer ends where its allocation does.
          std::vector<UINT8> First(FirstAlign + Length);
          std::vector<UINT8> Second(SecondAlign + Length);
          UINT8 *A = &First[FirstAlign];
          UINT8 *B = &Second[SecondAlign];
          for (UINTN Index = 0; Index < Length; Index++) {
            // Both sides get the same bytes, so the comparison just below must give 0 before any
            // difference is planted.
            A[Index] = B[Index] = (UINT8)(Index * 5 + 1);
          }
          ASSERT_EQ(CompareBuffer(A, B, Length), 0) << "+" << FirstAlign << " +" << SecondAlign << " length " << Length;
          // The first and last bytes, those about the first block and step of either size,
          // the middle.
          const UINTN Places[] = {0,   1,   15,  16,  17,  31,         32,          33,          127,
                                  128, 129, 255, 256, 257, Length / 2, Length - 33, Length - 17, Length - 1};
          for (UINTN At : Places) {
            // Also drops the places that wrapped: with Length 1, Length - 17 is a huge unsigned
            // number. Places that coincide are merely tried twice.
            if (At >= Length) {
              continue;
            }
            // Adding 0xFF modulo 256 subtracts one, so the result is tried with both signs: at
            // place 0 A holds 1 and B holds 2, then 0, giving -1 and then 1.
            for (UINT8 Change : {(UINT8)0x01, (UINT8)0xFF}) {
              B[At] = (UINT8)(A[At] + Change);
              // A later difference must not count.
              if (At + 1 < Length) {
                // Skipped when At is itself the last byte, because this store would replace the
                // change under test.
                B[Length - 1] = (UINT8)(A[Length - 1] ^ 0x80);
              }
              ASSERT_EQ(CompareBuffer(A, B, Length), (INTN)A[At] - (INTN)B[At])
                  << "+" << FirstAlign << " +" << SecondAlign << " length " << Length << " at " << At;
              // Both changed bytes are put back, so the next place starts from equal buffers
              // without filling them again.
              B[At] = A[At];
              B[Length - 1] = A[Length - 1];
            }
          }
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, FillsTouchExactlyTheirRange)
{
  ForEachBlockSize([&] {
    struct Fill {
      const char *Name;
      std::function<VOID *(VOID *, UINTN)> Call;
      UINT8 Value;
    };
    // Filling with zero is tried through both routines, since ZeroBuffer and FillBuffer are
    // separate entry points with the same result.
    const Fill Fills[] = {
        {"ZeroBuffer", [](VOID *Buffer, UINTN Length) { return ZeroBuffer(Buffer, Length); }, 0x00},
        {"FillBuffer 0xA5", [](VOID *Buffer, UINTN Length) { return FillBuffer(Buffer, Length, 0xA5); }, 0xA5},
        {"FillBuffer 0x00", [](VOID *Buffer, UINTN Length) { return FillBuffer(Buffer, Length, 0x00); }, 0x00},
    };
    for (const Fill &Case : Fills) {
      for (size_t Offset : kOffsets) {
        for (UINTN Length : kLengths) {
          Arena Memory;
          std::array<UINT8, Arena::kSize> Expected = Memory.Bytes;
          // Only the range itself changes in Expected, so the comparison of whole arenas also
          // catches writes before or after it.
          std::fill_n(Expected.begin() + Offset, Length, Case.Value);
          EXPECT_EQ(Case.Call(&Memory.Bytes[Offset], Length), &Memory.Bytes[Offset]);
          EXPECT_EQ(Memory.Bytes, Expected) << Case.Name << " at " << Offset << " length " << Length;
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, Fill16StoresHalfTheLengthInValues)
{
  struct Case {
    size_t Offset;
    UINTN Length;
    std::vector<AssertionReport> Reports;
  };
  // The arena is 16-byte aligned, so an odd Offset means a misaligned buffer. The last case breaks
  // both rules and expects the alignment report first, in the order of the routine's checks. A
  // report does not stop the fill, so the bytes are checked in these cases too.
  const Case Cases[] = {
      {0, 6, {}},
      {2, 2, {}},
      {4, 34, {}},
      {8, 7, {{kSet16File, "(Length & (sizeof (Value) - 1)) == 0"}}},
      {3, 6, {{kSet16File, "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"}}},
      {5,
       3,
       {{kSet16File, "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"},
        {kSet16File, "(Length & (sizeof (Value) - 1)) == 0"}}},
  };
  constexpr UINT16 kValue = 0xBEEF;
  for (const Case &C : Cases) {
    Arena Memory;
    std::array<UINT8, Arena::kSize> Expected = Memory.Bytes;
    // The division rounds down: Length 7 stores three values and leaves the seventh byte as it
    // was, and Length 3 stores one.
    for (UINTN Index = 0; Index < C.Length / 2; Index++) {
      // The low byte of 0xBEEF comes first in memory, including where the routine writes a
      // misaligned buffer byte by byte.
      Expected[C.Offset + Index * 2] = 0xEF;
      Expected[C.Offset + Index * 2 + 1] = 0xBE;
    }
    EXPECT_EQ(FillBuffer16(&Memory.Bytes[C.Offset], C.Length, kValue), &Memory.Bytes[C.Offset]);
    EXPECT_EQ(Memory.Bytes, Expected) << "at " << C.Offset << " length " << C.Length;
    // Each case lists its own reports alone, so this relies on reports from earlier cases not
    // being returned again.
    EXPECT_EQ(Reports(), C.Reports) << "at " << C.Offset << " length " << C.Length;
  }
}

TEST_F(BaseMemoryLibTest, CompareGivesDifferenceAtFirstDifferingByte)
{
  struct Case {
    std::vector<UINT8> First;
    std::vector<UINT8> Second;
    UINTN Length;
    INTN Expected;
  };
  // Bytes count as unsigned: 0x80 against 0x7F gives 1, where signed bytes would give -255. A
  // difference at or beyond Length is ignored, so {9} against {1} with Length 0 gives 0.
  const Case Cases[] = {
      {{0x01}, {0xFF}, 1, -254},           {{0xFF}, {0x01}, 1, 254},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 4, 0},  {{1, 2, 3, 4}, {1, 2, 3, 9}, 3, 0},
      {{1, 2, 3, 4}, {1, 2, 3, 9}, 4, -5}, {{1, 7, 3, 4}, {1, 2, 0, 0}, 4, 5},
      {{0x80, 0}, {0x7F, 0xFF}, 2, 1},     {{9}, {1}, 0, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CompareBuffer(C.First.data(), C.Second.data(), C.Length), C.Expected);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(BaseMemoryLibTest, CompareFindsTheFirstDifferenceAnywhereInLongBuffers)
{
  ForEachBlockSize([&] {
    // The furthest index used is Offset + Length = 303, for the byte just past the range, so 320
    // bytes keep it in bounds.
    alignas(16) std::array<UINT8, 320> First{};
    alignas(16) std::array<UINT8, 320> Second{};
    for (size_t Offset : {0, 3}) {
      for (UINTN Length : {1, 15, 16, 17, 64, 65, 200, 300}) {
        // Moves the difference through every place of the range, so each block, group and
        // overlapping tail gets its turn at holding it.
        for (UINTN At = 0; At < Length; At++) {
          for (size_t Index = 0; Index < First.size(); Index++) {
            // Refilled for every place, which also removes the differences planted for the one
            // before.
            First[Index] = Second[Index] = (UINT8)(Index * 5 + 1);
          }
          // A later difference must not count.
          if (At + 1 < Length) {
            Second[Offset + Length - 1] ^= 0x40;
          }
          // Adding 3 modulo 256 cannot give the same byte back, so a difference is certain here
          // even when the sum wraps.
          Second[Offset + At] = (UINT8)(First[Offset + At] + 3);
          const INTN Expected = (INTN)First[Offset + At] - (INTN)Second[Offset + At];
          ASSERT_EQ(CompareBuffer(&First[Offset], &Second[Offset], Length), Expected)
              << "offset " << Offset << " length " << Length << " at " << At;
        }
        for (size_t Index = 0; Index < First.size(); Index++) {
          First[Index] = Second[Index] = (UINT8)Index;
        }
        // Bytes past the length are not compared.
        Second[Offset + Length] ^= 1;
        EXPECT_EQ(CompareBuffer(&First[Offset], &Second[Offset], Length), 0);
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, CompareOfOnePointerWithItselfReadsNothing)
{
  // Not readable memory: a compare that looked would fault.
  const VOID *Nowhere = (const VOID *)(UINTN)0x10;
  // The address is not null and 64 bytes from it do not wrap, so no precondition is broken and the
  // result rests on the pointers being equal.
  EXPECT_EQ(CompareBuffer(Nowhere, Nowhere, 64), 0);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(BaseMemoryLibTest, BrokenPreconditionsAreReportedAndMemoryLeftAlone)
{
  // Serves as the valid side of the copy and compare cases and is checked at the end, since one of
  // them names it as the destination.
  UINT8 Byte = 0x5A;
  // Four addresses remain from here to the top, so 4 bytes would fit and 5 would not: Length - 1 =
  // 4 exceeds the remaining 3.
  VOID *const NearTop = (VOID *)(UINTN)(MAX_ADDRESS - 3);
  struct Case {
    const char *Name;
    std::function<void()> Call;
    std::vector<AssertionReport> Reports;
  };
  // Expected expressions hold the macros' expansions, so NULL reads as ((void *) 0). Zeroing at
  // NULL gives two reports: the bound is the highest address minus 0 plus 1, which wraps to 0, and
  // 4 is more than 0. With Length 0 even NULL is accepted without a report.
  const Case Cases[] = {
      {"zero NULL",
       [] { ZeroBuffer(nullptr, 4); },
       {{kZeroFile, "Buffer != ((void *) 0)"}, {kZeroFile, "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}}},
      {"zero wrap",
       [&] { ZeroBuffer(NearTop, 8); },
       {{kZeroFile, "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}}},
      {"zero empty NULL", [] { ZeroBuffer(nullptr, 0); }, {}},
      {"fill wrap",
       [&] { FillBuffer(NearTop, 5, 1); },
       {{kSetFile, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"}}},
      {"fill16 NULL", [] { FillBuffer16(nullptr, 2, 1); }, {{kSet16File, "Buffer != ((void *) 0)"}}},
      {"copy wrap destination",
       [&] { CopyBuffer(NearTop, &Byte, 5); },
       {{kCopyFile, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Destination)"}}},
      {"copy wrap source",
       [&] { CopyBuffer(&Byte, NearTop, 5); },
       {{kCopyFile, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Source)"}}},
      {"compare NULL first",
       [&] { EXPECT_LT(CompareBuffer(nullptr, &Byte, 1), 0); },
       {{kCompareFile, "DestinationBuffer != ((void *) 0)"}}},
      {"compare NULL second",
       [&] { EXPECT_GT(CompareBuffer(&Byte, nullptr, 1), 0); },
       {{kCompareFile, "SourceBuffer != ((void *) 0)"}}},
  };
  for (const Case &C : Cases) {
    C.Call();
    EXPECT_EQ(Reports(), C.Reports) << C.Name;
  }
  // The copy whose source wraps names Byte as its destination, so the old value shows that nothing
  // was stored.
  EXPECT_EQ(Byte, 0x5A);
}

TEST_F(BaseMemoryLibTest, GuidsCopyAndCompareAtAnyAlignment)
{
  alignas(16) UINT8 Memory[64];
  for (size_t To = 0; To < 16; To++) {
    // The destination ends at byte 30 at the latest and the source starts at 32 or later, so the
    // two GUIDs do not overlap.
    for (size_t From = 32; From < 48; From++) {
      // Gives all 64 bytes distinct values, so a half read from or written to the wrong place
      // shows.
      std::iota(std::begin(Memory), std::end(Memory), (UINT8)0);
      std::array<UINT8, 64> Expected;
      std::memcpy(Expected.data(), Memory, sizeof(Memory));
      std::memcpy(&Expected[To], &Memory[From], sizeof(GUID));
      GUID *Destination = (GUID *)&Memory[To];
      EXPECT_EQ(AssignGuid(Destination, (const GUID *)&Memory[From]), Destination);
      EXPECT_EQ(0, std::memcmp(Memory, Expected.data(), sizeof(Memory))) << "to " << To << " from " << From;
      EXPECT_TRUE(CompareGuid(Destination, (const GUID *)&Memory[From]));
    }
  }
}

TEST_F(BaseMemoryLibTest, GuidsDifferingInAnyByteCompareUnequal)
{
  // Exactly enough for the last offset: 7 + 17 + 16 = 40.
  alignas(16) UINT8 Memory[40] = {};
  for (size_t Offset : {0, 1, 3, 4, 7}) {
    UINT8 *First = &Memory[Offset];
    // 17 bytes apart, the two GUIDs leave one byte between them and have different alignments.
    UINT8 *Second = &Memory[Offset + 17];
    for (size_t Differing = 0; Differing < sizeof(GUID); Differing++) {
      for (size_t Index = 0; Index < sizeof(GUID); Index++) {
        // Rewrites both sides, which undoes the bit flipped in the previous round.
        First[Index] = Second[Index] = (UINT8)(0x30 + Index);
      }
      EXPECT_TRUE(CompareGuid((const GUID *)First, (const GUID *)Second));
      // One flipped bit in one byte must be enough, whichever 64-bit half holds it.
      Second[Differing] ^= 0x01;
      EXPECT_FALSE(CompareGuid((const GUID *)First, (const GUID *)Second)) << "byte " << Differing;
    }
  }
}

// Readable and writable pages with an inaccessible page on each side, so that any access
// past either end of the pages faults.
class GuardedPages {
public:
  // Ready() must be checked after construction, because a failed mapping is recorded as a null
  // Mapping_ and not reported here.
  explicit GuardedPages(size_t Pages) : Page_((size_t)sysconf(_SC_PAGESIZE)), Size_(Pages * Page_)
  {
    // Reserves everything without access and then opens the middle, so the first and last pages
    // remain as guards. Three pages asked for means five mapped.
    Mapping_ = (UINT8 *)mmap(nullptr, Size_ + 2 * Page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not null, so it is turned into the null that Ready() and the destructor test
    // for.
    if (Mapping_ == MAP_FAILED) {
      Mapping_ = nullptr;
    } else if (mprotect(Mapping_ + Page_, Size_, PROT_READ | PROT_WRITE) != 0) {
      // Released here because clearing Mapping_ makes the destructor skip it.
      munmap(Mapping_, Size_ + 2 * Page_);
      Mapping_ = nullptr;
    }
  }
  ~GuardedPages()
  {
    if (Mapping_ != nullptr) {
      munmap(Mapping_, Size_ + 2 * Page_);
    }
  }
  // A copy would share the mapping, and both destructors would unmap it.
  GuardedPages(const GuardedPages &) = delete;
  GuardedPages &operator=(const GuardedPages &) = delete;

  bool Ready() const { return Mapping_ != nullptr; }
  size_t Size() const { return Size_; }
  // Meaningful only when Ready(); the byte just below it belongs to the lower guard.
  UINT8 *Bottom() const { return Mapping_ + Page_; }
  // One past the last usable byte, and so the first byte of the upper guard.
  UINT8 *Top() const { return Mapping_ + Page_ + Size_; }

private:
  // Must stay declared before Size_: members are initialized in this order, and Size_ is computed
  // from Page_.
  size_t Page_;
  size_t Size_;
  UINT8 *Mapping_ = nullptr;
};

// Every length to 300, and lengths about the long loops' steps and the string moves.
std::vector<UINTN> EdgeLengths()
{
  // 301 entries, so that numbering them from 0 ends at 300.
  std::vector<UINTN> Lengths(301);
  std::iota(Lengths.begin(), Lengths.end(), (UINTN)0);
  for (UINTN Length : {511, 512, 513, 1000, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192}) {
    Lengths.push_back(Length);
  }
  return Lengths;
}

// How far a buffer lies from the guard page it is placed against.
constexpr size_t kEdgeGaps[] = {0, 1, 3, 8, 15};

TEST_F(BaseMemoryLibTest, RoutinesOnBuffersAgainstAGuardPageReachOnlyTheirBytes)
{
  ForEachBlockSize([&] {
    // With 4096-byte pages three pages hold 12288 bytes, enough for the longest length and gap,
    // 8192 + 15 = 8207.
    GuardedPages One(3);
    GuardedPages Two(3);
    ASSERT_TRUE(One.Ready() && Two.Ready());
    auto Pattern = [](UINT8 *Bytes, UINTN Length, UINT8 Seed) {
      for (UINTN Index = 0; Index < Length; Index++) {
        Bytes[Index] = (UINT8)(Index * 13 + Seed);
      }
    };
    for (UINTN Length : EdgeLengths()) {
      for (size_t Gap : kEdgeGaps) {
        const std::string Where = "length " + std::to_string(Length) + " gap " + std::to_string(Gap);
        // High ends where the guard above begins; Low starts where the guard below ends.
        UINT8 *const High[] = {One.Top() - Gap - Length, Two.Top() - Gap - Length};
        // The mappings are listed in the opposite order to High, so each Side pairs buffers from
        // different mappings: they cannot overlap, and the two sides swap which mapping is copied
        // from.
        UINT8 *const Low[] = {Two.Bottom() + Gap, One.Bottom() + Gap};
        for (int Side = 0; Side < 2; Side++) {
          Pattern(Low[Side], Length, 1);
          // A copy of the source taken before the call, so a routine that damaged its source would
          // not pass by matching the damage.
          std::vector<UINT8> Source(Low[Side], Low[Side] + Length);
          EXPECT_EQ(CopyBuffer(High[Side], Low[Side], Length), High[Side]);
          ASSERT_TRUE(std::equal(Source.begin(), Source.end(), High[Side])) << "copy up, " << Where;
          // The new seed makes every byte differ from what the copy up left in both buffers, so a
          // copy down that did nothing would be caught.
          Pattern(High[Side], Length, 7);
          Source.assign(High[Side], High[Side] + Length);
          EXPECT_EQ(CopyBuffer(Low[Side], High[Side], Length), Low[Side]);
          ASSERT_TRUE(std::equal(Source.begin(), Source.end(), Low[Side])) << "copy down, " << Where;

          ASSERT_EQ(CompareBuffer(High[Side], Low[Side], Length), 0) << Where;
          if (Length != 0) {
            // Puts the sole difference in the last byte, which the compare must reach without
            // reading past it; for High with no gap the next byte is in the guard page.
            Low[Side][Length - 1] ^= 0x80;
            ASSERT_EQ(CompareBuffer(High[Side], Low[Side], Length),
                      (INTN)High[Side][Length - 1] - (INTN)Low[Side][Length - 1])
                << Where;
            // Swapping the arguments must reverse the sign, and it lets each buffer take the first
            // position, whose alignment steers the long compare.
            ASSERT_EQ(CompareBuffer(Low[Side], High[Side], Length),
                      (INTN)Low[Side][Length - 1] - (INTN)High[Side][Length - 1])
                << Where;
          }

          FillBuffer(High[Side], Length, 0xA5);
          ZeroBuffer(Low[Side], Length);
          ASSERT_TRUE(std::all_of(High[Side], High[Side] + Length, [](UINT8 Byte) { return Byte == 0xA5; })) << Where;
          ASSERT_TRUE(std::all_of(Low[Side], Low[Side] + Length, [](UINT8 Byte) { return Byte == 0; })) << Where;
          // The 16-bit fill asserts an even address and length. Page edges are even, so an even
          // gap and length satisfy both, and other cases would add reports to a test that expects
          // none.
          if (Length % 2 == 0 && Gap % 2 == 0) {
            FillBuffer16(High[Side], Length, 0x1234);
            FillBuffer16(Low[Side], Length, 0x1234);
            for (UINTN Index = 0; Index < Length; Index += 2) {
              ASSERT_TRUE(High[Side][Index] == 0x34 && High[Side][Index + 1] == 0x12) << Where;
              ASSERT_TRUE(Low[Side][Index] == 0x34 && Low[Side][Index + 1] == 0x12) << Where;
            }
          }
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

// How far an overlapping copy's two ranges lie apart: a byte, a block and a byte, a group.
constexpr size_t kOverlapShifts[] = {1, 17, 64};

TEST_F(BaseMemoryLibTest, OverlappingCopiesAgainstAGuardPageMoveTheBytesAsTheyWere)
{
  ForEachBlockSize([&] {
    GuardedPages Pages(3);
    ASSERT_TRUE(Pages.Ready());
    for (UINTN Length : EdgeLengths()) {
      for (size_t Shift : kOverlapShifts) {
        // Up against the guard above and down against the guard below, both ranges within
        // the pages.
        struct Move {
          UINT8 *To;
          UINT8 *From;
          const char *Name;
        };
        // Upward moves put the destination's end on the upper guard, downward ones its start on
        // the lower guard. The ranges overlap only when Length exceeds Shift; shorter lengths make
        // them separate. The longest needs 8192 + 64 bytes, which three pages hold.
        const Move Moves[] = {{Pages.Top() - Length, Pages.Top() - Length - Shift, "up"},
                              {Pages.Bottom(), Pages.Bottom() + Shift, "down"}};
        for (const Move &Each : Moves) {
          for (size_t Index = 0; Index < Pages.Size(); Index++) {
            // The pages are filled afresh for every move, because the previous one changed them.
            Pages.Bottom()[Index] = (UINT8)(Index * 7 + Index / 251);
          }
          std::vector<UINT8> Expected(Pages.Bottom(), Pages.Top());
          // Works inside a private copy of the pages, at the same offsets, and memmove gives the
          // result for overlapping ranges.
          std::memmove(&Expected[Each.To - Pages.Bottom()], &Expected[Each.From - Pages.Bottom()], Length);
          EXPECT_EQ(CopyBuffer(Each.To, Each.From, Length), Each.To);
          // Covers all the usable pages, so a stray write that stays short of the guards is found
          // too.
          ASSERT_TRUE(std::equal(Expected.begin(), Expected.end(), Pages.Bottom()))
              << Each.Name << " by " << Shift << " length " << Length;
        }
      }
    }
    EXPECT_TRUE(Assertions().empty());
  });
}

TEST_F(BaseMemoryLibTest, CompareOfBuffersPastTheTopOfMemoryIsReportedAndStillFindsTheirDifference)
{
  std::array<UINT8, 64> First{};
  std::array<UINT8, 64> Second{};
  // The difference sits at the sixth byte because the length passed below does not bound the
  // arrays; the result is 9 - 2 = 7.
  First[5] = 9;
  Second[5] = 2;
  // The largest length wraps for both buffers, so two reports are expected, the first buffer's
  // ahead of the second's, and the comparison still gives its answer.
  EXPECT_EQ(CompareBuffer(First.data(), Second.data(), MAX_UINTN), 7);
  const std::vector<AssertionReport> Expected = {
      {kCompareFile, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"},
      {kCompareFile, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"}};
  EXPECT_EQ(Reports(), Expected);
}

TEST_F(BaseMemoryLibTest, ByteMasksGatheredFromHalvesMatchEachBytesTopBit)
{
  // The gathering form serves processors without a byte-mask instruction; each table
  // entry is a block's top bits.
  for (UINT32 Mask :
       {0x0000u, 0xFFFFu, 0x0001u, 0x8000u, 0x00FFu, 0xFF00u, 0x5555u, 0xAAAAu, 0x1234u, 0x8001u, 0x7FFEu}) {
    // For mask 0x0001 byte 0 becomes 0x80 and byte 1 becomes 0x7E: the top bit follows the mask
    // while the lower bits vary from byte to byte.
    MemLib::BLOCK Block;
    for (int Byte = 0; Byte < 16; Byte++) {
      // Low bits set too, which the mask must ignore.
      Block[Byte] = (UINT8)(((Mask >> Byte) & 1) != 0 ? 0x80 | Byte : 0x7F - Byte);
    }
    EXPECT_EQ(MemLib::ByteMaskOfHalves(Block), Mask) << std::hex << Mask;
    // With SSE2 this takes the processor's instruction, so both ways of building the mask must
    // agree; without it, it calls the gathering form again.
    EXPECT_EQ(MemLib::ByteMask(Block), Mask) << std::hex << Mask;
  }
}

#if defined(__x86_64__)
// The flags the system gives the first processor, each between spaces.
std::string ProcessorFlags()
{
  std::ifstream Info("/proc/cpuinfo");
  std::string Line;
  while (std::getline(Info, Line)) {
    // A match at position 0 means the line starts with the word; the first such line ends the
    // search.
    if (Line.rfind("flags", 0) == 0) {
      // The added spaces let a search for " avx2 " match a whole flag, even the last on the line,
      // and not part of a longer name.
      return " " + Line.substr(Line.find(':') + 1) + " ";
    }
  }
  return "";
}

TEST_F(BaseMemoryLibTest, EachRoutinesFirstLongCallChoosesWideBlocksWhereTheSystemReportsThem)
{
  // The system lists avx2 only where the processor has it and the system saves the
  // registers' upper halves.
  const std::string Flags = ProcessorFlags();
  // Every x86-64 processor has SSE2, so its absence means the flags were not read, and Expected
  // would then wrongly be narrow blocks.
  ASSERT_NE(Flags.find(" sse2 "), std::string::npos) << "no flags in /proc/cpuinfo";
  const UINT8 Expected = Flags.find(" avx2 ") != std::string::npos ? MemLib::kWideBlocks : MemLib::kNarrowBlocks;

  std::array<UINT8, 300> First;
  std::array<UINT8, 300> Second;
  // Starts at 1, so First[150] holds 151, and the compare case below expects 151 - 0xEE = -87.
  std::iota(First.begin(), First.end(), (UINT8)1);
  struct Call {
    const char *Name;
    std::function<bool()> Run;
  };
  const Call Calls[] = {
      {"copy",
       [&] {
         Second.fill(0);
         // The 200 bytes land on places 3 to 202, so the neighbours at 2 and 203 must still be
         // zero.
         return CopyBuffer(&Second[3], &First[1], 200) == &Second[3] &&
                std::equal(&First[1], &First[201], &Second[3]) && Second[2] == 0 && Second[203] == 0;
       }},
      {"compare",
       [&] {
         Second = First;
         Second[150] = 0xEE;
         return CompareBuffer(&First[1], &Second[1], 200) == (INTN)First[150] - 0xEE;
       }},
      {"fill",
       [&] {
         Second.fill(0);
         return FillBuffer(&Second[5], 200, 0x3C) == &Second[5] &&
                std::all_of(&Second[5], &Second[205], [](UINT8 Byte) { return Byte == 0x3C; }) && Second[4] == 0 &&
                Second[205] == 0;
       }},
      {"zero",
       [&] {
         Second.fill(0x77);
         return ZeroBuffer(&Second[5], 200) == &Second[5] &&
                std::all_of(&Second[5], &Second[205], [](UINT8 Byte) { return Byte == 0; }) && Second[4] == 0x77 &&
                Second[205] == 0x77;
       }},
  };
  for (const Call &Each : Calls) {
    // Cleared before each routine, so each must make the choice by itself and cannot rely on the
    // one before.
    MemLib::mWideBlocks = 0;
    EXPECT_TRUE(Each.Run()) << Each.Name;
    EXPECT_EQ(MemLib::mWideBlocks, Expected) << Each.Name;
  }
  // Copies and fills of four blocks or fewer and compares of fewer never use wide blocks
  // and leave the choice to a long call.
  MemLib::mWideBlocks = 0;
  EXPECT_EQ(CopyBuffer(&Second[0], &First[0], 64), &Second[0]);
  // 63 and not 64: a compare already counts as long at four whole blocks, while copies and fills
  // need more than four. The bytes are equal because the copy above has just made them so.
  EXPECT_EQ(CompareBuffer(&Second[0], &First[0], 63), 0);
  EXPECT_EQ(FillBuffer(&Second[0], 64, 1), &Second[0]);
  EXPECT_EQ(MemLib::mWideBlocks, 0);
  // Leaves the choice open for later tests even if the expectation above failed.
  MemLib::mWideBlocks = 0;
  EXPECT_TRUE(Assertions().empty());
}
#endif

} // namespace
