// The shell's own file objects: console standard input, output and error, NUL, the
// environment-variable file, the memory file, the ASCII/UCS-2 converting wrapper, and
// the line editor behind standard input's Read.
#include "FileHandleWrappers.h"

#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr UINT32 VOLATILE_ENV_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NON_VOLATILE_ENV_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Members shared by several objects.

EFI_STATUS EFIAPI FileNotFoundOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64)
{
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FileNothingToDo(EFI_FILE_PROTOCOL *)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileNoRead(EFI_FILE_PROTOCOL *, UINTN *, VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileNoWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileNoGetPosition(EFI_FILE_PROTOCOL *, UINT64 *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileNoSetPosition(EFI_FILE_PROTOCOL *, UINT64)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileNoGetInfo(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileNoSetInfo(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *)
{
  return EFI_UNSUPPORTED;
}

// Console output and NUL.

EFI_STATUS EFIAPI ConsoleStdOutWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *Buffer)
{
  if ((ShellInfoObject.ShellInitSettings.OptionBits & SHELL_OPTION_NO_CONSOLE_OUT) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (Buffer == NULL || gST->ConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Text = static_cast<const CHAR16 *>(Buffer);
  if (*Text == SHELL_UNICODE_MARK) {
    Text++;
  }
  return gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text));
}

EFI_STATUS EFIAPI ConsoleStdErrWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *Buffer)
{
  if (Buffer == NULL || gST->StdErr == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gST->StdErr->OutputString(gST->StdErr, static_cast<CHAR16 *>(const_cast<VOID *>(Buffer)));
}

EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *)
{
  if (BufferSize != NULL) {
    *BufferSize = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *)
{
  return EFI_SUCCESS;
}

constexpr EFI_FILE_PROTOCOL StaticFileObject(EFI_FILE_READ Read, EFI_FILE_WRITE Write)
{
  return EFI_FILE_PROTOCOL{SHELL_FILE_OBJECT_REVISION,
                           FileNotFoundOpen,
                           FileNothingToDo,
                           FileNothingToDo,
                           Read,
                           Write,
                           FileNoGetPosition,
                           FileNoSetPosition,
                           FileNoGetInfo,
                           FileNoSetInfo,
                           FileNothingToDo,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
}

// Environment-variable file.

ENV_VARIABLE_FILE *EnvFileOf(EFI_FILE_PROTOCOL *This)
{
  return BASE_CR(This, ENV_VARIABLE_FILE, Protocol);
}

// Reads the whole value of Name into a new pool block with room for Extra more bytes
// and a terminator; a missing variable gives an empty block.
EFI_STATUS ReadEnvValue(const CHAR16 *Name, UINTN Extra, CHAR16 **Value, UINTN *ValueSize, UINT32 *Atts)
{
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, Atts, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Size = 0;
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  CHAR16 *Buffer = static_cast<CHAR16 *>(PoolAllocZeroed(Size + Extra + sizeof(CHAR16)));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Size > 0) {
    Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, Atts, &Size, Buffer);
    if (EFI_ERROR(Status)) {
      PoolFree(Buffer);
      return Status;
    }
  }
  *Value = Buffer;
  *ValueSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EnvFileAppend(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer, UINT32 Atts)
{
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = EnvFileOf(This)->VariableName;
  CHAR16 *Value = nullptr;
  UINTN OldSize = 0;
  EFI_STATUS Status = ReadEnvValue(Name, *BufferSize, &Value, &OldSize, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBuffer(reinterpret_cast<UINT8 *>(Value) + OldSize, Buffer, *BufferSize);
  const UINTN NewSize = OldSize + *BufferSize;
  Status = StoreEnvListEntry(Name, Value, NewSize + sizeof(CHAR16), Atts);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, NewSize, Value);
    if (EFI_ERROR(Status)) {
      DropEnvListEntry(Name);
    }
  }
  PoolFree(Value);
  return Status;
}

EFI_STATUS EFIAPI EnvFileWriteVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
{
  return EnvFileAppend(This, BufferSize, Buffer, VOLATILE_ENV_ATTRIBUTES);
}

EFI_STATUS EFIAPI EnvFileWriteNonVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
{
  return EnvFileAppend(This, BufferSize, Buffer, NON_VOLATILE_ENV_ATTRIBUTES);
}

EFI_STATUS EFIAPI EnvFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize &= ~(UINTN)1;
  if (*BufferSize >= sizeof(CHAR16) && Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  if (*BufferSize >= sizeof(CHAR16)) {
    static_cast<CHAR16 *>(Buffer)[0] = SHELL_UNICODE_MARK;
    Size = *BufferSize - sizeof(CHAR16);
    Data = static_cast<CHAR16 *>(Buffer) + 1;
  }
  EFI_STATUS Status =
      gRT->GetVariable(EnvFileOf(This)->VariableName, &gShellEnvironmentVendorGuid, nullptr, &Size, Data);
  if (!EFI_ERROR(Status) || Status == EFI_BUFFER_TOO_SMALL) {
    *BufferSize = Size + sizeof(CHAR16);
  }
  return Status;
}

// Stores the value again without a trailing CR LF, with the attributes it has now.
EFI_STATUS EnvFileTrimStoredLine(const CHAR16 *Name)
{
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = QueryEnvVolatility(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Atts = Volatile ? VOLATILE_ENV_ATTRIBUTES : NON_VOLATILE_ENV_ATTRIBUTES;
  UINTN Size = 0;
  Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  }
  CHAR16 *Value = nullptr;
  Status = ReadEnvValue(Name, 0, &Value, &Size, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size < 2 * sizeof(CHAR16)) {
    PoolFree(Value);
    return EFI_SUCCESS;
  }
  UINTN Length = Size / sizeof(CHAR16);
  if (Value[Length - 2] == CHAR_CARRIAGE_RETURN && Value[Length - 1] == CHAR_LINEFEED) {
    Length -= 2;
    Value[Length] = CHAR_NULL;
  }
  if (Length == 0) {
    // An empty value is no variable: both copies go.
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, 0, nullptr);
    DropEnvListEntry(Name);
    PoolFree(Value);
    return Status;
  }
  Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, Length * sizeof(CHAR16), Value);
  if (!EFI_ERROR(Status)) {
    Status = StoreEnvListEntry(Name, Value, (Length + 1) * sizeof(CHAR16), Atts);
  }
  PoolFree(Value);
  return Status;
}

