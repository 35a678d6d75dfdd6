// The HII pop-up service: a framed message of a string package with a title by style and
// a row of buttons, drawn straight on the console; the button chosen is the answer.
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Serves one modal pop-up on the text console and hands back the button chosen. CreatePopup
// fetches the message, saves the console state, then has the box measured, the frame and text
// drawn, the buttons made and the keys read, each step running only if the ones before it
// succeeded. The message, the rectangle and the button list are shared through module-level
// variables, so the rectangle must be computed before drawing or button creation, and calls must
// not overlap. A single exit path restores the cursor and colour and frees the buttons and the
// message.
#define POPUP_BUTTON_SIGNATURE SIGNATURE_32('u', 's', 's', 'o')

struct POPUP_BUTTON {
  UINTN Signature;
  LIST_LINK Link;
  EFI_HII_POPUP_SELECTION Selection;
  const CHAR16 *Label;
  UINTN Position;
  UINTN Row;
  UINTN Column;
  UINTN LastPosition;
  UINTN FirstPosition;
};

// One pop-up at a time: the state of the call being served.
CHAR16 *mMessage;
// Message rows that get drawn, after clamping to the screen; the message itself may have more.
UINTN mLineCount;
// Columns between the two side lines, so the box is this plus 2 wide.
UINTN mContentWidth;
EFI_SCREEN_DESCRIPTOR mPopupArea;
// Linked to itself, which is the empty list; FreeButtons brings it back to that at the end of a
// call.
LIST_LINK mButtons = {&mButtons, &mButtons};

// Indexed by the pop-up type: the position of its last button, 2 for the type with three.
constexpr UINTN kLastPositions[] = {0, 1, 1, 2};

// A line of the message runs to NUL, CR or LF; a CR LF or LF CR pair is one end.
const CHAR16 *LineEnd(const CHAR16 *Line)
{
  while (*Line != 0 && *Line != CHAR_CARRIAGE_RETURN && *Line != CHAR_LINEFEED) {
    Line++;
  }
  return Line;
}

// Returns null at the NUL, which ends the callers' loops. Only a second, different end character
// is skipped, so LF LF leaves an empty line between, and a message closing with CR LF counts one
// more, empty line.
const CHAR16 *NextLine(const CHAR16 *End)
{
  if (*End == 0) {
    return nullptr;
  }
  const CHAR16 First = *End++;
  if ((*End == CHAR_CARRIAGE_RETURN || *End == CHAR_LINEFEED) && *End != First) {
    End++;
  }
  return End;
}

// Display columns of the characters from Line to End, wide ones counting two.
UINTN ColumnsOf(const CHAR16 *Line, const CHAR16 *End)
{
  UINTN Columns = 0;
  // The width marks take no column themselves and hold until the next mark; each line starts
  // narrow again. A wide mark, two characters, a narrow mark and one more character give 2 + 2 + 1
  // = 5.
  UINTN Glyph = 1;
  for (; Line < End; Line++) {
    if (*Line == 0xFFF1) {
      Glyph = 2;
    } else if (*Line == 0xFFF0) {
      Glyph = 1;
    } else {
      Columns += Glyph;
    }
  }
  return Columns;
}

// The labels plus two columns for each gap beside or between them, without the side lines. Labels
// of 4 and 8 characters need 4 + 8 + 6 = 18 columns.
UINTN ButtonRowWidth(EFI_HII_POPUP_TYPE Type)
{
  const UINTN Ok = StrLen(EngineText(STR_OK_BUTTON));
  const UINTN Cancel = StrLen(EngineText(STR_CANCEL_BUTTON));
  const UINTN Yes = StrLen(EngineText(STR_YES_BUTTON));
  const UINTN No = StrLen(EngineText(STR_NO_BUTTON));
  switch (Type) {
  case EfiHiiPopupTypeOk:
    return Ok + 4;
  case EfiHiiPopupTypeOkCancel:
    return Ok + Cancel + 6;
  case EfiHiiPopupTypeYesNo:
    return Yes + No + 6;
  default:
    return Yes + No + Cancel + 8;
  }
}

