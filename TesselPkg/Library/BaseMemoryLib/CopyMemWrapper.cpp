// Overlap-safe copy.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// From this length a copy between ranges apart is one string move where the processor
// moves strings fast: shorter ones start slower than the block loop.
constexpr UINTN kStringMoveLength = 2048;

// mFastStringMoves: 0 until the first copy long enough for a string move asks, then
// kSlowStringMoves or kFastStringMoves.
constexpr UINT8 kNotAsked = 0;
constexpr UINT8 kSlowStringMoves = 1;
constexpr UINT8 kFastStringMoves = 2;

#if defined(__x86_64__)
// Leaf 7's EBX bit that reports fast string moves.
constexpr UINT32 kFastStringMovesBit = 1u << 9;

UINT8 mFastStringMoves;

// TRUE when the processor reports fast string moves.
BOOLEAN ReadFastStringMoves()
{
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  __asm__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(0), "c"(0));
  if (Eax < 7) {
    return FALSE;
  }
  __asm__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(7), "c"(0));
  return (BOOLEAN)((Ebx & kFastStringMovesBit) != 0);
}

UINT8 StringMovesChoice()
{
  return __atomic_load_n(&mFastStringMoves, __ATOMIC_RELAXED);
}

// The image's first copy long enough for a string move: asks whether the processor
// moves strings fast, then copies. Kept apart so that a copy makes no call of its own
// and saves no registers for one.
__attribute__((noinline, cold)) VOID *EFIAPI CopyAfterAskingForStringMoves(VOID *Destination, const VOID *Source,
                                                                           UINTN Length)
{
  __atomic_store_n(&mFastStringMoves, ReadFastStringMoves() ? kFastStringMoves : kSlowStringMoves, __ATOMIC_RELAXED);
  return CopyBuffer(Destination, Source, Length);
}

// Copies Length bytes between ranges apart with one string move. Kept out of line, as
// the move's registers are ones the calling convention makes a routine save.
__attribute__((noinline)) VOID *EFIAPI StringMove(VOID *Destination, const VOID *Source, UINTN Length)
{
  VOID *To = Destination;
  __asm__ volatile("rep movsb" : "+D"(To), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}
#else
UINT8 StringMovesChoice()
{
  return kSlowStringMoves;
}

VOID *EFIAPI CopyAfterAskingForStringMoves(VOID *Destination, const VOID *Source, UINTN Length)
{
  return CopyBuffer(Destination, Source, Length);
}

VOID *EFIAPI StringMove(VOID *Destination, const VOID *Source, UINTN Length)
{
  MemLib::CopyApart((UINT8 *)Destination, (const UINT8 *)Source, Length);
  return Destination;
}
#endif

// Reports the checks of a call that fails one; the memory is left alone. Kept apart
// from the copy so that a good call saves no registers for the report calls.
__attribute__((noinline, cold)) VOID *EFIAPI ReportCopyChecks(VOID *Destination, const VOID *Source, UINTN Length)
{
  // clang-format off
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Destination));
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Source));
  // clang-format on
  return Destination;
}

// Copies more than four blocks. Kept apart from CopyBuffer so that a short copy saves no
// registers for the long loops.
__attribute__((noinline)) VOID *EFIAPI CopyNarrow(VOID *Destination, const VOID *Source, UINTN Length)
{
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if ((UINTN)To - (UINTN)From >= Length && (UINTN)From - (UINTN)To >= Length) {
    if (Length >= kStringMoveLength) {
      const UINT8 Moves = StringMovesChoice();
      if (Moves == kFastStringMoves) {
        return StringMove(Destination, Source, Length);
      }
      if (Moves == kNotAsked) {
        return CopyAfterAskingForStringMoves(Destination, Source, Length);
      }
    }
    MemLib::CopyApart(To, From, Length);
  } else if (To < From) {
    MemLib::CopyForwards(To, From, Length);
  } else {
    MemLib::CopyBackwards(To, From, Length);
  }
  return Destination;
}

#if defined(__x86_64__)
// Copies more than four 16-byte blocks with 32-byte blocks, as CopyBuffer does with
// 16-byte ones.
__attribute__((target("avx2"), noinline)) VOID *EFIAPI CopyWide(VOID *Destination, const VOID *Source, UINTN Length)
{
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (Length <= 4 * sizeof(MemLib::WIDE_BLOCK)) {
    MemLib::CopyEnds<MemLib::WIDE_BLOCK>(To, From, Length);
  } else if ((UINTN)To - (UINTN)From >= Length && (UINTN)From - (UINTN)To >= Length) {
    if (Length >= kStringMoveLength) {
      const UINT8 Moves = StringMovesChoice();
      if (Moves == kFastStringMoves) {
        return StringMove(Destination, Source, Length);
      }
      if (Moves == kNotAsked) {
        return CopyAfterAskingForStringMoves(Destination, Source, Length);
      }
    }
    MemLib::CopyApart<MemLib::WIDE_BLOCK>(To, From, Length);
  } else if (To < From) {
    MemLib::CopyForwards<MemLib::WIDE_BLOCK>(To, From, Length);
  } else {
    MemLib::CopyBackwards<MemLib::WIDE_BLOCK>(To, From, Length);
  }
  return Destination;
}

// The image's first long copy: chooses the blocks, then copies.
__attribute__((noinline, cold)) VOID *EFIAPI CopyAfterChoosing(VOID *Destination, const VOID *Source, UINTN Length)
{
  MemLib::ChooseWideBlocks();
  return CopyBuffer(Destination, Source, Length);
}
#endif

} // namespace

VOID *EFIAPI CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length)
{
  if (Length == 0 || Destination == Source) {
    return Destination;
  }
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Destination) || (Length - 1) > (MAX_ADDRESS - (UINTN)Source)) {
    return ReportCopyChecks(Destination, Source, Length);
  }

  if (Length <= MemLib::kGroup) {
    MemLib::CopyShort((UINT8 *)Destination, (const UINT8 *)Source, Length);
    return Destination;
  }
#if defined(__x86_64__)
  const UINT8 Blocks = MemLib::WideBlocksChoice();
  if (Blocks != MemLib::kNarrowBlocks) {
    return Blocks == MemLib::kWideBlocks ? CopyWide(Destination, Source, Length)
                                         : CopyAfterChoosing(Destination, Source, Length);
  }
#endif
  return CopyNarrow(Destination, Source, Length);
}
