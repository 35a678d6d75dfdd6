// The line editor behind standard input's Read: editing keys, insert and overwrite,
// the line history, Tab completion of file names and the console logger's view.
#include "LineEditor.h"

#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Start column of the numbered history listing.
constexpr UINTN HISTORY_LIST_START_COLUMN = 4;

// State of one ReadEditedLine call, passed by reference through the editing functions. Buffer is
// the caller's memory: StringLen characters, then zeros up to MaxStr. StringCurPos stays within
// 0..StringLen, and StringLen stays at or below MaxStr - 1. Every edit has to keep this, because
// drawing and completion read the buffer as a terminated string.
typedef struct {
  CHAR16 *Buffer;
  UINTN BufferSize; // bytes the caller gave
  UINTN MaxStr;     // characters the line may hold, terminator included
  UINTN StartColumn;
  INTN StartRow; // moves up as the console scrolls
  UINTN TotalColumn;
  UINTN TotalRow;
  UINTN StringLen;
  UINTN StringCurPos;
  LIST_LINK *HistoryPos; // the list head: no entry shown yet
  // Owned by the editor and kept across repeated Tab presses so that they cycle through one search
  // result; FreeCompletionList releases it.
  EFI_SHELL_FILE_INFO *CompletionList;
  EFI_SHELL_FILE_INFO *CompletionEntry; // the entry last inserted, NULL before the first
  UINTN CompletionStart;                // where completions replace the line
  BOOLEAN CompletionForCd;
  BOOLEAN CompletionInQuotes;
  // Tells HandleLogView that the live screen must be restored before the next ordinary key is
  // handled.
  BOOLEAN ViewScrolled;
  INT32 StartAttribute;
} LINE_EDITOR;

// A change to the line: the first changed offset (MAX_UINTN: nothing to draw) and the
// length before it.
typedef struct {
  UINTN OutputStart;
  UINTN OldLength;
} LINE_CHANGE;

// The line wraps at the screen edge: with 80 columns and a start column of 10, offset 75 falls in
// column 85 % 80 = 5.
UINTN ScreenColumnOf(const LINE_EDITOR &Editor, UINTN Offset)
{
  return (Editor.StartColumn + Offset) % Editor.TotalColumn;
}

// With the same numbers, offset 75 lies 85 / 80 = 1 row below StartRow. The result is not clamped,
// because EchoChange needs a row past the bottom to detect scrolling.
INTN ScreenRowOf(const LINE_EDITOR &Editor, UINTN Offset)
{
  return Editor.StartRow + (INTN)((Editor.StartColumn + Offset) / Editor.TotalColumn);
}

VOID MoveCursorTo(const LINE_EDITOR &Editor, UINTN Offset)
{
  // The row is signed and may lie off the screen, so it is held to 0..TotalRow - 1 before the cast
  // for the console call.
  INTN Row = ScreenRowOf(Editor, Offset);
  if (Row < 0) {
    Row = 0;
  }
  if ((UINTN)Row >= Editor.TotalRow) {
    Row = (INTN)Editor.TotalRow - 1;
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, ScreenColumnOf(Editor, Offset), (UINTN)Row);
}

VOID EFIAPI PrintOnConsole(const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintToConsoleV(Format, gST->ConOut, Marker);
  VA_END(Marker);
}

// Draws the changed part of the line with blanks over what disappeared, then follows
// the console: text that reaches past the bottom row has scrolled the screen.
VOID EchoChange(LINE_EDITOR &Editor, const LINE_CHANGE &Change)
{
  if (Change.OutputStart != MAX_UINTN) {
    // A line that shrank from 12 to 9 characters leaves 3 stale cells to blank; a line that grew
    // leaves none.
    const UINTN Removed = Change.OldLength > Editor.StringLen ? Change.OldLength - Editor.StringLen : 0;
    MoveCursorTo(Editor, Change.OutputStart);
    PrintOnConsole(u"%s%.*s", Editor.Buffer + Change.OutputStart, Removed, u"");
    // The blanks move the console cursor just as text does, so they count towards the row where
    // drawing ended.
    const UINTN DrawnEnd = Editor.StringLen + Removed;
    const INTN EndRow = ScreenRowOf(Editor, DrawnEnd);
    if (EndRow > (INTN)Editor.TotalRow - 1) {
      // On 25 rows the last row is 24, so an end in row 26 means the screen scrolled by two and
      // the line now starts two rows higher. This has to come before the final cursor move, which
      // computes its row from StartRow.
      Editor.StartRow -= EndRow - ((INTN)Editor.TotalRow - 1);
    }
  }
  MoveCursorTo(Editor, Editor.StringCurPos);
}

