// pause: waits in a script for a key; q ends the script.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

// Refuses to run outside an active script, parses the line, then turns a single prompt answer into
// either plain success or a request to end the script. Once the parse succeeds, both outcomes meet
// at the one FreeParsedLine call.
constexpr PARAM_DEFINITION mPauseParams[] = {{u"-q", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

SHELL_STATUS WaitForAnswer(BOOLEAN Quiet)
{
  VOID *Response = nullptr;
  EFI_STATUS Status =
      Quiet ? PromptForAnswer(PROMPT_KIND_QUIT_CONTINUE, nullptr, &Response)
            : PromptWithHiiText(PROMPT_KIND_QUIT_CONTINUE, STR_PAUSE_PROMPT, gShellLevel3HiiHandle, &Response);
  // A failed prompt or a missing response counts as quit, so a script does not run on past a key
  // that could not be read. The null test must stay ahead of the dereference.
  const BOOLEAN Quit =
      EFI_ERROR(Status) || Response == NULL || *static_cast<const PROMPT_ANSWER *>(Response) == ANSWER_QUIT;
  if (Response != NULL) {
    PoolFree(Response);
  }
  if (Quit) {
    RequestExit(TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI PauseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  if (!mShellProtocol->BatchIsActive()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel3HiiHandle, u"pause");
    return SHELL_UNSUPPORTED;
  }
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"pause", mPauseParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // The command word is counted too: pause alone gives 1, pause now gives 2.
  if (CountPositionalArgs(Package) > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"pause");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = WaitForAnswer(GetFlagPresent(Package, u"-q"));
  }
  FreeParsedLine(Package);
  return Result;
}
