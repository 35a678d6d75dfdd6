// How both editors save a file: a new file is created and written; an existing one is
// written beside itself and replaced only once every byte is written.
#include "EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>

namespace {

constexpr UINT64 OPEN_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
constexpr UINTN SIDE_FILE_TRIES = 1000;

// The part of a path up to its last component (through the last ':' or '\').
UINTN DirectoryLength(const CHAR16 *Name)
{
  UINTN Length = 0;
  for (UINTN Index = 0; Name[Index] != CHAR_NULL; Index++) {
    if (Name[Index] == u':' || Name[Index] == u'\\') {
      Length = Index + 1;
    }
  }
  return Length;
}

// An unused name in the target's folder for the new copy; NULL when none is found.
CHAR16 *MakeSideFileName(const CHAR16 *Name)
{
  const UINTN Folder = DirectoryLength(Name);
  CHAR16 *Prefix = static_cast<CHAR16 *>(PoolAllocZeroed((Folder + 1) * sizeof(CHAR16)));
  if (Prefix == NULL) {
    return nullptr;
  }
  CopyBuffer(Prefix, Name, Folder * sizeof(CHAR16));
  for (UINTN Counter = 0; Counter < SIDE_FILE_TRIES; Counter++) {
    CHAR16 *Side = AppendFormat(Prefix, u"EditSave%d.tmp", Counter);
    if (Side == NULL) {
      break;
    }
    const EFI_STATUS Status = EditorFindName(Side);
    if (Status == EFI_NOT_FOUND) {
      PoolFree(Prefix);
      return Side;
    }
    PoolFree(Side);
    if (Status != EFI_SUCCESS) {
      break;
    }
  }
  PoolFree(Prefix);
  return nullptr;
}

// Gives the written copy the original's name and attributes.
EFI_STATUS RenameSideFile(SHELL_FILE_HANDLE Side, const CHAR16 *Name, UINT64 Attributes)
{
  EFI_FILE_INFO *Info = QueryShellFileInfo(Side);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  const CHAR16 *Leaf = Name + DirectoryLength(Name);
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Leaf);
  EFI_FILE_INFO *Renamed = static_cast<EFI_FILE_INFO *>(PoolAllocZeroed(Size));
  if (Renamed == NULL) {
    PoolFree(Info);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
  PoolFree(Info);
  Renamed->Size = Size;
  Renamed->Attribute = Attributes;
  CopyBuffer(Renamed->FileName, Leaf, StrSize(Leaf));
  const EFI_STATUS Status = UpdateShellFileInfo(Side, Renamed);
  PoolFree(Renamed);
  return Status;
}

} // namespace

EFI_STATUS EditorWriteNewFile(const CHAR16 *Name, UINT64 Attributes, EDITOR_CONTENT_WRITER Writer, VOID *Context,
                              SHELL_FILE_HANDLE *Handle)
{
  EFI_STATUS Status = OpenShellFile(Name, Handle, OPEN_CREATE, Attributes);
  if (EFI_ERROR(Status)) {
    *Handle = nullptr;
    StatusLineSetMessage(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  Status = Writer(*Handle, Context);
  if (EFI_ERROR(Status)) {
    RemoveShellFile(Handle);
    *Handle = nullptr;
    StatusLineSetMessage(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EditorReplaceFile(const CHAR16 *Name, SHELL_FILE_HANDLE Original, UINT64 Attributes,
                             EDITOR_CONTENT_WRITER Writer, VOID *Context)
{
  CHAR16 *SideName = MakeSideFileName(Name);
  if (SideName == NULL) {
    CloseShellFile(&Original);
    StatusLineSetMessage(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  SHELL_FILE_HANDLE Side = nullptr;
  EFI_STATUS Status = EditorWriteNewFile(SideName, 0, Writer, Context, &Side);
  PoolFree(SideName);
  if (EFI_ERROR(Status)) {
    CloseShellFile(&Original);
    return Status;
  }
  Status = RemoveShellFile(&Original);
  if (Status != EFI_SUCCESS) {
    // The original stays as it was; the copy goes.
    RemoveShellFile(&Side);
    StatusLineSetMessage(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  Status = RenameSideFile(Side, Name, Attributes);
  CloseShellFile(&Side);
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}
