// The sample form set: one form with a checkbox on a buffer store.
#include "FormBuilder.h"
#include "SampleFormIds.h"
#include "SampleStrDefs.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(kSampleFormSetGuid, STR_SAMPLE_TITLE, STR_SAMPLE_HELP, {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .VarStore(kSampleStore, kSampleFormSetGuid, 4, "SampleData")
      .Form(kSampleForm, STR_SAMPLE_TITLE)
      .Checkbox({kSampleFlagQuestion, kSampleStore, 0, STR_SAMPLE_FLAG, STR_SAMPLE_HELP, 0}, 0)
      .End()
      .End();
}
