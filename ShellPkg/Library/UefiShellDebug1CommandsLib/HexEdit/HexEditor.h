// The hex editor: the bytes of a file, a block range of a disk or a memory range kept as
// a list of lines of up to 16 bytes, shown as offset, byte pairs and characters, and the
// commands, selection, clipboard and key loop around them.
#pragma once

#include "EditorBars.h"

#include <Protocol/CpuIo2.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInEx.h>

constexpr UINTN HEX_LINE_SIGNATURE = 0x6C6C6565; // "eell"
constexpr UINTN HEX_LINE_BYTES = 16;

struct HEX_LINE_NODE {
  UINTN Signature;
  UINT8 Data[HEX_LINE_BYTES];
  UINTN Size; // bytes in use, 0-16
  LIST_LINK Link;
};

constexpr UINT32 HEX_BUFFER_DISK = 3;
constexpr UINT32 HEX_BUFFER_MEMORY = 4;
constexpr UINT32 HEX_BUFFER_FILE = 5;

struct HEX_FILE_SOURCE {
  CHAR16 *FileName;
  UINTN FileSize;
  BOOLEAN ReadOnly;
};

struct HEX_DISK_SOURCE {
  CHAR16 *DeviceName;
  UINTN BlockSize;
  UINTN BlockCount;
  UINTN FirstBlock;
};

struct HEX_MEMORY_SOURCE {
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  UINTN Offset;
  UINTN Size;
};

struct HEX_BUFFER_STATE {
  LIST_LINK *LineList;
  HEX_LINE_NODE *FirstLine;
  UINTN LineCount;
  HEX_LINE_NODE *CurrentLine;
  SCREEN_POSITION DisplayPosition;
  SCREEN_POSITION PointerPosition;
  SCREEN_POSITION BufferPosition; // {line, byte 1-16}; byte Size + 1 is just past a line's end
  UINTN FirstVisibleRow;
  BOOLEAN HighNibble;
  BOOLEAN Modified;
  UINT32 BufferType;
  HEX_FILE_SOURCE *FileSource;
  HEX_DISK_SOURCE *DiskSource;
  HEX_MEMORY_SOURCE *MemorySource;
};

struct HEX_EDITOR_STATE {
  HEX_BUFFER_STATE *Buffer;
  UINT8 ColourAttribute;
  UINTN Rows;
  UINTN Columns;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx;
  EDITOR_POINTER Pointer;
  UINTN SelectStart; // 1-based byte numbers, 0 unset
  UINTN SelectEnd;
};

struct HEX_CLIPBOARD {
  UINT8 *Data;
  UINTN Size;
};

extern HEX_BUFFER_STATE gHexBuffer;
extern HEX_BUFFER_STATE gHexBufferBackup;
extern HEX_EDITOR_STATE gHexEditor;
extern HEX_FILE_SOURCE gHexFileSource;
extern HEX_DISK_SOURCE gHexDiskSource;
extern HEX_MEMORY_SOURCE gHexMemorySource;
extern BOOLEAN gHexBufferNeedsRedraw;
extern BOOLEAN gHexCurrentLineOnly;
extern BOOLEAN gHexPointerNeedsRedraw;
extern BOOLEAN gHexEditorFullRedraw;

HEX_LINE_NODE *HexLineFromLink(LIST_LINK *Link);

// The byte buffer.
EFI_STATUS HexBufferInit(VOID);
EFI_STATUS HexBufferCleanup(VOID);
VOID HexBufferFreeLines(VOID);
EFI_STATUS HexBufferBackup(VOID);
HEX_LINE_NODE *HexBufferNewLine(VOID);
UINTN HexBufferTotalSize(VOID);
// Copies the buffer's first Length bytes (at most its size) into Buffer; the count copied.
UINTN HexBufferLinesToBytes(UINT8 *Buffer, UINTN Length);
EFI_STATUS HexBufferBytesToLines(const UINT8 *Bytes, UINTN Length);
// Makes the lines those of Bytes, the old ones freed only once the new ones are made.
EFI_STATUS HexBufferReplaceLines(const UINT8 *Bytes, UINTN Length);
EFI_STATUS HexBufferRead(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN FirstBlock, UINTN BlockCount,
                         UINTN MemoryOffset, UINTN MemorySize, UINT32 Type, BOOLEAN Quiet);
