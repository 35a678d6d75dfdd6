// if, else and endif: conditional blocks of a script, and the expression evaluator.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>

namespace {

// Each command refuses to run outside a script and checks that its block is paired before it acts.
// IfCommandMain splits its words at "and", "or" and "then" with FindConditionEnd, and
// EvaluateCondition folds one condition at a time into a running result, trying it as a boolean
// function and then as a three-word comparison. A false result makes SkipWhenFalse move the
// script's current line past the matching "else" or "endif"; a true one leaves it alone, so the
// branch runs on until its "else" jumps to the end. Word indexes refer to the shared
// mShellParameters, and End indexes are inclusive.
struct OPERATOR_WORD {
  const CHAR16 *Word;
  BIN_OPERATOR_TYPE Operator;
};

// In the order the operator word is tested.
constexpr OPERATOR_WORD mOperatorWords[] = {
    {u"gt", OperatorGreaterThan},
    {u"lt", OperatorLessThan},
    {u"eq", OperatorEqual},
    {u"ne", OperatorNotEqual},
    {u"ge", OperatorGreaterOrEqual},
    {u"le", OperatorLessOrEqual},
    {u"==", OperatorEqual},
    {u"ugt", OperatorUnsignedGreaterThan},
    {u"ult", OperatorUnsignedLessThan},
    {u"uge", OperatorUnsignedGreaterOrEqual},
    {u"ule", OperatorUnsignedLessOrEqual},
};

// TopBits is ORed into the number given in parentheses. The values in the table set only bits
// above the low 32.
struct MAP_FUNCTION {
  const CHAR16 *Name;
  UINT64 TopBits;
};

constexpr MAP_FUNCTION mMapFunctions[] = {
    {u"efierror", 0x8000000000000000ULL},
    {u"pierror", 0xA000000000000000ULL},
    {u"oemerror", 0xC000000000000000ULL},
};

// A size in bytes, not characters: 40 bytes hold 20 CHAR16, and the longest text, "0x" with eight
// digits and a terminator, needs 11.
constexpr UINTN MAP_OPERAND_BUFFER_SIZE = 40;

// Index is not checked against Argc, so a caller must stay below WordCount(). Index 0 is the
// command's own name, which is why scans start at 1.
const CHAR16 *Word(UINTN Index)
{
  return mShellParameters->Argv[Index];
}

UINTN WordCount()
{
  return mShellParameters->Argc;
}

// The text of a "(...)" argument that fills the rest of a word, as a pool copy; NULL
// when the text is not of that form or memory runs out.
CHAR16 *CopyParenthesised(const CHAR16 *Text)
{
  // StrLen leaves out the terminator, so a buffer of Length characters has room for the Length - 2
  // inner ones and a terminator. "(12)" has Length 4 and yields "12"; "()" yields an empty string.
  const UINTN Length = StrLen(Text);
  // The length is tested first: for an empty text, Length - 1 would wrap and index far outside it.
  if (Length < 2 || Text[0] != u'(' || Text[Length - 1] != u')') {
    return nullptr;
  }
  CHAR16 *Inner = static_cast<CHAR16 *>(PoolAllocZeroed(Length * sizeof(CHAR16)));
  if (Inner != NULL) {
    StrnCpyS(Inner, Length, Text + 1, Length - 2);
  }
  return Inner;
}

// A pool copy of the text between "(" and the first ")" after it; NULL when missing.
CHAR16 *CopyMapArgument(const CHAR16 *Text)
{
  if (*Text != u'(') {
    return nullptr;
  }
  const CHAR16 *Close = Text + 1;
  while (*Close != CHAR_NULL && *Close != u')') {
    Close++;
  }
  if (*Close != u')') {
    return nullptr;
  }
  // For "(8)" Close is at index 2, so Length is 2 - 0 - 1 = 1; the buffer takes one character more
  // for the terminator.
  const UINTN Length = (UINTN)(Close - Text - 1);
  CHAR16 *Inner = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Inner != NULL) {
    StrnCpyS(Inner, Length + 1, Text + 1, Length);
  }
  return Inner;
}

// Plain means that the word names no map function and the caller copies it itself. Mapped still
// allows a NULL operand, when its text buffer could not be allocated, so a caller must test the
// pointer as well as the kind.
enum class OperandKind { Plain, Mapped, Malformed };