// Takes the widest message line or the button row, whichever is wider, then clamps and centres.
// Columns must be at least 2 and Rows at least 8, which CreatePopup checks, or the unsigned
// subtractions would wrap.
VOID ComputeRectangle(EFI_HII_POPUP_TYPE Type, UINTN Columns, UINTN Rows)
{
  mLineCount = 0;
  mContentWidth = 0;
  for (const CHAR16 *Line = mMessage; Line != nullptr; Line = NextLine(LineEnd(Line))) {
    const UINTN Width = ColumnsOf(Line, LineEnd(Line));
    mContentWidth = Width > mContentWidth ? Width : mContentWidth;
    mLineCount++;
  }
  const UINTN Buttons = ButtonRowWidth(Type);
  mContentWidth = Buttons > mContentWidth ? Buttons : mContentWidth;
  if (mContentWidth > Columns - 2) {
    mContentWidth = Columns - 2;
  }
  // The box needs six rows besides the message: two edges, the title, the rule, the row for the
  // "......" mark and the button row.
  if (mLineCount > Rows - 7) {
    mLineCount = Rows - 7;
  }
  // On 80 by 25 with a content of 30 columns and 3 lines, the box spans columns 24 to 55 and rows
  // 7 to 15: title on 8, rule on 9, message on 10 to 12, buttons on 14.
  mPopupArea.LeftColumn = (Columns - 2 - mContentWidth) / 2;
  mPopupArea.RightColumn = mPopupArea.LeftColumn + mContentWidth + 1;
  mPopupArea.TopRow = (Rows - 7 - mLineCount) / 2;
  mPopupArea.BottomRow = mPopupArea.TopRow + mLineCount + 5;
}

VOID DrawInnerRow(UINTN Row)
{
  // Blanking starts at the left side's column, so it has to come before the side lines are drawn.
  BlankLines(mPopupArea.LeftColumn, mPopupArea.RightColumn + 1, Row, Row, PopupColour());
  gST->ConOut->SetAttribute(gST->ConOut, PopupColour());
  DrawCharAt(mPopupArea.LeftColumn, Row, 0x2502);
  DrawCharAt(mPopupArea.RightColumn, Row, 0x2502);
}

VOID DrawEdge(UINTN Row, CHAR16 Left, CHAR16 Right)
{
  gST->ConOut->SetAttribute(gST->ConOut, PopupColour());
  DrawCharAt(mPopupArea.LeftColumn, Row, Left);
  for (UINTN Column = mPopupArea.LeftColumn + 1; Column < mPopupArea.RightColumn; Column++) {
    DrawCharAt(DRAW_AT_CURSOR, Row, 0x2500);
  }
  DrawCharAt(DRAW_AT_CURSOR, Row, Right);
}

