// The shell-parameters protocol on the shell's image: its installation and the argument
// vector swapped around each command.
#pragma once

#include "Shell.h"

// What the first word of a command line names.
typedef enum {
  CommandKindInternal = 0,
  CommandKindScript = 1,
  CommandKindApplication = 2,
  CommandKindDriveChange = 3,
  CommandKindUnrecognised = 4,
} COMMAND_KIND;

// Installation on the image handle, in place of a parent shell's instance when there is one.
EFI_STATUS EFIAPI InstallParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL **NewShellParameters,
                                            BOOLEAN *RootShellInstance);
EFI_STATUS EFIAPI RemoveParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters);

// Saves the protocol's Argv/Argc and installs the words of CommandLine; scripts keep quotes.
EFI_STATUS EFIAPI SwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine, COMMAND_KIND Kind,
                           CHAR16 ***OldArgv, UINTN *OldArgc);
// Frees the current words and puts the saved ones back; the saved copies are cleared.
VOID EFIAPI RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc);
