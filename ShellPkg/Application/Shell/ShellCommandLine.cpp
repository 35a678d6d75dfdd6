// Command-line processing: one typed or script line from its raw text to the command
// that runs it, and the result kept in "lasterror".
#include "ShellCommandLine.h"
#include "ShellEnvVar.h"
#include "FileHandleWrappers.h"
#include "Redirection.h"
#include "ShellProtocol.h"
#include "ShellScript.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiLibPrint.h>

namespace {

constexpr const CHAR16 *COMMAND_FILE_EXTENSIONS = u".NSH;.EFI";
constexpr const CHAR16 *SCRIPT_EXTENSION = u".NSH";
// "0x" and at most 8 hexadecimal digits, terminated, with room to spare.
constexpr UINTN LAST_ERROR_TEXT_SIZE = 38;

// A failure of one of these aborts the running script, since the script could no longer tell which
// lines to run. Other commands may fail and the script goes on.
constexpr const CHAR16 *SCRIPT_FLOW_COMMANDS[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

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

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". Target must not be empty.
UINTN CountOccurrences(const CHAR16 *Text, const CHAR16 *Target)
{
  UINTN Count = 0;
  for (const CHAR16 *At = StrStr(Text, Target); At != NULL; At = StrStr(At + 1, Target)) {
    Count++;
  }
  return Count;
}

// Replaces every occurrence of Target not preceded by '^' in the pool line *Line by
// Value; the line is replaced by a new pool block when anything changes. The block it
// leaves is freed unless it is Kept, the caller's own.
EFI_STATUS ReplaceEveryUnescaped(CHAR16 **Line, const CHAR16 *Target, const CHAR16 *Value, const CHAR16 *Kept)
{
  // An empty target would match everywhere, and an empty line has nothing to replace.
  if (**Line == CHAR_NULL || *Target == CHAR_NULL) {
    return EFI_SUCCESS;
  }
  UINTN Count = CountOccurrences(*Line, Target);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // An upper bound: escaped occurrences are counted too.
  UINTN Size = StrSize(*Line) + Count * StrLen(Value) * sizeof(CHAR16);
  // For the line "a %x% b" and the value "long" the size is 16 + 1 * 4 * 2 = 24 bytes, while the
  // result "a long b" needs 18. The name's own characters are not subtracted.
  CHAR16 *Replaced = (CHAR16 *)PoolAllocZeroed(Size);
  if (Replaced == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = CopyWithReplacement(*Line, Replaced, Size, Target, Value, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    PoolFree(Replaced);
    return Status;
  }
  // With Kept NULL the old block is always freed. ExpandVariablesInPlace passes its caller's line,
  // which then survives the first replacement; later intermediate blocks are freed.
  if (*Line != Kept) {
    PoolFree(*Line);
  }
  *Line = Replaced;
  return EFI_SUCCESS;
}

// "%" Name "%" in a new pool block.
CHAR16 *PercentEnclosed(const CHAR16 *Name)
{
  UINTN Length = StrLen(Name);
  // Three characters more than the name: two percent signs and the terminator, which the zeroed
  // block supplies. The caller frees it.
  CHAR16 *Enclosed = (CHAR16 *)PoolAllocZeroed((Length + 3) * sizeof(CHAR16));
  if (Enclosed == NULL) {
    return nullptr;
  }
  Enclosed[0] = u'%';
  CopyBuffer(&Enclosed[1], Name, Length * sizeof(CHAR16));
  Enclosed[Length + 1] = u'%';
  return Enclosed;
}

// TRUE when "%" Name "%" occurs in Line.
BOOLEAN HoldsEnclosedName(const CHAR16 *Line, const CHAR16 *Name)
{
  // Each '%' is tried as an opening one, even if it closed the name before it: "%a%b%" holds both
  // a and b. Escapes are ignored here, as this only decides whether a replacement is worth trying.
  for (const CHAR16 *At = Line; *At != CHAR_NULL; At++) {
    if (*At != u'%') {
      continue;
    }
    const CHAR16 *Walk = At + 1;
    const CHAR16 *Want = Name;
    while (*Want != CHAR_NULL && *Walk == *Want) {
      Walk++;
      Want++;
    }
    if (*Want == CHAR_NULL && *Walk == u'%') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN HoldsPercent(const CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u'%') {
      return TRUE;
    }
  }
  return FALSE;
}

// A name enclosed in percent signs needs two of them.
BOOLEAN HoldsTwoPercents(const CHAR16 *Line)
{
  UINTN Count = 0;
  for (const CHAR16 *At = Line; *At != CHAR_NULL; At++) {
    if (*At == u'%' && ++Count == 2) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ReplaceEnvironmentVariables(CHAR16 **Line, const CHAR16 *Kept)
{
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  // Without two '%' no name can match; a name is looked up only where the line holds it.
  if (Shell == NULL || !HoldsTwoPercents(*Line)) {
    return EFI_SUCCESS;
  }
  // The names, each with its terminator, then an empty one.
  const CHAR16 *Names = Shell->GetEnv(nullptr);
  if (Names == NULL) {
    return EFI_SUCCESS;
  }
  // The line is tested again for each name, so a value that brings in "%other%" is expanded too
  // when "other" comes later in the list. On an error *Line may already be a new block, which the
  // caller has to free.
  for (const CHAR16 *Name = Names; *Name != CHAR_NULL; Name += StrLen(Name) + 1) {
    if (!HoldsEnclosedName(*Line, Name)) {
      continue;
    }
    const CHAR16 *Value = Shell->GetEnv(Name);
    if (Value == NULL) {
      continue;
    }
    CHAR16 *Target = PercentEnclosed(Name);
    if (Target == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ReplaceEveryUnescaped(Line, Target, Value, Kept);
    PoolFree(Target);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReplaceForVariables(CHAR16 **Line, const CHAR16 *Kept)
{
  // Loop variables exist only while a script runs. Elsewhere the line stays as it is.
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
    // The loop variable's text is searched for exactly as stored, with no percent signs added
    // around it.
    EFI_STATUS Status = ReplaceEveryUnescaped(Line, Entry->Alias, Entry->CommandString, Kept);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Whether the replacements would give Line back as it is: every one of them starts at a
// '%', but for a loop variable whose name has none.
BOOLEAN ReplacementsLeaveAsItIs(const CHAR16 *Line)
{
  // StripUnsetVariables and UnescapePercents also act only at a '%', so a line without one passes
  // all four steps unchanged. A new step that acts on other characters would have to be tested for
  // here.
  if (HoldsPercent(Line)) {
    return FALSE;
  }
  SCRIPT_RECORD *Script = CurrentScript();
  if (Script == NULL) {
    return TRUE;
  }
  const LIST_LINK *Head = &Script->SubstitutionList;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
    const ALIAS_ENTRY *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
    if (Entry->Alias != NULL && Entry->CommandString != NULL && !HoldsPercent(Entry->Alias)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Every ^% not itself preceded by '^' becomes a single %.
VOID UnescapePercents(CHAR16 *Line)
{
  // Works in place, as Out never runs ahead of In. "^%a ^^%b" becomes "%a ^^%b": the first caret
  // goes, while the pair before the second percent sign stays.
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
  // An empty Text counts as not found, so callers need no test of their own.
  if (Source == NULL || Text == NULL || *Text == CHAR_NULL) {
    return nullptr;
  }
  // The search restarts one character after a rejected hit. The result points into Source, so a
  // caller can cut the line there.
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
    // Only the character just before is looked at, and the first one has none. In "a^>b>c" with
    // the set ">" and the escape '^' the result is the second '>', at index 4.
    if (At > String && At[-1] == Escape) {
      continue;
    }
    for (const CHAR16 *Member = Set; *Member != CHAR_NULL; Member++) {
      if (*At == *Member) {
        return const_cast<CHAR16 *>(At);
      }
    }
  }
  // With no hit the result is the terminator and not NULL, so callers test the character it points
  // to.
  return const_cast<CHAR16 *>(At);
}

BOOLEAN EFIAPI IsValidVariableName(const CHAR16 *OpeningPercent, const CHAR16 *ClosingPercent)
{
  // The closing sign must be at least two characters on, which rules out "%%".
  if (OpeningPercent == NULL || ClosingPercent == NULL || ClosingPercent <= OpeningPercent + 1) {
    return FALSE;
  }
  const CHAR16 *First = OpeningPercent + 1;
  // A leading digit is refused, so "%1%" is no variable name while "%a1%" is one.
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
    // Both characters of "^#" are stepped over and kept; RunInternalCommand drops the caret later.
    // Quotes give no protection: a '#' between them starts a comment too.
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

// Runs after the replacements, when a "%name%" still in the line has no value, and removes it in
// place. Escaped percent signs are passed over, and a lone one ends the loop.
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
    // A quoted part that ends before the percent sign is stepped over. One still open moves the
    // search to the percent sign, so a name between quotes is removed as well: "%x%" in quotes
    // leaves just the two quotes.
    if (FirstQuote != NULL && FirstQuote < FirstPercent) {
      CHAR16 *SecondQuote = FindNextUnescaped(FirstQuote + 1, u"\"", TRUE);
      Locator = (SecondQuote != NULL && SecondQuote < FirstPercent) ? SecondQuote + 1 : FirstPercent;
    } else if (FirstQuote != NULL && FirstQuote <= SecondPercent) {
      // A quote between the two percent signs means they do not enclose a name. The search
      // restarts at the quote.
      Locator = FirstQuote;
    } else if (IsValidVariableName(FirstPercent, SecondPercent)) {
      // The tail moves down over the name with its terminator, so source and target overlap.
      // "a%x%b" becomes "ab". Locator may stay, as nothing before the name moved.
      CopyBuffer(FirstPercent, SecondPercent + 1, StrSize(SecondPercent + 1));
    } else {
      Locator = SecondPercent + 1;
    }
    FirstQuote = FindNextUnescaped(Locator, u"\"", TRUE);
    FirstPercent = FindNextUnescaped(Locator, u"%", TRUE);
  }
  return EFI_SUCCESS;
}

// Gives a new pool block that the caller frees, or NULL for a NULL line or lack of memory. The
// argument is not changed.
CHAR16 *EFIAPI ReplaceVariables(const CHAR16 *Line)
{
  if (Line == NULL) {
    return nullptr;
  }
  CHAR16 *Result = (CHAR16 *)PoolAllocCopy(StrSize(Line), Line);
  if (Result == NULL) {
    return nullptr;
  }
  EFI_STATUS Status = ReplaceEnvironmentVariables(&Result, nullptr);
  if (!EFI_ERROR(Status)) {
    Status = ReplaceForVariables(&Result, nullptr);
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Result);
    return nullptr;
  }
  // The order matters. Stripping before the replacements would delete names that have a value, and
  // unescaping before the strip would turn "^%" into a percent sign that could open a name.
  StripUnsetVariables(Result);
  UnescapePercents(Result);
  return Result;
}

EFI_STATUS EFIAPI ExpandVariablesInPlace(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The usual line without variables ends here and costs no allocation.
  if (ReplacementsLeaveAsItIs(*CmdLine)) {
    return EFI_SUCCESS;
  }
  // As ReplaceVariables gives it, without a first copy: a replacement makes a new block
  // and the caller's line stays as it was until all of them are done.
  CHAR16 *Line = *CmdLine;
  EFI_STATUS Status = ReplaceEnvironmentVariables(&Line, *CmdLine);
  if (!EFI_ERROR(Status)) {
    Status = ReplaceForVariables(&Line, *CmdLine);
  }
  if (EFI_ERROR(Status)) {
    // After a failure Line may be an intermediate block, which is freed here. The caller's own
    // line is still whole.
    if (Line != *CmdLine) {
      PoolFree(Line);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // When nothing was replaced, Line is still the caller's block and is edited directly. This is
  // allowed because no step after this point can leave it half done.
  StripUnsetVariables(Line);
  UnescapePercents(Line);
  if (Line != *CmdLine) {
    PoolFree(*CmdLine);
    *CmdLine = Line;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResolveAlias(CHAR16 **Word)
{
  if (Word == NULL || *Word == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  const CHAR16 *Value = Shell != NULL ? Shell->GetAlias(*Word, nullptr) : nullptr;
  // A word that is no alias stays as it is and counts as success.
  if (Value == NULL) {
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Value), Value);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old word is freed only once its replacement exists, so the caller owns a valid block on
  // failure too.
  PoolFree(*Word);
  *Word = Copy;
  return EFI_SUCCESS;
}

// Puts an alias's value in place of the first word: with "dir" standing for "ls", "dir fs0:"
// becomes "ls fs0:". The value is not looked up again, so an alias of an alias is resolved one
// step.
EFI_STATUS EFIAPI ExpandAliasOfFirstWord(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The word ends at the first blank, quoted or not. Rest keeps that blank, so the parts are later
  // joined without adding one.
  const CHAR16 *Rest = StrStr(*CmdLine, u" ");
  if (Rest == NULL) {
    Rest = *CmdLine + StrLen(*CmdLine);
  }
  // The word is looked up where it stands, cut off from the rest for the look-up.
  CHAR16 *const WordEnd = const_cast<CHAR16 *>(Rest);
  const CHAR16 AfterWord = *WordEnd;
  *WordEnd = CHAR_NULL;
  const BOOLEAN Known = IsCommandKnown(*CmdLine);
  *WordEnd = AfterWord;
  // A built-in command takes precedence over an alias of the same name.
  if (Known) {
    return EFI_SUCCESS;
  }
  UINTN WordLength = UINTN(Rest - *CmdLine);
  CHAR16 *Word = (CHAR16 *)PoolAllocZeroed((WordLength + 1) * sizeof(CHAR16));
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Word, *CmdLine, WordLength * sizeof(CHAR16));
  // Without an alias Word comes back unchanged, and the line is rebuilt with the same text.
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
  // The old line goes only after the new one is complete. On the failure paths above the caller
  // still has its own.
  PoolFree(*CmdLine);
  *CmdLine = NewLine;
  return EFI_SUCCESS;
}

// In echo "a|b" | more the first bar is quoted and the second is the separator. An escaped quote
// does not open or close a quotation, and an escaped bar is plain text.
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

namespace {

VOID PrintShellMessage(EFI_STRING_ID Id, const CHAR16 *Word)
{
  PrintHiiMessage(-1, -1, nullptr, Id, ShellInfoObject.ShellHiiHandle, Word);
}

// Message 8 and "lasterror" 0xE for a word that names nothing.
VOID ReportUnrecognised(const CHAR16 *Word)
{
  PrintShellMessage(STR_SHELL_NOT_FOUND, Word);
  SetLastErrorVariable(SHELL_NOT_FOUND);
}

// Message 11 with the running script's line, else message 10.
VOID PrintLineError(EFI_STATUS Status)
{
  SCRIPT_RECORD *Script = CurrentScript();
  if (Script != NULL && Script->CurrentLine != NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.ShellHiiHandle, Status,
                    Script->CurrentLine->LineNumber);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_ERROR, ShellInfoObject.ShellHiiHandle, Status);
  }
}

CHAR16 *CopyText(const CHAR16 *Text)
{
  return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
}

// A pool copy of the first Length characters of Text.
CHAR16 *CopyPrefix(const CHAR16 *Text, UINTN Length)
{
  CHAR16 *Copy = (CHAR16 *)PoolAllocZeroed((Length + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    CopyBuffer(Copy, Text, Length * sizeof(CHAR16));
  }
  return Copy;
}

BOOLEAN EndsWithIgnoringCase(const CHAR16 *Text, const CHAR16 *Ending)
{
  UINTN Length = StrLen(Text);
  UINTN EndingLength = StrLen(Ending);
  // The length test comes first, because the subtraction would wrap for a text shorter than the
  // ending.
  return Length >= EndingLength && SameWordIgnoringCase(Text + Length - EndingLength, Ending);
}

// The first word of Line (quotes stripped) in a new pool block as large as the line.
EFI_STATUS TakeFirstWord(const CHAR16 *Line, CHAR16 **Word)
{
  // A word cannot be longer than its line, so the line's size is enough. *Word is set even when no
  // word can be read, so the caller frees it in both cases.
  UINTN Size = StrSize(Line);
  *Word = (CHAR16 *)PoolAllocZeroed(Size);
  if (*Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = const_cast<CHAR16 *>(Line);
  return TakeNextWord(&Walker, Word, Size, TRUE);
}

// A "|a" separator: the pipe carries ASCII text.
BOOLEAN IsAsciiPipeMark(const CHAR16 *AfterPipe)
{
  // The 'a' must stand alone: "|a more" marks an ASCII pipe, while "|attrib" simply starts a
  // command.
  return AfterPipe[0] == u'a' && (AfterPipe[1] == u' ' || AfterPipe[1] == CHAR_NULL);
}

BOOLEAN HoldsCommentEscape(const CHAR16 *Line)
{
  for (; *Line != CHAR_NULL; Line++) {
    if (Line[0] == COMMAND_LINE_ESCAPE && Line[1] == COMMAND_LINE_COMMENT) {
      return TRUE;
    }
  }
  return FALSE;
}

// Removes every ^ that escapes a #, for the command's own words.
VOID DropCommentEscapes(CHAR16 *Line)
{
  UINTN Out = 0;
  for (UINTN In = 0; Line[In] != CHAR_NULL; In++) {
    if (Line[In] == COMMAND_LINE_ESCAPE && Line[In + 1] == COMMAND_LINE_COMMENT) {
      continue;
    }
    Line[Out++] = Line[In];
  }
  Line[Out] = CHAR_NULL;
}

// Whether a search finds the current directory; a folder that opens as a listing would
// show it needs no search.
BOOLEAN CurrentDirectoryExists(const CHAR16 *CurDir)
{
  return PathOpensAsListed(CurDir) || !EFI_ERROR(FileNameExists(CurDir));
}

// A current directory whose folder has gone is forgotten. The shell's own protocol gives
// the listed value as it is: the check changes no variable before it is done with it.
VOID CheckCurrentDirectory(VOID)
{
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  if (Shell == NULL) {
    return;
  }
  // PeekCurDir is used only while the protocol still holds this shell's own function. If that was
  // replaced, or the peek gives nothing, the protocol is asked.
  const CHAR16 *CurDir = Shell->GetCurDir == GetCurDir ? PeekCurDir() : nullptr;
  if (CurDir == NULL) {
    CurDir = Shell->GetCurDir(nullptr);
  }
  if (CurDir == NULL || CurrentDirectoryExists(CurDir)) {
    return;
  }
  // The variable and the mapping describe the same directory and are cleared together, so neither
  // is left naming a folder that has gone.
  StoreEnvVariable(u"cwd", nullptr, TRUE);
  gCurrentMapping = nullptr;
}

// Room for the first word of a line this long or shorter without pool.
constexpr UINTN kShortLineSize = 128 * sizeof(CHAR16);

// A line without pipes: its first word decides how it runs.
EFI_STATUS RunOneCommand(CHAR16 *Line, UINT64 *CommandStatus)
{
  CHAR16 Short[kShortLineSize / sizeof(CHAR16)];
  const UINTN Size = StrSize(Line);
  POOL_GUARD<CHAR16> Long;
  // A line of up to 127 characters fits the stack buffer with its terminator. A longer one uses a
  // pool block, which the guard frees on every return.
  if (Size > sizeof(Short)) {
    Long.Reset((CHAR16 *)PoolAlloc(Size));
    if (!Long) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  CHAR16 *Word = Long ? Long.Get() : Short;
  // The word is printed even when TakeNextWord fails, and neither buffer is cleared on creation,
  // so it is ended here.
  Word[0] = CHAR_NULL;
  CHAR16 *Walker = Line;
  EFI_STATUS Status = TakeNextWord(&Walker, &Word, Size, TRUE);
  if (EFI_ERROR(Status)) {
    // An unknown or unreadable word is told by the message and "lasterror", while the caller gets
    // success. A mistyped line therefore does not end a script or keep the prompt from starting.
    ReportUnrecognised(Word);
    return EFI_SUCCESS;
  }
  COMMAND_KIND Kind = ClassifyCommandWord(Word);
  switch (Kind) {
  case CommandKindInternal:
  case CommandKindScript:
  case CommandKindApplication:
    Status = RunWithRedirection(Kind, Line, Word, ShellInfoObject.NewShellParametersProtocol, CommandStatus);
    break;
  case CommandKindDriveChange:
    // Nothing is run for a drive change, so it does not go through the redirection set-up.
    Status = ChangeDrive(Word);
    break;
  default:
    ReportUnrecognised(Word);
    Status = EFI_SUCCESS;
    break;
  }
  return Status;
}

EFI_STATUS RunApplication(const CHAR16 *FullName, CHAR16 *CmdLine, UINT64 *CommandStatus)
{
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = ShellProtocol()->GetDevicePathFromFilePath(FullName);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  EFI_STATUS Status = StartApplication(&gImageHandle, DevicePath, CmdLine, nullptr, &ExitStatus);
  PoolFree(DevicePath);
  // There are two results: Status tells whether the application could be started, ExitStatus what
  // it returned. A failed start gives its code without the error bit.
  UINT64 Result = EFI_ERROR(Status) ? (Status & ~MAX_BIT) : ExitStatus;
  if (CommandStatus != NULL) {
    *CommandStatus = Result & MAX_UINT32;
  }
  // The low 32 bits are kept. On a 64-bit platform an exit with EFI_ABORTED, 0x8000000000000015,
  // is stored as 0x15.
  SetLastErrorVariable(UINT32(Result & MAX_UINT32));
  // An application that ended aborted (broken off by Ctrl-C, which it took) ends a running
  // script, as an internal command's abort does.
  if (!EFI_ERROR(Status) && ExitStatus == EFI_ABORTED && CurrentScript() != NULL) {
    return EFI_ABORTED;
  }
  return Status;
}

EFI_STATUS RunScriptCommand(CHAR16 *FullName, CHAR16 *CmdLine, EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters)
{
  CHAR16 *Qualified = MakeFullPath(FullName);
  // The found name is used when no full path can be made, so the script still runs.
  EFI_STATUS Status = RunScriptByName(Qualified != NULL ? Qualified : FullName, nullptr, CmdLine, ShellParameters);
  if (Qualified != NULL) {
    PoolFree(Qualified);
  }
  return Status;
}

// The status an internal command's line gives its caller.
EFI_STATUS InternalCommandStatus(const CHAR16 *FirstWord, SHELL_STATUS ShellStatus)
{
  // Decides what the line's caller sees. After an exit request that is the command's own code;
  // otherwise a failed flow command, or an abort inside a script, gives EFI_ABORTED. Any other
  // failure shows up in "lasterror" alone.
  if (IsExitRequested()) {
    return EFI_STATUS(ShellStatus);
  }
  if (ShellStatus != SHELL_SUCCESS && IsScriptFlowCommand(FirstWord)) {
    return EFI_ABORTED;
  }
  if (ShellStatus == SHELL_ABORTED && CurrentScript() != NULL) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

} // namespace

// Works on a copy, so the caller's text is unchanged and can be reused. Pipe stages come back
// through here one at a time. A piped line leaves *CommandStatus untouched, as its stages run
// without a status pointer.
EFI_STATUS EFIAPI RunCommandLine(CHAR16 *CmdLine, UINT64 *CommandStatus)
{
  if (CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*CmdLine == CHAR_NULL) {
    return EFI_SUCCESS;
  }
  CHAR16 *Line = CopyText(CmdLine);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TrimBlanks(&Line);
  // Cut before the expansion, so in a line without pipes a '#' that comes from a variable's value
  // does not start a comment.
  CutLineComment(Line);
  // The cut can leave blanks behind: "ls # list" becomes "ls ". A line that held only a comment is
  // empty now and is skipped with success.
  TrimBlanks(&Line);
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Line != CHAR_NULL) {
    Status = ExpandCommandLine(&Line);
    if (!EFI_ERROR(Status)) {
      if (HasUnescapedPipe(Line)) {
        Status = RunPipedLine(Line);
      } else {
        Status = RunOneCommand(Line, CommandStatus);
        // A command may have removed the folder it ran in. Piped lines get this check from their
        // stages.
        CheckCurrentDirectory();
      }
    }
  }
  PoolFree(Line);
  return Status;
}

EFI_STATUS EFIAPI ExpandCommandLine(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TrimBlanks(CmdLine);
  // The alias comes before the variables, so a "%name%" in an alias's value is expanded, while a
  // first word written as a variable is not looked up as an alias.
  EFI_STATUS Status = ExpandAliasOfFirstWord(CmdLine);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TrimBlanks(CmdLine);
  Status = ExpandVariablesInPlace(CmdLine);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A replaced or stripped variable can leave blanks at either end, so the line is trimmed after
  // each step that may change it.
  TrimBlanks(CmdLine);
  // A cheap test that avoids the word-by-word search for most lines. Should the rewrite run out of
  // memory, the line goes on as typed.
  if (StrStr(*CmdLine, u"?") != NULL) {
    RewriteHelpRequest(CmdLine);
  }
  TrimBlanks(CmdLine);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RewriteHelpRequest(CHAR16 **CmdLine)
{
  if (CmdLine == NULL || *CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = StrSize(*CmdLine);
  CHAR16 *Word = (CHAR16 *)PoolAllocZeroed(Size);
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Requested = FALSE;
  // Words are read until one starts with "-?", wherever it stands. A word that cannot be read ends
  // the search, and the line then counts as no request.
  for (CHAR16 *Walker = *CmdLine; Walker != NULL && *Walker != CHAR_NULL && !Requested;) {
    ZeroBuffer(Word, Size);
    if (EFI_ERROR(TakeNextWord(&Walker, &Word, Size, TRUE))) {
      break;
    }
    Requested = Word[0] == u'-' && Word[1] == u'?';
  }
  PoolFree(Word);
  if (!Requested) {
    return EFI_SUCCESS;
  }
  constexpr CHAR16 HELP_PREFIX[] = u"help ";
  UINTN PrefixLength = ARRAY_SIZE(HELP_PREFIX) - 1;
  // Size already includes the terminator, so the prefix is counted without one. For "ls -?" that
  // is 10 + 12 = 22 bytes, exactly what "help ls -?" takes.
  CHAR16 *NewLine = (CHAR16 *)PoolAllocZeroed(PrefixLength * sizeof(CHAR16) + Size);
  if (NewLine == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(NewLine, HELP_PREFIX, PrefixLength * sizeof(CHAR16));
  CopyBuffer(NewLine + PrefixLength, *CmdLine, Size);
  PoolFree(*CmdLine);
  *CmdLine = NewLine;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckPipeStage(CHAR16 *Line)
{
  CHAR16 *Separator = FindPipeSeparator(Line);
  // The stage is cut out as a copy, since expanding it would change the line that is to be run
  // afterwards.
  CHAR16 *Stage = Separator != NULL ? CopyPrefix(Line, UINTN(Separator - Line)) : CopyText(Line);
  if (Stage == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Expanded the same way as when it runs, so an alias in a stage is judged by what it stands for.
  EFI_STATUS Status = ExpandCommandLine(&Stage);
  CHAR16 *Word = nullptr;
  if (!EFI_ERROR(Status) && *Stage != CHAR_NULL) {
    Status = TakeFirstWord(Stage, &Word);
    // Without memory there is no Word to look at. For any other result the block exists and was
    // zeroed, so its first character can be tested.
    if (Status != EFI_OUT_OF_RESOURCES) {
      // An empty or unreadable stage is refused when the pipe runs.
      Status = EFI_SUCCESS;
      if (Word[0] != CHAR_NULL && ClassifyCommandWord(Word) == CommandKindUnrecognised) {
        ReportUnrecognised(Word);
        Status = EFI_NOT_FOUND;
      }
    }
  }
  if (Word != NULL) {
    PoolFree(Word);
  }
  PoolFree(Stage);
  return Status;
}

// Checks the stages that stand before a pipe. The text after the last one is judged when it runs.
EFI_STATUS EFIAPI VerifyPipeStages(CHAR16 *Line)
{
  for (CHAR16 *Rest = Line; HasUnescapedPipe(Rest);) {
    EFI_STATUS Status = CheckPipeStage(Rest);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The loop condition has just found a separator here, so the result is not NULL.
    Rest = FindPipeSeparator(Rest) + 1;
    // The mark is skipped, or the 'a' would be taken for the next stage's command.
    if (IsAsciiPipeMark(Rest)) {
      Rest++;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunPipedLine(CHAR16 *Line)
{
  // Checked first, so an unknown command in a later checked stage is reported before the first
  // stage has had any effect. The check prints its own message, so the status is returned without
  // another.
  EFI_STATUS Status = VerifyPipeStages(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LIST_LINK *Splits = &ShellInfoObject.SplitList.Link;
  // A first node means this line runs inside a pipe stage already. In "a | b | c" the right side
  // "b | c" comes here with the output of "a" as its input.
  SPLIT_LIST *Head = IsListEmpty(Splits) ? nullptr : BASE_CR(GetFirstNode(Splits), SPLIT_LIST, Link);
  Status = RunPipeStages(Line, Head != NULL ? Head->SplitInput : nullptr, Head != NULL ? Head->SplitStdOut : nullptr);
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_INVALID_SPLIT, ShellInfoObject.ShellHiiHandle, Line);
  }
  return Status;
}

EFI_STATUS EFIAPI RunPipeStages(CHAR16 *Line, SHELL_FILE_HANDLE Input, SHELL_FILE_HANDLE Output)
{
  CHAR16 *Separator = FindPipeSeparator(Line);
  // Output is set while a left stage runs, so a pipe inside a left stage is refused. Once the
  // right stage runs the field is NULL and a further pipe is allowed.
  if (Output != NULL || Separator == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *AfterPipe = Separator + 1;
  BOOLEAN Unicode = !IsAsciiPipeMark(AfterPipe);
  CHAR16 *Left = CopyPrefix(Line, UINTN(Separator - Line));
  CHAR16 *Right = CopyText(Unicode ? AfterPipe : AfterPipe + 1);
  // Each step below runs only if the one before succeeded, so a failure falls through to the
  // shared clean-up, with the blocks not yet made still NULL.
  EFI_STATUS Status = (Left == NULL || Right == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (!EFI_ERROR(Status)) {
    TrimBlanks(&Left);
    TrimBlanks(&Right);
    Status = (*Left == CHAR_NULL || *Right == CHAR_NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  SPLIT_LIST *Split = nullptr;
  if (!EFI_ERROR(Status)) {
    Split = (SPLIT_LIST *)PoolAllocZeroed(sizeof(SPLIT_LIST));
    Status = Split == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    Split->SplitInput = Input;
    Split->SplitStdOut = reinterpret_cast<SHELL_FILE_HANDLE>(CreateMemFile(Unicode));
    Status = Split->SplitStdOut == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
    // Linked only once the memory file exists, and at the head, because RunPipedLine takes the
    // first node as the innermost active pair.
    InsertAtListHead(&ShellInfoObject.SplitList.Link, &Split->Link);
    Status = RunCommandLine(Left, nullptr);
    // The left stage's output is the right stage's input.
    Split->SplitInput = Split->SplitStdOut;
    Split->SplitStdOut = nullptr;
    // Writing left the position at the end of the file. Without going back to 0 the right stage
    // would read nothing.
    Shell->SetFilePosition(Split->SplitInput, 0);
    // A left stage that ended the script or the shell leaves the right one unrun.
    if (!EFI_ERROR(Status) && !IsExitRequested() && !ShellCommandGetScriptExit()) {
      Status = RunCommandLine(Right, nullptr);
    }
    // Pairs nested in the stages must have taken themselves off again. A different first node
    // would mean that one is still linked.
    ASSERT(GetFirstNode(&ShellInfoObject.SplitList.Link) == &Split->Link);
    UnlinkNode(&Split->Link);
    // Closed here whether or not the right stage ran. Input is not closed, as it belongs to the
    // enclosing pair.
    Shell->CloseFile(Split->SplitInput);
  }
  VOID *Blocks[] = {Split, Left, Right};
  for (VOID *Block : Blocks) {
    if (Block != NULL) {
      PoolFree(Block);
    }
  }
  return Status;
}

COMMAND_KIND EFIAPI ClassifyCommandWord(const CHAR16 *Word)
{
  if (Word == NULL || *Word == CHAR_NULL) {
    return CommandKindUnrecognised;
  }
  // The order sets the precedence: a built-in command hides a file of the same name, and files are
  // searched for last.
  if (IsCommandKnown(Word)) {
    return CommandKindInternal;
  }
  UINTN Length = StrLen(Word);
  if (Word[Length - 1] == u':') {
    // The first colon must also be the last character: "fs0:" is a drive change, "a:b:" is not
    // recognised.
    BOOLEAN OneColonAtEnd = StrStr(Word, u":") == &Word[Length - 1];
    return (OneColonAtEnd && StrStr(Word, u" ") == NULL) ? CommandKindDriveChange : CommandKindUnrecognised;
  }
  CHAR16 *Found = FindFileWithExtensions(Word, COMMAND_FILE_EXTENSIONS);
  if (Found == NULL) {
    return CommandKindUnrecognised;
  }
  // Five characters are the least with something before ".NSH". Whatever else was found is run as
  // an application.
  COMMAND_KIND Kind =
      EndsWithIgnoringCase(Found, SCRIPT_EXTENSION) && StrLen(Found) >= 5 ? CommandKindScript : CommandKindApplication;
  PoolFree(Found);
  return Kind;
}

EFI_STATUS EFIAPI ChangeDrive(const CHAR16 *Word)
{
  ASSERT(Word != NULL && StrLen(Word) > 0 && Word[StrLen(Word) - 1] == u':' && StrStr(Word, u" ") == NULL);
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  // With just the drive name, the drive's own remembered directory becomes current again.
  EFI_STATUS Status = Shell->SetCurDir(nullptr, Word);
  if (EFI_ERROR(Status)) {
    PrintShellMessage(STR_SHELL_INVALID_MAPPING, Word);
    return Status;
  }
  // The drive's directory may have gone since it was left: the drive's root is taken.
  const CHAR16 *CurDir = Shell->GetCurDir(nullptr);
  if (CurDir != NULL && !CurrentDirectoryExists(CurDir)) {
    // "fs0:" becomes "fs0:\". The new text belongs to this function and is freed after the call.
    CHAR16 *Root = AppendFormat(nullptr, u"%s\\", Word);
    if (Root == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = Shell->SetCurDir(nullptr, Root);
    PoolFree(Root);
  }
  return Status;
}

EFI_STATUS EFIAPI RunWithRedirection(COMMAND_KIND Kind, CHAR16 *CmdLine, CHAR16 *FirstWord,
                                     EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, UINT64 *CommandStatus)
{
  SHELL_FILE_HANDLE OldStdIn = nullptr;
  SHELL_FILE_HANDLE OldStdOut = nullptr;
  SHELL_FILE_HANDLE OldStdErr = nullptr;
  SAVED_CONSOLES Saved = {};
  // Starts from the caller's value, so a kind of command that sets no result hands it back
  // unchanged.
  UINT64 Result = CommandStatus != NULL ? *CommandStatus : 0;
  // Lines can nest, as when a script runs further lines. The enclosing line's noted failure is put
  // by and later set back, so that each line answers for its own output alone.
  const EFI_STATUS Enclosing = SwapFailedOutputWrite(EFI_SUCCESS);
  EFI_STATUS Status = SetupRedirection(ShellParameters, CmdLine, &OldStdIn, &OldStdOut, &OldStdErr, &Saved);
  if (!EFI_ERROR(Status)) {
    // Cutting the line at its first operator leaves the blank before it: "ls > f" is now "ls ".
    TrimBlanks(&CmdLine);
    Status = RunClassifiedCommand(Kind, CmdLine, FirstWord, ShellParameters, &Result);
  }
  if (EFI_ERROR(Status)) {
    PrintLineError(Status);
  }
  const EFI_STATUS Lost = SwapFailedOutputWrite(Enclosing);
  // Also reached when the set-up failed, to undo whatever part of it was done.
  RestoreRedirection(ShellParameters, &OldStdIn, &OldStdOut, &OldStdErr, &Saved);
  // A failure the command reported itself stays; the lost write counts only when there is no
  // other.
  if (!EFI_ERROR(Status) && EFI_ERROR(Lost) && Result == 0) {
    // A command that succeeded although its output target could not take it all (a full
    // or failing volume) fails the line, reported on the console once it is back.
    PrintLineError(Lost);
    SetLastErrorVariable(UINT32(Lost & MAX_UINT32));
    Result = Lost;
    Status = Lost;
  }
  if (CommandStatus != NULL) {
    *CommandStatus = Result;
  }
  return Status;
}

EFI_STATUS EFIAPI RunClassifiedCommand(COMMAND_KIND Kind, CHAR16 *CmdLine, CHAR16 *FirstWord,
                                       EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, UINT64 *CommandStatus)
{
  if (Kind == CommandKindInternal) {
    return RunInternalCommand(CmdLine, FirstWord, ShellParameters, CommandStatus);
  }
  if (Kind != CommandKindScript && Kind != CommandKindApplication) {
    return EFI_SUCCESS;
  }
  // A word with a colon that names an existing file is taken as it stands. Anything else goes
  // through the search, which may add an extension.
  CHAR16 *FullName = (StrStr(FirstWord, u":") != NULL && !EFI_ERROR(IsPlainFile(FirstWord)))
                         ? CopyText(FirstWord)
                         : FindFileWithExtensions(FirstWord, COMMAND_FILE_EXTENSIONS);
  // The search can also turn up a folder, which cannot be run. Like a missing file it is reported
  // as unrecognised, with success for the caller.
  if (FullName == NULL || !EFI_ERROR(IsDirectoryPath(FullName))) {
    ReportUnrecognised(FirstWord);
    if (FullName != NULL) {
      PoolFree(FullName);
    }
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Kind == CommandKindApplication ? RunApplication(FullName, CmdLine, CommandStatus)
                                                     : RunScriptCommand(FullName, CmdLine, ShellParameters);
  PoolFree(FullName);
  return Status;
}

EFI_STATUS EFIAPI RunInternalCommand(CHAR16 *CmdLine, CHAR16 *FirstWord, EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                     UINT64 *CommandStatus)
{
  // Only a line with an escaped '#' changes when its escapes go.
  CHAR16 *Line = HoldsCommentEscape(CmdLine) ? CopyText(CmdLine) : CmdLine;
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // When nothing has to change, Line is the caller's own text. This comparison therefore also
  // decides whether there is a copy to free at the end.
  if (Line != CmdLine) {
    DropCommentEscapes(Line);
  }
  CHAR16 **OldArgv = nullptr;
  UINTN OldArgc = 0;
  EFI_STATUS Status = SwapArgv(ShellParameters, Line, CommandKindInternal, &OldArgv, &OldArgc);
  if (!EFI_ERROR(Status)) {
    SHELL_STATUS ShellStatus = SHELL_SUCCESS;
    BOOLEAN CanAffectLastError = TRUE;
    Status = DispatchCommand(FirstWord, &ShellStatus, &CanAffectLastError);
    if (!EFI_ERROR(Status)) {
      // The caller's result carries the top bit as EFI errors do, while "lasterror" gets the bare
      // code. On a 64-bit platform 0xE becomes 0x800000000000000E here and stays 0xE there.
      if (CommandStatus != NULL) {
        *CommandStatus = ShellStatus == SHELL_SUCCESS ? 0 : (UINT64(ShellStatus) | MAX_BIT);
      }
      // DispatchCommand can clear the flag, and "lasterror" then keeps the value of an earlier
      // command.
      if (CanAffectLastError) {
        SetLastErrorVariable(UINT32(ShellStatus));
      }
      Status = InternalCommandStatus(FirstWord, ShellStatus);
    }
  }
  // Runs after a failed swap as well, and before Line is freed, so the parameters do not outlive
  // the text they were made from.
  RestoreArgv(ShellParameters, &OldArgv, &OldArgc);
  // Inside a script an ordinary command's failure is turned into success, so the script goes on
  // with its next line. Flow commands and an abort keep their status and can end it.
  if (CurrentScript() != NULL && !IsScriptFlowCommand(FirstWord) && Status != EFI_ABORTED) {
    Status = EFI_SUCCESS;
  }
  if (Line != CmdLine) {
    PoolFree(Line);
  }
  return Status;
}

namespace {

// Whether the shell's list and the variable store both hold Text as the volatile variable
// Name already, so that storing it again would change nothing.
BOOLEAN HoldsVolatileText(const CHAR16 *Name, const CHAR16 *Text)
{
  UINT32 Attributes = 0;
  const CHAR16 *Listed = PeekEnvListEntry(Name, &Attributes);
  // The attributes must be exactly boot-service access. A variable of that name stored as
  // non-volatile does not count as equal and is written again.
  if (Listed == NULL || Attributes != EFI_VARIABLE_BOOTSERVICE_ACCESS || StrCompare(Listed, Text) != 0) {
    return FALSE;
  }
  CHAR16 Stored[LAST_ERROR_TEXT_SIZE / sizeof(CHAR16)] = {};
  UINTN Size = sizeof(Stored);
  Attributes = 0;
  // The buffer holds 19 characters. A longer stored value makes the read fail, which counts as
  // different and leads to a fresh store.
  if (EFI_ERROR(gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, &Attributes, &Size, Stored))) {
    return FALSE;
  }
  // The store holds the text without its terminator, so the sizes are compared by length: "0xE"
  // takes 6 bytes.
  const UINTN TextSize = StrLen(Text) * sizeof(CHAR16);
  return (BOOLEAN)(Attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS && Size == TextSize &&
                   CompareBuffer(Stored, Text, TextSize) == 0);
}

VOID StoreLastErrorText(const CHAR16 *Name, const CHAR16 *Text)
{
  if (!HoldsVolatileText(Name, Text)) {
    StoreEnvVariable(Name, Text, TRUE);
  }
}

} // namespace

EFI_STATUS EFIAPI SetLastErrorVariable(UINT32 Code)
{
  CHAR16 Text[LAST_ERROR_TEXT_SIZE / sizeof(CHAR16)] = {};
  // The L form reads a 64-bit argument, so the 32-bit code is widened to match. The longest text
  // is 10 characters and the terminator, well within the 19 available.
  UnicodeFormat(Text, sizeof(Text), u"0x%Lx", UINT64(Code));
  if (IsDebugCodeEnabled()) {
    StoreLastErrorText(u"debuglasterror", Text);
  }
  StoreLastErrorText(u"lasterror", Text);
  return EFI_SUCCESS;
}
