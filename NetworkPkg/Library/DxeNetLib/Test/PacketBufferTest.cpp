// Packet buffers: views over shared vectors, their edge cases, a model of random
// operation sequences, checksums over views, and every refused allocation.
#include "FirmwareTest.h"

#include "Faults.h"
#include "Images.h"
#include "Memory.h"

#include <Library/BaseLib.h>
#include <Library/NetLib.h>
#include <Library/PacketBufferLib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;
using Bytes = std::vector<UINT8>;

// RFC 1071: 16-bit big-endian words, end-around carry; returned in the byte order the
// library's sums have (the words as little-endian values).
UINT16 Rfc1071Sum(const Bytes &Data)
{
  UINT32 Sum = 0;
  for (size_t Index = 0; Index < Data.size(); Index += 2) {
    UINT32 Word = (UINT32)Data[Index] << 8;
    if (Index + 1 < Data.size()) {
      // An odd last byte stays in the high half of its word with a zero low half, as if the data
      // were padded.
      Word |= Data[Index + 1];
    }
    Sum += Word;
    // Folding after each word keeps the sum within 16 bits, so long data cannot overflow it:
    // 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    while (Sum > 0xFFFF) {
      Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
  }
  // For the bytes 01 02 03 the words are 0x0102 and 0x0300, their sum is 0x0402 and the swapped
  // result is 0x0204.
  return (UINT16)((Sum >> 8) | ((Sum & 0xFF) << 8));
}

// Reads the bytes through the library, across view borders, so tests can compare a buffer with a
// flat vector however it is split.
Bytes Contents(PACKET_BUFFER *Buffer)
{
  Bytes Out(Buffer->TotalSize);
  EXPECT_EQ(PacketBufferCopyOut(Buffer, 0, Buffer->TotalSize, Out.data()), Buffer->TotalSize);
  return Out;
}

// Adds up the views' sizes without looking at TotalSize, so a test can catch the two drifting
// apart.
UINT32 ViewSum(const PACKET_BUFFER *Buffer)
{
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index < Buffer->BlockOpNum; Index++) {
    Sum += Buffer->BlockOp[Index].Size;
  }
  return Sum;
}

// Everything a failed operation must leave as it was.
struct BufferState {
  INTN RefCnt;
  INTN VectorRefCnt;
  UINT32 TotalSize;
  // Copies of the raw views, pointers included: a view that moved within its block counts as a
  // change even if the bytes read the same.
  std::vector<BUFFER_BLOCK_VIEW> Views;
  Bytes Data;
  bool operator==(const BufferState &Other) const
  {
    if (RefCnt != Other.RefCnt || VectorRefCnt != Other.VectorRefCnt || TotalSize != Other.TotalSize ||
        Data != Other.Data || Views.size() != Other.Views.size()) {
      return false;
    }
    // The numbers of views were found equal above, so the comparison stays inside both arrays.
    return std::memcmp(Views.data(), Other.Views.data(), Views.size() * sizeof(BUFFER_BLOCK_VIEW)) == 0;
  }
};

// Both reference counts are captured, so a failed operation that keeps a reference to the buffer
// or to its vector is noticed.
BufferState StateOf(PACKET_BUFFER *Buffer)
{
  return {Buffer->RefCnt, Buffer->Vector->RefCnt, Buffer->TotalSize,
          std::vector<BUFFER_BLOCK_VIEW>(Buffer->BlockOp, Buffer->BlockOp + Buffer->BlockOpNum), Contents(Buffer)};
}

// Caller memory handed to PacketBufferWrap: the fragments' bytes and the count of Free
// calls; the memory stays until the test object goes, so a late read is caught only by
// the vector's own bookkeeping, and Free must come exactly once.
struct CallerFragments {
  std::vector<Bytes> Pieces;
  // These entries point into Pieces, so Pieces must not be changed and the object must not be
  // copied once a table is in use.
  std::vector<EXTERNAL_FRAGMENT> Table;
  unsigned FreeCalls = 0;

  explicit CallerFragments(const std::vector<Bytes> &Data) : Pieces(Data)
  {
    for (Bytes &Piece : Pieces) {
      Table.push_back({(UINT32)Piece.size(), Piece.data()});
    }
  }
  // Frees nothing and just counts; the bytes go with the object. The object must therefore outlive
  // the buffers that were wrapped around it.
  static VOID EFIAPI Free(VOID *Arg) { static_cast<CallerFragments *>(Arg)->FreeCalls++; }
  PACKET_BUFFER *Wrap(UINT32 HeadSpace, UINT32 HeadLen)
  {
    return PacketBufferWrap(Table.data(), (UINT32)Table.size(), HeadSpace, HeadLen, Free, this);
  }
  Bytes All() const
  {
    Bytes Out;
    for (const Bytes &Piece : Pieces) {
      Out.insert(Out.end(), Piece.begin(), Piece.end());
    }
    return Out;
  }
};

