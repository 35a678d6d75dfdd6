// exit: requests the end of the current script (/b) or of the shell, with a code.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>

namespace {

constexpr PARAM_DEFINITION mExitParamList[] = {{u"/b", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

} // namespace

SHELL_STATUS EFIAPI ExitCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT(!EFI_ERROR(Status));
  Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level1ParseLine(u"exit", mExitParamList, &Package, &Result)) {
    return Result;
  }

  UINT64 Code = 0;
  const CHAR16 *CodeText = GetPositionalArg(Package, 1);
  if (CodeText != NULL && EFI_ERROR(StringToUint64(CodeText, &Code, FALSE, FALSE))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"exit", CodeText);
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // "/b" only means something while a script runs.
  const BOOLEAN ScriptOnly = ScriptIsRunning() && GetFlagPresent(Package, u"/b");
  RequestExit(ScriptOnly, Code);
  FreeParsedLine(Package);
  return SHELL_SUCCESS;
}
