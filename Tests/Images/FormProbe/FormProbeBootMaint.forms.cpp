// The form probe's boot-maintenance set: its class GUIDs are the probe's own and then
// the boot maintenance class, so a page that looks past the first class GUID links it.
#include "FormBuilder.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms
      .FormSet(kFormProbeBootMaintSetGuid, STR_BOOT_MAINT_TITLE, STR_BOOT_MAINT_HELP,
               {kFormProbeClassGuid, kFormProbeBootMaintClassGuid})
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .Form(kFormProbeBootMaintForm, STR_BOOT_MAINT_TITLE)
      .Text(STR_BOOT_MAINT_TEXT, STR_BOOT_MAINT_HELP)
      .End()
      .End();
}