// Replaces the line from Offset to its end with Text, cut to the line's capacity.
VOID ReplaceLineTail(LINE_EDITOR &Editor, UINTN Offset, const CHAR16 *Text, BOOLEAN Quoted, LINE_CHANGE &Change)
{
  UINTN Length = Offset;
  // One character is held back for the terminator. Text that reaches the limit is cut, and a
  // closing quote that no longer fits is dropped.
  const UINTN Limit = Editor.MaxStr - 1;
  if (Quoted && Length < Limit) {
    Editor.Buffer[Length++] = u'"';
  }
  for (; *Text != CHAR_NULL && Length < Limit; Text++) {
    Editor.Buffer[Length++] = *Text;
  }
  if (Quoted && Length < Limit) {
    Editor.Buffer[Length++] = u'"';
  }
  // Clears the remains of a longer old line and terminates the new one. Length is at most MaxStr -
  // 1, so at least one zero is written.
  ZeroBuffer(Editor.Buffer + Length, (Editor.MaxStr - Length) * sizeof(CHAR16));
  Editor.StringLen = Length;
  Editor.StringCurPos = Length;
  Change.OutputStart = Offset;
}

// Tests for the space alone, the character at which BuildCompletionList splits words; such a name
// needs quotes to stay one word.
BOOLEAN HasBlank(const CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u' ') {
      return TRUE;
    }
  }
  return FALSE;
}

// Does nothing harmful when no list is held, so callers need not check first. Both pointers are
// reset together because CompletionEntry points into the list.
VOID FreeCompletionList(LINE_EDITOR &Editor)
{
  if (Editor.CompletionList != NULL && mShellProtocol != NULL) {
    mShellProtocol->FreeFileList(&Editor.CompletionList);
  }
  Editor.CompletionList = nullptr;
  Editor.CompletionEntry = nullptr;
}

// Leaves out the two dot entries and, for a line that starts with cd, whatever is not a directory.
BOOLEAN IsCompletionCandidate(const LINE_EDITOR &Editor, const EFI_SHELL_FILE_INFO *Entry)
{
  if (Entry->FileName == NULL || StrCompare(Entry->FileName, u".") == 0 || StrCompare(Entry->FileName, u"..") == 0) {
    return FALSE;
  }
  if (Editor.CompletionForCd) {
    return Entry->FullName != NULL && IsDirectoryPath(Entry->FullName) == EFI_SUCCESS;
  }
  return TRUE;
}

// The candidate after Entry (the first for NULL), wrapping at the end; NULL for none.
EFI_SHELL_FILE_INFO *NextCompletion(const LINE_EDITOR &Editor, EFI_SHELL_FILE_INFO *Entry)
{
  LIST_LINK *Head = &Editor.CompletionList->Link;
  LIST_LINK *Start = Entry == NULL ? Head : &Entry->Link;
  LIST_LINK *Step = Start;
  // Starting from an entry, the walk passes the head and comes back to that entry last. A sole
  // candidate is therefore returned again, and a list without candidates ends the loop.
  do {
    Step = GetNodeAfter(Head, Step);
    if (IsHeadNode(Head, Step)) {
      if (Start == Head) {
        return nullptr;
      }
      // The head is no file entry, so it is stepped over; continue still evaluates the loop
      // condition.
      continue;
    }
    EFI_SHELL_FILE_INFO *Candidate = BASE_CR(Step, EFI_SHELL_FILE_INFO, Link);
    if (IsCompletionCandidate(Editor, Candidate)) {
      return Candidate;
    }
  } while (Step != Start);
  return nullptr;
}

BOOLEAN LineStartsWithCd(const CHAR16 *Line)
{
  while (*Line == u' ' || *Line == u'\t') {
    Line++;
  }
  // The second character is read only if the first matched, so an empty line is not read past its
  // terminator.
  return ToUpperChar(Line[0]) == u'C' && ToUpperChar(Line[1]) == u'D';
}

