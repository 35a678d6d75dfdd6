// The choice of 32-byte blocks for the long copies, compares and fills, made once per
// image at its first long call: where the processor has 256-bit integer vectors and the
// system saves their upper halves across task switches.
#include "MemLibInternals.h"

#if defined(__x86_64__)

namespace MemLib {

UINT8 mWideBlocks;

namespace {

// Leaf 1's ECX bits: the system enabled XSAVE and XGETBV; 256-bit vectors.
constexpr UINT32 kSystemSavesStateBit = 1u << 27;
constexpr UINT32 kWideVectorsBit = 1u << 28;
// XCR0's bits of the 128-bit and of the upper 256-bit vector state.
constexpr UINT64 kVectorStates = (1u << 1) | (1u << 2);
// Leaf 7's EBX bit of the 256-bit integer instructions.
constexpr UINT32 kWideIntegersBit = 1u << 5;

VOID ReadProcessorLeaf(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx)
{
  UINT32 Edx;
  __asm__("cpuid" : "=a"(*Eax), "=b"(*Ebx), "=c"(*Ecx), "=d"(Edx) : "a"(Leaf), "c"(0));
}

BOOLEAN ReadWideBlocks()
{
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  ReadProcessorLeaf(0, &Eax, &Ebx, &Ecx);
  if (Eax < 7) {
    return FALSE;
  }
  ReadProcessorLeaf(1, &Eax, &Ebx, &Ecx);
  if ((Ecx & kSystemSavesStateBit) == 0 || (Ecx & kWideVectorsBit) == 0) {
    return FALSE;
  }
  // Only read where the system enabled it, which the bit above reports.
  UINT32 Low;
  UINT32 High;
  __asm__("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
  if ((((UINT64)High << 32 | Low) & kVectorStates) != kVectorStates) {
    return FALSE;
  }
  ReadProcessorLeaf(7, &Eax, &Ebx, &Ecx);
  return (BOOLEAN)((Ebx & kWideIntegersBit) != 0);
}

} // namespace

VOID EFIAPI ChooseWideBlocks()
{
  __atomic_store_n(&mWideBlocks, ReadWideBlocks() ? kWideBlocks : kNarrowBlocks, __ATOMIC_RELAXED);
}

} // namespace MemLib

#endif
