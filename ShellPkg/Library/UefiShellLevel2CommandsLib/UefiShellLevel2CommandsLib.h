// The Level2 command library: file-system commands and the routines they share.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

#include "UefiShellLevel2CommandsLibStrDefs.h"

// Bytes moved by one read or write of a file copy.
inline constexpr UINTN kFileOperationBufferSize = 4096;

// The Level2 string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE gShellLevel2HiiHandle;

// Library constructor and destructor, run by the image's lists.
EFI_STATUS EFIAPI Level2LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Level2LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Level2ManFileName(VOID);

// Shifts Time from its own zone to LocalTimeZone (minutes, local time = UTC - zone).
VOID ConvertToLocalZoneTime(EFI_TIME *Time, INT16 LocalTimeZone);

// Command handlers.
SHELL_STATUS EFIAPI LsCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CpCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkDirCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AttribCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MapCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DateCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeZoneCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Parses the running command's line for CommandName: TRUE with *Package on success.
// FALSE when the command ends here: *Result is SHELL_INVALID_PARAMETER after a reported
// problem (an unknown flag, a missing value), OtherFailure after any other parse failure.
BOOLEAN EFIAPI ParseLevel2CommandLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList,
                                      BOOLEAN AlwaysAllowNumbers, SHELL_STATUS OtherFailure, LIST_LINK **Package,
                                      SHELL_STATUS *Result);

// Shared path routines.
CHAR16 *EFIAPI BuildFullPathName(const CHAR16 *Path);
EFI_STATUS EFIAPI EnsureParentDirectories(const CHAR16 *Path);
INTN EFIAPI CompareFirstCharsNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count);
EFI_STATUS EFIAPI DuplicateWithoutQuotes(const CHAR16 *Source, CHAR16 **Result);

// Shared by cp and mv: one file or one directory tree.
SHELL_STATUS EFIAPI CopyOneFile(const CHAR16 *Source, const CHAR16 *Dest, VOID **Response, BOOLEAN Silent,
                                const CHAR16 *CommandName);
// Shared by rm and mv: one entry and, for a directory, everything under it.
SHELL_STATUS EFIAPI DeleteRecursively(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);

// Small helpers of the command modules.
// Prints a Level2 message at the cursor.
#define LEVEL2_PRINT(Id, ...) PrintHiiMessage(-1, -1, nullptr, (Id), gShellLevel2HiiHandle, ##__VA_ARGS__)
// Prints a Level2 message at column 0 of the cursor's row.
#define LEVEL2_PRINT_AT_LINE_START(Id, ...)                                                                            \
  PrintHiiMessage(Level2CursorRow() < 0 ? -1 : 0, Level2CursorRow(), nullptr, (Id), gShellLevel2HiiHandle,             \
                  ##__VA_ARGS__)
INT32 EFIAPI Level2CursorRow(VOID);
// A new pool copy of Text; NULL when Text is NULL or pool is exhausted.
CHAR16 *EFIAPI Level2CopyText(const CHAR16 *Text);
// A new pool string of First, exactly one '\' and Second.
CHAR16 *EFIAPI Level2JoinPath(const CHAR16 *First, const CHAR16 *Second);
// The first ':' of Text, or NULL.
const CHAR16 *EFIAPI Level2FindColon(const CHAR16 *Text);
// The last characters of Name equal Suffix without regard to ASCII case.
BOOLEAN EFIAPI Level2EndsWithNoCase(const CHAR16 *Name, const CHAR16 *Suffix);
BOOLEAN EFIAPI Level2IsDotEntry(const CHAR16 *FileName);
// A new pool copy of Path with its mapping name replaced by the first name of that
// mapping's device, so that paths through two names of one volume compare equal; Path as
// given when it has no mapping or the mapping names no device; NULL when pool runs out.
CHAR16 *EFIAPI Level2PathOnFirstMapping(const CHAR16 *Path);
// Expands Arg onto *List with OpenMode; TRUE when it matched something, also a file that
// could not be opened so (a read-only one: its node carries the failed open's status).
BOOLEAN EFIAPI Level2ExpandPattern(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List);
