// What both editors ask and show beyond the bars: one-key questions and text answers on
// the prompt line, the save prompt, the help page, the pointing device and its movement.
#include "EditorBars.h"

#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// A movement of 50 times the axis resolution crosses all of its cells; a smaller value makes the
// pointer faster.
constexpr UINTN POINTER_SCALE = 50;
constexpr UINTN SAVE_NAME_LIMIT = 50;
// 46 characters and the three dots show as 49, the length of the longest name shown whole.
constexpr UINTN SAVE_NAME_KEPT = 46;
constexpr CHAR16 CTRL_W = 0x17;

} // namespace

// Letters must hold upper-case letters, since the typed character is raised to upper case before
// it is compared. An empty or unlisted answer asks again.
EFI_STATUS EditorAskLetter(const CHAR16 *Prompt, const CHAR16 *Letters, UINTN Rows, UINTN Columns, CHAR16 *Answer)
{
  *Answer = CHAR_NULL;
  EFI_STATUS Status = PromptLineSetText(Prompt);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  while (TRUE) {
    Status = PromptLineSetCapacity(1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = PromptLineRead(Rows, Columns);
    // The prompt has overwritten the status line's row, so the redraw is requested before Esc is
    // told from an answer.
    StatusLineRequestRedraw();
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    const CHAR16 Typed = ToUpperChar(PromptLineGetAnswer()[0]);
    for (const CHAR16 *Letter = Letters; Typed != CHAR_NULL && *Letter != CHAR_NULL; Letter++) {
      if (Typed == *Letter) {
        *Answer = Typed;
        return EFI_SUCCESS;
      }
    }
  }
}

// Esc also returns EFI_SUCCESS, so a caller must check *Cancelled before it uses the answer.
EFI_STATUS EditorAskText(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns, BOOLEAN *Cancelled)
{
  *Cancelled = FALSE;
  EFI_STATUS Status = PromptLineSetText(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = PromptLineSetCapacity(Capacity);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PromptLineRead(Rows, Columns);
  StatusLineRequestRedraw();
  *Cancelled = Status == EFI_NOT_READY;
  return EFI_SUCCESS;
}

// The caller frees the copy; StrSize counts the terminator, so it is copied too.
CHAR16 *EditorCopyText(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

CHAR16 *EditorSavePrompt(const CHAR16 *FileName)
{
  if (StrLen(FileName) < SAVE_NAME_LIMIT) {
    return AppendFormat(nullptr, u"File to Save: [%s]", FileName);
  }
  // A long name shows its first characters and "...".
  CHAR16 *Kept = EditorCopyText(FileName);
  if (Kept == NULL) {
    return nullptr;
  }
  // In range, as the name has at least 50 characters here.
  Kept[SAVE_NAME_KEPT] = CHAR_NULL;
  CHAR16 *Prompt = AppendFormat(nullptr, u"File to Save: [%s...]", Kept);
  PoolFree(Kept);
  return Prompt;
}

// Without a collation protocol the comparison is exact, so "A" and "a" differ.
BOOLEAN EditorSameNameIgnoringCase(const CHAR16 *First, const CHAR16 *Second)
{
  return gUnicodeCollation != NULL ? gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(First),
                                                                 const_cast<CHAR16 *>(Second)) == 0
                                   : StrCompare(First, Second) == 0;
}

VOID EditorShowHelpPage(const EFI_STRING_ID *Ids, UINTN Count, UINTN Rows, UINTN Columns,
                        EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input)
{
  UINTN Row = 2;
  // Stops before the last row: with 25 rows at most 23 strings show, on rows 2 to 24.
  for (UINTN Index = 0; Index < Count && Row < Rows; Index++, Row++) {
    CHAR16 *Text = FetchHiiString(gShellDebug1HiiHandle, Ids[Index], nullptr);
    ClearScreenRow(Row, Columns, Rows);
    if (Text != NULL) {
      // Row counts from 1, the print position from 0.
      PrintFormatted(0, INT32(Row - 1), u"%E%s%N", Text);
      PoolFree(Text);
    }
  }
  while (TRUE) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key;
    ZeroBuffer(&Key, sizeof(Key));
    if (EFI_ERROR(Input->ReadKeyStrokeEx(Input, &Key)) || Key.Key.ScanCode != SCAN_NULL) {
      continue;
    }
    const CHAR16 Char = Key.Key.UnicodeChar;
    const BOOLEAN Plain = !KeyHasModifier(&Key);
    const BOOLEAN OnlyCtrl = KeyHasOnlyCtrl(&Key);
    // Consoles report Ctrl-W in two ways: as the control character, with or without the Ctrl
    // state, or as the letter W with Ctrl as its only modifier.
    if ((Char == CTRL_W && (Plain || OnlyCtrl)) || ((Char == u'w' || Char == u'W') && OnlyCtrl)) {
      return;
    }
  }
}

EFI_SIMPLE_POINTER_PROTOCOL *EditorFindPointer(VOID)
{
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid,
                                    reinterpret_cast<VOID **>(&Pointer)))) {
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiSimplePointerProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pointer)))) {
      return nullptr;
    }
  }
  // A device without Mode counts as none, because its resolution could not be read.
  return Pointer != NULL && Pointer->Mode != NULL ? Pointer : nullptr;
}

INT32 EditorMovePointerAxis(INT32 Move, INT32 *Remainder, UINT64 Resolution, UINTN Cells)
{
  if (Resolution == 0) {
    // No such axis.
    return 0;
  }
  // With resolution 4 and 80 cells the scale is 200: a move of 7 gives 560 / 200 = 2 cells and
  // leaves (560 - 400) / 80 = 2. A next move of 3 makes 5, which gives 2 cells and leaves 0.
  // Division truncates toward zero, so a leftover keeps its direction. Cells must not be 0.
  const INT64 Accumulated = INT64(*Remainder) + Move;
  const INT64 Scale = INT64(Resolution) * INT64(POINTER_SCALE);
  const INT64 Moved = Accumulated * INT64(Cells) / Scale;
  *Remainder = INT32((Accumulated * INT64(Cells) - Moved * Scale) / INT64(Cells));
  return INT32(Moved);
}

UINTN EditorClamp(INT64 Value, UINTN Low, UINTN High)
{
  // Compared as signed numbers, so a position moved below zero gives Low: -3 within 1 to 80
  // becomes 1.
  if (Value < INT64(Low)) {
    return Low;
  }
  if (Value > INT64(High)) {
    return High;
  }
  return UINTN(Value);
}
