// The boot maintenance manager's shared state: the callback block, the menus that mirror
// the load-option and console variables, and the routines of the library's modules (the
// core with its configuration access, the menus, the variable writers and the pages).
#pragma once

#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>

#include "BmmFormIds.h"

// ---------------------------------------------------------------------------------------
// Menus.

#define BMM_MENU_SIGNATURE SIGNATURE_32('m', 'e', 'n', 'u')
#define BMM_MENU_ITEM_SIGNATURE SIGNATURE_32('e', 'n', 't', 'r')

typedef struct {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
} BMM_MENU;

// Kinds of context an item carries.
#define BMM_LOAD_CONTEXT_KIND 0
#define BMM_CONSOLE_CONTEXT_KIND 1
#define BMM_FILE_CONTEXT_KIND 2
#define BMM_HANDLE_CONTEXT_KIND 3
#define BMM_UNUSED_CONTEXT_KIND 4
#define BMM_TERMINAL_CONTEXT_KIND 5

typedef struct {
  UINTN Signature;
  LIST_LINK Link;
  UINTN OptionNumber; // option number, running index or UART UID, by menu
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayToken;
  EFI_STRING_ID HelpToken;
  UINTN ContextKind;
  VOID *Context;
} BMM_MENU_ITEM;

// A boot or driver option. Description is also the item's DisplayString.
typedef struct {
  UINT8 MarkedBootNext;
  UINT8 MarkedForDelete;
  UINT8 LegacyBbs;
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINT8 *OptionalData;
} BMM_LOAD_CONTEXT;

typedef struct {
  UINT8 Selected;
  UINT8 OnTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
} BMM_CONSOLE_CONTEXT;

typedef struct {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudChoice;
  UINT8 DataBitsChoice;
  UINT8 ParityChoice;
  UINT8 StopBitsChoice;
  UINT8 FlowCtl;
  UINT8 OnConIn;
  UINT8 OnConOut;
  UINT8 OnErrOut;
  UINT8 TerminalType; // index into TerminalTypeGuid
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
} BMM_TERMINAL_CONTEXT;

extern BMM_MENU BootOptionMenu;
extern BMM_MENU DriverOptionMenu;
extern BMM_MENU ConsoleInpMenu;
extern BMM_MENU ConsoleOutMenu;
extern BMM_MENU ConsoleErrMenu;
extern BMM_MENU SerialTerminalMenu;

// A line setting and the string that shows it.
typedef struct {
  UINT64 Value;
  EFI_STRING_ID StringId;
} BMM_COM_CHOICE;

#define BMM_BAUD_RATE_COUNT 19
#define BMM_DATA_BITS_COUNT 4
#define BMM_PARITY_COUNT 5
#define BMM_STOP_BITS_COUNT 3
#define BMM_TERMINAL_TYPE_COUNT 9
#define BMM_FLOW_CONTROL_COUNT 2

extern const BMM_COM_CHOICE BaudRateList[BMM_BAUD_RATE_COUNT];
extern const BMM_COM_CHOICE DataBitsList[BMM_DATA_BITS_COUNT];
extern const BMM_COM_CHOICE ParityList[BMM_PARITY_COUNT];
extern const BMM_COM_CHOICE StopBitsList[BMM_STOP_BITS_COUNT];
extern const EFI_GUID TerminalTypeGuid[BMM_TERMINAL_TYPE_COUNT];

// Load-option attributes.
#ifndef LOAD_OPTION_ACTIVE
#define LOAD_OPTION_ACTIVE 0x00000001
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002
#define LOAD_OPTION_HIDDEN 0x00000008
#endif

// ---------------------------------------------------------------------------------------
// The callback block.

#define BMM_CALLBACK_INFO_SIGNATURE SIGNATURE_32('C', 'b', 'c', 'k')

