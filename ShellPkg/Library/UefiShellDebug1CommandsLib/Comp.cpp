// comp: compares two files byte by byte and prints each difference as a block of both
// files' bytes, re-synchronising after each block.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

// Opens both files, reads them in lockstep one byte at a time, and gathers bytes into two blocks
// from the first difference on. CompareFiles drives this as a state machine over CompMode: when a
// block is full or both files have ended, PrintDifference shows both blocks and Resynchronise cuts
// them and picks the next mode. Two COMP_SIDE records carry the handles, paths and blocks;
// CompCommandMain fills them through OpenSide and gives back what they own through ReleaseSide,
// whether or not the comparison ran.
constexpr PARAM_DEFINITION mCompParams[] = {
    {u"-n", PARAM_KIND_VALUE}, {u"-s", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

constexpr UINT64 DEFAULT_DIFFERENCE_LIMIT = 10;
constexpr UINT64 DEFAULT_BLOCK_SIZE = 4;

// InStep holds no block and looks for a difference; Collecting fills the blocks; Resynchronising
// follows a block without an equal byte and skips bytes until a pair matches.
enum class CompMode { InStep, Collecting, Resynchronising };

// One side of the comparison: its file and the bytes of the block being collected.
struct COMP_SIDE {
  const CHAR16 *Tag;
  CHAR16 *FoundPath;
  SHELL_FILE_HANDLE Handle;
  UINT64 Size;
  // Buffer has room for one block; Length, from 0 to the block size, says how many of its bytes
  // count.
  UINT8 *Buffer;
  UINT64 Length;
};

SHELL_STATUS OpenSide(const CHAR16 *Name, COMP_SIDE &Side)
{
  Side.FoundPath = FindFileOnPath(Name);
  if (Side.FoundPath == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_NF, gShellDebug1HiiHandle, u"comp", Name);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(OpenShellFile(Side.FoundPath, &Side.Handle, EFI_FILE_MODE_READ, 0))) {
    // Cleared so that ReleaseSide does not close a file that was not opened; FoundPath stays with
    // the side and is freed there.
    Side.Handle = nullptr;
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"comp", Name);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// A count option: "all" (for -n), or a non-zero number.
SHELL_STATUS ReadCountFlag(const LIST_LINK *Package, const CHAR16 *Flag, BOOLEAN AllowAll, UINT64 *Value)
{
  // An absent option leaves the caller's default in *Value.
  if (!GetFlagPresent(Package, Flag)) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Text = GetFlagValue(Package, Flag);
  if (Text == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"comp", Flag);
    return SHELL_INVALID_PARAMETER;
  }
  if (AllowAll &&
      gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(u"all")) == 0) {
    *Value = MAX_UINT64;
    return SHELL_SUCCESS;
  }
  UINT64 Number = 0;
  // Zero is refused: a limit of 0 would end CompareFiles before the first read and report equal
  // files.
  if (EFI_ERROR(StringToUint64(Text, &Number, FALSE, TRUE)) || Number == 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM_VAL, gShellDebug1HiiHandle, u"comp", Text, Flag);
    return SHELL_INVALID_PARAMETER;
  }
  *Value = Number;
  return SHELL_SUCCESS;
}

// Reads the side's next byte into *Byte (0 past the end) and the count read, 0 or 1,
// into *Got; a file that cannot be read is reported and ends the comparison (FALSE).
BOOLEAN ReadOneByte(COMP_SIDE &Side, UINT8 *Byte, UINTN *Got)
{
  *Byte = 0;
  *Got = 1;
  if (EFI_ERROR(mShellProtocol->ReadFile(Side.Handle, Got, Byte))) {
    *Got = 0;
    PrintHiiMessage(-1, -1, nullptr, STR_FILE_READ_FAIL, gShellDebug1HiiHandle, u"comp", Side.FoundPath);
    return FALSE;
  }
  return TRUE;
}

VOID Append(COMP_SIDE &Side, UINTN Got, UINT8 Byte)
{
  if (Got != 0) {
    Side.Buffer[Side.Length++] = Byte;
  }
}

// Drops the first Count bytes of the side's block, never more than it holds.
VOID DropFront(COMP_SIDE &Side, UINT64 Count, UINT64 BlockSize)
{
  if (Count > Side.Length) {
    Count = Side.Length;
  }
  // The ranges overlap when less than half the block goes, so this relies on CopyBuffer allowing
  // overlap.
  CopyBuffer(Side.Buffer, Side.Buffer + Count, UINTN(Side.Length - Count));
  ZeroBuffer(Side.Buffer + (Side.Length - Count), UINTN(BlockSize - (Side.Length - Count)));
  Side.Length -= Count;
}

