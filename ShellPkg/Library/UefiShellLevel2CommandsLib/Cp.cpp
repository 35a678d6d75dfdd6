// cp: copies files and directory trees, within and between file systems. An existing
// destination file is replaced only once the source is open, its first block read and
// the destination volume known to have room.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Gathers every source into one file list, resolves the destination and copies node by node,
// descending into directories by listing their contents and running the same node loop again. The
// overwrite answer travels through that recursion as a shared pointer, so a single All or Cancel
// governs the whole run. File data moves only after the source has been read once and the room
// checked. The folder remembered between existence checks is module state: the command entry
// switches it on and must clear it on the way out, while other callers of the single-file copy run
// without it.
constexpr PARAM_DEFINITION mCpParamList[] = {
    {u"-r", PARAM_KIND_FLAG},
    {u"-q", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

BOOLEAN IsExistingDirectory(const CHAR16 *Path)
{
  return IsDirectoryPath(Path) == EFI_SUCCESS;
}

UINTN CountNodes(EFI_SHELL_FILE_INFO *List)
{
  UINTN Count = 0;
  // The list head carries no file and is not counted.
  FOR_EACH_LINK_CHECKED(Link, &List->Link) {
    Count++;
  }
  return Count;
}

// While cp runs, the folder a search last found; its files are looked for by name.
BOOLEAN mRememberFolder = FALSE;
// Pool copy owned by this module; NULL means that nothing is remembered.
CHAR16 *mSearchedFolder = nullptr;

VOID ForgetSearchedFolder()
{
  if (mSearchedFolder != NULL) {
    PoolFree(mSearchedFolder);
    mSearchedFolder = nullptr;
  }
}

// Whether a search finds Folder; while cp runs, asked once for each folder in a row.
BOOLEAN FolderIsListed(const CHAR16 *Folder, UINTN Length)
{
  // Folder is not terminated at Length, as it is the front part of a longer path, so the lengths
  // are compared first and then exactly that many characters. A different case simply counts as
  // another folder and is searched for.
  if (mSearchedFolder != NULL && StrLen(mSearchedFolder) == Length &&
      CompareBuffer(mSearchedFolder, Folder, Length * sizeof(CHAR16)) == 0) {
    return TRUE;
  }
  // The extra zeroed character terminates the copy.
  auto *Copy = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Copy == NULL) {
    return FALSE;
  }
  CopyBuffer(Copy, Folder, Length * sizeof(CHAR16));
  const BOOLEAN Listed = FileNameExists(Copy) == EFI_SUCCESS;
  // Only a folder that was found is remembered. A missing one may be created later in the same
  // run, so its absence must be asked about again.
  if (!Listed || !mRememberFolder) {
    PoolFree(Copy);
    return Listed;
  }
  ForgetSearchedFolder();
  // Ownership of Copy passes to the module here, which is why this path does not free it.
  mSearchedFolder = Copy;
  return TRUE;
}

// Whether a search for Dest would list it, found without listing its folder for each
// file. A plain ASCII name (no wildcard, no '.' or '..' element) whose folder a search
// finds is there when it opens and the name the volume gives it matches the last element
// as the search compares names; one that does not open is not listed either. Any other
// name is searched for.
BOOLEAN DestinationExists(const CHAR16 *Dest)
{
  // After the walk Last points at the final element: for "fs0:\dir\a.txt" it is "a.txt". A
  // trailing backslash leaves it on the terminator, and such a path goes to the search.
  const CHAR16 *Last = Dest;
  UINTN ElementLength = 0;
  BOOLEAN Plain = TRUE;
  for (const CHAR16 *Walk = Dest;; Walk++) {
    if (*Walk == u'\\' || *Walk == CHAR_NULL) {
      // The element length is tested first, so the looks back at Walk[-1] and Walk[-2] never reach
      // before the start of Dest.
      if ((ElementLength == 1 && Walk[-1] == u'.') || (ElementLength == 2 && Walk[-1] == u'.' && Walk[-2] == u'.')) {
        Plain = FALSE;
      }
      if (*Walk == CHAR_NULL) {
        break;
      }
      Last = Walk + 1;
      ElementLength = 0;
      continue;
    }
    if (*Walk >= 0x80 || *Walk == u'*' || *Walk == u'?' || *Walk == u'[') {
      Plain = FALSE;
    }
    ElementLength++;
  }
  // A mapping's root keeps its backslash as a folder.
  if (!Plain || *Last == CHAR_NULL || Last == Dest || gUnicodeCollation == NULL || Level2FindColon(Dest) == NULL ||
      Level2FindColon(Dest) > Last) {
    return FileNameExists(Dest) == EFI_SUCCESS;
  }
  // For "fs0:\dir\a.txt" this is 8, the length of "fs0:\dir". For "fs0:\a.txt" it is 4 and ends on
  // the colon, so one more character is taken to give "fs0:\".
  UINTN FolderLength = static_cast<UINTN>(Last - Dest) - 1;
  if (FolderLength == 0 || Dest[FolderLength - 1] == u':') {
    FolderLength++;
  }
  if (!FolderIsListed(Dest, FolderLength)) {
    return FALSE;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(OpenShellFile(Dest, &Handle, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = QueryShellFileInfo(Handle);
  CloseShellFile(&Handle);
  // Last serves as the pattern here; names with wildcards were sent to the search above, so this
  // amounts to a comparison of the whole name without case.
  const BOOLEAN Matches =
      Info != NULL && gUnicodeCollation->MetaiMatch(gUnicodeCollation, Info->FileName, const_cast<CHAR16 *>(Last));
  if (Info != NULL) {
    PoolFree(Info);
  }
  // A name reached another way (an alias) is left to the search.
  return Matches || FileNameExists(Dest) == EFI_SUCCESS;
}

EFI_STATUS ReadVolumeFreeSpace(SHELL_FILE_HANDLE Handle, UINT64 *FreeSpace)
{
  UINTN Size = 0;
  // The first call passes no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL while
  // setting Size to what the record needs. Any other outcome, even success, gives no size to
  // allocate and is returned as an error.
  EFI_STATUS Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(PoolAllocZeroed(Size));
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, &Size, Info);
  if (!EFI_ERROR(Status)) {
    *FreeSpace = Info->FreeSpace;
  }
  PoolFree(Info);
  return Status;
}

// Asks whether an existing Dest may be overwritten; a remembered All or Cancel answers
// for every later file. SHELL_SUCCESS goes on, SHELL_NOT_READY skips the file.
SHELL_STATUS AskOverwrite(VOID **Response)
{
  if (*Response == NULL) {
    EFI_STATUS Status =
        PromptWithHiiText(PROMPT_KIND_YES_NO_ALL_CANCEL, STR_GEN_OVERWRITE, gShellLevel2HiiHandle, Response);
    if (EFI_ERROR(Status) || *Response == NULL) {
      return SHELL_ABORTED;
    }
    const PROMPT_ANSWER Answer = *static_cast<PROMPT_ANSWER *>(*Response);
    // Only All and Cancel are remembered.
    if (Answer == ANSWER_YES || Answer == ANSWER_NO) {
      // Freeing the answer and clearing the pointer makes the next existing file prompt again.
      PoolFree(*Response);
      *Response = nullptr;
      return Answer == ANSWER_YES ? SHELL_SUCCESS : SHELL_NOT_READY;
    }
    // The answer stays in *Response for later files, and whoever owns that pointer frees it at the
    // end.
    return Answer == ANSWER_ALL ? SHELL_SUCCESS : SHELL_ABORTED;
  }
  // Only All and Cancel are ever kept, so anything but All means Cancel.
  return *static_cast<PROMPT_ANSWER *>(*Response) == ANSWER_ALL ? SHELL_SUCCESS : SHELL_ABORTED;
}

// Space the copy needs: the source's size less what the replaced destination frees.
EFI_STATUS CheckDestinationRoom(const CHAR16 *Dest, UINT64 SourceSize, BOOLEAN DestExists, BOOLEAN *HasRoom)
{
  *HasRoom = TRUE;
  SHELL_FILE_HANDLE Probe = nullptr;
  UINT64 DestSize = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (DestExists) {
    Status = OpenShellFile(Dest, &Probe, EFI_FILE_MODE_READ, 0);
    // An unknown size counts as 0, which credits no freed space and so asks for the full source
    // size.
    if (!EFI_ERROR(Status) && EFI_ERROR(QueryShellFileSize(Probe, &DestSize))) {
      DestSize = 0;
    }
  } else {
    // The parent directory is on the destination's volume.
    CHAR16 *Parent = Level2CopyText(Dest);
    if (Parent == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The destination itself does not exist yet, so it offers no handle through which its volume
    // could be queried.
    PathDropLastItem(Parent);
    Status = OpenShellFile(Parent, &Probe, EFI_FILE_MODE_READ, 0);
    PoolFree(Parent);
  }
  if (EFI_ERROR(Status)) {
    // Without the volume's record the copy goes ahead unchecked.
    return EFI_SUCCESS;
  }
  UINT64 FreeSpace = 0;
  Status = ReadVolumeFreeSpace(Probe, &FreeSpace);
  CloseShellFile(&Probe);
  if (EFI_ERROR(Status)) {
    // Only a lack of memory stops the copy here; a volume that cannot report its space leaves
    // HasRoom at TRUE.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_SUCCESS;
  }
  // Replacing a 4 MiB file with a 10 MiB one needs 6 MiB. The comparison keeps the unsigned
  // subtraction from wrapping when the source is the smaller one.
  const UINT64 Needed = SourceSize > DestSize ? SourceSize - DestSize : 0;
  *HasRoom = FreeSpace >= Needed;
  return EFI_SUCCESS;
}

// Opens Dest for the copy, empty. An old file is emptied through its own handle rather
// than deleted and made again, so one that cannot be opened or emptied stays as it was.
// A new name that opens a file holding data (a FAT short name of another entry) is
// refused: that file was never asked about, and may be the source itself.
EFI_STATUS OpenEmptyDestination(const CHAR16 *Dest, BOOLEAN DestExists, SHELL_FILE_HANDLE *Handle)
{
  if (!DestExists) {
    EFI_STATUS Status = OpenShellFile(Dest, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status)) {
      *Handle = nullptr;
      return Status;
    }
    EFI_FILE_INFO *Info = QueryShellFileInfo(*Handle);
    // A file just created is empty, so data or a directory behind the handle shows that the name
    // led to an existing entry. The handle is closed without a write.
    if (Info == NULL || Info->FileSize != 0 || (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Status = Info == NULL ? EFI_DEVICE_ERROR : EFI_ACCESS_DENIED;
      CloseShellFile(Handle);
      *Handle = nullptr;
    }
    if (Info != NULL) {
      PoolFree(Info);
    }
    return Status;
  }
  // Without the create mode, a file that has vanished since the existence check gives an error
  // instead of a new file.
  EFI_STATUS Status = OpenShellFile(Dest, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    *Handle = nullptr;
    return Status;
  }
  EFI_FILE_INFO *Info = QueryShellFileInfo(*Handle);
  if (Info == NULL) {
    Status = EFI_DEVICE_ERROR;
  } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Status = EFI_ACCESS_DENIED;
  } else if (Info->FileSize != 0) {
    // Writing the information back with size 0 drops the old contents; a file that is already
    // empty needs no write.
    Info->FileSize = 0;
    Status = UpdateShellFileInfo(*Handle, Info);
  }
  if (Info != NULL) {
    PoolFree(Info);
  }
  if (EFI_ERROR(Status)) {
    CloseShellFile(Handle);
    *Handle = nullptr;
  }
  return Status;
}

// Each step runs only while Result is still SHELL_SUCCESS, so any failure falls through to the
// shared cleanup. The order is the guarantee: open the source, read its first block, check the
// room, and only then open and empty the destination.
SHELL_STATUS CopyFileData(const CHAR16 *Source, const CHAR16 *Dest, const CHAR16 *CommandName)
{
  SHELL_FILE_HANDLE SourceHandle = nullptr;
  if (EFI_ERROR(OpenShellFile(Source, &SourceHandle, EFI_FILE_MODE_READ, 0))) {
    LEVEL2_PRINT(STR_CP_SRC_OPEN_FAIL, CommandName, Source);
    return SHELL_ACCESS_DENIED;
  }
  UINT64 SourceSize = 0;
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAlloc(kFileOperationBufferSize));
  if (Buffer == NULL) {
    CloseShellFile(&SourceHandle);
    LEVEL2_PRINT(STR_GEN_NO_MEM, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The first block is read before anything at the destination changes.
  UINTN ReadSize = kFileOperationBufferSize;
  EFI_STATUS Status = QueryShellFileSize(SourceHandle, &SourceSize);
  if (!EFI_ERROR(Status)) {
    Status = ReadShellFile(SourceHandle, &ReadSize, Buffer);
  }
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STR_CP_READ_ERROR, CommandName, Source);
    // Clearing the top bit turns an EFI error into the shell status with the same number:
    // EFI_DEVICE_ERROR becomes 7, SHELL_DEVICE_ERROR.
    Result = (SHELL_STATUS)(Status & ~MAX_BIT);
  }
  BOOLEAN HasRoom = TRUE;
  // This must be asked before the destination is opened, since opening may create it. The answer
  // selects both the space calculation and the way of opening.
  const BOOLEAN DestExists = DestinationExists(Dest);
  if (Result == SHELL_SUCCESS) {
    Status = CheckDestinationRoom(Dest, SourceSize, DestExists, &HasRoom);
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_GEN_NO_MEM, CommandName);
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (!HasRoom) {
      LEVEL2_PRINT(STR_CP_DEST_FULL, CommandName);
      Result = SHELL_VOLUME_FULL;
    }
  }
  SHELL_FILE_HANDLE DestHandle = nullptr;
  if (Result == SHELL_SUCCESS && EFI_ERROR(OpenEmptyDestination(Dest, DestExists, &DestHandle))) {
    LEVEL2_PRINT(STR_CP_DEST_OPEN_FAIL, CommandName, Dest);
    Result = SHELL_ACCESS_DENIED;
  }
  while (Result == SHELL_SUCCESS) {
    // A block shorter than the buffer is taken as the end of the file. A source of exactly one
    // buffer therefore needs a second read, which returns 0 bytes and ends the loop after an empty
    // write.
    const BOOLEAN Last = ReadSize < kFileOperationBufferSize;
    UINTN WriteSize = ReadSize;
    Status = WriteShellFile(DestHandle, &WriteSize, Buffer);
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_CP_WRITE_ERROR, CommandName, Dest);
      Result = (SHELL_STATUS)(Status & ~MAX_BIT);
      break;
    }
    if (Last) {
      break;
    }
    // ReadSize is both input and output, so the full request must be restored before every read.
    ReadSize = kFileOperationBufferSize;
    Status = ReadShellFile(SourceHandle, &ReadSize, Buffer);
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_CP_READ_ERROR, CommandName, Source);
      Result = (SHELL_STATUS)(Status & ~MAX_BIT);
    }
  }
  PoolFree(Buffer);
  CloseShellFile(&SourceHandle);
  if (DestHandle != NULL) {
    // A failed flush on close is a failed copy too.
    Status = CloseShellFile(&DestHandle);
    // An error that was already reported keeps its status; the close adds one only to a copy that
    // had succeeded so far.
    if (EFI_ERROR(Status) && Result == SHELL_SUCCESS) {
      LEVEL2_PRINT(STR_CP_WRITE_ERROR, CommandName, Dest);
      Result = (SHELL_STATUS)(Status & ~MAX_BIT);
    }
  }
  return Result;
}

