// The console logger: the shell's ConOut with its scroll-back history.
#include "ConsoleLogger.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellParameterLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

namespace {

// Takes the place of the system's text output, passes calls on to the earlier console and keeps
// the text and its attributes in a history of several screens. InstallConsoleLogger puts it into
// the system table and UninstallConsoleLogger takes it out. Text runs from LoggerOutputString, by
// way of the page breaks when they are on, to OutputAndLog. OriginalStartRow is the history row at
// the top of the live screen and CurrentStartRow the one at the top of the view; scrolling moves
// only the latter, which never passes the former.
inline constexpr CHAR16 CHAR_CTRL_S = 19;

// Output, clearing and cursor positioning turn this into EFI_UNSUPPORTED; attribute, mode and
// cursor visibility calls still go through.
BOOLEAN ConsoleOutputRefused(VOID)
{
  return (ShellInfoObject.ShellInitSettings.OptionBits & SHELL_OPTION_NO_CONSOLE_OUT) != 0;
}

// Steps back from the embedded LoggerConOut to the logger's state. The signature is tested again
// after the ASSERT, so a build without assertions returns null too.
CONSOLE_LOGGER_STATE *LoggerOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  if (This == NULL) {
    return nullptr;
  }
  CONSOLE_LOGGER_STATE *ConsoleInfo = BASE_CR(This, CONSOLE_LOGGER_STATE, LoggerConOut);
  // clang-format off
  ASSERT (ConsoleInfo->Signature == CONSOLE_LOGGER_SIGNATURE);
  // clang-format on
  if (ConsoleInfo->Signature != CONSOLE_LOGGER_SIGNATURE) {
    return nullptr;
  }
  return ConsoleInfo;
}

// RowsPerScreen is filled by QueryMode in ResetLogBuffers, so the result means something only
// after that.
UINTN HistoryRows(const CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  return ConsoleInfo->RowsPerScreen * ConsoleInfo->ScreenCount;
}

// A text row has two cells more than the screen has columns; RedrawLogView needs the first of them
// to terminate a row of full width.
CHAR16 *TextRow(const CONSOLE_LOGGER_STATE *ConsoleInfo, UINTN Row)
{
  return ConsoleInfo->TextBuffer + Row * (ConsoleInfo->ColumnsPerScreen + 2);
}

// Attribute rows have no extra cells, so the strides differ: with 80 columns, row 2 begins at text
// cell 164 but attribute cell 160.
INT32 *AttribRow(const CONSOLE_LOGGER_STATE *ConsoleInfo, UINTN Row)
{
  return ConsoleInfo->AttribBuffer + Row * ConsoleInfo->ColumnsPerScreen;
}

// Writes spaces instead of CHAR_NULL, so RedrawLogView draws these cells in the given attribute.
// The two extra cells are left alone.
VOID BlankRow(CONSOLE_LOGGER_STATE *ConsoleInfo, UINTN Row, INT32 Attribute)
{
  CHAR16 *Text = TextRow(ConsoleInfo, Row);
  INT32 *Attrib = AttribRow(ConsoleInfo, Row);
  for (UINTN Column = 0; Column < ConsoleInfo->ColumnsPerScreen; Column++) {
    Text[Column] = u' ';
    Attrib[Column] = Attribute;
  }
}

// Nulling the pointers makes a second call harmless and tells AppendToLog and the scrolling
// functions that there is no history.
VOID FreeLogBuffers(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  if (ConsoleInfo->TextBuffer != NULL) {
    PoolFree(ConsoleInfo->TextBuffer);
  }
  if (ConsoleInfo->AttribBuffer != NULL) {
    PoolFree(ConsoleInfo->AttribBuffer);
  }
  ConsoleInfo->TextBuffer = nullptr;
  ConsoleInfo->AttribBuffer = nullptr;
  ConsoleInfo->BufferSize = 0;
  ConsoleInfo->AttribSize = 0;
}

