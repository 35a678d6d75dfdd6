// The boot manager menu's form set: one form whose option list is built between two
// labels each time the form opens.
#include "FormBuilder.h"
#include "BootManagerIds.h"
#include "BootManagerUiLibStrDefs.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(gBootManagerFormSetGuid, STR_BM_TITLE, STR_BM_HELP, {gFrontPageClassGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .Form(kBootManagerForm, STR_BM_TITLE)
      .Subtitle(STR_BM_EMPTY, 0)
      .Subtitle(STR_BM_MENU, 0)
      .Subtitle(STR_BM_EMPTY, 0)
      .SuppressIf()
      .True()
      .Action({kBootManagerOpenQuestion, 0, 0, STR_BM_EMPTY, STR_BM_EMPTY, EFI_IFR_FLAG_CALLBACK}, 0)
      .End()
      .Label(kBootOptionsStartLabel)
      .Label(kBootOptionsEndLabel)
      .Subtitle(STR_BM_EMPTY, 0)
      .Subtitle(STR_BM_KEYS_HELP, 0)
      .End()
      .End();
}
