// Task priority levels: the current level, a lock that raises it, an empty notify.
#include <Library/FrontPageSupportLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_TPL EFIAPI CurrentTplGet(VOID)
{
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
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

VOID EFIAPI EventEmptyNotify(EFI_EVENT Event, VOID *Context) {}
