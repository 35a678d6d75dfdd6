// Shell dynamic command protocol: a command that another image provides to the shell.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
// gEfiShellDynamicCommandProtocolGuid is defined with the shell's other known GUIDs.
#include <Guid/ShellGuidNames.h>

#define EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID                                                                        \
  {                                                                                                                    \
    0x3C7200E9, 0x005F, 0x4EA4,                                                                                        \
    {                                                                                                                  \
      0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

typedef SHELL_STATUS(EFIAPI *SHELL_COMMAND_HANDLER)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                    EFI_SYSTEM_TABLE *SystemTable,
                                                    EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                    EFI_SHELL_PROTOCOL *Shell);
// A new pool string of the command's help in Language, or NULL.
typedef CHAR16 *(EFIAPI *SHELL_COMMAND_GETHELP)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, const CHAR8 *Language);

struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  const CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
