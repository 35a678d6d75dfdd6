// hexedit: the full-screen hex editor for a file, a block range of a disk or a memory range.
#include "HexEditor.h"

#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Runs the hexedit command from its parsed line to its result code. The entry point parses the
// line, ReadRequest turns flags and positional arguments into a HEXEDIT_REQUEST, and RunEditor
// starts the editor, loads the source, runs the key loop and cleans up. The request mostly borrows
// its strings from the parsed line, so the package is freed last, after the editor has finished.
// Messages printed once the editor has started wait until its clean-up is done, so they land on
// the shell's own screen.
constexpr PARAM_DEFINITION HEXEDIT_PARAMETERS[] = {
    {u"-f", PARAM_KIND_FLAG},
    {u"-d", PARAM_KIND_FLAG},
    {u"-m", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

// What the command line asks to edit.
struct HEXEDIT_REQUEST {
  // Decides which fields below count: FileName for a file, DiskName with the two block fields for
  // a disk, Offset and Size for memory. The others keep their null or 0.
  UINT32 Type;
  // Borrowed: it points into the parsed line or at NewName, so both must outlive the editor's run.
  const CHAR16 *FileName;
  CHAR16 *NewName; // a made name, owned
  const CHAR16 *DiskName;
  UINTN FirstBlock;
  UINTN BlockCount;
  UINTN Offset;
  UINTN Size;
};

// FALSE (with its message printed and *Result set) when the count of positional
// arguments is not Wanted.
BOOLEAN HasArgumentCount(LIST_LINK *Package, UINTN Wanted, SHELL_STATUS *Result)
{
  // Position 0 is counted too, while the operands start at position 1: a disk needs device, first
  // block and block count, so Wanted is 4 for three operands.
  const UINTN Count = CountPositionalArgs(Package);
  if (Count == Wanted) {
    return TRUE;
  }
  PrintHiiMessage(-1, -1, nullptr, Count < Wanted ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY, gShellDebug1HiiHandle,
                  u"hexedit");
  *Result = SHELL_INVALID_PARAMETER;
  return FALSE;
}

BOOLEAN HasCurrentDirectory(VOID)
{
  return mShellProtocol != NULL && mShellProtocol->GetCurDir(nullptr) != NULL;
}

// Fills the request from the command line; SHELL_SUCCESS when there is something to edit.
SHELL_STATUS ReadRequest(LIST_LINK *Package, HEXEDIT_REQUEST *Request)
{
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The flags are tried in a fixed order, so -d wins over -m, and -m over -f, when several are
  // given.
  if (GetFlagPresent(Package, u"-d")) {
    if (!HasArgumentCount(Package, 4, &Result)) {
      return Result;
    }
    Request->Type = HEX_BUFFER_DISK;
    Request->DiskName = GetPositionalArg(Package, 1);
    Request->FirstBlock = StringToUintn(GetPositionalArg(Package, 2));
    Request->BlockCount = StringToUintn(GetPositionalArg(Package, 3));
    // MAX_UINTN is taken as the sign that an operand held no usable number, so that value itself
    // can't be asked for as a block number or count.
    if (Request->FirstBlock == MAX_UINTN || Request->BlockCount == MAX_UINTN) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"hexedit", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (GetFlagPresent(Package, u"-m")) {
    if (!HasArgumentCount(Package, 3, &Result)) {
      return Result;
    }
    Request->Type = HEX_BUFFER_MEMORY;
    Request->Offset = StringToUintn(GetPositionalArg(Package, 1));
    Request->Size = StringToUintn(GetPositionalArg(Package, 2));
    return SHELL_SUCCESS;
  }
  Request->Type = HEX_BUFFER_FILE;
  const UINTN Count = CountPositionalArgs(Package);
  // Two or more positional arguments mean a file name even without -f. With -f and no name the
  // count check fails, so a made name is used just for a bare command.
  if (GetFlagPresent(Package, u"-f") || Count >= 2) {
    if (!HasArgumentCount(Package, 2, &Result)) {
      return Result;
    }
    Request->FileName = GetPositionalArg(Package, 1);
    if (!IsFileNameAcceptable(Request->FileName)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"hexedit", Request->FileName);
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    // A new name is made only when there is a current directory to hold it; a missing directory
    // and a failed name both end in the same message.
    Request->NewName = HasCurrentDirectory() ? MakeUnusedFileName(u"bin") : nullptr;
    if (Request->NewName == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_CWD, gShellDebug1HiiHandle, u"hexedit");
      return SHELL_NOT_FOUND;
    }
    Request->FileName = Request->NewName;
  }
  // A file is edited in the current directory.
  if (!HasCurrentDirectory()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_CWD, gShellDebug1HiiHandle, u"hexedit");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The editor's run on the request; the command's result.
SHELL_STATUS RunEditor(const HEXEDIT_REQUEST *Request)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EFI_STATUS Status = HexEditorInit();
  if (EFI_ERROR(Status)) {
    // Start-up can fail after the console was already taken, so the clean-up runs here too, before
    // anything is printed.
    HexEditorCleanup();
    Out->ClearScreen(Out);
    Out->EnableCursor(Out, TRUE);
    PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_INIT_FAILED, gShellDebug1HiiHandle);
    if (Status == EFI_OUT_OF_RESOURCES) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"hexedit");
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_UNKNOWN_ERROR, gShellDebug1HiiHandle);
    }
    return SHELL_UNSUPPORTED;
  }
  HexEditorBackup();
  // Type tells the read which of these arguments matter, so the request is passed whole. A failed
  // read skips the key loop and goes on to the error report below.
  Status = HexBufferRead(Request->FileName, Request->DiskName, Request->FirstBlock, Request->BlockCount,
                         Request->Offset, Request->Size, Request->Type, FALSE);
  if (!EFI_ERROR(Status)) {
    HexEditorRedraw();
    Status = HexEditorRun();
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    HexEditorCleanup();
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"hexedit");
    return SHELL_UNSUPPORTED;
  }
  const CHAR16 *Message = StatusLineGetMessage();
  // The message is copied before the clean-up shuts the status line down. A null Kept means no
  // message or no memory for the copy; an error then gets the general text instead.
  CHAR16 *Kept = Message != NULL ? EditorCopyText(Message) : nullptr;
  HexEditorCleanup();
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    // The message as it is: a name in it may hold '%', which no print may take for an
    // escape.
    if (Kept != NULL) {
      PrintLiteral(Kept, StrLen(Kept));
      PrintFormatted(-1, -1, u"\r\n");
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_UNKNOWN_ERROR, gShellDebug1HiiHandle);
    }
    Result = SHELL_UNSUPPORTED;
  }
  if (Kept != NULL) {
    PoolFree(Kept);
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI HexEditCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"hexedit", HEXEDIT_PARAMETERS, &Package, &Result)) {
    return Result;
  }
  // NewName has to start as null, because the release below runs whatever ReadRequest returned,
  // also when it failed after making a name.
  HEXEDIT_REQUEST Request = {HEX_BUFFER_FILE, nullptr, nullptr, nullptr, 0, 0, 0, 0};
  Result = ReadRequest(Package, &Request);
  if (Result == SHELL_SUCCESS) {
    Result = RunEditor(&Request);
  }
  if (Request.NewName != NULL) {
    PoolFree(Request.NewName);
  }
  FreeParsedLine(Package);
  return Result;
}
