// Command-line processing: one typed or script line from its raw text to the command
// that runs it, and the result kept in "lasterror".
#include "ShellCommandLine.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

namespace {

constexpr const CHAR16 *SCRIPT_FLOW_COMMANDS[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

BOOLEAN IsEscapedAt(const CHAR16 *Start, const CHAR16 *At)
{
  return At > Start && At[-1] == COMMAND_LINE_ESCAPE;
}

CHAR16 FoldAscii(CHAR16 Char)
{
  return (Char >= u'A' && Char <= u'Z') ? CHAR16(Char - u'A' + u'a') : Char;
}

BOOLEAN SameWordIgnoringCase(const CHAR16 *First, const CHAR16 *Second)
{
  for (; *First != CHAR_NULL && *Second != CHAR_NULL; First++, Second++) {
    if (FoldAscii(*First) != FoldAscii(*Second)) {
      return FALSE;
    }
  }
  return *First == *Second;
}

BOOLEAN IsNameChar(CHAR16 Char)
{
  return (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z') || (Char >= u'0' && Char <= u'9') ||
         Char == u'_';
}

// The shell protocol this shell installed; the command line reaches the environment and
// the aliases through it.
EFI_SHELL_PROTOCOL *ShellProtocol()
{
  return ShellInfoObject.NewEfiShellProtocol;
}

UINTN CountOccurrences(const CHAR16 *Text, const CHAR16 *Target)
{
  UINTN Count = 0;
  for (const CHAR16 *At = StrStr(Text, Target); At != NULL; At = StrStr(At + 1, Target)) {
    Count++;
  }
  return Count;
}

// Replaces every occurrence of Target not preceded by '^' in the pool line *Line by
// Value; the line is replaced by a new pool block when anything changes.
EFI_STATUS ReplaceEveryUnescaped(CHAR16 **Line, const CHAR16 *Target, const CHAR16 *Value)
{
  if (**Line == CHAR_NULL || *Target == CHAR_NULL) {
    return EFI_SUCCESS;
  }
  UINTN Count = CountOccurrences(*Line, Target);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // An upper bound: escaped occurrences are counted too.
  UINTN Size = StrSize(*Line) + Count * StrLen(Value) * sizeof(CHAR16);
  CHAR16 *Replaced = (CHAR16 *)PoolAllocZeroed(Size);
  if (Replaced == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = CopyWithReplacement(*Line, Replaced, Size, Target, Value, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    PoolFree(Replaced);
    return Status;
  }
  PoolFree(*Line);
  *Line = Replaced;
  return EFI_SUCCESS;
}

// "%" Name "%" in a new pool block.
CHAR16 *PercentEnclosed(const CHAR16 *Name)
{
  UINTN Length = StrLen(Name);
  CHAR16 *Enclosed = (CHAR16 *)PoolAllocZeroed((Length + 3) * sizeof(CHAR16));
  if (Enclosed == NULL) {
    return nullptr;
  }
  Enclosed[0] = u'%';
  CopyBuffer(&Enclosed[1], Name, Length * sizeof(CHAR16));
  Enclosed[Length + 1] = u'%';
  return Enclosed;
}

EFI_STATUS ReplaceEnvironmentVariables(CHAR16 **Line)
{
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  if (Shell == NULL) {
    return EFI_SUCCESS;
  }
  // The names, each with its terminator, then an empty one.
  const CHAR16 *Names = Shell->GetEnv(nullptr);
  if (Names == NULL) {
    return EFI_SUCCESS;
  }
  for (const CHAR16 *Name = Names; *Name != CHAR_NULL; Name += StrLen(Name) + 1) {
    const CHAR16 *Value = Shell->GetEnv(Name);
    if (Value == NULL) {
      continue;
    }
    CHAR16 *Target = PercentEnclosed(Name);
    if (Target == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ReplaceEveryUnescaped(Line, Target, Value);
    PoolFree(Target);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReplaceForVariables(CHAR16 **Line)
{
  SCRIPT_RECORD *Script = CurrentScript();
  if (Script == NULL) {
    return EFI_SUCCESS;
  }
  const LIST_LINK *Head = &Script->SubstitutionList;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
    const ALIAS_ENTRY *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
    if (Entry->Alias == NULL || Entry->CommandString == NULL) {
      continue;
    }
    EFI_STATUS Status = ReplaceEveryUnescaped(Line, Entry->Alias, Entry->CommandString);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Every ^% not itself preceded by '^' becomes a single %.
VOID UnescapePercents(CHAR16 *Line)
{
  UINTN Out = 0;
  for (UINTN In = 0; Line[In] != CHAR_NULL; In++) {
    BOOLEAN Escaping =
        Line[In] == COMMAND_LINE_ESCAPE && Line[In + 1] == u'%' && (In == 0 || Line[In - 1] != COMMAND_LINE_ESCAPE);
    if (!Escaping) {
      Line[Out++] = Line[In];
    }
  }
  Line[Out] = CHAR_NULL;
}

} // namespace

CHAR16 *EFIAPI FindNextUnescaped(const CHAR16 *Source, const CHAR16 *Text, BOOLEAN SkipEscaped)
{
  if (Source == NULL || Text == NULL || *Text == CHAR_NULL) {
    return nullptr;
  }
  for (CHAR16 *At = StrStr(Source, Text); At != NULL; At = StrStr(At + 1, Text)) {
    if (!SkipEscaped || !IsEscapedAt(Source, At)) {
      return At;
    }
  }
  return nullptr;
}

CHAR16 *EFIAPI FindFirstOf(const CHAR16 *String, const CHAR16 *Set, CHAR16 Escape)
{
  const CHAR16 *At = String;
  for (; *At != CHAR_NULL; At++) {
    if (At > String && At[-1] == Escape) {
      continue;
    }
    for (const CHAR16 *Member = Set; *Member != CHAR_NULL; Member++) {
      if (*At == *Member) {
        return const_cast<CHAR16 *>(At);
      }
    }
  }
  return const_cast<CHAR16 *>(At);
}

BOOLEAN EFIAPI IsValidVariableName(const CHAR16 *OpeningPercent, const CHAR16 *ClosingPercent)
{
  if (OpeningPercent == NULL || ClosingPercent == NULL || ClosingPercent <= OpeningPercent + 1) {
    return FALSE;
  }
  const CHAR16 *First = OpeningPercent + 1;
  if (*First >= u'0' && *First <= u'9') {
    return FALSE;
  }
  for (const CHAR16 *At = First; At < ClosingPercent; At++) {
    if (!IsNameChar(*At)) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID EFIAPI CutLineComment(CHAR16 *Line)
{
  for (CHAR16 *At = Line; *At != CHAR_NULL; At++) {
    if (At[0] == COMMAND_LINE_ESCAPE && At[1] == COMMAND_LINE_COMMENT) {
      At++;
      continue;
    }
    if (*At == COMMAND_LINE_COMMENT) {
      *At = CHAR_NULL;
      return;
    }
  }
}

EFI_STATUS EFIAPI StripUnsetVariables(CHAR16 *Line)
{
  if (Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Locator = Line;
  CHAR16 *FirstQuote = FindNextUnescaped(Locator, u"\"", TRUE);
  CHAR16 *FirstPercent = FindNextUnescaped(Locator, u"%", TRUE);
  while (FirstPercent != NULL) {
    CHAR16 *SecondPercent = FindNextUnescaped(FirstPercent + 1, u"%", TRUE);
    if (SecondPercent == NULL) {
      break;
    }
    if (FirstQuote != NULL && FirstQuote < FirstPercent) {
      CHAR16 *SecondQuote = FindNextUnescaped(FirstQuote + 1, u"\"", TRUE);
      Locator = (SecondQuote != NULL && SecondQuote < FirstPercent) ? SecondQuote + 1 : FirstPercent;
    } else if (FirstQuote != NULL && FirstQuote <= SecondPercent) {
      Locator = FirstQuote;
    } else if (IsValidVariableName(FirstPercent, SecondPercent)) {
      CopyBuffer(FirstPercent, SecondPercent + 1, StrSize(SecondPercent + 1));
    } else {
      Locator = SecondPercent + 1;
    }
    FirstQuote = FindNextUnescaped(Locator, u"\"", TRUE);
    FirstPercent = FindNextUnescaped(Locator, u"%", TRUE);
  }
  return EFI_SUCCESS;
}

CHAR16 *EFIAPI ReplaceVariables(const CHAR16 *Line)
{
  if (Line == NULL) {
    return nullptr;
  }
  CHAR16 *Result = (CHAR16 *)PoolAllocCopy(StrSize(Line), Line);
  if (Result == NULL) {
    return nullptr;
  }
  EFI_STATUS Status = ReplaceEnvironmentVariables(&Result);
  if (!EFI_ERROR(Status)) {
    Status = ReplaceForVariables(&Result);
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Result);
    return nullptr;
  }
  StripUnsetVariables(Result);
  UnescapePercents(Result);
  return Result;
}

EFI_STATUS EFIAPI ExpandVariablesInPlace(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Replaced = ReplaceVariables(*CmdLine);
  if (Replaced == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolFree(*CmdLine);
  *CmdLine = Replaced;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResolveAlias(CHAR16 **Word)
{
  if (Word == NULL || *Word == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  const CHAR16 *Value = Shell != NULL ? Shell->GetAlias(*Word, nullptr) : nullptr;
  if (Value == NULL) {
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Value), Value);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolFree(*Word);
  *Word = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExpandAliasOfFirstWord(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Rest = StrStr(*CmdLine, u" ");
  if (Rest == NULL) {
    Rest = *CmdLine + StrLen(*CmdLine);
  }
  UINTN WordLength = UINTN(Rest - *CmdLine);
  CHAR16 *Word = (CHAR16 *)PoolAllocZeroed((WordLength + 1) * sizeof(CHAR16));
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Word, *CmdLine, WordLength * sizeof(CHAR16));
  if (IsCommandKnown(Word)) {
    PoolFree(Word);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ResolveAlias(&Word);
  if (EFI_ERROR(Status)) {
    PoolFree(Word);
    return Status;
  }
  UINTN NewLength = StrLen(Word) + StrLen(Rest);
  CHAR16 *NewLine = (CHAR16 *)PoolAllocZeroed((NewLength + 1) * sizeof(CHAR16));
  if (NewLine == NULL) {
    PoolFree(Word);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(NewLine, Word, StrLen(Word) * sizeof(CHAR16));
  CopyBuffer(NewLine + StrLen(Word), Rest, StrLen(Rest) * sizeof(CHAR16));
  PoolFree(Word);
  PoolFree(*CmdLine);
  *CmdLine = NewLine;
  return EFI_SUCCESS;
}

CHAR16 *EFIAPI FindPipeSeparator(const CHAR16 *Line)
{
  if (Line == NULL) {
    return nullptr;
  }
  BOOLEAN Quoted = FALSE;
  for (const CHAR16 *At = Line; *At != CHAR_NULL; At++) {
    if (IsEscapedAt(Line, At)) {
      continue;
    }
    if (*At == COMMAND_LINE_QUOTE) {
      Quoted = !Quoted;
    } else if (*At == COMMAND_LINE_PIPE && !Quoted) {
      return const_cast<CHAR16 *>(At);
    }
  }
  return nullptr;
}

BOOLEAN EFIAPI HasUnescapedPipe(const CHAR16 *Line)
{
  return FindPipeSeparator(Line) != NULL;
}

BOOLEAN EFIAPI IsScriptFlowCommand(const CHAR16 *Word)
{
  if (Word == NULL) {
    return FALSE;
  }
  for (const CHAR16 *Command : SCRIPT_FLOW_COMMANDS) {
    if (SameWordIgnoringCase(Word, Command)) {
      return TRUE;
    }
  }
  return FALSE;
}
