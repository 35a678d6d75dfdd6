// The shell's own file objects: console standard input, output and error, NUL, the
// environment-variable file, the memory file and the ASCII/UCS-2 converting wrapper.
#include "FileHandleWrappers.h"
#include "LineEditor.h"

#include "ShellEnvVar.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Neither set includes runtime access, so the variables are out of reach once boot services end.
// They differ only in whether the value survives a reset.
constexpr UINT32 VOLATILE_ENV_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NON_VOLATILE_ENV_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Members shared by several objects.

EFI_STATUS EFIAPI FileNotFoundOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64)
{
  // Used by the objects that have no directory behind them: no name can be opened relative to
  // them, and *NewHandle is left as it was.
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

// The low bytes of Text's characters up to its first terminator, at most Characters of
// them, into Ascii; returns how many were written. Eight characters a step while none of
// them is the terminator.
UINTN NarrowCharacters(CHAR8 *Ascii, const CHAR16 *Text, UINTN Characters)
{
  typedef UINT16 EIGHT_CHARACTERS __attribute__((vector_size(16)));
  typedef UINT8 EIGHT_BYTES __attribute__((vector_size(8)));
  constexpr UINTN Lanes = 8;
  UINTN Index = 0;
  // Index never exceeds Characters, so the subtraction cannot wrap, and a full step never reads
  // past the end of Text.
  while (Characters - Index >= Lanes) {
    EIGHT_CHARACTERS Step;
    __builtin_memcpy(&Step, Text + Index, sizeof(Step));
    // Each lane becomes all ones where the character is zero. Combining the two 64-bit halves then
    // tells with a single test whether the step holds a terminator.
    const EIGHT_CHARACTERS Terminators = Step == 0;
    UINT64 Halves[2];
    __builtin_memcpy(Halves, &Terminators, sizeof(Halves));
    if ((Halves[0] | Halves[1]) != 0) {
      // The step with the terminator is left to the loop below, which copies the characters before
      // it one by one and stops there.
      break;
    }
    const EIGHT_BYTES Bytes = __builtin_convertvector(Step, EIGHT_BYTES);
    __builtin_memcpy(Ascii + Index, &Bytes, sizeof(Bytes));
    Index += Lanes;
  }
  while (Index < Characters && Text[Index] != CHAR_NULL) {
    Ascii[Index] = (CHAR8)(Text[Index] & 0xFF);
    Index++;
  }
  return Index;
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
  // A leading byte-order mark belongs to file text and is not printed.
  if (*Text == SHELL_UNICODE_MARK) {
    Text++;
  }
  return gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text));
}

// Like ConsoleStdOutWrite it needs terminated text and ignores the size, but the option that
// silences console output does not apply to it.
EFI_STATUS EFIAPI ConsoleStdErrWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *Buffer)
{
  if (Buffer == NULL || gST->StdErr == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gST->StdErr->OutputString(gST->StdErr, static_cast<CHAR16 *>(const_cast<VOID *>(Buffer)));
}

// Zero bytes with success is how a file reports its end, so a reader of NUL stops at once.
EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *)
{
  if (BufferSize != NULL) {
    *BufferSize = 0;
  }
  return EFI_SUCCESS;
}

// The size is left untouched, which tells the writer that all its bytes were taken.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *)
{
  return EFI_SUCCESS;
}

// Builds an object without a record behind it: there is nothing to free, so Close and Delete do
// nothing and the object can be used again after them. Being constexpr, it lets the global objects
// below be initialised at compile time. The initialisers are positional and must follow the member
// order of EFI_FILE_PROTOCOL; the last four are the asynchronous members.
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
  // Asking with size 0 makes the firmware answer EFI_BUFFER_TOO_SMALL with the size needed, so
  // that status is the normal path here.
  EFI_STATUS Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, Atts, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Size = 0;
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    // A success for a zero-sized request is unexpected and is turned into an error, so that the
    // caller does not take *Value for set.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  // The zero fill supplies the terminator, which the stored variable itself does not have.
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

