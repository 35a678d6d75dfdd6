// Quick sort: element order for equal keys, comparison counts, call depth, and the
// comparators that need no collation protocol.
#include "FirmwareTest.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

// Sorting is checked on small records whose Key decides the order and whose Tag tells equal keys
// apart, because the comparator never reads it. Records builds the input, QuickSortBuffer or
// MergeSortBuffer reorders it through CompareRecordKeys, and Tags turns the result into a string.
// The comparator also writes to the log that the fixture has put in gLog, from which tests read
// the number of calls, the pivot and the stack depth.
struct Record {
  UINT32 Key;
  char Tag;
};

// What the record comparator saw: the number of calls, the second argument of each, and
// the lowest and highest stack address it ran at.
struct CompareLog {
  UINTN Calls = 0;
  std::vector<const VOID *> Seconds;
  // Starts at the highest address, so the first call already lowers it; HighStack starts at zero
  // for the same reason.
  UINTN LowStack = ~(UINTN)0;
  UINTN HighStack = 0;
};
// The comparator signature has no room for a context pointer, so the log is reached through this
// global. It is null outside a QuickSortTest.
CompareLog *gLog = nullptr;

INTN EFIAPI CompareRecordKeys(const VOID *Buffer1, const VOID *Buffer2)
{
  // Its address stands for the stack depth of this call; volatile keeps it a real object in
  // memory.
  volatile UINT8 Marker = 0;
  if (gLog != nullptr) {
    gLog->Calls++;
    gLog->Seconds.push_back(Buffer2);
    gLog->LowStack = std::min(gLog->LowStack, (UINTN)&Marker);
    gLog->HighStack = std::max(gLog->HighStack, (UINTN)&Marker);
  }
  UINT32 Key1 = ((const Record *)Buffer1)->Key;
  UINT32 Key2 = ((const Record *)Buffer2)->Key;
  // Compared rather than subtracted: 0 - 1 in UINT32 is 0xFFFFFFFF, which would turn positive once
  // widened to INTN.
  return Key1 < Key2 ? -1 : (Key1 > Key2 ? 1 : 0);
}

std::string Tags(const std::vector<Record> &Records)
{
  std::string Out;
  for (const Record &R : Records) {
    Out += R.Tag;
  }
  return Out;
}

// Tags run from 'a' upward by input position, so they are letters for the first 26 records only;
// the test with 4000 records compares just keys.
std::vector<Record> Records(const std::vector<UINT32> &Keys)
{
  std::vector<Record> Out;
  for (size_t Index = 0; Index < Keys.size(); Index++) {
    Out.push_back({Keys[Index], (char)('a' + Index)});
  }
  return Out;
}

class QuickSortTest : public FirmwareTest {
protected:
  // Each test has its own Log, so counts start at zero. The destructor clears gLog so that it
  // never points to a destroyed log.
  QuickSortTest() { gLog = &Log; }
  ~QuickSortTest() override { gLog = nullptr; }
  CompareLog Log;
};