// Drops the history and allocates an empty one for the console's present mode. After a failure
// both pointers are null, and AppendToLog then does nothing. A caller that restarts the history
// must zero OriginalStartRow first, because the cursor row is computed from it.
EFI_STATUS ResetLogBuffers(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  FreeLogBuffers(ConsoleInfo);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  EFI_STATUS Status =
      Old->QueryMode(Old, (UINTN)Old->Mode->Mode, &ConsoleInfo->ColumnsPerScreen, &ConsoleInfo->RowsPerScreen);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Rows = HistoryRows(ConsoleInfo);
  // With 80 columns, 25 rows and 3 screens there are 75 rows: 75 * 82 * 2 = 12300 bytes of text
  // and 75 * 80 * 4 = 24000 bytes of attributes.
  const UINTN BufferSize = Rows * (ConsoleInfo->ColumnsPerScreen + 2) * sizeof(CHAR16);
  const UINTN AttribSize = Rows * ConsoleInfo->ColumnsPerScreen * sizeof(INT32);
  // Zeroed cells read as CHAR_NULL, which RedrawLogView skips as not written yet.
  ConsoleInfo->TextBuffer = (CHAR16 *)PoolAllocZeroed(BufferSize);
  ConsoleInfo->AttribBuffer = (INT32 *)PoolAllocZeroed(AttribSize);
  if (ConsoleInfo->TextBuffer == NULL || ConsoleInfo->AttribBuffer == NULL) {
    FreeLogBuffers(ConsoleInfo);
    return EFI_OUT_OF_RESOURCES;
  }
  ConsoleInfo->BufferSize = BufferSize;
  ConsoleInfo->AttribSize = AttribSize;
  CopyBuffer(&ConsoleInfo->HistoryMode, Old->Mode, sizeof(ConsoleInfo->HistoryMode));
  // The console's row is on the live screen.
  ConsoleInfo->HistoryMode.CursorRow += (INT32)ConsoleInfo->OriginalStartRow;
  return EFI_SUCCESS;
}

VOID UpdateSystemTableCrc(VOID)
{
  // The checksum is computed with its own field at zero, and is renewed whenever the table's
  // console fields change.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc))) {
    gST->Hdr.CRC32 = Crc;
  }
}

// Moves the history cursor down a row and keeps its column. On the last history row the cursor
// stays and the contents move up instead.
VOID LogLineFeed(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  const UINTN LastRow = HistoryRows(ConsoleInfo) - 1;
  if ((UINTN)Mode.CursorRow < LastRow) {
    // With 25 rows and the live screen at row 0, a feed on row 24 moves the start to 1 and the
    // cursor to 25, as the console scrolls by one. Both start rows advance, so a scrolled-back
    // view keeps its distance from the live screen.
    if ((UINTN)Mode.CursorRow + 1 == ConsoleInfo->OriginalStartRow + ConsoleInfo->RowsPerScreen) {
      ConsoleInfo->OriginalStartRow++;
      ConsoleInfo->CurrentStartRow++;
    }
    Mode.CursorRow++;
    return;
  }
  // The oldest row is dropped.
  CopyBuffer(TextRow(ConsoleInfo, 0), TextRow(ConsoleInfo, 1),
             LastRow * (ConsoleInfo->ColumnsPerScreen + 2) * sizeof(CHAR16));
  // Source and destination overlap, here and in the text copy, so both rely on a copy that handles
  // overlap.
  CopyBuffer(AttribRow(ConsoleInfo, 0), AttribRow(ConsoleInfo, 1),
             LastRow * ConsoleInfo->ColumnsPerScreen * sizeof(INT32));
  BlankRow(ConsoleInfo, LastRow, Mode.Attribute);
}

VOID LogWrap(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  ConsoleInfo->HistoryMode.CursorColumn = 0;
  LogLineFeed(ConsoleInfo);
}