EFI_STATUS DrawBox(EFI_HII_POPUP_STYLE Style)
{
  const UINTN L = mPopupArea.LeftColumn;
  const UINTN R = mPopupArea.RightColumn;
  const UINTN T = mPopupArea.TopRow;
  const UINTN B = mPopupArea.BottomRow;
  const UINTN BoxWidth = R - L + 1;
  DrawEdge(T, 0x250C, 0x2510);
  DrawInnerRow(T + 1);
  // A style other than warning or error gets the info title; CreatePopup does not check the style.
  const CHAR16 *Title = EngineText(Style == EfiHiiPopupStyleWarning ? STR_POPUP_WARNING
                                   : Style == EfiHiiPopupStyleError ? STR_POPUP_ERROR
                                                                    : STR_POPUP_INFO);
  DrawTextAt(L + (BoxWidth - StrLen(Title)) / 2, T + 1, Title);
  DrawInnerRow(T + 2);
  for (UINTN Column = L + 1; Column < R; Column++) {
    DrawCharAt(Column == L + 1 ? Column : DRAW_AT_CURSOR, T + 2, 0x2500);
  }
  const CHAR16 *Line = mMessage;
  UINTN Shown = 0;
  for (; Line != nullptr && Shown < mLineCount; Line = NextLine(LineEnd(Line)), Shown++) {
    const UINTN Row = T + 3 + Shown;
    DrawInnerRow(Row);
    const CHAR16 *End = LineEnd(Line);
    const UINTN Width = ColumnsOf(Line, End);
    const UINTN Length = UINTN(End - Line);
    CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 4) * sizeof(CHAR16)));
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Width > mContentWidth) {
      // The characters that fit the width less three, then "...".
      UINTN Columns = 0;
      UINTN Glyph = 1;
      UINTN Taken = 0;
      for (; Taken < Length; Taken++) {
        const CHAR16 Char = Line[Taken];
        if (Char == 0xFFF1 || Char == 0xFFF0) {
          Glyph = Char == 0xFFF1 ? 2 : 1;
          continue;
        }
        // With 20 columns the cut keeps at most 17 of text. A wide character that would pass the
        // 17th is left out whole, so the line can end a column short.
        if (Columns + Glyph > mContentWidth - 3) {
          break;
        }
        Columns += Glyph;
      }
      CopyBuffer(Text, Line, Taken * sizeof(CHAR16));
      // A cut inside a wide run would make the dots wide too; the narrow mark keeps them to three
      // columns.
      Text[Taken] = 0xFFF0;
      StrCatS(Text + Taken + 1, 4, u"...");
      DrawTextAt(L + (BoxWidth - mContentWidth) / 2, Row, Text);
    } else {
      CopyBuffer(Text, Line, Length * sizeof(CHAR16));
      DrawTextAt(L + (BoxWidth - Width) / 2, Row, Text);
    }
    PoolFree(Text);
  }
  for (UINTN Row = T + 3 + Shown; Row < B; Row++) {
    DrawInnerRow(Row);
  }
  // A line left over means the message was clamped. The mark goes on the row below the last line
  // shown, which the loop above has just blanked.
  if (Line != nullptr) {
    const CHAR16 *More = u"......";
    DrawTextAt(L + (BoxWidth - StrLen(More)) / 2, T + 3 + Shown, More);
  }
  DrawEdge(B, 0x2514, 0x2518);
  return EFI_SUCCESS;
}

// Unlinks each button before freeing it, because the link lies inside the freed memory. An empty
// or half-filled list, as after a failed AddButton, is handled the same way.
VOID FreeButtons(VOID)
{
  while (!IsListEmpty(&mButtons)) {
    LIST_LINK *Link = GetFirstNode(&mButtons);
    UnlinkNode(Link);
    PoolFree(BASE_CR(Link, POPUP_BUTTON, Link));
  }
}

