// type: prints files on standard output as ASCII or UCS-2 text.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

constexpr PARAM_DEFINITION mTypeParams[] = {
    {u"-a", PARAM_KIND_FLAG}, {u"-u", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// The image's file-operation block: the mark and line-feed rules apply to each on its own.
constexpr UINTN TYPE_BLOCK_SIZE = 4096;

// Blocks read at once; their characters are written as one run.
constexpr UINTN TYPE_BLOCKS_PER_READ = 16;
constexpr UINTN TYPE_READ_SIZE = TYPE_BLOCKS_PER_READ * TYPE_BLOCK_SIZE;

constexpr CHAR16 BYTE_ORDER_MARK = 0xFEFF;

// A byte prints as at most two characters (a line feed with its carriage return).
constexpr UINTN TYPE_RUN_CHARACTERS = 2 * TYPE_READ_SIZE;

// The characters of one read's blocks, written to standard output whole: the same
// characters a print of each one would write, without a formatted print per character.
struct TEXT_RUN {
  CHAR16 Text[TYPE_RUN_CHARACTERS + 1];
  UINTN Length;
};

// Sixteen bytes, and sixteen or eight characters, handled as one.
typedef UINT8 SIXTEEN_BYTES __attribute__((vector_size(16)));
typedef UINT16 SIXTEEN_CHARACTERS __attribute__((vector_size(32)));
typedef UINT16 EIGHT_CHARACTERS __attribute__((vector_size(16)));
constexpr UINTN VECTOR_BYTES = 16;

// The leading lanes of a comparison's result that are clear, of LANES lanes.
template <UINTN LANES, typename MASK> UINTN ClearLeadingLanes(MASK Mask)
{
  UINT64 Halves[2];
  __builtin_memcpy(Halves, &Mask, sizeof(Halves));
  constexpr UINTN LaneBits = 128 / LANES;
  if (Halves[0] != 0) {
    return (UINTN)__builtin_ctzll(Halves[0]) / LaneBits;
  }
  if (Halves[1] != 0) {
    return LANES / 2 + (UINTN)__builtin_ctzll(Halves[1]) / LaneBits;
  }
  return LANES;
}

// Writes the run's characters; the console writes up to the terminator. A write that
// fails (standard output redirected to a full volume) is the print's failure.
EFI_STATUS FlushRun(TEXT_RUN *Run)
{
  Run->Text[Run->Length] = CHAR_NULL;
  const EFI_STATUS Status = WriteCharactersToStdOut(Run->Text, Run->Length);
  Run->Length = 0;
  return Status;
}

// The characters one byte or character prints as; a line feed not preceded by a carriage
// return in its block prints as both.
CHAR16 *PutCharacter(CHAR16 *Out, UINT32 Char, BOOLEAN AfterCarriageReturn, BOOLEAN Printable)
{
  if (Char == u'\n') {
    if (!AfterCarriageReturn) {
      *Out++ = u'\r';
    }
    *Out++ = u'\n';
  } else if (Char == u'\r' || Printable) {
    *Out++ = CHAR16(Char);
  } else {
    *Out++ = u'.';
  }
  return Out;
}

// Each step converts sixteen bytes and keeps the plain ones before the first other byte,
// which is then printed on its own; the run has room for a whole step past its end.
CHAR16 *AsciiBlockText(CHAR16 *Out, const UINT8 *Block, UINTN Size)
{
  UINTN Index = 0;
  while (Index < Size) {
    if (Size - Index >= VECTOR_BYTES) {
      SIXTEEN_BYTES Bytes;
      __builtin_memcpy(&Bytes, Block + Index, sizeof(Bytes));
      const SIXTEEN_CHARACTERS Characters = __builtin_convertvector(Bytes, SIXTEEN_CHARACTERS);
      __builtin_memcpy(Out, &Characters, sizeof(Characters));
      // 0x20-0x7E as 0x00-0x5E; the bytes below wrap past it.
      const UINTN Plain = ClearLeadingLanes<VECTOR_BYTES>(Bytes - 0x20 > 0x5E);
      Out += Plain;
      Index += Plain;
      if (Plain == VECTOR_BYTES) {
        continue;
      }
    }
    const UINT8 Byte = Block[Index];
    Out = PutCharacter(Out, Byte, Index > 0 && Block[Index - 1] == '\r', Byte >= 0x20 && Byte <= 0x7E);
    Index++;
  }
  return Out;
}

CHAR16 *UnicodeBlockText(CHAR16 *Out, const CHAR16 *Block, UINTN Count)
{
  constexpr UINTN Lanes = VECTOR_BYTES / sizeof(CHAR16);
  UINTN Index = Count > 0 && Block[0] == BYTE_ORDER_MARK ? 1 : 0;
  while (Index < Count) {
    if (Count - Index >= Lanes) {
      EIGHT_CHARACTERS Characters;
      __builtin_memcpy(&Characters, Block + Index, sizeof(Characters));
      __builtin_memcpy(Out, &Characters, sizeof(Characters));
      const UINTN Plain = ClearLeadingLanes<Lanes>(Characters < 0x20);
      Out += Plain;
      Index += Plain;
      if (Plain == Lanes) {
        continue;
      }
    }
    const CHAR16 Char = Block[Index];
    Out = PutCharacter(Out, Char, Index > 0 && Block[Index - 1] == u'\r', Char >= 0x20);
    Index++;
  }
  return Out;
}

// Adds one block's characters to the run. The console drops a mark that starts a write,
// so a block whose text starts with one starts a write of its own, as when each block was
// written apart. Returns the status of that write.
EFI_STATUS AddBlock(TEXT_RUN *Run, const UINT8 *Block, UINTN Size, BOOLEAN AsUnicode)
{
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Out = Run->Text + Run->Length;
  if (AsUnicode) {
    const CHAR16 *Characters = reinterpret_cast<const CHAR16 *>(Block);
    const UINTN Count = Size / sizeof(CHAR16);
    const UINTN First = Count > 0 && Characters[0] == BYTE_ORDER_MARK ? 1 : 0;
    if (Run->Length > 0 && Count > First && Characters[First] == BYTE_ORDER_MARK) {
      Status = FlushRun(Run);
      Out = Run->Text;
    }
    Out = UnicodeBlockText(Out, Characters, Count);
  } else {
    Out = AsciiBlockText(Out, Block, Size);
  }
  Run->Length = UINTN(Out - Run->Text);
  return Status;
}

// Types the files of one argument's list; returns the status after them.
SHELL_STATUS TypeFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Argument, BOOLEAN Ascii, BOOLEAN Unicode,
                          SHELL_STATUS Result)
{
  if (IsListEmpty(&List->Link)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel3HiiHandle, u"type", Argument);
    return Result;
  }
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Node) && !Level3BreakSeen();
       Node = GetNodeAfter(&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    if (EFI_ERROR(File->Status)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"type", File->FileName);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    if (!EFI_ERROR(IsDirectoryHandle(File->Handle))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_DIR_NF, gShellLevel3HiiHandle, u"type", File->FileName);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    if (EFI_ERROR(PrintFileContents(File->Handle, Ascii, Unicode))) {
      PrintHiiMessage(-1, -1, nullptr, STR_TYP_ERROR, gShellLevel3HiiHandle, u"type", File->FileName);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  return Result;
}

SHELL_STATUS TypeArguments(const LIST_LINK *Package, BOOLEAN Ascii, BOOLEAN Unicode)
{
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Position);
    if (Argument == NULL) {
      break;
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(OpenFileListForPattern(Argument, EFI_FILE_MODE_READ, &List)) || List == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"type", Argument);
      if (List != NULL) {
        ReleaseFileList(&List);
      }
      return SHELL_NOT_FOUND;
    }
    if (Result == SHELL_SUCCESS) {
      Result = TypeFileList(List, Argument, Ascii, Unicode, Result);
    }
    ReleaseFileList(&List);
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI PrintFileContents(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Unicode)
{
  UINT8 *Block = static_cast<UINT8 *>(PoolAllocZeroed(TYPE_READ_SIZE));
  TEXT_RUN *Run = static_cast<TEXT_RUN *>(PoolAllocZeroed(sizeof(TEXT_RUN)));
  if (Block == NULL || Run == NULL) {
    if (Block != NULL) {
      PoolFree(Block);
    }
    if (Run != NULL) {
      PoolFree(Run);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = SeekShellFile(Handle, 0);
  BOOLEAN ModeChosen = Ascii || Unicode;
  BOOLEAN AsUnicode = Unicode;
  BOOLEAN Done = FALSE;
  while (!EFI_ERROR(Status) && !Done) {
    ZeroBuffer(Block, TYPE_READ_SIZE);
    UINTN Size = TYPE_READ_SIZE;
    Status = ReadShellFile(Handle, &Size, Block);
    if (EFI_ERROR(Status)) {
      break;
    }
    // Nothing past the buffer is taken, whatever the reader reports.
    if (Size > TYPE_READ_SIZE) {
      Size = TYPE_READ_SIZE;
    }
    if (!ModeChosen) {
      AsUnicode = Size >= sizeof(CHAR16) && *reinterpret_cast<const CHAR16 *>(Block) == BYTE_ORDER_MARK;
      ModeChosen = TRUE;
    }
    // Block by block, going on while a full block was read and Ctrl-C was not pressed.
    for (UINTN Start = 0;; Start += TYPE_BLOCK_SIZE) {
      const UINTN BlockSize = Size - Start < TYPE_BLOCK_SIZE ? Size - Start : TYPE_BLOCK_SIZE;
      Status = AddBlock(Run, Block + Start, BlockSize, AsUnicode);
      if (EFI_ERROR(Status) || BlockSize < TYPE_BLOCK_SIZE || Level3BreakSeen()) {
        Done = TRUE;
        break;
      }
      if (Start + TYPE_BLOCK_SIZE == Size) {
        break;
      }
    }
    // Nothing more is written after a write failed.
    if (!EFI_ERROR(Status)) {
      Status = FlushRun(Run);
    }
  }
  PoolFree(Block);
  PoolFree(Run);
  PrintFormatted(-1, -1, u"\r\n");
  return Status;
}

SHELL_STATUS EFIAPI TypeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  Level3ForgetBreak();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"type", mTypeParams, FALSE, &Package, &Result)) {
    return Result;
  }
  const BOOLEAN Ascii = GetFlagPresent(Package, u"-a");
  const BOOLEAN Unicode = GetFlagPresent(Package, u"-u");
  if (Ascii && Unicode) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"type", u"-a & -u");
    Result = SHELL_INVALID_PARAMETER;
  } else if (CountPositionalArgs(Package) <= 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"type");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = TypeArguments(Package, Ascii, Unicode);
  }
  FreeParsedLine(Package);
  return Level3BreakSeen() ? SHELL_ABORTED : Result;
}