// Replays the string on the history the way the console shows it, so that the history cursor
// follows the real one. Without buffers the text is simply not logged.
VOID AppendToLog(CONSOLE_LOGGER_STATE *ConsoleInfo, const CHAR16 *String)
{
  if (ConsoleInfo->TextBuffer == NULL || ConsoleInfo->AttribBuffer == NULL || ConsoleInfo->ColumnsPerScreen == 0) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  const UINTN Columns = ConsoleInfo->ColumnsPerScreen;
  for (const CHAR16 *Walker = String; *Walker != CHAR_NULL; Walker++) {
    switch (*Walker) {
    case CHAR_BACKSPACE:
      // Only the cursor moves; the character stays in the history until it is overwritten, and
      // column 0 is the limit.
      if (Mode.CursorColumn > 0) {
        Mode.CursorColumn--;
      }
      break;
    case CHAR_CARRIAGE_RETURN:
      Mode.CursorColumn = 0;
      break;
    case CHAR_LINEFEED:
      LogLineFeed(ConsoleInfo);
      break;
    default:
      // Covers a cursor taken over from the console that already stands past the last column,
      // where the write below would miss its row.
      if ((UINTN)Mode.CursorColumn >= Columns) {
        LogWrap(ConsoleInfo);
      }
      TextRow(ConsoleInfo, (UINTN)Mode.CursorRow)[Mode.CursorColumn] = *Walker;
      AttribRow(ConsoleInfo, (UINTN)Mode.CursorRow)[Mode.CursorColumn] = Mode.Attribute;
      Mode.CursorColumn++;
      // Wraps at once: with 80 columns, a character stored in column 79 leaves the cursor at
      // column 0 of the next row.
      if ((UINTN)Mode.CursorColumn >= Columns) {
        LogWrap(ConsoleInfo);
      }
      break;
    }
  }
}

// Writes before logging, so text the console refused does not enter the history.
EFI_STATUS OutputAndLog(CONSOLE_LOGGER_STATE *ConsoleInfo, const CHAR16 *String)
{
  EFI_STATUS Status = ConsoleInfo->OldConOut->OutputString(ConsoleInfo->OldConOut, String);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AppendToLog(ConsoleInfo, String);
  return EFI_SUCCESS;
}

// Asks whether to go on when a page is full. Quitting disables further output and signals the
// shell's break event; continuing starts a new page count.
EFI_STATUS PageBreakPrompt(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  // Output made by the prompt would otherwise be paged too and could prompt again.
  ShellInfoObject.PageBreakEnabled = FALSE;
  VOID *Response = nullptr;
  EFI_STATUS Status =
      PromptWithHiiText(PROMPT_KIND_QUIT_CONTINUE, STR_SHELL_QUIT_CONT, ShellInfoObject.ShellHiiHandle, &Response);
  // LoggerOutputString takes the paging path only while the flag is set, so TRUE restores it.
  ShellInfoObject.PageBreakEnabled = TRUE;
  if (Response == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // The answer is copied out and the response freed before the status is tested, so the error path
  // does not leak it.
  const PROMPT_ANSWER Answer = *(PROMPT_ANSWER *)Response;
  PoolFree(Response);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Answer == ANSWER_QUIT) {
    // While this is FALSE, LoggerOutputString fails with EFI_DEVICE_ERROR.
    ConsoleInfo->OutputEnabled = FALSE;
    if (ShellInfoObject.NewEfiShellProtocol != NULL && ShellInfoObject.NewEfiShellProtocol->ExecutionBreak != NULL) {
      gBS->SignalEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    }
    return EFI_DEVICE_ERROR;
  }
  ConsoleInfo->PageRowCount = 0;
  return EFI_SUCCESS;
}

// Writes the part of Copy from *Start up to and including End, then moves *Start past it.
EFI_STATUS WritePart(CONSOLE_LOGGER_STATE *ConsoleInfo, CHAR16 **Start, CHAR16 *End)
{
  // End is a character of the string, so End[1] is at worst its terminator and may be replaced for
  // the length of the call.
  const CHAR16 Saved = End[1];
  End[1] = CHAR_NULL;
  EFI_STATUS Status = OutputAndLog(ConsoleInfo, *Start);
  End[1] = Saved;
  *Start = End + 1;
  return Status;
}

