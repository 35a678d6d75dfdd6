// The script interpreter: reads a script into a line list, pushes it on the script
// stack and runs its lines one by one, following the moves of the script-flow commands.
#include "ShellScript.h"
#include "ShellCommandLine.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>

namespace {

constexpr UINTN SCRIPT_BUFFER_SIZE = SCRIPT_LINE_CHARACTERS * sizeof(CHAR16);
constexpr UINTN SCRIPT_ARGUMENT_SLOTS = 10;
constexpr UINTN EXIT_CODE_TEXT_SIZE = 100;

UINTN mScriptDepth = 0;

CHAR16 *CopyText(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// Moves every node of From to the end of To, in order, in one splice; From ends empty.
VOID MoveListNodes(LIST_LINK *From, LIST_LINK *To)
{
  ASSERT(InternalBaseLibIsListValid(From));
  ASSERT(InternalBaseLibIsListValid(To));
  if (IsListEmpty(From)) {
    return;
  }
  LIST_LINK *First = From->ForwardLink;
  LIST_LINK *Last = From->BackLink;
  First->BackLink = To->BackLink;
  To->BackLink->ForwardLink = First;
  Last->ForwardLink = To;
  To->BackLink = Last;
  ResetListHead(From);
}

BOOLEAN IsPastLastLine(const SCRIPT_RECORD *Script)
{
  return Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->LineList;
}

// The record of a script started with the parameters' words: slot 0 the script's name,
// slots 1-9 its first nine arguments, higher slots empty.
SCRIPT_RECORD *NewScriptRecord(const CHAR16 *ScriptName, const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters)
{
  auto *Script = static_cast<SCRIPT_RECORD *>(PoolAllocZeroed(sizeof(SCRIPT_RECORD)));
  if (Script == NULL) {
    return nullptr;
  }
  Script->ScriptName = CopyText(ScriptName);
  if (Script->ScriptName == NULL) {
    DeleteScriptRecord(Script);
    return nullptr;
  }
  Script->Argc = Parameters != NULL ? Parameters->Argc : 0;
  if (Script->Argc == 0) {
    return Script;
  }
  Script->Argv = static_cast<CHAR16 **>(PoolAllocZeroed(Script->Argc * sizeof(CHAR16 *)));
  if (Script->Argv == NULL) {
    DeleteScriptRecord(Script);
    return nullptr;
  }
  Script->Argv[0] = CopyText(ScriptName);
  if (Script->Argv[0] == NULL) {
    DeleteScriptRecord(Script);
    return nullptr;
  }
  for (UINTN Index = 1; Index < Script->Argc && Index < SCRIPT_ARGUMENT_SLOTS; Index++) {
    if (Parameters->Argv[Index] == NULL) {
      continue;
    }
    Script->Argv[Index] = CopyText(Parameters->Argv[Index]);
    if (Script->Argv[Index] == NULL) {
      DeleteScriptRecord(Script);
      return nullptr;
    }
  }
  return Script;
}

// Reads every line of the file; empty lines and comment lines are counted, not kept.
EFI_STATUS ReadScriptLines(SHELL_FILE_HANDLE Handle, SCRIPT_RECORD *Script)
{
  BOOLEAN Ascii = FALSE;
  UINTN LineNumber = 0;
  while (TRUE) {
    CHAR16 *Text = ReadLineAllocated(Handle, &Ascii);
    if (Text == NULL) {
      return EFI_SUCCESS;
    }
    LineNumber++;
    if (Text[0] == CHAR_NULL || Text[0] == u'#') {
      PoolFree(Text);
      continue;
    }
    auto *Line = static_cast<SCRIPT_LINE *>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
    if (Line == NULL) {
      PoolFree(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    Line->LineNumber = LineNumber;
    Line->Text = Text;
    InsertAtListTail(&Script->LineList, &Line->Link);
  }
}

// The loop substitutions of a script that ends inside a loop: the for command removes
// its own only when the loop runs to its end.
VOID FreeSubstitutions(SCRIPT_RECORD *Script)
{
  while (!IsListEmpty(&Script->SubstitutionList)) {
    ALIAS_ENTRY *Entry = BASE_CR(GetFirstNode(&Script->SubstitutionList), ALIAS_ENTRY, Link);
    UnlinkNode(&Entry->Link);
    PoolFree(Entry->Alias);
    PoolFree(Entry->CommandString);
    PoolFree(Entry);
  }
}

VOID PrintEchoedLine(const CHAR16 *Line)
{
  const CHAR16 *CurDir = GetShellEnvValue(u"cwd");
  if (CurDir != NULL && StrLen(CurDir) >= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_CURDIR_PROMPT, ShellInfoObject.ShellHiiHandle, CurDir);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_PROMPT, ShellInfoObject.ShellHiiHandle);
  }
  PrintFormatted(-1, -1, u"%s\r\n", Line);
}

// Runs one prepared line (blanks skipped, not a label) with the echo rules.
EFI_STATUS RunPreparedLine(CHAR16 *Whole, CHAR16 *Command)
{
  if (*Command == u'@') {
    const BOOLEAN Echo = IsEchoOn();
    SwitchEcho(FALSE);
    EFI_STATUS Status = RunCommandLine(Command + 1, nullptr);
    // Only these two exact lines keep the echo state they set.
    if (StrCompare(Command, u"@echo -off") != 0 && StrCompare(Command, u"@echo -on") != 0) {
      SwitchEcho(Echo);
    }
    return Status;
  }
  if (IsEchoOn()) {
    PrintEchoedLine(Whole);
  }
  return RunCommandLine(Command, nullptr);
}

// The script-only exit ends this script; its code becomes the result.
VOID TakeScriptExit(VOID)
{
  CHAR16 Text[EXIT_CODE_TEXT_SIZE / sizeof(CHAR16)] = {};
  UnicodeFormat(Text, sizeof(Text), u"0x%Lx", GetExitCode());
  StoreEnvVariable(u"debuglasterror", Text, TRUE);
  StoreEnvVariable(u"lasterror", Text, TRUE);
  RequestExit(FALSE, 0);
}

// Runs the pushed script's lines; returns when it ends, fails, breaks or exits.
VOID RunScriptLines(SCRIPT_RECORD *Script, CHAR16 *BufferA, CHAR16 *BufferB)
{
  // What was queued before the script stays queued while it runs; each line's buffers
  // are freed when the line is done.
  LIST_LINK SetAside;
  ResetListHead(&SetAside);
  MoveListNodes(&ShellInfoObject.DeferredFreeList, &SetAside);
  while (!IsPastLastLine(Script)) {
    SCRIPT_LINE *Started = Script->CurrentLine;
    StrnCpyS(BufferB, SCRIPT_LINE_CHARACTERS, Started->Text, SCRIPT_LINE_CHARACTERS - 1);

    BOOLEAN Stop = FALSE;
    const BOOLEAN LiteralColon = CutScriptComment(BufferB);
    if (BufferB[0] != CHAR_NULL) {
      EFI_STATUS Status = ReplaceScriptArguments(BufferB, BufferA, Script);
      CHAR16 *Command = BufferB;
      while (*Command == u' ' || *Command == u'\t') {
        Command++;
      }
      if (EFI_ERROR(Status)) {
        // A line that no longer fits is not run cut short.
        PrintHiiMessage(-1, -1, nullptr, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.ShellHiiHandle, Status,
                        Started->LineNumber);
        Stop = TRUE;
      } else if (*Command != CHAR_NULL && (*Command != u':' || LiteralColon)) {
        Status = RunPreparedLine(BufferB, Command);
        if (ShellCommandGetScriptExit()) {
          TakeScriptExit();
          Stop = TRUE;
        } else if (IsBreakRequested() || EFI_ERROR(Status) || IsExitRequested()) {
          Stop = TRUE;
        }
      }
    }
    if (Stop) {
      break;
    }
    // Only a line that no command moved gives way to the next one.
    if (Script->CurrentLine == Started) {
      // The script's lines were checked as a list when it was read; none is added or
      // taken while it runs.
      LIST_LINK *Next = Started->Link.ForwardLink;
      Script->CurrentLine = BASE_CR(Next, SCRIPT_LINE, Link);
      if (Next != &Script->LineList) {
        Script->CurrentLine->ResetLoop = TRUE;
      }
    }
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
  }
  FreeBufferList(&ShellInfoObject.DeferredFreeList);
  MoveListNodes(&SetAside, &ShellInfoObject.DeferredFreeList);
}

} // namespace

BOOLEAN EFIAPI CutScriptComment(CHAR16 *Line)
{
  CHAR16 *Walk = Line;
  while (*Walk == u' ' || *Walk == u'\t') {
    Walk++;
  }
  const BOOLEAN EscapedColon = Walk[0] == u'^' && Walk[1] == u':';
  while (*Walk != CHAR_NULL) {
    if (*Walk == u'#') {
      *Walk = CHAR_NULL;
      break;
    }
    if (Walk[0] == u'^' && Walk[1] == u'#') {
      Walk += 2;
      continue;
    }
    if (Walk[0] == u'^' && Walk[1] == u':') {
      CopyBuffer(Walk, Walk + 1, StrSize(Walk + 1));
    }
    Walk++;
  }
  return EscapedColon;
}

namespace {

// The digits that follow a '%' somewhere in Line, one bit each: which argument names
// ("%" and a digit) the line holds.
UINT16 ArgumentNamesIn(const CHAR16 *Line)
{
  UINT16 Digits = 0;
  for (const CHAR16 *At = Line; *At != CHAR_NULL; At++) {
    if (At[0] == u'%' && At[1] >= u'0' && At[1] <= u'9') {
      Digits = (UINT16)(Digits | (1u << (At[1] - u'0')));
    }
  }
  return Digits;
}

BOOLEAN HoldsArgumentName(UINT16 Digits, CHAR16 Digit)
{
  return (BOOLEAN)((Digits & (1u << (Digit - u'0'))) != 0);
}

} // namespace

EFI_STATUS EFIAPI ReplaceScriptArguments(CHAR16 *Line, CHAR16 *Work, const SCRIPT_RECORD *Script)
{
  if (Script->Argv == NULL) {
    return EFI_SUCCESS;
  }
  // Each pass copies between the two buffers; Source holds the text so far. A pass over
  // a line that holds no such argument, fits the buffer and is not empty would copy it
  // unchanged, so it is left out; what the line holds is read again after each pass.
  CHAR16 *Source = Line;
  CHAR16 *Target = Work;
  CHAR16 Name[3] = {u'%', u'0', CHAR_NULL};
  UINT16 Digits = ArgumentNamesIn(Source);
  BOOLEAN Fits = (BOOLEAN)(*Source != CHAR_NULL && StrSize(Source) <= SCRIPT_BUFFER_SIZE);
  const UINTN Slots = Script->Argc < SCRIPT_ARGUMENT_SLOTS ? Script->Argc : SCRIPT_ARGUMENT_SLOTS;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Slot = Slots; Slot > 0 && !EFI_ERROR(Status); Slot--) {
    Name[1] = (CHAR16)(u'0' + Slot - 1);
    const CHAR16 *Value = Script->Argv[Slot - 1] != NULL ? Script->Argv[Slot - 1] : u"";
    if (Fits && !HoldsArgumentName(Digits, Name[1])) {
      continue;
    }
    Status = CopyWithReplacement(Source, Target, SCRIPT_BUFFER_SIZE, Name, Value, FALSE, FALSE);
    CHAR16 *Swap = Source;
    Source = Target;
    Target = Swap;
    Digits = ArgumentNamesIn(Source);
    Fits = (BOOLEAN)(*Source != CHAR_NULL && StrSize(Source) <= SCRIPT_BUFFER_SIZE);
  }
  for (CHAR16 Digit = u'1'; Digit <= u'9' && !EFI_ERROR(Status); Digit++) {
    Name[1] = Digit;
    if (!HoldsArgumentName(Digits, Digit)) {
      continue;
    }
    Status = CopyWithReplacement(Source, Target, SCRIPT_BUFFER_SIZE, Name, u"\"\"", FALSE, FALSE);
    CHAR16 *Swap = Source;
    Source = Target;
    Target = Swap;
    Digits = ArgumentNamesIn(Source);
  }
  if (Source != Line) {
    CopyBuffer(Line, Source, StrSize(Source));
  }
  return Status;
}