// A write adds to the value already stored, since the file keeps no position. The whole new value
// goes to two places, the shell's list and the firmware variable, and the two must agree.
EFI_STATUS EnvFileAppend(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer, UINT32 Atts)
{
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = EnvFileOf(This)->VariableName;
  CHAR16 *Value = nullptr;
  UINTN OldSize = 0;
  // The new bytes are passed as Extra, so they fit behind the old value without a second
  // allocation.
  EFI_STATUS Status = ReadEnvValue(Name, *BufferSize, &Value, &OldSize, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBuffer(reinterpret_cast<UINT8 *>(Value) + OldSize, Buffer, *BufferSize);
  const UINTN NewSize = OldSize + *BufferSize;
  // The list entry includes the terminator and the variable does not: 6 old bytes and 4 new ones
  // give 12 for the list and 10 for the variable.
  Status = StoreEnvListEntry(Name, Value, NewSize + sizeof(CHAR16), Atts);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, NewSize, Value);
    if (EFI_ERROR(Status)) {
      // The list was updated first, so its entry is removed when the firmware refuses the value;
      // otherwise lookups in the list would show text that was never stored.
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

// Gives the byte-order mark followed by the value. No position is kept, so each read starts from
// the beginning of the value.
EFI_STATUS EFIAPI EnvFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize &= ~(UINTN)1;
  // A buffer too small for one character may be NULL: that call only asks for the size.
  if (*BufferSize >= sizeof(CHAR16) && Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  if (*BufferSize >= sizeof(CHAR16)) {
    static_cast<CHAR16 *>(Buffer)[0] = SHELL_UNICODE_MARK;
    // The mark takes the first two bytes and the value gets the rest. When that is too little, the
    // size handed back includes the mark again: a 10-byte value read into 6 bytes fails and
    // reports 12.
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
  // The volatility is asked for again here, by name, instead of being kept in the file record.
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = QueryEnvVolatility(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Atts = Volatile ? VOLATILE_ENV_ATTRIBUTES : NON_VOLATILE_ENV_ATTRIBUTES;
  UINTN Size = 0;
  Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // Only EFI_BUFFER_TOO_SMALL proves there is a value to trim; a success with no bytes is
    // reported as a missing variable.
    return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  }
  CHAR16 *Value = nullptr;
  Status = ReadEnvValue(Name, 0, &Value, &Size, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Fewer than two characters cannot hold CR LF, and this check also keeps the Length - 2 index
  // below from wrapping.
  if (Size < 2 * sizeof(CHAR16)) {
    PoolFree(Value);
    return EFI_SUCCESS;
  }
  UINTN Length = Size / sizeof(CHAR16);
  if (Value[Length - 2] == CHAR_CARRIAGE_RETURN && Value[Length - 1] == CHAR_LINEFEED) {
    // For "a" CR LF, Length goes from 3 to 1; the variable is then stored with 2 bytes and the
    // list entry with 4, terminator included.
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
  // The firmware goes first here, so the list is changed only after the variable has been
  // accepted.
  Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Atts, Length * sizeof(CHAR16), Value);
  if (!EFI_ERROR(Status)) {
    Status = StoreEnvListEntry(Name, Value, (Length + 1) * sizeof(CHAR16), Atts);
  }
  PoolFree(Value);
  return Status;
}

// The stored value is trimmed before the record is freed, because the name passed on lies inside
// the record. The record is freed whatever the trim returns, so the handle must not be used again.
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
  // Size 0 deletes the variable. The close that follows frees the record, and its status is the
  // one returned.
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
  // Nothing is done while the bytes fit; BufferSize is capacity, not the length of the file.
  if (File->Position + Needed <= File->BufferSize) {
    return EFI_SUCCESS;
  }
  // Growing from BufferSize, not from Position, is enough because Position never exceeds
  // BufferSize. The extra 1024 bytes spare small writes a reallocation each: with 2 bytes in use,
  // a request for 10 gives 1036.
  const UINT64 NewSize = File->BufferSize + Needed + 1024;
  VOID *Grown = PoolRealloc((UINTN)File->BufferSize, (UINTN)NewSize, File->Buffer);
  if (Grown == NULL) {
    // The record's pointer and size are still the old ones here, so a failed write does not change
    // the file's state.
    return EFI_OUT_OF_RESOURCES;
  }
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

// The bytes are stored as they come, with no terminator added.
EFI_STATUS MemFileWriteUnicode(MEMORY_FILE *File, UINTN Size, const VOID *Buffer)
{
  EFI_STATUS Status = MemFileReserve(File, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBuffer(static_cast<UINT8 *>(File->Buffer) + File->Position, Buffer, Size);
  File->Position += Size;
  // The file ends where the latest write ended, also after the position was moved back.
  File->FileSize = File->Position;
  return EFI_SUCCESS;
}

// Stores one byte per character, so the position moves by half the bytes the caller passed.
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
  NarrowCharacters(Ascii, static_cast<const CHAR16 *>(Buffer), Characters);
  EFI_STATUS Status = MemFileReserve(File, AsciiSize);
  if (!EFI_ERROR(Status)) {
    CopyBuffer(static_cast<UINT8 *>(File->Buffer) + File->Position, Ascii, AsciiSize);
    // The terminator was copied but is not counted, so the next write overwrites it and the text
    // stays contiguous. Writing the 6 bytes of "abc" copies 4 bytes and moves the position by 3.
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
  // MemFileReserve relies on this when it works out the new size, and the copy targets are
  // computed from Position.
  ASSERT(File->Position <= File->BufferSize);
  if (File->Unicode) {
    return MemFileWriteUnicode(File, *BufferSize, Buffer);
  }
  return MemFileWriteAscii(File, *BufferSize, Buffer);
}

// Copies raw bytes whatever the Unicode flag says, so a file created as ASCII gives one byte per
// character.
EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *File = MemFileOf(This);
  UINT64 Count = 0;
  // At the end, Count stays 0 and the call succeeds with a size of 0, which is the end-of-file
  // answer. Testing first also keeps the subtraction from wrapping.
  if (File->Position < File->FileSize) {
    Count = File->FileSize - File->Position;
    if (Count > *BufferSize) {
      Count = *BufferSize;
    }
  }
  if (Count > 0) {
    // Checked only when there is something to copy; a NULL buffer at the end of the file is
    // accepted.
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
  // The end itself is allowed, anything past it is not, so a gap of unwritten bytes cannot arise.
  if (Position > File->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

// Only the generic file information is known. A first call with a short size and even a NULL
// buffer learns the size needed.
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
  // Only the sizes are known for a file in memory; the fill keeps stale bytes of the caller's
  // buffer out of the other fields.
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
  // An ASCII memory file that was never written has no buffer yet.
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

// The new handle is the inner file's own and is not wrapped, so text read or written through it is
// not converted.
EFI_STATUS EFIAPI ConvertingFileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                     UINT64 OpenMode, UINT64 Attributes)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = ConvertingFileOf(This)->Inner;
  return Inner->Open(Inner, NewHandle, FileName, OpenMode, Attributes);
}

// The wrapper owns the file it wraps: closing one closes both, and the record is freed even when
// the inner close fails.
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
  // Deleting a UEFI file also closes its handle, so no separate close follows and the record can
  // go.
  EFI_STATUS Status = File->Inner->Delete(File->Inner);
  PoolFree(File);
  return Status;
}

// Turns single bytes of the inner file into 16-bit characters within the caller's buffer, without
// an allocation. Sizes are in bytes of the widened text on both sides of the call, rounded down to
// whole characters.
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
    // The flag is needed besides the position: a 2-byte read, as FileConInReadKey makes, returns
    // only the mark and leaves the inner position at 0, so the next read would deliver it again.
    File->MarkDelivered = TRUE;
    Marks = 1;
  }
  // With a 10-byte buffer at the start of the file, 5 characters fit; the mark takes one and 4
  // bytes are read.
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
      // The unsigned byte is extended with zeros, so 0xE9 becomes 0x00E9.
      Buffer[Marks + Index] = Narrow[Index];
    }
  }
  *BufferSize = (Marks + Count) * sizeof(CHAR16);
  return EFI_SUCCESS;
}

