// Driver1 library frame: the string package, the registration of the commands, and the
// parsing, handle-number, language and status steps the handlers share.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

// The default has every bit set, so the Driver1 commands are registered unless the setting clears
// their bit.
FIXED_SETTING_DEFAULT(UINT8, PcdShellProfileMask, 0xFF);

// Set by Driver1LibraryInit and null until then. Driver1ParseLine hands it on as the source of
// message strings, so it has to stay open while commands can run.
EFI_HII_HANDLE Driver1HiiHandle = nullptr;

namespace {

constexpr EFI_GUID mDriver1HiiGuid = {0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

constexpr UINT8 DRIVER1_PROFILE_BIT = 0x01;

// Each row joins a command name to its handler and the string id of its help. Init passes the
// whole table on, so a new command needs its row here and its help string in the package.
constexpr SHELL_COMMAND_ROW mDriver1Commands[] = {
    {u"connect", ConnectCommandMain, STR_GET_HELP_CONNECT},
    {u"devices", DevicesCommandMain, STR_GET_HELP_DEVICES},
    {u"openinfo", OpenInfoCommandMain, STR_GET_HELP_OPENINFO},
    {u"disconnect", DisconnectCommandMain, STR_GET_HELP_DISCONNECT},
    {u"reconnect", ReconnectCommandMain, STR_GET_HELP_RECONNECT},
    {u"unload", UnloadCommandMain, STR_GET_HELP_UNLOAD},
    {u"drvdiag", DrvDiagCommandMain, STR_GET_HELP_DRVDIAG},
    {u"dh", DhCommandMain, STR_GET_HELP_DH},
    {u"drivers", DriversCommandMain, STR_GET_HELP_DRIVERS},
    {u"devtree", DevTreeCommandMain, STR_GET_HELP_DEVTREE},
    {u"drvcfg", DrvCfgCommandMain, STR_GET_HELP_DRVCFG},
};

} // namespace

const CHAR16 *EFIAPI Driver1ManFileName(VOID)
{
  return u"Driver1Commands";
}

// With the profile bit clear this succeeds without opening anything, and Driver1HiiHandle stays
// null. Otherwise an error of OpenCommandLibrary is returned unchanged.
EFI_STATUS EFIAPI Driver1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  Driver1HiiHandle = nullptr;
  if ((PcdShellProfileMask & DRIVER1_PROFILE_BIT) == 0) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = OpenCommandLibrary(mDriver1HiiGuid, UefiShellDriver1CommandsLibStrings, mDriver1Commands,
                                               {Driver1ManFileName, 0, u"Driver1", nullptr, TRUE}, &Driver1HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Driver1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Passed by address; after an init that stopped at the profile check the handle is still null
  // here.
  CloseCommandLibrary(&Driver1HiiHandle);
  return EFI_SUCCESS;
}

// Shell access and collation are prepared before the parsing. The return value and the two status
// outputs come unchanged from ParseCommandArguments.
BOOLEAN EFIAPI Driver1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                                EFI_STATUS *ParseStatus, SHELL_STATUS *Result)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  return ParseCommandArguments(CommandName, CheckList, FALSE, {Driver1HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS},
                               Package, ParseStatus, Result);
}

// FALSE means that the text is absent or not a number. A number without a handle still gives TRUE,
// so callers must also test *Handle for null, as OneHandleArgument and HandleArguments do.
BOOLEAN EFIAPI HandleFromArgument(const CHAR16 *Argument, EFI_HANDLE *Handle)
{
  *Handle = nullptr;
  UINT64 Number = 0;
  if (Argument == NULL || EFI_ERROR(StringToUint64(Argument, &Number, TRUE, FALSE))) {
    return FALSE;
  }
  *Handle = IndexToHandle((UINTN)Number);
  return TRUE;
}

SHELL_STATUS EFIAPI OneHandleArgument(const CHAR16 *CommandName, const LIST_LINK *Package, EFI_HANDLE *Handle,
                                      const CHAR16 **Argument)
{
  // Position 0 counts too, so one argument makes a count of 2: a command name alone gives 1 and is
  // too few, a name with two handles gives 3 and is too many.
  const UINTN Count = CountPositionalArgs(Package);
  if (Count > 2) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    DRIVER1_PRINT(STR_GEN_TOO_FEW, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  *Argument = GetPositionalArg(Package, 1);
  if (!HandleFromArgument(*Argument, Handle) || *Handle == NULL) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, CommandName, *Argument);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Absent positions become null and are no error, so a TRUE result does not promise three handles.
// A bad text stops the loop: if position 2 fails, Handles[2] has not been written. Arguments after
// the third are not looked at.
BOOLEAN EFIAPI HandleArguments(const CHAR16 *CommandName, const LIST_LINK *Package, EFI_HANDLE Handles[3])
{
  for (UINTN Position = 1; Position <= 3; Position++) {
    Handles[Position - 1] = nullptr;
    const CHAR16 *Text = GetPositionalArg(Package, Position);
    if (Text == NULL) {
      continue;
    }
    if (!HandleFromArgument(Text, &Handles[Position - 1]) || Handles[Position - 1] == NULL) {
      DRIVER1_PRINT(STR_GEN_INV_HANDLE, CommandName, Text);
      return FALSE;
    }
  }
  return TRUE;
}

// TRUE with a null *Language means that no -l was given, so callers must allow for null. Otherwise
// the string comes from the pool and belongs to the caller.
BOOLEAN EFIAPI LanguageFromPackage(const CHAR16 *CommandName, const LIST_LINK *Package, CHAR8 **Language)
{
  *Language = nullptr;
  if (!GetFlagPresent(Package, u"-l")) {
    return TRUE;
  }
  const CHAR16 *Value = GetFlagValue(Package, u"-l");
  if (Value == NULL) {
    DRIVER1_PRINT(STR_GEN_NO_VALUE, CommandName, u"-l");
    return FALSE;
  }
  // One byte for each character and one for the end, so en-US takes 6. The loop below does not
  // write a terminator; the zeroed allocation provides it.
  const UINTN Size = StrLen(Value) + 1;
  *Language = (CHAR8 *)PoolAllocZeroed(Size);
  if (*Language == NULL) {
    DRIVER1_PRINT(STR_GEN_OUT_MEM, CommandName);
    return FALSE;
  }
  // Characters beyond ASCII cannot name a language: they are narrowed as the rest.
  for (UINTN Index = 0; Value[Index] != 0; Index++) {
    (*Language)[Index] = (CHAR8)Value[Index];
  }
  return TRUE;
}

BOOLEAN EFIAPI HandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol)
{
  if (Handle == NULL) {
    return FALSE;
  }
  // The test attribute only asks whether the protocol is there: no interface is returned and no
  // open is recorded, so there is nothing to close.
  return !EFI_ERROR(
      gBS->OpenProtocol(Handle, Protocol, nullptr, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Only two errors keep their own shell status; the rest, such as EFI_UNSUPPORTED or
// EFI_DEVICE_ERROR, become SHELL_NOT_FOUND. Warnings are not errors for EFI_ERROR and count as
// success.
SHELL_STATUS EFIAPI ShellStatusOfDriverCall(EFI_STATUS Status)
{
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_NOT_FOUND;
}
