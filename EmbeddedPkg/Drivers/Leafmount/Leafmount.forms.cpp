// The hardware-description selection form: one one-of over the "DtAcpiPref" variable,
// which the browser reads and writes itself.
#include "FormBuilder.h"
#include "LeafmountIds.h"
#include "LeafmountStrDefs.h"

// Builds one form set around a single numeric question whose two options are the values the driver
// checks at its entry; each End closes the innermost open scope, so the three of them close the
// question, the form and the form set in turn.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  // Name, GUID, attributes and size must agree with the driver's SetVariable call, or the two
  // would not share one record.
  Forms.FormSet(gDtAcpiPrefFormSetGuid, STR_FORM_SET_TITLE, STR_FORM_SET_HELP, {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStoreEfi(kDtAcpiVarStoreId, gDtAcpiPrefFormSetGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(DtAcpiPreference),
                   DT_ACPI_VARIABLE_NAME)
      .Form(kDtAcpiMainFormId, STR_MAIN_FORM_TITLE)
      .OneOf({kDtAcpiQuestionId, kDtAcpiVarStoreId, 0, STR_DT_ACPI_SELECT_PROMPT, STR_DT_ACPI_SELECT_HELP,
              EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED},
             EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1, 0)
      .Option(STR_DT_SETTING, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, DT_ACPI_SELECT_DT)
      .Option(STR_ACPI_SETTING, 0, EFI_IFR_TYPE_NUM_SIZE_8, DT_ACPI_SELECT_ACPI)
      .End()
      .Subtitle(STR_NULL_STRING, 0)
      .End()
      .End();
}