// Without the last term the pattern would repeat every 256 bytes, since 256 * 13 is a multiple of
// 256. With it, byte 256 is Seed + 1 instead of Seed, so data taken from a wrong 256-byte stretch
// shows up.
Bytes Pattern(size_t Length, UINT8 Seed)
{
  Bytes Out(Length);
  for (size_t Index = 0; Index < Length; Index++) {
    Out[Index] = (UINT8)(Seed + Index * 13 + (Index >> 8));
  }
  return Out;
}

// The lengths must not add up to more than the data. A length of 0 gives an empty piece, which the
// tests use for empty views.
std::vector<Bytes> Split(const Bytes &Data, const std::vector<size_t> &Lengths)
{
  std::vector<Bytes> Out;
  size_t At = 0;
  for (size_t Length : Lengths) {
    Out.emplace_back(Data.begin() + At, Data.begin() + At + Length);
    At += Length;
  }
  return Out;
}

class PacketBufferTest : public FirmwareTest {
protected:
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  void ExpectNoAssertions()
  {
    const std::vector<std::string> Reports = Assertions();
    // Reports.front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(Reports.empty()) << Reports.front();
  }
};

TEST_F(PacketBufferTest, EdgeCasesOfViewsAndVectors)
{
  // A fatal assertion inside Check leaves just that function, so the loop at the end still
  // compares the pool and goes on to the next case.
  struct Case {
    const char *Name;
    std::function<void()> Check;
  };
  const Case Cases[] = {
      {"CreateIsAllTailRoomAndReserveMovesTwenty",
       [] {
         PACKET_BUFFER *Buffer = PacketBufferCreate(100);
         ASSERT_NE(Buffer, nullptr);
         // A reference, so the checks below see the view as each later call leaves it.
         const BUFFER_BLOCK_VIEW &View = Buffer->BlockOp[0];
         EXPECT_EQ(Buffer->TotalSize, 0u);
         EXPECT_EQ(View.Head - View.BlockHead, 0);
         EXPECT_EQ(View.BlockTail - View.Tail, 100);
         // Reserving moves Head and Tail together: 20 bytes of tail room become head room and the
         // buffer still holds nothing.
         PacketBufferReserveHead(Buffer, 20);
         EXPECT_EQ(Buffer->TotalSize, 0u);
         EXPECT_EQ(View.Head - View.BlockHead, 20);
         EXPECT_EQ(View.BlockTail - View.Tail, 80);
         // A fresh buffer only: once it holds bytes, a reserve changes nothing.
         ASSERT_NE(PacketBufferGrow(Buffer, 10, FALSE), nullptr);
         PacketBufferReserveHead(Buffer, 5);
         EXPECT_EQ(View.Head - View.BlockHead, 20);
         // 100 - 20 - 10 leaves 70 bytes at the tail, one too few. The 20 bytes at the head are
         // then used up exactly, so one more byte there fails as well.
         EXPECT_EQ(PacketBufferGrow(Buffer, 71, FALSE), nullptr);
         EXPECT_NE(PacketBufferGrow(Buffer, 20, TRUE), nullptr);
         EXPECT_EQ(PacketBufferGrow(Buffer, 1, TRUE), nullptr);
         EXPECT_EQ(Buffer->TotalSize, 30u);
         PacketBufferRelease(Buffer);
       }},
      {"HeadGrowFallsBackToTheSlicesHeadRoomBlockOrFails",
       [] {
         CallerFragments Caller({Pattern(40, 1)});
         PACKET_BUFFER *Source = Caller.Wrap(0, 0);
         // Bytes 10 to 29 of the source, with 16 bytes of head room. The room is a block of the
         // slice's own, seen through an empty view 0; view 1 lies over the caller's memory.
         PACKET_BUFFER *Slice = PacketBufferSlice(Source, 10, 20, 16);
         ASSERT_NE(Slice, nullptr);
         ASSERT_EQ(Slice->BlockOpNum, 2u);
         EXPECT_EQ(Slice->BlockOp[0].Size, 0u);
         // View 1 starts where the slice was cut and offers no head room, so the header goes to
         // view 0, using 12 of its 16 bytes.
         UINT8 *Header = PacketBufferGrow(Slice, 12, TRUE);
         ASSERT_EQ(Header, Slice->BlockOp[0].Head);
         EXPECT_EQ(Slice->BlockOp[0].Size, 12u);
         EXPECT_EQ(Slice->TotalSize, 32u);
         std::memset(Header, 0xAA, 12);
         // Four bytes of room are left in view 0, none in view 1.
         EXPECT_EQ(PacketBufferGrow(Slice, 5, TRUE), nullptr);
         EXPECT_EQ(Slice->TotalSize, 32u);
         Bytes Expected(12, 0xAA);
         const Bytes Middle = Pattern(40, 1);
         Expected.insert(Expected.end(), Middle.begin() + 10, Middle.begin() + 30);
         EXPECT_EQ(Contents(Slice), Expected);
         PacketBufferRelease(Slice);
         PacketBufferRelease(Source);
         EXPECT_EQ(Caller.FreeCalls, 1u);
       }},
      {"TrimPastTotalSizeRemovesExactlyTotalSize",
       [] {
         // The empty fragments at the end keep views of their own, so a trim from the tail has to
         // step over two views with nothing to take.
         CallerFragments Caller({Pattern(10, 1), Pattern(20, 2), {}, {}});
         PACKET_BUFFER *Buffer = Caller.Wrap(0, 0);
         ASSERT_EQ(Buffer->BlockOpNum, 4u);
         // 20 bytes come from view 1 and 5 from view 0, which leaves the first 5 bytes of the
         // first fragment.
         EXPECT_EQ(PacketBufferTrim(Buffer, 25, FALSE), 25u);
         EXPECT_EQ(Buffer->BlockOp[0].Size, 5u);
         EXPECT_EQ(Buffer->BlockOp[1].Size, 0u);
         EXPECT_EQ(Contents(Buffer), Pattern(5, 1));
         // The result is what was really removed: 5 of the 1000 asked for, and 0 once the buffer
         // is empty.
         EXPECT_EQ(PacketBufferTrim(Buffer, 1000, TRUE), 5u);
         EXPECT_EQ(Buffer->TotalSize, 0u);
         EXPECT_EQ(PacketBufferTrim(Buffer, 1, TRUE), 0u);
         PacketBufferRelease(Buffer);
       }},
      {"SliceOfThreeViewsOutlivesItsSourceAndFreesOnce",
       [] {
         const Bytes Data = Pattern(4000, 3);
         CallerFragments Caller(Split(Data, {1000, 600, 600, 1800}));
         PACKET_BUFFER *Source = Caller.Wrap(0, 0);
         // The fragments start at 0, 1000, 1600 and 2200. Offset 1480 is 480 bytes into the
         // second, leaving 120 there; the third gives 600, and the end at 2960 takes 760 of the
         // fourth. Together that is 1480.
         PACKET_BUFFER *Slice = PacketBufferSlice(Source, 1480, 1480, 0);
         ASSERT_NE(Slice, nullptr);
         ASSERT_EQ(Slice->BlockOpNum, 3u);
         // Without head room the slice needs no block of its own and shares the source's vector,
         // which is why Free has to wait for the slice.
         EXPECT_EQ(Slice->Vector, Source->Vector);
         EXPECT_EQ(Slice->BlockOp[0].Head, Caller.Pieces[1].data() + 480);
         EXPECT_EQ(Slice->BlockOp[0].Size, 120u);
         EXPECT_EQ(Slice->BlockOp[1].Head, Caller.Pieces[2].data());
         EXPECT_EQ(Slice->BlockOp[1].Size, 600u);
         EXPECT_EQ(Slice->BlockOp[2].Head, Caller.Pieces[3].data());
         EXPECT_EQ(Slice->BlockOp[2].Size, 760u);
         PacketBufferRelease(Source);
         EXPECT_EQ(Caller.FreeCalls, 0u);
         EXPECT_EQ(Contents(Slice), Bytes(Data.begin() + 1480, Data.begin() + 2960));
         PacketBufferRelease(Slice);
         EXPECT_EQ(Caller.FreeCalls, 1u);
       }},
      {"SliceWithHeadRoomKeepsTheParentVectorUntilItGoes",
       [] {
         CallerFragments Caller({Pattern(100, 4), Pattern(100, 5)});
         PACKET_BUFFER *Source = Caller.Wrap(0, 0);
         PACKET_BUFFER *Slice = PacketBufferSlice(Source, 50, 100, 20);
         ASSERT_NE(Slice, nullptr);
         // Head room needs a block of the slice's own and so a second vector. That one holds a
         // reference to the parent's, which makes 2 with the source's own.
         EXPECT_NE(Slice->Vector, Source->Vector);
         EXPECT_EQ(Slice->Vector->Flags, BLOCK_VECTOR_OWNS_FIRST);
         EXPECT_EQ(Source->Vector->RefCnt, 2);
         PacketBufferRelease(Source);
         EXPECT_EQ(Caller.FreeCalls, 0u);
         PacketBufferRelease(Slice);
         EXPECT_EQ(Caller.FreeCalls, 1u);
       }},
      {"WrapGathersTheHeaderAndStartsTheNextBlockSixBytesIn",
       [] {
         CallerFragments Caller({Pattern(14, 6), Pattern(30, 7), Pattern(40, 8)});
         // Kept to show that the caller's table is unchanged, although the wrap starts the second
         // fragment 6 bytes in.
         const std::vector<EXTERNAL_FRAGMENT> Before = Caller.Table;
         // A 20-byte header is gathered into an own block behind 8 bytes of head room: 14 bytes
         // from the first fragment and 6 from the second, whose view keeps 24. The total is 14 +
         // 30 + 40 = 84, and the vector's length adds the 8 to make 92.
         PACKET_BUFFER *Buffer = Caller.Wrap(8, 20);
         ASSERT_NE(Buffer, nullptr);
         EXPECT_EQ(std::memcmp(Before.data(), Caller.Table.data(), sizeof(EXTERNAL_FRAGMENT) * Before.size()), 0);
         ASSERT_EQ(Buffer->BlockOpNum, 3u);
         EXPECT_EQ(Buffer->Vector->Flags, BLOCK_VECTOR_OWNS_FIRST);
         EXPECT_EQ(Buffer->BlockOp[0].Size, 20u);
         EXPECT_EQ(Buffer->BlockOp[0].Head - Buffer->BlockOp[0].BlockHead, 8);
         EXPECT_EQ(Buffer->BlockOp[1].Head, Caller.Pieces[1].data() + 6);
         EXPECT_EQ(Buffer->BlockOp[1].Size, 24u);
         EXPECT_EQ(Buffer->BlockOp[2].Head, Caller.Pieces[2].data());
         EXPECT_EQ(Buffer->TotalSize, 84u);
         EXPECT_EQ(Buffer->Vector->Len, 92u);
         EXPECT_EQ(Contents(Buffer), Caller.All());
         PacketBufferRelease(Buffer);
         EXPECT_EQ(Caller.FreeCalls, 1u);
       }},
      {"WrapOfOneShortFragmentGathersNothing",
       [] {
         CallerFragments Caller({Pattern(10, 9)});
         // The one fragment is shorter than the header asked for, but it is already in one piece,
         // so the view lies directly over the caller's bytes and no own block is made.
         PACKET_BUFFER *Buffer = Caller.Wrap(0, 20);
         ASSERT_EQ(Buffer->BlockOpNum, 1u);
         EXPECT_EQ(Buffer->BlockOp[0].Head, Caller.Pieces[0].data());
         EXPECT_EQ(Buffer->Vector->Flags, 0u);
         PacketBufferRelease(Buffer);
       }},
      {"WrapGatheringStopsAtTheLastFragment",
       [] {
         CallerFragments Caller({Pattern(4, 1), Pattern(5, 2), Pattern(3, 3)});
         // All three fragments together give 4 + 5 + 3 = 12 bytes, fewer than the 20 asked for.
         // They are gathered into a single block and no view of caller memory is left.
         PACKET_BUFFER *Buffer = Caller.Wrap(0, 20);
         ASSERT_NE(Buffer, nullptr);
         ASSERT_EQ(Buffer->BlockOpNum, 1u);
         EXPECT_EQ(Buffer->TotalSize, 12u);
         EXPECT_EQ(Contents(Buffer), Caller.All());
         PacketBufferRelease(Buffer);
         EXPECT_EQ(Caller.FreeCalls, 1u);
       }},
      {"ChecksumOfAViewAtAnOddOffsetIsSwapped",
       [] {
         CallerFragments Whole({{0x01, 0x02, 0x03}});
         CallerFragments Parts({{0x01}, {0x02, 0x03}});
         PACKET_BUFFER *One = Whole.Wrap(0, 0);
         PACKET_BUFFER *Two = Parts.Wrap(0, 0);
         EXPECT_EQ(ChecksumPacketBuffer(One), 0x0204);
         // The second view of Two starts at offset 1, so its bytes fall in the opposite halves of
         // their words. On its own 02 03 sums to 0x0302; swapped it is 0x0203, and with 0x0001
         // from the first view it gives 0x0204.
         EXPECT_EQ(ChecksumPacketBuffer(Two), ChecksumPacketBuffer(One));
         PacketBufferRelease(One);
         PacketBufferRelease(Two);
       }},
      {"FragmentsTooSmallLeavesTheCount",
       [] {
         CallerFragments Caller({Pattern(3, 1), {}, Pattern(4, 2), Pattern(5, 3)});
         PACKET_BUFFER *Buffer = Caller.Wrap(0, 0);
         EXTERNAL_FRAGMENT Table[3] = {};
         // Count goes in as the table's capacity and comes out as the number of entries used.
         // Three entries are enough for four views because the empty one is skipped, so entry 1 is
         // the third piece.
         UINT32 Count = 2;
         EXPECT_EQ(PacketBufferFragments(Buffer, Table, &Count), EFI_BUFFER_TOO_SMALL);
         EXPECT_EQ(Count, 2u);
         Count = 3;
         EXPECT_EQ(PacketBufferFragments(Buffer, Table, &Count), EFI_SUCCESS);
         EXPECT_EQ(Count, 3u);
         EXPECT_EQ(Table[1].Bulk, Caller.Pieces[2].data());
         EXPECT_EQ(Table[2].Len, 5u);
         PacketBufferRelease(Buffer);
       }},
      {"OffsetsNearTheTopOfThirtyTwoBitsChangeNothing",
       [] {
         PACKET_BUFFER *Buffer = PacketBufferCreate(100);
         std::memset(PacketBufferGrow(Buffer, 100, FALSE), 0x5C, 100);
         EXPECT_EQ(PacketBufferSlice(Buffer, 0xFFFFFF00u, 0x200, 0), nullptr);
         // 10 + 0xFFFFFFF8 wraps to 2 in 32 bits, which would pass a plain comparison with 100.
         // The range has to be tested without forming that sum.
         EXPECT_EQ(PacketBufferSlice(Buffer, 10, 0xFFFFFFF8u, 0), nullptr);
         EXPECT_EQ(PacketBufferSlice(Buffer, 10, 91, 4), nullptr);
         EXPECT_EQ(PacketBufferPointAt(Buffer, 0xFFFFFFFFu, NULL), nullptr);
         EXPECT_EQ(PacketBufferPointAt(Buffer, 100, NULL), nullptr);
         UINT8 Dest[32];
         std::memset(Dest, 0x11, sizeof(Dest));
         // The offset lies past the end, so nothing is copied and Dest keeps its fill.
         EXPECT_EQ(PacketBufferCopyOut(Buffer, 0xFFFFFFF0u, 0x20, Dest), 0u);
         EXPECT_EQ(Dest[0], 0x11);
         // The length is cut to the 10 bytes from 90 to 99, which fit in Dest.
         EXPECT_EQ(PacketBufferCopyOut(Buffer, 90, 0xFFFFFFFFu, Dest), 10u);
         EXPECT_EQ(PacketBufferGrow(Buffer, 0xFFFFFFFFu, FALSE), nullptr);
         EXPECT_EQ(Buffer->TotalSize, 100u);
         EXPECT_EQ(PacketBufferTrim(Buffer, 0xFFFFFFFFu, FALSE), 100u);
         EXPECT_EQ(Buffer->TotalSize, 0u);
         EXPECT_EQ(ViewSum(Buffer), 0u);
         PacketBufferRelease(Buffer);
       }},
  };
  const size_t Blocks = PoolBlocks();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Check();
    // Each case has to release what it made, so one that leaks is reported under its own name.
    EXPECT_EQ(PoolBlocks(), Blocks);
  }
  ExpectNoAssertions();
}

