// Block moves shared by the copy, compare and fill routines: 16-byte blocks loaded and
// stored whatever the alignment. Long copies and fills store the destination's aligned
// blocks four at a time and its two ends as whole blocks that overlap them; long compares
// step eight blocks at a time from an aligned place of the first buffer, and every compare
// ends with the last whole block rather than words and bytes. The routines are called with the firmware's calling
// convention, where only six vector registers are free: each loop keeps within them, and
// the long helpers are always inlined, since a call from that convention saves every
// vector register first.
#pragma once

#include <Base.h>

namespace MemLib {

typedef UINT8 BLOCK __attribute__((vector_size(16)));
constexpr UINTN kBlock = sizeof(BLOCK);
// The blocks a long compare checks per step.
constexpr UINTN kStep = 8 * kBlock;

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

// Fills Length bytes at Buffer with Value: below a block with two words that overlap, up
// to four blocks with two from each end, beyond that the first and last blocks and the
// aligned blocks between them.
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
  StoreBlock(Bytes, Pattern);
  StoreBlock(Bytes + Length - kBlock, Pattern);
  if (Length <= 2 * kBlock) {
    return;
  }
  if (Length <= 4 * kBlock) {
    StoreBlock(Bytes + kBlock, Pattern);
    StoreBlock(Bytes + Length - 2 * kBlock, Pattern);
    return;
  }
  UINTN Done = BytesToBoundary(Bytes);
  while (Length - Done >= 4 * kBlock) {
    StoreBlock(Bytes + Done, Pattern);
    StoreBlock(Bytes + Done + kBlock, Pattern);
    StoreBlock(Bytes + Done + 2 * kBlock, Pattern);
    StoreBlock(Bytes + Done + 3 * kBlock, Pattern);
    Done += 4 * kBlock;
  }
  while (Length - Done > kBlock) {
    StoreBlock(Bytes + Done, Pattern);
    Done += kBlock;
  }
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

// Copies more than four blocks from the start up; right when To lies below From or the
// ranges do not overlap. The first and last blocks are loaded before anything is stored
// and stored last; between them the destination's aligned blocks go four at a time, each
// group loaded before it is stored, and reading nothing an earlier group wrote.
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

// The bytes that differ between the four blocks at First and those at Second, ORed.
inline BLOCK GroupDifference(const UINT8 *First, const UINT8 *Second)
{
  const BLOCK A = LoadBlock(First) ^ LoadBlock(Second);
  const BLOCK B = LoadBlock(First + kBlock) ^ LoadBlock(Second + kBlock);
  const BLOCK C = LoadBlock(First + 2 * kBlock) ^ LoadBlock(Second + 2 * kBlock);
  const BLOCK D = LoadBlock(First + 3 * kBlock) ^ LoadBlock(Second + 3 * kBlock);
  return (A | B) | (C | D);
}

// The bytes that differ between the step of blocks at First and that at Second, ORed
// together: zero when the steps are the same.
inline BLOCK StepDifference(const UINT8 *First, const UINT8 *Second)
{
  First = (const UINT8 *)__builtin_assume_aligned(First, kBlock);
  const BLOCK A = LoadBlock(First) ^ LoadBlock(Second);
  const BLOCK B = LoadBlock(First + kBlock) ^ LoadBlock(Second + kBlock);
  const BLOCK C = LoadBlock(First + 2 * kBlock) ^ LoadBlock(Second + 2 * kBlock);
  const BLOCK D = LoadBlock(First + 3 * kBlock) ^ LoadBlock(Second + 3 * kBlock);
  const BLOCK E = LoadBlock(First + 4 * kBlock) ^ LoadBlock(Second + 4 * kBlock);
  const BLOCK F = LoadBlock(First + 5 * kBlock) ^ LoadBlock(Second + 5 * kBlock);
  const BLOCK G = LoadBlock(First + 6 * kBlock) ^ LoadBlock(Second + 6 * kBlock);
  const BLOCK H = LoadBlock(First + 7 * kBlock) ^ LoadBlock(Second + 7 * kBlock);
  return ((A | B) | (C | D)) | ((E | F) | (G | H));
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

// The first differing byte of Count blocks from Index, known to differ somewhere.
inline UINTN DifferenceAmongBlocks(const UINT8 *First, const UINT8 *Second, UINTN Index, UINTN Count)
{
  for (UINTN Block = 0; Block + 1 < Count; Block++) {
    const UINTN At = BlockDifference(First, Second, Index + Block * kBlock);
    if (At != MAX_UINTN) {
      return At;
    }
  }
  return Index + (Count - 1) * kBlock +
         FirstSetByte(LoadBlock(First + Index + (Count - 1) * kBlock) ^
                      LoadBlock(Second + Index + (Count - 1) * kBlock));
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
  UINTN Index = 0;
  if (Length >= kStep + kBlock) {
    // One unaligned block, then steps from First's next 16-byte boundary.
    const UINTN At = BlockDifference(First, Second, 0);
    if (At != MAX_UINTN) {
      return At;
    }
    Index = BytesToBoundary(First);
    while (Length - Index >= kStep) {
      if (!IsZeroBlock(StepDifference(First + Index, Second + Index))) {
        return DifferenceAmongBlocks(First, Second, Index, kStep / kBlock);
      }
      Index += kStep;
    }
  }
  // What no step took: groups of four blocks, single blocks, and the last block, which
  // may overlap bytes already found the same.
  while (Length - Index >= 4 * kBlock) {
    if (!IsZeroBlock(GroupDifference(First + Index, Second + Index))) {
      return DifferenceAmongBlocks(First, Second, Index, 4);
    }
    Index += 4 * kBlock;
  }
  if (Index == Length) {
    return Length;
  }
  while (Length - Index > kBlock) {
    const UINTN At = BlockDifference(First, Second, Index);
    if (At != MAX_UINTN) {
      return At;
    }
    Index += kBlock;
  }
  const UINTN At = BlockDifference(First, Second, Length - kBlock);
  return At != MAX_UINTN ? At : Length;
}

} // namespace MemLib
