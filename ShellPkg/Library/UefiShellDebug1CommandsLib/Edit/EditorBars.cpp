// The editors' shared frame: row blanking, title, prompt and status lines, the
// function-key menu and the Ctrl-key table.
#include "EditorBars.h"

#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// PrintBlanks keeps this many blanks and a terminator on the stack and repeats them for longer
// runs.
constexpr UINTN BLANK_PIECE = 199;
constexpr UINTN TITLE_NAME_WIDTH = 20;
// A longer name is cut here and gets three dots, which makes 17 + 3 = 20 columns again.
constexpr UINTN TITLE_NAME_CUT = 17;
// The right part of the status line is 20 characters long, so a width of 21 leaves the last column
// of the bottom row free and the console does not scroll.
constexpr UINTN STATUS_RIGHT_WIDTH = 21;
constexpr UINT32 CTRL_BITS = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;

CHAR16 *mTitle = nullptr;

CHAR16 *mPrompt = nullptr;
// Holds mAnswerCapacity + 1 characters, the last one for the terminator.
CHAR16 *mAnswer = nullptr;
UINTN mAnswerCapacity = 0;
// Borrowed from the caller of PromptLineInit and not released here.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *mPromptInput = nullptr;

CHAR16 *mStatusMessage = nullptr;
// Works together with mStatusMessageChanged: StatusLineDraw paints when either is set, and a
// redraw request without a new message wipes the old message.
BOOLEAN mStatusRedrawRequested = FALSE;
BOOLEAN mStatusMessageChanged = FALSE;

KEY_MENU_ITEM *mMenuItems = nullptr;
UINTN mMenuItemCount = 0;
// The caller's table itself, not a copy as with the menu items, so it must outlive its use here.
const MENU_ITEM_FUNCTION *mCtrlKeyTable = nullptr;

UINTN ConsoleAttribute(VOID)
{
  return UINTN(gST->ConOut->Mode->Attribute);
}

VOID SetAttribute(UINTN Attribute)
{
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

// Clears the pointer as well, which lets the cleanup functions run twice.
VOID FreeText(CHAR16 **Text)
{
  if (*Text != NULL) {
    PoolFree(*Text);
    *Text = nullptr;
  }
}

} // namespace

// Text must hold at least Count characters. They are gathered into runs, and a percent sign is
// printed by itself as a character argument: for a%b the output is a, then the sign, then b.
VOID PrintLiteral(const CHAR16 *Text, UINTN Count)
{
  constexpr UINTN RUN = 128;
  CHAR16 Run[RUN + 1];
  UINTN Used = 0;
  // Goes one step past the last character, without reading it, to print the run still waiting.
  for (UINTN Index = 0; Index <= Count; Index++) {
    const BOOLEAN End = Index == Count;
    const CHAR16 Char = End ? CHAR_NULL : Text[Index];
    if (End || Char == u'%' || Used == RUN) {
      if (Used > 0) {
        Run[Used] = CHAR_NULL;
        PrintFormatted(-1, -1, u"%s", Run);
        Used = 0;
      }
      if (End) {
        break;
      }
      if (Char == u'%') {
        PrintFormatted(-1, -1, u"%c", Char);
        continue;
      }
    }
    // Reached also after a full run was printed, so the current character starts the next run.
    // Control characters become blanks, which keeps one column for each character and the cursor
    // where the callers expect it.
    Run[Used++] = Char < 0x20 ? u' ' : Char;
  }
}

VOID PrintBlanks(UINTN Count)
{
  CHAR16 Blanks[BLANK_PIECE + 1];
  for (UINTN Index = 0; Index < BLANK_PIECE; Index++) {
    Blanks[Index] = u' ';
  }
  while (Count > 0) {
    const UINTN Piece = Count < BLANK_PIECE ? Count : BLANK_PIECE;
    // The terminator is moved to the length needed and replaced by a blank afterwards. A count of
    // 250 is printed as 199 and 51.
    Blanks[Piece] = CHAR_NULL;
    PrintFormatted(-1, -1, u"%s", Blanks);
    Blanks[Piece] = u' ';
    Count -= Piece;
  }
}

// Row counts from 1, while the console counts from 0. A Row of 0 is taken as 1, which keeps the
// subtraction below from wrapping.
VOID ClearScreenRow(UINTN Row, UINTN LastColumn, UINTN LastRow)
{
  if (Row == 0) {
    Row = 1;
  }
  // The last row one short, so that the console never scrolls.
  const UINTN Count = Row == LastRow ? LastColumn - 1 : LastColumn;
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, Row - 1);
  PrintBlanks(Count);
}

