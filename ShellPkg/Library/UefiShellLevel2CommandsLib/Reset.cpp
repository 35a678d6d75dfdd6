// reset: restarts or shuts down the machine, optionally asking the firmware to stop in
// its user interface at the next boot.
#include "GeneralCommands.h"

#include <Guid/GlobalVariable.h>

namespace {

// Parses the command line, settles on one reset type and passes it with optional text to the
// runtime services' ResetSystem. Conflicting flags are turned down before anything is changed.
// With -fwui the request is first stored in a firmware variable, and a failure there ends the
// command without a reset.
constexpr PARAM_DEFINITION mResetParams[] = {{u"-w", PARAM_KIND_VALUE},
                                             {u"-s", PARAM_KIND_VALUE},
                                             {u"-c", PARAM_KIND_VALUE},
                                             {u"-fwui", PARAM_KIND_FLAG},
                                             {nullptr, PARAM_KIND_END}};

constexpr UINT64 OS_INDICATION_BOOT_TO_FW_UI = 0x1;
// Non-volatile, so that the request outlives the reset that follows it.
constexpr UINT32 OS_INDICATIONS_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Asks for the firmware's user interface at the next boot when it is offered.
SHELL_STATUS RequestFirmwareUi(VOID)
{
  UINT64 Supported = 0;
  UINTN Size = sizeof(Supported);
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"), &gEfiGlobalVariableGuid, nullptr,
                                 &Size, &Supported))) {
    return SHELL_UNSUPPORTED;
  }
  if ((Supported & OS_INDICATION_BOOT_TO_FW_UI) == 0) {
    // Firmware that reports its features but lacks this one is no error: nothing is written and
    // the reset goes ahead.
    return SHELL_SUCCESS;
  }
  UINT64 Indications = 0;
  // GetVariable writes the size it found back into Size, so it is set again before the second
  // read.
  Size = sizeof(Indications);
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid, nullptr, &Size,
                                 &Indications))) {
    Indications = 0;
  }
  // Other bits already requested are kept: 0x4 becomes 0x5.
  Indications |= OS_INDICATION_BOOT_TO_FW_UI;
  if (EFI_ERROR(gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid,
                                 OS_INDICATIONS_ATTRIBUTES, sizeof(Indications), &Indications))) {
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

UINTN TextSize(const CHAR16 *Text)
{
  // Size in bytes with the terminator: "ab" gives 6, and no text gives 0.
  return Text == NULL ? 0 : StrSize(Text);
}

} // namespace

SHELL_STATUS EFIAPI ResetCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"reset", mResetParams, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const BOOLEAN Warm = GetFlagPresent(Package, u"-w");
  const BOOLEAN Shutdown = GetFlagPresent(Package, u"-s");
  const BOOLEAN Cold = GetFlagPresent(Package, u"-c");
  if (CountPositionalArgs(Package) > 1 || (Warm && (Shutdown || Cold)) || (Shutdown && Cold)) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"reset");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (GetFlagPresent(Package, u"-fwui")) {
    Result = RequestFirmwareUi();
    if (Result != SHELL_SUCCESS) {
      FreeParsedLine(Package);
      return Result;
    }
  }
  // Without -w or -s the reset is cold, so -c only adds its text.
  EFI_RESET_TYPE Type = EfiResetCold;
  const CHAR16 *Text = GetFlagValue(Package, u"-c");
  if (Warm) {
    Type = EfiResetWarm;
    Text = GetFlagValue(Package, u"-w");
  } else if (Shutdown) {
    Type = EfiResetShutdown;
    Text = GetFlagValue(Package, u"-s");
    if (IsDebugCodeEnabled()) {
      LEVEL2_PRINT(STR_RESET_DEBUG, Text, TextSize(Text));
    }
  }
  // ResetSystem does not come back when it works; the lines below run only if it returns.
  gRT->ResetSystem(Type, EFI_SUCCESS, TextSize(Text), const_cast<CHAR16 *>(Text));
  FreeParsedLine(Package);
  return SHELL_SUCCESS;
}