// A joined buffer points into its sources: its Free releases the references it took.
struct JoinHold {
  // One entry for each reference that was taken. Free gives those references back and then deletes
  // the record itself, so it may run only once.
  std::vector<PACKET_BUFFER *> Sources;
  static VOID EFIAPI Free(VOID *Arg)
  {
    JoinHold *Hold = static_cast<JoinHold *>(Arg);
    for (PACKET_BUFFER *Source : Hold->Sources) {
      PacketBufferRelease(Source);
    }
    delete Hold;
  }
};

// Random sequences of operations against a flat model of each live buffer's bytes.
class PacketModel {
public:
  explicit PacketModel(unsigned Seed) : Random_(Seed) {}
  ~PacketModel()
  {
    // Releases what is still alive, so the test can compare the pool right after the model goes.
    while (!Live_.empty()) {
      Release(0);
    }
  }

  void Step()
  {
    // With nothing alive only 0 and 1 can come up, and both make a buffer; the other operations
    // need one to work on.
    const unsigned Choice = Pick(Live_.empty() ? 2 : 12);
    switch (Choice) {
    case 0:
      Create();
      break;
    case 1:
      Wrap();
      break;
    case 2:
      Grow();
      break;
    case 3:
      SliceOf();
      break;
    case 4:
      CloneOf();
      break;
    case 5:
      DuplicateOf();
      break;
    case 6:
      JoinOf();
      break;
    case 7:
    case 8:
      TrimOf();
      break;
    case 9:
      Grow();
      break;
    default:
      // Choices 10 and 11 release a buffer only while more than three are alive and otherwise
      // create one, so the sequence keeps several buffers that share memory.
      if (Live_.size() > 3) {
        Release(Pick((unsigned)Live_.size()));
      } else {
        Create();
      }
      break;
    }
  }

