// The Driver1 command library: commands that bind and unbind drivers and show the
// handle database, its devices, drivers and open records, unload images, run driver
// diagnostics and configure drivers. The constructor registers them with their string package.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/FixedSettings.h>
#include <Library/ShellLib.h>
#include <Protocol/HiiDatabase.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Bit 0 enables the Driver1 commands.
FIXED_SETTING(UINT8, PcdShellProfileMask);

// Handle of the Driver1 string package list; NULL until the constructor adds it.
extern EFI_HII_HANDLE Driver1HiiHandle;

#define DRIVER1_PRINT(Id, ...) PrintHiiMessage(-1, -1, nullptr, (Id), Driver1HiiHandle, ##__VA_ARGS__)

EFI_STATUS EFIAPI Driver1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Driver1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI Driver1ManFileName(VOID);

SHELL_STATUS EFIAPI ConnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpenInfoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvDiagCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevTreeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvCfgCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The handler frame: binds the shell library and parses the running command's line. An
// unrecognised flag prints the unknown-flag message and gives FALSE with
// SHELL_INVALID_PARAMETER; any other failure gives FALSE with *ParseStatus set and
// *Result SHELL_SUCCESS for the caller to change. TRUE: *Package is the caller's.
BOOLEAN EFIAPI Driver1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                                EFI_STATUS *ParseStatus, SHELL_STATUS *Result);
// A handle argument: the hexadecimal shell handle number it names. FALSE when the text
// is no number; *Handle is NULL when the number names no handle.
BOOLEAN EFIAPI HandleFromArgument(const CHAR16 *Argument, EFI_HANDLE *Handle);
// The one handle argument of a command that takes exactly one: SHELL_SUCCESS with
// *Handle and its text *Argument, or SHELL_INVALID_PARAMETER after the message for too
// many, too few or a text that names no handle.
SHELL_STATUS EFIAPI OneHandleArgument(const CHAR16 *CommandName, const LIST_LINK *Package, EFI_HANDLE *Handle,
                                      const CHAR16 **Argument);
// The handle arguments 1 to 3 (NULL where absent); FALSE after the message for one that
// names no handle, so that a typo never widens a request to every handle.
BOOLEAN EFIAPI HandleArguments(const CHAR16 *CommandName, const LIST_LINK *Package, EFI_HANDLE Handles[3]);
// The "-l" option: *Language a pool ASCII copy of its value, NULL without "-l". A "-l"
// without value prints the missing-argument message and gives FALSE.
BOOLEAN EFIAPI LanguageFromPackage(const CHAR16 *CommandName, const LIST_LINK *Package, CHAR8 **Language);
// TRUE when the handle carries the protocol (an open that only tests).
BOOLEAN EFIAPI HandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
// Unload, disconnect and drvdiag results of a boot-service status.
SHELL_STATUS EFIAPI ShellStatusOfDriverCall(EFI_STATUS Status);

// connect, disconnect, reconnect.
EFI_STATUS EFIAPI ConnectConsoleVariable(const CHAR16 *Name);
EFI_STATUS EFIAPI ConnectAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_STATUS EFIAPI ConnectAllRootBridges(VOID);
EFI_STATUS EFIAPI ConnectHandles(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                                 BOOLEAN AlwaysOutput);
EFI_STATUS EFIAPI ConnectWithBindingCheck(EFI_HANDLE First, EFI_HANDLE Second, BOOLEAN Recursive, BOOLEAN Output);
EFI_STATUS EFIAPI DisconnectEverything(VOID);
EFI_STATUS EFIAPI ReconnectConsoleVariables(VOID);
// The six console variables in the order they are connected.
extern const CHAR16 *const Driver1ConsoleVariables[6];
// TRUE while reconnect runs: connect then accepts three handles.
BOOLEAN EFIAPI Driver1ReconnectRunning(VOID);

// devices, openinfo, unload, devtree.
EFI_STATUS EFIAPI GatherDeviceFacts(EFI_HANDLE Handle, CHAR16 *Type, BOOLEAN *Configuration, BOOLEAN *Diagnostics,
                                    UINTN *ParentCount, UINTN *DriverCount, UINTN *ChildCount, CHAR16 **Name,
                                    const CHAR8 *Language);
