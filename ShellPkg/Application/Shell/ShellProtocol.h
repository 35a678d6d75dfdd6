// The shell protocol this shell publishes: environment, aliases, mappings, current
// directories, help, device names, files by name, file lists and execution; its
// installation in place of an outer shell's, and the Ctrl-C / Ctrl-S key notifications.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleTextInEx.h>

#define SHELL_ALIAS_VENDOR_GUID                                                                                        \
  {                                                                                                                    \
    0x0053D9D6, 0x2659, 0x4599,                                                                                        \
    {                                                                                                                  \
      0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gShellAliasVendorGuid = SHELL_ALIAS_VENDOR_GUID;

// While an application runs with an environment of its own, the shell's non-volatile
// variables are kept under this vendor too, so that a reset in between loses none.
inline constexpr EFI_GUID gShellEnvironmentBackupGuid = {
    0x3F1D7C52, 0x8A04, 0x4E6B, {0x91, 0x2E, 0x5C, 0xA8, 0x40, 0x17, 0xD3, 0x66}};

// One shell-protocol instance this shell stands in for.
typedef struct {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
} OLD_SHELL_NODE;

// The placeholder first word of a nested shell's command line.
inline constexpr const CHAR16 *NESTED_SHELL_COMMAND_LINE = u"Rovaz.evu -exit ";

extern EFI_SHELL_PROTOCOL ShellProtocolInstance;

// Environment.
const CHAR16 *EFIAPI GetEnv(const CHAR16 *Name);
const CHAR16 *EFIAPI GetEnvEx(const CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI SetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
// SetEnv without the name check, for the variables the shell itself keeps.
EFI_STATUS EFIAPI StoreEnvVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
// TRUE for the names SetEnv refuses.
BOOLEAN EFIAPI IsReadOnlyEnvName(const CHAR16 *Name);

// Aliases.
const CHAR16 *EFIAPI GetAlias(const CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI SetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);
// SetAlias without its checks; Alias NULL deletes the alias named Command.
EFI_STATUS EFIAPI WriteAliasVariable(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile);
CHAR16 *EFIAPI ListAliasNames(VOID);
VOID EFIAPI LowerCaseAscii(CHAR16 *Text);

// Mappings and current directories.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(const CHAR16 *Mapping);
const CHAR16 *EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath(const CHAR16 *Path);
CHAR16 *EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);
const CHAR16 *EFIAPI GetCurDir(const CHAR16 *FileSystemMapping);
// The current directory as the environment list holds it, without a copy: valid until the
// list changes. NULL where GetCurDir(NULL) would have none or would read the store.
const CHAR16 *EFIAPI PeekCurDir(VOID);
EFI_STATUS EFIAPI SetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);
BOOLEAN EFIAPI PathHasBlockIo(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
BOOLEAN EFIAPI PathHasFileSystem(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Help, state and devices.
EFI_STATUS EFIAPI GetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);
BOOLEAN EFIAPI BatchIsActive(VOID);
BOOLEAN EFIAPI IsRootShell(VOID);
VOID EFIAPI EnablePageBreak(VOID);
VOID EFIAPI DisablePageBreak(VOID);
BOOLEAN EFIAPI GetPageBreak(VOID);
EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language,
                                CHAR16 **BestDeviceName);
EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle);
// The file's Write; a failure on the line's redirected output is noted for the line.
EFI_STATUS EFIAPI WriteFileNotingFailure(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName);
EFI_STATUS EFIAPI GetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName);
EFI_STATUS EFIAPI GetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid);

// Files, file lists and execution.
EFI_STATUS EFIAPI OpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI CreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI DeleteFileByName(const CHAR16 *FileName);
EFI_STATUS EFIAPI OpenByDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                   UINT64 Attributes);
EFI_STATUS EFIAPI FindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI OpenFileList(const CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **FileList);
// TRUE when Path (a path on a mapping, no wildcard or quote) names a file or folder as a
// directory listing shows it, told by opening it element by element: the search finds it
// too, but for an element with '[' or ']', which the search reads as a pattern and this
// takes as the name itself. FALSE when that cannot be told so, and then only the search
// can tell.
BOOLEAN EFIAPI PathOpensAsListed(const CHAR16 *Path);
EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI Execute(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine, CHAR16 **Environment,
                          EFI_STATUS *StatusCode);
EFI_STATUS EFIAPI StartApplication(EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartImageStatus);
EFI_STATUS EFIAPI RunInEnvironment(const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StatusCode);
BOOLEAN EFIAPI IsNestingAllowed(VOID);
// Puts back the non-volatile variables kept while an application ran with an
// environment of its own, when the board stopped before they were restored.
// InstallShellProtocol calls it when it finds no other shell, before the shell loads
// its environment.
EFI_STATUS EFIAPI RecoverEnvBackup(VOID);
EFI_STATUS EFIAPI DropEnvBackup(VOID);

EFI_SHELL_FILE_INFO *EFIAPI NewFileInfoNode(const CHAR16 *BasePath, EFI_STATUS Status, const CHAR16 *FileName,
                                            SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info);
EFI_SHELL_FILE_INFO *EFIAPI CopyFileInfoNode(EFI_SHELL_FILE_INFO *Node, BOOLEAN Keep);
VOID EFIAPI FreeFileInfoNode(EFI_SHELL_FILE_INFO *Node);
EFI_STATUS EFIAPI SearchPatternUnder(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                                     SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO **FileList,
                                     const EFI_SHELL_FILE_INFO *ParentNode, const CHAR16 *MapName);

// Installation, removal and the break keys.
EFI_STATUS EFIAPI InstallShellProtocol(EFI_SHELL_PROTOCOL **NewShell);
EFI_STATUS EFIAPI RestoreShellProtocols(VOID);
EFI_STATUS EFIAPI RemoveShellProtocol(VOID);
EFI_STATUS EFIAPI StartCtrlCMonitor(VOID);
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData);