// Records tagged a, b, c ... in input order; the tags after sorting follow the partition
// steps (last element as pivot, equal elements to its left), not the input order.
TEST_F(QuickSortTest, EqualKeysEndInPartitionOrder)
{
  struct OrderCase {
    std::vector<UINT32> Keys;
    const char *Expected;
  };
  // Take {2, 1, 2, 1}, tagged abcd: the pivot is d. Only b is not greater, so it moves to the
  // front, giving bacd; then d swaps into second place, giving bdca. In the right part c and a are
  // equal and stay put.
  const OrderCase Cases[] = {
      {{1, 1, 1}, "abc"},     {{2, 1, 2, 1}, "bdca"}, {{3, 1, 3, 2, 3}, "bdcae"}, {{2, 2, 1}, "cba"},
      {{2, 2, 2, 1}, "dbca"}, {{3, 2, 1}, "cba"},     {{5, 3, 5, 3, 4}, "bdeac"},
  };
  for (const OrderCase &Case : Cases) {
    std::vector<Record> Data = Records(Case.Keys);
    QuickSortBuffer(Data.data(), Data.size(), sizeof(Record), CompareRecordKeys);
    EXPECT_EQ(Tags(Data), Case.Expected);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(QuickSortTest, SortsEveryArrangementByKey)
{
  const std::vector<std::vector<UINT32>> Cases = {
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {0, 9, 1, 8, 2, 7, 3, 6, 4, 5},
      {4, 4, 4, 1, 1, 1, 7, 7, 0, 0, 4},
      {0xFFFFFFFF, 0, 0x80000000, 1},
      {2, 1},
  };
  for (const std::vector<UINT32> &Keys : Cases) {
    std::vector<Record> Data = Records(Keys);
    QuickSortBuffer(Data.data(), Data.size(), sizeof(Record), CompareRecordKeys);
    std::vector<UINT32> Sorted = Keys;
    std::sort(Sorted.begin(), Sorted.end());
    std::vector<UINT32> Got;
    std::string GotTags;
    for (const Record &R : Data) {
      Got.push_back(R.Key);
      GotTags += R.Tag;
    }
    EXPECT_EQ(Got, Sorted);
    // Every record is still there once.
    std::sort(GotTags.begin(), GotTags.end());
    // Sorted tags must equal the input's tags, which catches a record that was lost or copied over
    // another with the same key.
    EXPECT_EQ(GotTags, Tags(Records(Keys)));
  }
}

TEST_F(QuickSortTest, TooFewOrEmptyElementsAreLeftAlone)
{
  struct NoWorkCase {
    UINTN Count;
    UINTN ElementSize;
  };
  // The data always has three unsorted records, so any move would show in the tags. The last case
  // has enough elements, but they are zero bytes wide.
  const NoWorkCase Cases[] = {{0, sizeof(Record)}, {1, sizeof(Record)}, {3, 0}};
  for (const NoWorkCase &Case : Cases) {
    std::vector<Record> Data = Records({3, 2, 1});
    QuickSortBuffer(Data.data(), Case.Count, Case.ElementSize, CompareRecordKeys);
    EXPECT_EQ(Tags(Data), "abc");
  }
  EXPECT_EQ(Log.Calls, 0u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(QuickSortTest, SortedArrayKeepsItsPlacesAfterOnePassPerElement)
{
  constexpr UINTN kCount = 10;
  std::vector<Record> Data = Records({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Record *Last = &Data[kCount - 1];
  QuickSortBuffer(Data.data(), kCount, sizeof(Record), CompareRecordKeys);
  EXPECT_EQ(Tags(Data), "abcdefghij");
  // The first pass compares every other element with the last one.
  ASSERT_GE(Log.Seconds.size(), kCount - 1);
  for (UINTN Index = 0; Index < kCount - 1; Index++) {
    // The pivot is passed as second argument at its own place in the array, not as a copy
    // elsewhere.
    EXPECT_EQ(Log.Seconds[Index], (const VOID *)Last) << Index;
  }
  // The passes compare 9, 8, ... down to 1 elements with their pivot, 45 calls in all.
  EXPECT_EQ(Log.Calls, kCount * (kCount - 1) / 2);
}

// A sorted input makes every left part one shorter than its array; the call depth must
// not follow it.
TEST_F(QuickSortTest, SortedInputDoesNotDeepenTheCallStack)
{
  std::vector<UINT32> Keys;
  for (UINT32 Index = 0; Index < 4000; Index++) {
    Keys.push_back(Index);
  }
  std::vector<Record> Data = Records(Keys);
  QuickSortBuffer(Data.data(), Data.size(), sizeof(Record), CompareRecordKeys);
  // One nested call per element would leave each of the 4000 levels about 4 bytes of this limit,
  // so such recursion is bound to fail here.
  EXPECT_LT(Log.HighStack - Log.LowStack, 16u * 1024);
  EXPECT_TRUE(std::is_sorted(Data.begin(), Data.end(), [](const Record &A, const Record &B) { return A.Key < B.Key; }));
}

TEST_F(QuickSortTest, MissingArrayOrComparatorIsAsserted)
{
  Record One[2] = {{2, 'a'}, {1, 'b'}};
  QuickSortBuffer(nullptr, 2, sizeof(Record), CompareRecordKeys);
  QuickSortBuffer(One, 2, sizeof(Record), nullptr);
  std::vector<std::string> Reported = Assertions();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_TRUE(Reported[0].ends_with("): BufferToSort != ((void *) 0)")) << Reported[0];
  EXPECT_TRUE(Reported[1].ends_with("): CompareFunction != ((void *) 0)")) << Reported[1];
  // The records are out of order, so a sort that went on after the assertion would have swapped
  // them.
  EXPECT_EQ(One[0].Tag, 'a');
  EXPECT_EQ(Log.Calls, 0u);
}

// The merge sort keeps equal keys in their order, whatever the count and arrangement,
// and agrees with a stable reference sort.
TEST_F(QuickSortTest, MergeSortIsStableForEveryCountAndArrangement)
{
  struct Arrangement {
    const char *Name;
    // Makes the key from the position and the count; lambdas without captures convert to this
    // plain function pointer.
    UINT32 (*KeyOf)(UINTN Index, UINTN Count);
  };
  const Arrangement kArrangements[] = {
      {"ascending", [](UINTN Index, UINTN) { return (UINT32)Index; }},
      {"descending", [](UINTN Index, UINTN Count) { return (UINT32)(Count - Index); }},
      {"three keys", [](UINTN Index, UINTN) { return (UINT32)(Index * 7 % 3); }},
      {"all equal", [](UINTN, UINTN) { return (UINT32)5; }},
      {"scattered", [](UINTN Index, UINTN) { return (UINT32)(Index * 2654435761u % 97); }},
  };
  // Covers empty and single arrays, and powers of two along with counts next to them, where merge
  // runs have uneven lengths.
  for (const UINTN Count : {0, 1, 2, 3, 5, 8, 9, 31, 64, 1000}) {
    for (const Arrangement &A : kArrangements) {
      std::vector<Record> Records(Count);
      for (UINTN Index = 0; Index < Count; Index++) {
        Records[Index] = {A.KeyOf(Index, Count), (char)(Index % 128)};
      }
      std::vector<Record> Expected = Records;
      std::stable_sort(Expected.begin(), Expected.end(),
                       [](const Record &L, const Record &R) { return L.Key < R.Key; });
      // The caller supplies scratch space for as many elements as the array has. At least one is
      // allocated so that the pointer is not null for a count of zero.
      std::vector<Record> Scratch(Count == 0 ? 1 : Count);
      MergeSortBuffer(Records.data(), Count, sizeof(Record), CompareRecordKeys, Scratch.data());
      ASSERT_EQ(Records.size(), Expected.size());
      for (UINTN Index = 0; Index < Count; Index++) {
        ASSERT_EQ(Records[Index].Key, Expected[Index].Key) << A.Name << " " << Count << " at " << Index;
        ASSERT_EQ(Records[Index].Tag, Expected[Index].Tag) << A.Name << " " << Count << " at " << Index;
      }
    }
  }
}

// Comparators promise only the sign of their result, so it is reduced to -1, 0 or 1 before
// comparing.
int Sign(INTN Value)
{
  return Value < 0 ? -1 : (Value > 0 ? 1 : 0);
}

using ComparatorTest = FirmwareTest;

TEST_F(ComparatorTest, ExactStringComparisonHonoursCase)
{
  struct ExactCase {
    const CHAR16 *First;
    const CHAR16 *Second;
    int Sign;
  };
  const ExactCase Cases[] = {
      {u"abc", u"abc", 0}, {u"a", u"b", -1},    {u"b", u"a", 1}, {u"B", u"a", -1},
      {u"a", u"A", 1},     {u"ab", u"abc", -1}, {u"", u"", 0},   {u"abc", u"ab", 1},
  };
  for (const ExactCase &Case : Cases) {
    // The sort hands over addresses of elements, and the elements are string pointers, hence the
    // extra address-of.
    EXPECT_EQ(Sign(CompareStringsExact(&Case.First, &Case.Second)), Case.Sign);
  }
  const CHAR16 *Names[] = {u"b", u"a", u"B", u"A"};
  QuickSortBuffer(Names, 4, sizeof(Names[0]), CompareStringsExact);
  // Exact order follows the character codes, which puts both capitals before the small letters.
  EXPECT_EQ(std::u16string(Names[0]) + Names[1] + Names[2] + Names[3], u"ABab");
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(ComparatorTest, MissingDevicePathsSortFirstAndEqual)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(u"PciRoot(0x0)");
  ASSERT_NE(Path, nullptr);
  const EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Some = Path;
  EXPECT_EQ(CompareDevicePathText(&None, &None), 0);
  EXPECT_LT(CompareDevicePathText(&None, &Some), 0);
  EXPECT_GT(CompareDevicePathText(&Some, &None), 0);
  PoolFree(Path);
  // Null paths are ordered without asking for the collation protocol; otherwise its absence would
  // have been asserted here.
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