// Declared ahead because the calls form a circle: this routine calls CopyOneFile, which calls
// CopyDirectoryTree for a directory, which comes back here with the directory's contents.
SHELL_STATUS CopyToDestination(EFI_SHELL_FILE_INFO *FileList, const CHAR16 *DestDir, BOOLEAN Silent, BOOLEAN Recursive,
                               VOID **Response);

SHELL_STATUS CopyDirectoryTree(const CHAR16 *Source, const CHAR16 *Dest, VOID **Response, BOOLEAN Silent,
                               const CHAR16 *CommandName)
{
  SHELL_FILE_HANDLE DirHandle = nullptr;
  if (EFI_ERROR(MakeShellDirectory(Dest, &DirHandle))) {
    LEVEL2_PRINT(STR_CP_DEST_DIR_FAIL, CommandName, Dest);
    return SHELL_ACCESS_DENIED;
  }
  // For Source "fs0:\a" the pattern is "fs0:\a\*", which lists the contents of the directory and
  // not the directory itself.
  CHAR16 *Pattern = AppendFormat(Source, u"\\*");
  CHAR16 *DestSlash = AppendFormat(Dest, u"\\");
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Pattern == NULL || DestSlash == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_MEM, CommandName);
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (!EFI_ERROR(OpenFileListForPattern(Pattern, EFI_FILE_MODE_READ, &List)) && List != NULL) {
      // Response is handed on, so an All given at an outer level also covers this subtree.
      // Recursive is TRUE because a directory is only reached after -r was accepted.
      Result = CopyToDestination(List, DestSlash, Silent, TRUE, Response);
    }
    ReleaseFileList(&List);
  }
  if (Pattern != NULL) {
    PoolFree(Pattern);
  }
  if (DestSlash != NULL) {
    PoolFree(DestSlash);
  }
  CloseShellFile(&DirHandle);
  return Result;
}

