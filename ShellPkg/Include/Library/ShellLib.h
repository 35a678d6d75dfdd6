// Shell access half of the shell library: binding to the running shell, files, file
// lists, path search, environment, page break, break requests and string growing.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

// Older shared environment interface, accepted only when its signature GUID matches.
#define LEGACY_SHELL_ENVIRONMENT_GUID                                                                                  \
  {                                                                                                                    \
    0x47C7B221, 0xC42A, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B                                                                   \
    }                                                                                                                  \
  }
// Counterpart of the SignatureGuid member, which lies inside the environment record at byte 96
// (slots 12 and 13).
#define LEGACY_SHELL_ENVIRONMENT_SIGNATURE_GUID                                                                        \
  {                                                                                                                    \
    0xD2C18636, 0x40E5, 0x4EB5,                                                                                        \
    {                                                                                                                  \
      0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87                                                                   \
    }                                                                                                                  \
  }
// Older per-image interface.
#define LEGACY_SHELL_INTERFACE_GUID                                                                                    \
  {                                                                                                                    \
    0x47C7B223, 0xC42A, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B                                                                   \
    }                                                                                                                  \
  }

// As inline constexpr objects these GUIDs have one address across the image's source files, so
// `&gLegacyShellEnvironmentGuid` can go to a boot service without a definition elsewhere. They are
// const: a parameter typed as a plain EFI_GUID pointer needs a cast.
inline constexpr EFI_GUID gLegacyShellEnvironmentGuid = LEGACY_SHELL_ENVIRONMENT_GUID;
inline constexpr EFI_GUID gLegacyShellEnvironmentSignatureGuid = LEGACY_SHELL_ENVIRONMENT_SIGNATURE_GUID;
inline constexpr EFI_GUID gLegacyShellInterfaceGuid = LEGACY_SHELL_INTERFACE_GUID;

// File record of the older environment's wildcard expansion ("graf").
#define LEGACY_SHELL_FILE_ARG_SIGNATURE SIGNATURE_32('g', 'r', 'a', 'f')

// Layout shared with the older environment, which builds these records itself, so members must
// keep their order and types. ConvertLegacyFileList is the bridge from a list of them to
// EFI_SHELL_FILE_INFO.
typedef struct {
  // SIGNATURE_32 puts its first letter in the lowest byte, so the expected value is 0x66617267 and
  // the bytes in little-endian memory read "graf".
  UINT32 Signature;
  // Not the first member: with 8-byte pointers it sits at offset 8, after the 4-byte Signature and
  // 4 bytes of padding. A list node's address therefore has to be moved back by that offset to
  // reach the record; a plain cast would read the wrong fields.
  LIST_LINK Link;
  // Result for this one file, so a list can mix failed records with successful ones.
  EFI_STATUS Status;
  EFI_FILE_PROTOCOL *Parent;
  UINT64 OpenMode;
  CHAR16 *ParentName;
  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath;
  CHAR16 *FullName;
  CHAR16 *FileName;
  EFI_FILE_PROTOCOL *Handle;
  EFI_FILE_INFO *Info;
} LEGACY_SHELL_FILE_ARG;

// These pointers lead into another image, so EFIAPI is part of the contract: without it, arguments
// could be passed in the wrong registers.
typedef CHAR16 *(EFIAPI *LEGACY_SHELL_GET_ENV)(const CHAR16 *Name);
typedef CHAR16 *(EFIAPI *LEGACY_SHELL_CUR_DIR)(const CHAR16 *DeviceName);
// Works on a bare LIST_LINK head, while OpenFileListForPattern hands out an EFI_SHELL_FILE_INFO
// pointer; the two list forms cannot be interchanged.
typedef EFI_STATUS(EFIAPI *LEGACY_SHELL_FILE_META_ARG)(const CHAR16 *Arg, LIST_LINK *ListHead);
typedef EFI_STATUS(EFIAPI *LEGACY_SHELL_FREE_FILE_LIST)(LIST_LINK *ListHead);
// Needs a start row and a wrap choice, neither of which SwitchPageBreak takes from its caller.
typedef VOID(EFIAPI *LEGACY_SHELL_ENABLE_PAGE_BREAK)(INT32 StartRow, BOOLEAN AutoWrap);
typedef VOID(EFIAPI *LEGACY_SHELL_DISABLE_PAGE_BREAK)(VOID);
typedef BOOLEAN(EFIAPI *LEGACY_SHELL_GET_EXECUTION_BREAK)(VOID);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *LEGACY_SHELL_NAME_TO_PATH)(const CHAR16 *Path);

