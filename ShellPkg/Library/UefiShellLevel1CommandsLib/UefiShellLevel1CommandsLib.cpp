// Level1 library frame: the string package, the registration of the nine script-flow
// commands, the steps every handler shares and the script tag search.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gShellLevel1HiiHandle = nullptr;

namespace {

constexpr EFI_GUID mShellLevel1HiiGuid = {0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

// Commands of this library run from level 1 on; their help pages come with level 3.
constexpr UINT32 LEVEL1_SUPPORT_LEVEL = 1;
constexpr UINT8 LEVEL1_HELP_LEVEL = 3;

constexpr SHELL_COMMAND_ROW mLevel1Commands[] = {
    {u"stall", StallCommandMain, STR_GET_HELP_STALL, FALSE},    {u"for", ForCommandMain, STR_GET_HELP_FOR, FALSE},
    {u"goto", GotoCommandMain, STR_GET_HELP_GOTO, FALSE},       {u"if", IfCommandMain, STR_GET_HELP_IF, FALSE},
    {u"shift", ShiftCommandMain, STR_GET_HELP_SHIFT, FALSE},    {u"exit", ExitCommandMain, STR_GET_HELP_EXIT},
    {u"else", ElseCommandMain, STR_GET_HELP_ELSE, FALSE},       {u"endif", EndIfCommandMain, STR_GET_HELP_ENDIF, FALSE},
    {u"endfor", EndForCommandMain, STR_GET_HELP_ENDFOR, FALSE},
};

constexpr UINTN LINE_TAG_WORD_CHARACTERS = 64;

BOOLEAN IsBlankChar(CHAR16 Char)
{
  return Char == u' ' || Char == u'\t';
}

} // namespace

const CHAR16 *EFIAPI Level1ManFileName(VOID)
{
  return u"ShellCommands";
}

EFI_STATUS EFIAPI Level1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gShellLevel1HiiHandle = nullptr;
  if (PcdShellSupportLevel == 0) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = OpenCommandLibrary(
      mShellLevel1HiiGuid, UefiShellLevel1CommandsLibStrings, mLevel1Commands,
      {Level1ManFileName, LEVEL1_SUPPORT_LEVEL, u"", nullptr, PcdShellSupportLevel >= LEVEL1_HELP_LEVEL},
      &gShellLevel1HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  CloseCommandLibrary(&gShellLevel1HiiHandle);
  return EFI_SUCCESS;
}

UINTN EFIAPI CurrentLineNumber(VOID)
{
  const SCRIPT_RECORD *Script = CurrentScript();
  // A move past the last line leaves the current line on the list head.
  if (Script == NULL || Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->LineList) {
    return 0;
  }
  return Script->CurrentLine->LineNumber;
}

BOOLEAN EFIAPI SameWordNoCase(const CHAR16 *Left, const CHAR16 *Right)
{
  if (Left == NULL || Right == NULL || gUnicodeCollation == NULL) {
    return FALSE;
  }
  return gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
}

BOOLEAN EFIAPI ScriptIsRunning(VOID)
{
  if (mShellProtocol == NULL || mShellProtocol->BatchIsActive == NULL) {
    return FALSE;
  }
  return mShellProtocol->BatchIsActive();
}

BOOLEAN EFIAPI Level1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                               SHELL_STATUS *Result)
{
  if (ParseCommandArguments(CommandName, CheckList, FALSE, {gShellLevel1HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS},
                            Package, nullptr, Result)) {
    return TRUE;
  }
  // Only an unrecognised flag is expected to fail a parse.
  if (*Result != SHELL_INVALID_PARAMETER) {
    ASSERT(FALSE);
  }
  return FALSE;
}

