// Block moves shared by the copy, compare and fill routines: 16-byte blocks loaded and
// stored whatever the alignment. Long fills and copies of ranges apart store the
// destination's first block whole, then its aligned groups of four blocks and its last
// four blocks whole over them; copies of overlapping ranges keep every load ahead of the
// stores that could reach it. Long compares check a group of four blocks per step from an
// aligned place of the first buffer and look for the differing byte only in a group that
// has one. The routines are called with the firmware's calling convention, where only
// six vector registers are free: each loop keeps within them, and the long helpers are
// always inlined, since a call from that convention saves every vector register first.
// The long moves are written for any block size: on x86-64 they are also built with
// 32-byte blocks, used where the processor has 256-bit integer vectors and the system
// saves them (see WideBlocks.cpp).
#pragma once

#include <Base.h>

namespace MemLib {

typedef UINT8 BLOCK __attribute__((vector_size(16)));
constexpr UINTN kBlock = sizeof(BLOCK);
// The four blocks long fills, copies and compares move per step.
constexpr UINTN kGroup = 4 * kBlock;

#if defined(__x86_64__)
typedef UINT8 WIDE_BLOCK __attribute__((vector_size(32)));

// mWideBlocks: 0 until the first long call asks, then kNarrowBlocks or kWideBlocks.
constexpr UINT8 kNarrowBlocks = 1;
constexpr UINT8 kWideBlocks = 2;
extern UINT8 mWideBlocks __attribute__((visibility("hidden")));

// Reads whether the processor has 256-bit integer vectors and the system saves them,
// and keeps the answer in mWideBlocks.
VOID EFIAPI ChooseWideBlocks();

inline UINT8 WideBlocksChoice()
{
  return __atomic_load_n(&mWideBlocks, __ATOMIC_RELAXED);
}
#endif

// Constant-size copies become single unaligned loads and stores. Without optimisation a
// copy of a wide block may become a call, which an image cannot make, so there the block
// is moved as the member of a structure at any address.
template <typename B> struct __attribute__((packed, may_alias)) UNALIGNED_BLOCK {
  B Value;
};

template <typename B = BLOCK> __attribute__((always_inline)) inline B LoadBlock(const UINT8 *From)
{
#if defined(__OPTIMIZE__)
  B Block;
  __builtin_memcpy(&Block, From, sizeof(B));
  return Block;
#else
  return ((const UNALIGNED_BLOCK<B> *)From)->Value;
#endif
}

template <typename B> __attribute__((always_inline)) inline VOID StoreBlock(UINT8 *To, const B &Block)
{
#if defined(__OPTIMIZE__)
  __builtin_memcpy(To, &Block, sizeof(B));
#else
  ((UNALIGNED_BLOCK<B> *)To)->Value = Block;
#endif
}

template <typename WORD> inline WORD LoadWord(const UINT8 *From)
{
  WORD Word;
  __builtin_memcpy(&Word, From, sizeof(WORD));
  return Word;
}

template <typename WORD> inline VOID StoreWord(UINT8 *To, WORD Word)
{
  __builtin_memcpy(To, &Word, sizeof(WORD));
}

// The bytes from To up to the next Size-byte boundary, 1 to Size.
template <UINTN Size = kBlock> inline UINTN BytesToBoundary(const UINT8 *To)
{
  return Size - ((UINTN)To & (Size - 1));
}

// The bytes from To up to its Size-byte boundary, 0 when To lies on one.
template <UINTN Size = kBlock> inline UINTN BytesToAlignment(const UINT8 *To)
{
  return (0 - (UINTN)To) & (Size - 1);
}

// Fills Length bytes, one to four blocks, at Bytes: two blocks from each end.
template <typename B> __attribute__((always_inline)) inline VOID FillEnds(UINT8 *Bytes, UINTN Length, const B &Pattern)
{
  constexpr UINTN Size = sizeof(B);
  StoreBlock(Bytes, Pattern);
  StoreBlock(Bytes + Length - Size, Pattern);
  if (Length > 2 * Size) {
    StoreBlock(Bytes + Size, Pattern);
    StoreBlock(Bytes + Length - 2 * Size, Pattern);
  }
}

// Fills more than four blocks at Bytes: the first block, the aligned groups after it and
// the last four blocks, each store whole.
template <typename B>
__attribute__((always_inline)) inline VOID FillGroups(UINT8 *Bytes, UINTN Length, const B &Pattern)
{
  constexpr UINTN Size = sizeof(B);
  StoreBlock(Bytes, Pattern);
  const UINTN Last = Length - 4 * Size;
  for (UINTN Done = BytesToAlignment<Size>(Bytes); Done < Last; Done += 4 * Size) {
    StoreBlock(Bytes + Done, Pattern);
    StoreBlock(Bytes + Done + Size, Pattern);
    StoreBlock(Bytes + Done + 2 * Size, Pattern);
    StoreBlock(Bytes + Done + 3 * Size, Pattern);
  }
  StoreBlock(Bytes + Last, Pattern);
  StoreBlock(Bytes + Last + Size, Pattern);
  StoreBlock(Bytes + Last + 2 * Size, Pattern);
  StoreBlock(Bytes + Last + 3 * Size, Pattern);
}

// Fills Length bytes, at least one block, at Bytes with Value.
template <typename B> __attribute__((always_inline)) inline VOID FillBlocks(UINT8 *Bytes, UINTN Length, UINT8 Value)
{
  const B Pattern = (B){} + Value;
  if (Length <= 4 * sizeof(B)) {
    FillEnds(Bytes, Length, Pattern);
    return;
  }
  FillGroups(Bytes, Length, Pattern);
}

// Fills Length bytes at Buffer with Value: below a block with two words that overlap, up
// to four blocks with two from each end, beyond that the first block, the aligned groups
// after it and the last four blocks, each store whole.
__attribute__((always_inline)) inline VOID FillPattern(VOID *Buffer, UINTN Length, UINT8 Value)
{
  UINT8 *Bytes = (UINT8 *)Buffer;
  if (Length < kBlock) {
    const UINT64 Word = (UINT64)Value * 0x0101010101010101ULL;
    if (Length >= 8) {
      StoreWord<UINT64>(Bytes, Word);
      StoreWord<UINT64>(Bytes + Length - 8, Word);
    } else if (Length >= 4) {
      StoreWord<UINT32>(Bytes, (UINT32)Word);
      StoreWord<UINT32>(Bytes + Length - 4, (UINT32)Word);
    } else if (Length >= 2) {
      StoreWord<UINT16>(Bytes, (UINT16)Word);
      StoreWord<UINT16>(Bytes + Length - 2, (UINT16)Word);
    } else if (Length == 1) {
      *Bytes = Value;
    }
    return;
  }
  FillBlocks<BLOCK>(Bytes, Length, Value);
}

// Copies two to four blocks: every load comes before any store, so the ranges may
// overlap either way.
template <typename B> __attribute__((always_inline)) inline VOID CopyEnds(UINT8 *To, const UINT8 *From, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  const B A = LoadBlock<B>(From);
  const B Second = LoadBlock<B>(From + Size);
  const B C = LoadBlock<B>(From + Length - 2 * Size);
  const B D = LoadBlock<B>(From + Length - Size);
  StoreBlock(To, A);
  StoreBlock(To + Size, Second);
  StoreBlock(To + Length - 2 * Size, C);
  StoreBlock(To + Length - Size, D);
}

// Copies at most four blocks: every load comes before any store, so the ranges may
// overlap either way.
__attribute__((always_inline)) inline VOID CopyShort(UINT8 *To, const UINT8 *From, UINTN Length)
{
  if (Length >= 2 * kBlock) {
    CopyEnds<BLOCK>(To, From, Length);
    return;
  }
  if (Length >= kBlock) {
    const BLOCK A = LoadBlock(From);
    const BLOCK B = LoadBlock(From + Length - kBlock);
    StoreBlock(To, A);
    StoreBlock(To + Length - kBlock, B);
    return;
  }
  if (Length >= 8) {
    const UINT64 A = LoadWord<UINT64>(From);
    const UINT64 B = LoadWord<UINT64>(From + Length - 8);
    StoreWord<UINT64>(To, A);
    StoreWord<UINT64>(To + Length - 8, B);
    return;
  }
  if (Length >= 4) {
    const UINT32 A = LoadWord<UINT32>(From);
    const UINT32 B = LoadWord<UINT32>(From + Length - 4);
    StoreWord<UINT32>(To, A);
    StoreWord<UINT32>(To + Length - 4, B);
    return;
  }
  if (Length >= 2) {
    const UINT16 A = LoadWord<UINT16>(From);
    const UINT16 B = LoadWord<UINT16>(From + Length - 2);
    StoreWord<UINT16>(To, A);
    StoreWord<UINT16>(To + Length - 2, B);
    return;
  }
  if (Length == 1) {
    *To = *From;
  }
}

// Copies four blocks; all are loaded before any is stored.
template <typename B = BLOCK> __attribute__((always_inline)) inline VOID CopyGroup(UINT8 *To, const UINT8 *From)
{
  constexpr UINTN Size = sizeof(B);
  const B A = LoadBlock<B>(From);
  const B Second = LoadBlock<B>(From + Size);
  const B C = LoadBlock<B>(From + 2 * Size);
  const B D = LoadBlock<B>(From + 3 * Size);
  StoreBlock(To, A);
  StoreBlock(To + Size, Second);
  StoreBlock(To + 2 * Size, C);
  StoreBlock(To + 3 * Size, D);
}

// Copies more than four blocks between ranges that do not overlap: the first block, the
// destination's aligned groups after it, and the last four blocks.
template <typename B = BLOCK>
__attribute__((always_inline)) inline VOID CopyApart(UINT8 *To, const UINT8 *From, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  StoreBlock(To, LoadBlock<B>(From));
  const UINTN Last = Length - 4 * Size;
  for (UINTN Done = BytesToAlignment<Size>(To); Done < Last; Done += 4 * Size) {
    CopyGroup<B>(To + Done, From + Done);
  }
  CopyGroup<B>(To + Last, From + Last);
}

// Copies more than four blocks from the start up; right when To lies below From. The
// first and last blocks are loaded before anything is stored and stored last; between
// them the destination's aligned blocks go four at a time, each group loaded before it
// is stored, and reading nothing an earlier group wrote.
template <typename B = BLOCK>
__attribute__((always_inline)) inline VOID CopyForwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  const B First = LoadBlock<B>(From);
  const B Last = LoadBlock<B>(From + Length - Size);
  UINTN Done = BytesToBoundary<Size>(To);
  while (Length - Done >= 4 * Size) {
    CopyGroup<B>(To + Done, From + Done);
    Done += 4 * Size;
  }
  while (Length - Done > Size) {
    StoreBlock(To + Done, LoadBlock<B>(From + Done));
    Done += Size;
  }
  StoreBlock(To, First);
  StoreBlock(To + Length - Size, Last);
}

