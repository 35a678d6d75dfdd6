// The boot maintenance form set: the main form with its dynamic section, the boot, driver
// and console option forms with their links, the description forms of new options, and
// the pages that are filled at run time between their start label and the end label.
#include "BmmFormIds.h"
#include "BootMaintenanceManagerStrDefs.h"
#include "FormBuilder.h"

#include <cstddef>

using Host::FormBuilder::FormPackage;
using Host::FormBuilder::Question;

namespace {

// A link to a form of the set.
void Link(FormPackage &Forms, EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_FORM_ID Target,
          UINT8 Flags = EFI_IFR_FLAG_CALLBACK)
{
  // Store id and offset are both 0 because a link holds no value, unlike the string and checkbox
  // questions below, which name kBmmVarStoreId and a field offset.
  Forms.Ref({Id, 0, 0, Prompt, Help, Flags}, Target);
}

// Unlike the other links this one passes flags of 0, so following it does not raise a callback,
// and the prompt text serves as its help as well.
void GoBack(FormPackage &Forms, EFI_QUESTION_ID Id)
{
  Link(Forms, Id, STR_BMM_GO_BACK, STR_BMM_GO_BACK, BMM_FORM_MAIN, 0);
}

// A page built at run time: only its start label and the end label.
void LabelledForm(FormPackage &Forms, EFI_FORM_ID Id, EFI_STRING_ID Title)
{
  // The form id doubles as the number of the start label, so run-time code that knows the page's
  // id also knows where its opcodes go. BMM_LABEL_END is the same for each page.
  Forms.Form(Id, Title).Label(Id).Label(BMM_LABEL_END).End();
}

// Question offsets are 16 bits wide, so the cast keeps the value only while BMM_SETTINGS stays
// below 64 KiB; a field beyond that would be bound to the wrong place.
UINT16 Offset(size_t FieldOffset)
{
  return static_cast<UINT16>(FieldOffset);
}

} // namespace