namespace {

// One step of a seek: the usual steps follow the links.
LIST_LINK *StepLine(LIST_STEP_ROUTINE StepRoutine, LIST_LINK *Head, LIST_LINK *Node)
{
  if (StepRoutine == GetNodeAfter) {
    return Node->ForwardLink;
  }
  if (StepRoutine == GetNodeBefore) {
    return Node->BackLink;
  }
  return StepRoutine(Head, Node);
}

} // namespace

BOOLEAN EFIAPI LineStartsWithTag(LIST_STEP_ROUTINE StepRoutine, const CHAR16 *TargetTag, const CHAR16 *NestTag,
                                 const CHAR16 *Label, SCRIPT_RECORD *Script, BOOLEAN LandAfter, BOOLEAN CheckOnly,
                                 SCRIPT_LINE *Line, UINTN *Depth)
{
  const CHAR16 *Start = Line->Text;
  while (IsBlankChar(*Start)) {
    Start++;
  }
  // Only a space ends the word: a tab stays part of it.
  UINTN Length = 0;
  while (Start[Length] != CHAR_NULL && Start[Length] != u' ') {
    Length++;
  }
  // A short word is compared from a copy on the stack, a longer one from a pool copy.
  CHAR16 Short[LINE_TAG_WORD_CHARACTERS];
  CHAR16 *Word = Short;
  if (Length >= LINE_TAG_WORD_CHARACTERS) {
    Word = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
    if (Word == NULL) {
      return FALSE;
    }
  }
  CopyBuffer(Word, Start, Length * sizeof(CHAR16));
  Word[Length] = CHAR_NULL;

  if (SameWordNoCase(Word, NestTag)) {
    (*Depth)++;
  } else if (*Depth > 0 && SameWordNoCase(Word, TargetTag)) {
    (*Depth)--;
  }
  const BOOLEAN Match = *Depth == 0 && (Label == NULL || SameWordNoCase(Word, Label));
  if (Word != Short) {
    PoolFree(Word);
  }
  if (!Match || CheckOnly) {
    return Match;
  }
  if (LandAfter) {
    Script->CurrentLine = BASE_CR(StepLine(StepRoutine, &Script->LineList, &Line->Link), SCRIPT_LINE, Link);
  } else {
    Script->CurrentLine = Line;
  }
  return TRUE;
}

BOOLEAN EFIAPI SeekScriptTag(LIST_STEP_ROUTINE StepRoutine, const CHAR16 *TargetTag, const CHAR16 *NestTag,
                             const CHAR16 *Label, SCRIPT_RECORD *Script, BOOLEAN LandAfter, BOOLEAN CheckOnly,
                             BOOLEAN Wrap)
{
  if (Script == NULL || Script->CurrentLine == NULL) {
    return FALSE;
  }
  UINTN Depth = Label == NULL ? 1 : 0;
  LIST_LINK *const Head = &Script->LineList;
  LIST_LINK *const Start = &Script->CurrentLine->Link;
  // The script's lines were checked as a list when it started; none is added or taken
  // while it runs, so the seek follows the links.
  for (LIST_LINK *Node = StepLine(StepRoutine, Head, Start); Node != Head; Node = StepLine(StepRoutine, Head, Node)) {
    SCRIPT_LINE *Line = BASE_CR(Node, SCRIPT_LINE, Link);
    if (LineStartsWithTag(StepRoutine, TargetTag, NestTag, Label, Script, LandAfter, CheckOnly, Line, &Depth)) {
      return TRUE;
    }
  }
  if (!Wrap) {
    return FALSE;
  }
  // The second walk always starts at the first line and stops at the current one.
  for (LIST_LINK *Node = Head->ForwardLink; Node != Head && Node != Start; Node = StepLine(StepRoutine, Head, Node)) {
    SCRIPT_LINE *Line = BASE_CR(Node, SCRIPT_LINE, Link);
    if (LineStartsWithTag(StepRoutine, TargetTag, NestTag, Label, Script, LandAfter, CheckOnly, Line, &Depth)) {
      return TRUE;
    }
  }
  return FALSE;
}