// An operand from one word: a map function's value text, or a copy of the word. A
// malformed map function prints its message and leaves *Operand NULL.
OperandKind ReadMapOperand(const CHAR16 *Text, CHAR16 **Operand)
{
  *Operand = nullptr;
  for (const MAP_FUNCTION &Function : mMapFunctions) {
    const CHAR16 *Rest = Text;
    BOOLEAN Match = FALSE;
    if (EFI_ERROR(NextWordIs(&Rest, Function.Name, &Match)) || !Match) {
      continue;
    }
    CHAR16 *Inner = CopyMapArgument(Rest);
    // Inner is NULL for a missing parenthesis but set for a text that is no number, so it is freed
    // only when present.
    if (Inner == NULL || !IsValidNumber(Inner, FALSE, FALSE)) {
      if (Inner != NULL) {
        PoolFree(Inner);
      }
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, Function.Name);
      return OperandKind::Malformed;
    }
    // efierror(8) gives 0x8000000000000008 here. The cast to UINT32 below leaves 8, so the operand
    // reads "0x8", the same as for pierror(8).
    const UINT64 Value = (UINT64)StringToUintn(Inner) | Function.TopBits;
    PoolFree(Inner);
    *Operand = static_cast<CHAR16 *>(PoolAllocZeroed(MAP_OPERAND_BUFFER_SIZE));
    if (*Operand != NULL) {
      // The shell keeps results as their low 32 bits; the operand is written alike.
      UnicodeFormat(*Operand, MAP_OPERAND_BUFFER_SIZE, u"0x%x", (UINT32)Value);
    }
    return OperandKind::Mapped;
  }
  return OperandKind::Plain;
}

// StrSize counts bytes and includes the terminator, so the copy is a complete string. The caller
// frees it.
CHAR16 *CopyWord(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// A boolean function of one word. *Handled: the word named a function; *Value its value.
EFI_STATUS EvaluateBooleanFunction(UINTN Start, UINTN End, BOOLEAN *Handled, BOOLEAN *Value)
{
  const CHAR16 *Text = Word(Start);
  BOOLEAN Match = FALSE;
  *Handled = TRUE;
  *Value = FALSE;

  const CHAR16 *Rest = Text;
  // The name is matched as a prefix, so Rest then holds what follows it, such as "(12)" for
  // "isint(12)".
  if (!EFI_ERROR(NextWordIs(&Rest, u"isint", &Match)) && Match) {
    CHAR16 *Inner = CopyParenthesised(Rest);
    // A matched name commits the word to the function: a bare "isint" is reported here, not passed
    // on as the left operand of a comparison.
    if (Inner == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, u"isint");
      return EFI_INVALID_PARAMETER;
    }
    *Value = IsValidNumber(Inner, FALSE, FALSE);
    PoolFree(Inner);
    return EFI_SUCCESS;
  }

  Rest = Text;
  // "exists" is tried before "exist", its own prefix. The other way round, "exists(x)" would match
  // "exist" and leave "s(x)", which is not in parentheses.
  BOOLEAN Exists = !EFI_ERROR(NextWordIs(&Rest, u"exists", &Match)) && Match;
  if (!Exists) {
    Rest = Text;
    Exists = !EFI_ERROR(NextWordIs(&Rest, u"exist", &Match)) && Match;
  }
  if (Exists) {
    CHAR16 *Inner = CopyParenthesised(Rest);
    if (Inner != NULL) {
      *Value = !EFI_ERROR(FileNameExists(Inner));
      PoolFree(Inner);
      return EFI_SUCCESS;
    }
    // The form with a blank needs the bare function name and exactly one word after it. End is
    // inclusive, so two words mean End == Start + 1; "exist a b" goes on to the message.
    if (*Rest == CHAR_NULL && End == Start + 1) {
      *Value = !EFI_ERROR(FileNameExists(Word(Start + 1)));
      return EFI_SUCCESS;
    }
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, u"exist(s)");
    return EFI_INVALID_PARAMETER;
  }

  Rest = Text;
  if (!EFI_ERROR(NextWordIs(&Rest, u"available", &Match)) && Match) {
    CHAR16 *Inner = CopyParenthesised(Rest);
    if (Inner == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, u"available");
      return EFI_INVALID_PARAMETER;
    }
    *Value = !EFI_ERROR(IsFileReachable(Inner));
    PoolFree(Inner);
    return EFI_SUCCESS;
  }

  Rest = Text;
  if (!EFI_ERROR(NextWordIs(&Rest, u"profile", &Match)) && Match) {
    CHAR16 *Inner = CopyParenthesised(Rest);
    if (Inner == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, u"profile");
      return EFI_INVALID_PARAMETER;
    }
    *Value = ProfileIsListed(Inner);
    PoolFree(Inner);
    return EFI_SUCCESS;
  }

  *Handled = FALSE;
  // Success with *Handled FALSE sends EvaluateCondition on to EvaluateComparison.
  return EFI_SUCCESS;
}

