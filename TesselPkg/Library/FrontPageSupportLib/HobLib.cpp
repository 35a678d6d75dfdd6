// The boot mode of the hand-off block list.
#include <Library/FrontPageSupportLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Pi/PiHob.h>

UINT32 EFIAPI HobBootMode(VOID)
{
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(LocateHobList());
  return Handoff->BootMode;
}
