// alias: lists, shows, defines and deletes the shell's aliases.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

// Maps the command's forms onto the shell protocol's alias calls. AliasCommandMain parses the line
// and picks one handler by flag: -d deletes, -v defines a volatile alias, and otherwise the number
// of arguments chooses between listing, showing and defining. Changes go through StoreAlias, which
// turns protocol errors into messages and shell status codes, while ShowEveryAlias splits the
// protocol's list and prints each name through ShowOneAlias.
constexpr PARAM_DEFINITION mAliasParams[] = {
    {u"-v", PARAM_KIND_FLAG}, {u"-d", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// A pool copy of Text without one pair of enclosing double quotes.
CHAR16 *CopyCommandText(const CHAR16 *Text)
{
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
  if (Copy == NULL) {
    return nullptr;
  }
  const UINTN Length = StrLen(Copy);
  // At least two characters are required so that a lone quote is not taken as both the opening and
  // the closing one.
  if (Length >= 2 && Copy[0] == u'"' && Copy[Length - 1] == u'"') {
    Copy[Length - 1] = CHAR_NULL;
    // Length characters are moved, terminator included: for "ls" in quotes Length is 4, the
    // closing quote is already zero, and l, s and two zeros slide down by one. Source and
    // destination overlap.
    CopyBuffer(Copy, Copy + 1, Length * sizeof(CHAR16));
  }
  return Copy;
}

// The positional forms without -d or -v.
SHELL_STATUS AliasByArguments(const CHAR16 *Alias, const CHAR16 *Command, UINTN Count)
{
  // Count includes the command name, so 3 means an alias and its command, 2 an alias alone and 1 a
  // bare "alias".
  switch (Count) {
  case 3:
    return StoreAlias(Command, Alias, FALSE, FALSE);
  case 2:
    return ShowOneAlias(Alias);
  case 1:
    return ShowEveryAlias();
  default:
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
}

SHELL_STATUS DeleteAliasFlag(const LIST_LINK *Package, UINTN Count)
{
  // The name to delete is the value of -d and not a positional argument, so "alias -d ls" has a
  // count of 1 and anything above that is surplus.
  if (GetFlagPresent(Package, u"-v") || Count > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = GetFlagValue(Package, u"-d");
  if (Name == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  // A null alias with Replace set asks the protocol to delete; the name to remove then travels in
  // the Command parameter.
  return StoreAlias(Name, nullptr, TRUE, FALSE);
}

SHELL_STATUS VolatileAliasFlag(const CHAR16 *Alias, const CHAR16 *Command, UINTN Count)
{
  if (Count < 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
    return SHELL_INVALID_PARAMETER;
  }
  return StoreAlias(Command, Alias, FALSE, TRUE);
}

} // namespace

SHELL_STATUS EFIAPI StoreAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile)
{
  EFI_STATUS Status = mShellProtocol->SetAlias(Command, Alias, Replace, Volatile);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_ERR_AD, gShellLevel3HiiHandle, u"alias");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    // For a deletion Command holds the alias name, so the message names what the user typed after
    // -d.
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_ERR_NOT_FOUND, gShellLevel3HiiHandle, u"alias", Command);
    return SHELL_NOT_FOUND;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel3HiiHandle, u"alias", Status);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS EFIAPI ShowOneAlias(const CHAR16 *Alias)
{
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = mShellProtocol->GetAlias(Alias, &Volatile);
  if (Command == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"alias", Alias);
    return SHELL_INVALID_PARAMETER;
  }
  // Built-in aliases are printed without the volatile mark, whatever the protocol reported for
  // them.
  if (IsBuiltInAlias(Alias)) {
    Volatile = FALSE;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_ALIAS_OUTPUT, gShellLevel3HiiHandle, Volatile ? u'*' : u' ', Alias, Command);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ShowEveryAlias(VOID)
{
  // With a null name the protocol returns all alias names in one string, separated by semicolons.
  const CHAR16 *List = mShellProtocol->GetAlias(nullptr, nullptr);
  if (List == NULL) {
    return SHELL_SUCCESS;
  }
  // The split below writes terminators into the text, so it works on a copy and leaves the
  // protocol's string intact.
  CHAR16 *Names = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(List), List));
  if (Names == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Name = Names;
  while (*Name != CHAR_NULL) {
    CHAR16 *End = Name;
    while (*End != CHAR_NULL && *End != u';') {
      End++;
    }
    // Whether this is the final name must be noted before the separator is overwritten, as both
    // cases look the same afterwards. In "ls;md" the first End is index 2 and the next name starts
    // at 3.
    const BOOLEAN Last = *End == CHAR_NULL;
    *End = CHAR_NULL;
    if (End != Name) {
      ShowOneAlias(Name);
    }
    if (Last) {
      break;
    }
    Name = End + 1;
  }
  PoolFree(Names);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI AliasCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"alias", mAliasParams, FALSE, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *Alias = GetPositionalArg(Package, 1);
  const CHAR16 *Given = GetPositionalArg(Package, 2);
  CHAR16 *Command = nullptr;
  if (Given != NULL) {
    Command = CopyCommandText(Given);
    if (Command == NULL) {
      FreeParsedLine(Package);
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  const UINTN Count = CountPositionalArgs(Package);
  if (GetFlagPresent(Package, u"-d")) {
    Result = DeleteAliasFlag(Package, Count);
  } else if (GetFlagPresent(Package, u"-v")) {
    Result = VolatileAliasFlag(Alias, Command, Count);
  } else {
    Result = AliasByArguments(Alias, Command, Count);
  }
  // Alias comes from the parsed line, so the line is released only after the handler has run;
  // Command is a separate copy with its own release.
  FreeParsedLine(Package);
  if (Command != NULL) {
    PoolFree(Command);
  }
  return Result;
}
