// shift: moves the running script's argument slots down by one.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Frees the first slot of the running script's Argv, moves the other pointers down and lowers
// Argc, refusing when fewer than two slots are in use.
SHELL_STATUS EFIAPI ShiftCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  if (!ScriptIsRunning()) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = CurrentScript();
  ASSERT(Script != NULL);
  if (Script == NULL) {
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argc < 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != NULL) {
    PoolFree(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; Index++) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  // The last pointer now also sits one slot lower, so its old slot is cleared to keep a single
  // owner. {a, b, c} becomes {b, c, NULL} with Argc 2.
  Script->Argv[Script->Argc - 1] = nullptr;
  Script->Argc--;
  return SHELL_SUCCESS;
}
