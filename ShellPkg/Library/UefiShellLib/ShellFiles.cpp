// Files by name and by device path through the bound shell, the file wrappers, reading
// lines in UCS-2 or ASCII, and deleting by name.
#include <Library/ShellLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

inline constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
inline constexpr CHAR16 kByteOrderMark = 0xFEFF;

// Creates the directory that holds FileName; only the immediate parent.
EFI_STATUS CreateParentDirectory(const CHAR16 *FileName)
{
  CHAR16 *Parent = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(FileName), FileName));
  if (Parent == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Parent);
  if (PathDropLastItem(Parent)) {
    SHELL_FILE_HANDLE Directory = nullptr;
    if (!EFI_ERROR(MakeShellDirectory(Parent, &Directory))) {
      mShellProtocol->CloseFile(Directory);
    }
  }
  PoolFree(Parent);
  return EFI_SUCCESS;
}

EFI_STATUS FindNameCollation(VOID)
{
  if (mNameCollation != NULL) {
    return EFI_SUCCESS;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mNameCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
  return EFI_SUCCESS;
}

BOOLEAN IsNullDeviceName(const CHAR16 *FileName)
{
  return mNameCollation->StriColl(mNameCollation, FileName, u"NUL") == 0 ||
         mNameCollation->StriColl(mNameCollation, FileName, u"NULL") == 0;
}

// Writes the attributes of a freshly created file; the file is closed on failure.
EFI_STATUS ApplyCreateAttributes(SHELL_FILE_HANDLE FileHandle, UINT64 Attributes)
{
  EFI_FILE_INFO *Info = mShellProtocol->GetFileInfo(FileHandle);
  if (Info == NULL) {
    mShellProtocol->CloseFile(FileHandle);
    return EFI_DEVICE_ERROR;
  }
  Info->Attribute = Attributes;
  EFI_STATUS Status = mShellProtocol->SetFileInfo(FileHandle, Info);
  PoolFree(Info);
  if (EFI_ERROR(Status)) {
    mShellProtocol->CloseFile(FileHandle);
  }
  return Status;
}

EFI_STATUS OpenThroughShell(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes)
{
  const BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create) {
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
      return MakeShellDirectory(FileName, FileHandle);
    }
    EFI_STATUS Status = CreateParentDirectory(FileName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = mShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FindNameCollation();
  if (EFI_ERROR(Status)) {
    mShellProtocol->CloseFile(*FileHandle);
    return Status;
  }
  if (!Create || IsNullDeviceName(FileName)) {
    return EFI_SUCCESS;
  }
  return ApplyCreateAttributes(*FileHandle, Attributes);
}

} // namespace

EFI_STATUS EFIAPI OpenShellFile(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes)
{
  if (FileName == NULL) {
    ASSERT(FileName != NULL);
    return EFI_INVALID_PARAMETER;
  }
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mShellProtocol != NULL) {
    return OpenThroughShell(FileName, FileHandle, OpenMode, Attributes);
  }
  if (mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL *FilePath = mEfiShellEnvironment2->NameToPath(FileName);
  if (FilePath == NULL) {
    return EFI_DEVICE_ERROR;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = FilePath;
  EFI_STATUS Status = OpenShellFileByDevicePath(&Walker, FileHandle, OpenMode, Attributes);
  PoolFree(FilePath);
  return Status;
}

EFI_STATUS EFIAPI OpenShellFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, SHELL_FILE_HANDLE *FileHandle,
                                            UINT64 OpenMode, UINT64 Attributes)
{
  if (FilePath == NULL || *FilePath == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mShellProtocol == NULL) {
    return OpenFileAlongDevicePath(FilePath, FileHandle, OpenMode, Attributes);
  }
  CHAR16 *FileName = mShellProtocol->GetFilePathFromDevicePath(*FilePath);
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = OpenShellFile(FileName, FileHandle, OpenMode, Attributes);
  PoolFree(FileName);
  return Status;
}

EFI_STATUS EFIAPI MakeShellDirectory(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle)
{
  if (mShellProtocol != NULL) {
    return mShellProtocol->CreateFile(DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
  }
  return OpenShellFile(DirectoryName, FileHandle, kCreateMode, EFI_FILE_DIRECTORY);
}

EFI_FILE_INFO *EFIAPI QueryShellFileInfo(SHELL_FILE_HANDLE FileHandle)
{
  return mFileFunctions.GetFileInfo(FileHandle);
}

EFI_STATUS EFIAPI UpdateShellFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo)
{
  return mFileFunctions.SetFileInfo(FileHandle, FileInfo);
}