// The pattern for the word being typed: the current directory in front of a word
// without a mapping, the word without its quotes, then "*".
EFI_STATUS BuildCompletionPattern(const LINE_EDITOR &Editor, UINTN WordStart, CHAR16 *Pattern, UINTN PatternSize)
{
  const CHAR16 *Word = Editor.Buffer + WordStart;
  BOOLEAN HasMapping = FALSE;
  for (const CHAR16 *Scan = Word; *Scan != CHAR_NULL; Scan++) {
    HasMapping = HasMapping || *Scan == u':';
  }
  Pattern[0] = CHAR_NULL;
  // A word with a colon names its own mapping and is used as typed: fs1:\a becomes fs1:\a*.
  const CHAR16 *CurDir = HasMapping ? nullptr : mShellProtocol->GetCurDir(nullptr);
  EFI_STATUS Status = EFI_SUCCESS;
  if (CurDir != NULL) {
    UINTN CurDirLength = StrLen(CurDir);
    // A word that starts at the root keeps just the mapping of the current directory: with
    // FS0:\dir, the word \boo gives FS0:\boo*, while boo gives FS0:\dir\boo*.
    if (Word[0] == u'\\' || (Word[0] == u'"' && Word[1] == u'\\')) {
      for (CurDirLength = 0; CurDir[CurDirLength] != CHAR_NULL && CurDir[CurDirLength] != u':'; CurDirLength++) {
      }
      if (CurDir[CurDirLength] == u':') {
        CurDirLength++;
      }
      Status = StrnCpyS(Pattern, PatternSize / sizeof(CHAR16), CurDir, CurDirLength);
    } else {
      Status = StrCpyS(Pattern, PatternSize / sizeof(CHAR16), CurDir);
      if (!EFI_ERROR(Status) && (CurDirLength == 0 || CurDir[CurDirLength - 1] != u'\\')) {
        Status = StrCatS(Pattern, PatternSize / sizeof(CHAR16), u"\\");
      }
    }
  }
  UINTN Length = StrLen(Pattern);
  for (; !EFI_ERROR(Status) && *Word != CHAR_NULL; Word++) {
    if (*Word == u'"') {
      continue;
    }
    // Length counts characters and PatternSize bytes; the extra one keeps room for the terminator
    // written after each character.
    if (Length + 1 >= PatternSize / sizeof(CHAR16)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Pattern[Length++] = *Word;
    Pattern[Length] = CHAR_NULL;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StrCatS(Pattern, PatternSize / sizeof(CHAR16), u"*");
}

// The files that may complete the word at the end of the line; FALSE when none.
BOOLEAN BuildCompletionList(LINE_EDITOR &Editor)
{
  if (mShellProtocol == NULL) {
    return FALSE;
  }
  UINTN WordStart = 0;
  UINTN ReplaceStart = 0;
  BOOLEAN InQuotes = FALSE;
  // Finds the last word, whatever the cursor position, and the part of it that a name replaces. In
  // type FS0:\ab the word starts at 5, but replacement starts at 10, behind the backslash, so the
  // typed path stays. A blank inside quotes does not split the word.
  for (UINTN Index = 0; Index < Editor.StringLen; Index++) {
    const CHAR16 Char = Editor.Buffer[Index];
    if (Char == u'"') {
      InQuotes = !InQuotes;
    } else if (Char == u' ' && !InQuotes) {
      WordStart = Index + 1;
      ReplaceStart = Index + 1;
    } else if (Char == u':' || Char == u'\\') {
      ReplaceStart = Index + 1;
    }
  }
  // The pattern gets as many bytes as the caller's line buffer. If directory and word do not fit,
  // building it fails and Tab changes nothing.
  CHAR16 *Pattern = static_cast<CHAR16 *>(PoolAllocZeroed(Editor.BufferSize));
  if (Pattern == NULL) {
    return FALSE;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = BuildCompletionPattern(Editor, WordStart, Pattern, Editor.BufferSize);
  if (!EFI_ERROR(Status)) {
    Status = mShellProtocol->FindFiles(Pattern, &List);
  }
  PoolFree(Pattern);
  if (EFI_ERROR(Status) || List == NULL) {
    return FALSE;
  }
  Editor.CompletionList = List;
  Editor.CompletionEntry = nullptr;
  Editor.CompletionStart = ReplaceStart;
  Editor.CompletionForCd = LineStartsWithCd(Editor.Buffer);
  // Inside a word the user opened with a quote, names go in without quotes of their own.
  Editor.CompletionInQuotes = ReplaceStart > WordStart && Editor.Buffer[WordStart] == u'"';
  // A list is kept only if it has a usable entry, so a Tab without matches leaves the line alone
  // and the next Tab searches again.
  if (NextCompletion(Editor, nullptr) == NULL) {
    FreeCompletionList(Editor);
    return FALSE;
  }
  return TRUE;
}

VOID CompleteWord(LINE_EDITOR &Editor, LINE_CHANGE &Change)
{
  // The first Tab searches; later ones reuse the list, since the line now holds an inserted name
  // and a new search would look for that instead.
  if (Editor.CompletionList == NULL && !BuildCompletionList(Editor)) {
    return;
  }
  EFI_SHELL_FILE_INFO *Entry = NextCompletion(Editor, Editor.CompletionEntry);
  if (Entry == NULL) {
    return;
  }
  Editor.CompletionEntry = Entry;
  // Each completion starts at the same CompletionStart, so it overwrites the name the previous Tab
  // inserted. Text behind the cursor is replaced as well.
  ReplaceLineTail(Editor, Editor.CompletionStart, Entry->FileName,
                  !Editor.CompletionInQuotes && HasBlank(Entry->FileName), Change);
}

// Insert mode shifts the tail right and lengthens the line; overwrite mode lengthens it only at
// the end. A full line ignores keys that would lengthen it, but overwriting within it still works.
VOID InsertCharacter(LINE_EDITOR &Editor, CHAR16 Char, LINE_CHANGE &Change)
{
  const BOOLEAN Full = Editor.StringLen >= Editor.MaxStr - 1;
  if (ShellInfoObject.LineInsertMode) {
    if (Full) {
      return;
    }
    // The ranges overlap, so this copy has to behave like a move. The terminator need not be
    // shifted, as the buffer is already zero behind the line.
    CopyBuffer(Editor.Buffer + Editor.StringCurPos + 1, Editor.Buffer + Editor.StringCurPos,
               (Editor.StringLen - Editor.StringCurPos) * sizeof(CHAR16));
    Editor.StringLen++;
  } else if (Editor.StringCurPos == Editor.StringLen) {
    if (Full) {
      return;
    }
    Editor.StringLen++;
  }
  Editor.Buffer[Editor.StringCurPos] = Char;
  Change.OutputStart = Editor.StringCurPos;
  Editor.StringCurPos++;
}

// Offset must be below StringLen; otherwise the count of characters to move would wrap around.
// Both callers check this first.
VOID RemoveCharacterAt(LINE_EDITOR &Editor, UINTN Offset, LINE_CHANGE &Change)
{
  CopyBuffer(Editor.Buffer + Offset, Editor.Buffer + Offset + 1, (Editor.StringLen - Offset - 1) * sizeof(CHAR16));
  Editor.StringLen--;
  Editor.Buffer[Editor.StringLen] = CHAR_NULL;
  Change.OutputStart = Offset;
}

VOID ShowHistoryEntry(LINE_EDITOR &Editor, BOOLEAN Older, LINE_CHANGE &Change)
{
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  if (IsListEmpty(History)) {
    return;
  }
  LIST_LINK *Node = Older ? GetNodeBefore(History, Editor.HistoryPos) : GetNodeAfter(History, Editor.HistoryPos);
  // The list is a ring through its head, so stepping onto the head means one more step to wrap.
  // From the initial position, Up thus shows the last entry and Down the first.
  if (IsHeadNode(History, Node)) {
    Node = Older ? GetNodeBefore(History, Node) : GetNodeAfter(History, Node);
  }
  Editor.HistoryPos = Node;
  ReplaceLineTail(Editor, 0, static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer), FALSE, Change);
}

VOID WaitForEnter(VOID)
{
  PromptWithHiiText(PROMPT_KIND_ENTER, STR_SHELL_ENTER_TO_CONT, ShellInfoObject.ShellHiiHandle, nullptr);
}

// The numbered history, a screen at a time.
VOID ShowLineHistory(UINTN TotalColumn, UINTN TotalRow, UINTN StartColumn)
{
  PrintOnConsole(u"\n\n");
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  UINTN Rows = 0;
  UINTN Number = 1;
  for (LIST_LINK *Node = GetFirstNode(History); !IsHeadNode(History, Node); Node = GetNodeAfter(History, Node)) {
    const CHAR16 *Line = static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
    // Rows the entry takes, counting the number prefix and one cell after the text: at 80 columns,
    // 74 characters give 79 / 80 + 1 = 1 row and 75 give 2.
    const UINTN EntryRows = (StartColumn + StrLen(Line) + 1) / TotalColumn + 1;
    // Pauses before an entry that would fill the screen: with 25 rows and one-row entries, 24 are
    // printed and the prompt comes before the next.
    if (Rows + EntryRows >= TotalRow) {
      WaitForEnter();
      Rows = 0;
    }
    PrintOnConsole(u"%2d. %s\n", Number++, Line);
    Rows += EntryRows;
  }
}

// The key is an edit of the line; FALSE when it ends the read (Enter, F7).
BOOLEAN EditLine(LINE_EDITOR &Editor, const EFI_INPUT_KEY &Key, LINE_CHANGE &Change)
{
  // A key carries either a character or a scan code; the scan code counts only when the character
  // is zero. Cursor keys leave Change untouched, so the caller just moves the cursor.
  if (Key.UnicodeChar != CHAR_NULL) {
    switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      return FALSE;
    case CHAR_BACKSPACE:
      if (Editor.StringCurPos > 0) {
        Editor.StringCurPos--;
        RemoveCharacterAt(Editor, Editor.StringCurPos, Change);
      }
      return TRUE;
    case CHAR_TAB:
      CompleteWord(Editor, Change);
      return TRUE;
    default:
      // Control characters not handled above are swallowed without changing the line.
      if (Key.UnicodeChar >= u' ') {
        InsertCharacter(Editor, Key.UnicodeChar, Change);
      }
      return TRUE;
    }
  }
  switch (Key.ScanCode) {
  case SCAN_UP:
  case SCAN_DOWN:
    ShowHistoryEntry(Editor, Key.ScanCode == SCAN_UP, Change);
    break;
  case SCAN_RIGHT:
    if (Editor.StringCurPos < Editor.StringLen) {
      Editor.StringCurPos++;
    }
    break;
  case SCAN_LEFT:
    if (Editor.StringCurPos > 0) {
      Editor.StringCurPos--;
    }
    break;
  case SCAN_HOME:
    Editor.StringCurPos = 0;
    break;
  case SCAN_END:
    Editor.StringCurPos = Editor.StringLen;
    break;
  case SCAN_INSERT:
    ShellInfoObject.LineInsertMode = !ShellInfoObject.LineInsertMode;
    break;
  case SCAN_DELETE:
    if (Editor.StringCurPos < Editor.StringLen) {
      RemoveCharacterAt(Editor, Editor.StringCurPos, Change);
    }
    break;
  case SCAN_F7:
    return FALSE;
  case SCAN_ESC:
    ZeroBuffer(Editor.Buffer, Editor.MaxStr * sizeof(CHAR16));
    Editor.StringLen = 0;
    Editor.StringCurPos = 0;
    // Drawing from offset 0 with an empty line makes EchoChange blank the whole old text.
    // HistoryPos stays, so Up and Down go on from the entry last shown.
    Change.OutputStart = 0;
    break;
  default:
    break;
  }
  return TRUE;
}

// Page keys move the logger's view; any other key first returns it to the live screen.
BOOLEAN HandleLogView(LINE_EDITOR &Editor, const EFI_INPUT_KEY &Key)
{
  CONSOLE_LOGGER_STATE *Logger = ShellInfoObject.ConsoleInfo;
  if (Key.UnicodeChar == CHAR_NULL && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
    if (Logger != NULL) {
      ScrollLogView(Key.ScanCode == SCAN_PAGE_DOWN, 0, Logger);
      Editor.ViewScrolled = TRUE;
    }
    // Page keys are consumed even without a logger, so they do not reach EditLine.
    return TRUE;
  }
  if (Editor.ViewScrolled) {
    if (Logger != NULL) {
      LeaveLogView(Logger);
    }
    Editor.ViewScrolled = FALSE;
  }
  return FALSE;
}

// Waits for the next key; EFI_END_OF_FILE when console input is a file that has ended.
EFI_STATUS ReadNextKey(EFI_INPUT_KEY &Key)
{
  while (TRUE) {
    if (IsFileConsoleInAtEnd(gST->ConIn)) {
      return EFI_END_OF_FILE;
    }
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    // The event can be signalled without a complete keystroke to read; the loop then waits again.
    if (Status != EFI_NOT_READY) {
      return Status;
    }
  }
}

EFI_STATUS SetUpEditor(LINE_EDITOR &Editor, UINTN BufferSize, CHAR16 *Buffer)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // At least two rows are needed, because the line may use one row less than the screen.
  if (Columns == 0 || Rows < 2) {
    return EFI_DEVICE_ERROR;
  }
  Editor.Buffer = Buffer;
  Editor.BufferSize = BufferSize;
  Editor.StartColumn = (UINTN)ConOut->Mode->CursorColumn;
  Editor.StartRow = ConOut->Mode->CursorRow;
  Editor.TotalColumn = Columns;
  Editor.TotalRow = Rows;
  Editor.StartAttribute = ConOut->Mode->Attribute;
  // Keeps the whole line on screen while it is edited. On 80 by 25 with start column 10,
  // ScreenRoom is 1920 and MaxStr at most 1910, so the longest line has 1909 characters and spans
  // 24 rows.
  const UINTN ScreenRoom = Columns * (Rows - 1);
  Editor.MaxStr = BufferSize / sizeof(CHAR16);
  if (ScreenRoom > Editor.StartColumn && ScreenRoom - Editor.StartColumn < Editor.MaxStr) {
    Editor.MaxStr = ScreenRoom - Editor.StartColumn;
  }
  if (Editor.MaxStr < 1) {
    Editor.MaxStr = 1;
  }
  ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
  Editor.HistoryPos = &ShellInfoObject.LineHistory;
  return EFI_SUCCESS;
}

} // namespace