// Index k of both blocks holds the same byte; a byte past either block's end differs.
BOOLEAN SameAt(const COMP_SIDE &First, const COMP_SIDE &Second, UINT64 Index)
{
  return Index < First.Length && Index < Second.Length && First.Buffer[Index] == Second.Buffer[Index];
}

// After a printed block: where the two files agree again, and what of the block stays.
CompMode Resynchronise(COMP_SIDE &First, COMP_SIDE &Second, CompMode Mode, UINT64 *Start, UINT64 BlockSize)
{
  // Index 0 is known to differ, since a block begins at a difference. With the blocks 1 2 3 4 and
  // 9 2 3 8, index 1 is equal and index 3 differs again, so three bytes are dropped, Start moves
  // by 3, and the last byte of both opens the next block.
  UINT64 Index = 1;
  BOOLEAN FoundEqual = FALSE;
  while (Index < First.Length && Index < Second.Length) {
    if (First.Buffer[Index] == Second.Buffer[Index]) {
      FoundEqual = TRUE;
      break;
    }
    Index++;
  }
  if (FoundEqual || Mode == CompMode::InStep) {
    const UINT64 Larger = First.Length > Second.Length ? First.Length : Second.Length;
    Mode = CompMode::InStep;
    for (; Index < Larger; Index++) {
      if (!SameAt(First, Second, Index)) {
        Mode = CompMode::Collecting;
        *Start += Index;
        break;
      }
    }
  } else if (Mode == CompMode::Collecting) {
    // No byte lined up: the shorter block is emptied below, and CompareFiles then skips ahead to
    // the next equal pair.
    Mode = CompMode::Resynchronising;
  }
  DropFront(First, Index, BlockSize);
  DropFront(Second, Index, BlockSize);
  return Mode;
}

// The comparison loop: the number of differences printed into *Count; FALSE when a
// file could not be read.
BOOLEAN CompareFiles(COMP_SIDE &First, COMP_SIDE &Second, UINT64 Limit, UINT64 BlockSize, UINT64 *Count)
{
  CompMode Mode = CompMode::InStep;
  UINT64 Position = 0;
  UINT64 Start = 0;
  *Count = 0;
  while (*Count < Limit) {
    UINT8 Byte1 = 0;
    UINT8 Byte2 = 0;
    UINTN Got1 = 0;
    UINTN Got2 = 0;
    if (!ReadOneByte(First, &Byte1, &Got1) || !ReadOneByte(Second, &Byte2, &Got2)) {
      return FALSE;
    }
    if (First.Length == 0 && Second.Length == 0 && Got1 == 0 && Got2 == 0) {
      break;
    }
    // While skipping, the end of either file leaves nothing to line up with, so the rest is not
    // printed.
    if (Mode == CompMode::Resynchronising && (Got1 == 0 || Got2 == 0)) {
      break;
    }
    Position++;
    if (Mode == CompMode::Collecting) {
      Append(First, Got1, Byte1);
      Append(Second, Got2, Byte2);
    } else if (Mode == CompMode::InStep) {
      // The counts are compared as well because a byte past the end reads as 0: without them a
      // file that ends early would seem equal to one with zero bytes there.
      if (Got1 != Got2 || Byte1 != Byte2) {
        Append(First, Got1, Byte1);
        Append(Second, Got2, Byte2);
        // Position was already raised, so offsets count from 1: a difference in the first byte
        // prints as 00000001.
        Start = Position;
        Mode = CompMode::Collecting;
      }
    } else if (Byte1 == Byte2) {
      Mode = CompMode::InStep;
    }
    // Reading goes on while neither block is full and a file still gives bytes. For files ab and
    // abc the third read puts c in the second block alone; the fourth gets nothing, so an empty
    // block and a one-byte block are printed.
    if (First.Length != BlockSize && Second.Length != BlockSize && (Got1 != 0 || Got2 != 0)) {
      continue;
    }
    (*Count)++;
    PrintHiiMessage(-1, -1, nullptr, STR_COMP_DIFFERENCE_POINT, gShellDebug1HiiHandle, *Count);
    PrintDifference(First.FoundPath, First.Tag, First.Buffer, First.Length, Start, BlockSize);
    PrintDifference(Second.FoundPath, Second.Tag, Second.Buffer, Second.Length, Start, BlockSize);
    // An empty block means that its file ended before the difference, so the files cannot agree
    // again.
    if (First.Length == 0 || Second.Length == 0) {
      break;
    }
    Mode = Resynchronise(First, Second, Mode, &Start, BlockSize);
  }
  return TRUE;
}

