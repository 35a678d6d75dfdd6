// The shell command framework: the registry of internal commands and built-in aliases,
// dispatch (internal commands first, then dynamic commands of other images), and the
// run-time state that the shell core and the command libraries share: the script
// stack, echo, exit requests, profiles, open files, collation and hex dumps.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/FixedSettings.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/UnicodeCollation.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Highest command level the image supports.
FIXED_SETTING(UINT8, PcdShellSupportLevel);

typedef SHELL_STATUS(EFIAPI *INTERNAL_COMMAND_HANDLER)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
typedef const CHAR16 *(EFIAPI *MAN_FILE_NAME_FUNCTION)(VOID);

typedef struct {
  LIST_LINK Link;
  CHAR16 *CommandString;
  MAN_FILE_NAME_FUNCTION GetManFileName;
  INTERNAL_COMMAND_HANDLER CommandHandler;
  BOOLEAN CanAffectLastError;
  EFI_HII_HANDLE HiiHandle;
  UINT16 HelpStringId;
} COMMAND_ENTRY;

// A built-in alias; a script's for-loop substitutions use the same record (Alias the
// index variable, CommandString its value).
typedef struct {
  LIST_LINK Link;
  CHAR16 *CommandString;
  CHAR16 *Alias;
} ALIAS_ENTRY;

typedef struct {
  LIST_LINK Link;
  UINTN LineNumber;
  CHAR16 *Text;
  VOID *Data;
  BOOLEAN ResetLoop;
} SCRIPT_LINE;

typedef struct {
  CHAR16 *ScriptName;
  CHAR16 **Argv;
  UINTN Argc;
  LIST_LINK LineList;
  SCRIPT_LINE *CurrentLine;
  LIST_LINK SubstitutionList;
} SCRIPT_RECORD;

typedef struct {
  LIST_LINK Link;
  SCRIPT_RECORD *Script;
} SCRIPT_STACK_NODE;

typedef struct {
  SHELL_FILE_HANDLE Handle;
  CHAR16 *Path;
} OPEN_FILE_RECORD;

typedef struct {
  LIST_LINK Link;
  OPEN_FILE_RECORD *Record;
} OPEN_FILE_NODE;

typedef struct {
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  CHAR16 *MapName;
  CHAR16 *CurrentDirectoryPath;
  UINT64 Flags;
  // DevicePathTextKey of DevicePath; 0 when not made.
  UINT32 PathTextKey;
} MAP_ENTRY;

// A pool buffer owned by its node.
typedef struct {
  LIST_LINK Link;
  VOID *Buffer;
} BUFFER_NODE;

// Library state.
extern LIST_LINK gMapList;
extern MAP_ENTRY *gCurrentMapping;
extern EFI_UNICODE_COLLATION_PROTOCOL *gUnicodeCollation;
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;

EFI_STATUS EFIAPI CommandLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI CommandLibExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Registration.
EFI_STATUS EFIAPI RegisterCommand(const CHAR16 *CommandString, INTERNAL_COMMAND_HANDLER CommandHandler,
                                  MAN_FILE_NAME_FUNCTION GetManFileName, UINT32 ShellMinSupportLevel,
                                  const CHAR16 *ProfileName, BOOLEAN CanAffectLastError, EFI_HII_HANDLE HiiHandle,
                                  UINT16 HelpStringId);
EFI_STATUS EFIAPI RegisterAlias(const CHAR16 *Command, const CHAR16 *Alias);

// One row of a command library's table: a row that does not set CanAffectLastError
// may change "lasterror".
typedef struct {
  const CHAR16 *Name;
  INTERNAL_COMMAND_HANDLER Handler;
  EFI_STRING_ID HelpId;
  BOOLEAN CanAffectLastError = TRUE;
} SHELL_COMMAND_ROW;

// What a library registers each of its rows with; without WithHelp the rows are
// registered without their help text.
typedef struct {
  MAN_FILE_NAME_FUNCTION GetManFileName;
  UINT32 ShellMinSupportLevel;
  const CHAR16 *ProfileName;
  EFI_HII_HANDLE HiiHandle;
  BOOLEAN WithHelp;
} SHELL_COMMAND_LIBRARY;

// Registers the rows in their order; a name the registry refuses (already known, or
// above the support level) leaves the other rows registered.
VOID EFIAPI RegisterCommandRows(const SHELL_COMMAND_ROW *Rows, UINTN Count, const SHELL_COMMAND_LIBRARY *Library);

template <UINTN Count>
VOID RegisterCommandRows(const SHELL_COMMAND_ROW (&Rows)[Count], const SHELL_COMMAND_LIBRARY &Library)
{
  RegisterCommandRows(Rows, Count, &Library);
}

// A command library's frame: its string package added under StringsGuid and its rows
// registered with Library, whose HiiHandle becomes the package's. *HiiHandle is the
// package's handle; NULL and EFI_DEVICE_ERROR, nothing registered, when it cannot be added.
EFI_STATUS EFIAPI OpenCommandLibrary(const EFI_GUID *StringsGuid, const UINT8 *Strings, const SHELL_COMMAND_ROW *Rows,
                                     UINTN Count, SHELL_COMMAND_LIBRARY Library, EFI_HII_HANDLE *HiiHandle);