// Copies more than four blocks from the end down; right when To lies above From. The
// mirror of CopyForwards, from the destination's last block boundary down.
template <typename B = BLOCK>
__attribute__((always_inline)) inline VOID CopyBackwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  const B First = LoadBlock<B>(From);
  const B Last = LoadBlock<B>(From + Length - Size);
  UINTN Left = Length - ((UINTN)(To + Length) & (Size - 1));
  if (Left == Length) {
    Left -= Size;
  }
  while (Left >= 4 * Size) {
    Left -= 4 * Size;
    CopyGroup<B>(To + Left, From + Left);
  }
  while (Left > Size) {
    Left -= Size;
    StoreBlock(To + Left, LoadBlock<B>(From + Left));
  }
  StoreBlock(To + Length - Size, Last);
  StoreBlock(To, First);
}

// TRUE when no byte of the block is set.
inline BOOLEAN IsZeroBlock(BLOCK Block)
{
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Block, sizeof(Halves));
  return (BOOLEAN)((Halves[0] | Halves[1]) == 0);
}

// The place of the first set byte of a block that has one (the machine is little-endian).
inline UINTN FirstSetByte(BLOCK Block)
{
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Block, sizeof(Halves));
  if (Halves[0] != 0) {
    return (UINTN)__builtin_ctzll(Halves[0]) / 8;
  }
  return 8 + (UINTN)__builtin_ctzll(Halves[1]) / 8;
}