SHELL_STATUS CompareOpenFiles(const LIST_LINK *Package, COMP_SIDE &First, COMP_SIDE &Second)
{
  EFI_STATUS Status = mShellProtocol->GetFileSize(First.Handle, &First.Size);
  ASSERT_EFI_ERROR(Status);
  Status = mShellProtocol->GetFileSize(Second.Handle, &Second.Size);
  ASSERT_EFI_ERROR(Status);

  UINT64 Limit = DEFAULT_DIFFERENCE_LIMIT;
  UINT64 BlockSize = DEFAULT_BLOCK_SIZE;
  // Both options are read before either result is checked, so two bad values are both reported.
  SHELL_STATUS Result = ReadCountFlag(Package, u"-n", TRUE, &Limit);
  const SHELL_STATUS SizeResult = ReadCountFlag(Package, u"-s", FALSE, &BlockSize);
  if (Result != SHELL_SUCCESS || SizeResult != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  // A block size given is lowered to the larger file; the default block stays, so the
  // bytes of files shorter than it are shown with their end.
  const UINT64 Larger = First.Size > Second.Size ? First.Size : Second.Size;
  if (GetFlagPresent(Package, u"-s") && BlockSize > Larger) {
    // Two empty files would give a block size of 0, which an empty block would already fill.
    BlockSize = Larger != 0 ? Larger : 1;
  }
  // The sides own the buffers, so the early returns below leave them to ReleaseSide.
  First.Buffer = static_cast<UINT8 *>(PoolAllocZeroed(UINTN(BlockSize)));
  Second.Buffer = static_cast<UINT8 *>(PoolAllocZeroed(UINTN(BlockSize)));
  if (First.Buffer == NULL || Second.Buffer == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINT64 Differences = 0;
  if (!CompareFiles(First, Second, Limit, BlockSize, &Differences)) {
    return SHELL_DEVICE_ERROR;
  }
  if (Differences == 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_COMP_FOOTER_PASS, gShellDebug1HiiHandle);
    return SHELL_SUCCESS;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_COMP_FOOTER_FAIL, gShellDebug1HiiHandle);
  return SHELL_NOT_EQUAL;
}

VOID ReleaseSide(COMP_SIDE &Side)
{
  // The fields start as null and are filled one by one, so a side that was opened only partway can
  // be released too.
  if (Side.Buffer != NULL) {
    PoolFree(Side.Buffer);
  }
  if (Side.FoundPath != NULL) {
    PoolFree(Side.FoundPath);
  }
  if (Side.Handle != NULL) {
    mShellProtocol->CloseFile(Side.Handle);
  }
}

} // namespace

VOID EFIAPI PrintDifference(const CHAR16 *FileName, const CHAR16 *FileTag, const UINT8 *Buffer, UINT64 BufferSize,
                            UINT64 Position, UINT64 BlockSize)
{
  PrintFormatted(-1, -1, u"%s: %s\r\n  %08x:", FileTag, FileName, UINTN(Position));
  for (UINT64 Index = 0; Index < BufferSize; Index++) {
    PrintFormatted(-1, -1, u" %02x", UINTN(Buffer[Index]));
  }
  // Both blocks grow together, so one shorter than BlockSize means that its file ended.
  if (BufferSize < BlockSize) {
    PrintHiiMessage(-1, -1, nullptr, STR_COMP_END_OF_FILE, gShellDebug1HiiHandle);
  }
  PrintFormatted(-1, -1, u"    *");
  for (UINT64 Index = 0; Index < BufferSize; Index++) {
    const UINT8 Byte = Buffer[Index];
    // Bytes outside printable ASCII show as a dot: 0x41 prints A, 0x0A prints a dot.
    PrintFormatted(-1, -1, u"%c", UINTN(Byte >= 0x20 && Byte <= 0x7E ? CHAR16(Byte) : u'.'));
  }
  PrintFormatted(-1, -1, u"*\r\n");
}

SHELL_STATUS EFIAPI CompCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"comp", mCompParams, &Package, &Result)) {
    return Result;
  }
  // The count includes the command name as argument 0, so two file names make 3.
  const UINTN Count = CountPositionalArgs(Package);
  if (Count >= 4) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"comp");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count <= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"comp");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  COMP_SIDE First = {u"File1", nullptr, nullptr, 0, nullptr, 0};
  COMP_SIDE Second = {u"File2", nullptr, nullptr, 0, nullptr, 0};
  // Both sides are opened before either result is tested, so two missing files are both reported.
  const SHELL_STATUS FirstResult = OpenSide(GetPositionalArg(Package, 1), First);
  const SHELL_STATUS SecondResult = OpenSide(GetPositionalArg(Package, 2), Second);
  if (FirstResult != SHELL_SUCCESS || SecondResult != SHELL_SUCCESS) {
    Result = SHELL_NOT_FOUND;
  } else {
    Result = CompareOpenFiles(Package, First, Second);
  }
  ReleaseSide(First);
  ReleaseSide(Second);
  FreeParsedLine(Package);
  return Result;
}
