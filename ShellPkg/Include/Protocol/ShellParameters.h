// Shell parameters protocol: an image's argument vector and standard file handles.
#pragma once

#include <Protocol/Shell.h>

#define EFI_SHELL_PARAMETERS_PROTOCOL_GUID                                                                             \
  {                                                                                                                    \
    0x752F3136, 0x4E16, 0x4FDC,                                                                                        \
    {                                                                                                                  \
      0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA                                                                   \
    }                                                                                                                  \
  }

typedef struct {
  CHAR16 **Argv;
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
} EFI_SHELL_PARAMETERS_PROTOCOL;

inline constexpr EFI_GUID gEfiShellParametersProtocolGuid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
