// The form probe's display form set: rows that test the engine's layout (prompts at and
// past the prompt width, a long word, a line break, a date and a time, a link, a
// missing string, wide glyphs, nested statements, an overlong option, a long help, more
// rows than the screen holds) and a modal form. Its questions have no storage: the
// browser keeps their values, starting from their defaults.
#include "FormBuilder.h"
#include "FormProbeIds.h"
#include "FormProbeStrDefs.h"

using Host::FormBuilder::Question;

namespace {

// A string id the package does not have.
constexpr EFI_STRING_ID kMissingString = 0x7777;

Question Loose(EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, EFI_STRING_ID Help = STR_PROBE_HELP)
{
  return {Id, 0, 0, Prompt, Help, 0};
}

} // namespace

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(kFormProbeDisplaySetGuid, STR_DISPLAY_TITLE, STR_PROBE_HELP, {kFormProbeClassGuid})
      .DefaultStore(STR_PROBE_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .Form(kFormProbeDisplayForm, STR_DISPLAY_ROWS)
      .Checkbox(Loose(0x400, STR_DISPLAY_EXACT), 0)
      .Checkbox(Loose(0x401, STR_DISPLAY_ONE_MORE), 0)
      .Checkbox(Loose(0x402, STR_DISPLAY_LONG_WORD), 0)
      .Checkbox(Loose(0x403, STR_DISPLAY_TWO_LINES), 0)
      .Date(Loose(0x404, STR_DISPLAY_DATE), QF_DATE_STORAGE_NORMAL, true)
      .Default(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_32, 2025 | (2 << 16) | (14 << 24))
      .End()
      .Time(Loose(0x405, STR_DISPLAY_TIME), QF_TIME_STORAGE_NORMAL, true)
      .Default(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_32, 23 | (59 << 8) | (58 << 16))
      .End()
      .Ref(Loose(0x406, STR_DISPLAY_GOTO), kFormProbeModalForm)
      .Checkbox(Loose(0x407, kMissingString), 0)
      .Checkbox(Loose(0x408, STR_DISPLAY_WIDE), 0)
      .Subtitle(STR_DISPLAY_GROUP, 0, 0, true)
      .Checkbox(Loose(0x409, STR_DISPLAY_INNER), 0)
      .End()
      .OneOf(Loose(0x40A, STR_DISPLAY_CHOICE), EFI_IFR_NUMERIC_SIZE_1)
      .Option(STR_DISPLAY_LONG_OPTION, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(STR_DISPLAY_SHORT_OPTION, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .Checkbox(Loose(0x40B, STR_DISPLAY_LONG_HELP, STR_DISPLAY_HELP_TEXT), 0)
      .Checkbox(Loose(0x40C, STR_DISPLAY_ROW), 0)
      .Checkbox(Loose(0x40D, STR_DISPLAY_ROW), 0)
      .Checkbox(Loose(0x40E, STR_DISPLAY_ROW), 0)
      .Checkbox(Loose(0x40F, STR_DISPLAY_ROW), 0)
      .Checkbox(Loose(0x410, STR_DISPLAY_ROW), 0)
      .Checkbox(Loose(0x411, STR_DISPLAY_LAST), 0)
      .End()
      .Form(kFormProbeModalForm, STR_DISPLAY_MODAL)
      .ModalTag()
      .Checkbox(Loose(0x420, STR_DISPLAY_INNER), 0)
      .End()
      .End();
}