// Appends at the tail, so the order of calls is the order of positions. The row is the one above
// the bottom edge, so the rectangle must already be known.
EFI_STATUS AddButton(EFI_HII_POPUP_SELECTION Selection, EFI_STRING_ID Label, UINTN Column, UINTN LastPosition)
{
  POPUP_BUTTON *Button = static_cast<POPUP_BUTTON *>(PoolAllocZeroed(sizeof(POPUP_BUTTON)));
  if (Button == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Position = 0;
  for (LIST_LINK *Link = GetFirstNode(&mButtons); !IsHeadNode(&mButtons, Link); Link = GetNodeAfter(&mButtons, Link)) {
    Position++;
  }
  Button->Signature = POPUP_BUTTON_SIGNATURE;
  Button->Selection = Selection;
  Button->Label = EngineText(Label);
  Button->Position = Position;
  Button->Row = mPopupArea.BottomRow - 1;
  Button->Column = Column;
  Button->LastPosition = LastPosition;
  InsertAtListTail(&mButtons, &Button->Link);
  return EFI_SUCCESS;
}

// Spreads the columns the labels leave. The last of several buttons is measured from the right
// edge, so the rounding falls between buttons: in a box 20 wide at column 0, labels of 4 and 8
// leave 8, Space is 2, and they start at 2 and 10.
EFI_STATUS CreateButtons(EFI_HII_POPUP_TYPE Type)
{
  const UINTN L = mPopupArea.LeftColumn;
  const UINTN R = mPopupArea.RightColumn;
  const UINTN BoxWidth = R - L + 1;
  const UINTN Ok = StrLen(EngineText(STR_OK_BUTTON));
  const UINTN Cancel = StrLen(EngineText(STR_CANCEL_BUTTON));
  const UINTN Yes = StrLen(EngineText(STR_YES_BUTTON));
  const UINTN No = StrLen(EngineText(STR_NO_BUTTON));
  const UINTN Last = kLastPositions[Type];
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Type) {
  case EfiHiiPopupTypeOk:
    Status = AddButton(EfiHiiPopupSelectionOk, STR_OK_BUTTON, L + (BoxWidth - Ok) / 2, Last);
    break;
  case EfiHiiPopupTypeOkCancel: {
    const UINTN Space = (BoxWidth - Ok - Cancel) / 3;
    Status = AddButton(EfiHiiPopupSelectionOk, STR_OK_BUTTON, L + Space, Last);
    if (!EFI_ERROR(Status)) {
      Status = AddButton(EfiHiiPopupSelectionCancel, STR_CANCEL_BUTTON, R + 1 - Space - Cancel, Last);
    }
    break;
  }
  case EfiHiiPopupTypeYesNo: {
    const UINTN Space = (BoxWidth - Yes - No) / 3;
    Status = AddButton(EfiHiiPopupSelectionYes, STR_YES_BUTTON, L + Space, Last);
    if (!EFI_ERROR(Status)) {
      Status = AddButton(EfiHiiPopupSelectionNo, STR_NO_BUTTON, R + 1 - Space - No, Last);
    }
    break;
  }
  default: {
    const UINTN Space = (BoxWidth - Yes - No - Cancel) / 4;
    Status = AddButton(EfiHiiPopupSelectionYes, STR_YES_BUTTON, L + Space, Last);
    if (!EFI_ERROR(Status)) {
      Status = AddButton(EfiHiiPopupSelectionNo, STR_NO_BUTTON, L + (BoxWidth - No) / 2, Last);
    }
    if (!EFI_ERROR(Status)) {
      Status = AddButton(EfiHiiPopupSelectionCancel, STR_CANCEL_BUTTON, R + 1 - Space - Cancel, Last);
    }
    break;
  }
  }
  return Status;
}

VOID DrawButtons(UINTN Highlighted)
{
  for (LIST_LINK *Link = GetFirstNode(&mButtons); !IsHeadNode(&mButtons, Link); Link = GetNodeAfter(&mButtons, Link)) {
    POPUP_BUTTON *Button = BASE_CR(Link, POPUP_BUTTON, Link);
    gST->ConOut->SetAttribute(gST->ConOut, Button->Position == Highlighted ? 0x07 : PopupColour());
    DrawTextAt(Button->Column, Button->Row, Button->Label);
  }
}

// GetUserSelection asks only for positions 0 to Last, and CreateButtons has made one button for
// each, so it can use the result unchecked.
POPUP_BUTTON *ButtonAt(UINTN Position)
{
  for (LIST_LINK *Link = GetFirstNode(&mButtons); !IsHeadNode(&mButtons, Link); Link = GetNodeAfter(&mButtons, Link)) {
    POPUP_BUTTON *Button = BASE_CR(Link, POPUP_BUTTON, Link);
    if (Button->Position == Position) {
      return Button;
    }
  }
  return nullptr;
}

// Setting bit 0x20 folds the case of ASCII letters: 'Y' is 0x59 and 'y' 0x79, and both give 0x79.
// Key 0, a key with only a scan code, never matches.
BOOLEAN KeyLetterIs(CHAR16 Key, EFI_STRING_ID Text)
{
  return Key != 0 && (Key | 0x20) == (EngineText(Text)[0] | 0x20);
}