// Where one node lands: DestPath for the node, or a status and its message.
SHELL_STATUS BuildCopyTarget(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *CleanDest, const CHAR16 *Cwd,
                             BOOLEAN SingleToFile, CHAR16 **DestPath)
{
  *DestPath = nullptr;
  const BOOLEAN HasColon = Level2FindColon(CleanDest) != NULL;
  // Without a colon the target is built from the current directory, so there must be one.
  if (!HasColon && Cwd == NULL) {
    LEVEL2_PRINT(STR_GEN_DIR_NF, u"cp", CleanDest);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR16 *Base = nullptr;
  if (SingleToFile || CleanDest[0] != u'\\' || HasColon) {
    Base = HasColon ? Level2CopyText(CleanDest) : Level2JoinPath(Cwd, CleanDest);
  } else {
    // A '\'-rooted directory lies at the root of the current mapping.
    CHAR16 *Root = Level2CopyText(Cwd);
    if (Root != NULL) {
      // Dropping items until none is left reduces the current directory to its root. With
      // "fs0:\a\b" current, the destination "\docs" becomes "fs0:\docs".
      while (PathDropLastItem(Root)) {
      }
      Base = Level2JoinPath(Root, CleanDest + 1);
      PoolFree(Root);
    }
  }
  // In a directory the node keeps its own name: "fs1:\out" and "a.txt" give "fs1:\out\a.txt". With
  // SingleToFile the destination already is the new name.
  if (Base != NULL && !SingleToFile) {
    CHAR16 *Joined = Level2JoinPath(Base, Node->FileName);
    PoolFree(Base);
    Base = Joined;
  }
  if (Base == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_MEM, u"cp");
    return SHELL_OUT_OF_RESOURCES;
  }
  *DestPath = Base;
  return SHELL_SUCCESS;
}

