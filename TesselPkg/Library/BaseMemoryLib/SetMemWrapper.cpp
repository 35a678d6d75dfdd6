// Byte fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// Reports the check of a call that fails it; the memory is left alone. Kept apart from
// the fill so that a good call saves no registers for the report calls.
__attribute__((noinline, cold)) VOID *EFIAPI ReportFillCheck(VOID *Buffer, UINTN Length)
{
  // clang-format off
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  // clang-format on
  return Buffer;
}

#if defined(__x86_64__)
// Fills more than four 16-byte blocks with 32-byte blocks, as FillBuffer does with 16-byte
// ones.
__attribute__((target("avx2"), noinline)) VOID *EFIAPI FillWide(VOID *Buffer, UINTN Length, UINT8 Value)
{
  MemLib::FillBlocks<MemLib::WIDE_BLOCK>((UINT8 *)Buffer, Length, Value);
  return Buffer;
}

// The image's first long fill: chooses the blocks, then fills.
__attribute__((noinline, cold)) VOID *EFIAPI FillAfterChoosing(VOID *Buffer, UINTN Length, UINT8 Value)
{
  MemLib::ChooseWideBlocks();
  return FillBuffer(Buffer, Length, Value);
}
#endif

} // namespace

VOID *EFIAPI FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value)
{
  if (Length == 0) {
    return Buffer;
  }
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return ReportFillCheck(Buffer, Length);
  }
#if defined(__x86_64__)
  if (Length > MemLib::kGroup) {
    const UINT8 Blocks = MemLib::WideBlocksChoice();
    if (Blocks != MemLib::kNarrowBlocks) {
      return Blocks == MemLib::kWideBlocks ? FillWide(Buffer, Length, Value) : FillAfterChoosing(Buffer, Length, Value);
    }
  }
#endif
  MemLib::FillPattern(Buffer, Length, Value);
  return Buffer;
}
