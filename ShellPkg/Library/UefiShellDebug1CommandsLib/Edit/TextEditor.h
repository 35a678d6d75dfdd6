// The text editor: a file kept as a list of lines, each with the newline that ended it,
// a window of it on the rows between the title and status lines, and the commands, key
// loop and pointer handling around it.
#pragma once

#include "EditorBars.h"

#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInEx.h>

constexpr UINTN TEXT_LINE_SIGNATURE = 0x6C6C6565; // "eell"

enum : UINT32 {
  NEWLINE_NONE = 0,
  NEWLINE_LF = 1,
  NEWLINE_CR = 2,
  NEWLINE_CR_LF = 3,
  NEWLINE_LF_CR = 4,
};

struct TEXT_LINE_NODE {
  UINTN Signature;
  CHAR16 *Text; // Capacity + 1 characters, terminated at Length
  UINTN Length;
  UINTN Capacity;
  UINT32 NewlineKind;
  LIST_LINK Link;
};

constexpr UINT32 TEXT_FILE_ASCII = 1;
constexpr UINT32 TEXT_FILE_UNICODE = 2;

struct TEXT_BUFFER_STATE {
  CHAR16 *FileName;
  UINT32 FileType;
  LIST_LINK *LineList;
  TEXT_LINE_NODE *FirstLine;
  UINTN LineCount;
  SCREEN_POSITION DisplayPosition;
  SCREEN_POSITION FilePosition;
  SCREEN_POSITION PointerPosition;
  SCREEN_POSITION FirstVisible;
  BOOLEAN Modified;
  BOOLEAN InsertMode;
  BOOLEAN ReadOnly;
  TEXT_LINE_NODE *CurrentLine;
};

struct TEXT_EDITOR_STATE {
  TEXT_BUFFER_STATE *Buffer;
  UINT8 ColourAttribute;
  UINTN Rows;
  UINTN Columns;
  TEXT_LINE_NODE *CutLine;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx;
  EDITOR_POINTER Pointer;
};

extern TEXT_BUFFER_STATE gTextBuffer;
extern TEXT_BUFFER_STATE gTextBufferBackup;
extern TEXT_EDITOR_STATE gTextEditor;
extern BOOLEAN gTextBufferNeedsRedraw;
extern BOOLEAN gTextPointerNeedsRedraw;
extern BOOLEAN gTextCurrentLineOnly;
extern BOOLEAN gTextEditorFullRedraw;

TEXT_LINE_NODE *TextLineFromLink(LIST_LINK *Link);

// Buffer and file.
EFI_STATUS TextBufferInit(VOID);
EFI_STATUS TextBufferCleanup(VOID);
EFI_STATUS TextBufferBackup(VOID);
EFI_STATUS TextBufferSetFileName(const CHAR16 *Name);
TEXT_LINE_NODE *TextBufferNewLine(VOID);
VOID FreeTextLines(VOID);
TEXT_LINE_NODE *CopyTextLine(const TEXT_LINE_NODE *Line);
VOID FreeTextLine(TEXT_LINE_NODE *Line);
EFI_STATUS TextBufferLoad(const CHAR16 *Name, BOOLEAN Quiet);
EFI_STATUS TextBufferStore(const CHAR16 *Name);

// Editing and drawing.
VOID TextBufferMoveTo(UINTN Row, UINTN Column);
EFI_STATUS TextBufferHandleKey(const EFI_INPUT_KEY *Key);
EFI_STATUS TextBufferCutLine(TEXT_LINE_NODE **CutLine);
EFI_STATUS TextBufferPasteLine(VOID);
EFI_STATUS TextBufferFind(const CHAR16 *Text, UINTN Offset);
EFI_STATUS TextBufferReplaceOne(const CHAR16 *Replacement, UINTN SearchLength);
EFI_STATUS TextBufferReplaceEvery(const CHAR16 *Search, const CHAR16 *Replacement, UINTN Offset);
VOID TextBufferMarkModified(VOID);
EFI_STATUS TextBufferRedraw(VOID);

// The editor.
EFI_STATUS TextEditorInit(VOID);
EFI_STATUS TextEditorCleanup(VOID);
EFI_STATUS TextEditorRun(VOID);
EFI_STATUS TextEditorRedraw(VOID);
EFI_STATUS TextEditorBackup(VOID);
EFI_STATUS TextEditorHandlePointer(INT32 MoveX, INT32 MoveY, BOOLEAN LeftButton);
// Redraws the title line from the buffer's state.
VOID TextEditorDrawTitle(VOID);

EFI_STATUS TextEditorShowHelp(VOID);
EFI_STATUS TextEditorFind(VOID);
EFI_STATUS TextEditorGoToLine(VOID);
EFI_STATUS TextEditorCutLine(VOID);
EFI_STATUS TextEditorOpenFile(VOID);
EFI_STATUS TextEditorExit(VOID);
EFI_STATUS TextEditorFindReplace(VOID);
EFI_STATUS TextEditorSaveFile(VOID);
EFI_STATUS TextEditorSwitchFileType(VOID);
EFI_STATUS TextEditorPasteLine(VOID);