// Refusals of a node whose target is itself or inside it, also through another name of
// the same volume.
SHELL_STATUS CheckCopyTarget(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath)
{
  // Both paths are first put on the same mapping name, since one volume can be reached through
  // several and the text would otherwise differ.
  CHAR16 *Source = Level2PathOnFirstMapping(Node->FullName);
  CHAR16 *Dest = Level2PathOnFirstMapping(DestPath);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Source == NULL || Dest == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_MEM, u"cp");
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    // Comparing up to the longer length demands equality of the whole paths. The inside test also
    // wants a backslash right after the source's length, so copying "fs0:\a" to "fs0:\a\a" is
    // refused, while "fs0:\ab" is not taken to lie inside "fs0:\a".
    const UINTN DestLength = StrLen(Dest);
    const UINTN SourceLength = StrLen(Source);
    if (IsExistingDirectory(Node->FullName) && IsExistingDirectory(DestPath) &&
        CompareFirstCharsNoCase(Source, Dest, DestLength) == 0) {
      LEVEL2_PRINT(STR_CP_SD_PARENT, u"cp");
      Result = SHELL_INVALID_PARAMETER;
    } else if (CompareFirstCharsNoCase(Source, Dest, MAX(SourceLength, DestLength)) == 0 ||
               (DestLength > SourceLength && CompareFirstCharsNoCase(Dest, Source, SourceLength) == 0 &&
                Dest[SourceLength] == u'\\')) {
      LEVEL2_PRINT(STR_CP_SD_SAME, u"cp");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Source != NULL) {
    PoolFree(Source);
  }
  if (Dest != NULL) {
    PoolFree(Dest);
  }
  return Result;
}

