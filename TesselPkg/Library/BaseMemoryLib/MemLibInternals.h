// Block moves shared by the copy, compare and fill routines: 16-byte blocks loaded and
// stored whatever the alignment. Long copies store the destination's aligned blocks four
// at a time, its unaligned ends apart; long compares step eight blocks at a time from an
// aligned place of the first buffer. The routines are called with the firmware's calling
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

// Fills Length bytes at Buffer with Value.
inline VOID FillPattern(VOID *Buffer, UINTN Length, UINT8 Value)
{
  UINT8 *Bytes = (UINT8 *)Buffer;
  const BLOCK Pattern = (BLOCK){} + Value;
  while (Length >= 4 * kBlock) {
    StoreBlock(Bytes, Pattern);
    StoreBlock(Bytes + kBlock, Pattern);
    StoreBlock(Bytes + 2 * kBlock, Pattern);
    StoreBlock(Bytes + 3 * kBlock, Pattern);
    Bytes += 4 * kBlock;
    Length -= 4 * kBlock;
  }
  while (Length >= kBlock) {
    StoreBlock(Bytes, Pattern);
    Bytes += kBlock;
    Length -= kBlock;
  }
  if (Length >= 8) {
    StoreWord<UINT64>(Bytes, (UINT64)Value * 0x0101010101010101ULL);
    Bytes += 8;
    Length -= 8;
  }
  if (Length >= 4) {
    StoreWord<UINT32>(Bytes, (UINT32)Value * 0x01010101U);
    Bytes += 4;
    Length -= 4;
  }
  while (Length-- != 0) {
    *Bytes++ = Value;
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
// ranges do not overlap. The bytes before the destination's first 16-byte boundary go
// first, then groups to aligned blocks, then the rest; each part is loaded before it is
// stored and reads nothing an earlier part wrote.
__attribute__((always_inline)) inline VOID CopyForwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const UINTN Skip = (0 - (UINTN)To) & (kBlock - 1);
  CopyShort(To, From, Skip);
  UINTN Done = Skip;
  while (Length - Done > 4 * kBlock) {
    CopyGroup(To + Done, From + Done);
    Done += 4 * kBlock;
  }
  CopyShort(To + Done, From + Done, Length - Done);
}

// Copies more than four blocks from the end down; right when To lies above From. The
// mirror of CopyForwards: the bytes past the destination's last 16-byte boundary go first.
__attribute__((always_inline)) inline VOID CopyBackwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const UINTN Skip = (UINTN)(To + Length) & (kBlock - 1);
  UINTN Left = Length - Skip;
  CopyShort(To + Left, From + Left, Skip);
  while (Left > 4 * kBlock) {
    Left -= 4 * kBlock;
    CopyGroup(To + Left, From + Left);
  }
  CopyShort(To, From, Left);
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

// The number of leading bytes the two ranges share, at most Length.
__attribute__((always_inline)) inline UINTN SamePrefixLength(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  UINTN Index = 0;
  if (Length >= kStep + kBlock) {
    // One unaligned block, then steps from First's next 16-byte boundary.
    if (!IsZeroBlock(LoadBlock(First) ^ LoadBlock(Second))) {
      Length = kBlock;
    } else {
      Index = BytesToBoundary(First);
      while (Length - Index >= kStep && IsZeroBlock(StepDifference(First + Index, Second + Index))) {
        Index += kStep;
      }
    }
  }
  // What no step took: one group of four blocks, then single blocks, words and bytes.
  if (Length - Index >= 4 * kBlock && IsZeroBlock(GroupDifference(First + Index, Second + Index))) {
    Index += 4 * kBlock;
  }
  while (Length - Index >= kBlock && IsZeroBlock(LoadBlock(First + Index) ^ LoadBlock(Second + Index))) {
    Index += kBlock;
  }
  while (Length - Index >= 8 && LoadWord<UINT64>(First + Index) == LoadWord<UINT64>(Second + Index)) {
    Index += 8;
  }
  while (Index < Length && First[Index] == Second[Index]) {
    Index++;
  }
  return Index;
}

} // namespace MemLib
