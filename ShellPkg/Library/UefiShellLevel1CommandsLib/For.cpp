// for and endfor: loops over a set of items or a range of numbers, with an index
// variable kept on the script's substitution list.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// Runs a script loop one pass per execution of its for line, keeping the state between passes in a
// FOR_LOOP_RECORD hung on that line's Data. The first execution checks for a matching endfor,
// builds the record from a quoted item list (in) or a numeric range (run) and enters RunPass;
// later ones go straight to RunPass, which sets the index variable on the script's substitution
// list. endfor sends the script back to the for line. When items or numbers run out, EndLoop moves
// past the endfor, removes a variable the loop created and frees the record.
constexpr UINTN LOOP_NUMBER_BUFFER_SIZE = 100;
// A run-form number token longer than this is refused.
constexpr UINTN LOOP_NUMBER_MAX_LENGTH = 6;

// Argv[0] is the command itself, so for reads the index variable at 1, in or run at 2 and the
// items or range from 3. There is no bounds check here: callers compare with WordCount first.
const CHAR16 *Word(UINTN Index)
{
  return mShellParameters->Argv[Index];
}

UINTN WordCount()
{
  return mShellParameters->Argc;
}

// A growing pool text; Text stays NULL until something is appended.
struct GROWING_TEXT {
  CHAR16 *Text;
  UINTN Size;
};

// An empty piece succeeds without allocating, so Text can still be NULL after TRUE and callers
// test it before use. On FALSE the caller frees whatever text was gathered so far.
BOOLEAN AppendText(GROWING_TEXT *Growing, const CHAR16 *Piece)
{
  if (*Piece == CHAR_NULL) {
    return TRUE;
  }
  return GrowAppendString(&Growing->Text, &Growing->Size, Piece, 0) != NULL;
}

BOOLEAN AppendQuoted(GROWING_TEXT *Growing, const CHAR16 *Item)
{
  return AppendText(Growing, u" \"") && AppendText(Growing, Item) && AppendText(Growing, u"\"");
}

