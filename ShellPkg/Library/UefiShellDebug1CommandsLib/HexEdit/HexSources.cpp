// Where the hex buffer's bytes come from and go back to: a whole file, a block range of a
// mapped block device, or a memory range through CPU I/O 2 at byte width.
#include "HexEditor.h"

#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/BlockIo.h>

// Each reader loads its bytes into a temporary flat buffer, hands them to HexBufferReplaceLines,
// records the name or range it used and ends in FinishRead, which resets the cursor and the
// Modified flag. Each writer flattens the lines again and clears Modified once the bytes are out.
// The globals describe the current sources, and BufferType in gHexBuffer tells which of them
// applies. The file-local backups hold the names and ranges of the last backup call, and
// HexSourceChanged compares the globals with them. MemorySourceInit has to run before memory can
// be read or written, since it finds the CPU I/O protocol.
HEX_FILE_SOURCE gHexFileSource;
HEX_DISK_SOURCE gHexDiskSource;
HEX_MEMORY_SOURCE gHexMemorySource;

namespace {

constexpr UINT64 OPEN_READ = EFI_FILE_MODE_READ;
constexpr UINT64 OPEN_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The backups own copies of the names, so freeing or replacing a current name leaves them intact.
CHAR16 *mFileNameBackup = nullptr;
HEX_DISK_SOURCE mDiskBackup;
HEX_MEMORY_SOURCE mMemoryBackup;

// The pointer is cleared after the free, so the cleanup functions can run again over the same
// variables.
VOID FreeText(CHAR16 **Text)
{
  if (*Text != NULL) {
    PoolFree(*Text);
    *Text = nullptr;
  }
}

// Keeps a copy of Name in *Kept unless it is that very text.
EFI_STATUS KeepName(CHAR16 **Kept, const CHAR16 *Name)
{
  if (*Kept == Name) {
    return EFI_SUCCESS;
  }
  // The copy is made before the old text is freed: when memory runs out, the old name stays in
  // place.
  CHAR16 *Copy = EditorCopyText(Name);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeText(Kept);
  *Kept = Copy;
  return EFI_SUCCESS;
}

BOOLEAN SameText(const CHAR16 *First, const CHAR16 *Second)
{
  if (First == NULL || Second == NULL) {
    // At least one side is NULL here, so the pointers are equal only when both are: two unset
    // names count as the same, an unset and a set one as different.
    return First == Second;
  }
  return StrCompare(First, Second) == 0;
}

// After a successful read: the cursor at the first byte, the buffer clean and redrawn.
EFI_STATUS FinishRead(BOOLEAN Quiet)
{
  gHexBuffer.DisplayPosition = {2, 10};
  gHexBuffer.PointerPosition = {2, 10};
  gHexBuffer.BufferPosition = {1, 1};
  gHexBuffer.FirstVisibleRow = 1;
  gHexBuffer.HighNibble = TRUE;
  // An empty source leaves no lines, but the cursor needs one to stand on. This has to come before
  // CurrentLine is taken from FirstLine.
  if (gHexBuffer.LineCount == 0 && HexBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gHexBuffer.CurrentLine = gHexBuffer.FirstLine;
  gHexBuffer.Modified = FALSE;
  gHexBufferNeedsRedraw = TRUE;
  gHexPointerNeedsRedraw = TRUE;
  // A quiet read skips the message and also leaves the selection as it was.
  if (!Quiet) {
    // A source without bytes read no line; its one line is the empty one for typing.
    const UINTN LinesRead = HexBufferTotalSize() == 0 ? 0 : gHexBuffer.LineCount;
    CHAR16 *Message = AppendFormat(nullptr, u"%d Lines Read", LinesRead);
    if (Message == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    StatusLineSetMessage(Message);
    PoolFree(Message);
    gHexEditor.SelectStart = 0;
    gHexEditor.SelectEnd = 0;
  }
  return EFI_SUCCESS;
}

// A buffer of Size bytes at an address the device can take, the allocation in *Block.
UINT8 *AlignedBuffer(UINTN Size, UINT32 IoAlign, VOID **Block)
{
  // An IoAlign of 0 or 1 means that the device has no alignment demand; larger values are powers
  // of two, as ALIGN_POINTER needs.
  const UINTN Align = IoAlign > 1 ? IoAlign : 1;
  // The sum below must not wrap, or a tiny block would pass for a large one.
  if (Size > MAX_UINTN - Align) {
    *Block = nullptr;
    return nullptr;
  }
  *Block = PoolAllocZeroed(Size + Align);
  // Rounding up moves the pointer by at most Align - 1 bytes, so Size bytes still fit behind it.
  // With Size 512 and Align 4, 516 bytes are allocated and the result lies 0 to 3 bytes in.
  // Callers free *Block, not the returned pointer.
  return *Block == NULL ? nullptr : static_cast<UINT8 *>(ALIGN_POINTER(*Block, Align));
}

// The block I/O protocol of a mapping; EFI_INVALID_PARAMETER when there is no such mapping.
EFI_STATUS OpenBlockDevice(const CHAR16 *Name, EFI_BLOCK_IO_PROTOCOL **BlockIo)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = Name != NULL ? mShellProtocol->GetDevicePathFromMap(Name) : nullptr;
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath moves Remaining past the part of the path that it matched; the path itself
  // belongs to the shell and is neither changed nor freed here.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Opening with GET_PROTOCOL needs no matching CloseProtocol, so callers just drop the pointer.
  return gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(BlockIo), gImageHandle, nullptr,
                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The byte count of a block range that lies on the medium; FALSE for an empty range, one
// past the last block, or one whose byte count does not fit.
BOOLEAN RangeOnMedium(const EFI_BLOCK_IO_MEDIA *Media, UINTN FirstBlock, UINTN BlockCount, UINTN *Bytes)
{
  const UINT64 LastBlock = Media->LastBlock;
  // FirstBlock is compared first so that the subtraction can't wrap. With LastBlock 99 and
  // FirstBlock 98 the limit is 99 - 98 + 1 = 2 blocks, so a count of 2 passes and 3 fails.
  if (BlockCount == 0 || Media->BlockSize == 0 || FirstBlock > LastBlock || BlockCount > LastBlock - FirstBlock + 1) {
    return FALSE;
  }
  // Dividing tests the product without computing it, so the multiplication below can't overflow.
  if (BlockCount > MAX_UINTN / Media->BlockSize) {
    return FALSE;
  }
  *Bytes = BlockCount * Media->BlockSize;
  return TRUE;
}

// Format must take the name first and the status second, as in "%s: %r".
EFI_STATUS SetMessageFormatted(const CHAR16 *Format, const CHAR16 *Name, EFI_STATUS Status)
{
  CHAR16 *Message = AppendFormat(nullptr, Format, Name, Status);
  if (Message == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  StatusLineSetMessage(Message);
  PoolFree(Message);
  return EFI_SUCCESS;
}

// The Context that WriteFlatBytes expects; it borrows the bytes, and FileSourceWrite frees them
// after the write.
struct FLAT_BYTES {
  const UINT8 *Bytes;
  UINTN Size;
};

// Passed as a callback to EditorReplaceFile and EditorWriteNewFile, so that replacing a file and
// creating one write the same content.
EFI_STATUS WriteFlatBytes(SHELL_FILE_HANDLE Handle, VOID *Context)
{
  const FLAT_BYTES *Flat = static_cast<const FLAT_BYTES *>(Context);
  // An empty buffer is a valid file of zero bytes, so there is nothing to write and no error.
  if (Flat->Size == 0) {
    return EFI_SUCCESS;
  }
  UINTN Written = Flat->Size;
  EFI_STATUS Status = WriteShellFile(Handle, &Written, const_cast<UINT8 *>(Flat->Bytes));
  // A write can succeed and still store fewer bytes than asked; that is turned into an error so
  // that a cut-off file does not pass as saved.
  if (!EFI_ERROR(Status) && Written != Flat->Size) {
    Status = EFI_VOLUME_FULL;
  }
  return Status;
}

} // namespace

// On success *Buffer is a pool block for the caller to free, or NULL when the file is empty or
// does not exist yet. Size may be NULL; the other pointers may not.
EFI_STATUS LoadWholeFile(const CHAR16 *Name, UINT8 **Buffer, UINTN *Size, BOOLEAN *ReadOnly)
{
  if (Name == NULL || Buffer == NULL || ReadOnly == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *ReadOnly = FALSE;
  if (Size != NULL) {
    *Size = 0;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Name, &Handle, OPEN_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    // A name that does not exist may still be unusable: create it and delete it again.
    BOOLEAN Created = FALSE;
    // When the probe succeeds, the caller sees success with no bytes and size 0, so a new name
    // opens as an empty file.
    return EditorProveNewName(Name, &Created);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = Handle != NULL ? QueryShellFileInfo(Handle) : nullptr;
  if (Info == NULL) {
    if (Handle != NULL) {
      CloseShellFile(&Handle);
    }
    return EFI_LOAD_ERROR;
  }
  // The fields are taken out before Info is freed.
  const BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  *ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  const UINT64 FileSize = Info->FileSize;
  PoolFree(Info);
  if (Directory) {
    CloseShellFile(&Handle);
    *ReadOnly = FALSE;
    return EFI_INVALID_PARAMETER;
  }
  // This matters where UINTN is narrower than the 64-bit file size: the casts below would
  // otherwise cut the size off.
  if (FileSize > MAX_UINTN - 1) {
    CloseShellFile(&Handle);
    return EFI_OUT_OF_RESOURCES;
  }
  if (FileSize > 0) {
    *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(UINTN(FileSize)));
    if (*Buffer == NULL) {
      CloseShellFile(&Handle);
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Read = UINTN(FileSize);
    Status = ReadShellFile(Handle, &Read, *Buffer);
    // A short read is treated as a failure, so a buffer handed back holds the complete file.
    if (EFI_ERROR(Status) || Read != FileSize) {
      PoolFree(*Buffer);
      *Buffer = nullptr;
      CloseShellFile(&Handle);
      return EFI_LOAD_ERROR;
    }
  }
  CloseShellFile(&Handle);
  if (Size != NULL) {
    *Size = UINTN(FileSize);
  }
  return EFI_SUCCESS;
}

VOID FileSourceInit(VOID)
{
  // The cleanup comes first because overwriting the structure would lose the pointer to a name
  // still allocated. On the first call both names are NULL from static initialisation.
  FileSourceCleanup();
  gHexFileSource = {nullptr, 0, FALSE};
}

EFI_STATUS FileSourceBackup(VOID)
{
  // The old backup goes even when there is no current name, so that an unset name is backed up as
  // NULL.
  FreeText(&mFileNameBackup);
  if (gHexFileSource.FileName == NULL) {
    return EFI_SUCCESS;
  }
  mFileNameBackup = EditorCopyText(gHexFileSource.FileName);
  return mFileNameBackup == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID FileSourceCleanup(VOID)
{
  FreeText(&gHexFileSource.FileName);
  FreeText(&mFileNameBackup);
}

EFI_STATUS FileSourceSetName(const CHAR16 *Name)
{
  return KeepName(&gHexFileSource.FileName, Name);
}

EFI_STATUS FileSourceRead(const CHAR16 *Name, BOOLEAN Quiet)
{
  UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = LoadWholeFile(Name, &Bytes, &Size, &ReadOnly);
  if (EFI_ERROR(Status) || (Bytes == NULL && Size > 0)) {
    if (!EFI_ERROR(Status)) {
      Status = EFI_LOAD_ERROR;
    }
    SetMessageFormatted(u"Read error on file %s: %r", Name, Status);
    return Status;
  }
  // The name may be the source's own, which adopting a copy frees.
  CHAR16 *Copy = EditorCopyText(Name);
  if (Copy == NULL) {
    if (Bytes != NULL) {
      PoolFree(Bytes);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // The lines are replaced before the name, size and type are touched, so a failure here leaves
  // the description of the earlier source unchanged.
  Status = HexBufferReplaceLines(Bytes, Size);
  if (Bytes != NULL) {
    PoolFree(Bytes);
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Copy);
    StatusLineSetMessage(u"Error parsing file.");
    return Status;
  }
  FreeText(&gHexFileSource.FileName);
  gHexFileSource.FileName = Copy;
  gHexFileSource.FileSize = Size;
  gHexFileSource.ReadOnly = ReadOnly;
  gHexBuffer.BufferType = HEX_BUFFER_FILE;
  return FinishRead(Quiet);
}

EFI_STATUS FileSourceWrite(const CHAR16 *Name)
{
  // Names are compared without regard to case, so saving under another spelling still counts as
  // saving the buffer's own file.
  const BOOLEAN OwnName = gHexFileSource.FileName != NULL && EditorSameNameIgnoringCase(Name, gHexFileSource.FileName);
  // The shortcuts below hold only while the buffer's own name passes as a plain file. If it does
  // not, even an unmodified buffer is written out.
  if (OwnName && IsPlainFile(Name) == EFI_SUCCESS) {
    if (!gHexBuffer.Modified) {
      return EFI_SUCCESS;
    }
    if (gHexFileSource.ReadOnly) {
      // Nothing is written: the editor must stay open with the edits.
      StatusLineSetMessage(u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  if (IsDirectoryPath(Name) == EFI_SUCCESS) {
    StatusLineSetMessage(u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  const UINTN Size = HexBufferTotalSize();
  // The extra byte keeps the request above zero for an empty buffer, so NULL can only mean that
  // memory ran out.
  UINT8 *Bytes = static_cast<UINT8 *>(PoolAllocZeroed(Size + 1));
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FLAT_BYTES Flat = {Bytes, HexBufferLinesToBytes(Bytes, Size)};
  SHELL_FILE_HANDLE Original = nullptr;
  // This open decides between replacing and creating: if it succeeds, the file exists and its
  // content is replaced, otherwise a new file is written.
  EFI_STATUS Status = OpenShellFile(Name, &Original, OPEN_READ_WRITE, 0);
  if (!EFI_ERROR(Status)) {
    Status = EditorReplaceFile(Name, Original, 0, WriteFlatBytes, &Flat);
  } else {
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = EditorWriteNewFile(Name, 0, WriteFlatBytes, &Flat, &Handle);
    if (!EFI_ERROR(Status)) {
      CloseShellFile(&Handle);
    }
  }
  PoolFree(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexBuffer.Modified = FALSE;
  CHAR16 *Message = AppendFormat(nullptr, u"%d Lines Written", gHexBuffer.LineCount);
  // The file is already written at this point, so a message that can't be built does not turn the
  // save into a failure.
  if (Message != NULL) {
    StatusLineSetMessage(Message);
    PoolFree(Message);
  }
  // The name is adopted when the backed-up buffer was not a file, no name is set yet, or the
  // buffer was saved under a different one.
  if (gHexBufferBackup.BufferType != HEX_BUFFER_FILE || gHexFileSource.FileName == NULL ||
      !EditorSameNameIgnoringCase(Name, gHexFileSource.FileName)) {
    Status = FileSourceSetName(Name);
  }
  // The write went through, so the flag taken when the file was loaded no longer applies.
  gHexFileSource.ReadOnly = FALSE;
  return Status;
}

VOID DiskSourceInit(VOID)
{
  DiskSourceCleanup();
  gHexDiskSource = {nullptr, 0, 0, 0};
}

EFI_STATUS DiskSourceBackup(VOID)
{
  FreeText(&mDiskBackup.DeviceName);
  // BlockSize is not backed up, since HexSourceChanged compares just the name and the range.
  mDiskBackup.BlockCount = gHexDiskSource.BlockCount;
  mDiskBackup.FirstBlock = gHexDiskSource.FirstBlock;
  if (gHexDiskSource.DeviceName == NULL) {
    return EFI_SUCCESS;
  }
  mDiskBackup.DeviceName = EditorCopyText(gHexDiskSource.DeviceName);
  return mDiskBackup.DeviceName == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID DiskSourceCleanup(VOID)
{
  FreeText(&gHexDiskSource.DeviceName);
  FreeText(&mDiskBackup.DeviceName);
}

EFI_STATUS DiskSourceSetRange(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount)
{
  // The name comes first because it is the step that can fail; on failure the old range stays with
  // the old name.
  const EFI_STATUS Status = KeepName(&gHexDiskSource.DeviceName, Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexDiskSource.FirstBlock = FirstBlock;
  gHexDiskSource.BlockCount = BlockCount;
  return EFI_SUCCESS;
}

EFI_STATUS DiskSourceRead(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount, BOOLEAN Quiet)
{
  gHexBuffer.BufferType = HEX_BUFFER_DISK;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockDevice(Name, &BlockIo);
  if (Status == EFI_INVALID_PARAMETER) {
    StatusLineSetMessage(u"Cannot Find Device");
    return Status;
  }
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"Read Disk Failed");
    return Status;
  }
  UINTN Bytes = 0;
  if (!RangeOnMedium(BlockIo->Media, FirstBlock, BlockCount, &Bytes)) {
    StatusLineSetMessage(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  VOID *Block = nullptr;
  UINT8 *Buffer = AlignedBuffer(Bytes, BlockIo->Media->IoAlign, &Block);
  if (Buffer == NULL) {
    StatusLineSetMessage(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // Bytes is a whole number of blocks, as ReadBlocks requires, and the media ID makes the call
  // fail if the medium was changed in the meantime.
  Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, FirstBlock, Bytes, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Block);
    StatusLineSetMessage(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  Status = HexBufferReplaceLines(Buffer, Bytes);
  PoolFree(Block);
  if (!EFI_ERROR(Status)) {
    Status = DiskSourceSetRange(Name, FirstBlock, BlockCount);
  }
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // HexSourceSize multiplies by this value, which DiskSourceSetRange does not set.
  gHexDiskSource.BlockSize = BlockIo->Media->BlockSize;
  return FinishRead(Quiet);
}

// The range comes from the arguments, not from gHexDiskSource. Failures are returned without a
// status line message, unlike in DiskSourceRead.
EFI_STATUS DiskSourceWrite(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount)
{
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockDevice(Name, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Bytes = 0;
  if (!RangeOnMedium(BlockIo->Media, FirstBlock, BlockCount, &Bytes)) {
    return EFI_LOAD_ERROR;
  }
  VOID *Block = nullptr;
  UINT8 *Buffer = AlignedBuffer(Bytes, BlockIo->Media->IoAlign, &Block);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Exactly the range: bytes missing from a shortened buffer are zeros.
  HexBufferLinesToBytes(Buffer, Bytes);
  Status = BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, FirstBlock, Bytes, Buffer);
  PoolFree(Block);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS MemorySourceInit(VOID)
{
  gHexMemorySource = {nullptr, 0, 0};
  mMemoryBackup = {nullptr, 0, 0};
  if (EFI_ERROR(
          gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gHexMemorySource.CpuIo)))) {
    // NULL marks the protocol as absent; MemorySourceRead and MemorySourceWrite test for it before
    // each access.
    gHexMemorySource.CpuIo = nullptr;
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MemorySourceBackup(VOID)
{
  mMemoryBackup.Offset = gHexMemorySource.Offset;
  mMemoryBackup.Size = gHexMemorySource.Size;
  return EFI_SUCCESS;
}

VOID MemorySourceSetRange(UINTN Offset, UINTN Size)
{
  gHexMemorySource.Offset = Offset;
  gHexMemorySource.Size = Size;
}

EFI_STATUS MemorySourceRead(UINTN Offset, UINTN Size, BOOLEAN Quiet)
{
  gHexBuffer.BufferType = HEX_BUFFER_MEMORY;
  // The last address, Offset + Size - 1, must fit in a UINTN. With Offset at MAX_UINTN - 3, a Size
  // of 4 passes and 5 fails. Testing Size > 0 first keeps Size - 1 from wrapping.
  if (gHexMemorySource.CpuIo == NULL || (Size > 0 && Offset > MAX_UINTN - (Size - 1))) {
    StatusLineSetMessage(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  // One byte more keeps the request above zero when Size is 0; at MAX_UINTN it is left out because
  // the sum would wrap to 0.
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(Size + (Size < MAX_UINTN ? 1 : 0)));
  if (Buffer == NULL) {
    StatusLineSetMessage(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_CPU_IO2_PROTOCOL *CpuIo = gHexMemorySource.CpuIo;
  // At byte width the count passed to the protocol equals the number of bytes.
  if (Size > 0 && EFI_ERROR(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, Offset, Size, Buffer))) {
    PoolFree(Buffer);
    StatusLineSetMessage(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  const EFI_STATUS Status = HexBufferReplaceLines(Buffer, Size);
  PoolFree(Buffer);
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"Read Memory Failed");
    return Status;
  }
  // The range is recorded only once the bytes are in the buffer, so a failed read keeps the
  // earlier one.
  MemorySourceSetRange(Offset, Size);
  return FinishRead(Quiet);
}

EFI_STATUS MemorySourceWrite(UINTN Offset, UINTN Size)
{
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  if (gHexMemorySource.CpuIo == NULL || (Size > 0 && Offset > MAX_UINTN - (Size - 1))) {
    return EFI_LOAD_ERROR;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(Size + (Size < MAX_UINTN ? 1 : 0)));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Exactly the range: bytes missing from a shortened buffer are zeros.
  HexBufferLinesToBytes(Buffer, Size);
  EFI_CPU_IO2_PROTOCOL *CpuIo = gHexMemorySource.CpuIo;
  const EFI_STATUS Status = Size == 0 ? EFI_SUCCESS : CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint8, Offset, Size, Buffer);
  PoolFree(Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

BOOLEAN HexSourceChanged(VOID)
{
  switch (gHexBuffer.BufferType) {
  case HEX_BUFFER_FILE:
    return !SameText(gHexFileSource.FileName, mFileNameBackup);
  case HEX_BUFFER_DISK:
    return !SameText(gHexDiskSource.DeviceName, mDiskBackup.DeviceName) ||
           gHexDiskSource.FirstBlock != mDiskBackup.FirstBlock || gHexDiskSource.BlockCount != mDiskBackup.BlockCount;
  case HEX_BUFFER_MEMORY:
    return gHexMemorySource.Offset != mMemoryBackup.Offset || gHexMemorySource.Size != mMemoryBackup.Size;
  default:
    // With no known buffer type there is no source to compare.
    return FALSE;
  }
}

// For a disk this is the block count times the block size, for instance 4 * 512 = 2048. A file
// yields 0, as its length is not fixed by its source.
UINTN HexSourceSize(VOID)
{
  if (gHexBuffer.BufferType == HEX_BUFFER_DISK) {
    return gHexDiskSource.BlockCount * gHexDiskSource.BlockSize;
  }
  if (gHexBuffer.BufferType == HEX_BUFFER_MEMORY) {
    return gHexMemorySource.Size;
  }
  return 0;
}