// Forms are appended in sequence to the one package. Each form has to be closed by its End before
// the next one starts, and the last End of the function closes the form set itself.
void BuildForms(FormPackage &Forms)
{
  // The variable store spans exactly one BMM_SETTINGS, so the OFFSET_OF values in the questions
  // below are also the offsets found in configuration strings.
  Forms.FormSet(gBmmFormSetGuid, STR_BMM_TITLE, STR_BMM_TITLE_HELP, {gBmmFrontPageClassGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(kBmmVarStoreId, gBmmFormSetGuid, sizeof(BMM_SETTINGS), BMM_VARSTORE_NAME);

  // The hidden action's FORM_OPEN builds the section between the two labels.
  Forms.Form(BMM_FORM_MAIN, STR_BMM_TITLE)
      .SuppressIf()
      .True()
      .Action({BMM_Q_MAIN_FORM_OPEN, 0, 0, STR_BMM_NONE, STR_BMM_NONE, EFI_IFR_FLAG_CALLBACK}, 0)
      .End()
      .Label(BMM_LABEL_MAIN_START)
      .Label(BMM_LABEL_MAIN_END)
      .End();

  // Link and GoBack add to whichever form is open, so this form stays open across the calls and is
  // closed by a separate End.
  Forms.Form(BMM_FORM_BOOT_OPTIONS, STR_BMM_BOOT_OPTIONS);
  GoBack(Forms, BMM_Q_BOOT_OPTIONS_BACK);
  // The target is the form the link is on, so the link itself leads nowhere new and adding an
  // option is left to the question's callback.
  Link(Forms, BMM_Q_ADD_BOOT_OPTION, STR_BMM_ADD_BOOT_OPTION, STR_BMM_ADD_BOOT_OPTION_HELP, BMM_FORM_BOOT_OPTIONS);
  // The delete and order forms hold nothing but their labels, so these links need the callback
  // flag that Link sets by default: the callback fills the target page before it is shown.
  Link(Forms, BMM_Q_DELETE_BOOT_OPTION, STR_BMM_DELETE_BOOT_OPTION, STR_BMM_VALID_NOW, BMM_FORM_BOOT_DELETE);
  Link(Forms, BMM_Q_CHANGE_BOOT_ORDER, STR_BMM_CHANGE_BOOT_ORDER, STR_BMM_VALID_NOW, BMM_FORM_BOOT_ORDER);
  Forms.End();

  Forms.Form(BMM_FORM_DRIVER_OPTIONS, STR_BMM_DRIVER_OPTIONS);
  GoBack(Forms, BMM_Q_DRIVER_OPTIONS_BACK);
  Link(Forms, BMM_Q_ADD_DRIVER_OPTION, STR_BMM_ADD_DRIVER_OPTION, STR_BMM_ADD_DRIVER_OPTION_HELP, BMM_FORM_DRIVER_ADD);
  Link(Forms, BMM_Q_DELETE_DRIVER_OPTION, STR_BMM_DELETE_DRIVER_OPTION, STR_BMM_VALID_NEXT_BOOT,
       BMM_FORM_DRIVER_DELETE);
  Link(Forms, BMM_Q_CHANGE_DRIVER_ORDER, STR_BMM_CHANGE_DRIVER_ORDER, STR_BMM_VALID_NEXT_BOOT, BMM_FORM_DRIVER_ORDER);
  Forms.End();

  Forms.Form(BMM_FORM_DRIVER_ADD, STR_BMM_ADD_DRIVER_OPTION);
  GoBack(Forms, BMM_Q_DRIVER_ADD_BACK);
  // The target is the driver options form, one level up, and not this form as with the boot
  // option's add link.
  Link(Forms, BMM_Q_ADD_DRIVER_FROM_FILE, STR_BMM_ADD_DRIVER_FROM_FILE, STR_BMM_ADD_DRIVER_FROM_FILE,
       BMM_FORM_DRIVER_OPTIONS);
  Forms.End();

  Forms.Form(BMM_FORM_CONSOLES, STR_BMM_CONSOLE_OPTIONS);
  GoBack(Forms, BMM_Q_CONSOLES_BACK);
  Link(Forms, BMM_Q_CON_IN, STR_BMM_CON_IN_SELECT, STR_BMM_CON_IN_SELECT_HELP, BMM_FORM_CON_IN);
  Link(Forms, BMM_Q_CON_OUT, STR_BMM_CON_OUT_SELECT, STR_BMM_CON_OUT_SELECT_HELP, BMM_FORM_CON_OUT);
  Link(Forms, BMM_Q_ERR_OUT, STR_BMM_ERR_OUT_SELECT, STR_BMM_ERR_OUT_SELECT_HELP, BMM_FORM_ERR_OUT);
  Link(Forms, BMM_Q_TEXT_MODE, STR_BMM_TEXT_MODE_SELECT, STR_BMM_TEXT_MODE_SELECT_HELP, BMM_FORM_TEXT_MODE);
  Link(Forms, BMM_Q_COM_LIST, STR_BMM_COM_LIST, STR_BMM_COM_LIST_HELP, BMM_FORM_COM_LIST);
  Forms.End();

  // Both labels stand before the first subtitle, so whatever is inserted at run time appears above
  // the input fields, and clearing between the labels leaves those fields alone. The description
  // has a lower limit of 6, while the optional data may be empty.
  Forms.Form(BMM_FORM_BOOT_DESCRIPTION, STR_BMM_BOOT_DESCRIPTION_FORM)
      .Label(BMM_FORM_BOOT_DESCRIPTION)
      .Label(BMM_LABEL_END)
      .Subtitle(STR_BMM_BLANK, 0)
      .String({BMM_Q_BOOT_DESC, kBmmVarStoreId, Offset(OFFSET_OF(BMM_SETTINGS, NewBootDesc)), STR_BMM_INPUT_DESCRIPTION,
               STR_BMM_BLANK, EFI_IFR_FLAG_CALLBACK},
              6, 75)
      .String({BMM_Q_BOOT_DATA, kBmmVarStoreId, Offset(OFFSET_OF(BMM_SETTINGS, NewBootData)),
               STR_BMM_INPUT_OPTIONAL_DATA, STR_BMM_BLANK, EFI_IFR_FLAG_CALLBACK},
              0, 120)
      .Subtitle(STR_BMM_BLANK, 0)
      .Action({BMM_Q_BOOT_COMMIT, 0, 0, STR_BMM_COMMIT_AND_EXIT, STR_BMM_COMMIT_AND_EXIT, EFI_IFR_FLAG_CALLBACK}, 0)
      .Action({BMM_Q_BOOT_DISCARD, 0, 0, STR_BMM_DISCARD_AND_EXIT, STR_BMM_DISCARD_AND_EXIT, EFI_IFR_FLAG_CALLBACK}, 0)
      .End();

  // Laid out like the boot description form, with a reconnect checkbox added. The box is on by
  // default and has no callback flag, so its value reaches the driver only through the store.
  Forms.Form(BMM_FORM_DRIVER_DESCRIPTION, STR_BMM_DRIVER_DESCRIPTION_FORM)
      .Label(BMM_FORM_DRIVER_DESCRIPTION)
      .Label(BMM_LABEL_END)
      .Subtitle(STR_BMM_BLANK, 0)
      .String({BMM_Q_DRIVER_DESC, kBmmVarStoreId, Offset(OFFSET_OF(BMM_SETTINGS, NewDriverDesc)),
               STR_BMM_INPUT_DESCRIPTION, STR_BMM_BLANK, EFI_IFR_FLAG_CALLBACK},
              6, 75)
      .String({BMM_Q_DRIVER_DATA, kBmmVarStoreId, Offset(OFFSET_OF(BMM_SETTINGS, NewDriverData)),
               STR_BMM_INPUT_OPTIONAL_DATA, STR_BMM_BLANK, EFI_IFR_FLAG_CALLBACK},
              0, 120)
      .Checkbox({BMM_Q_DRIVER_RECONNECT, kBmmVarStoreId, Offset(OFFSET_OF(BMM_SETTINGS, DriverReconnect)),
                 STR_BMM_LOAD_RECONNECT, STR_BMM_LOAD_RECONNECT, 0},
                EFI_IFR_CHECKBOX_DEFAULT)
      .Subtitle(STR_BMM_BLANK, 0)
      .Action({BMM_Q_DRIVER_COMMIT, 0, 0, STR_BMM_COMMIT_AND_EXIT, STR_BMM_COMMIT_AND_EXIT, EFI_IFR_FLAG_CALLBACK}, 0)
      .Action({BMM_Q_DRIVER_DISCARD, 0, 0, STR_BMM_DISCARD_AND_EXIT, STR_BMM_DISCARD_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
              0)
      .End();

  struct Page {
    EFI_FORM_ID Id;
    EFI_STRING_ID Title;
  };
  // Each title is the string that also prompts the link to the page, where there is such a link. A
  // new run-time page needs a row here, or its link would have no form to open.
  static constexpr Page Pages[] = {
      {BMM_FORM_BOOT_DELETE, STR_BMM_DELETE_BOOT_OPTION},
      {BMM_FORM_BOOT_ORDER, STR_BMM_CHANGE_BOOT_ORDER},
      {BMM_FORM_DRIVER_DELETE, STR_BMM_DELETE_DRIVER_OPTION},
      {BMM_FORM_DRIVER_ORDER, STR_BMM_CHANGE_DRIVER_ORDER},
      {BMM_FORM_CON_IN, STR_BMM_CON_IN_SELECT},
      {BMM_FORM_CON_OUT, STR_BMM_CON_OUT_SELECT},
      {BMM_FORM_ERR_OUT, STR_BMM_ERR_OUT_SELECT},
      {BMM_FORM_COM_LIST, STR_BMM_COM_LIST},
      {BMM_FORM_COM_SETTINGS, STR_BMM_COM_SETTINGS_FORM},
      {BMM_FORM_TEXT_MODE, STR_BMM_TEXT_MODE_SELECT},
      // No link leads to these and nothing fills them.
      {BMM_FORM_UNUSED_BOOT_ADD, STR_BMM_ADD_BOOT_OPTION},
      {BMM_FORM_UNUSED_BOOT_ADD_2, STR_BMM_ADD_BOOT_OPTION},
      {BMM_FORM_UNUSED_DRIVER_HANDLE, STR_BMM_ADD_DRIVER_FROM_HANDLE},
      {BMM_FORM_UNUSED_DRIVER_DESCRIPTION, STR_BMM_DRIVER_DESCRIPTION_FORM},
  };
  for (const Page &P : Pages) {
    LabelledForm(Forms, P.Id, P.Title);
  }
  // Closes the form set; LabelledForm has already closed each page.
  Forms.End();
}