// Record of 8-byte members; only the ones named here are used.
typedef struct {
  // The unnamed members are padding that holds the named ones in place. Slot n starts at byte n *
  // 8, so GetEnv is at 8, Member2To5 covers 16 to 47 and CurDir begins at 48.
  VOID *Member0;
  LEGACY_SHELL_GET_ENV GetEnv; // 1
  VOID *Member2To5[4];
  LEGACY_SHELL_CUR_DIR CurDir;              // 6
  LEGACY_SHELL_FILE_META_ARG FileMetaArg;   // 7
  LEGACY_SHELL_FREE_FILE_LIST FreeFileList; // 8
  VOID *Member9To11[3];
  // A GUID is 16 bytes and fills two slots, bytes 96 to 111, which is why the next member is
  // number 14 and not 13.
  EFI_GUID SignatureGuid; // 12 and 13
  VOID *Member14;
  LEGACY_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;   // 15
  LEGACY_SHELL_DISABLE_PAGE_BREAK DisablePageBreak; // 16
  VOID *Member17To19[3];
  LEGACY_SHELL_GET_EXECUTION_BREAK GetExecutionBreak; // 20
  // Slots 21 to 37 inclusive are 17 pointers: 168 + 17 * 8 = 304, the offset of slot 38.
  VOID *Member21To37[17];
  LEGACY_SHELL_NAME_TO_PATH NameToPath; // 38
} LEGACY_SHELL_ENVIRONMENT;

// Together these stop the build if padding before slots 12, 20 or 38 is miscounted (bytes 96, 160
// and 304), or if pointers are not 8 bytes wide. Swapping two members of equal size still passes,
// so the order needs checking by eye.
static_assert(OFFSET_OF(LEGACY_SHELL_ENVIRONMENT, SignatureGuid) == 12 * 8, "legacy environment layout");
static_assert(OFFSET_OF(LEGACY_SHELL_ENVIRONMENT, GetExecutionBreak) == 20 * 8, "legacy environment layout");
static_assert(OFFSET_OF(LEGACY_SHELL_ENVIRONMENT, NameToPath) == 38 * 8, "legacy environment layout");

// Record of 8-byte fields installed on the image.
typedef struct {
  // The numbers are slot indexes of 8 bytes each; the counts are UINTN so that they fill a whole
  // slot like the pointers around them.
  EFI_HANDLE ImageHandle;    // 0
  VOID *Info;                // 1
  CHAR16 **Argv;             // 2
  UINTN Argc;                // 3
  CHAR16 **RedirArgv;        // 4
  UINTN RedirArgc;           // 5
  EFI_FILE_PROTOCOL *StdIn;  // 6
  EFI_FILE_PROTOCOL *StdOut; // 7
  EFI_FILE_PROTOCOL *StdErr; // 8
} LEGACY_SHELL_INTERFACE;

// Byte 56 holds only if the seven fields before StdOut take 8 bytes each.
static_assert(OFFSET_OF(LEGACY_SHELL_INTERFACE, StdOut) == 7 * 8, "legacy interface layout");

// The ten file operations, bound to the shell protocol or to the file-handle library.
typedef struct {
  // The slots use the shell protocol's own function types, so a file-handle routine can stand in
  // only with the same parameters, return type and EFIAPI.
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
} SHELL_FILE_FUNCTIONS;

// Library state, one per image; NULL until bound.
extern EFI_SHELL_PROTOCOL *mShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *mShellParameters;
// Used with the older shell, so code that reaches for mShellProtocol has to allow for it being
// NULL while this one is set.
extern LEGACY_SHELL_ENVIRONMENT *mEfiShellEnvironment2;
extern EFI_HANDLE mLegacyEnvironmentHandle;
extern LEGACY_SHELL_INTERFACE *mEfiShellInterface;
extern EFI_UNICODE_COLLATION_PROTOCOL *mNameCollation;
// A structure, not a pointer: it is the individual slots that are NULL before binding, and a call
// through one then jumps to address zero.
extern SHELL_FILE_FUNCTIONS mFileFunctions;