namespace {

EFI_STATUS RunScriptLevel(SHELL_FILE_HANDLE Handle, const CHAR16 *ScriptName)
{
  ASSERT(!ShellCommandGetScriptExit());
  const BOOLEAN StartingEcho = IsEchoOn();

  SCRIPT_RECORD *Script = NewScriptRecord(ScriptName, ShellInfoObject.NewShellParametersProtocol);
  if (Script == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ResetListHead(&Script->LineList);
  ResetListHead(&Script->SubstitutionList);
  if (EFI_ERROR(ReadScriptLines(Handle, Script))) {
    DeleteScriptRecord(Script);
    return EFI_OUT_OF_RESOURCES;
  }
  if (PushOrPopScript(Script) != Script) {
    DeleteScriptRecord(Script);
    return EFI_OUT_OF_RESOURCES;
  }
  auto *BufferA = static_cast<CHAR16 *>(PoolAllocZeroed(SCRIPT_BUFFER_SIZE));
  auto *BufferB = static_cast<CHAR16 *>(PoolAllocZeroed(SCRIPT_BUFFER_SIZE));
  if (BufferA == NULL || BufferB == NULL) {
    if (BufferA != NULL) {
      PoolFree(BufferA);
    }
    if (BufferB != NULL) {
      PoolFree(BufferB);
    }
    PushOrPopScript(nullptr);
    return EFI_OUT_OF_RESOURCES;
  }

  Script->CurrentLine =
      IsListEmpty(&Script->LineList) ? nullptr : BASE_CR(GetFirstNode(&Script->LineList), SCRIPT_LINE, Link);
  if (Script->CurrentLine != NULL) {
    RunScriptLines(Script, BufferA, BufferB);
  }

  PoolFree(BufferA);
  PoolFree(BufferB);
  FreeSubstitutions(Script);
  if (PushOrPopScript(nullptr) == NULL) {
    SwitchEcho(StartingEcho);
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI RunScriptFile(SHELL_FILE_HANDLE Handle, const CHAR16 *ScriptName)
{
  if (mScriptDepth >= SCRIPT_NESTING_LIMIT) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_SCRIPT_TOO_DEEP, ShellInfoObject.ShellHiiHandle, ScriptName,
                    SCRIPT_NESTING_LIMIT);
    return EFI_ABORTED;
  }
  mScriptDepth++;
  EFI_STATUS Status = RunScriptLevel(Handle, ScriptName);
  mScriptDepth--;
  return Status;
}

EFI_STATUS EFIAPI RunScriptByName(CHAR16 *ScriptPath, SHELL_FILE_HANDLE Handle, CHAR16 *CmdLine,
                                  EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters)
{
  if (ScriptPath == NULL || EFI_ERROR(IsPlainFile(ScriptPath))) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **OldArgv = nullptr;
  UINTN OldArgc = 0;
  EFI_STATUS Status = SwapArgv(ShellParameters, CmdLine, CommandKindScript, &OldArgv, &OldArgc);
  if (!EFI_ERROR(Status)) {
    if (Handle != NULL) {
      Status = RunScriptFile(Handle, ScriptPath);
    } else {
      SHELL_FILE_HANDLE Opened = nullptr;
      Status = OpenShellFile(ScriptPath, &Opened, EFI_FILE_MODE_READ, 0);
      if (!EFI_ERROR(Status)) {
        Status = RunScriptFile(Opened, ScriptPath);
        CloseShellFile(&Opened);
      }
    }
  }
  RestoreArgv(ShellParameters, &OldArgv, &OldArgc);
  return Status;
}
