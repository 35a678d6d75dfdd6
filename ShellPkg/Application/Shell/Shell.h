// The shell core's one state record, its option bits, fixed settings and message ids,
// and the small routines the core's pieces share.
#pragma once

#include <Uefi.h>
#include <Library/FixedSettings.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Fixed settings of the image.
FIXED_SETTING(BOOLEAN, PcdShellPageBreakDefault);
FIXED_SETTING(BOOLEAN, PcdShellInsertModeDefault);
FIXED_SETTING(UINT8, PcdShellScreenLogCount);
FIXED_SETTING(BOOLEAN, PcdShellFeatureSettingA);
FIXED_SETTING(BOOLEAN, PcdShellFeatureSettingB);
FIXED_SETTING(BOOLEAN, PcdShellFeatureSettingC);
FIXED_SETTING(BOOLEAN, PcdShellPromptBelowLevel3);
FIXED_SETTING(UINT8, PcdShellMaxHistoryCommandCount);
FIXED_SETTING(UINT16, PcdShellScriptLineBufferSize);
FIXED_SETTING(CHAR16 *const, PcdShellVendorText);

// The shell's options, one bit each.
inline constexpr UINT32 SHELL_OPTION_STARTUP = 1U << 0;
inline constexpr UINT32 SHELL_OPTION_NO_STARTUP = 1U << 1;
inline constexpr UINT32 SHELL_OPTION_NO_CONSOLE_OUT = 1U << 2;
inline constexpr UINT32 SHELL_OPTION_NO_CONSOLE_IN = 1U << 3;
inline constexpr UINT32 SHELL_OPTION_NO_INTERRUPT = 1U << 4;
inline constexpr UINT32 SHELL_OPTION_NO_MAP = 1U << 5;
inline constexpr UINT32 SHELL_OPTION_NO_VERSION = 1U << 6;
inline constexpr UINT32 SHELL_OPTION_DELAY = 1U << 7;
inline constexpr UINT32 SHELL_OPTION_EXIT = 1U << 8;
inline constexpr UINT32 SHELL_OPTION_NO_NEST = 1U << 9;

typedef struct {
  const CHAR16 *Name;
  UINT32 Bit;
} SHELL_OPTION_NAME;

// The option texts of the shell's command line, in bit order.
inline constexpr SHELL_OPTION_NAME ShellOptionNames[] = {
    {u"-startup", SHELL_OPTION_STARTUP},
    {u"-nostartup", SHELL_OPTION_NO_STARTUP},
    {u"-noconsoleout", SHELL_OPTION_NO_CONSOLE_OUT},
    {u"-noconsolein", SHELL_OPTION_NO_CONSOLE_IN},
    {u"-nointerrupt", SHELL_OPTION_NO_INTERRUPT},
    {u"-nomap", SHELL_OPTION_NO_MAP},
    {u"-noversion", SHELL_OPTION_NO_VERSION},
    {u"-delay", SHELL_OPTION_DELAY},
    {u"-exit", SHELL_OPTION_EXIT},
    {u"-nonest", SHELL_OPTION_NO_NEST},
};

// The message ids are those of the string source Shell.strings (ShellStrDefs.h).

// File GUID of the shell image; its string package is added under it.
inline constexpr EFI_GUID gShellImageFileGuid = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

// The console logger's record.
struct CONSOLE_LOGGER_STATE;

typedef struct {
  UINT32 OptionBits;
  UINTN CountdownSeconds;
  CHAR16 *StartupCommand;
  CHAR16 *FileOptions;
} SHELL_INIT_SETTINGS;

// One active pipe stage pair.
typedef struct {
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;
  SHELL_FILE_HANDLE SplitInput;
} SPLIT_LIST;

typedef struct {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;
  BOOLEAN PageBreakEnabled;
  BOOLEAN RootShellInstance;
  SHELL_INIT_SETTINGS ShellInitSettings;
  LIST_LINK DeferredFreeList;
  LIST_LINK LineHistory;
  BOOLEAN LineInsertMode;
  EFI_HII_HANDLE ShellHiiHandle;
  UINTN LogScreenCount;
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *ImageFilePath;
  CONSOLE_LOGGER_STATE *ConsoleInfo;
  EFI_SHELL_PARAMETERS_PROTOCOL *PreviousParameters;
  LIST_LINK OldShellList;
  SPLIT_LIST SplitList;
  VOID *BreakKeyHandles[4];
  VOID *PauseKeyHandles[4];
  BOOLEAN OutputPaused;
} SHELL_INFO;

extern SHELL_INFO ShellInfoObject;
// Set by the "<a" operator: console input over a file reads one byte per key.
extern BOOLEAN AsciiConsoleInput;

// Sets the record's lists empty and its settings to the fixed defaults.
VOID EFIAPI ResetShellInfo(VOID);

EFI_STATUS EFIAPI TrimBlanks(CHAR16 **String);
VOID *EFIAPI QueueBufferToFree(VOID *Buffer);
VOID EFIAPI AddLineToHistory(const CHAR16 *Line);
