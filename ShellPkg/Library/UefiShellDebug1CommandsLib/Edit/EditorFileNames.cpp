// File names the editors accept and the name of a new buffer.
#include "EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINTN LONGEST_NAME = 255;
constexpr CHAR16 FORBIDDEN_CHARS[] = u"\"*/<>?|";
constexpr UINT64 OPEN_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 OPEN_CREATE = OPEN_READ_WRITE | EFI_FILE_MODE_CREATE;

// A separator that ends a folder of the name: not the root's, not a doubled one.
BOOLEAN EndsFolder(const CHAR16 *Name, UINTN Index)
{
  return Index > 0 && Name[Index] == u'\\' && Name[Index - 1] != u':' && Name[Index - 1] != u'\\';
}

// The separator after the first folder of the name that does not exist; 0 when every
// folder on the way is there (or cannot be told from one that is). Each folder is opened
// by its name as the creation opens it, so no character of a name reads as a pattern.
UINTN FirstMissingFolder(CHAR16 *Name)
{
  for (UINTN Index = 0; Name[Index] != CHAR_NULL; Index++) {
    if (!EndsFolder(Name, Index)) {
      continue;
    }
    Name[Index] = CHAR_NULL;
    SHELL_FILE_HANDLE Handle = nullptr;
    const EFI_STATUS Status = OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0);
    Name[Index] = u'\\';
    if (!EFI_ERROR(Status)) {
      CloseShellFile(&Handle);
    }
    if (Status == EFI_NOT_FOUND) {
      return Index;
    }
  }
  return 0;
}

// Deletes the folders of the name from the deepest up to the one ending at First.
EFI_STATUS RemoveFoldersFrom(CHAR16 *Name, UINTN First)
{
  for (UINTN Index = StrLen(Name); Index > First;) {
    Index--;
    if (!EndsFolder(Name, Index)) {
      continue;
    }
    Name[Index] = CHAR_NULL;
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = OpenShellFile(Name, &Handle, OPEN_READ_WRITE, 0);
    if (!EFI_ERROR(Status)) {
      Status = RemoveShellFile(&Handle);
    }
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

} // namespace

BOOLEAN IsFileNameCharAllowed(CHAR16 Char)
{
  if (Char < 0x20) {
    return FALSE;
  }
  for (const CHAR16 *Forbidden = FORBIDDEN_CHARS; *Forbidden != CHAR_NULL; Forbidden++) {
    if (Char == *Forbidden) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsFileNameAcceptable(const CHAR16 *Name)
{
  if (Name == NULL || *Name == CHAR_NULL) {
    return FALSE;
  }
  const CHAR16 *Last = Name;
  for (const CHAR16 *Cursor = Name; *Cursor != CHAR_NULL; Cursor++) {
    if (!IsFileNameCharAllowed(*Cursor)) {
      return FALSE;
    }
    if (*Cursor == u':' || *Cursor == u'\\') {
      Last = Cursor + 1;
    }
  }
  const UINTN Length = StrLen(Last);
  return Length >= 1 && Length <= LONGEST_NAME;
}

EFI_STATUS EditorFindName(const CHAR16 *Name)
{
  // Opened by its name: a '[' of the name or of the current folder is no pattern.
  SHELL_FILE_HANDLE Handle = nullptr;
  const EFI_STATUS Status = OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    CloseShellFile(&Handle);
  }
  return Status;
}

CHAR16 *MakeUnusedFileName(const CHAR16 *Extension)
{
  for (UINTN Counter = 0;; Counter++) {
    CHAR16 *Name = AppendFormat(nullptr, u"NewFile%d.%s", Counter, Extension);
    if (Name == NULL) {
      return nullptr;
    }
    const EFI_STATUS Status = EditorFindName(Name);
    if (Status == EFI_NOT_FOUND) {
      return Name;
    }
    PoolFree(Name);
    if (Status != EFI_SUCCESS) {
      // No current directory or a failing volume: no name can be proven unused.
      return nullptr;
    }
  }
}

EFI_STATUS EditorProveNewName(const CHAR16 *Name, BOOLEAN *Created)
{
  *Created = FALSE;
  CHAR16 *Copy = EditorCopyText(Name);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Creating the file makes the missing folders on its way; they go again with it.
  const UINTN FirstMissing = FirstMissingFolder(Copy);
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Name, &Handle, OPEN_CREATE, 0);
  if (EFI_ERROR(Status)) {
    PoolFree(Copy);
    return Status;
  }
  *Created = TRUE;
  Status = RemoveShellFile(&Handle);
  if (Status == EFI_SUCCESS && FirstMissing != 0) {
    Status = RemoveFoldersFrom(Copy, FirstMissing);
  }
  PoolFree(Copy);
  return Status == EFI_WARN_DELETE_FAILURE ? EFI_ACCESS_DENIED : Status;
}
