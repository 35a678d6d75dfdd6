// goto: moves the running script to a label line.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Builds the label line's text by putting a colon before the single argument, then has
// SeekScriptTag move the running script to it. Outside a script, or with no label or more than
// one, it prints a message and leaves the script where it is. A label that is not found gives
// SHELL_NOT_FOUND.
SHELL_STATUS EFIAPI GotoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT(!EFI_ERROR(Status));
  Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level1ParseLine(u"goto", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  if (GetPositionalArg(Package, 2) != NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"goto");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Label = GetPositionalArg(Package, 1);
  if (Label == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"goto");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }

  // StrSize already counts the terminator; the extra character is for the colon. "end" needs 10
  // bytes, five characters for ":end" and its terminator.
  const UINTN WordSize = StrSize(Label) + sizeof(CHAR16);
  CHAR16 *SearchWord = static_cast<CHAR16 *>(PoolAllocZeroed(WordSize));
  if (SearchWord == NULL) {
    FreeParsedLine(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  SearchWord[0] = u':';
  StrCatS(SearchWord, WordSize / sizeof(CHAR16), Label);

  if (SeekScriptTag(GetNodeAfter, u"endfor", u"for", SearchWord, CurrentScript(), FALSE, FALSE, TRUE)) {
    Result = SHELL_SUCCESS;
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, SearchWord, u"Goto",
                    CurrentLineNumber());
    Result = SHELL_NOT_FOUND;
  }
  // Freed after the message above, which still prints it.
  PoolFree(SearchWord);
  FreeParsedLine(Package);
  return Result;
}
