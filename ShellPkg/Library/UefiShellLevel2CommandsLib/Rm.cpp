// rm: deletes files and directory trees; the current directory, the directories above
// it and mapping roots are refused.
#include "UefiShellLevel2CommandsLib.h"

namespace {

constexpr PARAM_DEFINITION mRmParamList[] = {
    {u"-q", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

BOOLEAN DirectoryHasNoEntries(SHELL_FILE_HANDLE DirectoryHandle)
{
  EFI_FILE_INFO *Entry = nullptr;
  if (EFI_ERROR(FindFirstInDirectory(DirectoryHandle, &Entry)) || Entry == NULL) {
    return TRUE;
  }
  BOOLEAN NoFile = FALSE;
  while (!NoFile) {
    if (!Level2IsDotEntry(Entry->FileName)) {
      PoolFree(Entry);
      return FALSE;
    }
    if (EFI_ERROR(FindNextInDirectory(DirectoryHandle, Entry, &NoFile))) {
      PoolFree(Entry);
      return TRUE;
    }
  }
  // The buffer went with the last entry.
  return TRUE;
}

// Opens an entry found in a directory for reading and writing; the result is a shell
// status. A name without a mapping is taken on the directory's own mapping: opened as it
// is, it would name a file of the current mapping, which may be another volume. A
// read-only entry, which does not open for writing, stays closed: DeleteRecursively
// refuses it by its attribute, naming it.
SHELL_STATUS OpenFoundEntry(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *DirectoryName)
{
  if (Level2FindColon(Entry->FullName) == NULL && Level2FindColon(DirectoryName) != NULL) {
    CHAR16 *Mapping = Level2CopyText(DirectoryName);
    if (Mapping == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Mapping[Level2FindColon(Mapping) - Mapping + 1] = 0;
    CHAR16 *Full = AppendFormat(Mapping, u"%s", Entry->FullName);
    PoolFree(Mapping);
    if (Full == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    PoolFree(const_cast<CHAR16 *>(Entry->FullName));
    Entry->FullName = Full;
  }
  if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    return SHELL_SUCCESS;
  }
  Entry->Status =
      mShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  return EFI_ERROR(Entry->Status) ? (SHELL_STATUS)(Entry->Status & ~MAX_BIT) : SHELL_SUCCESS;
}

SHELL_STATUS DeleteSubtree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet)
{
  if (!Quiet) {
    LEVEL2_PRINT(STR_RM_LOG_DELETE_CONF, Node->FullName);
    VOID *Response = nullptr;
    EFI_STATUS Status = PromptForAnswer(PROMPT_KIND_YES_NO, nullptr, &Response);
    const BOOLEAN Yes = !EFI_ERROR(Status) && Response != NULL && *static_cast<PROMPT_ANSWER *>(Response) == ANSWER_YES;
    if (Response != NULL) {
      PoolFree(Response);
    }
    if (!Yes) {
      return SHELL_ABORTED;
    }
  }
  EFI_SHELL_FILE_INFO *Entries = nullptr;
  if (EFI_ERROR(mShellProtocol->FindFilesInDir(Node->Handle, &Entries))) {
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Entries != NULL) {
    FOR_EACH_LINK_CHECKED(Link, &Entries->Link) {
      auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      if (Level2IsDotEntry(Entry->FileName)) {
        continue;
      }
      Result = OpenFoundEntry(Entry, Node->FullName);
      if (Result == SHELL_SUCCESS) {
        Result = DeleteRecursively(Entry, Quiet);
      }
      if (Result != SHELL_SUCCESS) {
        break;
      }
    }
    mShellProtocol->FreeFileList(&Entries);
  }
  return Result;
}

// The mapping root, the current directory and every directory above it are refused.
BOOLEAN IsInvalidTarget(const EFI_SHELL_FILE_INFO *Node)
{
  const CHAR16 *Colon = Level2FindColon(Node->FullName);
  if (Colon != NULL && StrLen(Colon) < 3) {
    return TRUE;
  }
  const CHAR16 *Cwd = GetShellCurDir(nullptr);
  if (Cwd == NULL || EFI_ERROR(EnsureCollation())) {
    return FALSE;
  }
  const BOOLEAN IsDirectory = Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  // Both on the first name of their volume: the current directory reached through
  // another name of its volume is still refused.
  CHAR16 *CwdOnFirst = Level2PathOnFirstMapping(Cwd);
  CHAR16 *NameOnFirst = Level2PathOnFirstMapping(Node->FullName);
  CHAR16 *CwdSlash = CwdOnFirst == NULL ? nullptr : AppendFormat(nullptr, u"%s\\", CwdOnFirst);
  CHAR16 *Pattern = NameOnFirst == NULL ? nullptr : AppendFormat(nullptr, IsDirectory ? u"%s\\*" : u"%s", NameOnFirst);
  BOOLEAN Invalid = FALSE;
  if (CwdSlash != NULL && Pattern != NULL) {
    Invalid = gUnicodeCollation->MetaiMatch(gUnicodeCollation, CwdSlash, Pattern);
  }
  CHAR16 *const Texts[] = {CwdOnFirst, NameOnFirst, CwdSlash, Pattern};
  for (CHAR16 *Text : Texts) {
    if (Text != NULL) {
      PoolFree(Text);
    }
  }
  return Invalid;
}

} // namespace

SHELL_STATUS EFIAPI DeleteRecursively(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet)
{
  if (Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT(STR_RM_READ_ONLY, u"rm", Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  const BOOLEAN IsDirectory = Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (IsDirectory && !DirectoryHasNoEntries(Node->Handle)) {
    const SHELL_STATUS Result = DeleteSubtree(Node, Quiet);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (!Quiet) {
    LEVEL2_PRINT(STR_RM_LOG_DELETE, Node->FullName);
  }
  EFI_STATUS Status = mShellProtocol->DeleteFile(Node->Handle);
  Node->Handle = nullptr;
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STR_RM_LOG_DELETE_ERR, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    LEVEL2_PRINT(STR_RM_LOG_DELETE_COMP);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RmCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"rm", mRmParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const BOOLEAN Quiet = GetFlagPresent(Package, u"-q");
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (GetPositionalArg(Package, 1) == NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"rm");
    Result = SHELL_INVALID_PARAMETER;
  }
  for (UINTN Position = 1; Result == SHELL_SUCCESS; Position++) {
    const CHAR16 *Arg = GetPositionalArg(Package, Position);
    if (Arg == NULL) {
      break;
    }
    EFI_SHELL_FILE_INFO *Before = List;
    if (!Level2ExpandPattern(Arg, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List) ||
        (Before == NULL && List == NULL)) {
      LEVEL2_PRINT(STR_GEN_FILE_NF, u"rm", Arg);
      Result = SHELL_NOT_FOUND;
    }
  }
  if (Result == SHELL_SUCCESS && List != NULL) {
    FOR_EACH_LINK_CHECKED(Link, &List->Link) {
      if (IsBreakRequested()) {
        break;
      }
      auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      if (Level2IsDotEntry(Node->FileName)) {
        continue;
      }
      // A read-only file cannot be opened for writing; it is refused as read-only.
      const BOOLEAN ReadOnly = Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      if (EFI_ERROR(Node->Status) && !ReadOnly) {
        LEVEL2_PRINT(STR_RM_LOG_DELETE_ERR2, Node->Status);
        Result = SHELL_ACCESS_DENIED;
        break;
      }
      if (IsInvalidTarget(Node)) {
        LEVEL2_PRINT(STR_RM_LOG_DELETE_ERR3, Node->FullName);
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      Result = DeleteRecursively(Node, Quiet);
    }
  }
  ReleaseFileList(&List);
  FreeParsedLine(Package);
  return Result;
}