// Swaps the text colour in the low 4 bits with the background above it. A background has 3 bits in
// UEFI, so the bright bit of the text colour is lost: 0x1F becomes 0x71.
UINTN TitleInverseAttribute(UINTN Attribute)
{
  return ((Attribute >> 4) & 0x0F) | ((Attribute & 0x07) << 4);
}

// Differs from TitleInverseAttribute only when bit 7 is set: 0x87 gives 0x70 here and 0x78 there.
UINTN BarInverseAttribute(UINTN Attribute)
{
  return ((Attribute >> 4) & 0x07) | ((Attribute & 0x07) << 4);
}

EFI_STATUS TitleLineInit(const CHAR16 *Title)
{
  TitleLineCleanup();
  const CHAR16 *Source = Title != NULL ? Title : u"";
  mTitle = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Source), Source));
  return mTitle == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID TitleLineCleanup(VOID)
{
  FreeText(&mTitle);
}

EFI_STATUS TitleLineDraw(const CHAR16 *FileName, UINTN FileType, BOOLEAN ReadOnly, BOOLEAN Modified, UINTN LastColumn,
                         UINTN LastRow, UINTN Offset, UINTN Size)
{
  const UINTN Saved = ConsoleAttribute();
  SetAttribute(TitleInverseAttribute(Saved));
  ClearScreenRow(1, LastColumn, LastRow);
  if (mTitle != NULL) {
    PrintFormatted(0, 0, u"%s ", mTitle);
  }
  if (FileName == NULL) {
    SetAttribute(Saved);
    return EFI_SUCCESS;
  }
  // Ends up behind the last backslash, so FS0:\a\b.txt is shown as b.txt.
  const CHAR16 *Last = FileName;
  for (const CHAR16 *Cursor = FileName; *Cursor != CHAR_NULL; Cursor++) {
    if (*Cursor == u'\\') {
      Last = Cursor + 1;
    }
  }
  const UINTN Length = StrLen(Last);
  if (Length <= TITLE_NAME_WIDTH) {
    PrintLiteral(Last, Length);
    PrintFormatted(-1, -1, u"   ");
    // Both branches fill 23 columns, so what follows stays in place: a 5-character name takes 5 +
    // 3 + 15, a long one 17 + 6.
    for (UINTN Pad = Length; Pad < TITLE_NAME_WIDTH; Pad++) {
      PrintFormatted(-1, -1, u" ");
    }
  } else {
    PrintLiteral(Last, TITLE_NAME_CUT);
    PrintFormatted(-1, -1, u"...   ");
  }
  switch (FileType) {
  case TITLE_TYPE_ASCII:
  case TITLE_TYPE_UNICODE:
    PrintFormatted(-1, -1, FileType == TITLE_TYPE_ASCII ? u"     ASCII     " : u"     UNICODE   ");
    PrintFormatted(-1, -1, ReadOnly ? u"ReadOnly   " : u"           ");
    break;
  case TITLE_TYPE_DISK:
  case TITLE_TYPE_MEMORY:
    PrintFormatted(-1, -1, u"Offset %X | Size %X", Offset, Size);
    break;
  default:
    break;
  }
  if (Modified) {
    PrintFormatted(-1, -1, u"Modified");
  }
  SetAttribute(Saved);
  return EFI_SUCCESS;
}

// Drops the old pointers without freeing them, so an earlier prompt must have gone through
// PromptLineCleanup first.
VOID PromptLineInit(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx)
{
  mPrompt = nullptr;
  mAnswer = nullptr;
  mAnswerCapacity = 0;
  mPromptInput = TextInEx;
}

VOID PromptLineCleanup(VOID)
{
  FreeText(&mPrompt);
  FreeText(&mAnswer);
  mAnswerCapacity = 0;
}

EFI_STATUS PromptLineSetText(const CHAR16 *Prompt)
{
  // The new text is built before the old one is freed, so a failure leaves the old prompt in
  // place.
  CHAR16 *Text = AppendFormat(nullptr, u"%s ", Prompt);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeText(&mPrompt);
  mPrompt = Text;
  return EFI_SUCCESS;
}