// Reads one line by passing each key through the log view, EditLine and EchoChange until Enter or
// F7. Sizes are in bytes, and the size returned leaves out the terminator. On a failed read the
// line is wiped and the size is 0.
EFI_STATUS EFIAPI ReadEditedLine(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer)
{
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The smallest useful buffer holds one character and the terminator; the needed size is reported
  // back.
  if (*BufferSize < 2 * sizeof(CHAR16)) {
    *BufferSize = 2 * sizeof(CHAR16);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL || gST->ConIn == NULL || gST->ConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LINE_EDITOR Editor = {};
  EFI_STATUS Status = SetUpEditor(Editor, *BufferSize, static_cast<CHAR16 *>(Buffer));
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  BOOLEAN ShowHistory = FALSE;
  while (TRUE) {
    EFI_INPUT_KEY Key = {};
    Status = ReadNextKey(Key);
    if (Status == EFI_END_OF_FILE && Editor.StringLen > 0) {
      // The last line of a file-backed input needs no Enter.
      Status = EFI_SUCCESS;
      break;
    }
    if (EFI_ERROR(Status)) {
      FreeCompletionList(Editor);
      ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
      *BufferSize = 0;
      return Status;
    }
    // Comes before the completion list is dropped, so paging through the log between two Tabs does
    // not end the cycle.
    if (HandleLogView(Editor, Key)) {
      continue;
    }
    // Any other key may change the line, which would make the list and CompletionStart stale.
    if (Key.UnicodeChar != CHAR_TAB) {
      FreeCompletionList(Editor);
    }
    // The old length has to be taken before EditLine changes StringLen.
    LINE_CHANGE Change = {MAX_UINTN, Editor.StringLen};
    if (!EditLine(Editor, Key, Change)) {
      ShowHistory = Key.UnicodeChar == CHAR_NULL && Key.ScanCode == SCAN_F7;
      break;
    }
    EchoChange(Editor, Change);
  }
  FreeCompletionList(Editor);
  // F7 discards what was typed and returns success with an empty line, so the caller can prompt
  // again below the listing.
  if (ShowHistory) {
    ShowLineHistory(Editor.TotalColumn, Editor.TotalRow, HISTORY_LIST_START_COLUMN);
    ZeroBuffer(Buffer, Editor.MaxStr * sizeof(CHAR16));
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  // The cursor may be in the middle of a wrapped line; without this move the newline would land
  // inside the text.
  MoveCursorTo(Editor, Editor.StringLen);
  gST->ConOut->SetAttribute(gST->ConOut, (UINTN)Editor.StartAttribute);
  PrintOnConsole(u"\n");
  if (Editor.StringLen > 0) {
    AddLineToHistory(Editor.Buffer);
  }
  *BufferSize = Editor.StringLen * sizeof(CHAR16);
  return Status;
}
