// What both editors do around their buffers: the console taken over and given back, the
// bars set up and torn down, the pointing device set up and read, the key loop with one
// key read and dispatched a round, and the question before quitting a modified buffer. Only one editor runs at a time:
// the saved console is module state.
#include "EditorBars.h"

#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The console as it was before the editor started. EditorConsoleTake fills these,
// EditorConsoleRestore reads them back, and mConsoleSaved says whether there is anything to put
// back.
UINTN mSavedAttribute = 0;
UINTN mSavedMode = 0;
BOOLEAN mConsoleSaved = FALSE;
BOOLEAN mPageBreakSaved = FALSE;

VOID PrintFailure(EFI_STRING_ID Message)
{
  PrintHiiMessage(-1, -1, nullptr, Message, gShellDebug1HiiHandle);
}

} // namespace

// Everything is recorded before the first call that can fail, so EditorConsoleRestore can follow a
// failed take as well as a good one.
EFI_STATUS EditorConsoleTake(UINTN *Columns, UINTN *Rows, UINT8 *Attribute,
                             EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL **TextInEx)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  *Attribute = UINT8(Out->Mode->Attribute);
  mSavedAttribute = UINTN(Out->Mode->Attribute);
  mSavedMode = UINTN(Out->Mode->Mode);
  mConsoleSaved = TRUE;
  // The editor owns the whole screen: its rows are never held for a page break ("-b").
  mPageBreakSaved = mShellProtocol != NULL && mShellProtocol->GetPageBreak();
  if (mPageBreakSaved) {
    mShellProtocol->DisablePageBreak();
  }
  const EFI_STATUS Status = Out->QueryMode(Out, mSavedMode, Columns, Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                             reinterpret_cast<VOID **>(TextInEx));
}

// A second call, or one without a take before it, returns at once because mConsoleSaved is cleared
// at the end.
VOID EditorConsoleRestore(VOID)
{
  if (!mConsoleSaved) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (UINTN(Out->Mode->Mode) != mSavedMode) {
    Out->SetMode(Out, mSavedMode);
  }
  // The attribute goes back before the clear, since ClearScreen fills the screen with the
  // background colour set at that moment.
  Out->SetAttribute(Out, mSavedAttribute);
  Out->ClearScreen(Out);
  if (mPageBreakSaved) {
    mShellProtocol->EnablePageBreak();
    mPageBreakSaved = FALSE;
  }
  mConsoleSaved = FALSE;
}

// Stops at the first bar that fails, prints that bar's message and returns EFI_LOAD_ERROR whatever
// the bar reported. Bars set up before the failure stay until EditorBarsCleanup is called.
EFI_STATUS EditorBarsInit(const CHAR16 *Title, const MENU_ITEM_FUNCTION *CtrlKeys, const KEY_MENU_ITEM *Menu,
                          EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx, const EDITOR_BAR_FAILURES &Failures)
{
  if (EFI_ERROR(TitleLineInit(Title))) {
    PrintFailure(Failures.Title);
    return EFI_LOAD_ERROR;
  }
  CtrlKeyTableInit(CtrlKeys);
  if (EFI_ERROR(KeyMenuInit(Menu))) {
    PrintFailure(Failures.Menu);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusLineInit())) {
    PrintFailure(Failures.Status);
    return EFI_LOAD_ERROR;
  }
  PromptLineInit(TextInEx);
  return EFI_SUCCESS;
}

VOID EditorBarsCleanup(VOID)
{
  TitleLineCleanup();
  StatusLineCleanup();
  PromptLineCleanup();
  KeyMenuCleanup();
  CtrlKeyTableInit(nullptr);
}

VOID EditorNoteSilentFailure(EFI_STATUS Status)
{
  // A message already put up by the failing handler is more precise and is kept.
  // EFI_OUT_OF_RESOURCES gets none because it ends EditorRunKeyLoop.
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && !StatusLineMessageChanged()) {
    StatusLineSetMessage(u"Disk Error. Try Again");
  }
}

