// The form probe's EFI-variable form set: one one-of that asks for a reset.
#include "FormBuilder.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"

// Builds a form set with one EFI variable as its store and a single one-byte question kept in that
// store. The question offers the values 0 and 1, and 0 is the default. The three End calls close
// the one-of, the form and the set, in that order.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(kFormProbeVariableSetGuid, STR_PROBE_VARIABLE_TITLE, STR_PROBE_HELP, {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .VarStoreEfi(kFormProbeVariableStore, kFormProbeVariableSetGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, kFormProbeVariableSize,
                   FORM_PROBE_VARIABLE_NAME)
      .Form(kFormProbeMainForm, STR_PROBE_VARIABLE_TITLE)
      .OneOf({kProbeMode, kFormProbeVariableStore, 0, STR_PROBE_MODE, STR_PROBE_HELP, EFI_IFR_FLAG_RESET_REQUIRED},
             EFI_IFR_NUMERIC_SIZE_1)
      .Option(STR_PROBE_MODE_A, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(STR_PROBE_MODE_B, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .End()
      .End();
}