EFI_STATUS EFIAPI ShowOpenRecords(EFI_HANDLE Handle);
EFI_STATUS EFIAPI ShowLoadedImageInfo(EFI_HANDLE Handle);
SHELL_STATUS EFIAPI ShowDeviceSubtree(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN DevicePaths, UINTN Indent,
                                      const CHAR16 *LineTemplate);
// The attribute name of an open record, nine characters.
const CHAR16 *EFIAPI OpenAttributeName(UINT32 Attributes);

// drivers, drvdiag.
EFI_STATUS EFIAPI RunDiagnostics(UINT32 Mode, const CHAR8 *Language, BOOLEAN Children, EFI_HANDLE Driver,
                                 EFI_HANDLE Controller, EFI_HANDLE Child);
CHAR16 *EFIAPI ImagePathText(EFI_HANDLE Driver);
BOOLEAN EFIAPI HasDriverConfig(EFI_HANDLE Driver);
BOOLEAN EFIAPI HasDriverDiag(EFI_HANDLE Driver);
UINT32 EFIAPI DriverVersionOf(EFI_HANDLE Driver);
CHAR16 *EFIAPI ImageNameOf(EFI_HANDLE Driver);

// drvcfg.
SHELL_STATUS EFIAPI ListConfigurableHandles(BOOLEAN Children, const CHAR8 *Language, BOOLEAN IncludeHii);
SHELL_STATUS EFIAPI ConfigureDrivers(const CHAR8 *Language, BOOLEAN Force, UINT32 DefaultType, BOOLEAN AllChildren,
                                     BOOLEAN Validate, BOOLEAN Set, EFI_HANDLE Driver, EFI_HANDLE Controller,
                                     EFI_HANDLE Child);
EFI_STATUS EFIAPI PerformRequiredAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Action);
SHELL_STATUS EFIAPI ExportConfigToFile(EFI_HANDLE Handle, const CHAR16 *FileName);
SHELL_STATUS EFIAPI ImportConfigFromFile(EFI_HANDLE Handle, const CHAR16 *FileName);
EFI_STATUS EFIAPI ControllerToHiiHandle(EFI_HANDLE Controller, EFI_HII_HANDLE *HiiHandle,
                                        EFI_HII_DATABASE_PROTOCOL *Database);
// *HiiHandle must be NULL on entry.
EFI_STATUS EFIAPI FindHiiHandleForPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_HANDLE *HiiHandle,
                                       EFI_HII_DATABASE_PROTOCOL *Database);

// dh.
SHELL_STATUS EFIAPI ShowHandlesForProtocolText(const CHAR16 *ProtocolText, BOOLEAN Verbose, BOOLEAN Sfo,
                                               const CHAR8 *Language, BOOLEAN DriverInfo);
SHELL_STATUS EFIAPI ShowHandlesWithProtocol(const EFI_GUID *Protocol, BOOLEAN Verbose, BOOLEAN Sfo,
                                            const CHAR8 *Language, BOOLEAN DriverInfo);
SHELL_STATUS EFIAPI ShowHandleArray(const EFI_HANDLE *Handles, BOOLEAN Verbose, BOOLEAN Sfo, const CHAR8 *Language,
                                    BOOLEAN DriverInfo);
VOID EFIAPI ShowHandleDetail(EFI_HANDLE Handle, BOOLEAN Verbose, BOOLEAN Sfo, const CHAR8 *Language, BOOLEAN DriverInfo,
                             BOOLEAN Multiple);
CHAR16 *EFIAPI DescribeHandleProtocols(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator,
                                       BOOLEAN Verbose, BOOLEAN Extended);
EFI_STATUS EFIAPI ShowDriverModelDetail(EFI_HANDLE Handle, const CHAR8 *Language);
SHELL_STATUS EFIAPI DecodeProtocolGuids(const CHAR16 *ProtocolText, const CHAR8 *Language);
EFI_STATUS EFIAPI QueryDriverName(EFI_HANDLE Driver, const CHAR8 *Language, CHAR16 **Name);
EFI_STATUS EFIAPI QueryImageFileName(EFI_HANDLE Handle, CHAR16 **Name);
BOOLEAN EFIAPI LooksLikeGuidText(const CHAR16 *Text);
EFI_STATUS EFIAPI ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid);
UINTN EFIAPI HexDigitValue(CHAR16 Char);
