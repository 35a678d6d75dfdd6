// Command lines against check lists: parsed packages and their queries.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>

namespace {

// Turns an argument vector into a package, a linked list with one node per option or positional
// argument, and answers questions about it. ParseCommandArguments calls ParseCommandLine, which
// picks the running image's arguments, and ParseArgumentVector sorts them against the caller's
// check list. A node with a Name is an option and one without is positional, and the queries rely
// on that. Nodes own copies of their text, so what GetFlagValue and GetPositionalArg return is
// good only until FreeParsedLine.
static_assert(OFFSET_OF(PARSED_ARGUMENT, Link) == 0, "a package node starts with its link");

inline constexpr UINTN ShortPrefixLength = 63;

PARSED_ARGUMENT *NodeOf(const LIST_LINK *Link)
{
  return BASE_CR(const_cast<LIST_LINK *>(Link), PARSED_ARGUMENT, Link);
}

// CompareStringsNoCase takes the address of each string pointer, as a sort comparison does, hence
// the & on both.
BOOLEAN EqualNoCase(const CHAR16 *First, const CHAR16 *Second)
{
  return CompareStringsNoCase(&First, &Second) == 0;
}

// TRUE when String begins with Prefix: exactly, or else ignoring case over the first
// StrLen (Prefix) characters of String.
BOOLEAN StartsWith(const CHAR16 *String, const CHAR16 *Prefix)
{
  UINTN Length = StrLen(Prefix);
  if (StrCompareN(String, Prefix, Length) == 0) {
    return TRUE;
  }
  // The copy below takes Length characters, so a shorter String has to be turned away first.
  if (StrLen(String) < Length) {
    return FALSE;
  }
  // Option names are short: their prefix fits on the stack, so matching cannot fail for
  // want of pool.
  CHAR16 Local[ShortPrefixLength + 1];
  CHAR16 *Head = Length <= ShortPrefixLength ? Local : (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Head == NULL) {
    return FALSE;
  }
  CopyBuffer(Head, String, Length * sizeof(CHAR16));
  Head[Length] = CHAR_NULL;
  BOOLEAN Match = EqualNoCase(Head, Prefix);
  if (Head != Local) {
    PoolFree(Head);
  }
  return Match;
}

// NULL is accepted because the error path of ParseArgumentVector passes Pending whether or not an
// option is open.
VOID FreeNode(PARSED_ARGUMENT *Node)
{
  if (Node == NULL) {
    return;
  }
  if (Node->Name != NULL) {
    PoolFree(Node->Name);
  }
  if (Node->Value != NULL) {
    PoolFree(Node->Value);
  }
  PoolFree(Node);
}

CHAR16 *CopyText(const CHAR16 *Text)
{
  return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
}

// Takes over Name and Value only on success; when it returns NULL the caller still has to free
// them.
PARSED_ARGUMENT *NewNode(CHAR16 *Name, PARAM_KIND Kind, CHAR16 *Value, UINTN Position)
{
  PARSED_ARGUMENT *Node = (PARSED_ARGUMENT *)PoolAllocZeroed(sizeof(PARSED_ARGUMENT));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Name = Name;
  Node->Kind = (UINT32)Kind;
  Node->Value = Value;
  Node->Position = Position;
  return Node;
}

// Values a just-seen option of this kind collects; MAX_UINTN for all that follow.
UINTN ValuesExpected(PARAM_KIND Kind)
{
  switch (Kind) {
  case PARAM_KIND_VALUE:
  case PARAM_KIND_CLOCK_VALUE:
    return 1;
  case PARAM_KIND_TWO_VALUES:
    return 2;
  case PARAM_KIND_ALL_VALUES:
    return MAX_UINTN;
  default:
    return 0;
  }
}

// Appends Text to the node's value, one space between values; ValueSize in bytes with
// the terminator (0 while the value is NULL).
BOOLEAN AppendValue(PARSED_ARGUMENT *Node, UINTN *ValueSize, const CHAR16 *Text)
{
  UINTN TextSize = StrSize(Text);
  BOOLEAN Separate = Node->Value != NULL && Node->Value[0] != CHAR_NULL;
  UINTN OldSize = *ValueSize;
  // Used leaves out the old terminator. With ab stored and c added, OldSize is 6, Used is 4 and
  // NewSize is 4 + 2 + 4 = 10; the space lands at index 2 and c at index 3.
  UINTN Used = OldSize == 0 ? 0 : OldSize - sizeof(CHAR16);
  UINTN NewSize = Used + (Separate ? sizeof(CHAR16) : 0) + TextSize;
  CHAR16 *Value = (CHAR16 *)PoolRealloc(OldSize, NewSize, Node->Value);
  if (Value == NULL) {
    return FALSE;
  }
  UINTN Length = Used / sizeof(CHAR16);
  if (Separate) {
    Value[Length++] = u' ';
  }
  CopyBuffer(&Value[Length], Text, TextSize);
  Node->Value = Value;
  *ValueSize = NewSize;
  return TRUE;
}

// An attached option's stored name includes the text that follows it, so KeyString is matched as a
// prefix; other names must match whole, ignoring case. The first match in list order wins.
const PARSED_ARGUMENT *FindFlagNode(const LIST_LINK *CheckPackage, const CHAR16 *KeyString)
{
  if (CheckPackage == NULL || KeyString == NULL) {
    return nullptr;
  }
  FOR_EACH_LINK_CHECKED(Link, CheckPackage) {
    const PARSED_ARGUMENT *Node = NodeOf(Link);
    if (Node->Name == NULL) {
      continue;
    }
    BOOLEAN Match =
        Node->Kind == PARAM_KIND_ATTACHED ? StartsWith(Node->Name, KeyString) : EqualNoCase(Node->Name, KeyString);
    if (Match) {
      return Node;
    }
  }
  return nullptr;
}

} // namespace

