// reconnect: disconnect, then connect, with the same command line.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

namespace {

// Runs the disconnect command and, only if it succeeds, the connect command, passing both the same
// image handle and system table. Its own parse checks the line and finds -r, which reconnects the
// console variables in between.
constexpr PARAM_DEFINITION mReconnectParams[] = {{u"-r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Set before the parse and cleared on both ways out; left set, it would make a later plain connect
// look like part of a reconnect.
BOOLEAN mReconnectRunning = FALSE;

} // namespace

BOOLEAN EFIAPI Driver1ReconnectRunning(VOID)
{
  return mReconnectRunning;
}

EFI_STATUS EFIAPI ReconnectConsoleVariables(VOID)
{
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *Name : Driver1ConsoleVariables) {
    Status = ConnectConsoleVariable(Name);
  }
  return Status;
}

SHELL_STATUS EFIAPI ReconnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mReconnectRunning = TRUE;
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"reconnect", mReconnectParams, &Package, &ParseStatus, &Result)) {
    mReconnectRunning = FALSE;
    return Result;
  }
  Result = DisconnectCommandMain(ImageHandle, SystemTable);
  if (Result == SHELL_SUCCESS) {
    if (GetFlagPresent(Package, u"-r")) {
      ReconnectConsoleVariables();
    }
    Result = ConnectCommandMain(ImageHandle, SystemTable);
  }
  FreeParsedLine(Package);
  mReconnectRunning = FALSE;
  return Result;
}
