// Internal commands and built-in aliases: registration in collation order, lookup,
// dispatch and help; dynamic commands of other images after the internal list.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

FIXED_SETTING_DEFAULT(UINT8, PcdShellSupportLevel, 3);

LIST_LINK mCommandList = {&mCommandList, &mCommandList};
LIST_LINK mAliasList = {&mAliasList, &mAliasList};
LIST_LINK gMapList = {&gMapList, &gMapList};
MAP_ENTRY *gCurrentMapping = nullptr;
EFI_UNICODE_COLLATION_PROTOCOL *gUnicodeCollation = nullptr;
CHAR16 *mProfileList = nullptr;
UINTN mProfileListSize = 0;

namespace {

CHAR16 *CopyString(const CHAR16 *String)
{
  return (CHAR16 *)PoolAllocCopy(StrSize(String), String);
}

COMMAND_ENTRY *CommandOf(const LIST_LINK *Node)
{
  return BASE_CR(Node, COMMAND_ENTRY, Link);
}

ALIAS_ENTRY *AliasOf(const LIST_LINK *Node)
{
  return BASE_CR(Node, ALIAS_ENTRY, Link);
}

// The commands in list order, so a name is found by a binary search by collation; not
// valid while it could not be grown, and the list is walked then. The search holds only
// while every node was sorted, and names are compared, by one collation service.
struct COMMAND_INDEX {
  COMMAND_ENTRY **Entries;
  UINTN Count;
  UINTN Capacity;
  BOOLEAN Valid;
  BOOLEAN Started;
  BOOLEAN Unsorted;
  EFI_UNICODE_COLLATION_PROTOCOL *SortedBy;
};
COMMAND_INDEX mCommandIndex = {};
constexpr UINTN COMMAND_INDEX_FIRST_CAPACITY = 64;

// The last name found, as typed, and its command: a line's steps ask for one name again.
// Commands are only added while the shell runs and no two share a name, so a name found
// keeps its command until the list is emptied.
constexpr UINTN REMEMBERED_NAME_CHARACTERS = 32;
CHAR16 mRememberedName[REMEMBERED_NAME_CHARACTERS] = {};
COMMAND_ENTRY *mRememberedCommand = nullptr;
EFI_UNICODE_COLLATION_PROTOCOL *mRememberedBy = nullptr;

VOID ResetCommandIndex(VOID)
{
  mCommandIndex = {};
  mRememberedCommand = nullptr;
  mRememberedBy = nullptr;
  mRememberedName[0] = CHAR_NULL;
}

VOID FreeCommandIndex(VOID)
{
  if (mCommandIndex.Entries != NULL) {
    PoolFree(mCommandIndex.Entries);
  }
  ResetCommandIndex();
}

// Rebuilds the index from the list after a registration; without room for it the
// index stays invalid and look-ups walk the list.
VOID RebuildCommandIndex(VOID)
{
  if (gUnicodeCollation == NULL || (mCommandIndex.Started && mCommandIndex.SortedBy != gUnicodeCollation)) {
    mCommandIndex.Unsorted = TRUE;
  }
  mCommandIndex.Started = TRUE;
  mCommandIndex.SortedBy = gUnicodeCollation;
  if (mCommandIndex.Unsorted) {
    mCommandIndex.Valid = FALSE;
    return;
  }
  UINTN Count = 0;
  FOR_EACH_LINK_CHECKED(Node, &mCommandList) {
    Count++;
  }
  if (Count > mCommandIndex.Capacity) {
    UINTN Capacity = mCommandIndex.Capacity == 0 ? COMMAND_INDEX_FIRST_CAPACITY : mCommandIndex.Capacity;
    while (Capacity < Count) {
      Capacity *= 2;
    }
    auto *Grown = (COMMAND_ENTRY **)PoolAlloc(Capacity * sizeof(COMMAND_ENTRY *));
    if (Grown == NULL) {
      mCommandIndex.Valid = FALSE;
      return;
    }
    if (mCommandIndex.Entries != NULL) {
      PoolFree(mCommandIndex.Entries);
    }
    mCommandIndex.Entries = Grown;
    mCommandIndex.Capacity = Capacity;
  }
  UINTN At = 0;
  FOR_EACH_LINK_CHECKED(Node, &mCommandList) {
    mCommandIndex.Entries[At++] = CommandOf(Node);
  }
  mCommandIndex.Count = Count;
  mCommandIndex.Valid = TRUE;
}

COMMAND_ENTRY *WalkCommandList(const CHAR16 *CommandString)
{
  FOR_EACH_LINK_CHECKED(Node, &mCommandList) {
    COMMAND_ENTRY *Entry = CommandOf(Node);
    if (CollateNames(Entry->CommandString, CommandString) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

// The list is in ascending collation order and holds no two equal names.
COMMAND_ENTRY *SearchCommandIndex(const CHAR16 *CommandString)
{
  UINTN Low = 0;
  UINTN High = mCommandIndex.Count;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    COMMAND_ENTRY *Entry = mCommandIndex.Entries[Middle];
    INTN Order = CollateNames(Entry->CommandString, CommandString);
    if (Order == 0) {
      return Entry;
    }
    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return nullptr;
}

BOOLEAN IsRememberedName(const CHAR16 *CommandString)
{
  if (mRememberedCommand == NULL || mRememberedBy != gUnicodeCollation) {
    return FALSE;
  }
  UINTN Index = 0;
  while (mRememberedName[Index] != CHAR_NULL && mRememberedName[Index] == CommandString[Index]) {
    Index++;
  }
  return (BOOLEAN)(mRememberedName[Index] == CHAR_NULL && CommandString[Index] == CHAR_NULL);
}

VOID RememberName(const CHAR16 *CommandString, COMMAND_ENTRY *Entry)
{
  UINTN Index = 0;
  for (; CommandString[Index] != CHAR_NULL; Index++) {
    if (Index + 1 >= REMEMBERED_NAME_CHARACTERS) {
      mRememberedCommand = nullptr;
      return;
    }
    mRememberedName[Index] = CommandString[Index];
  }
  mRememberedName[Index] = CHAR_NULL;
  mRememberedCommand = Entry;
  mRememberedBy = gUnicodeCollation;
}

// The first registered command of that name, or NULL.
COMMAND_ENTRY *FindInternalCommand(const CHAR16 *CommandString)
{
  if (CommandString == NULL) {
    return nullptr;
  }
  if (IsRememberedName(CommandString)) {
    return mRememberedCommand;
  }
  const BOOLEAN Searchable =
      mCommandIndex.Valid && gUnicodeCollation != NULL && mCommandIndex.SortedBy == gUnicodeCollation;
  COMMAND_ENTRY *Entry = Searchable ? SearchCommandIndex(CommandString) : WalkCommandList(CommandString);
  if (Entry != NULL) {
    RememberName(CommandString, Entry);
  }
  return Entry;
}

// Moves the node just inserted at the head of List past every node that sorts before
// it; Key gives the text a node sorts by.
template <typename KEY> VOID MoveToSortedPlace(LIST_LINK *List, LIST_LINK *New, KEY Key)
{
  // A swap moves Node back to New's place; the walk goes on from there and meets New again.
  FOR_EACH_LINK_CHECKED(Node, List) {
    INTN Order = CollateNames(Key(New), Key(Node));
    if (Order < 0) {
      break;
    }
    if (Order > 0) {
      SwapNodes(New, Node);
    }
  }
}

// Appends ProfileName to the profile list unless the list already holds it as text.
VOID AddProfile(const CHAR16 *ProfileName)
{
  if (*ProfileName == CHAR_NULL) {
    return;
  }
  if (mProfileList != NULL && StrStr(mProfileList, ProfileName) != NULL) {
    return;
  }
  if (mProfileList == NULL) {
    GrowAppendString(&mProfileList, &mProfileListSize, u";", 0);
  }
  GrowAppendString(&mProfileList, &mProfileListSize, ProfileName, 0);
  GrowAppendString(&mProfileList, &mProfileListSize, u";", 0);
}

} // namespace

INTN EFIAPI CollateNames(const CHAR16 *First, const CHAR16 *Second)
{
  if (gUnicodeCollation == NULL && EFI_ERROR(EnsureCollation())) {
    return StrCompare(First, Second);
  }
  return gUnicodeCollation->StriColl(gUnicodeCollation, First, Second);
}

EFI_STATUS EFIAPI EnsureCollation(VOID)
{
  if (gUnicodeCollation != NULL) {
    return EFI_SUCCESS;
  }
  // The language is variable data: keep a terminated copy of it.
  CHAR8 *PlatformLang = nullptr;
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadGlobalVariableCopy(u"PlatformLang", &Value, &Size)) && Value != NULL) {
    PlatformLang = (CHAR8 *)PoolAllocZeroed(Size + 1);
    if (PlatformLang != NULL) {
      CopyBuffer(PlatformLang, Value, Size);
    }
    PoolFree(Value);
  }

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiUnicodeCollation2ProtocolGuid, nullptr, &Count, &Handles))) {
    Handles = nullptr;
    Count = 0;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_UNICODE_COLLATION_PROTOCOL *Candidate = nullptr;
    EFI_STATUS Status = gBS->OpenProtocol(Handles[Index], &gEfiUnicodeCollation2ProtocolGuid, (VOID **)&Candidate,
                                          gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(Status) || Candidate == NULL) {
      continue;
    }
    if (gUnicodeCollation == NULL) {
      gUnicodeCollation = Candidate;
    }
    if (PlatformLang == NULL) {
      break;
    }
    if (Candidate->SupportedLanguages == NULL) {
      continue;
    }
    CHAR8 *Best = PickBestLanguage(Candidate->SupportedLanguages, FALSE, PlatformLang, nullptr);
    if (Best != NULL) {
      PoolFree(Best);
      gUnicodeCollation = Candidate;
      break;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (PlatformLang != NULL) {
    PoolFree(PlatformLang);
  }
  return gUnicodeCollation == NULL ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterCommand(const CHAR16 *CommandString, INTERNAL_COMMAND_HANDLER CommandHandler,
                                  MAN_FILE_NAME_FUNCTION GetManFileName, UINT32 ShellMinSupportLevel,
                                  const CHAR16 *ProfileName, BOOLEAN CanAffectLastError, EFI_HII_HANDLE HiiHandle,
                                  UINT16 HelpStringId)
{
  ASSERT(CommandString != NULL);
  ASSERT(GetManFileName != NULL);
  ASSERT(CommandHandler != NULL);
  ASSERT(ProfileName != NULL);
  if (CommandString == NULL || GetManFileName == NULL || CommandHandler == NULL || ProfileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellMinSupportLevel > PcdShellSupportLevel) {
    return EFI_UNSUPPORTED;
  }
  if (IsCommandKnown(CommandString)) {
    return EFI_ALREADY_STARTED;
  }

  COMMAND_ENTRY *Entry = (COMMAND_ENTRY *)PoolAllocZeroed(sizeof(COMMAND_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CommandString = CopyString(CommandString);
  if (Entry->CommandString == NULL) {
    PoolFree(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->GetManFileName = GetManFileName;
  Entry->CommandHandler = CommandHandler;
  Entry->CanAffectLastError = CanAffectLastError;
  Entry->HiiHandle = HiiHandle;
  Entry->HelpStringId = HelpStringId;

  AddProfile(ProfileName);

  InsertAtListHead(&mCommandList, &Entry->Link);
  MoveToSortedPlace(&mCommandList, &Entry->Link, [](const LIST_LINK *Node) { return CommandOf(Node)->CommandString; });
  RebuildCommandIndex();
  return EFI_SUCCESS;
}

VOID EFIAPI RegisterCommandRows(const SHELL_COMMAND_ROW *Rows, UINTN Count, const SHELL_COMMAND_LIBRARY *Library)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    const SHELL_COMMAND_ROW &Row = Rows[Index];
    RegisterCommand(Row.Name, Row.Handler, Library->GetManFileName, Library->ShellMinSupportLevel, Library->ProfileName,
                    Row.CanAffectLastError, Library->HiiHandle, Library->WithHelp ? Row.HelpId : 0);
  }
}

EFI_STATUS EFIAPI OpenCommandLibrary(const EFI_GUID *StringsGuid, const UINT8 *Strings, const SHELL_COMMAND_ROW *Rows,
                                     UINTN Count, SHELL_COMMAND_LIBRARY Library, EFI_HII_HANDLE *HiiHandle)
{
  *HiiHandle = AddHiiPackageList(StringsGuid, gImageHandle, Strings, nullptr);
  if (*HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Library.HiiHandle = *HiiHandle;
  RegisterCommandRows(Rows, Count, &Library);
  return EFI_SUCCESS;
}

VOID EFIAPI CloseCommandLibrary(EFI_HII_HANDLE *HiiHandle)
{
  if (*HiiHandle != NULL) {
    RemoveHiiPackageList(*HiiHandle);
    *HiiHandle = nullptr;
  }
}

EFI_STATUS EFIAPI RegisterAlias(const CHAR16 *Command, const CHAR16 *Alias)
{
  ASSERT(Command != NULL);
  ASSERT(Alias != NULL);
  if (Command == NULL || Alias == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ALIAS_ENTRY *Entry = (ALIAS_ENTRY *)PoolAllocZeroed(sizeof(ALIAS_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CommandString = CopyString(Command);
  Entry->Alias = CopyString(Alias);
  if (Entry->CommandString == NULL || Entry->Alias == NULL) {
    if (Entry->CommandString != NULL) {
      PoolFree(Entry->CommandString);
    }
    if (Entry->Alias != NULL) {
      PoolFree(Entry->Alias);
    }
    PoolFree(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertAtListHead(&mAliasList, &Entry->Link);
  MoveToSortedPlace(&mAliasList, &Entry->Link, [](const LIST_LINK *Node) { return AliasOf(Node)->Alias; });
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsInternalCommand(const CHAR16 *CommandString)
{
  return FindInternalCommand(CommandString) != NULL;
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *EFIAPI FindDynamicCommand(const CHAR16 *CommandString)
{
  if (CommandString == NULL) {
    return nullptr;
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Candidate = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellDynamicCommandProtocolGuid, (VOID **)&Candidate))) {
      continue;
    }
    // Another image's record: one without a name cannot match.
    if (Candidate == NULL || Candidate->CommandName == NULL) {
      continue;
    }
    if (CollateNames(Candidate->CommandName, CommandString) == 0) {
      Found = Candidate;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Found;
}

BOOLEAN EFIAPI IsDynamicCommand(const CHAR16 *CommandString)
{
  return FindDynamicCommand(CommandString) != NULL;
}

BOOLEAN EFIAPI IsCommandKnown(const CHAR16 *CommandString)
{
  return IsInternalCommand(CommandString) || IsDynamicCommand(CommandString);
}

EFI_STATUS EFIAPI DispatchCommand(const CHAR16 *CommandString, SHELL_STATUS *RetVal, BOOLEAN *CanAffectLastError)
{
  COMMAND_ENTRY *Entry = FindInternalCommand(CommandString);
  if (Entry != NULL) {
    if (CanAffectLastError != NULL) {
      *CanAffectLastError = Entry->CanAffectLastError;
    }
    SHELL_STATUS Status = Entry->CommandHandler(nullptr, gST);
    if (RetVal != NULL) {
      *RetVal = Status;
    }
    return EFI_SUCCESS;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = FindDynamicCommand(CommandString);
  if (Dynamic == NULL || Dynamic->Handler == NULL) {
    return EFI_NOT_FOUND;
  }
  SHELL_STATUS Status = Dynamic->Handler(Dynamic, gST, mShellParameters, mShellProtocol);
  if (RetVal != NULL) {
    *RetVal = Status;
  }
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI GetCommandManFileName(const CHAR16 *CommandString)
{
  COMMAND_ENTRY *Entry = FindInternalCommand(CommandString);
  if (Entry == NULL) {
    return nullptr;
  }
  return Entry->GetManFileName();
}

CHAR16 *EFIAPI GetInternalCommandHelp(const CHAR16 *CommandString)
{
  COMMAND_ENTRY *Entry = FindInternalCommand(CommandString);
  if (Entry == NULL || Entry->HiiHandle == NULL) {
    return nullptr;
  }
  return FetchHiiString(Entry->HiiHandle, Entry->HelpStringId, nullptr);
}

CHAR16 *EFIAPI GetDynamicCommandHelp(const CHAR16 *CommandString)
{
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = FindDynamicCommand(CommandString);
  if (Dynamic == NULL || Dynamic->GetHelp == NULL) {
    return nullptr;
  }
  return Dynamic->GetHelp(Dynamic, "en");
}

CHAR16 *EFIAPI GetCommandHelpText(const CHAR16 *CommandString)
{
  CHAR16 *Help = GetInternalCommandHelp(CommandString);
  if (Help != NULL) {
    return Help;
  }
  return GetDynamicCommandHelp(CommandString);
}

const LIST_LINK *EFIAPI CommandListHead(VOID)
{
  return &mCommandList;
}

const LIST_LINK *EFIAPI AliasListHead(VOID)
{
  return &mAliasList;
}

BOOLEAN EFIAPI IsBuiltInAlias(const CHAR16 *Alias)
{
  if (Alias == NULL) {
    return FALSE;
  }
  FOR_EACH_LINK_CHECKED(Node, &mAliasList) {
    ALIAS_ENTRY *Entry = AliasOf(Node);
    if (CollateNames(Entry->CommandString, Alias) == 0 || CollateNames(Entry->Alias, Alias) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

const CHAR16 *EFIAPI GetProfileList(VOID)
{
  return mProfileList;
}

EFI_STATUS EFIAPI CommandLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  ResetListHead(&mCommandList);
  ResetCommandIndex();
  ResetListHead(&mAliasList);
  ResetListHead(&gMapList);
  ResetRunTimeState();
  mProfileList = nullptr;
  mProfileListSize = 0;
  gCurrentMapping = nullptr;
  gUnicodeCollation = nullptr;
  if (EFI_ERROR(EnsureCollation())) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CommandLibExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  while (!IsListEmpty(&mCommandList)) {
    COMMAND_ENTRY *Entry = CommandOf(GetFirstNode(&mCommandList));
    UnlinkNode(&Entry->Link);
    PoolFree(Entry->CommandString);
    PoolFree(Entry);
  }
  FreeCommandIndex();
  while (!IsListEmpty(&mAliasList)) {
    ALIAS_ENTRY *Entry = AliasOf(GetFirstNode(&mAliasList));
    UnlinkNode(&Entry->Link);
    PoolFree(Entry->CommandString);
    PoolFree(Entry->Alias);
    PoolFree(Entry);
  }
  ReleaseRunTimeState();
  while (!IsListEmpty(&gMapList)) {
    MAP_ENTRY *Entry = BASE_CR(GetFirstNode(&gMapList), MAP_ENTRY, Link);
    UnlinkNode(&Entry->Link);
    VOID *const Owned[] = {Entry->DevicePath, Entry->MapName, Entry->CurrentDirectoryPath};
    for (VOID *Block : Owned) {
      if (Block != NULL) {
        PoolFree(Block);
      }
    }
    PoolFree(Entry);
  }
  if (mProfileList != NULL) {
    PoolFree(mProfileList);
  }
  mProfileList = nullptr;
  mProfileListSize = 0;
  gUnicodeCollation = nullptr;
  gCurrentMapping = nullptr;
  return EFI_SUCCESS;
}
