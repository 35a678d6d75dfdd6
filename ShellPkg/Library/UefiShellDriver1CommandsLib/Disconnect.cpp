// disconnect: unbinds drivers from one controller, or every driver from every handle.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverBinding.h>

namespace {

// Undoes driver bindings through the boot service, either for the whole system or for one
// controller named by handle numbers. The "-r" flag chooses between the two before the other
// arguments are checked. The system-wide way also reconnects the consoles unless told not to.
constexpr PARAM_DEFINITION mDisconnectParams[] = {
    {u"-r", PARAM_KIND_FLAG}, {u"-nc", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

SHELL_STATUS DisconnectAll(const LIST_LINK *Package)
{
  if (CountPositionalArgs(Package) > 1) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  DisconnectEverything();
  // The sweep takes the console drivers down as well, so the console variables are connected again
  // unless "-nc" asks for them to stay disconnected.
  if (!GetFlagPresent(Package, u"-nc")) {
    for (const CHAR16 *Name : Driver1ConsoleVariables) {
      ConnectConsoleVariable(Name);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DisconnectOne(const LIST_LINK *Package)
{
  const UINTN Count = CountPositionalArgs(Package);
  // "-nc" has a meaning only together with "-r", so here it is refused like a missing device. The
  // count includes the command name, so 2 means a device alone and 4 adds driver and child.
  if (GetFlagPresent(Package, u"-nc") || Count < 2) {
    DRIVER1_PRINT(STR_GEN_TOO_FEW, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  // Device, driver and child.
  EFI_HANDLE Handles[3] = {};
  // Positions start at 1 and slots at 0. Omitted arguments leave null slots, which
  // DisconnectController takes as no restriction to one driver or child.
  for (UINTN Position = 1; Position < Count; Position++) {
    const CHAR16 *Text = GetPositionalArg(Package, Position);
    if (!HandleFromArgument(Text, &Handles[Position - 1]) || Handles[Position - 1] == NULL) {
      DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"disconnect", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != NULL && !HandleHasProtocol(Handles[1], &gEfiDriverBindingProtocolGuid)) {
    DRIVER1_PRINT(STR_GEN_HANDLE_NOT, u"disconnect", HandleToIndex(Handles[1]), u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // The numbers are taken first: a child the disconnect destroys has none afterwards.
  const UINTN Numbers[3] = {HandleToIndex(Handles[0]), HandleToIndex(Handles[1]), HandleToIndex(Handles[2])};
  EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  DRIVER1_PRINT(STR_3P_RESULT, u"Disconnect", Numbers[0], Numbers[1], Numbers[2], Status);
  return ShellStatusOfDriverCall(Status);
}

} // namespace

EFI_STATUS EFIAPI DisconnectEverything(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The handle list is a snapshot, and an earlier disconnect may have destroyed a later entry.
    // The status is ignored so that one failure does not stop the sweep.
    gBS->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  PoolFree(Handles);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI DisconnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"disconnect", mDisconnectParams, &Package, &ParseStatus, &Result)) {
    // A failed parse must not look like success, so a result left at SHELL_SUCCESS is turned into
    // an error.
    return Result == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Result;
  }
  Result = GetFlagPresent(Package, u"-r") ? DisconnectAll(Package) : DisconnectOne(Package);
  FreeParsedLine(Package);
  return Result;
}
