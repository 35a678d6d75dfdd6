// The frame both full-screen editors draw: the title line on the first row, the status
// line and the one-line prompt sharing the last row, the function-key menu and the
// Ctrl-key table that turn keys into commands, and the file-name checks they share.
// Only one editor runs at a time: each bar is module state.
#pragma once

#include <Uefi.h>
#include <Library/ShellLib.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInEx.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// A 1-based screen position.
struct SCREEN_POSITION {
  UINTN Row;
  UINTN Column;
};

typedef EFI_STATUS (*MENU_ITEM_FUNCTION)(VOID);

struct KEY_MENU_ITEM {
  EFI_STRING_ID NameToken;
  EFI_STRING_ID FunctionKeyToken;
  MENU_ITEM_FUNCTION Function;
};

// Slot 0 unused, slot 1 Ctrl-A ... slot 26 Ctrl-Z.
constexpr UINTN CTRL_KEY_SLOTS = 27;

// Title kinds beyond the text editor's ASCII (1) and UNICODE (2): the hex editor's disk
// and memory buffers show an offset and size.
constexpr UINTN TITLE_TYPE_ASCII = 1;
constexpr UINTN TITLE_TYPE_UNICODE = 2;
constexpr UINTN TITLE_TYPE_DISK = 3;
constexpr UINTN TITLE_TYPE_MEMORY = 4;

// Prints Count characters at the cursor as they are: '%' is no escape, characters below
// 0x20 show as blanks.
VOID PrintLiteral(const CHAR16 *Text, UINTN Count);

// Prints Count blanks at the cursor.
VOID PrintBlanks(UINTN Count);

// Blanks one screen row (row 0 counts as row 1); the last row one column short.
VOID ClearScreenRow(UINTN Row, UINTN LastColumn, UINTN LastRow);

// The console attribute with foreground and background swapped: the title takes bits
// 4-7 as the new foreground, the prompt and status lines bits 4-6.
UINTN TitleInverseAttribute(UINTN Attribute);
UINTN BarInverseAttribute(UINTN Attribute);

EFI_STATUS TitleLineInit(const CHAR16 *Title);
VOID TitleLineCleanup(VOID);
EFI_STATUS TitleLineDraw(const CHAR16 *FileName, UINTN FileType, BOOLEAN ReadOnly, BOOLEAN Modified, UINTN LastColumn,
                         UINTN LastRow, UINTN Offset, UINTN Size);

VOID PromptLineInit(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx);
VOID PromptLineCleanup(VOID);
EFI_STATUS PromptLineSetText(const CHAR16 *Prompt);
EFI_STATUS PromptLineSetCapacity(UINTN Characters);
CHAR16 *PromptLineGetAnswer(VOID);
EFI_STATUS PromptLineRead(UINTN LastRow, UINTN LastColumn);
VOID PromptLineEcho(UINTN LastColumn, UINTN LastRow);

EFI_STATUS StatusLineInit(VOID);
EFI_STATUS StatusLineSetMessage(const CHAR16 *Message);
const CHAR16 *StatusLineGetMessage(VOID);
VOID StatusLineCleanup(VOID);
VOID StatusLineRequestRedraw(VOID);
BOOLEAN StatusLineNeedsRedraw(VOID);
// TRUE when a message was set since the status line was last drawn.
BOOLEAN StatusLineMessageChanged(VOID);
VOID StatusLineDraw(BOOLEAN Unused, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn,
                    BOOLEAN InsertMode);

EFI_STATUS KeyMenuInit(const KEY_MENU_ITEM *Items);
VOID KeyMenuCleanup(VOID);
VOID CtrlKeyTableInit(const MENU_ITEM_FUNCTION *Table);
EFI_STATUS KeyMenuRunFunctionKey(const EFI_INPUT_KEY *Key);
// The Ctrl-key slot a key selects, 0 when it is no Ctrl key.
UINTN CtrlKeySlot(const EFI_KEY_DATA *Key);
EFI_STATUS KeyMenuRunCtrlKey(const EFI_KEY_DATA *Key);

