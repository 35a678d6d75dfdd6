// Compare of two buffers: the difference of their first differing bytes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

namespace {

// Reports the checks of a call that fails one. Past a failed check of a buffer nothing
// is read and a missing buffer orders first; buffers that reach the top of memory are
// compared a byte at a time. Kept apart from the compare so that a good call saves no
// registers for the report calls.
__attribute__((noinline, cold)) INTN EFIAPI ReportCompareChecks(const VOID *DestinationBuffer, const VOID *SourceBuffer,
                                                                UINTN Length)
{
  // clang-format off
  ASSERT (DestinationBuffer != NULL);
  ASSERT (SourceBuffer != NULL);
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));
  // clang-format on
  if (DestinationBuffer == NULL) {
    return -1;
  }
  if (SourceBuffer == NULL) {
    return 1;
  }
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  UINTN Index = 0;
  while (Index + 1 < Length && First[Index] == Second[Index]) {
    Index++;
  }
  return (INTN)First[Index] - (INTN)Second[Index];
}

// The difference of the first differing bytes of the buffers that share their first Same
// bytes, or of their last bytes when they share all Length.
inline INTN DifferenceAfter(const UINT8 *First, const UINT8 *Second, UINTN Same, UINTN Length)
{
  const UINTN Index = Same == Length ? Length - 1 : Same;
  return (INTN)First[Index] - (INTN)Second[Index];
}

// Compares four blocks or more. Kept apart from CompareBuffer so that a short compare
// saves no registers for the long loop.
__attribute__((noinline)) INTN EFIAPI CompareNarrow(const VOID *DestinationBuffer, const VOID *SourceBuffer,
                                                    UINTN Length)
{
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  return DifferenceAfter(First, Second, MemLib::SameBlocksLength<MemLib::BLOCK>(First, Second, Length), Length);
}

#if defined(__x86_64__)
// Compares four 32-byte blocks or more. Kept apart from CompareWide so that a shorter
// compare saves no registers for the long loop.
__attribute__((target("avx2"), noinline)) INTN EFIAPI CompareWideGroups(const VOID *DestinationBuffer,
                                                                        const VOID *SourceBuffer, UINTN Length)
{
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  return DifferenceAfter(First, Second, MemLib::SameBlocksLength<MemLib::WIDE_BLOCK>(First, Second, Length), Length);
}

// Compares four 16-byte blocks or more with 32-byte blocks, as CompareBuffer does with
// 16-byte ones.
__attribute__((target("avx2"), noinline)) INTN EFIAPI CompareWide(const VOID *DestinationBuffer,
                                                                  const VOID *SourceBuffer, UINTN Length)
{
  if (Length >= 4 * sizeof(MemLib::WIDE_BLOCK)) {
    return CompareWideGroups(DestinationBuffer, SourceBuffer, Length);
  }
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  return DifferenceAfter(First, Second, MemLib::SameEndsLength<MemLib::WIDE_BLOCK>(First, Second, Length), Length);
}

// The image's first long compare: chooses the blocks, then compares.
__attribute__((noinline, cold)) INTN EFIAPI CompareAfterChoosing(const VOID *DestinationBuffer,
                                                                 const VOID *SourceBuffer, UINTN Length)
{
  MemLib::ChooseWideBlocks();
  return CompareBuffer(DestinationBuffer, SourceBuffer, Length);
}
#endif

} // namespace

INTN EFIAPI CompareBuffer(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length)
{
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  if (DestinationBuffer == NULL || SourceBuffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)DestinationBuffer) ||
      (Length - 1) > (MAX_ADDRESS - (UINTN)SourceBuffer)) {
    return ReportCompareChecks(DestinationBuffer, SourceBuffer, Length);
  }

  if (Length >= MemLib::kGroup) {
#if defined(__x86_64__)
    const UINT8 Blocks = MemLib::WideBlocksChoice();
    if (Blocks != MemLib::kNarrowBlocks) {
      return Blocks == MemLib::kWideBlocks ? CompareWide(DestinationBuffer, SourceBuffer, Length)
                                           : CompareAfterChoosing(DestinationBuffer, SourceBuffer, Length);
    }
#endif
    return CompareNarrow(DestinationBuffer, SourceBuffer, Length);
  }
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  // The first byte that differs, or the last one when none does.
  return DifferenceAfter(First, Second, MemLib::SamePrefixLength(First, Second, Length), Length);
}