  void Verify()
  {
    // Checks all live buffers, not just the one touched last, so a write that reaches another
    // buffer through shared memory is found at the step that did it.
    for (size_t Index = 0; Index < Live_.size(); Index++) {
      Entry &E = Live_[Index];
      SCOPED_TRACE(testing::Message() << "buffer " << Index << " of " << Live_.size());
      ASSERT_EQ(E.Buffer->TotalSize, E.Model.size());
      ASSERT_EQ(ViewSum(E.Buffer), E.Model.size());
      ASSERT_EQ(Contents(E.Buffer), E.Model);
      if (!E.Model.empty()) {
        // This draw comes from the same generator as the steps, so the checks are part of the
        // sequence that a seed reproduces.
        const UINT32 Offset = Pick((unsigned)E.Model.size());
        const UINT8 *Byte = PacketBufferPointAt(E.Buffer, Offset, NULL);
        ASSERT_NE(Byte, nullptr);
        ASSERT_EQ(*Byte, E.Model[Offset]);
      }
      ASSERT_EQ(ChecksumPacketBuffer(E.Buffer), Rfc1071Sum(E.Model));
    }
  }

  size_t LiveCount() const { return Live_.size(); }

private:
  struct Entry {
    PACKET_BUFFER *Buffer;
    Bytes Model;
    // Only a buffer whose memory no other buffer views may write into its room.
    bool Growable;
  };
  std::mt19937 Random_;
  // Adding an entry can move the others, so a reference from Any() must not be used after a
  // push_back. The operations build the new model before they add it.
  std::vector<Entry> Live_;

