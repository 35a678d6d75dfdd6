// The text editor around its line buffer: start-up and clean-up of the console, the key
// loop, the redraw, the pointing device and the commands of the two key tables.
#include "TextEditor.h"

#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

// Runs a full-screen text editor on the UEFI console, acting on the line buffer held in
// gTextBuffer. TextEditorInit has to come first, since the screen size and key input it stores in
// gTextEditor are used by the prompts and drawing; TextEditorRun then loops until mQuitRequested
// is set, and TextEditorCleanup releases what is held. Each round copies the buffer state to a
// backup, takes input, and redraws by comparing the two states. Commands are reached through the
// two key tables, change the buffer through the TextBuffer functions, and report problems to the
// user as status line messages.
TEXT_EDITOR_STATE gTextEditor;
BOOLEAN gTextEditorFullRedraw = FALSE;

namespace {

// Assigned over gTextEditor at start-up, which overwrites the CutLine pointer without freeing it.
// TextEditorCleanup must therefore have released the cut line of an earlier run.
constexpr TEXT_EDITOR_STATE TEXT_EDITOR_TEMPLATE = {&gTextBuffer, 0, 0, 0, nullptr, nullptr, {0, 0, nullptr, FALSE}};
constexpr UINTN SEARCH_CAPACITY = 40;
constexpr UINTN LINE_NUMBER_CAPACITY = 6;
constexpr UINTN FILE_NAME_CAPACITY = 100;

BOOLEAN mQuitRequested = FALSE;
BOOLEAN mPointerMoved = FALSE;

// Indexed by control key number, with slot 0 unused: Ctrl-E is the fifth letter, so its command
// sits at index 5. An entry added or dropped in the middle would shift all later keys; a key
// without a command needs its nullptr.
constexpr MENU_ITEM_FUNCTION TEXT_EDITOR_CTRL_KEYS[CTRL_KEY_SLOTS] = {
    nullptr,                  // none
    nullptr,                  // Ctrl-A
    nullptr,                  // Ctrl-B
    nullptr,                  // Ctrl-C
    nullptr,                  // Ctrl-D
    TextEditorShowHelp,       // Ctrl-E
    TextEditorFind,           // Ctrl-F
    TextEditorGoToLine,       // Ctrl-G
    nullptr,                  // Ctrl-H
    nullptr,                  // Ctrl-I
    nullptr,                  // Ctrl-J
    TextEditorCutLine,        // Ctrl-K
    nullptr,                  // Ctrl-L
    nullptr,                  // Ctrl-M
    nullptr,                  // Ctrl-N
    TextEditorOpenFile,       // Ctrl-O
    nullptr,                  // Ctrl-P
    TextEditorExit,           // Ctrl-Q
    TextEditorFindReplace,    // Ctrl-R
    TextEditorSaveFile,       // Ctrl-S
    TextEditorSwitchFileType, // Ctrl-T
    TextEditorPasteLine,      // Ctrl-U
    nullptr,                  // Ctrl-V
    nullptr,                  // Ctrl-W
    nullptr,                  // Ctrl-X
    nullptr,                  // Ctrl-Y
    nullptr,                  // Ctrl-Z
};

// Ends with an all-zero entry, because the call that hands over this table passes no count. F9 and
// F11 run the same command.
constexpr KEY_MENU_ITEM TEXT_EDITOR_MENU[] = {
    {STR_EDIT_MENU_GO_TO_LINE, STR_EDIT_KEY_F1, TextEditorGoToLine},
    {STR_EDIT_MENU_SAVE_FILE, STR_EDIT_KEY_F2, TextEditorSaveFile},
    {STR_EDIT_MENU_EXIT, STR_EDIT_KEY_F3, TextEditorExit},
    {STR_EDIT_MENU_SEARCH, STR_EDIT_KEY_F4, TextEditorFind},
    {STR_EDIT_MENU_SEARCH_REPLACE, STR_EDIT_KEY_F5, TextEditorFindReplace},
    {STR_EDIT_MENU_CUT_LINE, STR_EDIT_KEY_F6, TextEditorCutLine},
    {STR_EDIT_MENU_PASTE_LINE, STR_EDIT_KEY_F7, TextEditorPasteLine},
    {STR_EDIT_MENU_OPEN_FILE, STR_EDIT_KEY_F8, TextEditorOpenFile},
    {STR_EDIT_MENU_FILE_TYPE, STR_EDIT_KEY_F9, TextEditorSwitchFileType},
    {STR_EDIT_MENU_FILE_TYPE, STR_EDIT_KEY_F11, TextEditorSwitchFileType},
    {0, 0, nullptr},
};

// The help screen, one string per row from row 2.
constexpr EFI_STRING_ID TEXT_EDITOR_HELP[] = {
    STR_EDIT_HELP_TITLE,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_HEADING,    STR_EDIT_HELP_DASHES,
    STR_EDIT_HELP_GO_TO_LINE,     STR_EDIT_HELP_SAVE_FILE, STR_EDIT_HELP_EXIT,       STR_EDIT_HELP_SEARCH,
    STR_EDIT_HELP_SEARCH_REPLACE, STR_EDIT_HELP_CUT_LINE,  STR_EDIT_HELP_PASTE_LINE, STR_EDIT_HELP_OPEN_FILE,
    STR_EDIT_HELP_FILE_TYPE,      STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_EXIT_HELP,  STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_DASHES,
};

UINTN Rows(VOID)
{
  return gTextEditor.Rows;
}

UINTN Columns(VOID)
{
  return gTextEditor.Columns;
}

EFI_STATUS AskLetter(const CHAR16 *Prompt, const CHAR16 *Letters, CHAR16 *Answer)
{
  return EditorAskLetter(Prompt, Letters, Rows(), Columns(), Answer);
}

EFI_STATUS AskText(const CHAR16 *Prompt, UINTN Capacity, BOOLEAN *Cancelled)
{
  return EditorAskText(Prompt, Capacity, Rows(), Columns(), Cancelled);
}

// The caller owns the copy and frees it with PoolFree. Copying lets an answer outlive the next
// prompt, as when a search string is followed by its replacement.
CHAR16 *CopyAnswer(VOID)
{
  return EditorCopyText(PromptLineGetAnswer());
}

// Saves under the buffer's own name.
EFI_STATUS StoreOwnFile(VOID)
{
  // The name is passed as a separate copy, so the argument stays valid even if
  // gTextBuffer.FileName is replaced during the call.
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(gTextBuffer.FileName), gTextBuffer.FileName));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = TextBufferStore(Name);
  PoolFree(Name);
  return Status;
}