typedef struct {
  UINTN Signature;
  EFI_HII_HANDLE BmmHiiHandle;
  EFI_HANDLE FormHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  BMM_LOAD_CONTEXT *CurrentLoadContext; // FilePathList: the path chosen for a new option
  UINTN CurrentTerminalIndex;           // the terminal shown on the COM settings page
  UINT16 PageId;
  UINT16 PreviousPageId;
  BMM_SETTINGS BmmFakeNvData; // the current values
  BMM_SETTINGS SavedSettings; // the values as last routed
} BMM_CALLBACK_INFO;

#define BMM_CALLBACK_INFO_FROM_THIS(a) CR(a, BMM_CALLBACK_INFO, ConfigAccess, BMM_CALLBACK_INFO_SIGNATURE)

extern BMM_CALLBACK_INFO *mBmmCallbackInfo;

// The setup text mode (columns and rows), changed in memory by RecordTextMode.
extern UINT32 mBmmSetupTextColumns;
extern UINT32 mBmmSetupTextRows;

// ---------------------------------------------------------------------------------------
// Core: library life, configuration access and the main page.

EFI_STATUS EFIAPI BmmLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BmmLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                   const CHAR16 **Progress, CHAR16 **Results);
EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                 const CHAR16 **Progress);
EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID EFIAPI BuildMainPage(VOID);
VOID EFIAPI DropUnconfirmedDeletes(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI RevertPageChanges(BMM_CALLBACK_INFO *CallbackData, BMM_SETTINGS *Settings);
VOID EFIAPI ApplyTerminalSettings(BMM_SETTINGS *Settings);
VOID EFIAPI ApplyConsoleChecks(const CHAR16 *ConsoleName, BMM_SETTINGS *Settings);
// The text after the last backslash of the path's text; a new string, or NULL.
CHAR16 *EFIAPI FileNameOfPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
VOID EFIAPI LoadBmmSettings(BMM_CALLBACK_INFO *CallbackData);
// Position in BootOptionMenu of the option marked as BootNext; BMM_BOOT_NEXT_NONE for none.
UINT32 EFIAPI MarkedBootNextPosition(VOID);
VOID EFIAPI BuildAllMenus(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FreeAllMenus(VOID);
// The "&OFFSET=" element of Offset in Configuration, or NULL.
const CHAR16 *EFIAPI BmmProgressAt(UINTN Offset, const CHAR16 *Configuration);

// ---------------------------------------------------------------------------------------
// Menus and models.

BMM_MENU_ITEM *EFIAPI NewMenuItem(UINTN ContextKind);
VOID EFIAPI FreeMenuItem(BMM_MENU_ITEM *Item);
// NULL for a position at or past the menu's count.
BMM_MENU_ITEM *EFIAPI MenuItemAt(BMM_MENU *Menu, UINTN Position);
VOID EFIAPI ClearMenu(BMM_MENU *Menu);
EFI_STATUS EFIAPI BuildBootOptionMenu(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI BuildDriverOptionMenu(BMM_CALLBACK_INFO *CallbackData);
// A number that neither the order variable nor an option variable of the kind uses;
// EFI_OUT_OF_RESOURCES when every number is taken.
EFI_STATUS EFIAPI FreeBootOptionNumber(UINT16 *OptionNumber);
EFI_STATUS EFIAPI FreeDriverOptionNumber(UINT16 *OptionNumber);
VOID EFIAPI FillBootOrderField(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FillDriverOrderField(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI BuildSerialTerminalMenu(VOID);
// Kind: BMM_CONSOLE_IN, BMM_CONSOLE_OUT or BMM_CONSOLE_ERR.
#define BMM_CONSOLE_IN 6
#define BMM_CONSOLE_OUT 7
#define BMM_CONSOLE_ERR 8
EFI_STATUS EFIAPI BuildConsoleMenu(UINTN ConsoleKind);
EFI_STATUS EFIAPI BuildConsoleMenus(VOID);
EFI_STATUS EFIAPI FreeConsoleMenus(VOID);
BOOLEAN EFIAPI TerminalTypeOfPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN *TerminalType, UINTN *Uid);
BOOLEAN EFIAPI PathInMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi, const EFI_DEVICE_PATH_PROTOCOL *Single);
EFI_STATUS EFIAPI PushTerminalAttributesToPath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN AlsoOwnPath);
EFI_STATUS EFIAPI PullTerminalAttributesFromPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
VOID EFIAPI FindCurrentTextMode(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FillConInChecks(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FillConOutChecks(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FillErrOutChecks(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI FillTerminalFields(BMM_CALLBACK_INFO *CallbackData);
// The file explorer's handlers: TRUE closes the explorer.
BOOLEAN EFIAPI AddBootOptionFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI AddDriverOptionFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN EFIAPI BootFromChosenFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// ---------------------------------------------------------------------------------------
// Variable writers.

EFI_STATUS EFIAPI DeleteMarkedBootOptions(VOID);
EFI_STATUS EFIAPI DeleteMarkedDriverOptions(VOID);
EFI_STATUS EFIAPI WriteConsoleVariable(const CHAR16 *ConsoleName, BMM_MENU *ConsoleMenu, UINT16 PageId);
EFI_STATUS EFIAPI WriteConIn(VOID);
EFI_STATUS EFIAPI WriteConOut(VOID);
EFI_STATUS EFIAPI WriteErrOut(VOID);
EFI_STATUS EFIAPI CreateBootOptionFromForm(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI CreateDriverOptionFromForm(BMM_CALLBACK_INFO *CallbackData, EFI_HII_HANDLE HiiHandle,
                                             CHAR16 *Description, const CHAR16 *OptionalData, BOOLEAN Reconnect);
EFI_STATUS EFIAPI WriteBootNext(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI WriteBootOrderFromForm(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI WriteDriverOrderFromForm(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI RecordTextMode(BMM_CALLBACK_INFO *CallbackData);
EFI_STATUS EFIAPI DeleteGlobalVar(const CHAR16 *VariableName, const EFI_GUID *VendorGuid);
UINTN EFIAPI PathInstanceCount(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---------------------------------------------------------------------------------------
// Pages.

// The start buffer (its first opcode the page's start label) and the end buffer (the end
// label); made by CreatePageBuffers, freed by BmmLibraryExit.
extern VOID *mStartOpCodeHandle;
extern VOID *mEndOpCodeHandle;

VOID EFIAPI CreatePageBuffers(VOID);
VOID EFIAPI RenewStartBuffer(VOID);
VOID EFIAPI BeginPage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI EndPage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI ClearPage(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI TrackPageId(BMM_CALLBACK_INFO *CallbackData, EFI_QUESTION_ID QuestionId);
VOID EFIAPI BuildPageBody(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildBootDeletePage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildDriverDeletePage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildComListPage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildComSettingsPage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildTextModePage(BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildConsoleSelectPage(UINT16 FormId, BMM_MENU *ConsoleMenu, BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildOrderPage(UINT16 FormId, BMM_MENU *OptionMenu, BMM_CALLBACK_INFO *CallbackData);
VOID EFIAPI BuildOptionDescriptionPage(BMM_CALLBACK_INFO *CallbackData, UINT16 FormId,
                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
VOID EFIAPI AddMainPageItems(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);

// Replaces a linked form set's title: TRUE with a new pool title and whether a blank line
// follows the link.
typedef BOOLEAN(EFIAPI *BMM_FORMSET_NAME_HANDLER)(const CHAR16 *Title, CHAR16 **NewTitle, BOOLEAN *BlankLineAfter);
EFI_STATUS EFIAPI AddClassFormSetLinks(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                       BMM_FORMSET_NAME_HANDLER NameHandler, VOID *StartOpCodeHandle);
BOOLEAN EFIAPI FindClassFormSet(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *TitleId,
                                EFI_STRING_ID *HelpId, EFI_GUID *FormSetGuid);
CHAR16 *EFIAPI DriverPathTextOfHii(EFI_HII_HANDLE HiiHandle);