// Binding.
EFI_STATUS EFIAPI InitShellAccess(VOID);
EFI_STATUS EFIAPI BindShellAccess(EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI UnbindShellAccess(EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI InitShellLibState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FindLegacyShellEnvironment(EFI_HANDLE ImageHandle);

// Files.
EFI_STATUS EFIAPI OpenShellFile(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes);
// FilePath is the address of the caller's pointer, so the call can move it along the path. A
// caller that must free the path keeps the original address separately.
EFI_STATUS EFIAPI OpenShellFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, SHELL_FILE_HANDLE *FileHandle,
                                            UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI MakeShellDirectory(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle);
EFI_FILE_INFO *EFIAPI QueryShellFileInfo(SHELL_FILE_HANDLE FileHandle);
// EFI_FILE_INFO ends in a variable-length file name and its Size member counts that name, so
// copying sizeof(EFI_FILE_INFO) bytes would cut it off.
EFI_STATUS EFIAPI UpdateShellFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
// BufferSize carries the capacity in and the bytes read out, so a loop must set it again before
// each read. A UEFI file read at the end of the file succeeds with a size of 0.
EFI_STATUS EFIAPI ReadShellFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WriteShellFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI CloseShellFile(SHELL_FILE_HANDLE *FileHandle);
// UEFI's file delete closes the handle even when it returns EFI_WARN_DELETE_FAILURE, so the handle
// must not be closed or used afterwards. That code is a warning, which EFI_ERROR does not catch.
EFI_STATUS EFIAPI RemoveShellFile(SHELL_FILE_HANDLE *FileHandle);
// For a UEFI file, a Position of all ones means the end of the file, as needed for appending.
EFI_STATUS EFIAPI SeekShellFile(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI TellShellFile(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI QueryShellFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS EFIAPI ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii);
CHAR16 *EFIAPI ReadLineAllocated(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);
EFI_STATUS EFIAPI DeleteFileNamed(const CHAR16 *FileName);

// File lists, names and paths.
EFI_STATUS EFIAPI OpenFileListForPattern(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
// Takes the address of the list pointer, the same form OpenFileListForPattern fills in.
EFI_STATUS EFIAPI ReleaseFileList(EFI_SHELL_FILE_INFO **ListHead);
// This and the three tests after it return a status, not a BOOLEAN. EFI_SUCCESS is 0, so a bare
// `if (IsDirectoryPath(Name))` would take the branch when the test fails; compare through
// EFI_ERROR.
EFI_STATUS EFIAPI FileNameExists(const CHAR16 *Name);
EFI_STATUS EFIAPI IsDirectoryPath(const CHAR16 *DirName);
EFI_STATUS EFIAPI IsPlainFile(const CHAR16 *Name);
EFI_STATUS EFIAPI IsFileReachable(const CHAR16 *Name);
CHAR16 *EFIAPI FindFileOnPath(const CHAR16 *FileName);
CHAR16 *EFIAPI FindFileWithExtensions(const CHAR16 *FileName, const CHAR16 *FileExtension);
CHAR16 *EFIAPI MakeFullPath(const CHAR16 *Path);
EFI_STATUS EFIAPI CopyWithoutQuotes(const CHAR16 *OriginalString, CHAR16 **CleanString);
// Moves the successful records of an older-format list onto ListHead; NULL (ListHead
// released) when memory runs out.
EFI_SHELL_FILE_INFO *EFIAPI ConvertLegacyFileList(LIST_LINK *FileList, EFI_SHELL_FILE_INFO **ListHead);

// Environment, console and strings.
const CHAR16 *EFIAPI GetShellEnvValue(const CHAR16 *EnvKey);
// Volatile TRUE sets the variable for the running session; FALSE asks for one that outlasts a
// reset.
EFI_STATUS EFIAPI SetShellEnvValue(const CHAR16 *EnvKey, const CHAR16 *EnvVal, BOOLEAN Volatile);
const CHAR16 *EFIAPI GetShellCurDir(const CHAR16 *DeviceName);
VOID EFIAPI SwitchPageBreak(BOOLEAN CurrentState);
// A true BOOLEAN, unlike the file tests above, so it can be used directly as a condition.
BOOLEAN EFIAPI IsBreakRequested(VOID);
// Growing can move the buffer, so *Destination may change and other saved copies of the old
// pointer go stale.
CHAR16 *EFIAPI GrowAppendString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count);
// The two texts are the same but for the case of ASCII letters.
BOOLEAN EFIAPI SameWordIgnoringCase(const CHAR16 *First, const CHAR16 *Second);

#include <Library/ShellParameterLib.h>