// Enter answers with the highlighted button; a letter answers at once whatever is highlighted, but
// only if the type has that button. Other keys just cause a redraw.
VOID GetUserSelection(EFI_HII_POPUP_TYPE Type, EFI_HII_POPUP_SELECTION *UserSelection)
{
  const UINTN Last = kLastPositions[Type];
  UINTN Highlighted = 0;
  while (TRUE) {
    DrawButtons(Highlighted);
    // With no place for the answer the pop-up is only shown, and the call returns without waiting
    // for a key.
    if (UserSelection == nullptr) {
      return;
    }
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(ReadKeyBlocking(&Key))) {
      return;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_LEFT) {
      // Wraps round at both ends: with Last 2, left from 0 goes to 2 and right from 2 to 0.
      Highlighted = Highlighted == 0 ? Last : Highlighted - 1;
      continue;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_RIGHT) {
      Highlighted = Highlighted == Last ? 0 : Highlighted + 1;
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      *UserSelection = ButtonAt(Highlighted)->Selection;
      return;
    }
    const BOOLEAN YesNo = Type == EfiHiiPopupTypeYesNo || Type == EfiHiiPopupTypeYesNoCancel;
    const BOOLEAN Ok = Type == EfiHiiPopupTypeOk || Type == EfiHiiPopupTypeOkCancel;
    const BOOLEAN Cancel = Type == EfiHiiPopupTypeOkCancel || Type == EfiHiiPopupTypeYesNoCancel;
    if (YesNo && KeyLetterIs(Key.UnicodeChar, STR_Y_KEY)) {
      *UserSelection = EfiHiiPopupSelectionYes;
      return;
    }
    if (YesNo && KeyLetterIs(Key.UnicodeChar, STR_N_KEY)) {
      *UserSelection = EfiHiiPopupSelectionNo;
      return;
    }
    if (Ok && KeyLetterIs(Key.UnicodeChar, STR_O_KEY)) {
      *UserSelection = EfiHiiPopupSelectionOk;
      return;
    }
    if (Cancel && KeyLetterIs(Key.UnicodeChar, STR_C_LETTER_KEY)) {
      *UserSelection = EfiHiiPopupSelectionCancel;
      return;
    }
  }
}

} // namespace

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                              EFI_HII_POPUP_SELECTION *UserSelection)
{
  // The cast turns a negative type into a large number, so one test covers both ends; the type
  // later indexes kLastPositions.
  if (UINT32(PopupType) > EfiHiiPopupTypeYesNoCancel || HiiHandle == nullptr || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  mMessage = FetchHiiString(HiiHandle, Message, nullptr);
  if (mMessage == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Mode follows the console's current state, so these are read before the calls below change it.
  const INT32 Attribute = Out->Mode->Attribute;
  const INT32 CursorColumn = Out->Mode->CursorColumn;
  const INT32 CursorRow = Out->Mode->CursorRow;
  const BOOLEAN CursorVisible = Out->Mode->CursorVisible;
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, PopupColour());
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
  if (!EFI_ERROR(Status) && (Columns < 2 || Rows < 8)) {
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) {
    ComputeRectangle(PopupType, Columns, Rows);
    Status = DrawBox(PopupStyle);
  }
  if (!EFI_ERROR(Status)) {
    Status = CreateButtons(PopupType);
  }
  if (!EFI_ERROR(Status)) {
    GetUserSelection(PopupType, UserSelection);
  }
  // Reached after success and failure alike. Cursor and colour come back, but what the box covered
  // is not redrawn here.
  Out->EnableCursor(Out, CursorVisible);
  Out->SetCursorPosition(Out, UINTN(CursorColumn), UINTN(CursorRow));
  Out->SetAttribute(Out, UINTN(Attribute));
  FreeButtons();
  PoolFree(mMessage);
  mMessage = nullptr;
  return Status;
}
