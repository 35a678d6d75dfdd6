// help: the command list, a command's help page, the pages of every command a pattern
// or alias names, and the table of special characters.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Guid/ShellGuidNames.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Finds and prints help for the names a topic matches. HelpCommandMain parses the line and
// HelpWithPackage settles topic, sections and brevity, then ShowTopicHelp gathers shell and
// dynamic command names into one sorted block and prints a page for each match. That block is a
// run of terminated strings with its byte size kept beside it, grown by InsertNameSorted and freed
// by ShowTopicHelp. Matching and sorting both use gUnicodeCollation, so EnsureCollation has to run
// first.
constexpr PARAM_DEFINITION mHelpParams[] = {{u"-usage", PARAM_KIND_FLAG},
                                            {u"-section", PARAM_KIND_ALL_VALUES},
                                            {u"-verbose", PARAM_KIND_FLAG},
                                            {u"-v", PARAM_KIND_FLAG},
                                            {nullptr, PARAM_KIND_END}};

constexpr const CHAR16 *LIST_SECTIONS = u"NAME";
constexpr const CHAR16 *USAGE_SECTIONS = u"NAME,SYNOPSIS";
constexpr const CHAR16 *DEFAULT_SECTIONS = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
constexpr const CHAR16 *EVERY_COMMAND = u"*";

// Whether Name is shown for Pattern: a wildcard match, or a match of the command text
// of the alias Pattern names.
BOOLEAN NameMatches(const CHAR16 *Name, const CHAR16 *Pattern)
{
  if (gUnicodeCollation->MetaiMatch(gUnicodeCollation, Name, Pattern)) {
    return TRUE;
  }
  // The pattern may itself be an alias; its command text is then matched as a pattern, so help on
  // an alias shows the page of the command behind it.
  const CHAR16 *Command = mShellProtocol->GetAlias(Pattern, nullptr);
  return Command != NULL && gUnicodeCollation->MetaiMatch(gUnicodeCollation, Name, Command);
}

VOID ReportHelpFailure(EFI_STATUS Status, const CHAR16 *Name)
{
  // Only a device error gets the invalid-help message; every other failure is reported as not
  // found.
  PrintHiiMessage(-1, -1, nullptr, Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gShellLevel3HiiHandle,
                  Name);
}

