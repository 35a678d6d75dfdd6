// Redirection of a command line's standard files and of the system table's consoles.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// The system table's console fields as they were before a redirection.
typedef struct {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StandardErrorHandle;
} SAVED_CONSOLES;

// Applies the redirection operators of CommandLine (cut at its first operator). Always
// paired with RestoreRedirection on the same arguments, also after a failure.
EFI_STATUS EFIAPI SetupRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *CommandLine,
                                   SHELL_FILE_HANDLE *OldStdIn, SHELL_FILE_HANDLE *OldStdOut,
                                   SHELL_FILE_HANDLE *OldStdErr, SAVED_CONSOLES *SavedConsoles);
EFI_STATUS EFIAPI RestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, SHELL_FILE_HANDLE *OldStdIn,
                                     SHELL_FILE_HANDLE *OldStdOut, SHELL_FILE_HANDLE *OldStdErr,
                                     SAVED_CONSOLES *SavedConsoles);

// Blanks every character between unescaped double quotes (the quotes stay).
VOID EFIAPI BlankQuotedText(CHAR16 *Text);
// The name a target text starts with, cut in place; NULL when there is none.
CHAR16 *EFIAPI TrimTargetName(CHAR16 *Target);
// As TrimTargetName, also taking the name out of a %name% form.
CHAR16 *EFIAPI TrimVariableTarget(CHAR16 *Target);
// EFI_SUCCESS when the named file begins with the UCS-2 byte-order mark, EFI_BUFFER_TOO_SMALL
// when it does not; the open status when it cannot be read.
EFI_STATUS EFIAPI FileStartsWithBom(const CHAR16 *FileName);
EFI_STATUS EFIAPI WriteBom(SHELL_FILE_HANDLE Handle);
VOID EFIAPI RefreshSystemTableCrc(VOID);

// Notes Status, a failed write to Handle, when Handle is the standard output or error that
// the running line redirected into a file or variable and nothing failed before.
VOID EFIAPI NoteFailedOutputWrite(SHELL_FILE_HANDLE Handle, EFI_STATUS Status);
// Makes Status the noted failure and returns the one noted before.
EFI_STATUS EFIAPI SwapFailedOutputWrite(EFI_STATUS Status);
