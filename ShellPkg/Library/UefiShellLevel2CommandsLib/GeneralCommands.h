// Routines of set, load and parse that their tests reach.
#pragma once

#include "UefiShellLevel2CommandsLib.h"

SHELL_STATUS EFIAPI ListEnvironmentVariables(VOID);
// With Connect TRUE, a successful start is followed by LoadConnectAll, whose status is then
// returned. A FileName that gives no device path yields EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI LoadAndStartDriver(const CHAR16 *FileName, BOOLEAN Connect);
EFI_STATUS EFIAPI LoadConnectAll(VOID);
BOOLEAN EFIAPI HasPipedInput(VOID);
CHAR16 *EFIAPI StripParseEscapes(const CHAR16 *Field);
SHELL_STATUS EFIAPI ScanSfoTable(const CHAR16 *FileName, const CHAR16 *TableName, UINTN ColumnIndex,
                                 UINTN TableInstance, UINTN CommandInstance, BOOLEAN FromStdIn);
