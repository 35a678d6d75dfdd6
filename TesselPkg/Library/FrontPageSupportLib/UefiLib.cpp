// Task priority levels: the current level and an empty notify.
#include <Library/FrontPageSupportLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_TPL EFIAPI CurrentTplGet(VOID)
{
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

VOID EFIAPI EventEmptyNotify(EFI_EVENT Event, VOID *Context) {}
