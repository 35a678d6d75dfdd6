// mv: renames within a file system and copies then deletes across file systems. No
// failed move loses data: an old target goes only once the move can go ahead, and the
// source only once the target is complete.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Suffix of the name an old target is renamed to while a rename replaces it.
constexpr const CHAR16 *kSetAsideSuffix = u".mv-old";

BOOLEAN IsDirectoryAttribute(UINT64 Attribute)
{
  return (Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Compared on the first name of their volume, so that the current directory reached
// through another name of its volume counts too.
BOOLEAN CwdOutsidePath(const CHAR16 *SourcePath, const CHAR16 *CwdSlash)
{
  CHAR16 *Source = Level2PathOnFirstMapping(SourcePath);
  CHAR16 *Cwd = Level2PathOnFirstMapping(CwdSlash);
  BOOLEAN Outside = FALSE;
  if (Source != NULL && Cwd != NULL && !EFI_ERROR(EnsureCollation())) {
    gUnicodeCollation->StrUpr(gUnicodeCollation, Source);
    gUnicodeCollation->StrUpr(gUnicodeCollation, Cwd);
    CHAR16 *const Texts[] = {Source, Cwd};
    for (CHAR16 *Text : Texts) {
      const UINTN Length = StrLen(Text);
      if (Length > 0 && Text[Length - 1] == u'\\') {
        Text[Length - 1] = 0;
      }
    }
    const UINTN SourceLength = StrLen(Source);
    Outside =
        !(StrCompare(Cwd, Source) == 0 || (StrCompareN(Cwd, Source, SourceLength) == 0 && Cwd[SourceLength] == u'\\'));
  }
  if (Source != NULL) {
    PoolFree(Source);
  }
  if (Cwd != NULL) {
    PoolFree(Cwd);
  }
  return Outside;
}

BOOLEAN CheckMoveAllowed(const CHAR16 *SourcePath, const CHAR16 *CwdSlash, const CHAR16 *TargetPath, UINT64 SourceAttr,
                         UINT64 DestAttr, EFI_STATUS SourceOpenStatus)
{
  if (IsDirectoryAttribute(SourceAttr) && CwdSlash != NULL && !CwdOutsidePath(SourcePath, CwdSlash)) {
    LEVEL2_PRINT(STR_MV_INV_CWD);
    return FALSE;
  }
  // A read-only entry does not open for writing: the file system says write-protected
  // or access denied.
  if (SourceOpenStatus == EFI_WRITE_PROTECTED || SourceOpenStatus == EFI_ACCESS_DENIED ||
      (SourceAttr & EFI_FILE_READ_ONLY) != 0 || (DestAttr & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT(STR_MV_INV_RO, SourcePath);
    return FALSE;
  }
  while (*TargetPath == u'\\') {
    TargetPath++;
  }
  // Both on the first name of their volume: another name of the same volume is the same
  // place.
  CHAR16 *Target = Level2PathOnFirstMapping(TargetPath);
  CHAR16 *Source = Level2PathOnFirstMapping(SourcePath);
  if (Target == NULL || Source == NULL) {
    if (Target != NULL) {
      PoolFree(Target);
    }
    if (Source != NULL) {
      PoolFree(Source);
    }
    return FALSE;
  }
  UINTN Length = StrLen(Target);
  while (Length > 0 && Target[Length - 1] == u'\\') {
    Target[--Length] = 0;
  }
  const UINTN SourceLength = StrLen(Source);
  const BOOLEAN Inside = CompareFirstCharsNoCase(Target, Source, MAX(Length, SourceLength)) == 0 ||
                         (StrCompareN(Target, Source, SourceLength) == 0 && Target[SourceLength] == u'\\');
  PoolFree(Target);
  PoolFree(Source);
  if (Inside) {
    LEVEL2_PRINT(STR_MV_INV_SUB);
    return FALSE;
  }
  return TRUE;
}

// The mapping name of Path (the text before its first ':'), or of the current directory,
// and its length; NULL when there is none.
const CHAR16 *MappingOf(const CHAR16 *Path, const CHAR16 *CwdSlash, UINTN *Length)
{
  const CHAR16 *From = Level2FindColon(Path) != NULL ? Path : CwdSlash;
  const CHAR16 *Colon = From == NULL ? nullptr : Level2FindColon(From);
  if (Colon == NULL) {
    return nullptr;
  }
  *Length = static_cast<UINTN>(Colon - From);
  return From;
}

BOOLEAN DifferentMappingNames(const CHAR16 *SourcePath, const CHAR16 *CwdSlash, const CHAR16 *DestPath)
{
  UINTN SourceLength = 0;
  UINTN DestLength = 0;
  const CHAR16 *Source = MappingOf(SourcePath, CwdSlash, &SourceLength);
  const CHAR16 *Dest = MappingOf(DestPath, CwdSlash, &DestLength);
  if (Source == NULL || Dest == NULL) {
    return FALSE;
  }
  return SourceLength != DestLength || CompareFirstCharsNoCase(Source, Dest, SourceLength) != 0;
}

// Two names of one volume are one file system. Without memory for the first names the
// names are compared as given: a copy that could not be made must not turn a move to
// another volume into a rename on the source's volume.
BOOLEAN SpansFileSystems(const CHAR16 *SourcePath, const CHAR16 *CwdSlash, const CHAR16 *DestPath)
{
  CHAR16 *Source = Level2PathOnFirstMapping(Level2FindColon(SourcePath) != NULL ? SourcePath : CwdSlash);
  CHAR16 *Dest = Level2PathOnFirstMapping(Level2FindColon(DestPath) != NULL ? DestPath : CwdSlash);
  const BOOLEAN Spans = Source != NULL && Dest != NULL ? DifferentMappingNames(Source, nullptr, Dest)
                                                       : DifferentMappingNames(SourcePath, CwdSlash, DestPath);
  if (Source != NULL) {
    PoolFree(Source);
  }
  if (Dest != NULL) {
    PoolFree(Dest);
  }
  return Spans;
}

EFI_STATUS JoinDestinationName(const CHAR16 *DestPath, const CHAR16 *FileName, CHAR16 **Result)
{
  if (DestPath == NULL || FileName == NULL || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Length = StrLen(DestPath);
  const BOOLEAN Separator = !(Length > 0 && DestPath[Length - 1] == u'\\') && FileName[0] != u'\\';
  *Result = AppendFormat(DestPath, Separator ? u"\\%s" : u"%s", FileName);
  return *Result == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Writes Name (a path from the volume's root) as the new name of the open Handle.
EFI_STATUS WriteNewName(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Old, const CHAR16 *Name)
{
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Name);
  auto *Info = static_cast<EFI_FILE_INFO *>(PoolAllocZeroed(Size));
  if (Info == NULL) {
    LEVEL2_PRINT(STR_MV_NO_MEM, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Info, Old, SIZE_OF_EFI_FILE_INFO);
  CopyBuffer(Info->FileName, Name, StrSize(Name));
  Info->Size = Size;
  EFI_STATUS Status = UpdateShellFileInfo(Handle, Info);
  PoolFree(Info);
  return Status;
}

// The new FileName of a rename: the path after the mapping, rooted, with the node's
// name when it ends with '\'.
CHAR16 *BuildRenameName(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath)
{
  const CHAR16 *Colon = Level2FindColon(DestPath);
  const CHAR16 *Rest = Colon == NULL ? DestPath : Colon + 1;
  CHAR16 *Name = AppendFormat(nullptr, Rest[0] == u'\\' ? u"%s" : u"\\%s", Rest);
  if (Name == NULL) {
    return nullptr;
  }
  const UINTN Length = StrLen(Name);
  if (Length > 0 && Name[Length - 1] == u'\\') {
    const CHAR16 *FileName = Node->FileName;
    if (FileName[0] == u'\\') {
      Name[Length - 1] = 0;
    }
    CHAR16 *Joined = AppendFormat(Name, u"%s", FileName);
    PoolFree(Name);
    Name = Joined;
  }
  return Name;
}

// Puts an existing target aside under a new name in its own directory, so that it can
// come back if the rename fails.
EFI_STATUS SetAsideTarget(const CHAR16 *Target, SHELL_FILE_HANDLE *Aside, EFI_FILE_INFO **AsideInfo, CHAR16 **OldName)
{
  *Aside = nullptr;
  *AsideInfo = nullptr;
  *OldName = nullptr;
  EFI_STATUS Status = OpenShellFile(Target, Aside, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *AsideInfo = QueryShellFileInfo(*Aside);
  // A directory is not replaced by a rename: deleting it afterwards could fail.
  if (*AsideInfo != NULL && IsDirectoryAttribute((*AsideInfo)->Attribute)) {
    PoolFree(*AsideInfo);
    *AsideInfo = nullptr;
    CloseShellFile(Aside);
    return EFI_ACCESS_DENIED;
  }
  const CHAR16 *Colon = Level2FindColon(Target);
  *OldName = AppendFormat(nullptr, u"\\%s", Colon == NULL ? Target : Colon + 1);
  CHAR16 *AsideName = *OldName == NULL ? nullptr : AppendFormat(*OldName, u"%s", kSetAsideSuffix);
  Status = EFI_OUT_OF_RESOURCES;
  if (*AsideInfo != NULL && AsideName != NULL) {
    PathNormalize(*OldName);
    PathNormalize(AsideName);
    Status = WriteNewName(*Aside, *AsideInfo, AsideName);
  }
  if (AsideName != NULL) {
    PoolFree(AsideName);
  }
  if (EFI_ERROR(Status)) {
    CloseShellFile(Aside);
    if (*AsideInfo != NULL) {
      PoolFree(*AsideInfo);
      *AsideInfo = nullptr;
    }
    if (*OldName != NULL) {
      PoolFree(*OldName);
      *OldName = nullptr;
    }
  }
  return Status;
}

EFI_STATUS RenameInPlace(EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath)
{
  if (Node->Info == NULL || Node->Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Name = BuildRenameName(Node, DestPath);
  if (Name == NULL) {
    LEVEL2_PRINT(STR_MV_NO_MEM, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = WriteNewName(Node->Handle, Node->Info, Name);
  PoolFree(Name);
  return Status;
}

// A rename onto an existing target: the old target is put aside, and deleted only once
// the rename is done; a failed rename brings it back.
EFI_STATUS RenameReplacing(EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath, const CHAR16 *Target)
{
  SHELL_FILE_HANDLE Aside = nullptr;
  EFI_FILE_INFO *AsideInfo = nullptr;
  CHAR16 *OldName = nullptr;
  EFI_STATUS Status = SetAsideTarget(Target, &Aside, &AsideInfo, &OldName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RenameInPlace(Node, DestPath);
  if (EFI_ERROR(Status)) {
    WriteNewName(Aside, AsideInfo, OldName);
    CloseShellFile(&Aside);
  } else {
    RemoveShellFile(&Aside);
  }
  PoolFree(AsideInfo);
  PoolFree(OldName);
  return Status;
}

EFI_STATUS MoveByCopyAndDelete(EFI_SHELL_FILE_INFO *Node, const CHAR16 *TargetPath, VOID **ResponseSlot)
{
  const SHELL_STATUS Copied = CopyOneFile(Node->FullName, TargetPath, ResponseSlot, TRUE, u"mv");
  if (Copied == SHELL_SUCCESS) {
    // The target is complete; a source that cannot go leaves both, and says so. A
    // deleted source's handle is gone; one that stayed is still the list's to close.
    const SHELL_STATUS Deleted = DeleteRecursively(Node, TRUE);
    return Deleted == SHELL_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  switch (Copied) {
  case SHELL_VOLUME_FULL:
    return EFI_VOLUME_FULL;
  case SHELL_ACCESS_DENIED:
    return EFI_ACCESS_DENIED;
  case SHELL_ABORTED:
    return EFI_ABORTED;
  default:
    return EFI_UNSUPPORTED;
  }
}

SHELL_STATUS ResolveMoveTarget(const CHAR16 *CleanDest, CHAR16 **DestPath, const CHAR16 *CwdSlash, BOOLEAN SingleSource,
                               UINT64 *DestAttr)
{
  *DestAttr = 0;
  *DestPath = nullptr;
  if (CleanDest[0] == u'\\') {
    if (CwdSlash == NULL) {
      return SHELL_INVALID_PARAMETER;
    }
    CHAR16 *Root = Level2CopyText(CwdSlash);
    if (Root == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    while (PathDropLastItem(Root)) {
    }
    *DestPath = AppendFormat(Root, u"%s", CleanDest + 1);
    PoolFree(Root);
    if (*DestPath == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // An existing directory is moved into, as one found by name is.
    const UINTN Length = StrLen(*DestPath);
    if (Length > 0 && (*DestPath)[Length - 1] != u'\\' && IsDirectoryPath(*DestPath) == EFI_SUCCESS) {
      CHAR16 *Directory = AppendFormat(*DestPath, u"\\");
      PoolFree(*DestPath);
      *DestPath = Directory;
    }
    return *DestPath == NULL ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!EFI_ERROR(
          OpenFileListForPattern(CleanDest, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, &List)) &&
      List != NULL && !IsListEmpty(&List->Link)) {
    LIST_LINK *First = GetFirstNode(&List->Link);
    const auto *Match = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(First);
    if (!IsHeadNode(&List->Link, GetNodeAfter(&List->Link, First))) {
      LEVEL2_PRINT(STR_GEN_DEST_AMBIG, u"mv", CleanDest);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      *DestAttr = Match->Info == NULL ? 0 : Match->Info->Attribute;
      if (IsDirectoryAttribute(*DestAttr)) {
        *DestPath = AppendFormat(Match->FullName, u"\\");
      } else if (!SingleSource) {
        LEVEL2_PRINT(STR_MV_DEST_FILE, u"mv", CleanDest);
        Result = SHELL_INVALID_PARAMETER;
      } else {
        *DestPath = Level2CopyText(Match->FullName);
      }
    }
  } else if (Level2FindColon(CleanDest) != NULL) {
    *DestPath = Level2CopyText(CleanDest);
  } else if (CwdSlash == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_CWD, u"mv");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    *DestPath = Level2JoinPath(CwdSlash, CleanDest);
  }
  ReleaseFileList(&List);
  if (Result == SHELL_SUCCESS && *DestPath == NULL) {
    Result = SHELL_OUT_OF_RESOURCES;
  }
  return Result;
}

SHELL_STATUS MoveStatusOf(EFI_STATUS Status)
{
  switch (Status) {
  case EFI_DEVICE_ERROR:
    return SHELL_DEVICE_ERROR;
  case EFI_WRITE_PROTECTED:
    return SHELL_WRITE_PROTECTED;
  case EFI_OUT_OF_RESOURCES:
    return SHELL_OUT_OF_RESOURCES;
  case EFI_ACCESS_DENIED:
    return SHELL_ACCESS_DENIED;
  case EFI_SECURITY_VIOLATION:
    return SHELL_SECURITY_VIOLATION;
  default:
    return SHELL_INVALID_PARAMETER;
  }
}

// Asks about an existing target. SHELL_SUCCESS: go on (replacing it); SHELL_NOT_READY:
// skip this node; SHELL_ABORTED: stop.
SHELL_STATUS AskReplaceTarget(VOID **ResponseSlot)
{
  if (*ResponseSlot != NULL) {
    return *static_cast<PROMPT_ANSWER *>(*ResponseSlot) == ANSWER_ALL ? SHELL_SUCCESS : SHELL_ABORTED;
  }
  VOID *Response = nullptr;
  EFI_STATUS Status =
      PromptWithHiiText(PROMPT_KIND_YES_NO_ALL_CANCEL, STR_GEN_OVERWRITE, gShellLevel2HiiHandle, &Response);
  if (EFI_ERROR(Status) || Response == NULL) {
    return SHELL_ABORTED;
  }
  const PROMPT_ANSWER Answer = *static_cast<PROMPT_ANSWER *>(Response);
  if (Answer == ANSWER_ALL || Answer == ANSWER_CANCEL) {
    *ResponseSlot = Response;
  } else {
    PoolFree(Response);
  }
  if (Answer == ANSWER_YES || Answer == ANSWER_ALL) {
    return SHELL_SUCCESS;
  }
  return Answer == ANSWER_NO ? SHELL_NOT_READY : SHELL_ABORTED;
}

SHELL_STATUS MoveOneNode(EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath, const CHAR16 *CwdSlash, UINT64 DestAttr,
                         VOID **ResponseSlot, SHELL_STATUS *Status)
{
  CHAR16 *Target = nullptr;
  if (IsDirectoryPath(DestPath) == EFI_SUCCESS) {
    if (EFI_ERROR(JoinDestinationName(DestPath, Node->FileName, &Target))) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    Target = Level2CopyText(DestPath);
    if (Target == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  const UINT64 SourceAttr = Node->Info == NULL ? 0 : Node->Info->Attribute;
  if (!CheckMoveAllowed(Node->FullName, CwdSlash, Target, SourceAttr, DestAttr, Node->Status)) {
    *Status = SHELL_INVALID_PARAMETER;
    PoolFree(Target);
    return SHELL_SUCCESS;
  }
  LEVEL2_PRINT(STR_MV_OUTPUT, Node->FullName, Target);
  const BOOLEAN TargetExists = FileNameExists(Target) == EFI_SUCCESS;
  if (TargetExists) {
    const SHELL_STATUS Answer = AskReplaceTarget(ResponseSlot);
    if (Answer != SHELL_SUCCESS) {
      PoolFree(Target);
      return Answer == SHELL_NOT_READY ? SHELL_SUCCESS : SHELL_ABORTED;
    }
  }
  EFI_STATUS Moved = EFI_SUCCESS;
  if (SpansFileSystems(Node->FullName, CwdSlash, DestPath)) {
    UINTN Length = StrLen(Target);
    while (StrCompare(Target, DestPath) == 0 && Length > 0 && Target[Length - 1] == u'\\') {
      Target[--Length] = 0;
    }
    // The copy replaces an old target only after its own checks.
    Moved = MoveByCopyAndDelete(Node, Target, ResponseSlot);
  } else {
    Moved = TargetExists ? RenameReplacing(Node, DestPath, Target) : RenameInPlace(Node, DestPath);
    if (EFI_ERROR(Moved)) {
      LEVEL2_PRINT(STR_GEN_ERR_UK, u"mv", Moved);
    }
  }
  PoolFree(Target);
  if (EFI_ERROR(Moved)) {
    *Status = MoveStatusOf(Moved);
  } else {
    LEVEL2_PRINT(STR_GEN_OK);
  }
  return SHELL_SUCCESS;
}

// SeveralSources: the command names more than one source argument.
SHELL_STATUS MoveCheckedList(EFI_SHELL_FILE_INFO *FileList, VOID **ResponseSlot, const CHAR16 *DestParameter,
                             BOOLEAN SeveralSources)
{
  const CHAR16 *Cwd = GetShellCurDir(nullptr);
  CHAR16 *CwdSlash = Cwd == NULL ? nullptr : AppendFormat(Cwd, u"\\");
  if (Cwd != NULL && CwdSlash == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *CleanDest = nullptr;
  EFI_STATUS Status = DuplicateWithoutQuotes(DestParameter, &CleanDest);
  if (EFI_ERROR(Status)) {
    if (CwdSlash != NULL) {
      PoolFree(CwdSlash);
    }
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Single = !SeveralSources && GetFirstNode(&FileList->Link) != &FileList->Link &&
                         IsHeadNode(&FileList->Link, GetNodeAfter(&FileList->Link, GetFirstNode(&FileList->Link)));
  CHAR16 *DestPath = nullptr;
  UINT64 DestAttr = 0;
  SHELL_STATUS Result = ResolveMoveTarget(CleanDest, &DestPath, CwdSlash, Single, &DestAttr);
  if (Result == SHELL_SUCCESS) {
    PathNormalize(DestPath);
    // Several sources go into a directory: moved one after another onto one new name,
    // each would replace the one before.
    if (!Single && IsDirectoryPath(DestPath) != EFI_SUCCESS) {
      LEVEL2_PRINT(STR_GEN_NOT_DIR, u"mv", CleanDest);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Result == SHELL_SUCCESS) {
    for (LIST_LINK *Link = GetFirstNode(&FileList->Link); !IsHeadNode(&FileList->Link, Link);
         Link = GetNodeAfter(&FileList->Link, Link)) {
      if (IsBreakRequested()) {
        break;
      }
      auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      if (Level2IsDotEntry(Node->FileName)) {
        continue;
      }
      SHELL_STATUS Stop = MoveOneNode(Node, DestPath, CwdSlash, DestAttr, ResponseSlot, &Result);
      if (Stop != SHELL_SUCCESS) {
        Result = Stop;
        break;
      }
    }
  }
  if (DestPath != NULL) {
    PoolFree(DestPath);
  }
  PoolFree(CleanDest);
  if (CwdSlash != NULL) {
    PoolFree(CwdSlash);
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI MvCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"mv", EMPTY_CHECK_LIST, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  VOID *Response = nullptr;
  if (Count <= 1) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"mv");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    const CHAR16 *Arg = GetPositionalArg(Package, 1);
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (GetShellCurDir(nullptr) == NULL) {
      LEVEL2_PRINT(STR_GEN_NO_CWD, u"mv");
      Result = SHELL_INVALID_PARAMETER;
    } else if (!Level2ExpandPattern(Arg, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List) || List == NULL) {
      LEVEL2_PRINT(STR_GEN_FILE_NF, u"mv", Arg);
      Result = SHELL_NOT_FOUND;
    } else {
      CHAR16 *Dest = AppendFormat(GetShellCurDir(nullptr), u"\\");
      if (Dest == NULL) {
        LEVEL2_PRINT(STR_GEN_NO_MEM, u"mv");
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        Result = MoveCheckedList(List, &Response, Dest, FALSE);
        PoolFree(Dest);
      }
    }
    ReleaseFileList(&List);
  } else {
    const CHAR16 *Dest = GetPositionalArg(Package, Count - 1);
    for (UINTN Position = 1; Position < Count - 1; Position++) {
      if (IsBreakRequested()) {
        break;
      }
      const CHAR16 *Arg = GetPositionalArg(Package, Position);
      EFI_SHELL_FILE_INFO *List = nullptr;
      if (!Level2ExpandPattern(Arg, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List) || List == NULL) {
        // A list that failed part-way is still ours to release.
        ReleaseFileList(&List);
        LEVEL2_PRINT(STR_GEN_FILE_NF, u"mv", Arg);
        Result = SHELL_NOT_FOUND;
        continue;
      }
      const SHELL_STATUS Moved = MoveCheckedList(List, &Response, Dest, Count > 3);
      if (Result == SHELL_SUCCESS) {
        Result = Moved;
      }
      if (EFI_ERROR(ReleaseFileList(&List)) && Result == SHELL_SUCCESS) {
        LEVEL2_PRINT(STR_GEN_FILE_ERROR, u"mv", GetPositionalArg(Package, 1), EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  if (Response != NULL) {
    PoolFree(Response);
  }
  FreeParsedLine(Package);
  if (IsBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