// The top bits of a block's bytes, byte N's in bit N, gathered from its two halves: each
// half's bits move to its top byte by one multiplication, whose partial products never
// meet.
inline UINT32 ByteMaskOfHalves(BLOCK Block)
{
  constexpr UINT64 kTopBits = 0x8080808080808080ULL;
  constexpr UINT64 kGather = 0x0002040810204081ULL;
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Block, sizeof(Halves));
  return (UINT32)(((Halves[0] & kTopBits) * kGather) >> 56) | ((UINT32)(((Halves[1] & kTopBits) * kGather) >> 56) << 8);
}

// The top bits of a block's bytes, byte N's in bit N.
inline UINT32 ByteMask(BLOCK Block)
{
#if defined(__SSE2__)
  typedef char SIGNED_BLOCK __attribute__((vector_size(16)));
  return (UINT32)__builtin_ia32_pmovmskb128((SIGNED_BLOCK)Block);
#else
  return ByteMaskOfHalves(Block);
#endif
}

#if defined(__x86_64__)
// The halves of a wide block, each copied alone: one 32-byte copy may become a call
// where the compiler does not optimise.
__attribute__((always_inline)) inline BLOCK LowHalf(const WIDE_BLOCK &Block)
{
  BLOCK Half;
  __builtin_memcpy(&Half, &Block, sizeof(Half));
  return Half;
}