// Removes the package OpenCommandLibrary added (none when *HiiHandle is NULL).
VOID EFIAPI CloseCommandLibrary(EFI_HII_HANDLE *HiiHandle);

template <UINTN Count>
EFI_STATUS OpenCommandLibrary(const EFI_GUID &StringsGuid, const UINT8 *Strings, const SHELL_COMMAND_ROW (&Rows)[Count],
                              const SHELL_COMMAND_LIBRARY &Library, EFI_HII_HANDLE *HiiHandle)
{
  return OpenCommandLibrary(&StringsGuid, Strings, Rows, Count, Library, HiiHandle);
}

// Lookup and dispatch.
EFI_STATUS EFIAPI EnsureCollation(VOID);
BOOLEAN EFIAPI IsInternalCommand(const CHAR16 *CommandString);
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *EFIAPI FindDynamicCommand(const CHAR16 *CommandString);
BOOLEAN EFIAPI IsDynamicCommand(const CHAR16 *CommandString);
BOOLEAN EFIAPI IsCommandKnown(const CHAR16 *CommandString);
EFI_STATUS EFIAPI DispatchCommand(const CHAR16 *CommandString, SHELL_STATUS *RetVal, BOOLEAN *CanAffectLastError);
const CHAR16 *EFIAPI GetCommandManFileName(const CHAR16 *CommandString);
CHAR16 *EFIAPI GetInternalCommandHelp(const CHAR16 *CommandString);
CHAR16 *EFIAPI GetDynamicCommandHelp(const CHAR16 *CommandString);
CHAR16 *EFIAPI GetCommandHelpText(const CHAR16 *CommandString);
const LIST_LINK *EFIAPI CommandListHead(VOID);
const LIST_LINK *EFIAPI AliasListHead(VOID);
BOOLEAN EFIAPI IsBuiltInAlias(const CHAR16 *Alias);
const CHAR16 *EFIAPI GetProfileList(VOID);

// Run-time state.
BOOLEAN EFIAPI IsEchoOn(VOID);
VOID EFIAPI SwitchEcho(BOOLEAN State);
VOID EFIAPI RequestExit(BOOLEAN ScriptOnly, UINT64 ExitCode);
BOOLEAN EFIAPI IsExitRequested(VOID);
BOOLEAN EFIAPI ShellCommandGetScriptExit(VOID);
UINT64 EFIAPI GetExitCode(VOID);
SCRIPT_RECORD *EFIAPI CurrentScript(VOID);
SCRIPT_RECORD *EFIAPI PushOrPopScript(SCRIPT_RECORD *Script);
VOID EFIAPI DeleteScriptRecord(SCRIPT_RECORD *Script);
VOID EFIAPI FreeBufferList(LIST_LINK *ListHead);

// Open files of the shell protocol.
EFI_FILE_PROTOCOL *EFIAPI AsFileProtocol(SHELL_FILE_HANDLE Handle);
SHELL_FILE_HANDLE EFIAPI RecordOpenFile(EFI_FILE_PROTOCOL *Handle, const CHAR16 *Path);
const CHAR16 *EFIAPI GetOpenFilePath(SHELL_FILE_HANDLE Handle);
BOOLEAN EFIAPI ForgetOpenFile(SHELL_FILE_HANDLE Handle);
BOOLEAN EFIAPI IsAtEndOfFile(SHELL_FILE_HANDLE Handle);

// Hex dumps of 16 bytes a line.
VOID EFIAPI DumpHexToConsole(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);
CHAR16 *EFIAPI DumpHexToString(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);

// Drive mappings: default names ("FS%d:", "BLK%d:") and consistent names.
typedef enum { MappingTypeFileSystem, MappingTypeBlockIo, MappingTypeMax } MAPPING_TYPE;

EFI_STATUS EFIAPI AddMapEntry(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                              BOOLEAN UpdatePath);
MAP_ENTRY *EFIAPI FindMapByName(const CHAR16 *Name);
// A key of the device path's text: paths whose texts compare equal without regard to
// case (CompareDevicePathText gives 0) have equal keys. Never 0; 0 when the text cannot
// be made.
UINT32 EFIAPI DevicePathTextKey(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
CHAR16 *EFIAPI NextDefaultMapName(MAPPING_TYPE Type);
EFI_STATUS EFIAPI CreateInitialMappings(VOID);
EFI_STATUS EFIAPI UpdateMappings(VOID);
// The hardware-independent paths of the block devices and file systems, sorted by text:
// a NULL-terminated pool array of pool paths.
EFI_STATUS EFIAPI BuildHiPathTable(EFI_DEVICE_PATH_PROTOCOL ***Table);
VOID EFIAPI FreeHiPathTable(EFI_DEVICE_PATH_PROTOCOL **Table);
CHAR16 *EFIAPI BuildConsistentName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table);