EFI_STATUS PromptLineSetCapacity(UINTN Characters)
{
  // The old answer is freed first, so pointers got from PromptLineGetAnswer end here. After a
  // failure there is no answer buffer, and PromptLineRead returns EFI_NOT_READY.
  FreeText(&mAnswer);
  mAnswerCapacity = 0;
  mAnswer = static_cast<CHAR16 *>(PoolAllocZeroed((Characters + 1) * sizeof(CHAR16)));
  if (mAnswer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mAnswerCapacity = Characters;
  return EFI_SUCCESS;
}

CHAR16 *PromptLineGetAnswer(VOID)
{
  return mAnswer;
}

VOID PromptLineEcho(UINTN LastColumn, UINTN LastRow)
{
  const UINTN PromptLength = mPrompt != NULL ? StrLen(mPrompt) : 0;
  // A prompt wider than the row leaves no room; it is cut at the column before the last.
  const UINTN Room = LastColumn > PromptLength + 1 ? LastColumn - 1 - PromptLength : 0;
  // Example: with 80 columns and a prompt of 10, Start is 10 and Room is 69. An answer of 75
  // characters loses its first 6 on screen, so its end, where typing goes on, stays visible in
  // columns 10 to 78. LastColumn must be at least 2.
  const UINTN Start = PromptLength < LastColumn - 1 ? PromptLength : LastColumn - 1;
  const UINTN AnswerLength = mAnswer != NULL ? StrLen(mAnswer) : 0;
  const CHAR16 *Shown = mAnswer != NULL ? mAnswer : u"";
  UINTN ShownLength = AnswerLength;
  if (AnswerLength > Room) {
    Shown += AnswerLength - Room;
    ShownLength = Room;
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  gST->ConOut->SetCursorPosition(gST->ConOut, Start, LastRow - 1);
  PrintLiteral(Shown, ShownLength);
  for (UINTN Column = Start + ShownLength; Column + 1 < LastColumn; Column++) {
    PrintFormatted(-1, -1, u" ");
  }
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  UINTN Cursor = Start + ShownLength;
  if (Cursor > LastColumn - 2) {
    Cursor = LastColumn - 2;
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, Cursor, LastRow - 1);
}

// Needs PromptLineInit and PromptLineSetCapacity first. Enter gives EFI_SUCCESS; Esc empties the
// answer and gives EFI_NOT_READY. The row comes before the column here, the other way round from
// PromptLineEcho, and the compiler cannot notice a swap.
EFI_STATUS PromptLineRead(UINTN LastRow, UINTN LastColumn)
{
  if (mAnswer == NULL || mPromptInput == NULL) {
    return EFI_NOT_READY;
  }
  const UINTN SavedAttribute = ConsoleAttribute();
  const UINTN SavedColumn = UINTN(gST->ConOut->Mode->CursorColumn);
  const UINTN SavedRow = UINTN(gST->ConOut->Mode->CursorRow);
  SetAttribute(BarInverseAttribute(SavedAttribute));
  ClearScreenRow(LastRow, LastColumn, LastRow);
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, LastRow - 1);
  const CHAR16 *Prompt = mPrompt != NULL ? mPrompt : u"";
  const UINTN PromptLength = StrLen(Prompt);
  if (PromptLength + 1 < LastColumn && StrStr(Prompt, u"%") == NULL) {
    PrintHiiMessage(0, INT32(LastRow - 1), nullptr, STR_EDIT_PROMPT_TEXT, gShellDebug1HiiHandle, Prompt);
  } else {
    // A '%' in a name is no escape; a prompt wider than the row is cut.
    PrintLiteral(Prompt, PromptLength + 1 < LastColumn ? PromptLength : LastColumn - 1);
  }
  // A prompt with this text takes the first printable key as the answer, without Enter or echo.
  // Whether the key means yes or no is left to the caller.
  const BOOLEAN OneKey = StrStr(Prompt, u"Yes/No") != NULL;
  if (OneKey) {
    gST->ConOut->SetCursorPosition(gST->ConOut, SavedColumn, SavedRow);
    SetAttribute(SavedAttribute);
  } else {
    PromptLineEcho(LastColumn, LastRow);
  }
  // Text already in the buffer is kept and can be edited; PromptLineSetCapacity is what gives an
  // empty one.
  UINTN Length = StrLen(mAnswer);
  EFI_STATUS Result = EFI_SUCCESS;
  while (TRUE) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &mPromptInput->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key;
    ZeroBuffer(&Key, sizeof(Key));
    if (EFI_ERROR(mPromptInput->ReadKeyStrokeEx(mPromptInput, &Key)) || KeyHasModifier(&Key)) {
      continue;
    }
    if (Key.Key.ScanCode == SCAN_ESC) {
      Length = 0;
      mAnswer[0] = CHAR_NULL;
      Result = EFI_NOT_READY;
      break;
    }
    const CHAR16 Char = Key.Key.UnicodeChar;
    // Arrow and function keys are ignored. The test follows the one for Esc, which is a scan code
    // itself.
    if (Key.Key.ScanCode != SCAN_NULL) {
      continue;
    }
    if (Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
      break;
    }
    if (Char == CHAR_BACKSPACE) {
      if (Length > 0) {
        mAnswer[--Length] = CHAR_NULL;
        if (!OneKey) {
          PromptLineEcho(LastColumn, LastRow);
        }
      }
      continue;
    }
    // The capacity test leaves the last element for the terminator; further characters are
    // dropped.
    if (Char >= 0x20 && Char <= 0x7F && Length < mAnswerCapacity) {
      mAnswer[Length++] = Char;
      mAnswer[Length] = CHAR_NULL;
      if (OneKey) {
        break;
      }
      PromptLineEcho(LastColumn, LastRow);
    }
  }
  mAnswer[Length] = CHAR_NULL;
  gST->ConOut->SetCursorPosition(gST->ConOut, SavedColumn, SavedRow);
  SetAttribute(SavedAttribute);
  return Result;
}

