// stall: waits a number of microseconds through the boot services.
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Parses the line, requires exactly one argument that converts to a number and hands it to the
// boot services' Stall; each failure after parsing prints one message and sets the returned
// status.
SHELL_STATUS EFIAPI StallCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT(!EFI_ERROR(Status));
  Status = EnsureCollation();
  ASSERT(!EFI_ERROR(Status));

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level1ParseLine(u"stall", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *TimeText = GetPositionalArg(Package, 1);
  UINT64 Microseconds = 0;
  // A second argument is looked for first, so the later branches deal with one argument or none.
  if (GetPositionalArg(Package, 2) != NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"stall");
    Result = SHELL_INVALID_PARAMETER;
  } else if (TimeText == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"stall");
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(StringToUint64(TimeText, &Microseconds, FALSE, FALSE))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"stall", TimeText);
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(gBS->Stall((UINTN)Microseconds))) {
    PrintHiiMessage(-1, -1, nullptr, STR_STALL_FAILED, gShellLevel1HiiHandle, u"stall");
    Result = SHELL_DEVICE_ERROR;
  }
  // Every outcome after a successful parse comes through here, so the package is freed once.
  FreeParsedLine(Package);
  return Result;
}