  static VOID EFIAPI FreePieces(VOID *Arg) { delete static_cast<std::vector<Bytes> *>(Arg); }
  // A bound of 0 gives 0 instead of dividing by zero.
  unsigned Pick(unsigned Bound) { return Bound == 0 ? 0 : (unsigned)(Random_() % Bound); }
  // Needs at least one live buffer, which the choice in Step guarantees.
  Entry &Any() { return Live_[Pick((unsigned)Live_.size())]; }
  Bytes RandomBytes(size_t Length)
  {
    Bytes Out(Length);
    for (UINT8 &Byte : Out) {
      Byte = (UINT8)Random_();
    }
    return Out;
  }

  void Create()
  {
    const UINT32 Len = 1 + Pick(3000);
    PACKET_BUFFER *Buffer = PacketBufferCreate(Len);
    ASSERT_NE(Buffer, nullptr);
    // The reserve ranges from 0 to Len, so a buffer can start with no head room or with no tail
    // room at all.
    PacketBufferReserveHead(Buffer, Pick(Len + 1));
    Live_.push_back({Buffer, {}, true});
  }
  void Wrap()
  {
    const unsigned Count = 1 + Pick(5);
    // On the heap because the buffer views these bytes after this function returns; FreePieces
    // deletes them when the last user of the memory is gone.
    auto *Pieces = new std::vector<Bytes>();
    std::vector<EXTERNAL_FRAGMENT> Table;
    for (unsigned Index = 0; Index < Count; Index++) {
      Pieces->push_back(RandomBytes(Pick(700)));
      // The pointer stays valid when Pieces grows, because moving an inner vector keeps its bytes
      // where they are. Sizes run from 0 to 699, so empty fragments occur.
      Table.push_back({(UINT32)Pieces->back().size(), Pieces->back().data()});
    }
    // The products are 0 at least half the time, so wraps with and without head room or a gathered
    // header are mixed.
    PACKET_BUFFER *Buffer =
        PacketBufferWrap(Table.data(), Count, Pick(2) * Pick(64), Pick(3) * Pick(40), FreePieces, Pieces);
    ASSERT_NE(Buffer, nullptr);
    Bytes Model;
    for (const Bytes &Piece : *Pieces) {
      Model.insert(Model.end(), Piece.begin(), Piece.end());
    }
    Live_.push_back({Buffer, Model, true});
  }
  void Grow()
  {
    Entry &E = Any();
    const UINT32 Len = 1 + Pick(200);
    const BOOLEAN FromHead = Pick(2) == 0;
    if (!E.Growable) {
      return;
    }
    UINT8 *Room = PacketBufferGrow(E.Buffer, Len, FromHead);
    // Too little room is a normal outcome here, and the model then stays as it is.
    if (Room == NULL) {
      return;
    }
    const Bytes Data = RandomBytes(Len);
    // Grow only hands out room; until it is filled, the new bytes have no defined content to
    // compare.
    std::memcpy(Room, Data.data(), Len);
    E.Model.insert(FromHead ? E.Model.begin() : E.Model.end(), Data.begin(), Data.end());
  }
  void SliceOf()
  {
    Entry &E = Any();
    if (E.Model.empty()) {
      return;
    }
    const UINT32 Offset = Pick((unsigned)E.Model.size());
    // At least one byte and at most what follows Offset: in a model of 10 bytes, offset 9 allows a
    // length of 1.
    const UINT32 Len = 1 + Pick((unsigned)E.Model.size() - Offset);
    PACKET_BUFFER *Slice = PacketBufferSlice(E.Buffer, Offset, Len, Pick(2) * Pick(60));
    ASSERT_NE(Slice, nullptr);
    // Growing the source could now write into memory that the slice views, or the other way round.
    // The mark is not lifted again, even after one of the two has been released.
    E.Growable = false;
    Bytes Model(E.Model.begin() + Offset, E.Model.begin() + Offset + Len);
    Live_.push_back({Slice, Model, false});
  }
  void CloneOf()
  {
    Entry &E = Any();
    PACKET_BUFFER *Clone = PacketBufferClone(E.Buffer);
    ASSERT_NE(Clone, nullptr);
    E.Growable = false;
    Bytes Model = E.Model;
    Live_.push_back({Clone, Model, false});
  }
  void DuplicateOf()
  {
    Entry &E = Any();
    const UINT32 HeadSpace = Pick(80);
    // With no bytes and no head room the copy would have nothing to hold, so this combination is
    // left out.
    if (E.Model.empty() && HeadSpace == 0) {
      return;
    }
    PACKET_BUFFER *Copy = PacketBufferDuplicate(E.Buffer, NULL, HeadSpace);
    ASSERT_NE(Copy, nullptr);
    ASSERT_EQ(Copy->BlockOp[0].Head - Copy->BlockOp[0].BlockHead, (INTN)HeadSpace);
    Bytes Model = E.Model;
    // A duplicate has memory of its own, so it may grow, and the source keeps its mark.
    Live_.push_back({Copy, Model, true});
  }
  void JoinOf()
  {
    LIST_LINK List;
    ResetListHead(&List);
    auto *Hold = new JoinHold();
    Bytes Model;
    const unsigned Count = 1 + Pick(3);
    for (unsigned Index = 0; Index < Count; Index++) {
      Entry &E = Any();
      // A buffer has one link and can be in the list once. If it is picked again its link is no
      // longer empty, so it is skipped.
      if (!IsListEmpty(&E.Buffer->List) || E.Model.empty()) {
        continue;
      }
      InsertAtListTail(&List, &E.Buffer->List);
      // The joined buffer points into this source's memory. The extra reference keeps that memory
      // alive even if the model releases the source first, and JoinHold::Free drops it.
      E.Buffer->RefCnt++;
      E.Growable = false;
      Hold->Sources.push_back(E.Buffer);
      Model.insert(Model.end(), E.Model.begin(), E.Model.end());
    }
    PACKET_BUFFER *Joined = NULL;
    if (!Hold->Sources.empty()) {
      Joined = PacketBufferJoin(&List, Pick(2) * Pick(30), Pick(2) * Pick(30), JoinHold::Free, Hold);
      EXPECT_NE(Joined, nullptr);
    }
    // The list head is a local, so no buffer may stay linked to it when this function returns.
    while (!IsListEmpty(&List)) {
      UnlinkNode(GetFirstNode(&List));
    }
    for (PACKET_BUFFER *Source : Hold->Sources) {
      // The link is made empty again, because that is how the next join recognises a buffer that
      // is free to be picked.
      ResetListHead(&Source->List);
    }
    if (Joined == NULL) {
      // No joined buffer exists to call Free later, so the references taken above are dropped
      // here.
      JoinHold::Free(Hold);
      return;
    }
    Live_.push_back({Joined, Model, false});
  }
  void TrimOf()
  {
    Entry &E = Any();
    // Up to 19 bytes more than the model holds, so some trims ask for too much; Cut is what they
    // must report.
    const UINT32 Len = Pick((unsigned)E.Model.size() + 20);
    const BOOLEAN FromHead = Pick(2) == 0;
    const UINT32 Cut = (UINT32)std::min<size_t>(Len, E.Model.size());
    ASSERT_EQ(PacketBufferTrim(E.Buffer, Len, FromHead), Cut);
    if (FromHead) {
      E.Model.erase(E.Model.begin(), E.Model.begin() + Cut);
    } else {
      E.Model.resize(E.Model.size() - Cut);
    }
  }
  void Release(size_t Index)
  {
    // Slices, clones and joined buffers made from this one may live on, and the next Verify then
    // reads memory that they alone keep alive.
    PacketBufferRelease(Live_[Index].Buffer);
    Live_.erase(Live_.begin() + (ptrdiff_t)Index);
  }
};