SHELL_STATUS CopyToDestination(EFI_SHELL_FILE_INFO *FileList, const CHAR16 *DestDir, BOOLEAN Silent, BOOLEAN Recursive,
                               VOID **Response)
{
  CHAR16 *CleanDest = nullptr;
  EFI_STATUS Status = DuplicateWithoutQuotes(DestDir, &CleanDest);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Cwd = GetShellCurDir(nullptr);
  const BOOLEAN DestIsDirectory = IsExistingDirectory(CleanDest);
  // One node with a destination that is not an existing directory means a copy to that file name.
  // Several nodes need a directory to land in and are refused below.
  const BOOLEAN SingleToFile = !DestIsDirectory && CountNodes(FileList) == 1;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!DestIsDirectory && CountNodes(FileList) > 1) {
    LEVEL2_PRINT(STR_GEN_NOT_DIR, u"cp", CleanDest);
    Result = SHELL_INVALID_PARAMETER;
  }
  // Nothing is copied when any node is refused. The list is checked once; the walks then
  // follow the links.
  ASSERT(InternalBaseLibIsListValid(&FileList->Link));
  // This first pass only looks for directories: each needs -r and an existing destination
  // directory. Finding them before the copy loop keeps a refusal from leaving half of the list
  // copied.
  for (LIST_LINK *Link = FileList->Link.ForwardLink; Result == SHELL_SUCCESS && Link != &FileList->Link;
       Link = Link->ForwardLink) {
    const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
    if (Level2IsDotEntry(Node->FileName) || !IsExistingDirectory(Node->FullName)) {
      continue;
    }
    if (!Recursive) {
      LEVEL2_PRINT(STR_CP_DIR_REQ, u"cp");
      Result = SHELL_INVALID_PARAMETER;
    } else if (!DestIsDirectory) {
      LEVEL2_PRINT(STR_GEN_NOT_DIR, u"cp", CleanDest);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  VOID *TopResponse = nullptr;
  // A NULL Response marks the outermost call, which supplies its own slot, prints the final OK and
  // frees a remembered answer. Nested calls use the caller's slot and do neither.
  VOID **Slot = Response == NULL ? &TopResponse : Response;
  for (LIST_LINK *Link = FileList->Link.ForwardLink; Result == SHELL_SUCCESS && Link != &FileList->Link;
       Link = Link->ForwardLink) {
    if (IsBreakRequested()) {
      break;
    }
    const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
    if (Level2IsDotEntry(Node->FileName)) {
      continue;
    }
    CHAR16 *DestPath = nullptr;
    Result = BuildCopyTarget(Node, CleanDest, Cwd, SingleToFile, &DestPath);
    if (Result != SHELL_SUCCESS) {
      break;
    }
    // Missing parent directories are made before the target is checked and the copy starts.
    // DestPath belongs to this pass and is freed on every way through the rest of it.
    if (EFI_ERROR(EnsureParentDirectories(DestPath))) {
      LEVEL2_PRINT(STR_CP_DIR_WNF, u"cp", DestPath);
      Result = SHELL_DEVICE_ERROR;
    } else {
      Result = CheckCopyTarget(Node, DestPath);
    }
    if (Result == SHELL_SUCCESS) {
      PathNormalize(DestPath);
      if (!Silent) {
        LEVEL2_PRINT(STR_CP_OUTPUT, Node->FullName, DestPath);
      }
      // A failing node ends the loop through Result; nodes copied before it stay in place.
      Result = CopyOneFile(Node->FullName, DestPath, Slot, Silent, u"cp");
    }
    PoolFree(DestPath);
  }
  if (Response == NULL) {
    if (Result == SHELL_SUCCESS) {
      LEVEL2_PRINT(STR_GEN_OK);
    }
    if (TopResponse != NULL) {
      PoolFree(TopResponse);
    }
  }
  PoolFree(CleanDest);
  return Result;
}

SHELL_STATUS ResolveCopyDestination(EFI_SHELL_FILE_INFO *FileList, const CHAR16 *DestArg, BOOLEAN Silent,
                                    BOOLEAN Recursive)
{
  EFI_SHELL_FILE_INFO *DestList = nullptr;
  if (EFI_ERROR(OpenFileListForPattern(DestArg, EFI_FILE_MODE_READ, &DestList)) || DestList == NULL ||
      IsListEmpty(&DestList->Link)) {
    // Nothing matches the argument, so it is passed on as typed and taken as a name still to be
    // created.
    ReleaseFileList(&DestList);
    return CopyToDestination(FileList, DestArg, Silent, Recursive, nullptr);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // A wildcard destination is accepted only if it matches a single entry.
  if (CountNodes(DestList) > 1) {
    LEVEL2_PRINT(STR_GEN_DEST_AMBIG, u"cp", DestArg);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    // Match lies inside DestList, so the list is released only after the copy that uses its
    // FullName.
    const auto *Match = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(GetFirstNode(&DestList->Link));
    EFI_FILE_INFO *Info = Match->Handle == NULL ? nullptr : QueryShellFileInfo(Match->Handle);
    if (Info != NULL && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      LEVEL2_PRINT(STR_CP_DEST_RO, u"cp");
      Result = SHELL_ACCESS_DENIED;
    } else {
      // An entry without readable information is taken by its name.
      Result = CopyToDestination(FileList, Match->FullName, Silent, Recursive, nullptr);
    }
    if (Info != NULL) {
      PoolFree(Info);
    }
  }
  ReleaseFileList(&DestList);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI CopyOneFile(const CHAR16 *Source, const CHAR16 *Dest, VOID **Response, BOOLEAN Silent,
                                const CHAR16 *CommandName)
{
  // Copying a path onto itself counts as done. The comparison is exact, so paths that differ only
  // in case go on.
  if (StrCompare(Source, Dest) == 0) {
    return SHELL_SUCCESS;
  }
  // Silent is tested first, which also saves the existence lookup for every file of a quiet copy.
  if (!Silent && DestinationExists(Dest)) {
    const SHELL_STATUS Answer = AskOverwrite(Response);
    // Answering No skips just this file; reporting success lets the caller's loop go on to the
    // next one.
    if (Answer == SHELL_NOT_READY) {
      return SHELL_SUCCESS;
    }
    if (Answer != SHELL_SUCCESS) {
      return Answer;
    }
  }
  if (IsExistingDirectory(Source)) {
    return CopyDirectoryTree(Source, Dest, Response, Silent, CommandName);
  }
  return CopyFileData(Source, Dest, CommandName);
}

SHELL_STATUS EFIAPI CpCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  EnsureCollation();

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"cp", mCpParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  // Switched on only after the parse has succeeded. From here on every path runs to the common
  // end, where the flag is cleared and the folder freed.
  mRememberFolder = TRUE;
  // Inside a running script cp acts as if -q had been given, so it neither prompts nor prints each
  // file.
  const BOOLEAN Silent = mShellProtocol->BatchIsActive() || GetFlagPresent(Package, u"-q");
  const BOOLEAN Recursive = GetFlagPresent(Package, u"-r");
  const UINTN Count = CountPositionalArgs(Package);
  EFI_SHELL_FILE_INFO *List = nullptr;

  if (Count <= 1) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"cp");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    // A lone argument is the source, and the current directory becomes the destination.
    const CHAR16 *Arg = GetPositionalArg(Package, 1);
    if (GetShellCurDir(nullptr) == NULL) {
      LEVEL2_PRINT(STR_GEN_NO_CWD, u"cp");
      Result = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(OpenFileListForPattern(Arg, EFI_FILE_MODE_READ, &List)) || List == NULL ||
               IsListEmpty(&List->Link)) {
      LEVEL2_PRINT(STR_GEN_FILE_NF, u"cp", Arg);
      Result = SHELL_NOT_FOUND;
    } else {
      CHAR16 *Cwd = Level2CopyText(GetShellCurDir(nullptr));
      if (Cwd == NULL) {
        LEVEL2_PRINT(STR_GEN_NO_MEM, u"cp");
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        Result = ResolveCopyDestination(List, Cwd, Silent, Recursive);
        PoolFree(Cwd);
      }
    }
  } else {
    // Position 0 is the command name and the last position the destination: "cp a b c" has a count
    // of 4, with sources at 1 and 2. The same List is passed each time, so the matches of all
    // sources gather in one list.
    for (UINTN Position = 1; Position < Count - 1 && Result == SHELL_SUCCESS; Position++) {
      if (IsBreakRequested()) {
        break;
      }
      const CHAR16 *Arg = GetPositionalArg(Package, Position);
      EFI_SHELL_FILE_INFO *Before = List;
      // One source that fails stops the command before anything is copied. A NULL list without an
      // error matters only while no earlier source has matched.
      if (EFI_ERROR(OpenFileListForPattern(Arg, EFI_FILE_MODE_READ, &List)) || (Before == NULL && List == NULL)) {
        LEVEL2_PRINT(STR_GEN_FILE_NF, u"cp", Arg);
        Result = SHELL_NOT_FOUND;
      }
    }
    CHAR16 *Dest = Level2CopyText(GetPositionalArg(Package, Count - 1));
    if (Result == SHELL_SUCCESS && List != NULL && !IsListEmpty(&List->Link)) {
      if (Dest == NULL) {
        LEVEL2_PRINT(STR_GEN_NO_MEM, u"cp");
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        PathNormalize(Dest);
        Result = ResolveCopyDestination(List, Dest, Silent, Recursive);
        // Released here and not just at the end, so that a failure to close the sources can still
        // turn a successful copy into an error.
        Status = ReleaseFileList(&List);
        if (EFI_ERROR(Status) && Result == SHELL_SUCCESS) {
          LEVEL2_PRINT(STR_GEN_FILE_ERROR, u"cp", Dest, MAX_BIT);
          Result = SHELL_ACCESS_DENIED;
        }
      }
    }
    if (Dest != NULL) {
      PoolFree(Dest);
    }
  }
  mRememberFolder = FALSE;
  ForgetSearchedFolder();
  ReleaseFileList(&List);
  FreeParsedLine(Package);
  // A break only ends the loops early; here it becomes the command's status and takes precedence
  // over Result.
  if (IsBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