// Help on one listed name: its own page, else a dynamic command's.
BOOLEAN ShowNameHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief)
{
  if (!EFI_ERROR(PrintCommandHelp(Name, Sections, Brief))) {
    return TRUE;
  }
  EFI_STATUS Status = ShowDynamicCommandHelp(Name, Sections, Brief);
  if (EFI_ERROR(Status)) {
    ReportHelpFailure(Status, Name);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS ShowSpecialCharacters(VOID)
{
  PrintHiiMessage(-1, -1, nullptr, STR_HELP_SC_HEADER, gShellLevel3HiiHandle);
  CHAR16 *Table = FetchHiiString(gShellLevel3HiiHandle, STR_HELP_SC_DATA, nullptr);
  if (Table == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The table is passed as an argument and not as the format, so percent signs in it print as they
  // are.
  PrintFormatted(-1, -1, u"%s", Table);
  PoolFree(Table);
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowTopicHelp(const CHAR16 *Topic, const CHAR16 *Sections, BOOLEAN Brief)
{
  CHAR16 *Names = nullptr;
  UINTN NamesSize = 0;
  // Both collectors add to the same block, so dynamic commands are sorted in among the shell's
  // own. Their results are not needed: with nothing collected Names stays null and the loop does
  // not run.
  CollectCommandNames(&Names, &NamesSize, CommandListHead());
  CollectDynamicCommandNames(&Names, &NamesSize);

  // The block holds the names and nothing after them: the walk is bounded by its size.
  const CHAR16 *End = Names != NULL ? Names + NamesSize / sizeof(CHAR16) : nullptr;
  BOOLEAN Found = FALSE;
  for (const CHAR16 *Name = Names; Name < End && *Name != CHAR_NULL && !IsBreakRequested(); Name += StrLen(Name) + 1) {
    if (NameMatches(Name, Topic) && ShowNameHelp(Name, Sections, Brief)) {
      Found = TRUE;
    }
  }
  if (Names != NULL) {
    PoolFree(Names);
  }
  if (Found) {
    return SHELL_SUCCESS;
  }
  // No listed name gave a page, so the topic is tried as it was typed, which can still find help
  // for something that is not a listed command.
  EFI_STATUS Status = PrintCommandHelp(Topic, Sections, FALSE);
  if (EFI_ERROR(Status)) {
    ReportHelpFailure(Status, Topic);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// The sections the options choose: -section over -usage over -verbose.
const CHAR16 *ChosenSections(const LIST_LINK *Package)
{
  if (GetFlagPresent(Package, u"-section")) {
    return GetFlagValue(Package, u"-section");
  }
  if (GetFlagPresent(Package, u"-usage")) {
    return USAGE_SECTIONS;
  }
  if (GetFlagPresent(Package, u"-verbose") || GetFlagPresent(Package, u"-v")) {
    // Verbose output passes no section list at all, so the result may be null and must be handed
    // on unchanged.
    return nullptr;
  }
  return DEFAULT_SECTIONS;
}

SHELL_STATUS HelpWithPackage(const LIST_LINK *Package)
{
  const BOOLEAN Verbose = GetFlagPresent(Package, u"-verbose") || GetFlagPresent(Package, u"-v");
  // Only all three together are refused; when two are given, the order in ChosenSections decides.
  if (GetFlagPresent(Package, u"-usage") && GetFlagPresent(Package, u"-section") && Verbose) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_CON, gShellLevel3HiiHandle, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  if (CountPositionalArgs(Package) > 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Topic = GetPositionalArg(Package, 1);
  if (Topic == NULL && GetFlagPresent(Package, u"-?")) {
    Topic = u"help";
  }
  const CHAR16 *Sections = LIST_SECTIONS;
  BOOLEAN Brief = TRUE;
  // Without a topic every command is listed briefly by its NAME section. An explicit "*" takes the
  // other branch and prints the chosen sections for each command.
  if (Topic == NULL) {
    Topic = EVERY_COMMAND;
  } else {
    Sections = ChosenSections(Package);
    Brief = FALSE;
  }
  // The comparison ignores case and comes before any lookup, so "special" never reaches the
  // command search.
  if (gUnicodeCollation->StriColl(gUnicodeCollation, Topic, u"special") == 0) {
    return ShowSpecialCharacters();
  }
  SHELL_STATUS Result = ShowTopicHelp(Topic, Sections, Brief);
  if (StrCompare(Topic, EVERY_COMMAND) == 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_HELP_FOOTER, gShellLevel3HiiHandle);
  }
  return Result;
}

} // namespace

// Keeps the block sorted by making room at the right spot for each new name. Null and empty names
// are ignored, which lets callers pass on names they have not checked; an empty entry would end
// every walk over the block early.
EFI_STATUS EFIAPI InsertNameSorted(CHAR16 **Buffer, UINTN *Size, const CHAR16 *Name)
{
  if (Name == NULL || *Name == CHAR_NULL) {
    return EFI_SUCCESS;
  }
  const UINTN NameSize = StrSize(Name);
  const UINTN OldSize = *Size;
  CHAR16 *Grown = static_cast<CHAR16 *>(PoolRealloc(OldSize, OldSize + NameSize, *Buffer));
  if (Grown == NULL) {
    // The names gathered so far go with the block that could not grow.
    if (*Buffer != NULL) {
      PoolFree(*Buffer);
    }
    *Buffer = nullptr;
    *Size += NameSize;
    return EFI_SUCCESS;
  }
  *Buffer = Grown;
  *Size = OldSize + NameSize;
  CHAR16 *Entry = Grown;
  // The walk ends at the first name sorting after the new one, or at the zero behind the last old
  // name, so the bytes added by PoolRealloc must read as zero. Equal names are passed over, so
  // duplicates are kept side by side.
  while (*Entry != CHAR_NULL && gUnicodeCollation->StriColl(gUnicodeCollation, Entry, Name) <= 0) {
    Entry += StrLen(Entry) + 1;
  }
  const UINTN Before = reinterpret_cast<UINT8 *>(Entry) - reinterpret_cast<UINT8 *>(Grown);
  // Adding "cls" to "alias" and "vol": OldSize is 20 and Before is 12, so the 8 bytes of "vol"
  // move from offset 12 to 20 and "cls" takes their place. The ranges can overlap.
  if (Before < OldSize) {
    CopyBuffer(reinterpret_cast<UINT8 *>(Entry) + NameSize, Entry, OldSize - Before);
  }
  CopyBuffer(Entry, Name, NameSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CollectCommandNames(CHAR16 **Buffer, UINTN *Size, const LIST_LINK *CommandList)
{
  for (const LIST_LINK *Node = GetFirstNode(CommandList); !IsHeadNode(CommandList, Node);
       Node = GetNodeAfter(CommandList, Node)) {
    // The list links nodes embedded in the entries, so the entry is recovered from the address of
    // its Link field.
    const COMMAND_ENTRY *Entry = BASE_CR(Node, COMMAND_ENTRY, Link);
    InsertNameSorted(Buffer, Size, Entry->CommandString);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CollectDynamicCommandNames(CHAR16 **Buffer, UINTN *Size)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellDynamicCommandProtocolGuid,
                                      reinterpret_cast<VOID **>(&Command))) ||
        Command == NULL) {
      continue;
    }
    InsertNameSorted(Buffer, Size, Command->CommandName);
  }
  // LocateHandleBuffer allocates the handle array and leaves the caller to free it.
  PoolFree(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowDynamicCommandHelp(const CHAR16 *Pattern, const CHAR16 *Sections, BOOLEAN Brief)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  // This stays "not found" if no command matches the pattern; otherwise it holds the result of the
  // last match tried.
  EFI_STATUS Status = EFI_NOT_FOUND;
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !IsBreakRequested(); Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellDynamicCommandProtocolGuid,
                                      reinterpret_cast<VOID **>(&Command))) ||
        Command == NULL || Command->CommandName == NULL) {
      continue;
    }
    if (!NameMatches(Command->CommandName, Pattern)) {
      continue;
    }
    Status = PrintCommandHelp(Command->CommandName, Sections, Brief);
    if (EFI_ERROR(Status)) {
      ReportHelpFailure(Status, Command->CommandName);
    } else {
      Found = TRUE;
    }
  }
  PoolFree(Handles);
  // One printed page makes the whole call a success, even if another matching command failed.
  return Found ? EFI_SUCCESS : Status;
}

SHELL_STATUS EFIAPI HelpCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  // Parsed here rather than through the shared step: -? is this command's topic.
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ParseCommandLine(mHelpParams, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    SHELL_STATUS Result = SHELL_SUCCESS;
    // A corrupted-volume status with a problem text is how the parser reports an unknown option,
    // and the text is named in the message.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM, gShellLevel3HiiHandle, u"help", Problem);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      ASSERT_EFI_ERROR(Status);
    }
    // The problem text is a pool string that this function has to release once the message is
    // printed.
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    return Result;
  }
  SHELL_STATUS Result = HelpWithPackage(Package);
  FreeParsedLine(Package);
  return Result;
}