EFI_STATUS EditorHandleNextKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, BOOLEAN *PointerNeedsRedraw,
                               EDITOR_KEY_HANDLER HandleKey)
{
  // CheckEvent does not wait, so a round without a key falls through to the pointer and the
  // redraw.
  if (gBS->CheckEvent(Input->WaitForKeyEx) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  EFI_KEY_DATA Key;
  ZeroBuffer(&Key, sizeof(Key));
  if (EFI_ERROR(Input->ReadKeyStrokeEx(Input, &Key))) {
    return EFI_SUCCESS;
  }
  *PointerNeedsRedraw = TRUE;
  StatusLineRequestRedraw();
  // The Ctrl table comes first: a Ctrl key also carries a modifier and would be refused by the
  // check below.
  if (KeyMenuRunCtrlKey(&Key) != EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (KeyHasModifier(&Key)) {
    StatusLineSetMessage(u"Unknown Command");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Scan codes from 0, a plain character, up to SCAN_PAGE_DOWN are text and movement keys for the
  // editor. Escape lies above SCAN_F12 and so ends as an unknown command.
  if (Key.Key.ScanCode <= SCAN_PAGE_DOWN) {
    Status = HandleKey(&Key.Key);
  } else if (Key.Key.ScanCode >= SCAN_F1 && Key.Key.ScanCode <= SCAN_F12) {
    Status = KeyMenuRunFunctionKey(&Key.Key);
  } else {
    StatusLineSetMessage(u"Unknown Command");
  }
  EditorNoteSilentFailure(Status);
  return Status;
}

VOID EditorPointerSetUp(EDITOR_POINTER *Pointer)
{
  EFI_SIMPLE_POINTER_PROTOCOL *Device = EditorFindPointer();
  if (Device == NULL) {
    return;
  }
  Pointer->Device = Device;
  Pointer->RemainderX = 0;
  Pointer->RemainderY = 0;
  Pointer->InUse = TRUE;
}

// Needs a pointer that EditorPointerSetUp has found, as Device is read without a check. The
// remainders carry movement too small for a whole cell over to the next call.
VOID EditorMovePointerCell(EDITOR_POINTER *Pointer, INT32 MoveX, INT32 MoveY, UINTN Columns, UINTN Rows,
                           UINTN FirstColumn, UINTN LastColumn, SCREEN_POSITION *Cell)
{
  const EFI_SIMPLE_POINTER_MODE *Mode = Pointer->Device->Mode;
  const INT32 Right = EditorMovePointerAxis(MoveX, &Pointer->RemainderX, Mode->ResolutionX, Columns);
  const INT32 Down = EditorMovePointerAxis(MoveY, &Pointer->RemainderY, Mode->ResolutionY, Rows);
  // The sum is signed so that a move past the edge stays negative: column 3 moved by -5 is handed
  // on as -2, not as a huge unsigned number. Rows are held to 2 up to Rows - 1, between the title
  // and the last row.
  Cell->Column = EditorClamp(INT64(Cell->Column) + Right, FirstColumn, LastColumn);
  Cell->Row = EditorClamp(INT64(Cell->Row) + Down, 2, Rows - 1);
}

// EFI_NOT_READY covers both no pointer and no new state. NeedsRedraw is set on success and
// otherwise left alone, so a request made earlier survives.
EFI_STATUS EditorPollPointer(const EDITOR_POINTER *Pointer, EDITOR_POINTER_HANDLER Handle, BOOLEAN *NeedsRedraw)
{
  if (!Pointer->InUse) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_POINTER_STATE State;
  ZeroBuffer(&State, sizeof(State));
  if (EFI_ERROR(Pointer->Device->GetState(Pointer->Device, &State))) {
    return EFI_NOT_READY;
  }
  const EFI_STATUS Status = Handle(&State);
  if (!EFI_ERROR(Status)) {
    *NeedsRedraw = TRUE;
  } else if (Status == EFI_LOAD_ERROR) {
    StatusLineSetMessage(u"Invalid Mouse Movement ");
  }
  return Status;
}

// Runs at least one round and redraws even in the last one. Errors other than EFI_OUT_OF_RESOURCES
// do not end the loop, and AfterKey is the one step that may be NULL.
EFI_STATUS EditorRunKeyLoop(const EDITOR_KEY_LOOP &Loop, const BOOLEAN *QuitRequested)
{
  EFI_STATUS Status = EFI_SUCCESS;
  do {
    Loop.StartRound();
    Loop.PollPointer();
    Status = Loop.HandleNextKey();
    if (Loop.AfterKey != NULL) {
      Loop.AfterKey();
    }
    Loop.Redraw();
  } while (Status != EFI_OUT_OF_RESOURCES && !*QuitRequested);
  return Status;
}

// Quit is written only when the editor may close, so the caller must start it at FALSE. A
// cancelled question or a failed save leaves it as it was and editing goes on.
EFI_STATUS EditorAskBeforeQuitting(const CHAR16 *Prompt, BOOLEAN Modified, EFI_STATUS (*Save)(VOID), UINTN Rows,
                                   UINTN Columns, BOOLEAN *Quit)
{
  if (!Modified) {
    *Quit = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Answer = CHAR_NULL;
  EFI_STATUS Status = EditorAskLetter(Prompt, u"YNC", Rows, Columns, &Answer);
  if (EFI_ERROR(Status) || Answer == CHAR_NULL || Answer == u'C') {
    return Status;
  }
  if (Answer == u'N') {
    *Quit = TRUE;
    return EFI_SUCCESS;
  }
  Status = Save();
  if (!EFI_ERROR(Status)) {
    *Quit = TRUE;
  }
  return Status;
}
