// Block moves shared by the copy, compare and fill routines: 16-byte blocks loaded and
// stored whatever the alignment, four at a time where the length allows.
#pragma once

#include <Base.h>

namespace MemLib {

typedef UINT8 BLOCK __attribute__((vector_size(16)));
constexpr UINTN kBlock = sizeof(BLOCK);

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

// Copies Length bytes from the start up; right when To lies below From or the ranges do
// not overlap: each group of blocks is loaded before any of it is stored.
inline VOID CopyForwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  while (Length >= 4 * kBlock) {
    const BLOCK A = LoadBlock(From);
    const BLOCK B = LoadBlock(From + kBlock);
    const BLOCK C = LoadBlock(From + 2 * kBlock);
    const BLOCK D = LoadBlock(From + 3 * kBlock);
    StoreBlock(To, A);
    StoreBlock(To + kBlock, B);
    StoreBlock(To + 2 * kBlock, C);
    StoreBlock(To + 3 * kBlock, D);
    To += 4 * kBlock;
    From += 4 * kBlock;
    Length -= 4 * kBlock;
  }
  while (Length >= kBlock) {
    StoreBlock(To, LoadBlock(From));
    To += kBlock;
    From += kBlock;
    Length -= kBlock;
  }
  if (Length >= 8) {
    StoreWord<UINT64>(To, LoadWord<UINT64>(From));
    To += 8;
    From += 8;
    Length -= 8;
  }
  if (Length >= 4) {
    StoreWord<UINT32>(To, LoadWord<UINT32>(From));
    To += 4;
    From += 4;
    Length -= 4;
  }
  while (Length-- != 0) {
    *To++ = *From++;
  }
}

// Copies Length bytes from the end down; right when To lies above From.
inline VOID CopyBackwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  while (Length >= 4 * kBlock) {
    Length -= 4 * kBlock;
    const BLOCK A = LoadBlock(From + Length + 3 * kBlock);
    const BLOCK B = LoadBlock(From + Length + 2 * kBlock);
    const BLOCK C = LoadBlock(From + Length + kBlock);
    const BLOCK D = LoadBlock(From + Length);
    StoreBlock(To + Length + 3 * kBlock, A);
    StoreBlock(To + Length + 2 * kBlock, B);
    StoreBlock(To + Length + kBlock, C);
    StoreBlock(To + Length, D);
  }
  while (Length >= kBlock) {
    Length -= kBlock;
    StoreBlock(To + Length, LoadBlock(From + Length));
  }
  if (Length >= 8) {
    Length -= 8;
    StoreWord<UINT64>(To + Length, LoadWord<UINT64>(From + Length));
  }
  if (Length >= 4) {
    Length -= 4;
    StoreWord<UINT32>(To + Length, LoadWord<UINT32>(From + Length));
  }
  while (Length-- != 0) {
    To[Length] = From[Length];
  }
}

// TRUE when the two blocks hold the same bytes.
inline BOOLEAN SameBlock(BLOCK First, BLOCK Second)
{
  const BLOCK Differ = First ^ Second;
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Differ, sizeof(Halves));
  return (BOOLEAN)((Halves[0] | Halves[1]) == 0);
}

// The number of leading bytes the two ranges share, at most Length.
inline UINTN SamePrefixLength(const UINT8 *First, const UINT8 *Second, UINTN Length)
{
  UINTN Index = 0;
  while (Length - Index >= 4 * kBlock) {
    const BLOCK Differ = (LoadBlock(First + Index) ^ LoadBlock(Second + Index)) |
                         (LoadBlock(First + Index + kBlock) ^ LoadBlock(Second + Index + kBlock)) |
                         (LoadBlock(First + Index + 2 * kBlock) ^ LoadBlock(Second + Index + 2 * kBlock)) |
                         (LoadBlock(First + Index + 3 * kBlock) ^ LoadBlock(Second + Index + 3 * kBlock));
    if (!SameBlock(Differ, (BLOCK){})) {
      break;
    }
    Index += 4 * kBlock;
  }
  while (Length - Index >= kBlock && SameBlock(LoadBlock(First + Index), LoadBlock(Second + Index))) {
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