TEST_F(PacketBufferTest, RandomOperationsMatchAFlatModel)
{
  const size_t Blocks = PoolBlocks();
  for (unsigned Seed = 1; Seed <= 20; Seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    {
      PacketModel Model(Seed);
      for (unsigned Step = 0; Step < 300; Step++) {
        Model.Step();
        // A fatal failure inside Verify only leaves Verify; this macro ends the test with it,
        // before later steps work on a broken buffer.
        ASSERT_NO_FATAL_FAILURE(Model.Verify()) << "step " << Step;
      }
    }
    // Every buffer released: every vector, block and caller's piece is back.
    EXPECT_EQ(PoolBlocks(), Blocks);
  }
  ExpectNoAssertions();
}

TEST_F(PacketBufferTest, ChecksumOverRandomViewsIsTheRfc1071Sum)
{
  std::mt19937 Random(7);
  for (unsigned Round = 0; Round < 200; Round++) {
    Bytes Data(1 + Random() % 3000);
    for (UINT8 &Byte : Data) {
      Byte = (UINT8)Random();
    }
    std::vector<size_t> Lengths;
    for (size_t Left = Data.size(); Left > 0;) {
      // About one piece in nine is empty and the others have 1 to 301 bytes, capped by what is
      // left. An empty piece leaves Left unchanged, so the loop just draws again.
      const size_t Length = std::min<size_t>(Left, Random() % 9 == 0 ? 0 : 1 + Random() % 301);
      Lengths.push_back(Length);
      Left -= Length;
    }
    CallerFragments Caller(Split(Data, Lengths));
    PACKET_BUFFER *Buffer = Caller.Wrap(0, 0);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(ChecksumPacketBuffer(Buffer), Rfc1071Sum(Data)) << Round;
    // The same bytes seen through a slice at an odd offset.
    if (Data.size() > 3) {
      // Dropping the first and the last byte shifts the pairing of bytes into words: bytes 1 and 2
      // now form the first one. More than 3 bytes of data leave at least 2 in the slice.
      PACKET_BUFFER *Slice = PacketBufferSlice(Buffer, 1, (UINT32)Data.size() - 2, 0);
      EXPECT_EQ(ChecksumPacketBuffer(Slice), Rfc1071Sum(Bytes(Data.begin() + 1, Data.end() - 1))) << Round;
      PacketBufferRelease(Slice);
    }
    PacketBufferRelease(Buffer);
  }
}

