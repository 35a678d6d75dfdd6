// set: lists, shows, sets and deletes shell environment variables.
#include "GeneralCommands.h"

namespace {

// The variable to delete is the value of -d, not a positional argument, so in "set -d Name" the
// first positional slot stays empty. SetCommandMain relies on this to tell a deletion from a
// store.
constexpr PARAM_DEFINITION mSetParams[] = {
    {u"-d", PARAM_KIND_VALUE}, {u"-v", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// A -d with nothing after it arrives here as a present flag with a null value, and is refused
// before the environment is touched.
SHELL_STATUS DeleteVariable(const LIST_LINK *Package)
{
  const CHAR16 *Name = GetFlagValue(Package, u"-d");
  if (Name == NULL) {
    LEVEL2_PRINT(STR_SET_NO_VALUE, u"set", u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(SetShellEnvValue(Name, u"", GetFlagPresent(Package, u"-v")))) {
    LEVEL2_PRINT(STR_SET_ERROR_DELETE, u"set", Name);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// An unknown name is reported, yet the command still ends with SHELL_SUCCESS.
SHELL_STATUS ShowVariable(const CHAR16 *Name)
{
  const CHAR16 *Value = GetShellEnvValue(Name);
  if (Value == NULL) {
    LEVEL2_PRINT(STR_SET_NF, u"set", Name);
  } else {
    LEVEL2_PRINT(STR_SET_DISP, Name, Value);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS StoreVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
{
  EFI_STATUS Status = SetShellEnvValue(Name, Value, Volatile);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STR_SET_ERROR_SET, u"set", Name);
    // An EFI error code is a small number with the top bit set; clearing that bit leaves the shell
    // status of the same number. EFI_OUT_OF_RESOURCES, for one, is the top bit plus 9 and becomes
    // SHELL_OUT_OF_RESOURCES, 9.
    return static_cast<SHELL_STATUS>(Status & ~MAX_BIT);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI ListEnvironmentVariables(VOID)
{
  const CHAR16 *Names = mShellProtocol->GetEnv(nullptr);
  if (Names == NULL) {
    return SHELL_SUCCESS;
  }
  // The names lie one after another, each with its own terminator, and an empty name ends the
  // list. For "ab", "c" the steps go from offset 0 to 3 to 5, where the closing null stops the
  // loop.
  for (const CHAR16 *Name = Names; *Name != CHAR_NULL; Name += StrLen(Name) + 1) {
    LEVEL2_PRINT(STR_SET_DISP, Name, mShellProtocol->GetEnv(Name));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI SetCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"set", mSetParams, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *Name = GetPositionalArg(Package, 1);
  const CHAR16 *Value = GetPositionalArg(Package, 2);
  const BOOLEAN Delete = GetFlagPresent(Package, u"-d");
  // This test must come first: in "set -d a b" the b is a positional name, and the deletion of a
  // must not start.
  if (GetPositionalArg(Package, 3) != NULL || (Name != NULL && Delete)) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"set");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Delete) {
    Result = DeleteVariable(Package);
  } else if (Name == NULL) {
    Result = ListEnvironmentVariables();
  } else if (Value != NULL) {
    Result = StoreVariable(Name, Value, GetFlagPresent(Package, u"-v"));
  } else {
    Result = ShowVariable(Name);
  }
  // The branches set Result instead of returning, so the parsed line is released once whichever
  // was taken.
  FreeParsedLine(Package);
  return Result;
}