// Writes the text one screen row at a time, counts the rows and prompts when the page is full. A
// row is complete at a line feed or when its last column is filled. A prompt that fails or is
// answered with quit ends the output with EFI_DEVICE_ERROR, and the rest is dropped.
EFI_STATUS OutputWithPageBreak(CONSOLE_LOGGER_STATE *ConsoleInfo, const CHAR16 *String)
{
  // WritePart puts terminators into the text, which the caller's const string does not allow.
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(String), String);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The column is counted here; the console keeps its own cursor.
  UINTN Column = (UINTN)ConsoleInfo->OldConOut->Mode->CursorColumn;
  CHAR16 *Start = Copy;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR16 *Walker = Copy; *Walker != CHAR_NULL; Walker++) {
    BOOLEAN RowDone = FALSE;
    if (*Walker == CHAR_BACKSPACE) {
      if (Column > 0) {
        Column--;
      }
    } else if (*Walker == CHAR_CARRIAGE_RETURN) {
      Column = 0;
    } else if (*Walker == CHAR_LINEFEED) {
      RowDone = TRUE;
    } else {
      Column++;
      // With 80 columns the 80th character completes the row, as the console wraps there by
      // itself.
      if (Column >= ConsoleInfo->ColumnsPerScreen) {
        RowDone = TRUE;
        Column = 0;
      }
    }
    if (RowDone) {
      Status = WritePart(ConsoleInfo, &Start, Walker);
      if (EFI_ERROR(Status)) {
        PoolFree(Copy);
        return Status;
      }
      ConsoleInfo->PageRowCount++;
    }
    // One row is kept for the prompt: on a screen of 25 rows it comes after 24.
    if (ConsoleInfo->PageRowCount + 1 == ConsoleInfo->RowsPerScreen) {
      if (EFI_ERROR(PageBreakPrompt(ConsoleInfo))) {
        PoolFree(Copy);
        return EFI_DEVICE_ERROR;
      }
      // The prompt has moved the console's cursor, so the count starts again from where it stands.
      Column = (UINTN)ConsoleInfo->OldConOut->Mode->CursorColumn;
    }
  }
  // The text after the last completed row is written without adding to the page count.
  if (*Start != CHAR_NULL) {
    Status = OutputAndLog(ConsoleInfo, Start);
  }
  PoolFree(Copy);
  return Status;
}

// Recognizes Ctrl+S whether the console reports it as the letter with a Control state or as the
// control character.
BOOLEAN IsPauseKey(const EFI_KEY_DATA *Key)
{
  if (Key->Key.ScanCode != SCAN_NULL) {
    return FALSE;
  }
  if (Key->Key.UnicodeChar != u's' && Key->Key.UnicodeChar != CHAR_CTRL_S) {
    return FALSE;
  }
  // The state must match exactly, so the key with Shift or Alt held as well does not pause.
  return Key->KeyState.KeyShiftState == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
         Key->KeyState.KeyShiftState == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
}

// Waits while the output is paused; the key that ends the pause is consumed.
VOID WaitWhilePaused(VOID)
{
  if (!ShellInfoObject.OutputPaused) {
    return;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InputEx);
  // Without extended input the key cannot be read with its shift state, so output goes on without
  // waiting.
  if (EFI_ERROR(Status) || InputEx == NULL) {
    return;
  }
  while (ShellInfoObject.OutputPaused) {
    // Cleared before the wait, so a failed wait or read ends the pause. Another Ctrl+S sets it
    // again and the loop waits for the next key.
    ShellInfoObject.OutputPaused = FALSE;
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index))) {
      return;
    }
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      return;
    }
    if (IsPauseKey(&Key)) {
      ShellInfoObject.OutputPaused = TRUE;
    }
  }
}

