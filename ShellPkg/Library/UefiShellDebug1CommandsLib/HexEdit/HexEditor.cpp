// The hex editor around its byte buffer: start-up and clean-up of the console, the key
// loop, the redraw, the pointing device with its drag selection, and the commands of the
// two key tables.
#include "HexEditor.h"

#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

// Holds the editor's screen state and carries out its commands on the byte buffer, which is kept
// elsewhere. Each round of the key loop first records the old state, then takes pointer and key
// input, and finally redraws what differs from that record; commands ask for more by setting the
// redraw flags. Selection bounds are byte numbers counted from 1, with 0 for an unset bound,
// whereas the buffer calls take offsets from 0. HexEditorInit must come before everything else,
// and HexEditorCleanup is owed even when it fails.
HEX_EDITOR_STATE gHexEditor;
// Makes the next HexEditorRedraw draw title and status line without comparing them to the backup;
// that redraw then clears it.
BOOLEAN gHexEditorFullRedraw = FALSE;

namespace {

constexpr HEX_EDITOR_STATE HEX_EDITOR_TEMPLATE = {&gHexBuffer, 0, 0, 0, nullptr, {0, 0, nullptr, FALSE}, 1, 1};
constexpr UINTN OFFSET_CAPACITY = 8;
constexpr UINTN NAME_CAPACITY = 100;
constexpr UINTN FIRST_BLOCK_CAPACITY = 16;
constexpr UINTN BLOCK_COUNT_CAPACITY = 8;
// The pointer's cell is kept between these two columns, a span of 48.
constexpr UINTN POINTER_FIRST_COLUMN = 10;
constexpr UINTN POINTER_LAST_COLUMN = 57;
// The highest address a memory range may reach, itself included.
constexpr UINT64 MEMORY_LIMIT = 0xFFFFFFFF;

BOOLEAN mQuitRequested = FALSE;
BOOLEAN mPointerEvent = FALSE;
// The button's state at the last handled event; a press or a release is recognised by the
// difference from it.
BOOLEAN mButtonWasDown = FALSE;
// Byte number where the current drag began, the fixed end of the selection; 0 until a press in a
// buffer that isn't empty.
UINTN mPressedByte = 0;
UINTN mSelectStartBefore = 0;
UINTN mSelectEndBefore = 0;
UINTN mSizeBefore = 0;
BOOLEAN mReadOnlyBefore = FALSE;

// A slot's index is the letter's place in the alphabet, with slot 0 unused: D is the fourth
// letter, so Ctrl-D is slot 4. Keep the null entries, since removing one would shift every key
// after it. Help is reachable only from this table, not from the menu.
constexpr MENU_ITEM_FUNCTION HEX_EDITOR_CTRL_KEYS[CTRL_KEY_SLOTS] = {
    nullptr,              // none
    nullptr,              // Ctrl-A
    nullptr,              // Ctrl-B
    nullptr,              // Ctrl-C
    HexEditorSelectEnd,   // Ctrl-D
    HexEditorShowHelp,    // Ctrl-E
    nullptr,              // Ctrl-F
    HexEditorGoToOffset,  // Ctrl-G
    nullptr,              // Ctrl-H
    HexEditorOpenDisk,    // Ctrl-I
    nullptr,              // Ctrl-J
    nullptr,              // Ctrl-K
    nullptr,              // Ctrl-L
    HexEditorOpenMemory,  // Ctrl-M
    nullptr,              // Ctrl-N
    HexEditorOpenFile,    // Ctrl-O
    nullptr,              // Ctrl-P
    HexEditorExit,        // Ctrl-Q
    nullptr,              // Ctrl-R
    HexEditorSaveBuffer,  // Ctrl-S
    HexEditorSelectStart, // Ctrl-T
    nullptr,              // Ctrl-U
    HexEditorPaste,       // Ctrl-V
    nullptr,              // Ctrl-W
    HexEditorCut,         // Ctrl-X
    nullptr,              // Ctrl-Y
    nullptr,              // Ctrl-Z
};

// The table is handed over without a count, so the row with the null function must stay last.
constexpr KEY_MENU_ITEM HEX_EDITOR_MENU[] = {
    {STR_HEXEDIT_MENU_GO_TO_OFFSET, STR_EDIT_KEY_F1, HexEditorGoToOffset},
    {STR_HEXEDIT_MENU_SAVE_BUFFER, STR_EDIT_KEY_F2, HexEditorSaveBuffer},
    {STR_EDIT_MENU_EXIT, STR_EDIT_KEY_F3, HexEditorExit},
    {STR_HEXEDIT_MENU_SELECT_START, STR_EDIT_KEY_F4, HexEditorSelectStart},
    {STR_HEXEDIT_MENU_SELECT_END, STR_EDIT_KEY_F5, HexEditorSelectEnd},
    {STR_HEXEDIT_MENU_CUT, STR_EDIT_KEY_F6, HexEditorCut},
    {STR_HEXEDIT_MENU_PASTE, STR_EDIT_KEY_F7, HexEditorPaste},
    {STR_HEXEDIT_MENU_OPEN_FILE, STR_EDIT_KEY_F8, HexEditorOpenFile},
    {STR_HEXEDIT_MENU_OPEN_DISK, STR_EDIT_KEY_F9, HexEditorOpenDisk},
    {STR_HEXEDIT_MENU_OPEN_MEMORY, STR_EDIT_KEY_F10, HexEditorOpenMemory},
    {0, 0, nullptr},
};

constexpr EFI_STRING_ID HEX_EDITOR_HELP[] = {
    STR_HEXEDIT_HELP_TITLE,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_HEADING,
    STR_HEXEDIT_HELP_DASHES,    STR_HEXEDIT_HELP_GO_TO_OFFSET, STR_HEXEDIT_HELP_SAVE_BUFFER,
    STR_HEXEDIT_HELP_EXIT,      STR_HEXEDIT_HELP_SELECT_START, STR_HEXEDIT_HELP_SELECT_END,
    STR_HEXEDIT_HELP_CUT,       STR_HEXEDIT_HELP_PASTE,        STR_HEXEDIT_HELP_OPEN_FILE,
    STR_HEXEDIT_HELP_OPEN_DISK, STR_HEXEDIT_HELP_OPEN_MEMORY,  STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_EXIT_HELP, STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_DASHES,
};

UINTN Rows(VOID)
{
  return gHexEditor.Rows;
}

UINTN Columns(VOID)
{
  return gHexEditor.Columns;
}

EFI_STATUS AskLetter(const CHAR16 *Prompt, const CHAR16 *Letters, CHAR16 *Answer)
{
  return EditorAskLetter(Prompt, Letters, Rows(), Columns(), Answer);
}

EFI_STATUS AskText(const CHAR16 *Prompt, UINTN Capacity, BOOLEAN *Cancelled)
{
  return EditorAskText(Prompt, Capacity, Rows(), Columns(), Cancelled);
}

// A text answer that is not empty; *Cancelled after Esc.
EFI_STATUS AskNonEmpty(const CHAR16 *Prompt, UINTN Capacity, BOOLEAN *Cancelled)
{
  while (TRUE) {
    const EFI_STATUS Status = AskText(Prompt, Capacity, Cancelled);
    // An empty answer goes round again. Esc and errors both leave the loop, so a caller has to
    // test *Cancelled as well as the status before it uses the answer.
    if (EFI_ERROR(Status) || *Cancelled || *PromptLineGetAnswer() != CHAR_NULL) {
      return Status;
    }
  }
}

// A hexadecimal answer, asked again until it is one (and not 0 when NonZero).
EFI_STATUS AskHexNumber(const CHAR16 *Prompt, UINTN Capacity, BOOLEAN NonZero, UINT64 *Value, BOOLEAN *Cancelled)
{
  while (TRUE) {
    const EFI_STATUS Status = AskNonEmpty(Prompt, Capacity, Cancelled);
    if (EFI_ERROR(Status) || *Cancelled) {
      return Status;
    }
    // Text that doesn't convert, or a 0 when NonZero is set, brings the same prompt back without a
    // message. *Value is meaningful only after success with *Cancelled FALSE.
    if (!EFI_ERROR(StringToUint64(PromptLineGetAnswer(), Value, TRUE, FALSE)) && (!NonZero || *Value != 0)) {
      return EFI_SUCCESS;
    }
  }
}

VOID DrawTitle(VOID)
{
  const UINT32 Type = gHexBuffer.BufferType;
  const CHAR16 *Name = nullptr;
  UINTN Offset = 0;
  UINTN Size = 0;
  if (Type == HEX_BUFFER_FILE) {
    Name = gHexFileSource.FileName;
  } else if (Type == HEX_BUFFER_DISK) {
    Name = gHexDiskSource.DeviceName;
    // For a disk these two carry block numbers, not bytes; for memory they are the start address
    // and the length in bytes.
    Offset = gHexDiskSource.FirstBlock;
    Size = gHexDiskSource.BlockCount;
  } else if (Type == HEX_BUFFER_MEMORY) {
    // No name, but a title that goes on to the offset and size.
    Name = u"";
    Offset = gHexMemorySource.Offset;
    Size = gHexMemorySource.Size;
  }
  TitleLineDraw(Name, Type, Type == HEX_BUFFER_FILE && gHexFileSource.ReadOnly, gHexBuffer.Modified, Columns(), Rows(),
                Offset, Size);
}

// Reads the source in place before a command began, quietly.
VOID ReReadSource(UINT32 Type)
{
  // The read gets copies of the names, so it doesn't depend on strings held by the source records
  // it may be replacing. Its status is dropped: the callers already have an error or a cancel to
  // report.
  CHAR16 *File = gHexFileSource.FileName != NULL ? EditorCopyText(gHexFileSource.FileName) : nullptr;
  CHAR16 *Disk = gHexDiskSource.DeviceName != NULL ? EditorCopyText(gHexDiskSource.DeviceName) : nullptr;
  HexBufferRead(File, Disk, gHexDiskSource.FirstBlock, gHexDiskSource.BlockCount, gHexMemorySource.Offset,
                gHexMemorySource.Size, Type, TRUE);
  if (File != NULL) {
    PoolFree(File);
  }
  if (Disk != NULL) {
    PoolFree(Disk);
  }
}

// Saves the current source where it came from.
EFI_STATUS SaveCurrentSource(VOID)
{
  CHAR16 *File = gHexFileSource.FileName != NULL ? EditorCopyText(gHexFileSource.FileName) : nullptr;
  // All three source records are passed along, and the buffer's type selects the one that is
  // written.
  const EFI_STATUS Status =
      HexBufferSave(File, gHexDiskSource.DeviceName, gHexDiskSource.FirstBlock, gHexDiskSource.BlockCount,
                    gHexMemorySource.Offset, gHexMemorySource.Size, gHexBuffer.BufferType);
  if (File != NULL) {
    PoolFree(File);
  }
  return Status;
}

// "Buffer modified. Save (Yes/No/Cancel) ? " when modified; *GoOn is FALSE when the
// command is to end.
EFI_STATUS AskToSave(BOOLEAN *GoOn)
{
  *GoOn = TRUE;
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  CHAR16 Answer = CHAR_NULL;
  EFI_STATUS Status = AskLetter(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"YNC", &Answer);
  // Cancel and Esc come back with the prompt's own status, which may be a success, so callers must
  // go by *GoOn and not by the status. An answer of N falls through and lets the command go on
  // without saving.
  if (EFI_ERROR(Status) || Answer == CHAR_NULL || Answer == u'C') {
    *GoOn = FALSE;
    return Status;
  }
  if (Answer == u'Y') {
    Status = SaveCurrentSource();
    if (EFI_ERROR(Status)) {
      *GoOn = FALSE;
      return Status;
    }
    // The title is drawn at once because the command goes on to its next prompt before the loop
    // redraws.
    DrawTitle();
  }
  return EFI_SUCCESS;
}

UINTN CursorByteNumber(VOID)
{
  // Turns the offset into the numbering of the selection: offset 0 is byte 1, so that 0 stays free
  // for "unset".
  return HexBufferCursorOffset() + 1;
}

BOOLEAN CursorOnByte(VOID)
{
  // The cursor may stand one place behind the last byte. On a line of 5 bytes, column 5 is on a
  // byte and column 6 is not.
  return gHexBuffer.CurrentLine != NULL && gHexBuffer.BufferPosition.Column <= gHexBuffer.CurrentLine->Size;
}

BOOLEAN TitleChanged(VOID)
{
  return HexSourceChanged() || gHexBuffer.BufferType != gHexBufferBackup.BufferType ||
         gHexBuffer.Modified != gHexBufferBackup.Modified ||
         (gHexBuffer.BufferType == HEX_BUFFER_FILE && gHexFileSource.ReadOnly != mReadOnlyBefore);
}

// The selection after a pointer round: the rows it touches redrawn.
VOID NoteSelectionChange(VOID)
{
  if (gHexEditor.SelectStart == mSelectStartBefore && gHexEditor.SelectEnd == mSelectEndBefore) {
    return;
  }
  const UINTN Line = gHexBuffer.BufferPosition.Row;
  const UINTN Bounds[] = {gHexEditor.SelectStart, gHexEditor.SelectEnd, mSelectStartBefore, mSelectEndBefore};
  for (const UINTN Bound : Bounds) {
    // Turns a byte number into its row. With 16 bytes to a line, byte 16 gives 15 / 16 + 1 = 1 and
    // byte 17 gives 2. One old or new bound off the cursor's row is enough for a full redraw;
    // unset bounds are skipped.
    if (Bound != 0 && (Bound - 1) / HEX_LINE_BYTES + 1 != Line) {
      gHexBufferNeedsRedraw = TRUE;
      return;
    }
  }
  gHexCurrentLineOnly = TRUE;
}

EFI_STATUS HandlePointerState(const EFI_SIMPLE_POINTER_STATE *State)
{
  return HexEditorHandlePointer(State->RelativeMovementX, State->RelativeMovementY, State->LeftButton, &mButtonWasDown);
}

VOID PollPointer(VOID)
{
  // HexEditorHandlePointer answers EFI_NOT_FOUND when nothing moved or changed, so an idle poll
  // isn't meant to count as an event.
  if (!EFI_ERROR(EditorPollPointer(&gHexEditor.Pointer, HandlePointerState, &gHexPointerNeedsRedraw))) {
    mPointerEvent = TRUE;
    NoteSelectionChange();
  }
}

// One key, when one is there; the loop's status.
EFI_STATUS HandleNextKey(VOID)
{
  return EditorHandleNextKey(gHexEditor.TextInEx, &gHexPointerNeedsRedraw, HexBufferHandleInput);
}

// A disk or memory buffer must keep its source's length: said once, on the key that
// first makes them differ.
VOID WarnOfLengthChange(VOID)
{
  const UINT32 Type = gHexBuffer.BufferType;
  // After another source was opened, the recorded size belongs to the old one and can't be
  // compared.
  if ((Type != HEX_BUFFER_DISK && Type != HEX_BUFFER_MEMORY) || Type != gHexBufferBackup.BufferType ||
      HexSourceChanged()) {
    return;
  }
  const UINTN Expected = HexSourceSize();
  // The second test keeps it to one warning. With 512 bytes expected, the first deletion goes from
  // 512 to 511 and warns; the next starts from 511 and stays silent.
  if (HexBufferTotalSize() != Expected && mSizeBefore == Expected) {
    StatusLineSetMessage(u"Disk/Mem Buffer Length should not be changed");
  }
}

EFI_STATUS SaveFileBuffer(VOID)
{
  CHAR16 *Prompt = EditorSavePrompt(gHexFileSource.FileName != NULL ? gHexFileSource.FileName : u"");
  if (Prompt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Cancelled = FALSE;
  EFI_STATUS Status = AskText(Prompt, NAME_CAPACITY, &Cancelled);
  PoolFree(Prompt);
  if (EFI_ERROR(Status) || Cancelled) {
    return Status;
  }
  const CHAR16 *Answer = PromptLineGetAnswer();
  // An empty answer keeps the current name. The text is copied because the overwrite question
  // below may use the prompt line again.
  CHAR16 *Name =
      EditorCopyText(*Answer == CHAR_NULL && gHexFileSource.FileName != NULL ? gHexFileSource.FileName : Answer);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Save = FALSE;
  if (!IsFileNameAcceptable(Name)) {
    StatusLineSetMessage(u"Invalid File Name");
  } else if (gHexFileSource.FileName != NULL && EditorSameNameIgnoringCase(Name, gHexFileSource.FileName)) {
    // Saving under the buffer's own name, in whatever case, needs no overwrite question, but a
    // read-only file is refused.
    if (gHexFileSource.ReadOnly) {
      StatusLineSetMessage(u"Access Denied");
    } else {
      Save = TRUE;
    }
  } else {
    SHELL_FILE_HANDLE Handle = nullptr;
    // A name that can't be opened for reading is taken as new and saved without a question.
    if (EFI_ERROR(OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0))) {
      Save = TRUE;
    } else {
      EFI_FILE_INFO *Info = QueryShellFileInfo(Handle);
      // The handle is closed before the question and the save, so the file isn't still held open
      // here when it is overwritten.
      CloseShellFile(&Handle);
      if (Info == NULL || (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
        StatusLineSetMessage(u"Access Denied");
      } else {
        CHAR16 Choice = CHAR_NULL;
        Status = AskLetter(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", &Choice);
        Save = !EFI_ERROR(Status) && Choice == u'Y';
      }
      if (Info != NULL) {
        PoolFree(Info);
      }
    }
  }
  if (Save) {
    Status = HexBufferSave(Name, nullptr, 0, 0, 0, 0, HEX_BUFFER_FILE);
    // Lack of memory keeps its own code because RunEditor reports it apart from other errors;
    // every other failure becomes EFI_LOAD_ERROR.
    if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
      Status = EFI_LOAD_ERROR;
    }
  }
  PoolFree(Name);
  return Status;
}

VOID StartRound(VOID)
{
  mPointerEvent = FALSE;
  // The record must be taken before any input of the round: the selection check, the length
  // warning and the title check all compare against it.
  HexEditorBackup();
}

constexpr EDITOR_KEY_LOOP HEX_EDITOR_KEY_LOOP = {StartRound, PollPointer, HandleNextKey, WarnOfLengthChange,
                                                 HexEditorRedraw};

} // namespace

EFI_STATUS HexEditorInit(VOID)
{
  // The state is reset first, so nothing of an earlier run, such as its selection, is left over.
  gHexEditor = HEX_EDITOR_TEMPLATE;
  const EFI_STATUS Status =
      EditorConsoleTake(&gHexEditor.Columns, &gHexEditor.Rows, &gHexEditor.ColourAttribute, &gHexEditor.TextInEx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No result is looked at here, so start-up goes on whatever the pointer set-up finds.
  EditorPointerSetUp(&gHexEditor.Pointer);

  // The bars need TextInEx, which taking the console has just filled in. From here on a failure
  // leaves earlier steps in place for HexEditorCleanup to undo.
  if (EFI_ERROR(
          EditorBarsInit(u"UEFI HEXEDIT", HEX_EDITOR_CTRL_KEYS, HEX_EDITOR_MENU, gHexEditor.TextInEx,
                         {STR_HEXEDIT_TITLE_INIT_FAIL, STR_HEXEDIT_MENU_INIT_FAIL, STR_HEXEDIT_STATUS_INIT_FAIL}))) {
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(HexBufferInit())) {
    PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_BUFFER_INIT_FAIL, gShellDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  ClipboardInit();
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  gHexEditorFullRedraw = TRUE;
  mQuitRequested = FALSE;
  mPointerEvent = FALSE;
  mButtonWasDown = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorCleanup(VOID)
{
  // A failed step prints its message and the clean-up goes on, so the console is restored in every
  // case. The result is always EFI_SUCCESS.
  EditorBarsCleanup();
  if (EFI_ERROR(HexBufferCleanup())) {
    PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_BUFFER_CLEANUP_FAIL, gShellDebug1HiiHandle);
  }
  if (EFI_ERROR(ClipboardCleanup())) {
    PrintHiiMessage(-1, -1, nullptr, STR_HEXEDIT_CLIPBOARD_CLEANUP_FAIL, gShellDebug1HiiHandle);
  }
  EditorConsoleRestore();
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorBackup(VOID)
{
  mSelectStartBefore = gHexEditor.SelectStart;
  mSelectEndBefore = gHexEditor.SelectEnd;
  mSizeBefore = HexBufferTotalSize();
  mReadOnlyBefore = gHexFileSource.ReadOnly;
  return HexBufferBackup();
}

EFI_STATUS HexEditorRedraw(VOID)
{
  // Stall counts in microseconds, so this is a very short pause in each redraw.
  gBS->Stall(50);
  if (gHexEditorFullRedraw || TitleChanged()) {
    DrawTitle();
  }
  const SCREEN_POSITION Now = gHexBuffer.DisplayPosition;
  const SCREEN_POSITION Before = gHexBufferBackup.DisplayPosition;
  // A move of the cursor on the screen also redraws the status line, not just a new message.
  if (gHexEditorFullRedraw || Now.Row != Before.Row || Now.Column != Before.Column || StatusLineNeedsRedraw()) {
    StatusLineRequestRedraw();
    StatusLineDraw(FALSE, Rows(), Columns(), MAX_UINTN, MAX_UINTN, FALSE);
  }
  const EFI_STATUS Status = HexBufferRefresh();
  gHexEditorFullRedraw = FALSE;
  return Status;
}

EFI_STATUS HexEditorHandlePointer(INT32 MoveX, INT32 MoveY, BOOLEAN LeftButton, BOOLEAN *ButtonWasDown)
{
  const BOOLEAN Pressed = LeftButton && !*ButtonWasDown;
  const BOOLEAN Released = !LeftButton && *ButtonWasDown;
  // Holding the button still is no event; only a movement or a change of the button goes on.
  if (MoveX == 0 && MoveY == 0 && !Pressed && !Released) {
    return EFI_NOT_FOUND;
  }
  *ButtonWasDown = LeftButton;
  SCREEN_POSITION &Pointer = gHexBuffer.PointerPosition;
  EditorMovePointerCell(&gHexEditor.Pointer, MoveX, MoveY, Columns(), Rows(), POINTER_FIRST_COLUMN, POINTER_LAST_COLUMN,
                        &Pointer);
  if (!LeftButton && !Released) {
    return EFI_SUCCESS;
  }
  if (LeftButton) {
    // The cursor's buffer row and screen row give the scroll distance. With the cursor in row 40
    // shown on screen row 12, a pointer on screen row 15 means row 40 + 15 - 12 = 43. The sum is
    // signed because a pointer above the cursor can take it below 1 before the clamp.
    const INT64 Row = INT64(gHexBuffer.BufferPosition.Row) + INT64(Pointer.Row) - INT64(gHexBuffer.DisplayPosition.Row);
    const BOOLEAN Limited = Row > INT64(gHexBuffer.LineCount);
    const UINTN LineNumber = EditorClamp(Row, 1, gHexBuffer.LineCount);
    UINTN Byte = 0;
    BOOLEAN High = FALSE;
    if (!HexColumnToByte(Pointer.Column, &Byte, &High)) {
      // A blank after a byte, and the gap, stand for the next byte's high digit.
      Byte++;
      High = TRUE;
    }
    if (Limited) {
      High = TRUE;
    }
    gHexBuffer.CurrentLine = nullptr;
    HexBufferMoveCursor(LineNumber, 1, TRUE);
    const HEX_LINE_NODE *Line = gHexBuffer.CurrentLine;
    // CurrentLine was cleared before the move, so a null here means that the move found no line.
    if (Line == NULL) {
      return EFI_LOAD_ERROR;
    }
    // Beyond the line's end a press and a drag differ. On a line of 5 bytes with the pointer at
    // byte 9, a press puts the cursor at place 6, behind the last byte, while a drag stops on byte
    // 5 so that the selection ends on a real byte. Dragging onto an empty line goes back to the
    // end of the line before; Byte = 0 then says the cursor is already placed.
    if (Byte > Line->Size) {
      if (Pressed) {
        Byte = Line->Size + 1;
        High = TRUE;
      } else if (Line->Size > 0) {
        Byte = Line->Size;
        High = FALSE;
      } else if (LineNumber > 1) {
        HexBufferMoveCursor(LineNumber - 1, HEX_LINE_BYTES, FALSE);
        Byte = 0;
      } else {
        Byte = 1;
        High = TRUE;
      }
    }
    if (Byte != 0) {
      HexBufferMoveCursor(LineNumber, Byte, High);
    }
    // The pointer snaps to the cell the cursor really took.
    Pointer = gHexBuffer.DisplayPosition;
  }
  // Selection by dragging.
  const UINTN Size = HexBufferTotalSize();
  const UINTN Cursor = CursorByteNumber();
  if (Size == 0) {
    gHexEditor.SelectStart = 0;
    gHexEditor.SelectEnd = 0;
  } else if (Pressed) {
    mPressedByte = Cursor;
  } else if (Released || MoveX != 0 || MoveY != 0) {
    const BOOLEAN Before = Cursor < mPressedByte;
    const UINTN End = Cursor > Size ? Size : Cursor;
    // Press at byte 10 and drag to 20: the selection is 10 to 20. Drag back to 5: the start stays
    // 10 and the end is unset; releasing there clears both. A click without movement selects the
    // one byte, since the release finds the cursor where it was pressed.
    if (mPressedByte != 0 && (!Released || !Before)) {
      gHexEditor.SelectStart = mPressedByte;
      gHexEditor.SelectEnd = Before ? 0 : End;
    } else if (Released && Before) {
      gHexEditor.SelectStart = 0;
      gHexEditor.SelectEnd = 0;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorRun(VOID)
{
  // Ends once mQuitRequested is set, which HexEditorExit leaves to the quit question.
  return EditorRunKeyLoop(HEX_EDITOR_KEY_LOOP, &mQuitRequested);
}

EFI_STATUS HexEditorShowHelp(VOID)
{
  EditorShowHelpPage(HEX_EDITOR_HELP, sizeof(HEX_EDITOR_HELP) / sizeof(HEX_EDITOR_HELP[0]), Rows(), Columns(),
                     gHexEditor.TextInEx);
  // The help page covered the whole editor, so title, status line and bytes must all be drawn
  // again.
  gHexEditorFullRedraw = TRUE;
  gHexBufferNeedsRedraw = TRUE;
  return HexBufferRefresh();
}

EFI_STATUS HexEditorGoToOffset(VOID)
{
  BOOLEAN Cancelled = FALSE;
  const EFI_STATUS Status = AskNonEmpty(u"Go To Offset: ", OFFSET_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled) {
    return Status;
  }
  UINT64 Offset = 0;
  // Offsets count from 0, so the total size itself is already out of range.
  if (EFI_ERROR(StringToUint64(PromptLineGetAnswer(), &Offset, TRUE, FALSE)) || Offset >= HexBufferTotalSize()) {
    StatusLineSetMessage(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  // Rows and columns count from 1. With 16 bytes to a line, offset 25 hexadecimal is 37, which
  // gives row 37 / 16 + 1 = 3 and column 37 % 16 + 1 = 6.
  HexBufferMoveCursor(UINTN(Offset) / HEX_LINE_BYTES + 1, UINTN(Offset) % HEX_LINE_BYTES + 1, TRUE);
  gHexBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorSaveBuffer(VOID)
{
  // A file buffer always asks for a name, even when unmodified, so it can be saved under another
  // one. A disk or memory buffer goes back to its own source, and only when modified.
  if (gHexBuffer.BufferType == HEX_BUFFER_FILE) {
    return SaveFileBuffer();
  }
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  CHAR16 Answer = CHAR_NULL;
  EFI_STATUS Status = AskLetter(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"YNC", &Answer);
  if (EFI_ERROR(Status) || Answer != u'Y') {
    return Status;
  }
  Status = SaveCurrentSource();
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"BufferSave: Problems Writing");
  }
  return Status;
}

EFI_STATUS HexEditorExit(VOID)
{
  return EditorAskBeforeQuitting(u"Buffer modified. Save (Yes/No/Cancel) ? ", gHexBuffer.Modified, SaveCurrentSource,
                                 Rows(), Columns(), &mQuitRequested);
}

EFI_STATUS HexEditorSelectStart(VOID)
{
  const UINTN Byte = CursorByteNumber();
  // An unset end is 0 and doesn't limit the start, so either bound can be set first.
  if (!CursorOnByte() || (gHexEditor.SelectEnd != 0 && gHexEditor.SelectEnd < Byte)) {
    StatusLineSetMessage(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  gHexEditor.SelectStart = Byte;
  gHexBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorSelectEnd(VOID)
{
  const UINTN Byte = CursorByteNumber();
  if (!CursorOnByte()) {
    StatusLineSetMessage(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (Byte < gHexEditor.SelectStart) {
    StatusLineSetMessage(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  gHexEditor.SelectEnd = Byte;
  gHexBufferNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorCut(VOID)
{
  const UINTN Start = gHexEditor.SelectStart;
  const UINTN End = gHexEditor.SelectEnd;
  if (Start == 0 || End == 0) {
    StatusLineSetMessage(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  // The bounds are checked again because edits since the selection may have shortened the buffer.
  if (End < Start || End > HexBufferTotalSize()) {
    StatusLineSetMessage(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  // Both bounds are included: start 3 and end 7 make 5 bytes, taken from offset 2.
  const UINTN Count = End - Start + 1;
  // Allocated before anything is deleted, so running out of memory here leaves the buffer as it
  // was.
  UINT8 *Bytes = static_cast<UINT8 *>(PoolAlloc(Count));
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = HexBufferDeleteBytes(Start - 1, Count, Bytes);
  if (EFI_ERROR(Status)) {
    PoolFree(Bytes);
    if (Status == EFI_LOAD_ERROR) {
      StatusLineSetMessage(u"Invalid Block End");
    }
    return Status;
  }
  // The clipboard now owns Bytes and frees the block of the previous cut, so this method must not
  // release it.
  ClipboardSet(Bytes, Count);
  gHexBuffer.Modified = TRUE;
  gHexBufferNeedsRedraw = TRUE;
  gHexEditor.SelectStart = 0;
  gHexEditor.SelectEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorPaste(VOID)
{
  UINT8 *Bytes = nullptr;
  // Bytes still belongs to the clipboard: it is not freed here, which is what lets the same cut be
  // pasted again.
  const UINTN Count = ClipboardGet(&Bytes);
  if (Count == 0 || Bytes == NULL) {
    StatusLineSetMessage(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  const UINTN LinesBefore = gHexBuffer.LineCount;
  const EFI_STATUS Status = HexBufferInsertBytes(HexBufferCursorOffset(), Count, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexBuffer.Modified = TRUE;
  const HEX_LINE_NODE *Line = gHexBuffer.CurrentLine;
  // One line is enough to redraw only if the cursor's line is the last, still has room, and no
  // line was added. Otherwise bytes in other rows may have shifted.
  if (Line != NULL && Line->Link.ForwardLink == gHexBuffer.LineList && Line->Size < HEX_LINE_BYTES &&
      gHexBuffer.LineCount == LinesBefore) {
    gHexCurrentLineOnly = TRUE;
  } else {
    gHexBufferNeedsRedraw = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorOpenFile(VOID)
{
  // Noted before the read, which may change BufferType, so that a failure can bring back the
  // source that was open.
  const UINT32 Type = gHexBuffer.BufferType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = AskToSave(&GoOn);
  if (!GoOn) {
    return Status;
  }
  BOOLEAN Cancelled = FALSE;
  Status = AskNonEmpty(u"File Name to Open: ", NAME_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled) {
    ReReadSource(Type);
    return Status;
  }
  if (!IsFileNameAcceptable(PromptLineGetAnswer())) {
    ReReadSource(Type);
    StatusLineSetMessage(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  CHAR16 *Name = EditorCopyText(PromptLineGetAnswer());
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HexBufferRead(Name, nullptr, 0, 0, 0, 0, HEX_BUFFER_FILE, FALSE);
  PoolFree(Name);
  if (EFI_ERROR(Status)) {
    ReReadSource(Type);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditorOpenDisk(VOID)
{
  const UINT32 Type = gHexBuffer.BufferType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = AskToSave(&GoOn);
  if (!GoOn) {
    return Status;
  }
  BOOLEAN Cancelled = FALSE;
  Status = AskNonEmpty(u"Block Device to Open: ", NAME_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled) {
    return Status;
  }
  // Copied because the two number prompts that follow use the same prompt line and would replace
  // the answer.
  CHAR16 *Device = EditorCopyText(PromptLineGetAnswer());
  if (Device == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 FirstBlock = 0;
  UINT64 BlockCount = 0;
  // Block 0 is a valid start, but the count asked for next must not be 0. A cancel at either
  // prompt skips the read and still reaches the release of Device.
  Status = AskHexNumber(u"First Block No.: ", FIRST_BLOCK_CAPACITY, FALSE, &FirstBlock, &Cancelled);
  if (!EFI_ERROR(Status) && !Cancelled) {
    Status = AskHexNumber(u"Number of Blocks: ", BLOCK_COUNT_CAPACITY, TRUE, &BlockCount, &Cancelled);
  }
  if (!EFI_ERROR(Status) && !Cancelled) {
    Status = HexBufferRead(nullptr, Device, UINTN(FirstBlock), UINTN(BlockCount), 0, 0, HEX_BUFFER_DISK, FALSE);
    if (EFI_ERROR(Status)) {
      ReReadSource(Type);
      Status = EFI_NOT_FOUND;
    }
  }
  PoolFree(Device);
  return Status;
}

EFI_STATUS HexEditorOpenMemory(VOID)
{
  const UINT32 Type = gHexBuffer.BufferType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = AskToSave(&GoOn);
  if (!GoOn) {
    return Status;
  }
  BOOLEAN Cancelled = FALSE;
  UINT64 Offset = 0;
  UINT64 Size = 0;
  Status = AskHexNumber(u"Starting Offset: ", OFFSET_CAPACITY, FALSE, &Offset, &Cancelled);
  if (!EFI_ERROR(Status) && !Cancelled) {
    Status = AskHexNumber(u"Buffer Size: ", OFFSET_CAPACITY, TRUE, &Size, &Cancelled);
  }
  if (EFI_ERROR(Status) || Cancelled) {
    return Status;
  }
  // Size can't be 0 here, so the subtraction doesn't wrap. Offset FFFFFFF0 with size 10, both
  // hexadecimal, ends at FFFFFFFF and passes; size 11 is refused.
  if (Offset + Size - 1 > MEMORY_LIMIT) {
    StatusLineSetMessage(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  Status = HexBufferRead(nullptr, nullptr, 0, 0, UINTN(Offset), UINTN(Size), HEX_BUFFER_MEMORY, FALSE);
  if (EFI_ERROR(Status)) {
    StatusLineSetMessage(u"Read Device Error!");
    ReReadSource(Type);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
