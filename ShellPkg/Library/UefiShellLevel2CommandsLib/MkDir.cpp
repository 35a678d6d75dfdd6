// mkdir: creates directories with any missing parent directories.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Opens Prefix, or creates it as a directory when it does not open.
EFI_STATUS EnsureDirectory(const CHAR16 *Prefix)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Prefix, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    // Both ways of getting here leave an open handle on success, so one close below serves either
    // case.
    Status = MakeShellDirectory(Prefix, &Handle);
  }
  if (!EFI_ERROR(Status)) {
    CloseShellFile(&Handle);
  }
  return Status;
}

// Every directory along Path, from the top down; the first that cannot be made stops.
EFI_STATUS CreateAlongPath(CHAR16 *Path)
{
  // Starting one character in skips a leading backslash. "fs0:\a\b" is handled as "fs0:\",
  // "fs0:\a\" and finally "fs0:\a\b".
  for (CHAR16 *Walk = Path + 1; *Walk != 0; Walk++) {
    if (*Walk != u'\\') {
      continue;
    }
    // The cut comes after the backslash, so the prefix "fs0:\" still names the root. The saved
    // character is put back before any return.
    const CHAR16 Kept = Walk[1];
    Walk[1] = 0;
    EFI_STATUS Status = EnsureDirectory(Path);
    Walk[1] = Kept;
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The last component usually has no backslash after it, so the loop has not handled it yet.
  return EnsureDirectory(Path);
}

} // namespace

SHELL_STATUS EFIAPI MkDirCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"mkdir", EMPTY_CHECK_LIST, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  if (GetPositionalArg(Package, 1) == NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"mkdir");
    Result = SHELL_INVALID_PARAMETER;
  }
  // An existing name is reported and the next argument is tried, whereas a failed creation ends
  // the loop.
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Arg = GetPositionalArg(Package, Position);
    if (Arg == NULL) {
      break;
    }
    SHELL_FILE_HANDLE Existing = nullptr;
    // Opening without the create mode succeeds if the name already exists.
    if (!EFI_ERROR(OpenShellFile(Arg, &Existing, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      CloseShellFile(&Existing);
      LEVEL2_PRINT(STR_MKDIR_ALREADY, Arg);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // PathNormalize and CreateAlongPath write into the text, while Arg is still needed unchanged
    // for the message.
    CHAR16 *Path = Level2CopyText(Arg);
    if (Path == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    PathNormalize(Path);
    Status = CreateAlongPath(Path);
    PoolFree(Path);
    // Parents created before the failure are left in place.
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_MKDIR_CREATEFAIL, Arg);
      Result = SHELL_ACCESS_DENIED;
      break;
    }
  }
  FreeParsedLine(Package);
  return Result;
}