EFI_STATUS EFIAPI ReadShellFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  return mFileFunctions.ReadFile(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WriteShellFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  return mFileFunctions.WriteFile(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI CloseShellFile(SHELL_FILE_HANDLE *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return mFileFunctions.CloseFile(*FileHandle);
}

EFI_STATUS EFIAPI RemoveShellFile(SHELL_FILE_HANDLE *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return mFileFunctions.DeleteFile(*FileHandle);
}

EFI_STATUS EFIAPI SeekShellFile(SHELL_FILE_HANDLE FileHandle, UINT64 Position)
{
  return mFileFunctions.SetFilePosition(FileHandle, Position);
}

EFI_STATUS EFIAPI TellShellFile(SHELL_FILE_HANDLE FileHandle, UINT64 *Position)
{
  return mFileFunctions.GetFilePosition(FileHandle, Position);
}

EFI_STATUS EFIAPI QueryShellFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size)
{
  return mFileFunctions.GetFileSize(FileHandle, Size);
}

namespace {

// Decides the encoding at the start of a file: a UCS-2 byte-order mark is skipped,
// anything else is ASCII read from the start.
EFI_STATUS DetectEncoding(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii)
{
  CHAR16 Mark = 0;
  UINTN MarkSize = sizeof(Mark);
  EFI_STATUS Status = mFileFunctions.ReadFile(Handle, &MarkSize, &Mark);
  if (!EFI_ERROR(Status) && MarkSize == sizeof(Mark) && Mark == kByteOrderMark) {
    *Ascii = FALSE;
    return EFI_SUCCESS;
  }
  *Ascii = TRUE;
  return mFileFunctions.SetFilePosition(Handle, 0);
}

// One character; *Read is FALSE at the end of the file.
EFI_STATUS ReadCharacter(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, CHAR16 *Character, BOOLEAN *Read)
{
  UINT8 Bytes[2] = {0, 0};
  UINTN Size = Ascii ? 1 : 2;
  EFI_STATUS Status = mFileFunctions.ReadFile(Handle, &Size, Bytes);
  *Read = !EFI_ERROR(Status) && Size != 0;
  *Character = Ascii ? static_cast<CHAR16>(Bytes[0]) : static_cast<CHAR16>(Bytes[0] | (Bytes[1] << 8));
  return Status;
}

// Bytes read at once past a line's first character.
inline constexpr UINTN kLineRunSize = 256;

// A line being read: its characters are stored while they and a terminator fit in
// Buffer, and counted beyond.
struct LINE_READ {
  CHAR16 *Buffer;
  UINTN Capacity;
  UINTN Count;
  BOOLEAN EndOfFile;
};

VOID KeepCharacter(LINE_READ *Line, CHAR16 Character)
{
  if (Line->Count + 1 < Line->Capacity) {
    Line->Buffer[Line->Count] = Character;
    Line->Buffer[Line->Count + 1] = 0;
  }
  Line->Count++;
}

// One character of the line; Ended is TRUE at its line feed or at the end of the file.
EFI_STATUS ReadLineCharacter(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, LINE_READ *Line, BOOLEAN *Ended)
{
  CHAR16 Character = 0;
  BOOLEAN Read = FALSE;
  *Ended = TRUE;
  EFI_STATUS Status = ReadCharacter(Handle, Ascii, &Character, &Read);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Read) {
    Line->EndOfFile = TRUE;
    return EFI_SUCCESS;
  }
  if (Character == u'\n') {
    return EFI_SUCCESS;
  }
  KeepCharacter(Line, Character);
  *Ended = FALSE;
  return EFI_SUCCESS;
}

// The rest of the line one character at a time, up to and including its line feed.
EFI_STATUS ReadLineByCharacter(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, LINE_READ *Line)
{
  for (;;) {
    BOOLEAN Ended = FALSE;
    EFI_STATUS Status = ReadLineCharacter(Handle, Ascii, Line, &Ended);
    if (EFI_ERROR(Status) || Ended) {
      return Status;
    }
  }
}

// The rest of the line in runs of bytes read from Position on; what a run holds past the
// line feed is given back by putting the position just after it.
EFI_STATUS ReadLineByRun(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, UINT64 Position, LINE_READ *Line)
{
  const UINTN CharacterSize = Ascii ? 1 : 2;
  for (;;) {
    UINT8 Run[kLineRunSize];
    UINTN Size = sizeof(Run);
    EFI_STATUS Status = mFileFunctions.ReadFile(Handle, &Size, Run);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 0) {
      Line->EndOfFile = TRUE;
      return EFI_SUCCESS;
    }
    for (UINTN Offset = 0; Offset < Size; Offset += CharacterSize) {
      CHAR16 Character = Run[Offset];
      if (!Ascii && Offset + 1 < Size) {
        Character = static_cast<CHAR16>(Character | (Run[Offset + 1] << 8));
      }
      if (Character == u'\n') {
        const UINTN Used = Offset + CharacterSize < Size ? Offset + CharacterSize : Size;
        return Used == Size ? EFI_SUCCESS : mFileFunctions.SetFilePosition(Handle, Position + Used);
      }
      KeepCharacter(Line, Character);
    }
    Position += Size;
  }
}

