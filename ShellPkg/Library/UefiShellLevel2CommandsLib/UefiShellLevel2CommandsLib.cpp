// Level2 library frame: the string package, the registration of the commands and their
// built-in aliases, and the path routines the commands share.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/DevicePathLib.h>

// Start-up opens the string package and registers the main commands, then adds aliases and finally
// the clock commands. The handle filled in there is shared state: the message macros and the
// command-line parser use it, so initialization must come before any command runs. The remaining
// routines build, compare and check paths for the command modules. Those that return a string hand
// over a pool allocation which the caller frees, with NULL standing for missing input or exhausted
// memory.
EFI_HII_HANDLE gShellLevel2HiiHandle = nullptr;

namespace {

// Identifies this library's string package when it is opened.
constexpr EFI_GUID mShellLevel2HiiGuid = {0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// Commands of this library run from level 2 on.
constexpr UINT32 LEVEL2_SUPPORT_LEVEL = 2;

// Registered in this order at level 2.
constexpr SHELL_COMMAND_ROW mLevel2Commands[] = {
    {u"attrib", AttribCommandMain, STR_GET_HELP_ATTRIB},
    {u"cd", CdCommandMain, STR_GET_HELP_CD},
    {u"cp", CpCommandMain, STR_GET_HELP_CP},
    {u"load", LoadCommandMain, STR_GET_HELP_LOAD},
    {u"map", MapCommandMain, STR_GET_HELP_MAP},
    {u"mkdir", MkDirCommandMain, STR_GET_HELP_MKDIR},
    {u"mv", MvCommandMain, STR_GET_HELP_MV},
    {u"parse", ParseCommandMain, STR_GET_HELP_PARSE},
    {u"reset", ResetCommandMain, STR_GET_HELP_RESET},
    {u"set", SetCommandMain, STR_GET_HELP_SET, FALSE},
    {u"ls", LsCommandMain, STR_GET_HELP_LS},
    {u"rm", RmCommandMain, STR_GET_HELP_RM},
    {u"vol", VolCommandMain, STR_GET_HELP_VOL},
};

// The clock commands, registered after the aliases at the image's own support level.
// DebugName is their name below level 2 in a build with debug code.
struct LEVEL2_CLOCK_COMMAND {
  const CHAR16 *Name;
  const CHAR16 *DebugName;
  INTERNAL_COMMAND_HANDLER Handler;
  EFI_STRING_ID HelpId;
};

constexpr LEVEL2_CLOCK_COMMAND mLevel2ClockCommands[] = {
    {u"date", u"l2date", DateCommandMain, STR_GET_HELP_DATE},
    {u"time", u"l2time", TimeCommandMain, STR_GET_HELP_TIME},
    {u"timezone", u"l2timezone", TimeZoneCommandMain, STR_GET_HELP_TIMEZONE},
};

// Command may carry an argument: typing "cd.." without the space runs "cd ..".
struct LEVEL2_ALIAS {
  const CHAR16 *Command;
  const CHAR16 *Alias;
};

constexpr LEVEL2_ALIAS mLevel2Aliases[] = {
    {u"rm", u"del"},     {u"ls", u"dir"}, {u"cp", u"copy"}, {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"}, {u"mv", u"move"}, {u"map", u"mount"},
};

} // namespace

const CHAR16 *EFIAPI Level2ManFileName(VOID)
{
  return u"ShellCommands";
}

BOOLEAN EFIAPI ParseLevel2CommandLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList,
                                      BOOLEAN AlwaysAllowNumbers, SHELL_STATUS OtherFailure, LIST_LINK **Package,
                                      SHELL_STATUS *Result)
{
  return ParseCommandArguments(CommandName, CheckList, AlwaysAllowNumbers,
                               {gShellLevel2HiiHandle, STR_GEN_PROBLEM, OtherFailure}, Package, nullptr, Result);
}

EFI_STATUS EFIAPI Level2LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gShellLevel2HiiHandle = nullptr;
  // Below level 2 nothing is registered and the handle stays NULL, yet the result is success, so
  // the image can still start.
  if (PcdShellSupportLevel < LEVEL2_SUPPORT_LEVEL) {
    return EFI_SUCCESS;
  }
  // A name the registry refuses (already known) leaves the other commands usable.
  const EFI_STATUS Status =
      OpenCommandLibrary(mShellLevel2HiiGuid, UefiShellLevel2CommandsLibStrings, mLevel2Commands,
                         {Level2ManFileName, LEVEL2_SUPPORT_LEVEL, u"", nullptr, TRUE}, &gShellLevel2HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const LEVEL2_ALIAS &Alias : mLevel2Aliases) {
    RegisterAlias(Alias.Command, Alias.Alias);
  }
  for (const LEVEL2_CLOCK_COMMAND &Command : mLevel2ClockCommands) {
    // Levels 2 and 3 get the plain names, registered at that same level. The early return has
    // removed lower levels, so the other branch serves levels above 3, where the commands appear
    // under their DebugName if debug code is enabled and are otherwise left out.
    if (PcdShellSupportLevel == 2 || PcdShellSupportLevel == 3) {
      RegisterCommand(Command.Name, Command.Handler, Level2ManFileName, PcdShellSupportLevel, u"", TRUE,
                      gShellLevel2HiiHandle, Command.HelpId);
    } else if (IsDebugCodeEnabled()) {
      RegisterCommand(Command.DebugName, Command.Handler, Level2ManFileName, LEVEL2_SUPPORT_LEVEL, u"", TRUE,
                      gShellLevel2HiiHandle, Command.HelpId);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level2LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  CloseCommandLibrary(&gShellLevel2HiiHandle);
  return EFI_SUCCESS;
}

INT32 EFIAPI Level2CursorRow(VOID)
{
  // Without a usable console the result is -1, which the line-start macro turns into printing at
  // the current cursor position.
  if (gST == NULL || gST->ConOut == NULL || gST->ConOut->Mode == NULL) {
    return -1;
  }
  return gST->ConOut->Mode->CursorRow;
}

CHAR16 *EFIAPI Level2CopyText(const CHAR16 *Text)
{
  if (Text == NULL) {
    return nullptr;
  }
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// "fs0:\" with "\a", "fs0:\" with "a" and "fs0:" with "a" all give "fs0:\a". The separator is
// dropped from Second when both sides have one and added when neither has.
CHAR16 *EFIAPI Level2JoinPath(const CHAR16 *First, const CHAR16 *Second)
{
  if (First == NULL || Second == NULL) {
    return nullptr;
  }
  const UINTN FirstLength = StrLen(First);
  const BOOLEAN FirstEnds = FirstLength > 0 && First[FirstLength - 1] == u'\\';
  if (FirstEnds && Second[0] == u'\\') {
    Second++;
  }
  return AppendFormat(First, (FirstEnds || Second[0] == u'\\') ? u"%s" : u"\\%s", Second);
}

// A NULL Text yields NULL, so callers can pass an unchecked path.
const CHAR16 *EFIAPI Level2FindColon(const CHAR16 *Text)
{
  for (; Text != NULL && *Text != 0; Text++) {
    if (*Text == u':') {
      return Text;
    }
  }
  return nullptr;
}

BOOLEAN EFIAPI Level2EndsWithNoCase(const CHAR16 *Name, const CHAR16 *Suffix)
{
  const UINTN NameLength = StrLen(Name);
  const UINTN SuffixLength = StrLen(Suffix);
  // Keeps the subtraction in the loop index from wrapping below zero. An empty suffix matches any
  // name.
  if (NameLength < SuffixLength) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < SuffixLength; Index++) {
    if (ToUpperChar(Name[NameLength - SuffixLength + Index]) != ToUpperChar(Suffix[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// The whole name is compared, so a file called "..." or ".a" is not a dot entry.
BOOLEAN EFIAPI Level2IsDotEntry(const CHAR16 *FileName)
{
  return FileName != NULL && (StrCompare(FileName, u".") == 0 || StrCompare(FileName, u"..") == 0);
}

CHAR16 *EFIAPI Level2PathOnFirstMapping(const CHAR16 *Path)
{
  const CHAR16 *Colon = Level2FindColon(Path);
  if (Colon == NULL) {
    return Level2CopyText(Path);
  }
  CHAR16 *Mapping = Level2CopyText(Path);
  if (Mapping == NULL) {
    return nullptr;
  }
  // Cuts the copy just behind the colon: in "fs0:\a" the colon is at index 3, so index 4 is
  // cleared and "fs0:" is left for the lookup.
  Mapping[Colon - Path + 1] = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Device = mShellProtocol->GetDevicePathFromMap(Mapping);
  PoolFree(Mapping);
  EFI_DEVICE_PATH_PROTOCOL *Copy = Device == NULL ? nullptr : CloneDevicePath(Device);
  // GetMapFromDevicePath advances the pointer it is given, so Walk is passed and Copy keeps the
  // start of the allocation for the free at the end.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Copy;
  const CHAR16 *Names = Copy == NULL ? nullptr : mShellProtocol->GetMapFromDevicePath(&Walk);
  CHAR16 *Result = nullptr;
  if (Names == NULL) {
    // An unknown mapping, or no memory for the copy: the path as given.
    Result = Device == NULL || Copy != NULL ? Level2CopyText(Path) : nullptr;
  } else {
    CHAR16 *First = Level2CopyText(Names);
    if (First != NULL) {
      // The names come as one list separated by semicolons. "fs0:;hd0b:" is cut to "fs0:", and the
      // rest of the path behind its own colon is then appended.
      for (CHAR16 *Walker = First; *Walker != 0; Walker++) {
        if (*Walker == u';') {
          *Walker = 0;
          break;
        }
      }
      Result = AppendFormat(First, u"%s", Colon + 1);
      PoolFree(First);
    }
  }
  if (Copy != NULL) {
    PoolFree(Copy);
  }
  return Result;
}

namespace {

// The list head is not an entry and is not counted; a list not yet created counts as 0.
UINTN CountListNodes(const EFI_SHELL_FILE_INFO *List)
{
  if (List == NULL) {
    return 0;
  }
  UINTN Count = 0;
  for (const LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    Count++;
  }
  return Count;
}

} // namespace

BOOLEAN EFIAPI Level2ExpandPattern(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List)
{
  // The list may already hold matches of earlier arguments, so growth is what shows a match. Going
  // from 2 to 3 nodes counts as one even when the open reported an error.
  const UINTN Before = CountListNodes(*List);
  const EFI_STATUS Status = OpenFileListForPattern(Arg, OpenMode, List);
  return !EFI_ERROR(Status) || CountListNodes(*List) > Before;
}

// A path with a mapping name is taken as it is, and any other is placed below the current
// directory. The format supplies the separator, so one leading '\' is dropped first. The caller
// frees the result.
CHAR16 *EFIAPI BuildFullPathName(const CHAR16 *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  CHAR16 *Result = nullptr;
  if (Level2FindColon(Path) == NULL) {
    const CHAR16 *Cwd = GetShellCurDir(nullptr);
    if (Path[0] == u'\\') {
      Path++;
    }
    Result = AppendFormat(nullptr, u"%s\\%s", Cwd == NULL ? u"" : Cwd, Path);
  } else {
    Result = Level2CopyText(Path);
  }
  if (Result == NULL) {
    return nullptr;
  }
  PathNormalize(Result);
  UINTN Length = StrLen(Result);
  // Trailing wildcards are removed after normalizing, so "fs0:\dir\*" ends as "fs0:\dir\".
  while (Length > 0 && Result[Length - 1] == u'*') {
    Result[--Length] = 0;
  }
  return Result;
}

// Checks that each directory above the last component can be opened; the opens use read mode, so
// nothing is created. For "fs0:\a\b\c" the recursion goes down to "fs0:" first, then opens
// "fs0:\a" and "fs0:\a\b" on the way back. The first failure ends the checks and is returned. The
// last component itself is not examined.
EFI_STATUS EFIAPI EnsureParentDirectories(const CHAR16 *Path)
{
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Parent = Level2CopyText(Path);
  if (Parent == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = StrLen(Parent);
  while (Length > 0 && Parent[Length - 1] != u'\\') {
    Length--;
  }
  // The last '\' goes as well; without one nothing is left.
  Parent[Length > 0 ? Length - 1 : 0] = 0;
  Length = StrLen(Parent);
  // Ends the recursion: with no parent left there is nothing to open.
  if (Length == 0) {
    PoolFree(Parent);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EnsureParentDirectories(Parent);
  // A bare mapping such as "fs0:" is no directory entry to open, so it is passed over.
  if (!EFI_ERROR(Status) && Parent[Length - 1] != u':') {
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = OpenShellFile(Parent, &Handle, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      CloseShellFile(&Handle);
    }
  }
  PoolFree(Parent);
  return Status;
}

// One character at a time through the collation's upper case, so that no comparison
// depends on pool: a copy that could not be made would read as "different" and let a
// copy onto its own source through.
INTN EFIAPI CompareFirstCharsNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count)
{
  if (Count == 0) {
    return 0;
  }
  if (EFI_ERROR(EnsureCollation())) {
    return -1;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // StrUpr works in place on a terminated string, so each character gets its own two-element
    // buffer and the inputs stay unmodified.
    CHAR16 Left[2] = {First[Index], 0};
    CHAR16 Right[2] = {Second[Index], 0};
    gUnicodeCollation->StrUpr(gUnicodeCollation, Left);
    gUnicodeCollation->StrUpr(gUnicodeCollation, Right);
    if (Left[0] != Right[0]) {
      return static_cast<INTN>(Left[0]) - static_cast<INTN>(Right[0]);
    }
    // Reached when both characters are equal, so a zero here means both strings ended together.
    // Stopping keeps the loop from reading beyond them when Count is larger than their length.
    if (Left[0] == 0) {
      break;
    }
  }
  return 0;
}

// The caller owns *Result, which is NULL when the copy could not be allocated. Source is not
// changed.
EFI_STATUS EFIAPI DuplicateWithoutQuotes(const CHAR16 *Source, CHAR16 **Result)
{
  if (Source == NULL || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = Level2CopyText(Source);
  if (*Result == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The character that moves into a quote's place is not looked at again.
  for (CHAR16 *Walk = *Result; *Walk != 0; Walk++) {
    if (*Walk == u'"') {
      // Shifts the rest of the string left by one, terminator included, so the result stays
      // terminated and fits the original allocation.
      CopyBuffer(Walk, Walk + 1, StrSize(Walk + 1));
      // If the quote was the last character, the terminator now sits at Walk. Without this break
      // the loop's increment would step past it and read beyond the string.
      if (*Walk == 0) {
        break;
      }
    }
  }
  return EFI_SUCCESS;
}