// TRUE when the shift state is valid and reports a modifier.
BOOLEAN KeyHasModifier(const EFI_KEY_DATA *Key);
// TRUE when the shift state reports a Ctrl key and no other modifier.
BOOLEAN KeyHasOnlyCtrl(const EFI_KEY_DATA *Key);

BOOLEAN IsFileNameCharAllowed(CHAR16 Char);
BOOLEAN IsFileNameAcceptable(const CHAR16 *Name);
// EFI_SUCCESS when a file or folder of exactly this name is there, EFI_NOT_FOUND when
// none is, else the failure that keeps it from being told.
EFI_STATUS EditorFindName(const CHAR16 *Name);
// "NewFile%d.EXTENSION" for the first counter with no such file; NULL when none can be
// found (an error other than not found) or memory runs out.
CHAR16 *MakeUnusedFileName(const CHAR16 *Extension);
// Proves a name that does not exist usable: creates the file and deletes it again, and
// the folders the creation made. *Created tells a failed creation (its status) from a
// failed deletion (its status; EFI_ACCESS_DENIED for a deletion that only warned).
EFI_STATUS EditorProveNewName(const CHAR16 *Name, BOOLEAN *Created);

// A one-key question: *Answer is the typed letter of Letters (upper case), 0 after Esc.
EFI_STATUS EditorAskLetter(const CHAR16 *Prompt, const CHAR16 *Letters, UINTN Rows, UINTN Columns, CHAR16 *Answer);
// A line of text into the prompt line's answer; *Cancelled after Esc.
EFI_STATUS EditorAskText(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns, BOOLEAN *Cancelled);
CHAR16 *EditorCopyText(const CHAR16 *Text);
// "File to Save: [NAME]", cut to 46 characters and "...]" when 50 or longer.
CHAR16 *EditorSavePrompt(const CHAR16 *FileName);
BOOLEAN EditorSameNameIgnoringCase(const CHAR16 *First, const CHAR16 *Second);
// Shows the help strings one a row from row 2 and waits for Ctrl-W.
VOID EditorShowHelpPage(const EFI_STRING_ID *Ids, UINTN Count, UINTN Rows, UINTN Columns,
                        EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input);
// The console's pointing device, else the first one there is; NULL when none.
EFI_SIMPLE_POINTER_PROTOCOL *EditorFindPointer(VOID);
// Cells moved along one axis for a relative movement; the remainder carries the rest.
INT32 EditorMovePointerAxis(INT32 Move, INT32 *Remainder, UINT64 Resolution, UINTN Cells);
UINTN EditorClamp(INT64 Value, UINTN Low, UINTN High);

// Writes a file's new content at the handle's position.
typedef EFI_STATUS (*EDITOR_CONTENT_WRITER)(SHELL_FILE_HANDLE Handle, VOID *Context);
// Creates Name with Attributes and writes it, the handle left open; on failure the file
// is removed, the status line says why and the result is EFI_LOAD_ERROR.
EFI_STATUS EditorWriteNewFile(const CHAR16 *Name, UINT64 Attributes, EDITOR_CONTENT_WRITER Writer, VOID *Context,
                              SHELL_FILE_HANDLE *Handle);
// Replaces the open file Original named Name: the content goes into a file beside it,
// which takes its place and Attributes once all is written; any failure keeps the
// original. Original is closed or gone afterwards.
EFI_STATUS EditorReplaceFile(const CHAR16 *Name, SHELL_FILE_HANDLE Original, UINT64 Attributes,
                             EDITOR_CONTENT_WRITER Writer, VOID *Context);

// EditorSession: the console's size, attribute and keyboard with shift states, its mode
// and attribute saved for EditorConsoleRestore, which puts them back and clears it.
EFI_STATUS EditorConsoleTake(UINTN *Columns, UINTN *Rows, UINT8 *Attribute,
                             EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL **TextInEx);