EFI_STATUS EFIAPI EnvFileClose(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_VARIABLE_FILE *File = EnvFileOf(This);
  EFI_STATUS Status = EnvFileTrimStoredLine(File->VariableName);
  PoolFree(File);
  return Status;
}

EFI_STATUS EFIAPI EnvFileDelete(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  gRT->SetVariable(EnvFileOf(This)->VariableName, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  return EnvFileClose(This);
}

// Memory file.

MEMORY_FILE *MemFileOf(EFI_FILE_PROTOCOL *This)
{
  return BASE_CR(This, MEMORY_FILE, Protocol);
}

// Makes room for Needed bytes at Position.
EFI_STATUS MemFileReserve(MEMORY_FILE *File, UINT64 Needed)
{
  if (File->Position + Needed <= File->BufferSize) {
    return EFI_SUCCESS;
  }
  const UINT64 NewSize = File->BufferSize + Needed + 1024;
  VOID *Grown = PoolRealloc((UINTN)File->BufferSize, (UINTN)NewSize, File->Buffer);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_STATUS MemFileWriteUnicode(MEMORY_FILE *File, UINTN Size, const VOID *Buffer)
{
  EFI_STATUS Status = MemFileReserve(File, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBuffer(static_cast<UINT8 *>(File->Buffer) + File->Position, Buffer, Size);
  File->Position += Size;
  File->FileSize = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS MemFileWriteAscii(MEMORY_FILE *File, UINTN Size, const VOID *Buffer)
{
  // One byte per character written and the terminator; characters after an early
  // terminator stay zero.
  const UINTN Characters = Size / sizeof(CHAR16);
  const UINTN AsciiSize = Characters + 1;
  CHAR8 *Ascii = static_cast<CHAR8 *>(PoolAllocZeroed(AsciiSize));
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  AsciiFormat(Ascii, AsciiSize, "%.*S", Characters, Buffer);
  EFI_STATUS Status = MemFileReserve(File, AsciiSize);
  if (!EFI_ERROR(Status)) {
    CopyBuffer(static_cast<UINT8 *>(File->Buffer) + File->Position, Ascii, AsciiSize);
    File->Position += Characters;
    File->FileSize = File->Position;
  }
  PoolFree(Ascii);
  return Status;
}

EFI_STATUS EFIAPI MemFileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *File = MemFileOf(This);
  ASSERT(File->Position <= File->BufferSize);
  if (File->Unicode) {
    return MemFileWriteUnicode(File, *BufferSize, Buffer);
  }
  return MemFileWriteAscii(File, *BufferSize, Buffer);
}

EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *File = MemFileOf(This);
  UINT64 Count = 0;
  if (File->Position < File->FileSize) {
    Count = File->FileSize - File->Position;
    if (Count > *BufferSize) {
      Count = *BufferSize;
    }
  }
  if (Count > 0) {
    if (Buffer == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    CopyBuffer(Buffer, static_cast<UINT8 *>(File->Buffer) + File->Position, (UINTN)Count);
    File->Position += Count;
  }
  *BufferSize = (UINTN)Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
  if (This == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = MemFileOf(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *File = MemFileOf(This);
  if (Position > File->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                 VOID *Buffer)
{
  if (This == NULL || InformationType == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(InformationType, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  if (*BufferSize < MEMORY_FILE_INFO_SIZE) {
    *BufferSize = MEMORY_FILE_INFO_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  ZeroBuffer(Info, MEMORY_FILE_INFO_SIZE);
  Info->Size = MEMORY_FILE_INFO_SIZE;
  Info->FileSize = MemFileOf(This)->FileSize;
  Info->PhysicalSize = MemFileOf(This)->FileSize;
  *BufferSize = MEMORY_FILE_INFO_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileClose(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *File = MemFileOf(This);
  if (File->Buffer != NULL) {
    PoolFree(File->Buffer);
  }
  PoolFree(File);
  return EFI_SUCCESS;
}

// Converting wrapper.

TEXT_CONVERTING_FILE *ConvertingFileOf(EFI_FILE_PROTOCOL *This)
{
  return BASE_CR(This, TEXT_CONVERTING_FILE, Protocol);
}

EFI_STATUS EFIAPI ConvertingFileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                     UINT64 OpenMode, UINT64 Attributes)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->Open(Inner, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI ConvertingFileClose(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_CONVERTING_FILE *File = ConvertingFileOf(This);
  EFI_STATUS Status = File->Inner->Close(File->Inner);
  PoolFree(File);
  return Status;
}

EFI_STATUS EFIAPI ConvertingFileDelete(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_CONVERTING_FILE *File = ConvertingFileOf(This);
  EFI_STATUS Status = File->Inner->Delete(File->Inner);
  PoolFree(File);
  return Status;
}

EFI_STATUS ConvertingFileReadAscii(TEXT_CONVERTING_FILE *File, UINTN *BufferSize, CHAR16 *Buffer)
{
  *BufferSize &= ~(UINTN)1;
  if (*BufferSize < sizeof(CHAR16)) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Position = 0;
  EFI_STATUS Status = File->Inner->GetPosition(File->Inner, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The mark takes no room in the wrapped file: it is handed out once per start, and
  // counted in the size so that a reader sees it as text, not as the end.
  UINTN Marks = 0;
  if (Position == 0 && !File->MarkDelivered) {
    Buffer[0] = SHELL_UNICODE_MARK;
    File->MarkDelivered = TRUE;
    Marks = 1;
  }
  UINTN Count = *BufferSize / sizeof(CHAR16) - Marks;
  if (Count > 0) {
    // The narrow bytes land in the upper half of the caller's buffer and are widened
    // from the front, so no byte is overwritten before it is read.
    UINT8 *Narrow = reinterpret_cast<UINT8 *>(Buffer + Marks) + Count;
    Status = File->Inner->Read(File->Inner, &Count, Narrow);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      Buffer[Marks + Index] = Narrow[Index];
    }
  }
  *BufferSize = (Marks + Count) * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConvertingFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_CONVERTING_FILE *File = ConvertingFileOf(This);
  if (File->Unicode) {
    return File->Inner->Read(File->Inner, BufferSize, Buffer);
  }
  return ConvertingFileReadAscii(File, BufferSize, static_cast<CHAR16 *>(Buffer));
}

EFI_STATUS EFIAPI ConvertingFileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_CONVERTING_FILE *File = ConvertingFileOf(This);
  if (File->Unicode) {
    return File->Inner->Write(File->Inner, BufferSize, Buffer);
  }
  const UINTN Characters = *BufferSize / sizeof(CHAR16);
  CHAR8 *Ascii = static_cast<CHAR8 *>(PoolAllocZeroed(Characters + 1));
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = AsciiFormat(Ascii, Characters + 1, "%.*S", Characters, Buffer);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Size > 0) {
    Status = File->Inner->Write(File->Inner, &Size, Ascii);
  }
  PoolFree(Ascii);
  return Status;
}

EFI_STATUS EFIAPI ConvertingFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->GetPosition(Inner, Position);
}

EFI_STATUS EFIAPI ConvertingFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_CONVERTING_FILE *File = ConvertingFileOf(This);
  EFI_STATUS Status = File->Inner->SetPosition(File->Inner, Position);
  if (!EFI_ERROR(Status) && Position == 0) {
    File->MarkDelivered = FALSE;
  }
  return Status;
}

EFI_STATUS EFIAPI ConvertingFileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                        VOID *Buffer)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->GetInfo(Inner, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConvertingFileSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                        const VOID *Buffer)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->SetInfo(Inner, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConvertingFileFlush(EFI_FILE_PROTOCOL *This)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->Flush(Inner);
}

} // namespace

EFI_FILE_PROTOCOL ConsoleStdInFile = StaticFileObject(ReadEditedLine, FileNoWrite);
EFI_FILE_PROTOCOL ConsoleStdOutFile = StaticFileObject(FileNoRead, ConsoleStdOutWrite);
EFI_FILE_PROTOCOL ConsoleStdErrFile = StaticFileObject(FileNoRead, ConsoleStdErrWrite);
EFI_FILE_PROTOCOL NulFile = StaticFileObject(NulRead, NulWrite);

EFI_FILE_PROTOCOL *EFIAPI CreateEnvFile(const CHAR16 *Name)
{
  if (Name == NULL) {
    return nullptr;
  }
  BOOLEAN Volatile = TRUE;
  if (EFI_ERROR(QueryEnvVolatility(Name, &Volatile))) {
    return nullptr;
  }
  const UINTN NameSize = StrSize(Name);
  ENV_VARIABLE_FILE *File =
      static_cast<ENV_VARIABLE_FILE *>(PoolAllocZeroed(OFFSET_OF(ENV_VARIABLE_FILE, VariableName) + NameSize));
  if (File == NULL) {
    return nullptr;
  }
  CopyBuffer(File->VariableName, Name, NameSize);
  File->Protocol = EFI_FILE_PROTOCOL{SHELL_FILE_OBJECT_REVISION,
                                     FileNotFoundOpen,
                                     EnvFileClose,
                                     EnvFileDelete,
                                     EnvFileRead,
                                     Volatile ? EnvFileWriteVolatile : EnvFileWriteNonVolatile,
                                     FileNoGetPosition,
                                     FileNoSetPosition,
                                     FileNoGetInfo,
                                     FileNoSetInfo,
                                     FileNothingToDo,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &File->Protocol;
}

EFI_FILE_PROTOCOL *EFIAPI CreateMemFile(BOOLEAN Unicode)
{
  MEMORY_FILE *File = static_cast<MEMORY_FILE *>(PoolAllocZeroed(sizeof(MEMORY_FILE)));
  if (File == NULL) {
    return nullptr;
  }
  File->Protocol = EFI_FILE_PROTOCOL{SHELL_FILE_OBJECT_REVISION,
                                     FileNotFoundOpen,
                                     MemFileClose,
                                     FileNothingToDo,
                                     MemFileRead,
                                     MemFileWrite,
                                     MemFileGetPosition,
                                     MemFileSetPosition,
                                     MemFileGetInfo,
                                     FileNoSetInfo,
                                     FileNothingToDo,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  File->Unicode = Unicode;
  if (Unicode) {
    constexpr CHAR16 Mark = SHELL_UNICODE_MARK;
    File->Buffer = PoolAllocCopy(sizeof(Mark), &Mark);
    if (File->Buffer == NULL) {
      PoolFree(File);
      return nullptr;
    }
    File->Position = sizeof(Mark);
    File->BufferSize = sizeof(Mark);
  }
  return &File->Protocol;
}

EFI_FILE_PROTOCOL *EFIAPI CreateConvertingFile(EFI_FILE_PROTOCOL *Inner, BOOLEAN Unicode)
{
  if (Inner == NULL) {
    return nullptr;
  }
  TEXT_CONVERTING_FILE *File = static_cast<TEXT_CONVERTING_FILE *>(PoolAllocZeroed(sizeof(TEXT_CONVERTING_FILE)));
  if (File == NULL) {
    return nullptr;
  }
  File->Protocol = EFI_FILE_PROTOCOL{SHELL_FILE_OBJECT_REVISION,
                                     ConvertingFileOpen,
                                     ConvertingFileClose,
                                     ConvertingFileDelete,
                                     ConvertingFileRead,
                                     ConvertingFileWrite,
                                     ConvertingFileGetPosition,
                                     ConvertingFileSetPosition,
                                     ConvertingFileGetInfo,
                                     ConvertingFileSetInfo,
                                     ConvertingFileFlush,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  File->Unicode = Unicode;
  File->Inner = Inner;
  return &File->Protocol;
}

// The line editor.

namespace {

// Start column of the numbered history listing.
constexpr UINTN HISTORY_LIST_START_COLUMN = 4;

typedef struct {
  CHAR16 *Buffer;
  UINTN BufferSize; // bytes the caller gave
  UINTN MaxStr;     // characters the line may hold, terminator included
  UINTN StartColumn;
  INTN StartRow; // moves up as the console scrolls
  UINTN TotalColumn;
  UINTN TotalRow;
  UINTN StringLen;
  UINTN StringCurPos;
  LIST_LINK *HistoryPos; // the list head: no entry shown yet
  EFI_SHELL_FILE_INFO *CompletionList;
  EFI_SHELL_FILE_INFO *CompletionEntry; // the entry last inserted, NULL before the first
  UINTN CompletionStart;                // where completions replace the line
  BOOLEAN CompletionForCd;
  BOOLEAN CompletionInQuotes;
  BOOLEAN ViewScrolled;
  INT32 StartAttribute;
} LINE_EDITOR;

// A change to the line: the first changed offset (MAX_UINTN: nothing to draw) and the
// length before it.
typedef struct {
  UINTN OutputStart;
  UINTN OldLength;
} LINE_CHANGE;

UINTN ScreenColumnOf(const LINE_EDITOR &Editor, UINTN Offset)
{
  return (Editor.StartColumn + Offset) % Editor.TotalColumn;
}

INTN ScreenRowOf(const LINE_EDITOR &Editor, UINTN Offset)
{
  return Editor.StartRow + (INTN)((Editor.StartColumn + Offset) / Editor.TotalColumn);
}

VOID MoveCursorTo(const LINE_EDITOR &Editor, UINTN Offset)
{
  INTN Row = ScreenRowOf(Editor, Offset);
  if (Row < 0) {
    Row = 0;
  }
  if ((UINTN)Row >= Editor.TotalRow) {
    Row = (INTN)Editor.TotalRow - 1;
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, ScreenColumnOf(Editor, Offset), (UINTN)Row);
}

VOID EFIAPI PrintOnConsole(const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintToConsoleV(Format, gST->ConOut, Marker);
  VA_END(Marker);
}

// Draws the changed part of the line with blanks over what disappeared, then follows
// the console: text that reaches past the bottom row has scrolled the screen.
VOID EchoChange(LINE_EDITOR &Editor, const LINE_CHANGE &Change)
{
  if (Change.OutputStart != MAX_UINTN) {
    const UINTN Removed = Change.OldLength > Editor.StringLen ? Change.OldLength - Editor.StringLen : 0;
    MoveCursorTo(Editor, Change.OutputStart);
    PrintOnConsole(u"%s%.*s", Editor.Buffer + Change.OutputStart, Removed, u"");
    const UINTN DrawnEnd = Editor.StringLen + Removed;
    const INTN EndRow = ScreenRowOf(Editor, DrawnEnd);
    if (EndRow > (INTN)Editor.TotalRow - 1) {
      Editor.StartRow -= EndRow - ((INTN)Editor.TotalRow - 1);
    }
  }
  MoveCursorTo(Editor, Editor.StringCurPos);
}

// Replaces the line from Offset to its end with Text, cut to the line's capacity.
VOID ReplaceLineTail(LINE_EDITOR &Editor, UINTN Offset, const CHAR16 *Text, BOOLEAN Quoted, LINE_CHANGE &Change)
{
  UINTN Length = Offset;
  const UINTN Limit = Editor.MaxStr - 1;
  if (Quoted && Length < Limit) {
    Editor.Buffer[Length++] = u'"';
  }
  for (; *Text != CHAR_NULL && Length < Limit; Text++) {
    Editor.Buffer[Length++] = *Text;
  }
  if (Quoted && Length < Limit) {
    Editor.Buffer[Length++] = u'"';
  }
  ZeroBuffer(Editor.Buffer + Length, (Editor.MaxStr - Length) * sizeof(CHAR16));
  Editor.StringLen = Length;
  Editor.StringCurPos = Length;
  Change.OutputStart = Offset;
}

BOOLEAN HasBlank(const CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u' ') {
      return TRUE;
    }
  }
  return FALSE;
}

VOID FreeCompletionList(LINE_EDITOR &Editor)
{
  if (Editor.CompletionList != NULL && mShellProtocol != NULL) {
    mShellProtocol->FreeFileList(&Editor.CompletionList);
  }
  Editor.CompletionList = nullptr;
  Editor.CompletionEntry = nullptr;
}

BOOLEAN IsCompletionCandidate(const LINE_EDITOR &Editor, const EFI_SHELL_FILE_INFO *Entry)
{
  if (Entry->FileName == NULL || StrCompare(Entry->FileName, u".") == 0 || StrCompare(Entry->FileName, u"..") == 0) {
    return FALSE;
  }
  if (Editor.CompletionForCd) {
    return Entry->FullName != NULL && IsDirectoryPath(Entry->FullName) == EFI_SUCCESS;
  }
  return TRUE;
}

// The candidate after Entry (the first for NULL), wrapping at the end; NULL for none.
EFI_SHELL_FILE_INFO *NextCompletion(const LINE_EDITOR &Editor, EFI_SHELL_FILE_INFO *Entry)
{
  LIST_LINK *Head = &Editor.CompletionList->Link;
  LIST_LINK *Start = Entry == NULL ? Head : &Entry->Link;
  LIST_LINK *Step = Start;
  do {
    Step = GetNodeAfter(Head, Step);
    if (IsHeadNode(Head, Step)) {
      if (Start == Head) {
        return nullptr;
      }
      continue;
    }
    EFI_SHELL_FILE_INFO *Candidate = BASE_CR(Step, EFI_SHELL_FILE_INFO, Link);
    if (IsCompletionCandidate(Editor, Candidate)) {
      return Candidate;
    }
  } while (Step != Start);
  return nullptr;
}

BOOLEAN LineStartsWithCd(const CHAR16 *Line)
{
  while (*Line == u' ' || *Line == u'\t') {
    Line++;
  }
  return ToUpperChar(Line[0]) == u'C' && ToUpperChar(Line[1]) == u'D';
}

// The pattern for the word being typed: the current directory in front of a word
// without a mapping, the word without its quotes, then "*".
EFI_STATUS BuildCompletionPattern(const LINE_EDITOR &Editor, UINTN WordStart, CHAR16 *Pattern, UINTN PatternSize)
{
  const CHAR16 *Word = Editor.Buffer + WordStart;
  BOOLEAN HasMapping = FALSE;
  for (const CHAR16 *Scan = Word; *Scan != CHAR_NULL; Scan++) {
    HasMapping = HasMapping || *Scan == u':';
  }
  Pattern[0] = CHAR_NULL;
  const CHAR16 *CurDir = HasMapping ? nullptr : mShellProtocol->GetCurDir(nullptr);
  EFI_STATUS Status = EFI_SUCCESS;
  if (CurDir != NULL) {
    UINTN CurDirLength = StrLen(CurDir);
    if (Word[0] == u'\\' || (Word[0] == u'"' && Word[1] == u'\\')) {
      for (CurDirLength = 0; CurDir[CurDirLength] != CHAR_NULL && CurDir[CurDirLength] != u':'; CurDirLength++) {
      }
      if (CurDir[CurDirLength] == u':') {
        CurDirLength++;
      }
      Status = StrnCpyS(Pattern, PatternSize / sizeof(CHAR16), CurDir, CurDirLength);
    } else {
      Status = StrCpyS(Pattern, PatternSize / sizeof(CHAR16), CurDir);
      if (!EFI_ERROR(Status) && (CurDirLength == 0 || CurDir[CurDirLength - 1] != u'\\')) {
        Status = StrCatS(Pattern, PatternSize / sizeof(CHAR16), u"\\");
      }
    }
  }
  UINTN Length = StrLen(Pattern);
  for (; !EFI_ERROR(Status) && *Word != CHAR_NULL; Word++) {
    if (*Word == u'"') {
      continue;
    }
    if (Length + 1 >= PatternSize / sizeof(CHAR16)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Pattern[Length++] = *Word;
    Pattern[Length] = CHAR_NULL;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StrCatS(Pattern, PatternSize / sizeof(CHAR16), u"*");
}

// The files that may complete the word at the end of the line; FALSE when none.
BOOLEAN BuildCompletionList(LINE_EDITOR &Editor)
{
  if (mShellProtocol == NULL) {
    return FALSE;
  }
  UINTN WordStart = 0;
  UINTN ReplaceStart = 0;
  BOOLEAN InQuotes = FALSE;
  for (UINTN Index = 0; Index < Editor.StringLen; Index++) {
    const CHAR16 Char = Editor.Buffer[Index];
    if (Char == u'"') {
      InQuotes = !InQuotes;
    } else if (Char == u' ' && !InQuotes) {
      WordStart = Index + 1;
      ReplaceStart = Index + 1;
    } else if (Char == u':' || Char == u'\\') {
      ReplaceStart = Index + 1;
    }
  }
  CHAR16 *Pattern = static_cast<CHAR16 *>(PoolAllocZeroed(Editor.BufferSize));
  if (Pattern == NULL) {
    return FALSE;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = BuildCompletionPattern(Editor, WordStart, Pattern, Editor.BufferSize);
  if (!EFI_ERROR(Status)) {
    Status = mShellProtocol->FindFiles(Pattern, &List);
  }
  PoolFree(Pattern);
  if (EFI_ERROR(Status) || List == NULL) {
    return FALSE;
  }
  Editor.CompletionList = List;
  Editor.CompletionEntry = nullptr;
  Editor.CompletionStart = ReplaceStart;
  Editor.CompletionForCd = LineStartsWithCd(Editor.Buffer);
  // Inside a word the user opened with a quote, names go in without quotes of their own.
  Editor.CompletionInQuotes = ReplaceStart > WordStart && Editor.Buffer[WordStart] == u'"';
  if (NextCompletion(Editor, nullptr) == NULL) {
    FreeCompletionList(Editor);
    return FALSE;
  }
  return TRUE;
}

VOID CompleteWord(LINE_EDITOR &Editor, LINE_CHANGE &Change)
{
  if (Editor.CompletionList == NULL && !BuildCompletionList(Editor)) {
    return;
  }
  EFI_SHELL_FILE_INFO *Entry = NextCompletion(Editor, Editor.CompletionEntry);
  if (Entry == NULL) {
    return;
  }
  Editor.CompletionEntry = Entry;
  ReplaceLineTail(Editor, Editor.CompletionStart, Entry->FileName,
                  !Editor.CompletionInQuotes && HasBlank(Entry->FileName), Change);
}

VOID InsertCharacter(LINE_EDITOR &Editor, CHAR16 Char, LINE_CHANGE &Change)
{
  const BOOLEAN Full = Editor.StringLen >= Editor.MaxStr - 1;
  if (ShellInfoObject.LineInsertMode) {
    if (Full) {
      return;
    }
    CopyBuffer(Editor.Buffer + Editor.StringCurPos + 1, Editor.Buffer + Editor.StringCurPos,
               (Editor.StringLen - Editor.StringCurPos) * sizeof(CHAR16));
    Editor.StringLen++;
  } else if (Editor.StringCurPos == Editor.StringLen) {
    if (Full) {
      return;
    }
    Editor.StringLen++;
  }
  Editor.Buffer[Editor.StringCurPos] = Char;
  Change.OutputStart = Editor.StringCurPos;
  Editor.StringCurPos++;
}

VOID RemoveCharacterAt(LINE_EDITOR &Editor, UINTN Offset, LINE_CHANGE &Change)
{
  CopyBuffer(Editor.Buffer + Offset, Editor.Buffer + Offset + 1, (Editor.StringLen - Offset - 1) * sizeof(CHAR16));
  Editor.StringLen--;
  Editor.Buffer[Editor.StringLen] = CHAR_NULL;
  Change.OutputStart = Offset;
}

VOID ShowHistoryEntry(LINE_EDITOR &Editor, BOOLEAN Older, LINE_CHANGE &Change)
{
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  if (IsListEmpty(History)) {
    return;
  }
  LIST_LINK *Node = Older ? GetNodeBefore(History, Editor.HistoryPos) : GetNodeAfter(History, Editor.HistoryPos);
  if (IsHeadNode(History, Node)) {
    Node = Older ? GetNodeBefore(History, Node) : GetNodeAfter(History, Node);
  }
  Editor.HistoryPos = Node;
  ReplaceLineTail(Editor, 0, static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer), FALSE, Change);
}

VOID WaitForEnter(VOID)
{
  PromptWithHiiText(PROMPT_KIND_ENTER, STR_SHELL_ENTER_TO_CONT, ShellInfoObject.ShellHiiHandle, nullptr);
}

// The numbered history, a screen at a time.
VOID ShowLineHistory(UINTN TotalColumn, UINTN TotalRow, UINTN StartColumn)
{
  PrintOnConsole(u"\n\n");
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  UINTN Rows = 0;
  UINTN Number = 1;
  for (LIST_LINK *Node = GetFirstNode(History); !IsHeadNode(History, Node); Node = GetNodeAfter(History, Node)) {
    const CHAR16 *Line = static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
    const UINTN EntryRows = (StartColumn + StrLen(Line) + 1) / TotalColumn + 1;
    if (Rows + EntryRows >= TotalRow) {
      WaitForEnter();
      Rows = 0;
    }
    PrintOnConsole(u"%2d. %s\n", Number++, Line);
    Rows += EntryRows;
  }
}

// The key is an edit of the line; FALSE when it ends the read (Enter, F7).
BOOLEAN EditLine(LINE_EDITOR &Editor, const EFI_INPUT_KEY &Key, LINE_CHANGE &Change)
{
  if (Key.UnicodeChar != CHAR_NULL) {
    switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      return FALSE;
    case CHAR_BACKSPACE:
      if (Editor.StringCurPos > 0) {
        Editor.StringCurPos--;
        RemoveCharacterAt(Editor, Editor.StringCurPos, Change);
      }
      return TRUE;
    case CHAR_TAB:
      CompleteWord(Editor, Change);
      return TRUE;
    default:
      if (Key.UnicodeChar >= u' ') {
        InsertCharacter(Editor, Key.UnicodeChar, Change);
      }
      return TRUE;
    }
  }
  switch (Key.ScanCode) {
  case SCAN_UP:
  case SCAN_DOWN:
    ShowHistoryEntry(Editor, Key.ScanCode == SCAN_UP, Change);
    break;
  case SCAN_RIGHT:
    if (Editor.StringCurPos < Editor.StringLen) {
      Editor.StringCurPos++;
    }
    break;
  case SCAN_LEFT:
    if (Editor.StringCurPos > 0) {
      Editor.StringCurPos--;
    }
    break;
  case SCAN_HOME:
    Editor.StringCurPos = 0;
    break;
  case SCAN_END:
    Editor.StringCurPos = Editor.StringLen;
    break;
  case SCAN_INSERT:
    ShellInfoObject.LineInsertMode = !ShellInfoObject.LineInsertMode;
    break;
  case SCAN_DELETE:
    if (Editor.StringCurPos < Editor.StringLen) {
      RemoveCharacterAt(Editor, Editor.StringCurPos, Change);
    }
    break;
  case SCAN_F7:
    return FALSE;
  case SCAN_ESC:
    ZeroBuffer(Editor.Buffer, Editor.MaxStr * sizeof(CHAR16));
    Editor.StringLen = 0;
    Editor.StringCurPos = 0;
    Change.OutputStart = 0;
    break;
  default:
    break;
  }
  return TRUE;
}

// Page keys move the logger's view; any other key first returns it to the live screen.
BOOLEAN HandleLogView(LINE_EDITOR &Editor, const EFI_INPUT_KEY &Key)
{
  CONSOLE_LOGGER_STATE *Logger = ShellInfoObject.ConsoleInfo;
  if (Key.UnicodeChar == CHAR_NULL && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
    if (Logger != NULL) {
      ScrollLogView(Key.ScanCode == SCAN_PAGE_DOWN, 0, Logger);
      Editor.ViewScrolled = TRUE;
    }
    return TRUE;
  }
  if (Editor.ViewScrolled) {
    if (Logger != NULL) {
      LeaveLogView(Logger);
    }
    Editor.ViewScrolled = FALSE;
  }
  return FALSE;
}

// Waits for the next key; EFI_END_OF_FILE when console input is a file that has ended.
EFI_STATUS ReadNextKey(EFI_INPUT_KEY &Key)
{
  while (TRUE) {
    if (IsFileConsoleInAtEnd(gST->ConIn)) {
      return EFI_END_OF_FILE;
    }
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
  }
}

EFI_STATUS SetUpEditor(LINE_EDITOR &Editor, UINTN BufferSize, CHAR16 *Buffer)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Columns == 0 || Rows < 2) {
    return EFI_DEVICE_ERROR;
  }
  Editor.Buffer = Buffer;
  Editor.BufferSize = BufferSize;
  Editor.StartColumn = (UINTN)ConOut->Mode->CursorColumn;
  Editor.StartRow = ConOut->Mode->CursorRow;
  Editor.TotalColumn = Columns;
  Editor.TotalRow = Rows;
  Editor.StartAttribute = ConOut->Mode->Attribute;
  const UINTN ScreenRoom = Columns * (Rows - 1);
  Editor.MaxStr = BufferSize / sizeof(CHAR16);
  if (ScreenRoom > Editor.StartColumn && ScreenRoom - Editor.StartColumn < Editor.MaxStr) {
    Editor.MaxStr = ScreenRoom - Editor.StartColumn;
  }
  if (Editor.MaxStr < 1) {
    Editor.MaxStr = 1;
  }
  ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
  Editor.HistoryPos = &ShellInfoObject.LineHistory;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ReadEditedLine(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer)
{
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < 2 * sizeof(CHAR16)) {
    *BufferSize = 2 * sizeof(CHAR16);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL || gST->ConIn == NULL || gST->ConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LINE_EDITOR Editor = {};
  EFI_STATUS Status = SetUpEditor(Editor, *BufferSize, static_cast<CHAR16 *>(Buffer));
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  BOOLEAN ShowHistory = FALSE;
  while (TRUE) {
    EFI_INPUT_KEY Key = {};
    Status = ReadNextKey(Key);
    if (Status == EFI_END_OF_FILE && Editor.StringLen > 0) {
      // The last line of a file-backed input needs no Enter.
      Status = EFI_SUCCESS;
      break;
    }
    if (EFI_ERROR(Status)) {
      FreeCompletionList(Editor);
      ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
      *BufferSize = 0;
      return Status;
    }
    if (HandleLogView(Editor, Key)) {
      continue;
    }
    if (Key.UnicodeChar != CHAR_TAB) {
      FreeCompletionList(Editor);
    }
    LINE_CHANGE Change = {MAX_UINTN, Editor.StringLen};
    if (!EditLine(Editor, Key, Change)) {
      ShowHistory = Key.UnicodeChar == CHAR_NULL && Key.ScanCode == SCAN_F7;
      break;
    }
    EchoChange(Editor, Change);
  }
  FreeCompletionList(Editor);
  if (ShowHistory) {
    ShowLineHistory(Editor.TotalColumn, Editor.TotalRow, HISTORY_LIST_START_COLUMN);
    ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  MoveCursorTo(Editor, Editor.StringLen);
  gST->ConOut->SetAttribute(gST->ConOut, (UINTN)Editor.StartAttribute);
  PrintOnConsole(u"\n");
  if (Editor.StringLen > 0) {
    AddLineToHistory(Editor.Buffer);
  }
  *BufferSize = Editor.StringLen * sizeof(CHAR16);
  return Status;
}