EFI_STATUS StatusLineInit(VOID)
{
  StatusLineCleanup();
  mStatusRedrawRequested = TRUE;
  mStatusMessageChanged = TRUE;
  return StatusLineSetMessage(u"");
}

EFI_STATUS StatusLineSetMessage(const CHAR16 *Message)
{
  // Copied before the old message is freed, so Message may be the current message itself, and a
  // failure keeps the old one.
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Message), Message));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeText(&mStatusMessage);
  mStatusMessage = Copy;
  mStatusMessageChanged = TRUE;
  return EFI_SUCCESS;
}

// The pointer is good until the next StatusLineSetMessage or StatusLineCleanup.
const CHAR16 *StatusLineGetMessage(VOID)
{
  return mStatusMessage;
}

VOID StatusLineCleanup(VOID)
{
  FreeText(&mStatusMessage);
}

VOID StatusLineRequestRedraw(VOID)
{
  mStatusRedrawRequested = TRUE;
}

BOOLEAN StatusLineNeedsRedraw(VOID)
{
  return mStatusRedrawRequested;
}

BOOLEAN StatusLineMessageChanged(VOID)
{
  return mStatusMessageChanged;
}

VOID StatusLineDraw(BOOLEAN, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn, BOOLEAN InsertMode)
{
  // A message thus lasts until the next requested redraw that brings no new one.
  // StatusLineSetMessage marks the message as changed, so that mark is taken back, and the redraw
  // request alone carries on to the painting.
  if (mStatusRedrawRequested && !mStatusMessageChanged) {
    StatusLineSetMessage(u"");
    mStatusMessageChanged = FALSE;
  }
  if (!mStatusRedrawRequested && !mStatusMessageChanged) {
    return;
  }
  const CHAR16 *Message = mStatusMessage != NULL ? mStatusMessage : u"";
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  const UINTN Saved = ConsoleAttribute();
  SetAttribute(BarInverseAttribute(Saved));
  ClearScreenRow(LastRow, LastColumn, LastRow);
  // MAX_UINTN as row or column means that there is no position to show.
  CHAR16 *Left = FileRow != MAX_UINTN && FileColumn != MAX_UINTN
                     ? AppendFormat(nullptr, u" %d,%d       %s", FileRow, FileColumn, Message)
                     : AppendFormat(nullptr, u"  %s", Message);
  // With 80 columns the right part starts at 59 and ends at 78.
  const UINTN RightColumn = LastColumn > STATUS_RIGHT_WIDTH ? LastColumn - STATUS_RIGHT_WIDTH : 0;
  if (Left != NULL) {
    // The message ends before the right part.
    const UINTN Length = StrLen(Left);
    gST->ConOut->SetCursorPosition(gST->ConOut, 0, LastRow - 1);
    PrintLiteral(Left, Length < RightColumn ? Length : RightColumn);
    PoolFree(Left);
  }
  PrintFormatted(INT32(RightColumn), INT32(LastRow - 1), u"|%s|   Help: Ctrl-E", InsertMode ? u"INS" : u"OVR");
  SetAttribute(Saved);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  mStatusRedrawRequested = FALSE;
  mStatusMessageChanged = FALSE;
}

