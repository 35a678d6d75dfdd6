// Wrappers over an open file's protocol: information, data, position, directory walks
// and the full path of a handle.
#include <Library/FileHandleLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Checks arguments and passes calls on to the EFI file protocol, then builds size queries,
// directory walks and path building on those thin wrappers. GetFileInfo feeds the size, directory
// and path code with a pool copy of the file's record, which its caller must free; it asks for the
// length first and then fetches the data. A directory walk starts with FindFirstInDirectory, which
// allocates the buffer that FindNextInDirectory refills and finally frees. GetHandleFullPath
// climbs from a handle towards the root, growing the path at its left end.
EFI_FILE_INFO *EFIAPI GetFileInfo(EFI_FILE_PROTOCOL *FileHandle)
{
  if (FileHandle == NULL) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, nullptr);
  // With a zero-length buffer the expected answer is EFI_BUFFER_TOO_SMALL, which also leaves the
  // needed byte count in Size. Other results, success included, give no length to allocate.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Info = (EFI_FILE_INFO *)PoolAllocZeroed(Size);
  if (Info == NULL) {
    return nullptr;
  }
  Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, Info);
  if (EFI_ERROR(Status)) {
    PoolFree(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS EFIAPI SetFileInfo(EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo)
{
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The record's own Size field gives the buffer length, so the caller must have set it to cover
  // the structure and the name that follows it.
  return FileHandle->SetInfo(FileHandle, &gEfiFileInfoGuid, (UINTN)FileInfo->Size, (VOID *)FileInfo);
}

EFI_STATUS EFIAPI ReadFile(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Read(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WriteFile(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Write(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ReleaseFileHandle(EFI_FILE_PROTOCOL *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close(FileHandle);
}

// Delete consumes the handle even when the file stays in place. That case is reported as a warning
// status, which EFI_ERROR does not catch.
EFI_STATUS EFIAPI DeleteFile(EFI_FILE_PROTOCOL *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Delete(FileHandle);
}

EFI_STATUS EFIAPI SetFilePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 Position)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetPosition(FileHandle, Position);
}

EFI_STATUS EFIAPI GetFilePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position)
{
  if (FileHandle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->GetPosition(FileHandle, Position);
}

EFI_STATUS EFIAPI FlushFile(EFI_FILE_PROTOCOL *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Flush(FileHandle);
}

EFI_STATUS EFIAPI GetFileSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size)
{
  if (FileHandle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = GetFileInfo(FileHandle);
  if (Info == NULL) {
    // GetFileInfo returns just a pointer, so a failed query and a failed allocation both end up as
    // this one status.
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  PoolFree(Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetHandleFileSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 Size)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // SetInfo takes a whole record, so the current one is read, changed in one field and written
  // back; the other attributes keep their values.
  EFI_FILE_INFO *Info = GetFileInfo(FileHandle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Info->FileSize = Size;
  EFI_STATUS Status = SetFileInfo(FileHandle, Info);
  PoolFree(Info);
  return Status;
}

EFI_STATUS EFIAPI IsDirectoryHandle(EFI_FILE_PROTOCOL *DirHandle)
{
  if (DirHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = GetFileInfo(DirHandle);
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  PoolFree(Info);
  // A plain file gives EFI_NOT_FOUND, while a handle whose information can't be read gives
  // EFI_INVALID_PARAMETER, so callers can tell the two apart.
  return IsDirectory ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FindFirstInDirectory(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer)
{
  if (DirHandle == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = IsDirectoryHandle(DirHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = (EFI_FILE_INFO *)PoolAllocZeroed(FIND_XXXXX_FILE_BUFFER_SIZE);
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reading a directory handle continues from its current position, so it is rewound to make the
  // first read return the first entry.
  Status = SetFilePosition(DirHandle, 0);
  if (EFI_ERROR(Status)) {
    PoolFree(*Buffer);
    *Buffer = nullptr;
    return Status;
  }
  UINTN Size = FIND_XXXXX_FILE_BUFFER_SIZE;
  Status = ReadFile(DirHandle, &Size, *Buffer);
  ASSERT(Status != EFI_BUFFER_TOO_SMALL);
  // A successful read of zero bytes means the directory has no entries. It shares the cleanup
  // below with real errors and becomes EFI_NOT_FOUND; on both paths the caller gets a null buffer.
  if (!EFI_ERROR(Status) && Size != 0) {
    return EFI_SUCCESS;
  }
  PoolFree(*Buffer);
  *Buffer = nullptr;
  if (!EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  return Status;
}

// Buffer must come from FindFirstInDirectory, because the read assumes its fixed size. NoFile is
// written only at the end of the walk, so the caller sets it to FALSE beforehand.
EFI_STATUS EFIAPI FindNextInDirectory(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile)
{
  if (DirHandle == NULL || Buffer == NULL || NoFile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = FIND_XXXXX_FILE_BUFFER_SIZE;
  EFI_STATUS Status = ReadFile(DirHandle, &Size, Buffer);
  ASSERT(Status != EFI_BUFFER_TOO_SMALL);
  if (EFI_ERROR(Status)) {
    // The buffer is not released on a read error; it still belongs to the caller.
    return Status;
  }
  if (Size == 0) {
    // The end of the directory frees the buffer and still returns success, so the caller must test
    // NoFile before touching Buffer again.
    PoolFree(Buffer);
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}

// Count is in bytes and includes room for a terminator; zero means the whole of Source.
// CurrentSize holds the buffer's capacity in bytes and is required once *Destination has text.
CHAR16 *EFIAPI PrependGrowString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count)
{
  if (Destination == NULL) {
    return nullptr;
  }
  if (Source == NULL) {
    return *Destination;
  }
  UINTN DestinationStartSize = 0;
  if (*Destination != NULL) {
    ASSERT(CurrentSize != 0);
    if (CurrentSize == NULL) {
      return nullptr;
    }
    DestinationStartSize = StrSize(*Destination);
    ASSERT(DestinationStartSize <= *CurrentSize);
    if (DestinationStartSize > *CurrentSize) {
      return nullptr;
    }
  }
  if (Count == 0) {
    Count = StrSize(Source);
  }
  // Anything shorter than one character would make the subtraction for the prefix wrap around.
  if (Count < sizeof(CHAR16)) {
    return *Destination;
  }

  if (CurrentSize != NULL) {
    UINTN NewSize = *CurrentSize;
    // Growing by twice the request leaves room for later prefixes. With capacity 8 holding "\" (4
    // bytes), adding "boot" (Count 10) needs 14, so the capacity becomes 28; a further "\" needs
    // 16 and fits.
    while (NewSize < Count + DestinationStartSize) {
      NewSize += 2 * Count;
    }
    CHAR16 *Grown = (CHAR16 *)PoolRealloc(*CurrentSize, NewSize, *Destination);
    if (Grown == NULL) {
      return nullptr;
    }
    *Destination = Grown;
    *CurrentSize = NewSize;
  } else {
    *Destination = (CHAR16 *)PoolAllocZeroed(Count + sizeof(CHAR16));
    if (*Destination == NULL) {
      return nullptr;
    }
  }

  // The prefix is Count - 2 bytes (the text without its terminator), whole characters.
  const UINTN Prefix = (Count - sizeof(CHAR16)) & ~(UINTN)1;
  UINT8 *Bytes = (UINT8 *)*Destination;
  if (DestinationStartSize != 0) {
    // The old text, terminator included, moves right before the prefix is written, or it would be
    // overwritten. The two ranges overlap when the text is longer than the prefix, so the copy has
    // to handle that.
    CopyBuffer(Bytes + Prefix, Bytes, DestinationStartSize);
  }
  CopyBuffer(Bytes, Source, Prefix);
  return *Destination;
}

namespace {
// Puts \ and the node's name in front of the path and opens the node's parent; *AtRoot
// when the walk ends at this node.
EFI_STATUS PrependNodeName(EFI_FILE_PROTOCOL *Node, CHAR16 **Path, UINTN *Capacity, BOOLEAN *AtRoot,
                           EFI_FILE_PROTOCOL **Parent)
{
  EFI_FILE_INFO *Info = GetFileInfo(Node);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Parent = nullptr;
  // The parent is opened before the name is added because a failure here marks the node as the
  // root; the status is then replaced by the outcome of building the path.
  EFI_STATUS Status = Node->Open(Node, Parent, u"..", EFI_FILE_MODE_READ, 0);
  *AtRoot = EFI_ERROR(Status) || Info->FileName[0] == u'\0';
  if (EFI_ERROR(Status)) {
    *Parent = nullptr;
  }
  // The first node visited starts the path with a backslash, so even the root yields "\". For a
  // node "b" the path then becomes "b\" and "\b\".
  if (*Path == NULL && PrependGrowString(Path, Capacity, u"\\", 0) == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (*AtRoot) {
    Status = EFI_SUCCESS;
  } else if (PrependGrowString(Path, Capacity, Info->FileName, 0) == NULL ||
             PrependGrowString(Path, Capacity, u"\\", 0) == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = EFI_SUCCESS;
  }
  PoolFree(Info);
  return Status;
}
} // namespace

EFI_STATUS EFIAPI GetHandleFullPath(EFI_FILE_PROTOCOL *FileHandle, CHAR16 **FullFileName)
{
  if (FileHandle == NULL || FullFileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FullFileName = nullptr;
  UINTN Capacity = 0;
  EFI_FILE_PROTOCOL *Node = nullptr;
  EFI_STATUS Status = FileHandle->Open(FileHandle, &Node, u".", EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    return PrependGrowString(FullFileName, &Capacity, u"\\", 0) != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  while (TRUE) {
    BOOLEAN AtRoot = FALSE;
    EFI_FILE_PROTOCOL *Parent = nullptr;
    // AtRoot and Parent are preset above because a node whose information can't be read returns
    // without writing them.
    Status = PrependNodeName(Node, FullFileName, &Capacity, &AtRoot, &Parent);
    if (EFI_ERROR(Status) || AtRoot) {
      if (Parent != NULL) {
        Parent->Close(Parent);
      }
      break;
    }
    // The child is closed once its parent is open, so at most two handles of the climb are held at
    // a time.
    Node->Close(Node);
    Node = Parent;
  }
  Node->Close(Node);

  if (EFI_ERROR(Status)) {
    if (*FullFileName != NULL) {
      PoolFree(*FullFileName);
      *FullFileName = nullptr;
    }
    return Status;
  }
  const UINTN Length = StrLen(*FullFileName);
  // The climb leaves a trailing backslash: "\a\b.txt\" is cut to "\a\b.txt", while a directory
  // keeps its own. The length test protects the lone "\" of the root.
  if (Length >= 2 && (*FullFileName)[Length - 1] == u'\\' && IsDirectoryHandle(FileHandle) != EFI_SUCCESS) {
    (*FullFileName)[Length - 1] = u'\0';
  }
  return EFI_SUCCESS;
}
