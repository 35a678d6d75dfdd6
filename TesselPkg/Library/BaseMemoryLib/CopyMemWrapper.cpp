// Overlap-safe copy.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// From this length a copy between ranges apart is one string move where the processor
// moves strings fast: shorter ones start slower than the block loop.
constexpr UINTN kStringMoveLength = 2048;

#if defined(__x86_64__)
// Leaf 7's EBX bit that reports fast string moves.
constexpr UINT32 kFastStringMovesBit = 1u << 9;

// 0 until the first long copy asks, then 1 without fast string moves and 2 with them.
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

BOOLEAN HasFastStringMoves()
{
  UINT8 Known = __atomic_load_n(&mFastStringMoves, __ATOMIC_RELAXED);
  if (Known == 0) {
    Known = ReadFastStringMoves() ? 2 : 1;
    __atomic_store_n(&mFastStringMoves, Known, __ATOMIC_RELAXED);
  }
  return (BOOLEAN)(Known == 2);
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
BOOLEAN HasFastStringMoves()
{
  return FALSE;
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

} // namespace

VOID *EFIAPI CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length)
{
  if (Length == 0 || Destination == Source) {
    return Destination;
  }
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Destination) || (Length - 1) > (MAX_ADDRESS - (UINTN)Source)) {
    return ReportCopyChecks(Destination, Source, Length);
  }

  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (Length <= MemLib::kGroup) {
    MemLib::CopyShort(To, From, Length);
  } else if ((UINTN)To - (UINTN)From >= Length && (UINTN)From - (UINTN)To >= Length) {
    if (Length >= kStringMoveLength && HasFastStringMoves()) {
      return StringMove(Destination, Source, Length);
    }
    MemLib::CopyApart(To, From, Length);
  } else if (To < From) {
    MemLib::CopyForwards(To, From, Length);
  } else {
    MemLib::CopyBackwards(To, From, Length);
  }
  return Destination;
}