// IPv4 headers as the Linux kernel sent them: two fragments and the last piece of a
// 4008-byte UDP datagram, one with type of service 0x10 and TTL 7, one with a record-route
// option the kernel filled in.
constexpr const char *kKernelHeaders[] = {
    "450005dce7722000401158fb0a4d00010a4d0009",
    "450005dce77220b9401158420a4d00010a4d0009",
    "4500042ce7720172401179390a4d00010a4d0009",
    "4510003de77300000711b7890a4d00010a4d0009",
    "4810002de7740000071157820a4d00010a4d0009070b080a4d00010000000001",
};

Bytes FromHex(const std::string &Text)
{
  Bytes Out;
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Out.push_back((UINT8)std::stoul(Text.substr(Index, 2), nullptr, 16));
  }
  return Out;
}

TEST_F(PacketBufferTest, KernelHeadersSumToAllOnesWhateverTheViews)
{
  for (const char *Text : kKernelHeaders) {
    SCOPED_TRACE(Text);
    const Bytes Header = FromHex(Text);
    // A cut at 0 or at the full size leaves one fragment empty, and an odd cut puts the second
    // view at an odd offset.
    for (size_t Cut = 0; Cut <= Header.size(); Cut++) {
      CallerFragments Caller(Split(Header, {Cut, Header.size() - Cut}));
      PACKET_BUFFER *Buffer = Caller.Wrap(0, 0);
      // A header summed together with its own checksum gives all ones. That value is the same in
      // both byte orders, so no swap is needed.
      EXPECT_EQ(ChecksumPacketBuffer(Buffer), 0xFFFF) << Cut;
      PacketBufferRelease(Buffer);
    }
  }
}