__attribute__((always_inline)) inline BLOCK HighHalf(const WIDE_BLOCK &Block)
{
  BLOCK Half;
  __builtin_memcpy(&Half, (const UINT8 *)&Block + sizeof(Half), sizeof(Half));
  return Half;
}

// The top bits of a wide block's bytes, byte N's in bit N, from its two halves.
__attribute__((always_inline)) inline UINT32 ByteMask(const WIDE_BLOCK &Block)
{
  return ByteMask(LowHalf(Block)) | (ByteMask(HighHalf(Block)) << 16);
}

// TRUE when every byte of a wide block has its top bit set.
__attribute__((always_inline)) inline BOOLEAN AllTopBitsSet(const WIDE_BLOCK &Block)
{
  return (BOOLEAN)(ByteMask(LowHalf(Block) & HighHalf(Block)) == 0xFFFF);
}
#endif

// TRUE when every byte of a block has its top bit set.
inline BOOLEAN AllTopBitsSet(BLOCK Block)
{
  return (BOOLEAN)(ByteMask(Block) == 0xFFFF);
}

// The byte mask of a block whose bytes all have their top bit set.
template <typename B> constexpr UINT32 kAllBytes = (UINT32)((1ULL << sizeof(B)) - 1);

// Each byte 0xFF where the blocks at First and Second hold the same byte, 0 elsewhere.
template <typename B = BLOCK> __attribute__((always_inline)) inline B SameBytes(const UINT8 *First, const UINT8 *Second)
{
  return (B)(LoadBlock<B>(First) == LoadBlock<B>(Second));
}

// The place of the first differing byte of the block at Index, or MAX_UINTN when the
// blocks there are the same.
template <typename B = BLOCK>
__attribute__((always_inline)) inline UINTN BlockDifference(const UINT8 *First, const UINT8 *Second, UINTN Index)
{
  if constexpr (sizeof(B) == kBlock) {
    const BLOCK Difference = LoadBlock(First + Index) ^ LoadBlock(Second + Index);
    return IsZeroBlock(Difference) ? MAX_UINTN : Index + FirstSetByte(Difference);
  } else {
    const UINT32 Same = ByteMask(SameBytes<B>(First + Index, Second + Index));
    return Same == kAllBytes<B> ? MAX_UINTN : Index + (UINTN)__builtin_ctz(~Same);
  }
}

// TRUE when the group at First holds the same bytes as that at Second; when Aligned,
// First lies on a block boundary.
template <BOOLEAN Aligned, typename B = BLOCK>
__attribute__((always_inline)) inline BOOLEAN GroupsSame(const UINT8 *First, const UINT8 *Second)
{
  constexpr UINTN Size = sizeof(B);
  if (Aligned) {
    First = (const UINT8 *)__builtin_assume_aligned(First, Size);
  }
  const B Same =
      (SameBytes<B>(First, Second) & SameBytes<B>(First + Size, Second + Size)) &
      (SameBytes<B>(First + 2 * Size, Second + 2 * Size) & SameBytes<B>(First + 3 * Size, Second + 3 * Size));
  return AllTopBitsSet(Same);
}

// The place in the group at First of its first byte that differs from the group at
// Second, which differs somewhere.
template <typename B = BLOCK>
__attribute__((always_inline)) inline UINTN GroupDifference(const UINT8 *First, const UINT8 *Second)
{
  if constexpr (sizeof(B) == kBlock) {
    const UINT64 Same = (UINT64)ByteMask(SameBytes(First, Second)) |
                        ((UINT64)ByteMask(SameBytes(First + kBlock, Second + kBlock)) << 16) |
                        ((UINT64)ByteMask(SameBytes(First + 2 * kBlock, Second + 2 * kBlock)) << 32) |
                        ((UINT64)ByteMask(SameBytes(First + 3 * kBlock, Second + 3 * kBlock)) << 48);
    return (UINTN)__builtin_ctzll(~Same);
  } else {
    // Two blocks' masks fill a word.
    constexpr UINTN Size = sizeof(B);
    const UINT64 Front = (UINT64)ByteMask(SameBytes<B>(First, Second)) |
                         ((UINT64)ByteMask(SameBytes<B>(First + Size, Second + Size)) << 32);
    if (Front != MAX_UINT64) {
      return (UINTN)__builtin_ctzll(~Front);
    }
    const UINT64 Back = (UINT64)ByteMask(SameBytes<B>(First + 2 * Size, Second + 2 * Size)) |
                        ((UINT64)ByteMask(SameBytes<B>(First + 3 * Size, Second + 3 * Size)) << 32);
    return 2 * Size + (UINTN)__builtin_ctzll(~Back);
  }
}

