// setsize: sets the size of each named file, creating a file that does not exist.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

constexpr UINT64 OPEN_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Returns SHELL_SUCCESS only when the file was opened or created and its size was set. First
// affects nothing but the choice of message when the open fails.
SHELL_STATUS SetOneSize(const CHAR16 *Name, BOOLEAN First, UINT64 NewSize)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Name, &Handle, OPEN_READ_WRITE, 0);
  if (EFI_ERROR(Status)) {
    // Creation is tried only after a plain open has failed. UEFI accepts the create mode only
    // together with read and write, hence the combined flags.
    Status = OpenShellFile(Name, &Handle, OPEN_READ_WRITE | EFI_FILE_MODE_CREATE, 0);
  }
  if (EFI_ERROR(Status)) {
    if (First) {
      PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_NO_FILE, gShellDebug1HiiHandle, u"setsize");
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"setsize", Name);
    }
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  Status = SetHandleFileSize(Handle, NewSize);
  if (Status == EFI_VOLUME_FULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_FULL, gShellDebug1HiiHandle, u"setsize");
    Result = SHELL_VOLUME_FULL;
  } else if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_FAILED, gShellDebug1HiiHandle, u"setsize", Name);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_DONE, gShellDebug1HiiHandle, Name);
  }
  // Reached after each successful open, whether or not the size could be set, so the handle is not
  // leaked.
  CloseShellFile(&Handle);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI SetSizeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"setsize", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *SizeText = GetPositionalArg(Package, 1);
  // The count includes the command name, so a size and at least one file make three. This test
  // comes before SizeText is examined, since that pointer is null when no size was typed.
  if (CountPositionalArgs(Package) <= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"setsize");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!IsValidNumber(SizeText, FALSE, FALSE)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETSIZE_NO_SIZE, gShellDebug1HiiHandle, u"setsize");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    const UINT64 NewSize = StringToUintn(SizeText);
    // Stops at the first file that fails and returns its status. Files handled before it keep
    // their new size, and later ones are left alone.
    for (UINTN Index = 2; Result == SHELL_SUCCESS; Index++) {
      const CHAR16 *Name = GetPositionalArg(Package, Index);
      if (Name == NULL) {
        break;
      }
      Result = SetOneSize(Name, Index == 2, NewSize);
    }
  }
  FreeParsedLine(Package);
  return Result;
}