// Reads up to and including the line feed, or to the end of the file. The first character
// is read alone: when that moves the position by its size, positions count the bytes a
// read gives and the rest is read in runs; otherwise (a file that converts its text as
// it reads) one character at a time.
EFI_STATUS ReadLineCharacters(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, UINT64 Start, LINE_READ *Line)
{
  BOOLEAN Ended = FALSE;
  EFI_STATUS Status = ReadLineCharacter(Handle, Ascii, Line, &Ended);
  if (EFI_ERROR(Status) || Ended) {
    return Status;
  }
  UINT64 Position = 0;
  Status = mFileFunctions.GetFilePosition(Handle, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Position == Start + (Ascii ? 1 : 2)) {
    return ReadLineByRun(Handle, Ascii, Position, Line);
  }
  return ReadLineByCharacter(Handle, Ascii, Line);
}

} // namespace

EFI_STATUS EFIAPI ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii)
{
  if (Handle == NULL || Size == NULL || Ascii == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer != NULL) {
    Buffer[0] = 0;
  } else {
    ASSERT(*Size == 0);
  }
  LINE_READ Line = {Buffer, Buffer != NULL ? *Size / sizeof(CHAR16) : 0, 0, FALSE};

  UINT64 LineStart = 0;
  EFI_STATUS Status = mFileFunctions.GetFilePosition(Handle, &LineStart);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 TextStart = LineStart;
  if (LineStart == 0) {
    Status = DetectEncoding(Handle, Ascii);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = mFileFunctions.GetFilePosition(Handle, &TextStart);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  Status = ReadLineCharacters(Handle, *Ascii, TextStart, &Line);
  const UINTN Needed = (Line.Count + 1) * sizeof(CHAR16);
  if (Needed > *Size) {
    *Size = Needed;
    if (!Truncate) {
      mFileFunctions.SetFilePosition(Handle, LineStart);
    } else {
      DEBUG((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine"));
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = Line.Count;
  while (Count > 0 && Buffer[Count - 1] == u'\r') {
    Buffer[--Count] = 0;
  }
  return Line.EndOfFile ? EFI_END_OF_FILE : EFI_SUCCESS;
}

namespace {

// The line read into Line with Status, as ReadLineAllocated gives it: the last line of a
// file without a final line feed still counts.
BOOLEAN IsLineRead(EFI_STATUS Status, const CHAR16 *Line)
{
  if (Status == EFI_END_OF_FILE && Line[0] != 0) {
    return TRUE;
  }
  return EFI_ERROR(Status) ? FALSE : TRUE;
}

// Lines up to this many characters are read once into the stack and copied out; a longer
// one is read again into a buffer of the size the first read reported.
inline constexpr UINTN kShortLineLength = 160;

} // namespace

CHAR16 *EFIAPI ReadLineAllocated(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii)
{
  CHAR16 Short[kShortLineLength + 1];
  UINTN Size = sizeof(Short);
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, Short, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    if (!IsLineRead(Status, Short)) {
      return nullptr;
    }
    return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Short), Short));
  }
  auto *Line = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
  if (Line == NULL) {
    return nullptr;
  }
  Status = ShellFileHandleReadLine(Handle, Line, &Size, FALSE, Ascii);
  if (!IsLineRead(Status, Line)) {
    PoolFree(Line);
    return nullptr;
  }
  return Line;
}

EFI_STATUS EFIAPI DeleteFileNamed(const CHAR16 *FileName)
{
  EFI_STATUS Status = FileNameExists(FileName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  Status = OpenShellFile(FileName, &Handle, kCreateMode, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RemoveShellFile(&Handle);
}
