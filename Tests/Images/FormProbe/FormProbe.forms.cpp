// The form probe's buffer-store form set: every question type, a subtitle holding two
// of them, conditions over the checkbox, a second form.
#include "FormBuilder.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"

using Host::FormBuilder::Question;

namespace {

// Builds a form set as one chain of calls, where scopes nest by call order and each End() closes
// the innermost open one. OnBuffer places a question in the buffer store at a byte offset, while
// questions without storage are written out with store 0. The offsets are plain numbers, so they
// must not overlap or run past kFormProbeBufferSize.
Question OnBuffer(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt, UINT8 Flags = 0)
{
  // The initializer is positional, so its order must match the fields of Question.
  return {Id, kFormProbeBufferStore, Offset, Prompt, STR_PROBE_HELP, Flags};
}

} // namespace

// Offsets follow from value widths: the name's 8 two-byte characters fill bytes 24 to 39, so the
// ordered list starts at 40.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  // After the one-of's options, the first End() closes the one-of and the second the subtitle,
  // which its last argument, true, left open. Both conditions test kProbeFlag for 1, so ticking
  // the checkbox hides one number and greys out the other. The loose number also passes true, to
  // stay open for its default of 42.
  Forms.FormSet(kFormProbeBufferSetGuid, STR_PROBE_TITLE, STR_PROBE_HELP, {kFormProbeClassGuid})
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(kFormProbeBufferStore, kFormProbeBufferSetGuid, kFormProbeBufferSize, FORM_PROBE_BUFFER_NAME)
      .Form(kFormProbeMainForm, STR_PROBE_FORM)
      .Subtitle(STR_PROBE_GROUP, 0, 0, true)
      .Checkbox(OnBuffer(kProbeFlag, 0, STR_PROBE_FLAG), 0)
      .OneOf(OnBuffer(kProbeLevel, 1, STR_PROBE_LEVEL), EFI_IFR_NUMERIC_SIZE_1)
      .Option(STR_PROBE_LOW, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(STR_PROBE_HIGH, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .End()
      .Numeric(OnBuffer(kProbeWord, 2, STR_PROBE_WORD), EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFFFF, 1)
      .Numeric(OnBuffer(kProbeDword, 4, STR_PROBE_DWORD), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1)
      .Numeric(OnBuffer(kProbeQword, 8, STR_PROBE_QWORD), EFI_IFR_NUMERIC_SIZE_8, 0, ~0ULL, 1)
      .Date(OnBuffer(kProbeDate, 16, STR_PROBE_DATE), QF_DATE_STORAGE_NORMAL)
      .Time(OnBuffer(kProbeTime, 20, STR_PROBE_TIME), QF_TIME_STORAGE_NORMAL)
      .String(OnBuffer(kProbeName, 24, STR_PROBE_NAME), 0, 8)
      .OrderedList(OnBuffer(kProbeOrder, 40, STR_PROBE_ORDER), 3)
      .Option(STR_PROBE_FIRST, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .Option(STR_PROBE_SECOND, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
      .Option(STR_PROBE_THIRD, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
      .End()
      .SuppressIf()
      .EqIdVal(kProbeFlag, 1)
      .Numeric(OnBuffer(kProbeHidden, 44, STR_PROBE_HIDDEN), EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .End()
      .GrayOutIf()
      .EqIdVal(kProbeFlag, 1)
      .Numeric(OnBuffer(kProbeGrey, 45, STR_PROBE_GREY), EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
      .End()
      .Password({kProbePassword, 0, 0, STR_PROBE_PASSWORD, STR_PROBE_HELP, 0}, 0, 8)
      .Numeric({kProbeLoose, 0, 0, STR_PROBE_LOOSE, STR_PROBE_HELP, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 100, 1, true)
      .Default(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_16, 42)
      .End()
      .Action({kProbeAction, 0, 0, STR_PROBE_ACTION, STR_PROBE_HELP, EFI_IFR_FLAG_CALLBACK}, 0)
      .Ref({kProbeGoto, 0, 0, STR_PROBE_GOTO, STR_PROBE_HELP, 0}, kFormProbeSecondForm)
      .End()
      .Form(kFormProbeSecondForm, STR_PROBE_SECOND_FORM)
      .Subtitle(STR_PROBE_EMPTY, 0)
      .End()
      .End();
}
