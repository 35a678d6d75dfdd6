// Level3 library frame: the string package, the registration of the nine commands and
// the cat alias, and the parsing step every handler shares.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gShellLevel3HiiHandle = nullptr;

namespace {

BOOLEAN mBreakSeen = FALSE;

constexpr EFI_GUID mShellLevel3HiiGuid = {0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// Commands of this library run from level 3 on.
constexpr UINT32 LEVEL3_SUPPORT_LEVEL = 3;

constexpr SHELL_COMMAND_ROW mLevel3Commands[] = {
    {u"type", TypeCommandMain, STR_GET_HELP_TYPE},    {u"touch", TouchCommandMain, STR_GET_HELP_TOUCH},
    {u"ver", VerCommandMain, STR_GET_HELP_VER},       {u"alias", AliasCommandMain, STR_GET_HELP_ALIAS},
    {u"cls", ClsCommandMain, STR_GET_HELP_CLS},       {u"echo", EchoCommandMain, STR_GET_HELP_ECHO, FALSE},
    {u"pause", PauseCommandMain, STR_GET_HELP_PAUSE}, {u"getmtc", GetMtcCommandMain, STR_GET_HELP_GETMTC},
    {u"help", HelpCommandMain, STR_GET_HELP_HELP},
};

} // namespace

const CHAR16 *EFIAPI Level3ManFileName(VOID)
{
  return u"ShellCommands";
}

EFI_STATUS EFIAPI Level3LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gShellLevel3HiiHandle = nullptr;
  if (PcdShellSupportLevel < LEVEL3_SUPPORT_LEVEL) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status =
      OpenCommandLibrary(mShellLevel3HiiGuid, UefiShellLevel3CommandsLibStrings, mLevel3Commands,
                         {Level3ManFileName, LEVEL3_SUPPORT_LEVEL, u"", nullptr, TRUE}, &gShellLevel3HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RegisterAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level3LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  CloseCommandLibrary(&gShellLevel3HiiHandle);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI Level3ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, BOOLEAN AlwaysAllowNumbers,
                               LIST_LINK **Package, SHELL_STATUS *Result)
{
  if (!ParseCommandArguments(CommandName, CheckList, AlwaysAllowNumbers,
                             {gShellLevel3HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS}, Package, nullptr, Result)) {
    // Only an unrecognised flag is expected to fail a parse.
    if (*Result != SHELL_INVALID_PARAMETER) {
      ASSERT(FALSE);
    }
    return FALSE;
  }
  // The shell turns -? into a help request before any handler runs.
  if (GetFlagPresent(*Package, u"-?")) {
    ASSERT(FALSE);
  }
  return TRUE;
}

VOID EFIAPI Level3ForgetBreak(VOID)
{
  mBreakSeen = FALSE;
}

BOOLEAN EFIAPI Level3BreakSeen(VOID)
{
  if (!mBreakSeen && IsBreakRequested()) {
    mBreakSeen = TRUE;
  }
  return mBreakSeen;
}
