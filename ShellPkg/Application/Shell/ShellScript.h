// The script interpreter: a ".nsh" file read into a line list on the command framework's
// script stack, each line run through the command-line processing after %0-%9 are
// replaced by the script's arguments.
#pragma once

#include "Shell.h"

// Work buffers of the interpreter, in characters: a stored line is cut to one less.
inline constexpr UINTN SCRIPT_LINE_CHARACTERS = 8000;
// Scripts running scripts: each level takes about 1 KiB of stack, so 64 levels stay well
// within a board's shell stack. A script started deeper is not run.
inline constexpr UINTN SCRIPT_NESTING_LIMIT = 64;

EFI_STATUS EFIAPI RunScriptByName(CHAR16 *ScriptPath, SHELL_FILE_HANDLE Handle, CHAR16 *CmdLine,
                                  EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters);
EFI_STATUS EFIAPI RunScriptFile(SHELL_FILE_HANDLE Handle, const CHAR16 *ScriptName);

// The steps of one line, in place in a work buffer of SCRIPT_LINE_CHARACTERS.
// Cuts the line at its first '#' not preceded by '^', and turns "^:" into ":". TRUE when
// the line's first character after blanks was such an escaped ':' (the line is then no
// label).
BOOLEAN EFIAPI CutScriptComment(CHAR16 *Line);
// Replaces %0-%9 by the script's arguments (an empty slot by nothing) and every %1-%9
// left by an empty quoted word. Line holds the result; Work is the second buffer.
EFI_STATUS EFIAPI ReplaceScriptArguments(CHAR16 *Line, CHAR16 *Work, const SCRIPT_RECORD *Script);
