// TPL locks: a held lock keeps the TPL raised to its level.
#include <Library/UefiLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

TPL_LOCK *EFIAPI TplLockInit(TPL_LOCK *Lock, EFI_TPL Priority)
{
  ASSERT(Lock != NULL);
  ASSERT(Priority <= TPL_HIGH_LEVEL);
  Lock->Tpl = Priority;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock = EfiLockReleased;
  return Lock;
}

EFI_STATUS EFIAPI TplLockTryAcquire(TPL_LOCK *Lock)
{
  ASSERT(Lock != NULL);
  ASSERT(Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock == EfiLockAcquired) {
    return EFI_ACCESS_DENIED;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
  return EFI_SUCCESS;
}

VOID EFIAPI TplLockAcquire(TPL_LOCK *Lock)
{
  ASSERT(Lock != NULL);
  ASSERT(Lock->Lock == EfiLockReleased);
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

VOID EFIAPI TplLockRelease(TPL_LOCK *Lock)
{
  ASSERT(Lock != NULL);
  ASSERT(Lock->Lock == EfiLockAcquired);
  // Marked free before the level drops, so no notification below it sees a held lock.
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->OwnerTpl);
}