// Falls back to the file under the buffer's present name after a failed open. The result is
// dropped on purpose of the callers, which report their own status or message; without memory for
// the name nothing is reloaded.
VOID ReloadQuietly(VOID)
{
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(gTextBuffer.FileName), gTextBuffer.FileName));
  if (Name != NULL) {
    TextBufferLoad(Name, TRUE);
    PoolFree(Name);
  }
}

BOOLEAN SamePosition(SCREEN_POSITION First, SCREEN_POSITION Second)
{
  return First.Row == Second.Row && First.Column == Second.Column;
}

BOOLEAN TitleChanged(VOID)
{
  const CHAR16 *Name = gTextBuffer.FileName;
  const CHAR16 *Backup = gTextBufferBackup.FileName;
  // One name missing counts as a change, two missing names do not. StrCompare is reached with both
  // pointers set: the first test has already settled the case where just one is NULL.
  const BOOLEAN NameChanged = (Name == NULL) != (Backup == NULL) || (Name != NULL && StrCompare(Name, Backup) != 0);
  return NameChanged || gTextBuffer.FileType != gTextBufferBackup.FileType ||
         gTextBuffer.ReadOnly != gTextBufferBackup.ReadOnly || gTextBuffer.Modified != gTextBufferBackup.Modified;
}

