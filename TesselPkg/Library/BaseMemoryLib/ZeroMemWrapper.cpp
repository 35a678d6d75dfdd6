// Zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// Reports the checks of a call that fails one; past a failed check the fill would fault,
// so the memory is left alone. Kept apart from the fill so that a good call saves no
// registers for the report calls.
__attribute__((noinline, cold)) VOID *EFIAPI ReportZeroChecks(VOID *Buffer, UINTN Length)
{
  // clang-format off
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  // clang-format on
  return Buffer;
}

#if defined(__x86_64__)
// Fills more than four 16-byte blocks with 32-byte blocks, as ZeroBuffer does with 16-byte
// ones.
__attribute__((target("avx2"), noinline)) VOID *EFIAPI ZeroWide(VOID *Buffer, UINTN Length)
{
  MemLib::FillBlocks<MemLib::WIDE_BLOCK>((UINT8 *)Buffer, Length, 0);
  return Buffer;
}

// The image's first long zero fill: chooses the blocks, then fills.
__attribute__((noinline, cold)) VOID *EFIAPI ZeroAfterChoosing(VOID *Buffer, UINTN Length)
{
  MemLib::ChooseWideBlocks();
  return ZeroBuffer(Buffer, Length);
}
#endif

} // namespace

VOID *EFIAPI ZeroBuffer(VOID *Buffer, UINTN Length)
{
  if (Length == 0) {
    return Buffer;
  }
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return ReportZeroChecks(Buffer, Length);
  }
#if defined(__x86_64__)
  if (Length > MemLib::kGroup) {
    const UINT8 Blocks = MemLib::WideBlocksChoice();
    if (Blocks != MemLib::kNarrowBlocks) {
      return Blocks == MemLib::kWideBlocks ? ZeroWide(Buffer, Length) : ZeroAfterChoosing(Buffer, Length);
    }
  }
#endif
  MemLib::FillPattern(Buffer, Length, 0);
  return Buffer;
}
