// Reads lines through the shell's standard input (the line editor) on the board's
// console, with the console logger, the shell's messages and a small shell protocol
// whose file search walks the first volume, and shows each line in brackets on the
// screen and in the serial log. The line "quit" ends it.
#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "Shell.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Sets up as much of a shell as the line editor needs and then reads lines through it. The entry
// function resets the shell's state, registers its strings, installs the small shell protocol and
// the console logger, runs ReadLines and then takes everything down again. File searches enter at
// ProbeFindFiles, which splits the pattern and lets ListMatches and AddEntry build a list that
// ProbeFreeFileList releases. ShellInfoObject is the state shared with the shell's own code.
constexpr UINTN LINE_BUFFER_SIZE = 512;
// The fixed part of the record plus 512 bytes, enough for a name of 255 characters and its
// terminator.
constexpr UINTN DIRECTORY_ENTRY_SIZE = SIZE_OF_EFI_FILE_INFO + 512;
constexpr CHAR16 VOLUME_NAME[] = u"fs0:";

// Returns the root directory of the first volume, or null when there is none or it does not open.
// The caller closes it.
EFI_FILE_PROTOCOL *OpenVolumeRoot(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  // The order of the tests matters, since each one uses what the one before it produced.
  if (Count == 0 || EFI_ERROR(gBS->HandleProtocol(Handles[0], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
    Root = nullptr;
  }
  gBS->FreePool(Handles);
  return Root;
}

// Prefix needs no terminator at PrefixLength, so a piece of a longer string will do, such as the
// "ab" in "fs0:\ab*".
BOOLEAN StartsWithNoCase(const CHAR16 *Text, const CHAR16 *Prefix, UINTN PrefixLength)
{
  for (UINTN Index = 0; Index < PrefixLength; Index++) {
    if (ToUpperChar(Text[Index]) != ToUpperChar(Prefix[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Frees what AddEntry allocated. FileName is left alone because it points into FullName. The node
// must be unlinked already.
VOID EFIAPI FreeNode(EFI_SHELL_FILE_INFO *Node)
{
  PoolFree((VOID *)Node->FullName);
  PoolFree(Node->Info);
  PoolFree(Node);
}

EFI_STATUS EFIAPI ProbeFreeFileList(EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  while (!IsListEmpty(Head)) {
    LIST_LINK *Node = GetFirstNode(Head);
    UnlinkNode(Node);
    FreeNode(BASE_CR(Node, EFI_SHELL_FILE_INFO, Link));
  }
  // The head is an entry without name or information, used only for its link, so just its own
  // block is freed.
  PoolFree(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

// One entry of the list: FullName is Folder followed by the entry's name, and FileName
// points at the name inside it.
EFI_STATUS AddEntry(EFI_SHELL_FILE_INFO *List, const CHAR16 *Folder, UINTN FolderLength, const EFI_FILE_INFO *Info)
{
  EFI_SHELL_FILE_INFO *Node = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN NameLength = StrLen(Info->FileName);
  // For the folder "fs0:\" (5) and the name "ab.txt" (6) this is 12 characters with the
  // terminator, and FileName then starts at character 5.
  CHAR16 *FullName = static_cast<CHAR16 *>(PoolAllocZeroed((FolderLength + NameLength + 1) * sizeof(CHAR16)));
  // ListMatches reads the next entry into the same buffer, so each node needs its own copy.
  // Info->Size covers the whole record, the name included.
  Node->Info = static_cast<EFI_FILE_INFO *>(PoolAllocCopy((UINTN)Info->Size, Info));
  if (FullName == NULL || Node->Info == NULL) {
    PoolFree(FullName);
    PoolFree(Node->Info);
    PoolFree(Node);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(FullName, Folder, FolderLength * sizeof(CHAR16));
  CopyBuffer(FullName + FolderLength, Info->FileName, NameLength * sizeof(CHAR16));
  Node->FullName = FullName;
  Node->FileName = FullName + FolderLength;
  InsertAtListTail(&List->Link, &Node->Link);
  return EFI_SUCCESS;
}

// The entries of Folder ("fs0:\dir\") whose names start with Prefix.
EFI_STATUS ListMatches(EFI_SHELL_FILE_INFO *List, const CHAR16 *Folder, UINTN FolderLength, const CHAR16 *Prefix,
                       UINTN PrefixLength)
{
  EFI_FILE_PROTOCOL *Root = OpenVolumeRoot();
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Path = static_cast<CHAR16 *>(PoolAllocZeroed((FolderLength + 1) * sizeof(CHAR16)));
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(PoolAlloc(DIRECTORY_ENTRY_SIZE));
  EFI_FILE_PROTOCOL *Directory = nullptr;
  EFI_STATUS Status = Path == NULL || Info == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (!EFI_ERROR(Status)) {
    const UINTN Skip = StrLen(VOLUME_NAME);
    // Drops the volume name, as Open wants a path within the volume: "fs0:\dir\" becomes "\dir\".
    // The zeroed buffer supplies the terminator.
    CopyBuffer(Path, Folder + Skip, (FolderLength - Skip) * sizeof(CHAR16));
    Status = Root->Open(Root, &Directory, Path, EFI_FILE_MODE_READ, 0);
  }
  while (!EFI_ERROR(Status)) {
    // Read replaces Size with the number of bytes it delivered, so the capacity is set again on
    // each turn.
    UINTN Size = DIRECTORY_ENTRY_SIZE;
    Status = Directory->Read(Directory, &Size, Info);
    // A successful read of zero bytes marks the end of the directory, and Status stays a success.
    if (EFI_ERROR(Status) || Size == 0) {
      break;
    }
    if (StrLen(Info->FileName) >= PrefixLength && StartsWithNoCase(Info->FileName, Prefix, PrefixLength)) {
      // A failure ends the loop through Status. Entries linked so far stay in List, and the caller
      // frees them.
      Status = AddEntry(List, Folder, FolderLength, Info);
    }
  }
  if (Directory != NULL) {
    Directory->Close(Directory);
  }
  Root->Close(Root);
  PoolFree(Path);
  PoolFree(Info);
  return Status;
}

// Patterns of the form "fs0:\dir\prefix*".
EFI_STATUS EFIAPI ProbeFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList)
{
  if (FilePattern == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  const UINTN Length = StrLen(FilePattern);
  const UINTN VolumeLength = StrLen(VOLUME_NAME);
  // The shortest pattern accepted is "fs0:\*": four characters of volume name, the backslash and
  // the star.
  if (Length < VolumeLength + 2 || !StartsWithNoCase(FilePattern, VOLUME_NAME, VolumeLength) ||
      FilePattern[VolumeLength] != u'\\' || FilePattern[Length - 1] != u'*') {
    return EFI_NOT_FOUND;
  }
  // Walks back from the star to the last backslash, which the check above guarantees.
  // "fs0:\dir\ab*" has 12 characters: FolderLength goes from 11 down to 9, and 12 - 1 - 9 leaves a
  // prefix of 2.
  UINTN FolderLength = Length - 1;
  while (FilePattern[FolderLength - 1] != u'\\') {
    FolderLength--;
  }
  EFI_SHELL_FILE_INFO *List = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ResetListHead(&List->Link);
  EFI_STATUS Status =
      ListMatches(List, FilePattern, FolderLength, FilePattern + FolderLength, Length - 1 - FolderLength);
  // An empty result is reported as not found, so a caller that gets a list has at least one entry
  // in it.
  if (EFI_ERROR(Status) || IsListEmpty(&List->Link)) {
    ProbeFreeFileList(&List);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI ProbeGetCurDir(const CHAR16 *)
{
  return u"fs0:\\";
}

EFI_STATUS EFIAPI ProbeWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  return FileHandle->Write(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ProbeReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  return FileHandle->Read(FileHandle, BufferSize, Buffer);
}

// An event of type EVT_NOTIFY_WAIT must have a notify function; this one has nothing to do.
VOID EFIAPI IgnoreEvent(EFI_EVENT, VOID *) {}

// Both interfaces are installed by address, so they must outlive the installation. Members that
// InstallProbeShell does not set stay null.
EFI_SHELL_PROTOCOL mProbeShell = {};
EFI_SHELL_PARAMETERS_PROTOCOL mProbeParameters = {};

// Undoes InstallProbeShell in reverse order. The event goes last because the installed protocol
// exposes it.
VOID RemoveProbeShell(EFI_HANDLE ImageHandle)
{
  UnbindShellAccess(ImageHandle);
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiShellProtocolGuid, &mProbeShell,
                                           &gEfiShellParametersProtocolGuid, &mProbeParameters, nullptr);
  gBS->CloseEvent(mProbeShell.ExecutionBreak);
}

// On failure each step already taken is undone, so the caller must call RemoveProbeShell only
// after a success.
EFI_STATUS InstallProbeShell(EFI_HANDLE ImageHandle)
{
  mProbeShell.GetCurDir = ProbeGetCurDir;
  mProbeShell.FindFiles = ProbeFindFiles;
  mProbeShell.FreeFileList = ProbeFreeFileList;
  mProbeShell.WriteFile = ProbeWriteFile;
  mProbeShell.ReadFile = ProbeReadFile;
  mProbeShell.MajorVersion = EFI_SHELL_MAJOR_VERSION;
  mProbeShell.MinorVersion = EFI_SHELL_MINOR_VERSION;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, IgnoreEvent, nullptr, &mProbeShell.ExecutionBreak);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mProbeParameters.StdIn = &ConsoleStdInFile;
  mProbeParameters.StdOut = &ConsoleStdOutFile;
  mProbeParameters.StdErr = &ConsoleStdErrFile;
  Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiShellProtocolGuid, &mProbeShell,
                                                  &gEfiShellParametersProtocolGuid, &mProbeParameters, nullptr);
  // A failed call leaves none of the protocols installed, so only the event needs closing.
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mProbeShell.ExecutionBreak);
    return Status;
  }
  Status = InitShellAccess();
  if (EFI_ERROR(Status)) {
    RemoveProbeShell(ImageHandle);
  }
  return Status;
}

VOID FreeHistory(VOID)
{
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  while (!IsListEmpty(History)) {
    LIST_LINK *Node = GetFirstNode(History);
    UnlinkNode(Node);
    // The buffer goes first, because the node holds the only pointer to it used here.
    PoolFree(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
    PoolFree(BASE_CR(Node, BUFFER_NODE, Link));
  }
}

// Prompts, reads and shows lines until "quit" or a failed read.
EFI_STATUS ReadLines(VOID)
{
  // The size is in bytes: 512 bytes hold 256 characters, terminator included.
  CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocZeroed(LINE_BUFFER_SIZE));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  while (TRUE) {
    ConsolePrint(u"> ");
    // Size goes in as the capacity and comes back as the bytes read, so it is set again for each
    // line.
    UINTN Size = LINE_BUFFER_SIZE;
    Status = ConsoleStdInFile.Read(&ConsoleStdInFile, &Size, Line);
    if (EFI_ERROR(Status)) {
      break;
    }
    ConsolePrint(u"[%s]\n", Line);
    DEBUG((DEBUG_ERROR, "line %d [%s]\n", Size, Line));
    // The test follows the output, so "quit" is shown and logged like other lines. Status is a
    // success here and becomes the result.
    if (StrCompare(Line, u"quit") == 0) {
      break;
    }
  }
  PoolFree(Line);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI LineEditorProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  ResetShellInfo();
  ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, ImageHandle, ShellStrings, nullptr);
  if (ShellInfoObject.ShellHiiHandle == NULL) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = InstallProbeShell(ImageHandle);
  if (EFI_ERROR(Status)) {
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    return Status;
  }
  Status = InstallConsoleLogger(ShellInfoObject.LogScreenCount, &ShellInfoObject.ConsoleInfo);
  // Without the logger no line is read, but the clean-up below still runs. The status returned is
  // that of the logger's installation or of ReadLines.
  if (!EFI_ERROR(Status)) {
    Status = ReadLines();
    UninstallConsoleLogger(ShellInfoObject.ConsoleInfo);
    PoolFree(ShellInfoObject.ConsoleInfo);
  }
  RemoveProbeShell(ImageHandle);
  FreeHistory();
  RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
  return Status;
}