// A file flagged as Unicode already holds 16-bit text and is passed through, its own byte-order
// mark included.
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
  // The extra byte keeps the request above zero for an empty write; no terminator is stored in it.
  CHAR8 *Ascii = static_cast<CHAR8 *>(PoolAlloc(Characters + 1));
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The text ends at its first terminator even when the caller's size goes further, and
  // *BufferSize keeps the caller's value because the inner write gets its own count.
  UINTN Size = NarrowCharacters(Ascii, static_cast<const CHAR16 *>(Buffer), Characters);
  EFI_STATUS Status = EFI_SUCCESS;
  // Nothing is passed on when no character is left, so the inner file never sees an empty ASCII
  // write.
  if (Size > 0) {
    Status = File->Inner->Write(File->Inner, &Size, Ascii);
  }
  PoolFree(Ascii);
  return Status;
}

// Positions are those of the inner file, in its bytes: after the mark and 4 ASCII characters the
// position is 4, not 10.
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
  // Going back to the start makes the next ASCII read deliver the mark again; any other position
  // leaves the flag alone.
  if (!EFI_ERROR(Status) && Position == 0) {
    File->MarkDelivered = FALSE;
  }
  return Status;
}

// The size reported is that of the inner file. CreateFileConsoleIn depends on this when it counts
// one byte per key for ASCII input.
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