// A comparison of the three words from Start: left operand, operator, right operand.
EFI_STATUS EvaluateComparison(UINTN Start, UINTN End, BOOLEAN IgnoreCase, BOOLEAN StringsOnly, BOOLEAN *Value)
{
  *Value = FALSE;
  // Three words give End == Start + 2. Anything shorter stops here, so the reads of Word(Start +
  // 1) and Word(Start + 2) below stay inside the condition.
  if (Start + 1 >= End) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, Word(Start));
    return EFI_INVALID_PARAMETER;
  }
  // From here on errors are collected, not returned at once. One condition can print two messages,
  // as "a b x y" does for its extra word and its missing operator, and both operands are freed in
  // one place.
  EFI_STATUS Status = EFI_SUCCESS;

  CHAR16 *Left = nullptr;
  OperandKind Kind = ReadMapOperand(Word(Start), &Left);
  if (Kind == OperandKind::Malformed) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Kind == OperandKind::Plain) {
    // End - Start is 2 for three words. From 3 upwards Left stays NULL, which also keeps the
    // comparison below from running.
    if (End - Start < 3) {
      Left = CopyWord(Word(Start));
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER, gShellLevel1HiiHandle, Word(Start + 2));
      Status = EFI_INVALID_PARAMETER;
    }
  }

  BIN_OPERATOR_TYPE Operator = OperatorMax;
  for (const OPERATOR_WORD &Entry : mOperatorWords) {
    // The match is by prefix, so "gte" is taken as "gt". No operator word begins with another, so
    // the order of the table does not decide the result.
    const CHAR16 *Rest = Word(Start + 1);
    BOOLEAN Match = FALSE;
    if (!EFI_ERROR(NextWordIs(&Rest, Entry.Word, &Match)) && Match) {
      Operator = Entry.Operator;
      break;
    }
  }
  if (Operator == OperatorMax) {
    PrintHiiMessage(-1, -1, nullptr, STR_OPERATOR_MISSING, gShellLevel1HiiHandle, Word(Start + 1));
    Status = EFI_INVALID_PARAMETER;
  }

  CHAR16 *Right = nullptr;
  Kind = ReadMapOperand(Word(Start + 2), &Right);
  if (Kind == OperandKind::Malformed) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Kind == OperandKind::Plain) {
    Right = CopyWord(Word(Start + 2));
  }

  // Each error above leaves an operand NULL or Operator at OperatorMax, so the comparison runs
  // only on three well-formed parts.
  if (Left != NULL && Right != NULL && Operator != OperatorMax) {
    *Value = CompareOperands(Left, Right, Operator, IgnoreCase, StringsOnly);
  } else if (!EFI_ERROR(Status)) {
    // Every part was well formed: only memory was missing.
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (Left != NULL) {
    PoolFree(Left);
  }
  if (Right != NULL) {
    PoolFree(Right);
  }
  return Status;
}

// Turns the sign of a string comparison into the operator's answer. Text has no signed reading, so
// an unsigned operator shares the rule of its signed partner.
BOOLEAN OrderSatisfies(INTN Order, BIN_OPERATOR_TYPE Operator)
{
  switch (Operator) {
  case OperatorGreaterThan:
  case OperatorUnsignedGreaterThan:
    return Order > 0;
  case OperatorLessThan:
  case OperatorUnsignedLessThan:
    return Order < 0;
  case OperatorEqual:
    return Order == 0;
  case OperatorNotEqual:
    return Order != 0;
  case OperatorGreaterOrEqual:
  case OperatorUnsignedGreaterOrEqual:
    return Order >= 0;
  case OperatorLessOrEqual:
  case OperatorUnsignedLessOrEqual:
    return Order <= 0;
  default:
    ASSERT(FALSE);
    return FALSE;
  }
}