VOID EFIAPI CountJoinFree(VOID *Arg)
{
  (*static_cast<unsigned *>(Arg))++;
}

// Every refused allocation of an operation: none returned, the pool as before, the
// source unchanged; the first N that succeeds ends the walk.
TEST_F(PacketBufferTest, EveryRefusedAllocationLeavesPoolAndSourceUnchanged)
{
  const Bytes Data = Pattern(3000, 11);
  CallerFragments Caller(Split(Data, {14, 986, 1000, 1000}));
  PACKET_BUFFER *Source = Caller.Wrap(0, 0);
  ASSERT_NE(Source, nullptr);
  // Used by the join alone, which leaves it empty again after each attempt.
  LIST_LINK Queue;
  ResetListHead(&Queue);
  unsigned JoinFrees = 0;

  struct Operation {
    const char *Name;
    std::function<PACKET_BUFFER *()> Run;
    // The caller's fragment table is part of the source for a wrap.
    bool UsesTable;
  };
  const Operation Operations[] = {
      {"Create", [] { return PacketBufferCreate(1500); }, false},
      {"Clone", [&] { return PacketBufferClone(Source); }, false},
      {"Duplicate", [&] { return PacketBufferDuplicate(Source, NULL, 60); }, false},
      {"Slice", [&] { return PacketBufferSlice(Source, 10, 2500, 0); }, false},
      {"SliceWithHeadRoom", [&] { return PacketBufferSlice(Source, 10, 2500, 60); }, false},
      {"WrapGathering", [&] { return Caller.Wrap(60, 20); }, true},
      {"Join",
       [&] {
         // The source is linked just for this call and its link is reset afterwards, so each retry
         // starts from an empty queue. No reference is taken, because the joined buffer is
         // released before the source.
         InsertAtListTail(&Queue, &Source->List);
         PACKET_BUFFER *Joined = PacketBufferJoin(&Queue, 20, 20, CountJoinFree, &JoinFrees);
         UnlinkNode(&Source->List);
         ResetListHead(&Source->List);
         return Joined;
       },
       false},
  };
  for (const Operation &Op : Operations) {
    SCOPED_TRACE(Op.Name);
    const size_t Blocks = PoolBlocks();
    const BufferState Before = StateOf(Source);
    const std::vector<EXTERNAL_FRAGMENT> Table = Caller.Table;
    PACKET_BUFFER *Result = NULL;
    unsigned Nth = 1;
    // The limit only stops an operation that never succeeds; Result is then still null and the
    // assertion after the loop reports it.
    for (; Nth < 20; Nth++) {
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      Result = Op.Run();
      // Cleared before the checks, and also needed after a success, where the armed allocation was
      // not reached and would hit later code.
      B().Faults().Clear();
      if (Result != NULL) {
        break;
      }
      EXPECT_EQ(PoolBlocks(), Blocks) << Nth;
      EXPECT_TRUE(StateOf(Source) == Before) << Nth;
      if (Op.UsesTable) {
        EXPECT_EQ(std::memcmp(Table.data(), Caller.Table.data(), sizeof(EXTERNAL_FRAGMENT) * Table.size()), 0) << Nth;
      }
    }
    ASSERT_NE(Result, nullptr);
    // Nth is one more than the number of allocations refused so far, so this proves that at least
    // one refusal was tried.
    EXPECT_GT(Nth, 1u);
    if (Op.UsesTable) {
      EXPECT_EQ(Contents(Result), Data);
    }
    PacketBufferRelease(Result);
    EXPECT_EQ(PoolBlocks(), Blocks);
  }
  PacketBufferRelease(Source);
  // Once for the wrap that succeeded and once for the source. The refused wraps did not call Free,
  // so on failure the fragments stay with the caller.
  EXPECT_EQ(Caller.FreeCalls, 2u);
  // The refused joins did not call their Free either; the one call comes from releasing the joined
  // buffer.
  EXPECT_EQ(JoinFrees, 1u);
  ExpectNoAssertions();
}

} // namespace
