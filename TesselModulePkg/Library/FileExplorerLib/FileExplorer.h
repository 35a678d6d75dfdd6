// The file explorer's records and the routines its modules share.
#pragma once

#include <Uefi.h>
#include <Library/FileExplorerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileExplorerIds.h"

#define FILE_EXPLORER_PRIVATE_SIGNATURE SIGNATURE_32('f', 'e', 'c', 'k')
#define FILE_MENU_SIGNATURE SIGNATURE_32('m', 'e', 'n', 'u')
#define FILE_MENU_ENTRY_SIGNATURE SIGNATURE_32('e', 'n', 't', 'r')

// The size of the buffer each directory entry is read into.
inline constexpr UINTN kDirectoryEntryBufferSize = 1112;
// The size in bytes of a volume entry's display text.
inline constexpr UINTN kVolumeDisplaySize = 480;
// A typed name and its terminator.
inline constexpr UINTN kNewNameCapacity = kNewNameMaxLength + 1;

typedef struct {
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  // A volume entry's own root; the listed directory for a listing entry (not owned).
  EFI_FILE_PROTOCOL *FileHandle;
  CHAR16 *FileName;
  BOOLEAN IsRoot;
  BOOLEAN IsDir;
} FILE_ENTRY_CONTEXT;

typedef struct {
  UINTN Signature;
  LIST_LINK Link;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  FILE_ENTRY_CONTEXT *Context;
} FILE_MENU_ENTRY;

typedef struct {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
} FILE_MENU;

typedef struct {
  UINTN Signature;
  EFI_HII_HANDLE FeHiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser2;
  FILE_MENU *Menu;
  CHAR16 *FileType;
  FILE_CHOOSE_HANDLER ChooseHandler;
  EFI_DEVICE_PATH_PROTOCOL *RetDevicePath;
} FILE_EXPLORER_PRIVATE;

// The directory the page lists (none while it lists the volumes): new files and folders
// are made in it; it is closed when another is listed, a listing fails or PickFile ends.
typedef struct {
  EFI_FILE_PROTOCOL *Handle;
  CHAR16 *PathText;
  EFI_HANDLE Volume;
} LISTED_DIRECTORY;

extern FILE_EXPLORER_PRIVATE gFileExplorerPrivate;
extern FILE_MENU gFileExplorerMenu;
extern LISTED_DIRECTORY gListedDirectory;

EFI_STATUS EFIAPI FileExplorerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Menu entries and listings.
FILE_MENU_ENTRY *NewMenuEntry();
VOID DestroyMenuEntry(FILE_MENU_ENTRY *Entry);
VOID FreeMenuEntries(FILE_MENU *Menu);
// The entry at Index, NULL at or past MenuNumber.
FILE_MENU_ENTRY *MenuEntryAt(FILE_MENU *Menu, UINTN Index);
EFI_FILE_PROTOCOL *OpenVolumeRoot(EFI_HANDLE Volume);
// A pool copy of the file's information of that type; NULL when it cannot be read.
VOID *QueryFileInfo(EFI_FILE_PROTOCOL *File, const EFI_GUID *InformationType);
EFI_STATUS ListFileSystems();
EFI_STATUS OpenDirectoryOfPath(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FILE_PROTOCOL **Directory, CHAR16 **PathText,
                               EFI_HANDLE *Volume);
EFI_STATUS ListDirectory(EFI_FILE_PROTOCOL *Directory, const CHAR16 *PathText, EFI_HANDLE Volume);
EFI_STATUS OpenEntryDirectory(FILE_MENU_ENTRY *Entry, EFI_FILE_PROTOCOL **Directory);
// Closes the listed directory and forgets it.
VOID ForgetListedDirectory();

// Texts.
CHAR16 *DuplicateText(const CHAR16 *Text);
VOID LowerCaseText(CHAR16 *Text);
// First '\' Second, with "\.\" and "\..\" resolved; NULL when it cannot be made.
CHAR16 *JoinPathText(const CHAR16 *First, const CHAR16 *Second);
// The text from the last '.' that is not the first character; NULL when none.
const CHAR16 *FileExtensionOf(const CHAR16 *Name);
// Whether Name passes the filter FileType (lower-case; NULL passes everything).
BOOLEAN IsWantedFileType(const CHAR16 *Name, const CHAR16 *FileType);
