// File lists from wildcard patterns, through the shell protocol or the older
// environment's expansion, and their release.
#include <Library/ShellLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Turns a pattern into a list of EFI_SHELL_FILE_INFO nodes, hung on a head of the same type that
// carries only the link. OpenFileListForPattern strips quotes and picks a path: the shell protocol
// fills the list itself, while records from the older environment are converted node by node. On
// both paths an empty list is freed and reported as EFI_NOT_FOUND. ReleaseFileList chooses its way
// of freeing by the same bindings, so these must not change while a list is held.
EFI_SHELL_FILE_INFO *NewFileList(VOID)
{
  auto *List = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (List != NULL) {
    ResetListHead(&List->Link);
  }
  return List;
}

// Frees an empty list; the pattern then matched nothing.
EFI_STATUS DropIfEmpty(EFI_SHELL_FILE_INFO **ListHead, EFI_STATUS Status)
{
  // An empty list gives EFI_NOT_FOUND whatever Status was, so an earlier error code is replaced.
  if (*ListHead != NULL && IsListEmpty(&(*ListHead)->Link)) {
    PoolFree(*ListHead);
    *ListHead = nullptr;
    return EFI_NOT_FOUND;
  }
  return Status;
}

// Closes the node's handle and frees all it owns. The NULL tests matter because
// ConvertLegacyFileList also passes nodes whose copies only partly succeeded.
VOID FreeFileNode(EFI_SHELL_FILE_INFO *Node)
{
  if (Node->Handle != NULL) {
    mFileFunctions.CloseFile(Node->Handle);
  }
  if (Node->FullName != NULL) {
    PoolFree(const_cast<CHAR16 *>(Node->FullName));
  }
  if (Node->FileName != NULL) {
    PoolFree(const_cast<CHAR16 *>(Node->FileName));
  }
  if (Node->Info != NULL) {
    PoolFree(Node->Info);
  }
  PoolFree(Node);
}

// Frees a list this library built from older-format records.
VOID FreeConvertedList(EFI_SHELL_FILE_INFO *List)
{
  while (!IsListEmpty(&List->Link)) {
    LIST_LINK *Link = GetFirstNode(&List->Link);
    // The link lies inside the node, so it has to leave the list before the node's memory is
    // freed.
    UnlinkNode(Link);
    FreeFileNode(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link));
  }
  PoolFree(List);
}