EFI_STATUS HexBufferSave(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN FirstBlock, UINTN BlockCount,
                         UINTN MemoryOffset, UINTN MemorySize, UINT32 Type);
VOID HexBufferMoveCursor(UINTN Line, UINTN Byte, BOOLEAN High);
EFI_STATUS HexBufferHandleInput(const EFI_INPUT_KEY *Key);
// Removes Count bytes at Offset (into Copy, Count bytes, when given); EFI_LOAD_ERROR when
// the range does not lie in the buffer.
EFI_STATUS HexBufferDeleteBytes(UINTN Offset, UINTN Count, UINT8 *Copy);
EFI_STATUS HexBufferInsertBytes(UINTN Offset, UINTN Count, const UINT8 *Bytes);
EFI_STATUS HexBufferRefresh(VOID);
// TRUE when the 1-based screen column shows a digit of byte *Byte (high or low); FALSE
// for a blank or the gap, *Byte then the byte the blank follows (0 left of the bytes).
BOOLEAN HexColumnToByte(UINTN Column, UINTN *Byte, BOOLEAN *High);
// The 0-based offset of the cursor's byte.
UINTN HexBufferCursorOffset(VOID);
// After the buffer shrank: a selection past its end is cut back, or cleared.
VOID HexBufferFitSelection(VOID);
// Puts the cells of one screen row into Cells and Attributes (Columns of each).
VOID HexBufferRowCells(UINTN Row, CHAR16 *Cells, UINT8 *Attributes);

// The data sources and the shared whole-file reader.
EFI_STATUS LoadWholeFile(const CHAR16 *Name, UINT8 **Buffer, UINTN *Size, BOOLEAN *ReadOnly);
VOID FileSourceInit(VOID);
EFI_STATUS FileSourceBackup(VOID);
VOID FileSourceCleanup(VOID);
EFI_STATUS FileSourceSetName(const CHAR16 *Name);
EFI_STATUS FileSourceRead(const CHAR16 *Name, BOOLEAN Quiet);
EFI_STATUS FileSourceWrite(const CHAR16 *Name);
VOID DiskSourceInit(VOID);
EFI_STATUS DiskSourceBackup(VOID);
VOID DiskSourceCleanup(VOID);
EFI_STATUS DiskSourceSetRange(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount);
EFI_STATUS DiskSourceRead(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount, BOOLEAN Quiet);
EFI_STATUS DiskSourceWrite(const CHAR16 *Name, UINTN FirstBlock, UINTN BlockCount);
EFI_STATUS MemorySourceInit(VOID);
EFI_STATUS MemorySourceBackup(VOID);
VOID MemorySourceSetRange(UINTN Offset, UINTN Size);
EFI_STATUS MemorySourceRead(UINTN Offset, UINTN Size, BOOLEAN Quiet);
EFI_STATUS MemorySourceWrite(UINTN Offset, UINTN Size);
// TRUE when the source differs from its backup (name, range).
BOOLEAN HexSourceChanged(VOID);
// The byte count the current disk or memory source holds.
UINTN HexSourceSize(VOID);

// The clipboard.
VOID ClipboardInit(VOID);
EFI_STATUS ClipboardCleanup(VOID);
VOID ClipboardSet(UINT8 *Data, UINTN Size);
UINTN ClipboardGet(UINT8 **Data);

// The editor.
EFI_STATUS HexEditorInit(VOID);
EFI_STATUS HexEditorCleanup(VOID);
EFI_STATUS HexEditorRun(VOID);
EFI_STATUS HexEditorRedraw(VOID);
EFI_STATUS HexEditorBackup(VOID);
EFI_STATUS HexEditorHandlePointer(INT32 MoveX, INT32 MoveY, BOOLEAN LeftButton, BOOLEAN *ButtonWasDown);

EFI_STATUS HexEditorShowHelp(VOID);
EFI_STATUS HexEditorGoToOffset(VOID);
EFI_STATUS HexEditorSaveBuffer(VOID);
EFI_STATUS HexEditorExit(VOID);
EFI_STATUS HexEditorSelectStart(VOID);
EFI_STATUS HexEditorSelectEnd(VOID);
EFI_STATUS HexEditorCut(VOID);
EFI_STATUS HexEditorPaste(VOID);
EFI_STATUS HexEditorOpenFile(VOID);
EFI_STATUS HexEditorOpenDisk(VOID);
EFI_STATUS HexEditorOpenMemory(VOID);
