// Command-line processing: comments, alias and variable expansion, help requests, pipes,
// classification of the first word and dispatch with redirection; the "lasterror" result.
#pragma once

#include "Shell.h"
#include "ShellParametersProtocol.h"
#include "ShellWords.h"

// Characters the command line treats specially besides those of its words.
inline constexpr CHAR16 COMMAND_LINE_COMMENT = u'#';
inline constexpr CHAR16 COMMAND_LINE_PIPE = u'|';

// Text steps.
CHAR16 *EFIAPI FindNextUnescaped(const CHAR16 *Source, const CHAR16 *Text, BOOLEAN SkipEscaped);
CHAR16 *EFIAPI FindFirstOf(const CHAR16 *String, const CHAR16 *Set, CHAR16 Escape);
BOOLEAN EFIAPI IsValidVariableName(const CHAR16 *OpeningPercent, const CHAR16 *ClosingPercent);
// Ends the line at its first '#' not preceded by '^'.
VOID EFIAPI CutLineComment(CHAR16 *Line);
EFI_STATUS EFIAPI StripUnsetVariables(CHAR16 *Line);
CHAR16 *EFIAPI ReplaceVariables(const CHAR16 *Line);
EFI_STATUS EFIAPI ExpandVariablesInPlace(CHAR16 **CmdLine);
EFI_STATUS EFIAPI ResolveAlias(CHAR16 **Word);
EFI_STATUS EFIAPI ExpandAliasOfFirstWord(CHAR16 **CmdLine);
// The '|' that separates the first two pipe stages: the first one neither escaped nor
// between double quotes; NULL for a line without one.
CHAR16 *EFIAPI FindPipeSeparator(const CHAR16 *Line);
BOOLEAN EFIAPI HasUnescapedPipe(const CHAR16 *Line);
BOOLEAN EFIAPI IsScriptFlowCommand(const CHAR16 *Word);

// Running lines.
EFI_STATUS EFIAPI RunCommandLine(CHAR16 *CmdLine, UINT64 *CommandStatus);
EFI_STATUS EFIAPI ExpandCommandLine(CHAR16 **CmdLine);
EFI_STATUS EFIAPI RewriteHelpRequest(CHAR16 **CmdLine);
EFI_STATUS EFIAPI RunPipedLine(CHAR16 *Line);
EFI_STATUS EFIAPI VerifyPipeStages(CHAR16 *Line);
EFI_STATUS EFIAPI CheckPipeStage(CHAR16 *Line);
EFI_STATUS EFIAPI RunPipeStages(CHAR16 *Line, SHELL_FILE_HANDLE Input, SHELL_FILE_HANDLE Output);
COMMAND_KIND EFIAPI ClassifyCommandWord(const CHAR16 *Word);
EFI_STATUS EFIAPI ChangeDrive(const CHAR16 *Word);
EFI_STATUS EFIAPI RunWithRedirection(COMMAND_KIND Kind, CHAR16 *CmdLine, CHAR16 *FirstWord,
                                     EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, UINT64 *CommandStatus);
EFI_STATUS EFIAPI RunClassifiedCommand(COMMAND_KIND Kind, CHAR16 *CmdLine, CHAR16 *FirstWord,
                                       EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, UINT64 *CommandStatus);
EFI_STATUS EFIAPI RunInternalCommand(CHAR16 *CmdLine, CHAR16 *FirstWord, EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                     UINT64 *CommandStatus);
EFI_STATUS EFIAPI SetLastErrorVariable(UINT32 Code);