// Items must end with an entry whose Function is NULL. That entry is copied too, but not counted.
EFI_STATUS KeyMenuInit(const KEY_MENU_ITEM *Items)
{
  KeyMenuCleanup();
  UINTN Count = 0;
  while (Items[Count].Function != NULL) {
    Count++;
  }
  mMenuItems = static_cast<KEY_MENU_ITEM *>(PoolAllocCopy((Count + 1) * sizeof(KEY_MENU_ITEM), Items));
  if (mMenuItems == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mMenuItemCount = Count;
  return EFI_SUCCESS;
}

VOID KeyMenuCleanup(VOID)
{
  if (mMenuItems != NULL) {
    PoolFree(mMenuItems);
    mMenuItems = nullptr;
  }
  mMenuItemCount = 0;
}

// Slots run to 26, so the table needs 27 entries, with NULL for a letter that has no command.
// Entry 0 is not used.
VOID CtrlKeyTableInit(const MENU_ITEM_FUNCTION *Table)
{
  mCtrlKeyTable = Table;
}

EFI_STATUS KeyMenuRunFunctionKey(const EFI_INPUT_KEY *Key)
{
  // The entries follow the function keys in order, so F3 runs entry 2. An unknown key sets a
  // message and still returns success.
  if (Key->ScanCode < SCAN_F1 || mMenuItems == NULL || UINTN(Key->ScanCode - SCAN_F1) >= mMenuItemCount) {
    StatusLineSetMessage(u"Unknown Command");
    return EFI_SUCCESS;
  }
  return mMenuItems[Key->ScanCode - SCAN_F1].Function();
}

// Without the valid bit the shift state says nothing, and the key counts as unmodified.
BOOLEAN KeyHasModifier(const EFI_KEY_DATA *Key)
{
  const UINT32 Shift = Key->KeyState.KeyShiftState;
  return (Shift & EFI_SHIFT_STATE_VALID) != 0 && Shift != EFI_SHIFT_STATE_VALID;
}

BOOLEAN KeyHasOnlyCtrl(const EFI_KEY_DATA *Key)
{
  const UINT32 Shift = Key->KeyState.KeyShiftState;
  // Left, right or both Ctrl keys pass; Ctrl together with Shift or Alt does not.
  return (Shift & EFI_SHIFT_STATE_VALID) != 0 && (Shift & CTRL_BITS) != 0 &&
         (Shift & ~(EFI_SHIFT_STATE_VALID | CTRL_BITS)) == 0;
}

// Gives 1 to 26 for Ctrl-A to Ctrl-Z and 0 for other keys. Consoles report such keys in two ways,
// and both end in the same slot: Ctrl-E is 5 as the letter with the Ctrl state and 5 as the
// control character.
UINTN CtrlKeySlot(const EFI_KEY_DATA *Key)
{
  const CHAR16 Char = Key->Key.UnicodeChar;
  const UINT32 Shift = Key->KeyState.KeyShiftState;
  if ((Shift & EFI_SHIFT_STATE_VALID) == 0) {
    // With no shift state to go by, Backspace, Tab and Enter cannot be told from Ctrl-H, Ctrl-I
    // and Ctrl-M, and they count as those.
    return Char <= 26 ? Char : 0;
  }
  if (Shift == EFI_SHIFT_STATE_VALID) {
    // Backspace, Tab, line feed and Enter are keys of their own here.
    const BOOLEAN OwnKey =
        Char == CHAR_BACKSPACE || Char == CHAR_TAB || Char == CHAR_LINEFEED || Char == CHAR_CARRIAGE_RETURN;
    return Char <= 26 && !OwnKey ? Char : 0;
  }
  if (!KeyHasOnlyCtrl(Key)) {
    return 0;
  }
  if (Char >= u'A' && Char <= u'Z') {
    return UINTN(Char - u'A' + 1);
  }
  if (Char >= u'a' && Char <= u'z') {
    return UINTN(Char - u'a' + 1);
  }
  return Char <= 26 ? Char : 0;
}

EFI_STATUS KeyMenuRunCtrlKey(const EFI_KEY_DATA *Key)
{
  const UINTN Slot = CtrlKeySlot(Key);
  // Slot 0 is ruled out before the table is read. EFI_NOT_FOUND tells the caller that no command
  // ran for this key.
  if (Slot == 0 || mCtrlKeyTable == NULL || mCtrlKeyTable[Slot] == NULL) {
    return EFI_NOT_FOUND;
  }
  // The loop goes on whatever the command gives, but a failure it did not tell is told.
  EditorNoteSilentFailure(mCtrlKeyTable[Slot]());
  return EFI_SUCCESS;
}