EFI_STATUS ListThroughShell(const CHAR16 *Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead)
{
  if (*ListHead == NULL) {
    *ListHead = NewFileList();
    if (*ListHead == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STATUS Status = mShellProtocol->OpenFileList(Pattern, OpenMode, ListHead);
  // Duplicates are removed even when opening failed, and over the whole list, including entries
  // the caller passed in. The error from opening takes precedence over the one from this step.
  EFI_STATUS DupStatus = mShellProtocol->RemoveDupInFileList(ListHead);
  if (!EFI_ERROR(Status)) {
    Status = DupStatus;
  }
  return DropIfEmpty(ListHead, Status);
}

// Expands into a temporary list whose head is on the stack, then converts it. Once FileMetaArg has
// been called, every way out releases that temporary list.
EFI_STATUS ListThroughLegacyEnvironment(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO **ListHead)
{
  LIST_LINK Expanded;
  ResetListHead(&Expanded);
  EFI_STATUS Status = mEfiShellEnvironment2->FileMetaArg(Pattern, &Expanded);
  if (EFI_ERROR(Status)) {
    mEfiShellEnvironment2->FreeFileList(&Expanded);
    return Status;
  }
  if (*ListHead == NULL) {
    *ListHead = NewFileList();
    if (*ListHead == NULL) {
      mEfiShellEnvironment2->FreeFileList(&Expanded);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_SHELL_FILE_INFO *Converted = ConvertLegacyFileList(&Expanded, ListHead);
  mEfiShellEnvironment2->FreeFileList(&Expanded);
  // The conversion has by now freed the whole list and set *ListHead to NULL, including entries
  // the caller had in it before.
  if (Converted == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return DropIfEmpty(ListHead, EFI_SUCCESS);
}

// A pool copy of the text, or NULL.
CHAR16 *CopyText(const CHAR16 *Text)
{
  if (Text == NULL) {
    return nullptr;
  }
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

} // namespace

EFI_STATUS EFIAPI CopyWithoutQuotes(const CHAR16 *OriginalString, CHAR16 **CleanString)
{
  if (OriginalString == NULL || CleanString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *CleanString = CopyText(OriginalString);
  if (*CleanString == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Write = *CleanString;
  // Compacts in place: Write never gets ahead of Read, so no character is overwritten before it is
  // read. The text "a b".txt becomes a b.txt, in a buffer that keeps its original size.
  for (const CHAR16 *Read = *CleanString; *Read != 0; Read++) {
    if (*Read != u'"') {
      *Write++ = *Read;
    }
  }
  *Write = 0;
  return EFI_SUCCESS;
}

// Appends a node for each record that has EFI_SUCCESS as its status and skips the others. Texts
// and info are deep copies, so the nodes outlive the old list; *ListHead must already be a valid
// head.
EFI_SHELL_FILE_INFO *EFIAPI ConvertLegacyFileList(LIST_LINK *FileList, EFI_SHELL_FILE_INFO **ListHead)
{
  if (FileList == NULL || ListHead == NULL || *ListHead == NULL) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(FileList); Link != FileList; Link = GetNodeAfter(FileList, Link)) {
    LEGACY_SHELL_FILE_ARG *Old = CR(Link, LEGACY_SHELL_FILE_ARG, Link, LEGACY_SHELL_FILE_ARG_SIGNATURE);
    if (Old->Status != EFI_SUCCESS) {
      continue;
    }
    auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (Node != NULL) {
      Node->FullName = CopyText(Old->FullName);
      Node->FileName = CopyText(Old->FileName);
      Node->Info =
          Old->Info == NULL ? nullptr : static_cast<EFI_FILE_INFO *>(PoolAllocCopy(Old->Info->Size, Old->Info));
    }
    // A NULL copy is a failure only where the source was not NULL. Node->Handle is still unset
    // here, so freeing the node does not close the handle the old record holds.
    if (Node == NULL || (Old->FullName != NULL && Node->FullName == NULL) ||
        (Old->FileName != NULL && Node->FileName == NULL) || (Old->Info != NULL && Node->Info == NULL)) {
      if (Node != NULL) {
        FreeFileNode(Node);
      }
      FreeConvertedList(*ListHead);
      *ListHead = nullptr;
      return nullptr;
    }
    Node->Status = Old->Status;
    Node->Handle = Old->Handle;
    // The handle moves to the new node; clearing it here leaves one owner, so releasing the old
    // list cannot affect it.
    Old->Handle = nullptr;
    InsertAtListTail(&(*ListHead)->Link, &Node->Link);
  }
  return *ListHead;
}

EFI_STATUS EFIAPI OpenFileListForPattern(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead)
{
  if (Arg == NULL || ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Pattern = nullptr;
  EFI_STATUS Status = CopyWithoutQuotes(Arg, &Pattern);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mShellProtocol != NULL) {
    Status = ListThroughShell(Pattern, OpenMode, ListHead);
  } else if (mEfiShellEnvironment2 != NULL) {
    // The older expansion takes no open mode, so OpenMode has no effect on this path.
    Status = ListThroughLegacyEnvironment(Pattern, ListHead);
  } else {
    Status = EFI_UNSUPPORTED;
  }
  PoolFree(Pattern);
  return Status;
}

EFI_STATUS EFIAPI ReleaseFileList(EFI_SHELL_FILE_INFO **ListHead)
{
  if (ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mShellProtocol != NULL) {
    if (*ListHead == NULL) {
      return EFI_SUCCESS;
    }
    return mShellProtocol->FreeFileList(ListHead);
  }
  if (mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (*ListHead != NULL) {
    // On this path the nodes came from ConvertLegacyFileList, so they are freed here and not by
    // the older environment.
    FreeConvertedList(*ListHead);
    *ListHead = nullptr;
  }
  return EFI_SUCCESS;
}

// Name is expanded as a pattern, so wildcards succeed once something matches. The matches are
// opened for reading and released again; no match gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI FileNameExists(const CHAR16 *Name)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = OpenFileListForPattern(Name, EFI_FILE_MODE_READ, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ReleaseFileList(&List);
  return EFI_SUCCESS;
}