// A number operand: an optional '-', then number text.
BOOLEAN IsSignedNumber(const CHAR16 *Text)
{
  if (*Text == u'-') {
    Text++;
  }
  return IsValidNumber(Text, FALSE, FALSE);
}

// Expects text that IsSignedNumber accepted. The negation wraps in UINT64, so "-1" becomes
// 0xFFFFFFFFFFFFFFFF, which CompareNumbers can read as -1 or as the largest unsigned value.
UINT64 SignedNumberValue(const CHAR16 *Text)
{
  if (*Text == u'-') {
    return (UINT64)0 - (UINT64)StringToUintn(Text + 1);
  }
  return (UINT64)StringToUintn(Text);
}

// The operator decides how the same 64 bits are read: "-1 lt 2" is true, while "-1 ult 2" compares
// 0xFFFFFFFFFFFFFFFF with 2 and is false. Equality needs no such choice, since equal bits are
// equal in both readings.
BOOLEAN CompareNumbers(UINT64 Left, UINT64 Right, BIN_OPERATOR_TYPE Operator)
{
  const INT64 SignedLeft = (INT64)Left;
  const INT64 SignedRight = (INT64)Right;
  switch (Operator) {
  case OperatorGreaterThan:
    return SignedLeft > SignedRight;
  case OperatorLessThan:
    return SignedLeft < SignedRight;
  case OperatorGreaterOrEqual:
    return SignedLeft >= SignedRight;
  case OperatorLessOrEqual:
    return SignedLeft <= SignedRight;
  case OperatorUnsignedGreaterThan:
    return Left > Right;
  case OperatorUnsignedLessThan:
    return Left < Right;
  case OperatorUnsignedGreaterOrEqual:
    return Left >= Right;
  case OperatorUnsignedLessOrEqual:
    return Left <= Right;
  case OperatorEqual:
    return Left == Right;
  case OperatorNotEqual:
    return Left != Right;
  default:
    ASSERT(FALSE);
    return FALSE;
  }
}

// Whether every condition from word Start up to "then" is joined by Tag. The value of a
// chain combined from left to right is fixed early only when no other joiner follows.
BOOLEAN RemainingJoinersAre(UINTN Start, END_TAG_TYPE Tag)
{
  UINTN End = 0;
  END_TAG_TYPE Found = EndTagMax;
  while (Start < WordCount() && FindConditionEnd(Start, &End, &Found)) {
    if (Found == EndTagThen) {
      return TRUE;
    }
    // One different joiner is enough: in "c1 or c2 and c3" a true c1 can still become false
    // through c3, so evaluation has to go on.
    if (Found != Tag) {
      return FALSE;
    }
    // End is the condition's last word and End + 1 its joiner, so the next condition starts at End
    // + 2.
    Start = End + 2;
  }
  return TRUE;
}

// The first word of a script line, as the tag search takes it: a pool copy.
CHAR16 *FirstWordOf(const SCRIPT_LINE *Line)
{
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Line->Text), Line->Text));
  if (Copy == NULL) {
    return nullptr;
  }
  CHAR16 *Start = Copy;
  while (*Start == u' ' || *Start == u'\t') {
    Start++;
  }
  CHAR16 *End = Start;
  while (*End != CHAR_NULL && *End != u' ') {
    End++;
  }
  *End = CHAR_NULL;
  if (Start != Copy) {
    // The word is moved to the front so that the returned pointer is the allocated one, which the
    // caller hands to PoolFree.
    CopyBuffer(Copy, Start, StrSize(Start));
  }
  return Copy;
}

// Every keyword, function name and operator is shorter.
constexpr UINTN NEXT_WORD_SHORT_CHARACTERS = 16;

} // namespace