// Reads go to the line editor, so input arrives as edited lines, and writing to standard input is
// refused.
EFI_FILE_PROTOCOL ConsoleStdInFile = StaticFileObject(ReadEditedLine, FileNoWrite);
EFI_FILE_PROTOCOL ConsoleStdOutFile = StaticFileObject(FileNoRead, ConsoleStdOutWrite);
EFI_FILE_PROTOCOL ConsoleStdErrFile = StaticFileObject(FileNoRead, ConsoleStdErrWrite);
// Unlike the console objects, NUL accepts both directions.
EFI_FILE_PROTOCOL NulFile = StaticFileObject(NulRead, NulWrite);

// The name is copied into the record, so the caller's string may go away afterwards. The caller
// ends the file with Close or Delete, which free the record.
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
  // The name is stored at the end of the record, so the allocation is the offset of VariableName
  // plus the name with its terminator.
  ENV_VARIABLE_FILE *File =
      static_cast<ENV_VARIABLE_FILE *>(PoolAllocZeroed(OFFSET_OF(ENV_VARIABLE_FILE, VariableName) + NameSize));
  if (File == NULL) {
    return nullptr;
  }
  CopyBuffer(File->VariableName, Name, NameSize);
  // The write member is chosen here from the variable's volatility at creation, so later writes
  // use the matching attributes without asking again.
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

// An ASCII memory file starts without a buffer and gets one at its first write; a Unicode one
// starts with the byte-order mark in place.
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
    // Writing begins behind the mark. The first write then sets the file size from the position,
    // mark included: 6 bytes written make a file of 8.
    File->Position = sizeof(Mark);
    File->BufferSize = sizeof(Mark);
  }
  return &File->Protocol;
}

// On success the wrapper takes over Inner and closes it with itself; on NULL, Inner is untouched
// and remains the caller's to close.
EFI_FILE_PROTOCOL *EFIAPI CreateConvertingFile(EFI_FILE_PROTOCOL *Inner, BOOLEAN Unicode)
{
  if (Inner == NULL) {
    return nullptr;
  }
  // The zero fill leaves MarkDelivered FALSE, so the first ASCII read at position 0 starts with
  // the mark.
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