// Draws one screen of history from CurrentStartRow straight to the old console, so that nothing is
// logged twice. Cells that were never written are skipped, which is why the callers clear the
// screen first.
EFI_STATUS RedrawLogView(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  const UINTN RememberedAttribute = (UINTN)Old->Mode->Attribute;
  Old->EnableCursor(Old, FALSE);
  Old->SetCursorPosition(Old, 0, 0);
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINTN ScreenRow = 0; ScreenRow < ConsoleInfo->RowsPerScreen; ScreenRow++) {
    CHAR16 *Text = TextRow(ConsoleInfo, ConsoleInfo->CurrentStartRow + ScreenRow);
    const INT32 *Attrib = AttribRow(ConsoleInfo, ConsoleInfo->CurrentStartRow + ScreenRow);
    // Drawing the screen's last cell would scroll it.
    const UINTN Limit =
        ScreenRow + 1 == ConsoleInfo->RowsPerScreen ? ConsoleInfo->ColumnsPerScreen - 1 : ConsoleInfo->ColumnsPerScreen;
    UINTN Column = 0;
    while (Column < Limit) {
      if (Text[Column] == CHAR_NULL) {
        Column++;
        continue;
      }
      // Neighbouring cells with one attribute are written by a single call, as the attribute has
      // to be set before each write.
      const UINTN RunStart = Column;
      const INT32 RunAttribute = Attrib[Column];
      while (Column < Limit && Text[Column] != CHAR_NULL && Attrib[Column] == RunAttribute) {
        Column++;
      }
      // The run is terminated in place and the cell restored after the write. At full width,
      // column 80 of 80, this is the row's first extra cell.
      const CHAR16 Saved = Text[Column];
      Text[Column] = CHAR_NULL;
      Old->SetAttribute(Old, (UINTN)RunAttribute);
      Old->SetCursorPosition(Old, RunStart, ScreenRow);
      EFI_STATUS Status = Old->OutputString(Old, Text + RunStart);
      Text[Column] = Saved;
      // Drawing goes on after an error, and the last one is returned.
      if (EFI_ERROR(Status)) {
        Failure = Status;
      }
    }
  }
  // In a scrolled-back view the cursor stays hidden, since its position belongs to the live
  // screen.
  if (ConsoleInfo->CurrentStartRow != ConsoleInfo->OriginalStartRow) {
    Old->SetAttribute(Old, RememberedAttribute);
    return Failure;
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  Old->SetAttribute(Old, (UINTN)Mode.Attribute);
  // The history cursor is turned back into a screen row: row 35 with the live screen at 30 gives
  // 5.
  Old->SetCursorPosition(Old, (UINTN)Mode.CursorColumn, (UINTN)Mode.CursorRow - ConsoleInfo->OriginalStartRow);
  EFI_STATUS Status = Old->EnableCursor(Old, Mode.CursorVisible);
  return EFI_ERROR(Failure) ? Failure : Status;
}

EFI_STATUS EFIAPI LoggerReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->Reset(ConsoleInfo->OldConOut, ExtendedVerification);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only an extended reset moves the live screen back to history row 0, and it must do so before
  // ResetLogBuffers adds OriginalStartRow to the cursor row.
  if (ExtendedVerification) {
    ConsoleInfo->OriginalStartRow = 0;
    ConsoleInfo->CurrentStartRow = 0;
  }
  return ResetLogBuffers(ConsoleInfo);
}

// Checks for refused output and a null string before it can block in the pause. OutputEnabled is
// looked at after the pause, so a change made meanwhile still counts.
EFI_STATUS EFIAPI LoggerOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *WString)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConsoleOutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  if (WString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  WaitWhilePaused();
  if (!ConsoleInfo->OutputEnabled) {
    return EFI_DEVICE_ERROR;
  }
  if (ShellInfoObject.PageBreakEnabled) {
    return OutputWithPageBreak(ConsoleInfo, WString);
  }
  return OutputAndLog(ConsoleInfo, WString);
}

EFI_STATUS EFIAPI LoggerTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *WString)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ConsoleInfo->OldConOut->TestString(ConsoleInfo->OldConOut, WString);
}

EFI_STATUS EFIAPI LoggerQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ConsoleInfo->OldConOut->QueryMode(ConsoleInfo->OldConOut, ModeNumber, Columns, Rows);
}

