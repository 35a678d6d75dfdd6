// The files that the shell protocol opened, with the paths they were opened by.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

// Keeps a list of opened shell file handles, each with its own copy of the path it was opened by,
// so that a handle can later be turned back into a path. RecordOpenFile adds a node at the head,
// and GetOpenFilePath and ForgetOpenFile find it again by comparing handles. The head starts out
// linked to itself, which is the empty list. IsAtEndOfFile stands apart from the list and works
// through the shell protocol alone.
LIST_LINK mOpenFileList = {&mOpenFileList, &mOpenFileList};

namespace {

OPEN_FILE_NODE *FindOpenFile(SHELL_FILE_HANDLE Handle)
{
  FOR_EACH_LINK_CHECKED(Link, &mOpenFileList) {
    OPEN_FILE_NODE *Node = BASE_CR(Link, OPEN_FILE_NODE, Link);
    if (Node->Record->Handle == Handle) {
      return Node;
    }
  }
  return nullptr;
}

} // namespace

// A shell file handle is a file protocol pointer.
EFI_FILE_PROTOCOL *EFIAPI AsFileProtocol(SHELL_FILE_HANDLE Handle)
{
  return Handle;
}

SHELL_FILE_HANDLE EFIAPI RecordOpenFile(EFI_FILE_PROTOCOL *Handle, const CHAR16 *Path)
{
  if (Path == NULL) {
    return Handle;
  }
  OPEN_FILE_NODE *Node = (OPEN_FILE_NODE *)PoolAllocZeroed(sizeof(OPEN_FILE_NODE));
  OPEN_FILE_RECORD *Record = (OPEN_FILE_RECORD *)PoolAllocZeroed(sizeof(OPEN_FILE_RECORD));
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Path), Path);
  // The allocations are checked together, so one failure frees whichever of the others succeeded
  // before null is returned.
  if (Node == NULL || Record == NULL || Copy == NULL) {
    VOID *const Made[] = {Node, Record, Copy};
    for (VOID *Block : Made) {
      if (Block != NULL) {
        PoolFree(Block);
      }
    }
    return nullptr;
  }
  Record->Handle = Handle;
  Record->Path = Copy;
  Node->Record = Record;
  // Newest first: if a handle is recorded twice, look-ups see the later path, and ForgetOpenFile
  // removes one record a call.
  InsertAtListHead(&mOpenFileList, &Node->Link);
  return Handle;
}

const CHAR16 *EFIAPI GetOpenFilePath(SHELL_FILE_HANDLE Handle)
{
  OPEN_FILE_NODE *Node = FindOpenFile(Handle);
  return Node == NULL ? nullptr : Node->Record->Path;
}

BOOLEAN EFIAPI ForgetOpenFile(SHELL_FILE_HANDLE Handle)
{
  OPEN_FILE_NODE *Node = FindOpenFile(Handle);
  if (Node == NULL) {
    return FALSE;
  }
  UnlinkNode(&Node->Link);
  PoolFree(Node->Record->Path);
  PoolFree(Node->Record);
  PoolFree(Node);
  return TRUE;
}

BOOLEAN EFIAPI IsAtEndOfFile(SHELL_FILE_HANDLE Handle)
{
  ASSERT(Handle != NULL);
  if (Handle == NULL || mShellProtocol == NULL) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(mShellProtocol->GetFilePosition(Handle, &Position))) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = mShellProtocol->GetFileInfo(Handle);
  // The position is put back before Info is checked, so the failure path restores it too.
  mShellProtocol->SetFilePosition(Handle, Position);
  if (Info == NULL) {
    return FALSE;
  }
  BOOLEAN AtEnd = Position == Info->FileSize;
  PoolFree(Info);
  return AtEnd;
}