// The place in the two blocks at First of their first byte that differs from the two at
// Second, which differ somewhere.
template <typename B>
__attribute__((always_inline)) inline UINTN BlocksDifference(const UINT8 *First, const UINT8 *Second)
{
  constexpr UINTN Size = sizeof(B);
  const UINT64 Same = (UINT64)ByteMask(SameBytes<B>(First, Second)) |
                      ((UINT64)ByteMask(SameBytes<B>(First + Size, Second + Size)) << Size);
  return (UINTN)__builtin_ctzll(~Same);
}

// The place of the first differing byte of the words at Index and Length - WORD's size,
// which cover the Length bytes; Length when none differs.
template <typename WORD> inline UINTN WordsDifference(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  const WORD Head = LoadWord<WORD>(First) ^ LoadWord<WORD>(Second);
  if (Head != 0) {
    return (UINTN)__builtin_ctzll(Head) / 8;
  }
  const UINTN Tail = Length - sizeof(WORD);
  const WORD End = LoadWord<WORD>(First + Tail) ^ LoadWord<WORD>(Second + Tail);
  return End != 0 ? Tail + (UINTN)__builtin_ctzll(End) / 8 : Length;
}

// The number of leading bytes the two ranges of two to four blocks share, at most Length:
// two blocks from each end, compared together, and the differing byte looked for only
// where the ranges differ.
template <typename B>
__attribute__((always_inline)) inline UINTN SameEndsLength(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  const UINTN Back = Length - 2 * Size;
  const B FrontSame = SameBytes<B>(First, Second) & SameBytes<B>(First + Size, Second + Size);
  const B BackSame =
      SameBytes<B>(First + Back, Second + Back) & SameBytes<B>(First + Back + Size, Second + Back + Size);
  if (AllTopBitsSet(FrontSame & BackSame)) {
    return Length;
  }
  if (!AllTopBitsSet(FrontSame)) {
    return BlocksDifference<B>(First, Second);
  }
  return Back + BlocksDifference<B>(First + Back, Second + Back);
}

// The number of leading bytes the two ranges of at least one block share, at most
// Length.
template <typename B = BLOCK>
__attribute__((always_inline)) inline UINTN SameBlocksLength(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  constexpr UINTN Size = sizeof(B);
  if (Length < 4 * Size) {
    if constexpr (Size != kBlock) {
      // Wide blocks are only used for two blocks or more.
      return SameEndsLength<B>(First, Second, Length);
    } else {
      // Single blocks, and the last block, which may overlap bytes already found the same.
      for (UINTN Index = 0; Length - Index > Size; Index += Size) {
        const UINTN At = BlockDifference<B>(First, Second, Index);
        if (At != MAX_UINTN) {
          return At;
        }
      }
      const UINTN At = BlockDifference<B>(First, Second, Length - Size);
      return At != MAX_UINTN ? At : Length;
    }
  }
  // One unaligned block, groups from First's next block boundary, and the last group,
  // which may overlap bytes already found the same, unless the groups ended there.
  const UINT32 Head = ByteMask(SameBytes<B>(First, Second));
  if (Head != kAllBytes<B>) {
    return (UINTN)__builtin_ctz(~Head);
  }
  const UINT8 *Here = First + BytesToBoundary<Size>(First);
  const UINT8 *There = Second + (Here - First);
  const UINT8 *Last = First + Length - 4 * Size;
  while (Here <= Last && GroupsSame<TRUE, B>(Here, There)) {
    Here += 4 * Size;
    There += 4 * Size;
  }
  if (Here <= Last) {
    return (UINTN)(Here - First) + GroupDifference<B>(Here, There);
  }
  if (Here == Last + 4 * Size || GroupsSame<FALSE, B>(Last, Second + Length - 4 * Size)) {
    return Length;
  }
  return Length - 4 * Size + GroupDifference<B>(Last, Second + Length - 4 * Size);
}

// The number of leading bytes the two ranges share, at most Length.
__attribute__((always_inline)) inline UINTN SamePrefixLength(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  if (Length < kBlock) {
    if (Length >= 8) {
      return WordsDifference<UINT64>(First, Second, Length);
    }
    if (Length >= 4) {
      return WordsDifference<UINT32>(First, Second, Length);
    }
    UINTN Index = 0;
    while (Index < Length && First[Index] == Second[Index]) {
      Index++;
    }
    return Index;
  }
  return SameBlocksLength<BLOCK>(First, Second, Length);
}

} // namespace MemLib