// Declared ahead because LoggerSetMode calls it.
EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

EFI_STATUS EFIAPI LoggerSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->SetMode(ConsoleInfo->OldConOut, ModeNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Callers read the mode through the logger's own pointer, so it is set again from the console
  // after the change.
  ConsoleInfo->LoggerConOut.Mode = ConsoleInfo->OldConOut->Mode;
  // The new mode may have another row length, so the history starts over; the zeros must be in
  // place before ResetLogBuffers.
  ConsoleInfo->OriginalStartRow = 0;
  ConsoleInfo->CurrentStartRow = 0;
  EFI_STATUS ResetStatus = ResetLogBuffers(ConsoleInfo);
  if (EFI_ERROR(ResetStatus)) {
    return ResetStatus;
  }
  LoggerClearScreen(This);
  return Status;
}

EFI_STATUS EFIAPI LoggerSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->SetAttribute(ConsoleInfo->OldConOut, Attribute);
  if (!EFI_ERROR(Status)) {
    // Text logged from now on is stored with this attribute.
    ConsoleInfo->HistoryMode.Attribute = (INT32)Attribute;
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConsoleOutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  EFI_STATUS Status = Old->ClearScreen(Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ConsoleInfo->TextBuffer == NULL || ConsoleInfo->AttribBuffer == NULL) {
    return EFI_SUCCESS;
  }
  // Rows before the live screen remain as history. With 75 rows and the live screen at 30, rows 30
  // to 74 are blanked.
  for (UINTN Row = ConsoleInfo->OriginalStartRow; Row < HistoryRows(ConsoleInfo); Row++) {
    BlankRow(ConsoleInfo, Row, Old->Mode->Attribute);
  }
  ConsoleInfo->HistoryMode.CursorColumn = 0;
  ConsoleInfo->HistoryMode.CursorRow = (INT32)ConsoleInfo->OriginalStartRow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggerSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConsoleOutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->SetCursorPosition(ConsoleInfo->OldConOut, Column, Row);
  if (!EFI_ERROR(Status)) {
    ConsoleInfo->HistoryMode.CursorColumn = (INT32)Column;
    // Screen row 5 with the live screen at history row 30 is logged as row 35.
    ConsoleInfo->HistoryMode.CursorRow = (INT32)(ConsoleInfo->OriginalStartRow + Row);
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible)
{
  CONSOLE_LOGGER_STATE *ConsoleInfo = LoggerOf(This);
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->EnableCursor(ConsoleInfo->OldConOut, Visible);
  if (!EFI_ERROR(Status)) {
    // RedrawLogView hides the cursor and uses this to bring it back.
    ConsoleInfo->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}

} // namespace

// Builds the logger around the present console and then makes it the system's output. The system
// table is touched only after the buffers and the protocol are in place, so a failure leaves the
// console as it was and *ConsoleInfo null. ScreensToSave must be at least 1, because LogLineFeed
// subtracts one from the number of history rows.
EFI_STATUS EFIAPI InstallConsoleLogger(UINTN ScreensToSave, CONSOLE_LOGGER_STATE **ConsoleInfo)
{
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ConsoleInfo = nullptr;
  CONSOLE_LOGGER_STATE *Logger = (CONSOLE_LOGGER_STATE *)PoolAllocZeroed(sizeof(CONSOLE_LOGGER_STATE));
  if (Logger == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Logger->Signature = CONSOLE_LOGGER_SIGNATURE;
  // Saved for passing calls on and for UninstallConsoleLogger to put back.
  Logger->OldConOut = gST->ConOut;
  Logger->OldConOutHandle = gST->ConsoleOutHandle;
  Logger->ScreenCount = ScreensToSave;
  Logger->HistoryMode.MaxMode = 1;
  Logger->OutputEnabled = TRUE;
  Logger->LoggerConOut.Reset = LoggerReset;
  Logger->LoggerConOut.OutputString = LoggerOutputString;
  Logger->LoggerConOut.TestString = LoggerTestString;
  Logger->LoggerConOut.QueryMode = LoggerQueryMode;
  Logger->LoggerConOut.SetMode = LoggerSetMode;
  Logger->LoggerConOut.SetAttribute = LoggerSetAttribute;
  Logger->LoggerConOut.ClearScreen = LoggerClearScreen;
  Logger->LoggerConOut.SetCursorPosition = LoggerSetCursorPosition;
  Logger->LoggerConOut.EnableCursor = LoggerEnableCursor;
  Logger->LoggerConOut.Mode = Logger->OldConOut->Mode;

  // Needs OldConOut and ScreenCount, which give the mode and the number of rows.
  EFI_STATUS Status = ResetLogBuffers(Logger);
  if (EFI_ERROR(Status)) {
    FreeLogBuffers(Logger);
    PoolFree(Logger);
    return Status;
  }
  Status = gBS->InstallProtocolInterface(&gImageHandle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &Logger->LoggerConOut);
  if (EFI_ERROR(Status)) {
    FreeLogBuffers(Logger);
    PoolFree(Logger);
    return Status;
  }
  gST->ConsoleOutHandle = gImageHandle;
  gST->ConOut = &Logger->LoggerConOut;
  UpdateSystemTableCrc();
  *ConsoleInfo = Logger;
  return EFI_SUCCESS;
}

// Gives the system table its former console back before the logger's protocol is removed, so the
// table does not point at an interface that is gone. The state block itself is not freed here.
EFI_STATUS EFIAPI UninstallConsoleLogger(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FreeLogBuffers(ConsoleInfo);
  gST->ConsoleOutHandle = ConsoleInfo->OldConOutHandle;
  gST->ConOut = ConsoleInfo->OldConOut;
  UpdateSystemTableCrc();
  return gBS->UninstallProtocolInterface(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &ConsoleInfo->LoggerConOut);
}

// Moves the view through the history and redraws it; Forward goes towards the live screen. Rows of
// 0 means half a screen and MAX_UINTN a full one.
EFI_STATUS EFIAPI ScrollLogView(BOOLEAN Forward, UINTN Rows, CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  if (ConsoleInfo == NULL || ConsoleInfo->TextBuffer == NULL || ConsoleInfo->AttribBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Rows == 0) {
    Rows = ConsoleInfo->RowsPerScreen / 2;
  } else if (Rows == MAX_UINTN) {
    Rows = ConsoleInfo->RowsPerScreen;
  }
  // CurrentStartRow is never above OriginalStartRow, so the subtraction cannot wrap. With the view
  // at 40 and the live screen at 50, a forward move of 25 is cut to 10.
  const UINTN Room =
      Forward ? ConsoleInfo->OriginalStartRow - ConsoleInfo->CurrentStartRow : ConsoleInfo->CurrentStartRow;
  const UINTN Move = Rows < Room ? Rows : Room;
  if (Move == 0) {
    return EFI_SUCCESS;
  }
  if (Forward) {
    ConsoleInfo->CurrentStartRow += Move;
  } else {
    ConsoleInfo->CurrentStartRow -= Move;
  }
  ConsoleInfo->OldConOut->ClearScreen(ConsoleInfo->OldConOut);
  return RedrawLogView(ConsoleInfo);
}

// Returns the view to the live screen, where RedrawLogView also restores the cursor. Nothing is
// redrawn if it is there already.
EFI_STATUS EFIAPI LeaveLogView(CONSOLE_LOGGER_STATE *ConsoleInfo)
{
  if (ConsoleInfo == NULL || ConsoleInfo->TextBuffer == NULL || ConsoleInfo->AttribBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConsoleInfo->CurrentStartRow == ConsoleInfo->OriginalStartRow) {
    return EFI_SUCCESS;
  }
  ConsoleInfo->OldConOut->ClearScreen(ConsoleInfo->OldConOut);
  ConsoleInfo->CurrentStartRow = ConsoleInfo->OriginalStartRow;
  return RedrawLogView(ConsoleInfo);
}