BOOLEAN HasWildcard(const CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[' || *Text == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsQuotedWord(const CHAR16 *Text)
{
  // The length test keeps a lone quote, which is both first and last character, from counting as a
  // quoted word.
  const UINTN Length = StrLen(Text);
  return Length >= 2 && Text[0] == u'"' && Text[Length - 1] == u'"';
}

// One set argument: the files a pattern names, or the argument itself, each item a
// blank and a quoted text.
BOOLEAN AppendSetArgument(GROWING_TEXT *Set, const CHAR16 *Argument)
{
  if (HasWildcard(Argument)) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (!EFI_ERROR(OpenFileListForPattern(Argument, EFI_FILE_MODE_READ, &List)) && List != NULL &&
        !IsListEmpty(&List->Link)) {
      BOOLEAN Appended = TRUE;
      FOR_EACH_LINK_CHECKED(Node, &List->Link) {
        Appended = AppendQuoted(Set, BASE_CR(Node, EFI_SHELL_FILE_INFO, Link)->FullName);
        if (!Appended) {
          break;
        }
      }
      ReleaseFileList(&List);
      return Appended;
    }
    ReleaseFileList(&List);
    // A pattern that names no file stays in the set as its own text, so the loop still makes one
    // pass for it.
    return AppendQuoted(Set, Argument);
  }
  // Quotes already present serve as the item's own; a second pair would leave stray quotes in the
  // text RunPass cuts out.
  if (IsQuotedWord(Argument)) {
    return AppendText(Set, u" ") && AppendText(Set, Argument);
  }
  return AppendQuoted(Set, Argument);
}

// Accepts a percent sign and one ASCII letter: "%a" and "%Z" pass, "%1" and "%ab" do not.
BOOLEAN IsIndexVariable(const CHAR16 *Text)
{
  if (StrLen(Text) != 2 || Text[0] != u'%') {
    return FALSE;
  }
  return (Text[1] >= u'a' && Text[1] <= u'z') || (Text[1] >= u'A' && Text[1] <= u'Z');
}

// Puts the record, set text and variable name in one pool block, so a single PoolFree releases all
// three. The block is zeroed, so Step starts at 0, the mark of the in form, until ParseRange sets
// a step.
FOR_LOOP_RECORD *NewLoopRecord(const CHAR16 *SetText, const CHAR16 *Variable)
{
  const UINTN SetSize = SetText != NULL ? StrSize(SetText) : 0;
  const UINTN VariableSize = StrSize(Variable);
  auto *Loop =
      static_cast<FOR_LOOP_RECORD *>(PoolAllocZeroed(OFFSET_OF(FOR_LOOP_RECORD, SetText) + SetSize + VariableSize));
  if (Loop == NULL) {
    return nullptr;
  }
  Loop->Signature = FOR_LOOP_RECORD_SIGNATURE;
  if (SetText != NULL) {
    CopyBuffer(Loop->SetText, SetText, SetSize);
  }
  // SetSize is in bytes and includes the terminator. A set of one blank and "x" in quotes takes 10
  // bytes, so the name starts 5 characters in; without a set it starts at SetText itself.
  Loop->IndexVariable = Loop->SetText + SetSize / sizeof(CHAR16);
  CopyBuffer(Loop->IndexVariable, Variable, VariableSize);
  return Loop;
}

SHELL_STATUS SetUpInForm(SCRIPT_LINE *Line, FOR_LOOP_RECORD **Record)
{
  GROWING_TEXT Set = {nullptr, 0};
  for (UINTN Index = 3; Index < WordCount(); Index++) {
    if (!AppendSetArgument(&Set, Word(Index))) {
      if (Set.Text != NULL) {
        PoolFree(Set.Text);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  FOR_LOOP_RECORD *Loop = NewLoopRecord(Set.Text != NULL ? Set.Text : u"", Word(1));
  if (Set.Text != NULL) {
    PoolFree(Set.Text);
  }
  if (Loop == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Loop->Cursor = Loop->SetText;
  *Record = Loop;
  return SHELL_SUCCESS;
}

const CHAR16 *SkipSpaces(const CHAR16 *Text)
{
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

const CHAR16 *SkipToken(const CHAR16 *Text)
{
  while (*Text != CHAR_NULL && *Text != u' ') {
    Text++;
  }
  return Text;
}

enum class NumberRead { Ok, NotNumber, Unconvertible };

// One signed run-form number token. A token that passes the loop-number test but is not
// a number at all ("1x") is told apart, so it is refused rather than read as all ones.
NumberRead ReadLoopNumber(const CHAR16 *Token, INTN *Value)
{
  // Token is not cut at its own end but runs on to the end of the range, such as "1 3" for the
  // first number.
  if (!IsLoopNumber(Token)) {
    return NumberRead::NotNumber;
  }
  const BOOLEAN Negative = *Token == u'-';
  const CHAR16 *Digits = Negative ? Token + 1 : Token;
  UINT64 Magnitude = 0;
  if (EFI_ERROR(StringToUint64(Digits, &Magnitude, FALSE, TRUE))) {
    return NumberRead::Unconvertible;
  }
  *Value = Negative ? -(INTN)Magnitude : (INTN)Magnitude;
  return NumberRead::Ok;
}

// Reads "(start end [step])" into the record. The range text has been cut at its ')'.
// *BadToken: the token that is not a number at all, when that is the fault.
BOOLEAN ParseRange(const CHAR16 *Range, FOR_LOOP_RECORD *Loop, const CHAR16 **BadToken)
{
  *BadToken = nullptr;
  const CHAR16 *Walk = SkipSpaces(Range + 1);
  INTN Value = 0;
  NumberRead Read = ReadLoopNumber(Walk, &Value);
  if (Read != NumberRead::Ok) {
    *BadToken = Read == NumberRead::Unconvertible ? Walk : nullptr;
    return FALSE;
  }
  Loop->CurrentNumber = Value;
  Walk = SkipToken(Walk);
  // The end value is required, so "(1)" is refused here.
  if (*Walk != u' ') {
    return FALSE;
  }
  Walk = SkipSpaces(Walk);
  Read = ReadLoopNumber(Walk, &Value);
  if (Read != NumberRead::Ok) {
    *BadToken = Read == NumberRead::Unconvertible ? Walk : nullptr;
    return FALSE;
  }
  Loop->LastNumber = Value;
  // The default step points from start to end: "(1 3)" gives 1, 2, 3 and "(3 1)" gives 3, 2, 1.
  // Equal values take -1, and "(4 4)" still makes one pass because the range test includes the
  // end.
  Loop->Step = Loop->CurrentNumber >= Loop->LastNumber ? -1 : 1;
  Walk = SkipToken(Walk);
  if (*Walk == CHAR_NULL) {
    return TRUE;
  }
  Walk = SkipSpaces(Walk);
  // A blank before the parenthesis, as in "(1 9 )", leaves nothing to read, and the default step
  // stands.
  if (*Walk == CHAR_NULL) {
    return TRUE;
  }
  Read = ReadLoopNumber(Walk, &Value);
  if (Read != NumberRead::Ok) {
    *BadToken = Read == NumberRead::Unconvertible ? Walk : nullptr;
    return FALSE;
  }
  // A step of 0 would never end the loop (and 0 marks the in form).
  if (Value == 0 || *SkipToken(Walk) != CHAR_NULL) {
    return FALSE;
  }
  Loop->Step = Value;
  return TRUE;
}

// The refused token as its own text, for the message.
VOID ReportBadNumber(const CHAR16 *Token)
{
  // The token is followed by the rest of the range, so it is copied to show just the faulty part.
  // If the copy can't be allocated, the message shows the token with what follows it.
  const UINTN Length = (UINTN)(SkipToken(Token) - Token);
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    StrnCpyS(Copy, Length + 1, Token, Length);
  }
  PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"for", Copy != NULL ? Copy : Token);
  if (Copy != NULL) {
    PoolFree(Copy);
  }
}

SHELL_STATUS SetUpRunForm(SCRIPT_LINE *Line, FOR_LOOP_RECORD **Record)
{
  GROWING_TEXT Range = {nullptr, 0};
  for (UINTN Index = 3; Index < WordCount(); Index++) {
    // The closing parenthesis may stand in the last word alone: "(1 3) x" is refused here, "(1
    // 3)x" by the check of the text behind it further down.
    if (Index + 1 < WordCount() && StrStr(Word(Index), u")") != NULL) {
      if (Range.Text != NULL) {
        PoolFree(Range.Text);
      }
      return SHELL_INVALID_PARAMETER;
    }
    if ((Index > 3 && !AppendText(&Range, u" ")) || !AppendText(&Range, Word(Index))) {
      if (Range.Text != NULL) {
        PoolFree(Range.Text);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  // A single empty word appends nothing. An empty text takes its place, so that the checks and the
  // message below have a string to read.
  if (Range.Text == NULL) {
    Range.Text = static_cast<CHAR16 *>(PoolAllocZeroed(sizeof(CHAR16)));
    if (Range.Text == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  FOR_LOOP_RECORD *Loop = NewLoopRecord(nullptr, Word(1));
  if (Loop == NULL) {
    PoolFree(Range.Text);
    return SHELL_OUT_OF_RESOURCES;
  }

  SHELL_STATUS Result = SHELL_SUCCESS;
  CHAR16 *Close = StrStr(Range.Text, u")");
  BOOLEAN WellFormed = Range.Text[0] == u'(' && Close != NULL && *SkipSpaces(Close + 1) == CHAR_NULL;
  if (WellFormed) {
    *Close = CHAR_NULL;
  }
  const CHAR16 *BadToken = nullptr;
  if (!WellFormed || !ParseRange(Range.Text, Loop, &BadToken)) {
    // BadToken points into Range.Text, so it must be reported before that text is freed.
    if (BadToken != NULL) {
      ReportBadNumber(BadToken);
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle, Range.Text, Line->LineNumber);
    }
    Result = SHELL_INVALID_PARAMETER;
  }
  PoolFree(Range.Text);
  // A refused range leaves its record on the line; the script's end frees it.
  *Record = Loop;
  return Result;
}

// The end of a loop: continue after the matching endfor, drop the variable this loop
// made, free the record.
SHELL_STATUS EndLoop(SCRIPT_RECORD *Script, SCRIPT_LINE *Line, FOR_LOOP_RECORD *Loop)
{
  // Cleared first, so that the for line builds a new record when it is reached again, as an inner
  // loop is on the next pass of its outer loop.
  Line->Data = nullptr;
  const UINTN LineNumber = Line->LineNumber;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!SeekScriptTag(GetNodeAfter, u"endfor", u"for", nullptr, Script, TRUE, FALSE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndFor", u"For", LineNumber);
    Result = SHELL_DEVICE_ERROR;
  }
  // A variable that existed before the loop stays on the list. The name lies inside the record's
  // block, so the record is freed after this.
  if (Loop->OwnsSubstitution) {
    DropLoopSubstitution(Loop->IndexVariable, &Script->SubstitutionList);
  }
  PoolFree(Loop);
  return Result;
}

// Sets the index variable for one pass and returns to let the script run the body, or ends the
// loop when nothing is left. FirstPass keeps the run form from adding its step before the start
// value has been used.
SHELL_STATUS RunPass(SCRIPT_RECORD *Script, SCRIPT_LINE *Line, FOR_LOOP_RECORD *Loop, BOOLEAN FirstPass)
{
  if (Line->ResetLoop) {
    Loop->Cursor = Loop->SetText;
    FirstPass = TRUE;
    Line->ResetLoop = FALSE;
  }

  if (Loop->Step != 0) {
    if (!FirstPass) {
      Loop->CurrentNumber += Loop->Step;
    }
    CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed(LOOP_NUMBER_BUFFER_SIZE));
    if (Text == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // Tokens have at most six digits, so the value fits INT32 even one step beyond the end. The
    // size is in bytes, which leaves room for 50 characters.
    UnicodeFormat(Text, LOOP_NUMBER_BUFFER_SIZE, u"%d", (INT32)Loop->CurrentNumber);
    EFI_STATUS Status = SetLoopSubstitution(Loop->IndexVariable, Text, &Script->SubstitutionList);
    PoolFree(Text);
    if (EFI_ERROR(Status)) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // The variable already holds the new value when this test fails. "(1 10 4)" gives 1, 5 and 9;
    // then 13 is out of range and ends the loop.
    const BOOLEAN InRange =
        Loop->Step > 0 ? Loop->CurrentNumber <= Loop->LastNumber : Loop->CurrentNumber >= Loop->LastNumber;
    return InRange ? SHELL_SUCCESS : EndLoop(Script, Line, Loop);
  }

  // A run-form record refused before its step was set has Step 0 and a NULL cursor.
  if (Loop->Cursor == NULL || *Loop->Cursor == CHAR_NULL) {
    return EndLoop(Script, Line, Loop);
  }
  if (*Loop->Cursor == u' ') {
    Loop->Cursor++;
  }
  if (*Loop->Cursor == u'"') {
    Loop->Cursor++;
  }
  // With the items x and y, the copy on the first pass is x" "y" and is cut at the quote, blank,
  // quote sequence to leave x. The set itself stays unchanged, so the cursor can be put back to
  // its start.
  CHAR16 *Item = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Loop->Cursor), Loop->Cursor));
  if (Item == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Between = StrStr(Item, u"\" \"");
  if (Between != NULL) {
    *Between = CHAR_NULL;
  }
  // The last item has no separator behind it, so its closing quote is still there and is removed
  // here.
  for (UINTN Length = StrLen(Item); Length > 0 && Item[Length - 1] == u'"'; Length--) {
    Item[Length - 1] = CHAR_NULL;
  }
  EFI_STATUS Status = SetLoopSubstitution(Loop->IndexVariable, Item, &Script->SubstitutionList);
  // Steps over the item and its closing quote, to the blank before the next item or to the end of
  // the set.
  Loop->Cursor += StrLen(Item);
  if (*Loop->Cursor == u'"') {
    Loop->Cursor++;
  }
  PoolFree(Item);
  return EFI_ERROR(Status) ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

ALIAS_ENTRY *FindSubstitutionNode(const CHAR16 *Name, LIST_LINK *List)
{
  FOR_EACH_LINK_CHECKED(Node, List) {
    ALIAS_ENTRY *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
    if (StrCompare(Entry->Alias, Name) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

} // namespace

// Copies both name and value, so callers may free theirs at once. The value is copied before the
// list is touched, and a new entry is linked after all its allocations succeeded; a failure
// therefore leaves the list as it was.
EFI_STATUS EFIAPI SetLoopSubstitution(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List)
{
  CHAR16 *ValueCopy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Value), Value));
  if (ValueCopy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ALIAS_ENTRY *Entry = FindSubstitutionNode(Name, List);
  if (Entry != NULL) {
    PoolFree(Entry->CommandString);
    Entry->CommandString = ValueCopy;
    return EFI_SUCCESS;
  }
  Entry = static_cast<ALIAS_ENTRY *>(PoolAllocZeroed(sizeof(ALIAS_ENTRY)));
  CHAR16 *NameCopy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Name), Name));
  if (Entry == NULL || NameCopy == NULL) {
    if (Entry != NULL) {
      PoolFree(Entry);
    }
    if (NameCopy != NULL) {
      PoolFree(NameCopy);
    }
    PoolFree(ValueCopy);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Alias = NameCopy;
  Entry->CommandString = ValueCopy;
  InsertAtListTail(List, &Entry->Link);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI FindLoopSubstitution(const CHAR16 *Name, LIST_LINK *List)
{
  return FindSubstitutionNode(Name, List) != NULL;
}

BOOLEAN EFIAPI DropLoopSubstitution(const CHAR16 *Name, LIST_LINK *List)
{
  ALIAS_ENTRY *Entry = FindSubstitutionNode(Name, List);
  if (Entry == NULL) {
    return FALSE;
  }
  // Unlinked before the frees, so the list never points at released memory. Both strings must be
  // pool blocks of the entry's own, as SetLoopSubstitution makes them.
  UnlinkNode(&Entry->Link);
  PoolFree(Entry->Alias);
  PoolFree(Entry->CommandString);
  PoolFree(Entry);
  return TRUE;
}

BOOLEAN EFIAPI IsLoopNumber(const CHAR16 *Text)
{
  if (Text == NULL || *Text == CHAR_NULL) {
    return FALSE;
  }
  if (*Text == u'-') {
    Text++;
    if (*Text == CHAR_NULL) {
      return FALSE;
    }
  }
  if (StrLen(Text) <= LOOP_NUMBER_MAX_LENGTH) {
    return IsDecimalDigitChar(*Text);
  }
  BOOLEAN SpaceSoon = FALSE;
  // A longer text must have a blank among its first seven characters, which limits the token to
  // six: "10 2000 5" passes, "1234567 9" does not. A leading minus is not counted.
  for (UINTN Index = 0; Index <= LOOP_NUMBER_MAX_LENGTH; Index++) {
    if (Text[Index] == u' ') {
      SpaceSoon = TRUE;
      break;
    }
  }
  return SpaceSoon && IsDecimalDigitChar(*Text);
}

// MAX_UINTN stands for text that can't be converted. ReadLoopNumber calls StringToUint64 itself
// because it has to tell that case apart.
UINTN EFIAPI LoopTextToNumber(const CHAR16 *Text)
{
  UINT64 Value = 0;
  if (EFI_ERROR(StringToUint64(Text, &Value, FALSE, TRUE))) {
    return MAX_UINTN;
  }
  return (UINTN)Value;
}

SHELL_STATUS EFIAPI EndForCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (WordCount() >= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // Searching backwards, the tags swap roles: a nested endfor on the way has to be paired with its
  // own for before the match counts. The for line then runs again and finds its record in Data.
  if (!SeekScriptTag(GetNodeBefore, u"for", u"endfor", nullptr, CurrentScript(), FALSE, FALSE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"For", u"EndFor",
                    CurrentLineNumber());
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ForCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT(!EFI_ERROR(Status));
  Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"for");
    return SHELL_UNSUPPORTED;
  }
  // Four words are the least: for, the variable, in or run, and one item or range word.
  if (WordCount() <= 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_RECORD *Script = CurrentScript();
  ASSERT(Script != NULL && Script->CurrentLine != NULL);
  // Repeats the assertion as a test, since ASSERT may be compiled out.
  if (Script == NULL || Script->CurrentLine == NULL) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_LINE *Line = Script->CurrentLine;
  auto *Loop = static_cast<FOR_LOOP_RECORD *>(Line->Data);
  // A record on the line means the loop is under way, so the words are not parsed again.
  if (Loop != NULL) {
    ASSERT(Loop->Signature == FOR_LOOP_RECORD_SIGNATURE);
    return RunPass(Script, Line, Loop, FALSE);
  }

  // Looks for the endfor before anything is allocated. The script has to stay on this line, as the
  // body comes next; EndLoop makes the call that moves it.
  if (!SeekScriptTag(GetNodeAfter, u"endfor", u"for", nullptr, Script, TRUE, TRUE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndFor", u"For",
                    Line->LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  if (!IsIndexVariable(Word(1))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_INV_VAR, gShellLevel1HiiHandle, Word(1));
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result;
  if (SameWordNoCase(Word(2), u"in")) {
    Result = SetUpInForm(Line, &Loop);
  } else if (SameWordNoCase(Word(2), u"run")) {
    Result = SetUpRunForm(Line, &Loop);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle, Word(2), Line->LineNumber);
    return SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    if (Loop != NULL) {
      Line->Data = Loop;
    }
    return Result;
  }
  // Must be asked before RunPass, which puts the variable on the list and would make it look as if
  // it had been there before.
  Loop->OwnsSubstitution = !FindLoopSubstitution(Loop->IndexVariable, &Script->SubstitutionList);
  // Stored before RunPass, because an empty range ends at once: EndLoop then clears Data and frees
  // the record, and a later store would leave a dangling pointer.
  Line->Data = Loop;
  return RunPass(Script, Line, Loop, TRUE);
}