BOOLEAN EFIAPI FindParamDefinition(const CHAR16 *Name, const PARAM_DEFINITION *CheckList, PARAM_KIND *Kind)
{
  if (Name == NULL || Kind == NULL) {
    return FALSE;
  }
  // Every command takes these two, whatever its list holds.
  if (StrCompare(Name, u"-?") == 0 || StrCompare(Name, u"-b") == 0) {
    *Kind = PARAM_KIND_FLAG;
    return TRUE;
  }
  if (CheckList == NULL) {
    return FALSE;
  }
  // The first matching entry wins, so an attached -s listed ahead of -size would also claim -size.
  for (const PARAM_DEFINITION *Entry = CheckList; Entry->Name != NULL && Entry->Kind != PARAM_KIND_END; Entry++) {
    BOOLEAN Match = Entry->Kind == PARAM_KIND_ATTACHED ? StartsWith(Name, Entry->Name) : EqualNoCase(Name, Entry->Name);
    if (Match) {
      *Kind = Entry->Kind;
      return TRUE;
    }
  }
  return FALSE;
}

// A leading / makes a flag whatever follows. With AlwaysAllowNumbers, -5 is a number and not a
// flag, while /5 is still a flag.
BOOLEAN EFIAPI LooksLikeFlag(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers)
{
  if (Name == NULL) {
    return FALSE;
  }
  if (Name[0] == u'/') {
    return TRUE;
  }
  if (Name[0] != u'-' && Name[0] != u'+') {
    return FALSE;
  }
  return !(AlwaysAllowNumbers && IsNumberText(&Name[1], FALSE, FALSE, TimeNumbers));
}

VOID EFIAPI FreeParsedLine(LIST_LINK *CheckPackage)
{
  if (CheckPackage == NULL) {
    return;
  }
  // Checked once; the drain then follows the links.
  ASSERT(InternalBaseLibIsListValid(CheckPackage));
  LIST_LINK *Link = CheckPackage->ForwardLink;
  while (Link != CheckPackage) {
    LIST_LINK *Next = Link->ForwardLink;
    FreeNode(NodeOf(Link));
    Link = Next;
  }
  PoolFree(CheckPackage);
}