EFI_STATUS EFIAPI NextWordIs(const CHAR16 **Text, const CHAR16 *Word, BOOLEAN *Match)
{
  *Match = FALSE;
  const UINTN Length = StrLen(Word);
  // A keyword's prefix is compared from a copy on the stack, a longer word's from a pool copy.
  CHAR16 Short[NEXT_WORD_SHORT_CHARACTERS] = {};
  CHAR16 *Prefix = Short;
  // Length + 1 characters must fit in Short, so it takes words of up to 15. Keywords therefore
  // need no pool memory and cannot fail for lack of it.
  if (Length >= NEXT_WORD_SHORT_CHARACTERS) {
    Prefix = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
    if (Prefix == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // At most Length characters are taken. Longer text is cut to its prefix, so "gte" is tested
  // against "gt" as "gt"; shorter text is copied whole and then differs from the word.
  StrnCpyS(Prefix, Length + 1, *Text, Length);
  *Match = SameWordNoCase(Prefix, Word);
  if (Prefix != Short) {
    PoolFree(Prefix);
  }
  // Only a match moves *Text, so after a failed try a caller can test another word from the same
  // pointer.
  if (*Match) {
    *Text += Length;
    while (**Text == u' ') {
      (*Text)++;
    }
  }
  return EFI_SUCCESS;
}

// Compares whole words, unlike NextWordIs, so an operand such as "order" does not end a condition.
// *End is written only when TRUE is returned; otherwise *Tag is EndTagMax.
BOOLEAN EFIAPI FindConditionEnd(UINTN Start, UINTN *End, END_TAG_TYPE *Tag)
{
  struct END_WORD {
    const CHAR16 *Word;
    END_TAG_TYPE Tag;
  };
  constexpr END_WORD EndWords[] = {{u"or", EndTagOr}, {u"and", EndTagAnd}, {u"then", EndTagThen}};

  *Tag = EndTagMax;
  for (UINTN Index = Start; Index < WordCount(); Index++) {
    for (const END_WORD &Entry : EndWords) {
      // A joiner at Start itself gives *End == Start - 1, which IfCommandMain recognises as End <
      // Current. Start must be at least 1, or the subtraction wraps.
      if (SameWordNoCase(Word(Index), Entry.Word)) {
        *End = Index - 1;
        *Tag = Entry.Tag;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Applies one condition to *ResultSoFar. EndTagMax, used for the first condition, replaces the
// value; the other two tags join it with the new one. On an error *ResultSoFar is left as it was.
EFI_STATUS EFIAPI EvaluateCondition(BOOLEAN *ResultSoFar, UINTN StartParameterNumber, UINTN EndParameterNumber,
                                    END_TAG_TYPE OperatorToUse, BOOLEAN IgnoreCase, BOOLEAN StringsOnly)
{
  ASSERT(OperatorToUse != EndTagThen);
  UINTN Start = StartParameterNumber;
  BOOLEAN Negate = FALSE;
  const CHAR16 *Rest = Word(Start);
  if (!EFI_ERROR(NextWordIs(&Rest, u"not", &Negate)) && Negate) {
    Start++;
  }

  BOOLEAN Handled = FALSE;
  BOOLEAN Value = FALSE;
  EFI_STATUS Status = EvaluateBooleanFunction(Start, EndParameterNumber, &Handled, &Value);
  if (!EFI_ERROR(Status) && !Handled) {
    Status = EvaluateComparison(Start, EndParameterNumber, IgnoreCase, StringsOnly, &Value);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The negation is applied before joining and covers this condition alone: "not c1 and c2" means
  // (not c1) and c2.
  if (Negate) {
    Value = !Value;
  }
  if (OperatorToUse == EndTagAnd) {
    *ResultSoFar = *ResultSoFar && Value;
  } else if (OperatorToUse == EndTagOr) {
    *ResultSoFar = *ResultSoFar || Value;
  } else {
    *ResultSoFar = Value;
  }
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI ProfileIsListed(const CHAR16 *Name)
{
  // An image whose command libraries register no profile has no "profiles" variable.
  const CHAR16 *Profiles = GetShellEnvValue(u"profiles");
  if (Profiles == NULL || *Name == CHAR_NULL) {
    return FALSE;
  }
  const CHAR16 *Found = StrStr(Profiles, Name);
  // A name at the very start counts as not listed. It has no separator in front, and Found[-1]
  // would read before the string.
  if (Found == NULL || Found == Profiles) {
    return FALSE;
  }
  // In "First;Driver1;Network1;" the name "Driver1" has ';' on both sides and is listed, while
  // "Driver" is followed by '1' and is not.
  return Found[-1] == u';' && Found[StrLen(Name)] == u';';
}

// Operands are compared as numbers when both read as numbers, and as text otherwise or when
// StringsOnly is set. "10 gt 9" is true as numbers but false as text, where '1' sorts before '9'.
BOOLEAN EFIAPI CompareOperands(const CHAR16 *Left, const CHAR16 *Right, BIN_OPERATOR_TYPE Operator, BOOLEAN IgnoreCase,
                               BOOLEAN StringsOnly)
{
  if (Operator >= OperatorMax) {
    ASSERT(FALSE);
    return FALSE;
  }
  if (!StringsOnly && IsSignedNumber(Left) && IsSignedNumber(Right)) {
    return CompareNumbers(SignedNumberValue(Left), SignedNumberValue(Right), Operator);
  }
  // With IgnoreCase it is enough that one of the two orders satisfies the operator. "/i xy ne XY"
  // is therefore true: the first comparison finds the words equal, but the exact one finds them
  // different.
  if (IgnoreCase && OrderSatisfies(CompareStringsNoCase(&Left, &Right), Operator)) {
    return TRUE;
  }
  return OrderSatisfies(CompareStringsExact(&Left, &Right), Operator);
}

// Depth counts open "if" blocks and starts at 1 for the one whose condition was false. An "else"
// counts only at depth 1, so those of nested blocks are passed over. When FALSE is returned,
// CurrentLine has not moved.
BOOLEAN EFIAPI SeekElseOrEndif(SCRIPT_RECORD *Script)
{
  if (Script == NULL || Script->CurrentLine == NULL) {
    return FALSE;
  }
  LIST_LINK *const Head = &Script->LineList;
  UINTN Depth = 1;
  // The script's lines were checked as a list when it started; none is added or taken
  // while it runs, so the seek follows the links.
  for (LIST_LINK *Node = Script->CurrentLine->Link.ForwardLink; Node != Head; Node = Node->ForwardLink) {
    CHAR16 *First = FirstWordOf(BASE_CR(Node, SCRIPT_LINE, Link));
    if (First == NULL) {
      continue;
    }
    BOOLEAN Target = FALSE;
    if (SameWordNoCase(First, u"If")) {
      Depth++;
    } else if (Depth == 1 && SameWordNoCase(First, u"else")) {
      Target = TRUE;
    } else if (SameWordNoCase(First, u"endif")) {
      Depth--;
      Target = Depth == 0;
    }
    PoolFree(First);
    if (Target) {
      // The line after the tag becomes current, so an "else" found here is not run as a command.
      // If the tag is on the last line, ForwardLink is the list head, and the record computed from
      // it stands for the end of the script.
      Script->CurrentLine = BASE_CR(Node->ForwardLink, SCRIPT_LINE, Link);
      return TRUE;
    }
  }
  return FALSE;
}

// Success means that the script can go on from its current line, which is unchanged for a true
// result and past the found tag for a false one.
EFI_STATUS EFIAPI SkipWhenFalse(BOOLEAN ResultSoFar)
{
  if (ResultSoFar || SeekElseOrEndif(CurrentScript())) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI IfCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"if");
    return SHELL_UNSUPPORTED;
  }
  // Argc counts the command itself, so "if a" has two words and is refused. From here on Word(1)
  // and Word(2) exist.
  if (WordCount() <= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  // Pairing is checked before a condition is evaluated, so a block without "endif" is reported
  // even when its condition is true. SkipWhenFalse later seeks from the current line, which must
  // still be this "if".
  if (!SeekScriptTag(GetNodeAfter, u"endif", u"if", nullptr, CurrentScript(), TRUE, TRUE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndIf", u"If",
                    CurrentLineNumber());
    return SHELL_DEVICE_ERROR;
  }
  Status = InitShellAccess();
  ASSERT(!EFI_ERROR(Status));

  BOOLEAN IgnoreCase = FALSE;
  BOOLEAN StringsOnly = FALSE;
  // Word(3) exists only when there are at least four words; with three, the scan has to stop at
  // index 2.
  const UINTN OptionWords = WordCount() >= 4 ? 3 : 2;
  for (UINTN Index = 1; Index <= OptionWords; Index++) {
    IgnoreCase = IgnoreCase || SameWordNoCase(Word(Index), u"/i");
    StringsOnly = StringsOnly || SameWordNoCase(Word(Index), u"/s");
  }
  // Each option found moves the first condition along by one word: in "if /i /s AB == ab then" it
  // starts at index 3.
  UINTN Current = 1 + (IgnoreCase ? 1 : 0) + (StringsOnly ? 1 : 0);

  BOOLEAN ResultSoFar = FALSE;
  // EndTagMax makes the first condition set the result instead of being joined with the initial
  // FALSE.
  END_TAG_TYPE PreviousTag = EndTagMax;
  while (Current < WordCount()) {
    if (SameWordNoCase(Word(Current), u"then")) {
      if (Current + 1 < WordCount()) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_THEN_LAST, gShellLevel1HiiHandle, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR(SkipWhenFalse(ResultSoFar))) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_SYNTAX_AFTER_WORD, gShellLevel1HiiHandle, u"if", Word(Current));
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }

    UINTN End = 0;
    END_TAG_TYPE Tag = EndTagMax;
    if (!FindConditionEnd(Current, &End, &Tag)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"Then", u"If",
                      CurrentLineNumber());
      return SHELL_INVALID_PARAMETER;
    }
    if (End < Current) {
      // A joiner with no condition before it.
      PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_AFTER_ANALYZING, gShellLevel1HiiHandle, Word(Current));
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(EvaluateCondition(&ResultSoFar, Current, End, PreviousTag, IgnoreCase, StringsOnly))) {
      return SHELL_INVALID_PARAMETER;
    }

    // Short cuts, taken only when what follows cannot change the value.
    if (Tag == EndTagOr && ResultSoFar && RemainingJoinersAre(End + 2, EndTagOr)) {
      // A true result moves nothing; the script simply runs on into the branch.
      SkipWhenFalse(TRUE);
      return SHELL_SUCCESS;
    }
    // A false value stays false through further "and" joiners. With an "or" ahead, as in "c1 and
    // c2 or c3", the loop must go on, because c3 can still make it true.
    if (Tag == EndTagAnd && !ResultSoFar && RemainingJoinersAre(End + 2, EndTagAnd)) {
      if (EFI_ERROR(SkipWhenFalse(FALSE))) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_SYNTAX_AFTER_WORD, gShellLevel1HiiHandle, u"if", Word(Current));
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    PreviousTag = Tag;
    // For "then" the next index is that word itself, so the check at the top of the loop acts on
    // it. For a joiner it is the word after.
    Current = Tag == EndTagThen ? End + 1 : End + 2;
  }
  return SHELL_SUCCESS;
}

// An "else" line is run as a command when the true branch above it has ended, since the seek after
// a false condition goes past it. The remaining work is to jump to the matching "endif".
SHELL_STATUS EFIAPI ElseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (WordCount() >= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"Else");
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = CurrentScript();
  // Both searches go backwards. The first pairs this line with an "if" while stepping over closed
  // blocks. In the second, an earlier "else" of the same block uses up that "if", so a second
  // "else" is refused.
  if (!SeekScriptTag(GetNodeBefore, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE) ||
      !SeekScriptTag(GetNodeBefore, u"if", u"else", nullptr, Script, FALSE, TRUE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"If", u"Else",
                    CurrentLineNumber());
    return SHELL_DEVICE_ERROR;
  }
  // This search comes last because it is the one that moves the script; the two checks above need
  // the position of the "else" line.
  if (!SeekScriptTag(GetNodeAfter, u"endif", u"if", nullptr, Script, FALSE, FALSE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndIf", u"Else",
                    CurrentLineNumber());
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Reaching "endif" needs no jump. The command only verifies that an "if" belongs to it and lets
// the script run on.
SHELL_STATUS EFIAPI EndIfCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (WordCount() >= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"Endif");
    return SHELL_UNSUPPORTED;
  }
  if (!SeekScriptTag(GetNodeBefore, u"if", u"endif", nullptr, CurrentScript(), FALSE, TRUE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"If", u"EndIf",
                    CurrentLineNumber());
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
