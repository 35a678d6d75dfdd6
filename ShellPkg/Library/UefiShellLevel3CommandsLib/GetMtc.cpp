// getmtc: the boot services' next monotonic count.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Takes the next value of the boot services' monotonic counter, which advances with each
// successful call, and prints it, refusing any argument.
SHELL_STATUS EFIAPI GetMtcCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"getmtc", EMPTY_CHECK_LIST, FALSE, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  // The count is already a plain number, so the parsed line can go now and none of the returns
  // below needs cleanup.
  FreeParsedLine(Package);
  if (Count > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 MonotonicCount = 0;
  Status = gBS->GetNextMonotonicCount(&MonotonicCount);
  // A security violation keeps its own shell status, while other errors become a device error.
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_GETMTC_OUTPUT, gShellLevel3HiiHandle, MonotonicCount);
  return SHELL_SUCCESS;
}