EFI_STATUS EFIAPI ParseArgumentVector(const PARAM_DEFINITION *CheckList, LIST_LINK **CheckPackage,
                                      CHAR16 **ProblemParam, BOOLEAN AutoPageBreak, const CHAR16 *const *Argv,
                                      UINTN Argc, BOOLEAN AlwaysAllowNumbers)
{
  if (CheckPackage == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *CheckPackage = nullptr;
  // No arguments is a success with a NULL package, which the queries and FreeParsedLine accept.
  if (Argc == 0) {
    return EFI_SUCCESS;
  }
  if (Argv == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Package = (LIST_LINK *)PoolAlloc(sizeof(LIST_LINK));
  if (Package == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ResetListHead(Package);

  // An option still collecting values is held here, outside the list; ValuesLeft and ValueSize
  // describe it alone. With -t taking two values, cmd -t 1 2 x gives cmd at position 0, -t with
  // the value "1 2", and x at position 1.
  PARSED_ARGUMENT *Pending = nullptr;
  UINTN ValuesLeft = 0;
  UINTN ValueSize = 0;
  UINTN NextPosition = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Argc; Index++) {
    const CHAR16 *Argument = Argv[Index];
    if (Argument == NULL) {
      continue;
    }
    PARAM_KIND Kind = PARAM_KIND_END;
    if (FindParamDefinition(Argument, CheckList, &Kind)) {
      // A known option closes the one before it, even if that one has fewer values than it may
      // take, or none.
      if (Pending != NULL) {
        InsertAtListHead(Package, &Pending->Link);
        Pending = nullptr;
      }
      CHAR16 *Name = CopyText(Argument);
      PARSED_ARGUMENT *Node = Name == NULL ? nullptr : NewNode(Name, Kind, nullptr, MAX_UINTN);
      if (Node == NULL) {
        if (Name != NULL) {
          PoolFree(Name);
        }
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      ValuesLeft = ValuesExpected(Kind);
      ValueSize = 0;
      if (ValuesLeft == 0) {
        InsertAtListHead(Package, &Node->Link);
      } else {
        Pending = Node;
      }
      continue;
    }
    // An unknown flag is not swallowed as a value but reaches the error below. For a clock option,
    // time text also counts as a number in this test.
    if (Pending != NULL && !LooksLikeFlag(Argument, AlwaysAllowNumbers, Pending->Kind == PARAM_KIND_CLOCK_VALUE)) {
      if (!AppendValue(Pending, &ValueSize, Argument)) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // MAX_UINTN is not counted down, so such an option goes on collecting until the next known
      // option or the end of the line.
      if (ValuesLeft != MAX_UINTN && --ValuesLeft == 0) {
        InsertAtListHead(Package, &Pending->Link);
        Pending = nullptr;
      }
      continue;
    }
    if (LooksLikeFlag(Argument, AlwaysAllowNumbers, FALSE)) {
      // The copy passes to the caller, who frees it; it can be NULL when the pool is exhausted.
      if (ProblemParam != NULL) {
        *ProblemParam = CopyText(Argument);
      }
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    // ^ keeps a leading -, / or + from reading as a flag.
    const CHAR16 *Text = Argument;
    if (Text[0] == u'^' && (Text[1] == u'-' || Text[1] == u'/' || Text[1] == u'+')) {
      Text++;
    }
    CHAR16 *Value = CopyText(Text);
    PARSED_ARGUMENT *Node = Value == NULL ? nullptr : NewNode(nullptr, PARAM_KIND_POSITIONAL, Value, NextPosition);
    if (Node == NULL) {
      if (Value != NULL) {
        PoolFree(Value);
      }
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    NextPosition++;
    InsertAtListHead(Package, &Node->Link);
  }

  if (EFI_ERROR(Status)) {
    // Pending is not in the list, so FreeParsedLine would not reach it.
    FreeNode(Pending);
    FreeParsedLine(Package);
    return Status;
  }
  // The line ended while an option was still collecting; it is kept with what it has.
  if (Pending != NULL) {
    InsertAtListHead(Package, &Pending->Link);
  }
  *CheckPackage = Package;
  if (AutoPageBreak && GetFlagPresent(Package, u"-b")) {
    SwitchPageBreak(TRUE);
  }
  return EFI_SUCCESS;
}

// Needs the pointers BindShellAccess sets. The parameters protocol comes before the older
// interface, and with neither the result is EFI_UNSUPPORTED.
EFI_STATUS EFIAPI ParseCommandLine(const PARAM_DEFINITION *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                                   BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers)
{
  if (mShellParameters != NULL) {
    return ParseArgumentVector(CheckList, CheckPackage, ProblemParam, AutoPageBreak, mShellParameters->Argv,
                               mShellParameters->Argc, AlwaysAllowNumbers);
  }
  if (mEfiShellInterface != NULL) {
    return ParseArgumentVector(CheckList, CheckPackage, ProblemParam, AutoPageBreak, mEfiShellInterface->Argv,
                               mEfiShellInterface->Argc, AlwaysAllowNumbers);
  }
  if (CheckPackage != NULL) {
    *CheckPackage = nullptr;
  }
  return EFI_UNSUPPORTED;
}

// Package and Result must not be NULL, while ParseStatus may be. A bad flag is reported and gives
// SHELL_INVALID_PARAMETER; other failures, including a bad flag whose text could not be copied,
// give Failures.Other without a message.
BOOLEAN EFIAPI ParseCommandArguments(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList,
                                     BOOLEAN AlwaysAllowNumbers, const COMMAND_PARSE_FAILURES &Failures,
                                     LIST_LINK **Package, EFI_STATUS *ParseStatus, SHELL_STATUS *Result)
{
  CHAR16 *Problem = nullptr;
  *Package = nullptr;
  *Result = SHELL_SUCCESS;
  const EFI_STATUS Status = ParseCommandLine(CheckList, Package, &Problem, TRUE, AlwaysAllowNumbers);
  if (ParseStatus != NULL) {
    *ParseStatus = Status;
  }
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  *Result = Failures.Other;
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    PrintHiiMessage(-1, -1, nullptr, Failures.Problem, Failures.HiiHandle, CommandName, Problem);
    *Result = SHELL_INVALID_PARAMETER;
  }
  if (Problem != NULL) {
    PoolFree(Problem);
  }
  *Package = nullptr;
  return FALSE;
}

BOOLEAN EFIAPI GetFlagPresent(const LIST_LINK *CheckPackage, const CHAR16 *KeyString)
{
  return FindFlagNode(CheckPackage, KeyString) != NULL;
}

// NULL means either that the option is absent or that it came without a value; GetFlagPresent
// tells the two apart. For an attached option the result is the text after the key: key -o on -o5
// gives 5.
const CHAR16 *EFIAPI GetFlagValue(const LIST_LINK *CheckPackage, const CHAR16 *KeyString)
{
  const PARSED_ARGUMENT *Node = FindFlagNode(CheckPackage, KeyString);
  if (Node == NULL) {
    return nullptr;
  }
  if (Node->Kind == PARAM_KIND_ATTACHED) {
    return &Node->Name[StrLen(KeyString)];
  }
  return Node->Value;
}

const CHAR16 *EFIAPI GetPositionalArg(const LIST_LINK *CheckPackage, UINTN Position)
{
  if (CheckPackage == NULL) {
    return nullptr;
  }
  FOR_EACH_LINK_CHECKED(Link, CheckPackage) {
    const PARSED_ARGUMENT *Node = NodeOf(Link);
    // The stored Position, not the place in the list, identifies the argument.
    if (Node->Name == NULL && Node->Position == Position) {
      return Node->Value;
    }
  }
  return nullptr;
}

UINTN EFIAPI CountPositionalArgs(const LIST_LINK *CheckPackage)
{
  if (CheckPackage == NULL) {
    return 0;
  }
  UINTN Count = 0;
  FOR_EACH_LINK_CHECKED(Link, CheckPackage) {
    if (NodeOf(Link)->Name == NULL) {
      Count++;
    }
  }
  return Count;
}

// Compares each option with those after it, so a pair is looked at once. Names must be equal
// character for character, so -t and -T are not duplicates here. EFI_DEVICE_ERROR reports a
// duplicate, and *Param then gets a copy for the caller to free.
EFI_STATUS EFIAPI FindDuplicateFlag(const LIST_LINK *CheckPackage, CHAR16 **Param)
{
  if (CheckPackage == NULL) {
    return EFI_SUCCESS;
  }
  FOR_EACH_LINK_CHECKED(Link, CheckPackage) {
    const PARSED_ARGUMENT *Node = NodeOf(Link);
    if (Node->Name == NULL) {
      continue;
    }
    for (const LIST_LINK *Later = GetNodeAfter(CheckPackage, Link); !IsHeadNode(CheckPackage, Later);
         Later = GetNodeAfter(CheckPackage, Later)) {
      const PARSED_ARGUMENT *Other = NodeOf(Later);
      if (Other->Name == NULL || StrCompare(Node->Name, Other->Name) != 0) {
        continue;
      }
      if (Param != NULL) {
        *Param = CopyText(Node->Name);
      }
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}
