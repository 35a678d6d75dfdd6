// The Level3 command library: console commands (cls, alias, echo, pause, getmtc, ver)
// and help, type and touch, registered with the command framework by the library's
// constructor together with their string package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Handle of the Level3 string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE gShellLevel3HiiHandle;

EFI_STATUS EFIAPI Level3LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Level3LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Level3ManFileName(VOID);

SHELL_STATUS EFIAPI TypeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetMtcCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HelpCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Parses the running command's line against CheckList. An unrecognised flag is reported
// with bad-flag and gives FALSE with *Result SHELL_INVALID_PARAMETER; any other parse
// failure asserts and gives FALSE with SHELL_SUCCESS. TRUE: *Package is the caller's.
BOOLEAN EFIAPI Level3ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, BOOLEAN AlwaysAllowNumbers,
                               LIST_LINK **Package, SHELL_STATUS *Result);

// Ctrl-C during a command: checking the break event clears it, so a command that polls
// it more than once keeps what it saw.
VOID EFIAPI Level3ForgetBreak(VOID);
BOOLEAN EFIAPI Level3BreakSeen(VOID);

// Alias.
SHELL_STATUS EFIAPI ShowOneAlias(const CHAR16 *Alias);
SHELL_STATUS EFIAPI ShowEveryAlias(VOID);
SHELL_STATUS EFIAPI StoreAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

// Help.
EFI_STATUS EFIAPI InsertNameSorted(CHAR16 **Buffer, UINTN *Size, const CHAR16 *Name);
EFI_STATUS EFIAPI CollectCommandNames(CHAR16 **Buffer, UINTN *Size, const LIST_LINK *CommandList);
EFI_STATUS EFIAPI CollectDynamicCommandNames(CHAR16 **Buffer, UINTN *Size);
EFI_STATUS EFIAPI ShowDynamicCommandHelp(const CHAR16 *Pattern, const CHAR16 *Sections, BOOLEAN Brief);

// Type and touch.
EFI_STATUS EFIAPI PrintFileContents(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Unicode);
EFI_STATUS EFIAPI StampFileTime(SHELL_FILE_HANDLE Handle);
EFI_STATUS EFIAPI StampTree(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recursive);