VOID EditorConsoleRestore(VOID);

// The messages an editor prints when its title, menu or status bar cannot be set up.
struct EDITOR_BAR_FAILURES {
  EFI_STRING_ID Title;
  EFI_STRING_ID Menu;
  EFI_STRING_ID Status;
};
// The title line, Ctrl-key table, function-key menu, status and prompt lines; a bar that
// cannot be set up prints its failure and gives EFI_LOAD_ERROR.
EFI_STATUS EditorBarsInit(const CHAR16 *Title, const MENU_ITEM_FUNCTION *CtrlKeys, const KEY_MENU_ITEM *Menu,
                          EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx, const EDITOR_BAR_FAILURES &Failures);
VOID EditorBarsCleanup(VOID);

// "Disk Error. Try Again" stands for a failure that set no message of its own; the
// message still stored from an earlier key does not count.
VOID EditorNoteSilentFailure(EFI_STATUS Status);
typedef EFI_STATUS (*EDITOR_KEY_HANDLER)(const EFI_INPUT_KEY *Key);
// One key, when one is there: a Ctrl key's command, a function key's menu item, a plain
// key or cursor key to the buffer's HandleKey; the loop's status.
EFI_STATUS EditorHandleNextKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, BOOLEAN *PointerNeedsRedraw,
                               EDITOR_KEY_HANDLER HandleKey);
// An editor's pointing device: the movement short of a cell carried over per axis, the
// device, and whether one is in use.
struct EDITOR_POINTER {
  INT32 RemainderX;
  INT32 RemainderY;
  EFI_SIMPLE_POINTER_PROTOCOL *Device;
  BOOLEAN InUse;
};
// The pointing device EditorFindPointer finds, when there is one, taken into use with
// both remainders reset.
VOID EditorPointerSetUp(EDITOR_POINTER *Pointer);
// Moves Cell by a relative movement, its column kept within FirstColumn..LastColumn and
// its row within 2..Rows - 1.
VOID EditorMovePointerCell(EDITOR_POINTER *Pointer, INT32 MoveX, INT32 MoveY, UINTN Columns, UINTN Rows,
                           UINTN FirstColumn, UINTN LastColumn, SCREEN_POSITION *Cell);
typedef EFI_STATUS (*EDITOR_POINTER_HANDLER)(const EFI_SIMPLE_POINTER_STATE *State);
// One reading of the pointing device in use, given to Handle: its success sets
// *NeedsRedraw, EFI_LOAD_ERROR says "Invalid Mouse Movement ". Handle's status;
// EFI_NOT_READY when no device is in use or it gives no state.
EFI_STATUS EditorPollPointer(const EDITOR_POINTER *Pointer, EDITOR_POINTER_HANDLER Handle, BOOLEAN *NeedsRedraw);

// The steps of one round of an editor's key loop; AfterKey may be NULL.
struct EDITOR_KEY_LOOP {
  VOID (*StartRound)(VOID);
  VOID (*PollPointer)(VOID);
  EFI_STATUS (*HandleNextKey)(VOID);
  VOID (*AfterKey)(VOID);
  EFI_STATUS (*Redraw)(VOID);
};
// Rounds of Loop until a key gives EFI_OUT_OF_RESOURCES or *QuitRequested; the last
// key's status.
EFI_STATUS EditorRunKeyLoop(const EDITOR_KEY_LOOP &Loop, const BOOLEAN *QuitRequested);

// Prompt (Yes/No/Cancel) when the buffer is modified; *Quit once it may end: unmodified,
// No, or saved by Save.
EFI_STATUS EditorAskBeforeQuitting(const CHAR16 *Prompt, BOOLEAN Modified, EFI_STATUS (*Save)(VOID), UINTN Rows,
                                   UINTN Columns, BOOLEAN *Quit);
