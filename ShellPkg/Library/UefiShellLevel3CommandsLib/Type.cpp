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

// The image's file-operation block.
constexpr UINTN TYPE_BLOCK_SIZE = 4096;

constexpr CHAR16 BYTE_ORDER_MARK = 0xFEFF;

// Characters gathered into runs written to standard output whole: the same characters a
// print of each one would write, without a formatted print per character. A run holds a
// whole block's characters, each line feed of it printed with its carriage return.
struct TEXT_RUN {
  CHAR16 Text[2 * TYPE_BLOCK_SIZE + 1];
  UINTN Length;
};

VOID FlushRun(TEXT_RUN *Run)
{
  if (Run->Length == 0) {
    return;
  }
  Run->Text[Run->Length] = CHAR_NULL;
  WriteToStdOut(Run->Text);
  Run->Length = 0;
}

VOID AddCharacter(TEXT_RUN *Run, CHAR16 Char)
{
  if (Run->Length == ARRAY_SIZE(Run->Text) - 1) {
    FlushRun(Run);
  }
  Run->Text[Run->Length++] = Char;
}

// A line feed not preceded by a carriage return in its block prints as both.
VOID AddLineFeed(TEXT_RUN *Run, BOOLEAN AfterCarriageReturn)
{
  if (!AfterCarriageReturn) {
    AddCharacter(Run, u'\r');
  }
  AddCharacter(Run, u'\n');
}

VOID PrintAsciiBlock(TEXT_RUN *Run, const UINT8 *Block, UINTN Size)
{
  for (UINTN Index = 0; Index < Size; Index++) {
    const UINT8 Byte = Block[Index];
    if (Byte == '\n') {
      AddLineFeed(Run, Index > 0 && Block[Index - 1] == '\r');
    } else if (Byte == '\r' || (Byte >= 0x20 && Byte <= 0x7E)) {
      AddCharacter(Run, Byte);
    } else {
      AddCharacter(Run, u'.');
    }
  }
  FlushRun(Run);
}

VOID PrintUnicodeBlock(TEXT_RUN *Run, const CHAR16 *Block, UINTN Count)
{
  const UINTN First = Count > 0 && Block[0] == BYTE_ORDER_MARK ? 1 : 0;
  for (UINTN Index = First; Index < Count; Index++) {
    const CHAR16 Char = Block[Index];
    if (Char == u'\n') {
      AddLineFeed(Run, Index > 0 && Block[Index - 1] == u'\r');
    } else if (Char == u'\r' || Char >= 0x20) {
      AddCharacter(Run, Char);
    } else {
      AddCharacter(Run, u'.');
    }
  }
  FlushRun(Run);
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
  UINT8 *Block = static_cast<UINT8 *>(PoolAllocZeroed(TYPE_BLOCK_SIZE));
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
  while (!EFI_ERROR(Status)) {
    ZeroBuffer(Block, TYPE_BLOCK_SIZE);
    UINTN Size = TYPE_BLOCK_SIZE;
    Status = ReadShellFile(Handle, &Size, Block);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (!ModeChosen) {
      AsUnicode = Size >= sizeof(CHAR16) && *reinterpret_cast<const CHAR16 *>(Block) == BYTE_ORDER_MARK;
      ModeChosen = TRUE;
    }
    if (AsUnicode) {
      PrintUnicodeBlock(Run, reinterpret_cast<const CHAR16 *>(Block), Size / sizeof(CHAR16));
    } else {
      PrintAsciiBlock(Run, Block, Size);
    }
    if (Size < TYPE_BLOCK_SIZE || Level3BreakSeen()) {
      break;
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
