// The VLAN configuration form: a page that leads to the configuration menu, where a VLAN
// is added or updated by id and priority and the listed VLANs are checked for removal.
#include "FormBuilder.h"
#include "TagwardenStrDefs.h"
#include "VlanFormIds.h"

using Host::FormBuilder::Question;

// Chains one builder expression into a form set with two forms over a single buffer store laid out
// as VLAN_CONFIG_NVDATA. The head form holds just a reference to the configuration form, and its
// callback gives the driver the moment to rebuild the VLAN list. Offsets and ids come from
// VlanFormIds.h, so the driver reads the same bytes that the questions write.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  // The three questions with EFI_IFR_FLAG_CALLBACK, enter, add and remove, reach
  // HandleVlanFormAction; the id and priority fields only change the store. The two labels stand
  // side by side with nothing between them until RebuildVlanList puts the checkboxes there.
  Forms
      .FormSet(gVlanConfigFormSetGuid, STR_VLAN_FORM_SET_TITLE, STR_VLAN_FORM_SET_HELP,
               {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(kVlanVarStoreId, gVlanConfigFormSetGuid, sizeof(VLAN_CONFIG_NVDATA), VLAN_VARSTORE_NAME)
      .Form(kVlanHeadFormId, STR_VLAN_FORM_TITLE)
      .Ref({VLAN_ENTER_QUESTION, 0, 0, STR_VLAN_ENTER_PROMPT, STR_VLAN_ENTER_HELP, EFI_IFR_FLAG_CALLBACK},
           kVlanConfigFormId)
      .End()
      .Form(kVlanConfigFormId, STR_VLAN_FORM_TITLE)
      .Subtitle(STR_VLAN_CREATE_VLAN, 0)
      .Numeric({VLAN_ID_QUESTION, kVlanVarStoreId, OFFSET_OF(VLAN_CONFIG_NVDATA, NewVlanId), STR_VLAN_VID_PROMPT,
                STR_VLAN_VID_HELP, 0},
               EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 4094, 0)
      .Numeric({VLAN_PRIORITY_QUESTION, kVlanVarStoreId, OFFSET_OF(VLAN_CONFIG_NVDATA, NewPriority),
                STR_VLAN_PRIORITY_PROMPT, STR_VLAN_PRIORITY_HELP, 0},
               EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 7, 0)
      .Action({VLAN_ADD_QUESTION, 0, 0, STR_VLAN_ADD_VLAN_PROMPT, STR_VLAN_ADD_VLAN_HELP, EFI_IFR_FLAG_CALLBACK}, 0)
      .Subtitle(STR_VLAN_NULL, 0)
      .Subtitle(STR_VLAN_VLAN_LIST, 0)
      .Label(kVlanListStartLabel)
      .Label(kVlanListEndLabel)
      .Action(
          {VLAN_REMOVE_QUESTION, 0, 0, STR_VLAN_REMOVE_VLAN_PROMPT, STR_VLAN_REMOVE_VLAN_HELP, EFI_IFR_FLAG_CALLBACK},
          0)
      .End()
      .End();
}
