// The form probe's callback set: a section its FORM_OPEN rebuilds, a value RETRIEVE
// fills, a guarded value, links refused, followed (the sub-form's section built as its
// link is chosen), into other form sets by GUID and by device-path text, actions asking for each action request, a
// nested SendForm, browser data, and a password the driver checks.
#include "FormBuilder.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"

using Host::FormBuilder::Question;

namespace {

// Describes two linked forms whose questions mostly carry the callback flag, so the browser hands
// their events to the driver. Called sets that flag and, by default, store 0 for a question
// without storage. Questions written out with flags 0 raise no callbacks: the browser alone
// handles their values and links. The stored numbers share one small buffer store, one byte each
// at offsets 0, 1 and 2.
Question Called(EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, EFI_VARSTORE_ID Store = 0, UINT16 Offset = 0)
{
  // The flag is fixed here, so a question that must not reach the driver has to be written out
  // instead.
  return {Id, Store, Offset, Prompt, STR_PROBE_HELP, EFI_IFR_FLAG_CALLBACK};
}

} // namespace

// Each label pair stands with nothing between its start and end, which marks an empty place where
// opcodes can be inserted at run time; keep start before end.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  // SuppressIf over True hides the opener for good, yet it remains a question in the form. The two
  // Ref4 links to the variable set differ only in their path string, so that text alone decides
  // whether the target is found. The checkbox passes true to stay open around its warning, so
  // three End() calls follow the condition: for the warning, the checkbox and the form.
  Forms.FormSet(kFormProbeCallbackSetGuid, STR_CB_TITLE, STR_PROBE_HELP, {kFormProbeClassGuid})
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .VarStore(kFormProbeCallbackStore, kFormProbeCallbackSetGuid, kFormProbeCallbackSize, FORM_PROBE_CALLBACK_NAME)
      .Form(kFormProbeCallbackForm, STR_CB_TITLE)
      .SuppressIf()
      .True()
      .Action(Called(kCbOpener, STR_PROBE_EMPTY), 0)
      .End()
      .Label(kFormProbeSectionStart)
      .Label(kFormProbeSectionEnd)
      .Numeric(Called(kCbRetrieved, STR_CB_RETRIEVED), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Numeric(Called(kCbGuarded, STR_CB_GUARDED, kFormProbeCallbackStore, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Numeric({kCbDataValue, kFormProbeCallbackStore, 1, STR_CB_DATA_VALUE, STR_PROBE_HELP, 0}, EFI_IFR_NUMERIC_SIZE_1,
               0, 255, 1)
      .Ref(Called(kCbRefusedRef, STR_CB_REFUSED_REF), kFormProbeCallbackSubForm)
      .Ref(Called(kCbSubRef, STR_CB_SUB_REF), kFormProbeCallbackSubForm)
      .Ref4({kCbRef4, 0, 0, STR_CB_REF4, STR_PROBE_HELP, 0}, kFormProbeMainForm, kProbeMode, kFormProbeVariableSetGuid,
            STR_CB_VARIABLE_PATH)
      .Ref4({kCbRef4Lost, 0, 0, STR_CB_REF4_LOST, STR_PROBE_HELP, 0}, kFormProbeMainForm, kProbeMode,
            kFormProbeVariableSetGuid, STR_CB_LOST_PATH)
      .Ref3({kCbRef3, 0, 0, STR_CB_REF3, STR_PROBE_HELP, 0}, kFormProbeSecondForm, 0, kFormProbeBufferSetGuid)
      .Ref4({kCbRef4First, 0, 0, STR_CB_REF4_FIRST, STR_PROBE_HELP, 0}, 0, 0, kFormProbeBufferSetGuid,
            STR_CB_BUFFER_PATH)
      .Action(Called(kCbNested, STR_CB_NESTED), 0)
      .Action(Called(kCbData, STR_CB_DATA), 0)
      .Action(Called(kCbReset, STR_CB_RESET), 0)
      .Action(Called(kCbSubmit, STR_CB_SUBMIT), 0)
      .Action(Called(kCbExit, STR_CB_EXIT), 0)
      .Password(Called(kCbPassword, STR_CB_PASSWORD), 0, 8)
      .Checkbox({kCbWarned, 0, 0, STR_CB_WARNED, STR_PROBE_HELP, 0}, 0, true)
      .WarningIf(STR_CB_WARNING, 2)
      .EqIdVal(kCbWarned, 1)
      .End()
      .End()
      .End()
      .Form(kFormProbeCallbackSubForm, STR_CB_SUB_TITLE)
      .Label(kFormProbePageStart)
      .Label(kFormProbePageEnd)
      .Numeric({kCbSubValue, kFormProbeCallbackStore, 2, STR_CB_SUB_VALUE, STR_PROBE_HELP, 0}, EFI_IFR_NUMERIC_SIZE_1,
               0, 255, 1)
      .Action(Called(kCbSubmitExit, STR_CB_SUBMIT_EXIT), 0)
      .Action(Called(kCbDiscardExit, STR_CB_DISCARD_EXIT), 0)
      .Action(Called(kCbApply, STR_CB_APPLY), 0)
      .Action(Called(kCbDiscard, STR_CB_DISCARD), 0)
      .End()
      .End();
}
