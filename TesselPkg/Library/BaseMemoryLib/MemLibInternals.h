// Block moves shared by the copy, compare and fill routines: 16-byte blocks loaded and
// stored whatever the alignment. Long fills and copies of ranges apart store the
// destination's first block whole, then its aligned groups of four blocks and its last
// four blocks whole over them; copies of overlapping ranges keep every load ahead of the
// stores that could reach it. Long compares check a group of four blocks per step from an
// aligned place of the first buffer and look for the differing byte only in a group that
// has one. The routines are called with the firmware's calling convention, where only
// six vector registers are free: each loop keeps within them, and the long helpers are
// always inlined, since a call from that convention saves every vector register first.
#pragma once

#include <Base.h>

namespace MemLib {

typedef UINT8 BLOCK __attribute__((vector_size(16)));
constexpr UINTN kBlock = sizeof(BLOCK);
// The four blocks long fills, copies and compares move per step.
constexpr UINTN kGroup = 4 * kBlock;

// Constant-size copies become single unaligned loads and stores.
inline BLOCK LoadBlock(const UINT8 *From)
{
  BLOCK Block;
  __builtin_memcpy(&Block, From, kBlock);
  return Block;
}

inline VOID StoreBlock(UINT8 *To, BLOCK Block)
{
  __builtin_memcpy(To, &Block, kBlock);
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

// The bytes from To up to the next 16-byte boundary, 1 to 16.
inline UINTN BytesToBoundary(const UINT8 *To)
{
  return kBlock - ((UINTN)To & (kBlock - 1));
}

// The bytes from To up to its 16-byte boundary, 0 when To lies on one.
inline UINTN BytesToAlignment(const UINT8 *To)
{
  return (0 - (UINTN)To) & (kBlock - 1);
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
  const BLOCK Pattern = (BLOCK){} + Value;
  if (Length <= kGroup) {
    StoreBlock(Bytes, Pattern);
    StoreBlock(Bytes + Length - kBlock, Pattern);
    if (Length > 2 * kBlock) {
      StoreBlock(Bytes + kBlock, Pattern);
      StoreBlock(Bytes + Length - 2 * kBlock, Pattern);
    }
    return;
  }
  StoreBlock(Bytes, Pattern);
  const UINTN Last = Length - kGroup;
  for (UINTN Done = BytesToAlignment(Bytes); Done < Last; Done += kGroup) {
    StoreBlock(Bytes + Done, Pattern);
    StoreBlock(Bytes + Done + kBlock, Pattern);
    StoreBlock(Bytes + Done + 2 * kBlock, Pattern);
    StoreBlock(Bytes + Done + 3 * kBlock, Pattern);
  }
  StoreBlock(Bytes + Last, Pattern);
  StoreBlock(Bytes + Last + kBlock, Pattern);
  StoreBlock(Bytes + Last + 2 * kBlock, Pattern);
  StoreBlock(Bytes + Last + 3 * kBlock, Pattern);
}

// Copies at most four blocks: every load comes before any store, so the ranges may
// overlap either way.
__attribute__((always_inline)) inline VOID CopyShort(UINT8 *To, const UINT8 *From, UINTN Length)
{
  if (Length >= 2 * kBlock) {
    const BLOCK A = LoadBlock(From);
    const BLOCK B = LoadBlock(From + kBlock);
    const BLOCK C = LoadBlock(From + Length - 2 * kBlock);
    const BLOCK D = LoadBlock(From + Length - kBlock);
    StoreBlock(To, A);
    StoreBlock(To + kBlock, B);
    StoreBlock(To + Length - 2 * kBlock, C);
    StoreBlock(To + Length - kBlock, D);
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
inline VOID CopyGroup(UINT8 *To, const UINT8 *From)
{
  const BLOCK A = LoadBlock(From);
  const BLOCK B = LoadBlock(From + kBlock);
  const BLOCK C = LoadBlock(From + 2 * kBlock);
  const BLOCK D = LoadBlock(From + 3 * kBlock);
  StoreBlock(To, A);
  StoreBlock(To + kBlock, B);
  StoreBlock(To + 2 * kBlock, C);
  StoreBlock(To + 3 * kBlock, D);
}

// Copies more than four blocks between ranges that do not overlap: the first block, the
// destination's aligned groups after it, and the last four blocks.
__attribute__((always_inline)) inline VOID CopyApart(UINT8 *To, const UINT8 *From, UINTN Length)
{
  StoreBlock(To, LoadBlock(From));
  const UINTN Last = Length - kGroup;
  for (UINTN Done = BytesToAlignment(To); Done < Last; Done += kGroup) {
    CopyGroup(To + Done, From + Done);
  }
  CopyGroup(To + Last, From + Last);
}

// Copies more than four blocks from the start up; right when To lies below From. The
// first and last blocks are loaded before anything is stored and stored last; between
// them the destination's aligned blocks go four at a time, each group loaded before it
// is stored, and reading nothing an earlier group wrote.
__attribute__((always_inline)) inline VOID CopyForwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const BLOCK First = LoadBlock(From);
  const BLOCK Last = LoadBlock(From + Length - kBlock);
  UINTN Done = BytesToBoundary(To);
  while (Length - Done >= 4 * kBlock) {
    CopyGroup(To + Done, From + Done);
    Done += 4 * kBlock;
  }
  while (Length - Done > kBlock) {
    StoreBlock(To + Done, LoadBlock(From + Done));
    Done += kBlock;
  }
  StoreBlock(To, First);
  StoreBlock(To + Length - kBlock, Last);
}

// Copies more than four blocks from the end down; right when To lies above From. The
// mirror of CopyForwards, from the destination's last 16-byte boundary down.
__attribute__((always_inline)) inline VOID CopyBackwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const BLOCK First = LoadBlock(From);
  const BLOCK Last = LoadBlock(From + Length - kBlock);
  UINTN Left = Length - ((UINTN)(To + Length) & (kBlock - 1));
  if (Left == Length) {
    Left -= kBlock;
  }
  while (Left >= 4 * kBlock) {
    Left -= 4 * kBlock;
    CopyGroup(To + Left, From + Left);
  }
  while (Left > kBlock) {
    Left -= kBlock;
    StoreBlock(To + Left, LoadBlock(From + Left));
  }
  StoreBlock(To + Length - kBlock, Last);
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

// The place of the first differing byte of the block at Index, or MAX_UINTN when the
// blocks there are the same.
inline UINTN BlockDifference(const UINT8 *First, const UINT8 *Second, UINTN Index)
{
  const BLOCK Difference = LoadBlock(First + Index) ^ LoadBlock(Second + Index);
  return IsZeroBlock(Difference) ? MAX_UINTN : Index + FirstSetByte(Difference);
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

// Each byte 0xFF where the blocks at First and Second hold the same byte, 0 elsewhere.
inline BLOCK SameBytes(const UINT8 *First, const UINT8 *Second)
{
  return (BLOCK)(LoadBlock(First) == LoadBlock(Second));
}

// TRUE when the group at First holds the same bytes as that at Second; when Aligned,
// First lies on a 16-byte boundary.
template <BOOLEAN Aligned>
__attribute__((always_inline)) inline BOOLEAN GroupsSame(const UINT8 *First, const UINT8 *Second)
{
  if (Aligned) {
    First = (const UINT8 *)__builtin_assume_aligned(First, kBlock);
  }
  const BLOCK Same =
      (SameBytes(First, Second) & SameBytes(First + kBlock, Second + kBlock)) &
      (SameBytes(First + 2 * kBlock, Second + 2 * kBlock) & SameBytes(First + 3 * kBlock, Second + 3 * kBlock));
  return (BOOLEAN)(ByteMask(Same) == 0xFFFF);
}

// The place in the group at First of its first byte that differs from the group at
// Second, which differs somewhere.
inline UINTN GroupDifference(const UINT8 *First, const UINT8 *Second)
{
  const UINT64 Same = (UINT64)ByteMask(SameBytes(First, Second)) |
                      ((UINT64)ByteMask(SameBytes(First + kBlock, Second + kBlock)) << 16) |
                      ((UINT64)ByteMask(SameBytes(First + 2 * kBlock, Second + 2 * kBlock)) << 32) |
                      ((UINT64)ByteMask(SameBytes(First + 3 * kBlock, Second + 3 * kBlock)) << 48);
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
  if (Length < kGroup) {
    // Single blocks, and the last block, which may overlap bytes already found the same.
    for (UINTN Index = 0; Length - Index > kBlock; Index += kBlock) {
      const UINTN At = BlockDifference(First, Second, Index);
      if (At != MAX_UINTN) {
        return At;
      }
    }
    const UINTN At = BlockDifference(First, Second, Length - kBlock);
    return At != MAX_UINTN ? At : Length;
  }
  // One unaligned block, groups from First's next 16-byte boundary, and the last group,
  // which may overlap bytes already found the same, unless the groups ended there.
  const UINT32 Head = ByteMask(SameBytes(First, Second));
  if (Head != 0xFFFF) {
    return (UINTN)__builtin_ctz(~Head);
  }
  const UINT8 *Here = First + BytesToBoundary(First);
  const UINT8 *There = Second + (Here - First);
  const UINT8 *Last = First + Length - kGroup;
  while (Here <= Last && GroupsSame<TRUE>(Here, There)) {
    Here += kGroup;
    There += kGroup;
  }
  if (Here <= Last) {
    return (UINTN)(Here - First) + GroupDifference(Here, There);
  }
  if (Here == Last + kGroup || GroupsSame<FALSE>(Last, Second + Length - kGroup)) {
    return Length;
  }
  return Length - kGroup + GroupDifference(Last, Second + Length - kGroup);
}

} // namespace MemLib