EFI_STATUS HandlePointerState(const EFI_SIMPLE_POINTER_STATE *State)
{
  return TextEditorHandlePointer(State->RelativeMovementX, State->RelativeMovementY, State->LeftButton);
}

// One round of the pointing device.
VOID PollPointer(VOID)
{
  if (!EFI_ERROR(EditorPollPointer(&gTextEditor.Pointer, HandlePointerState, &gTextPointerNeedsRedraw))) {
    mPointerMoved = TRUE;
  }
}

// One key, when one is there; the loop's status.
EFI_STATUS HandleNextKey(VOID)
{
  return EditorHandleNextKey(gTextEditor.TextInEx, &gTextPointerNeedsRedraw, TextBufferHandleKey);
}

VOID StartRound(VOID)
{
  // The backup has to be taken before input is handled, since TextEditorRedraw finds out what to
  // draw by comparing the buffer with it. Taken later, it would already hold the new state and the
  // change would go undrawn.
  mPointerMoved = FALSE;
  TextEditorBackup();
}

constexpr EDITOR_KEY_LOOP TEXT_EDITOR_KEY_LOOP = {StartRound, PollPointer, HandleNextKey, nullptr, TextEditorRedraw};

} // namespace

VOID TextEditorDrawTitle(VOID)
{
  TitleLineDraw(gTextBuffer.FileName, gTextBuffer.FileType, gTextBuffer.ReadOnly, gTextBuffer.Modified, Columns(),
                Rows(), 0, 0);
}

