// The shell-parameters protocol on the shell's image: its installation, the command-line
// tokenizer, the argument vector swapped around each command, and the redirection of the
// standard files and the system table's consoles.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// What the first word of a command line names.
typedef enum {
  CommandKindInternal = 0,
  CommandKindScript = 1,
  CommandKindApplication = 2,
  CommandKindDriveChange = 3,
  CommandKindUnrecognised = 4,
} COMMAND_KIND;

// The system table's console fields as they were before a redirection.
typedef struct {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StandardErrorHandle;
} SAVED_CONSOLES;

// Installation on the image handle, in place of a parent shell's instance when there is one.
EFI_STATUS EFIAPI InstallParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL **NewShellParameters,
                                            BOOLEAN *RootShellInstance);
EFI_STATUS EFIAPI RemoveParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters);

// Words: blanks separate them, double quotes group, '^' makes the next character literal.
// The blank or terminator that ends the word at String; NULL for an unterminated quote.
CHAR16 *EFIAPI FindEndOfWord(const CHAR16 *String);
// Copies the next word at *Walker into *Buffer (BufferSize bytes) and moves the walker
// past it; *Walker becomes NULL when nothing is left or a quote is unterminated.
EFI_STATUS EFIAPI TakeNextWord(CHAR16 **Walker, CHAR16 **Buffer, UINTN BufferSize, BOOLEAN StripQuotes);
// A pool array of pool words; on a failure the words before it are kept in Argv/Argc.
EFI_STATUS EFIAPI BuildArgv(const CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);
// Saves the protocol's Argv/Argc and installs the words of CommandLine; scripts keep quotes.
EFI_STATUS EFIAPI SwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine, COMMAND_KIND Kind,
                           CHAR16 ***OldArgv, UINTN *OldArgc);
// Frees the current words and puts the saved ones back; the saved copies are cleared.
VOID EFIAPI RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc);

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
