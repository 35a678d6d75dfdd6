// Counts its starts in a global: each load of the image must have a fresh copy, so every
// instance sees the count go from 0 to 1.
#include <Uefi.h>

namespace {
UINTN mStarts = 0;
}

EFI_STATUS EFIAPI GlobalsMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mStarts++;
  return mStarts == 1 ? EFI_SUCCESS : EFI_ALREADY_STARTED;
}