EFI_STATUS TextEditorInit(VOID)
{
  // The template goes in first, because the calls below fill in the size, colour, input and
  // pointer fields that it would otherwise wipe.
  gTextEditor = TEXT_EDITOR_TEMPLATE;
  const EFI_STATUS Status =
      EditorConsoleTake(&gTextEditor.Columns, &gTextEditor.Rows, &gTextEditor.ColourAttribute, &gTextEditor.TextInEx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EditorPointerSetUp(&gTextEditor.Pointer);

  if (EFI_ERROR(EditorBarsInit(u"UEFI EDIT", TEXT_EDITOR_CTRL_KEYS, TEXT_EDITOR_MENU, gTextEditor.TextInEx,
                               {STR_EDIT_TITLE_INIT_FAIL, STR_EDIT_MENU_INIT_FAIL, STR_EDIT_STATUS_INIT_FAIL}))) {
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(TextBufferInit())) {
    PrintHiiMessage(-1, -1, nullptr, STR_EDIT_BUFFER_INIT_FAIL, gShellDebug1HiiHandle);
    return EFI_LOAD_ERROR;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // Makes the first redraw paint the title and status lines even though the buffer and its backup
  // may not differ yet.
  gTextEditorFullRedraw = TRUE;
  mQuitRequested = FALSE;
  mPointerMoved = FALSE;
  return EFI_SUCCESS;
}

// A failed buffer clean-up is reported on the console but does not stop the rest, so the cut line
// is still freed and the console restored. The result is EFI_SUCCESS either way.
EFI_STATUS TextEditorCleanup(VOID)
{
  EditorBarsCleanup();
  if (EFI_ERROR(TextBufferCleanup())) {
    PrintHiiMessage(-1, -1, nullptr, STR_EDIT_BUFFER_CLEANUP_FAIL, gShellDebug1HiiHandle);
  }
  if (gTextEditor.CutLine != NULL) {
    FreeTextLine(gTextEditor.CutLine);
    gTextEditor.CutLine = nullptr;
  }
  EditorConsoleRestore();
  return EFI_SUCCESS;
}

EFI_STATUS TextEditorBackup(VOID)
{
  return TextBufferBackup();
}

EFI_STATUS TextEditorRedraw(VOID)
{
  // Stall counts in microseconds, so this is a very short pause in each redraw.
  gBS->Stall(50);
  if (gTextEditorFullRedraw || TitleChanged()) {
    TextEditorDrawTitle();
  }
  if (gTextEditorFullRedraw || !SamePosition(gTextBuffer.FilePosition, gTextBufferBackup.FilePosition) ||
      gTextBuffer.InsertMode != gTextBufferBackup.InsertMode || StatusLineNeedsRedraw()) {
    // Requested explicitly because the line may be due for another reason, such as a moved cursor
    // or a full redraw, without a request of its own pending.
    StatusLineRequestRedraw();
    StatusLineDraw(FALSE, Rows(), Columns(), gTextBuffer.FilePosition.Row, gTextBuffer.FilePosition.Column,
                   gTextBuffer.InsertMode);
  }
  const EFI_STATUS Status = TextBufferRedraw();
  // Cleared after TextBufferRedraw, so the flag is still set while the text itself is drawn.
  gTextEditorFullRedraw = FALSE;
  return Status;
}

// Moves the pointer cell and, with the left button down, puts the cursor at the text under it.
// Returns EFI_NOT_FOUND when there was neither movement nor a press, and EFI_LOAD_ERROR when the
// line list ends before the target row.
EFI_STATUS TextEditorHandlePointer(INT32 MoveX, INT32 MoveY, BOOLEAN LeftButton)
{
  if (MoveX == 0 && MoveY == 0 && !LeftButton) {
    return EFI_NOT_FOUND;
  }
  SCREEN_POSITION &Pointer = gTextBuffer.PointerPosition;
  EditorMovePointerCell(&gTextEditor.Pointer, MoveX, MoveY, Columns(), Rows(), 1, Columns(), &Pointer);
  if (!LeftButton) {
    return EFI_SUCCESS;
  }
  // The cursor's file and screen positions give the offset between the two. With the cursor on
  // file row 100 at screen row 5, a click on screen row 8 means 100 + 8 - 5 = 103. Signed
  // arithmetic matters: a click on the title row with the cursor at file row 1, screen row 2,
  // gives 0, which is then clamped to 1.
  const INT64 Row = INT64(gTextBuffer.FilePosition.Row) + INT64(Pointer.Row) - INT64(gTextBuffer.DisplayPosition.Row);
  const UINTN TargetRow = EditorClamp(Row, 1, gTextBuffer.LineCount);
  TEXT_LINE_NODE *Line = gTextBuffer.CurrentLine;
  // Walks from the current line to the target, so CurrentLine must be the node for
  // FilePosition.Row. At most one of the two loops runs, depending on which side the target lies.
  // The list is circular, so reaching its head means there is no further line.
  for (UINTN Index = gTextBuffer.FilePosition.Row; Line != NULL && Index < TargetRow; Index++) {
    LIST_LINK *Next = GetNodeAfter(gTextBuffer.LineList, &Line->Link);
    Line = IsHeadNode(gTextBuffer.LineList, Next) ? nullptr : TextLineFromLink(Next);
  }
  for (UINTN Index = gTextBuffer.FilePosition.Row; Line != NULL && Index > TargetRow; Index--) {
    LIST_LINK *Previous = GetNodeBefore(gTextBuffer.LineList, &Line->Link);
    Line = IsHeadNode(gTextBuffer.LineList, Previous) ? nullptr : TextLineFromLink(Previous);
  }
  if (Line == NULL) {
    return EFI_LOAD_ERROR;
  }
  const INT64 Column =
      INT64(gTextBuffer.FilePosition.Column) + INT64(Pointer.Column) - INT64(gTextBuffer.DisplayPosition.Column);
  // Length + 1 is the position just behind the last character. On a line of 10 characters a click
  // at column 30 lands on column 11, and on an empty line any click lands on column 1.
  TextBufferMoveTo(TargetRow, EditorClamp(Column, 1, Line->Length + 1));
  // Pointer is a reference into gTextBuffer, so this snaps the stored pointer cell to the cursor,
  // which clamping may have put elsewhere than the click.
  Pointer = gTextBuffer.DisplayPosition;
  return EFI_SUCCESS;
}

EFI_STATUS TextEditorRun(VOID)
{
  return EditorRunKeyLoop(TEXT_EDITOR_KEY_LOOP, &mQuitRequested);
}

EFI_STATUS TextEditorShowHelp(VOID)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EditorShowHelpPage(TEXT_EDITOR_HELP, sizeof(TEXT_EDITOR_HELP) / sizeof(TEXT_EDITOR_HELP[0]), Rows(), Columns(),
                     gTextEditor.TextInEx);
  // Buffer positions count from 1, console positions from 0, and the console call takes the column
  // first.
  Out->SetCursorPosition(Out, gTextBuffer.DisplayPosition.Column - 1, gTextBuffer.DisplayPosition.Row - 1);
  // The help page has covered the whole editor screen. The text is redrawn right here; the title
  // and status lines follow at the next TextEditorRedraw, which this flag forces.
  gTextEditorFullRedraw = TRUE;
  gTextBufferNeedsRedraw = TRUE;
  return TextBufferRedraw();
}

// Asks for a string and steps from match to match for as long as the user answers Y. An empty or
// cancelled prompt ends the command without a search. Running out of matches gives a message, not
// an error status.
EFI_STATUS TextEditorFind(VOID)
{
  BOOLEAN Cancelled = FALSE;
  EFI_STATUS Status = AskText(u"Enter Search String: ", SEARCH_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled || *PromptLineGetAnswer() == CHAR_NULL) {
    return Status;
  }
  CHAR16 *Search = CopyAnswer();
  if (Search == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TextEditorBackup();
  UINTN Offset = 0;
  while (TRUE) {
    if (TextBufferFind(Search, Offset) != EFI_SUCCESS) {
      StatusLineSetMessage(u"Search String Not Found");
      break;
    }
    CHAR16 Answer = CHAR_NULL;
    Status = AskLetter(u"Find Next (Yes/No) ?", u"YN", &Answer);
    if (EFI_ERROR(Status) || Answer != u'Y') {
      break;
    }
    // Skips the match just shown; with an offset of 0 the same one would be found again. For "abc"
    // the next search starts 3 characters on.
    Offset = StrLen(Search);
  }
  PoolFree(Search);
  return Status;
}

EFI_STATUS TextEditorGoToLine(VOID)
{
  BOOLEAN Cancelled = FALSE;
  EFI_STATUS Status = AskText(u"Go To Line: ", LINE_NUMBER_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled || *PromptLineGetAnswer() == CHAR_NULL) {
    return Status;
  }
  const UINTN Line = StringToUintn(PromptLineGetAnswer());
  // Lines count from 1, so a file of 20 lines accepts 1 to 20. Anything else leaves the cursor
  // where it is.
  if (Line == 0 || Line > gTextBuffer.LineCount) {
    StatusLineSetMessage(u"No Such Line");
    return EFI_SUCCESS;
  }
  TextBufferMoveTo(Line, 1);
  return EFI_SUCCESS;
}

EFI_STATUS TextEditorCutLine(VOID)
{
  TEXT_LINE_NODE *Line = nullptr;
  const EFI_STATUS Status = TextBufferCutLine(&Line);
  // Having nothing to cut is no failure of the command, so the key loop sees success.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The node now belongs to gTextEditor, which holds one cut line at a time. The former one is
  // freed here, and is kept if the cut succeeded without handing back a line.
  if (Line != NULL) {
    if (gTextEditor.CutLine != NULL) {
      FreeTextLine(gTextEditor.CutLine);
    }
    gTextEditor.CutLine = Line;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextEditorPasteLine(VOID)
{
  if (gTextEditor.CutLine == NULL) {
    StatusLineSetMessage(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  return TextBufferPasteLine();
}

// Settles unsaved changes first, then asks for a name and loads it. Answering N goes on without
// saving; C, no answer or a failed save ends the command before the name is asked for.
EFI_STATUS TextEditorOpenFile(VOID)
{
  EFI_STATUS Status = EFI_SUCCESS;
  if (gTextBuffer.Modified) {
    CHAR16 Answer = CHAR_NULL;
    Status = AskLetter(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", &Answer);
    if (EFI_ERROR(Status) || Answer == CHAR_NULL || Answer == u'C') {
      return Status;
    }
    if (Answer == u'Y') {
      Status = StoreOwnFile();
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // Shows the state after the save while the name prompt is up, without waiting for the next
      // round's redraw.
      TextEditorDrawTitle();
    }
  }
  BOOLEAN Cancelled = FALSE;
  // An empty name repeats the prompt; cancelling leaves the buffer untouched.
  do {
    Status = AskText(u"File Name to Open: ", FILE_NAME_CAPACITY, &Cancelled);
    if (EFI_ERROR(Status)) {
      ReloadQuietly();
      return Status;
    }
    if (Cancelled) {
      return EFI_SUCCESS;
    }
  } while (*PromptLineGetAnswer() == CHAR_NULL);
  if (!IsFileNameAcceptable(PromptLineGetAnswer())) {
    ReloadQuietly();
    StatusLineSetMessage(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  CHAR16 *Name = CopyAnswer();
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = TextBufferLoad(Name, FALSE);
  PoolFree(Name);
  if (EFI_ERROR(Status)) {
    ReloadQuietly();
    // The caller gets EFI_LOAD_ERROR whatever status the load gave.
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

// The editor is not closed here. The flag passed along is the one TextEditorRun gives to the key
// loop, and StoreOwnFile does the saving if that is chosen.
EFI_STATUS TextEditorExit(VOID)
{
  return EditorAskBeforeQuitting(u"File modified. Save (Yes/No/Cancel) ? ", gTextBuffer.Modified, StoreOwnFile, Rows(),
                                 Columns(), &mQuitRequested);
}

EFI_STATUS TextEditorFindReplace(VOID)
{
  BOOLEAN Cancelled = FALSE;
  EFI_STATUS Status = AskText(u"Enter Search String: ", SEARCH_CAPACITY, &Cancelled);
  if (EFI_ERROR(Status) || Cancelled || *PromptLineGetAnswer() == CHAR_NULL) {
    return Status;
  }
  CHAR16 *Search = CopyAnswer();
  if (Search == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = AskText(u"Replace With: ", SEARCH_CAPACITY, &Cancelled);
  // Unlike the search string, an empty replacement is accepted and removes the match. NULL stands
  // for a failed prompt, a cancelled one or lack of memory, which the return below tells apart.
  CHAR16 *Replacement = EFI_ERROR(Status) || Cancelled ? nullptr : CopyAnswer();
  if (Replacement == NULL) {
    PoolFree(Search);
    return EFI_ERROR(Status) || Cancelled ? Status : EFI_OUT_OF_RESOURCES;
  }
  const UINTN SearchLength = StrLen(Search);
  const UINTN ReplacementLength = StrLen(Replacement);
  UINTN Offset = 0;
  while (TRUE) {
    if (TextBufferFind(Search, Offset) != EFI_SUCCESS) {
      StatusLineSetMessage(u"Search String Not Found");
      break;
    }
    CHAR16 Answer = CHAR_NULL;
    Status = AskLetter(u"Replace (Yes/No/All/Cancel) ?", u"YNAC", &Answer);
    if (EFI_ERROR(Status) || Answer == CHAR_NULL || Answer == u'C') {
      break;
    }
    if (Answer == u'N') {
      // Passes over the declined match by its own length. After a replacement the offset is the
      // new text's length instead: replacing "cat" with "catalog" moves on by 7, so the "cat"
      // inside the new text is not matched again.
      Offset = SearchLength;
    } else if (gTextBuffer.ReadOnly) {
      StatusLineSetMessage(u"Read Only File Can Not Be Modified");
      break;
    } else if (Answer == u'A') {
      // Offset 0 includes the match the user is looking at.
      Status = TextBufferReplaceEvery(Search, Replacement, 0);
      break;
    } else {
      Status = TextBufferReplaceOne(Replacement, SearchLength);
      if (EFI_ERROR(Status)) {
        break;
      }
      // Searching on right after the replacement; an empty one leaves the next
      // character where the match began.
      Offset = ReplacementLength;
    }
    Status = AskLetter(u"Find Next (Yes/No) ?", u"YN", &Answer);
    if (EFI_ERROR(Status) || Answer != u'Y') {
      break;
    }
  }
  PoolFree(Search);
  PoolFree(Replacement);
  return Status;
}

// Saves under the typed name, or the current one if the answer is empty. The current name needs a
// writable buffer, a name not found is written directly, and any other existing file must open,
// not be read-only and be confirmed. Refusals show a message and return success.
EFI_STATUS TextEditorSaveFile(VOID)
{
  CHAR16 *Prompt = EditorSavePrompt(gTextBuffer.FileName);
  if (Prompt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Cancelled = FALSE;
  EFI_STATUS Status = AskText(Prompt, FILE_NAME_CAPACITY, &Cancelled);
  PoolFree(Prompt);
  if (EFI_ERROR(Status) || Cancelled) {
    return Status;
  }
  const CHAR16 *Answer = PromptLineGetAnswer();
  CHAR16 *Name = *Answer == CHAR_NULL
                     ? static_cast<CHAR16 *>(PoolAllocCopy(StrSize(gTextBuffer.FileName), gTextBuffer.FileName))
                     : CopyAnswer();
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = EFI_SUCCESS;
  if (!IsFileNameAcceptable(Name)) {
    StatusLineSetMessage(u"Invalid File Name");
  } else if (EditorSameNameIgnoringCase(Name, gTextBuffer.FileName)) {
    if (gTextBuffer.ReadOnly) {
      StatusLineSetMessage(u"Access Denied");
    } else {
      // Sets the modified mark first, so the store starts with it set even when nothing was edited
      // since the last save.
      TextBufferMarkModified();
      Status = TextBufferStore(Name);
    }
  } else if (EditorFindName(Name) == EFI_NOT_FOUND) {
    TextBufferMarkModified();
    Status = TextBufferStore(Name);
  } else {
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_FILE_INFO *Info = nullptr;
    // Opened for reading just to look at the attributes before asking about overwriting.
    if (EFI_ERROR(OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0))) {
      StatusLineSetMessage(u"Open Failed");
    } else if ((Info = QueryShellFileInfo(Handle)) == NULL) {
      StatusLineSetMessage(u"Access Denied");
    } else if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      StatusLineSetMessage(u"Access Denied - Read Only");
    } else {
      CHAR16 Choice = CHAR_NULL;
      Status = AskLetter(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", &Choice);
      if (!EFI_ERROR(Status) && Choice == u'Y') {
        // Closed before the store so that this handle is not open while the same file is written.
        // Clearing it keeps the common exit below from closing it twice. N and C both leave the
        // file alone.
        CloseShellFile(&Handle);
        Handle = nullptr;
        TextBufferMarkModified();
        Status = TextBufferStore(Name);
      }
    }
    if (Info != NULL) {
      PoolFree(Info);
    }
    if (Handle != NULL) {
      CloseShellFile(&Handle);
    }
  }
  PoolFree(Name);
  return Status;
}

EFI_STATUS TextEditorSwitchFileType(VOID)
{
  if (gTextBuffer.ReadOnly) {
    StatusLineSetMessage(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // Changes the type mark alone; the lines in memory stay as they are. The buffer then counts as
  // modified, because the file on disk still has the former type.
  gTextBuffer.FileType = gTextBuffer.FileType == TEXT_FILE_ASCII ? TEXT_FILE_UNICODE : TEXT_FILE_ASCII;
  TextBufferMarkModified();
  return EFI_SUCCESS;
}
