// touch: sets files' modification and last-access times to the current time, with -r
// through a directory tree.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr PARAM_DEFINITION mTouchParams[] = {{u"-r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Following these entries would stamp the directory again and climb into its parent, and the
// recursion would not end.
BOOLEAN IsDotEntry(const CHAR16 *Name)
{
  return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0;
}

// Stamps every entry of an open directory, depth-first, until the first error.
EFI_STATUS StampChildren(SHELL_FILE_HANDLE Directory)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(mShellProtocol->FindFilesInDir(Directory, &List)) || List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Status is part of the loop condition, so one failed entry ends the walk.
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Node) && !EFI_ERROR(Status);
       Node = GetNodeAfter(&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    // A handle already in the node is closed first, since the open below overwrites the field. The
    // new one asks for write access, which setting file information needs.
    if (Entry->Handle != NULL) {
      mShellProtocol->CloseFile(Entry->Handle);
      Entry->Handle = nullptr;
    }
    if (EFI_ERROR(mShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle,
                                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      Entry->Handle = nullptr;
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Entry->FullName);
      // EFI_ACCESS_DENIED passes up through each level's StampTree to TouchFileList, which leaves
      // its result unchanged for that status.
      Status = EFI_ACCESS_DENIED;
      continue;
    }
    // StampTree comes back to this function for a subdirectory, so each level of depth keeps a
    // handle and a list until its entries are done.
    Status = StampTree(Entry->FullName, Entry->Handle, TRUE);
    mShellProtocol->CloseFile(Entry->Handle);
    Entry->Handle = nullptr;
  }
  // Reached after errors as well, so the list is released either way; a failed release replaces
  // the status of the walk.
  if (EFI_ERROR(mShellProtocol->FreeFileList(&List))) {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

SHELL_STATUS TouchFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Argument, BOOLEAN Recursive, SHELL_STATUS Result)
{
  if (IsListEmpty(&List->Link)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel3HiiHandle, u"touch", Argument);
    return Result;
  }
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Node) && !Level3BreakSeen();
       Node = GetNodeAfter(&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    if (EFI_ERROR(File->Status)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", File->FileName);
      // A read-only file is left unchanged, as the stamp itself would leave it.
      if (File->Info == NULL || (File->Info->Attribute & EFI_FILE_READ_ONLY) == 0) {
        // Without Info the read-only attribute cannot be known, so the failure counts.
        Result = SHELL_NOT_FOUND;
      }
      continue;
    }
    EFI_STATUS Status = StampTree(File->FullName, File->Handle, Recursive);
    // EFI_ACCESS_DENIED already has its message from StampTree or StampChildren and does not fail
    // the command. Other errors do, such as EFI_INVALID_PARAMETER when a directory cannot be
    // listed.
    if (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", File->FileName);
      Result = SHELL_NOT_FOUND;
    }
  }
  return Result;
}

SHELL_STATUS TouchArguments(const LIST_LINK *Package, BOOLEAN Recursive)
{
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Position);
    if (Argument == NULL) {
      break;
    }
    // A match that does not open for writing (a read-only file) is still a match; its node
    // carries the failed open's status.
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(OpenFileListForPattern(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) &&
        (List == NULL || IsListEmpty(&List->Link))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"touch", Argument);
      if (List != NULL) {
        ReleaseFileList(&List);
      }
      return SHELL_NOT_FOUND;
    }
    // Once an argument has failed, later ones are still opened, so a bad pattern is reported, but
    // they are no longer stamped.
    if (Result == SHELL_SUCCESS) {
      Result = TouchFileList(List, Argument, Recursive, Result);
    }
    ReleaseFileList(&List);
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI StampFileTime(SHELL_FILE_HANDLE Handle)
{
  EFI_FILE_INFO *Info = mShellProtocol->GetFileInfo(Handle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    PoolFree(Info);
    return EFI_ACCESS_DENIED;
  }
  // The time goes straight into the copy of the file's information. If the clock fails, a message
  // is printed and success returned, so the file stays as it was and a tree walk goes on.
  EFI_STATUS Status = gRT->GetTime(&Info->ModificationTime, nullptr);
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel3HiiHandle, u"gRT->GetTime", Status);
    PoolFree(Info);
    return EFI_SUCCESS;
  }
  // Both stamps get the same time; the other fields, creation time among them, go back as they
  // were read.
  CopyBuffer(&Info->LastAccessTime, &Info->ModificationTime, sizeof(EFI_TIME));
  Status = mShellProtocol->SetFileInfo(Handle, Info);
  PoolFree(Info);
  return Status;
}

EFI_STATUS EFIAPI StampTree(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recursive)
{
  // A directory is stamped before its children, so a read-only one stops here and nothing below it
  // is touched.
  EFI_STATUS Status = StampFileTime(Handle);
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Name);
    return Status;
  }
  if (!Recursive || EFI_ERROR(IsDirectoryHandle(Handle))) {
    return Status;
  }
  return StampChildren(Handle);
}

SHELL_STATUS EFIAPI TouchCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  // Clears a Ctrl-C left from earlier, which would otherwise stop the file loop at once and turn
  // the result into SHELL_ABORTED.
  Level3ForgetBreak();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"touch", mTouchParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // The count includes the command name at position 0, so touch with one file gives 2.
  if (CountPositionalArgs(Package) <= 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"touch");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = TouchArguments(Package, GetFlagPresent(Package, u"-r"));
  }
  FreeParsedLine(Package);
  return Level3BreakSeen() ? SHELL_ABORTED : Result;
}
