// The shell's console output: forwards to the console it replaces and keeps a
// scroll-back history of several screens with their colours; the page break and the
// Ctrl-S pause.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleTextOut.h>

// 'c' 'o' 'P' 'D' in memory order.
inline constexpr UINT32 CONSOLE_LOGGER_SIGNATURE = SIGNATURE_32('c', 'o', 'P', 'D');

struct CONSOLE_LOGGER_STATE {
  UINT32 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;
  EFI_HANDLE OldConOutHandle;
  UINTN ScreenCount;
  CHAR16 *TextBuffer; // rows of ColumnsPerScreen characters and two NULs
  UINTN BufferSize;
  UINTN OriginalStartRow; // history row at the top of the live screen
  UINTN CurrentStartRow;  // history row at the top of the display
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  INT32 *AttribBuffer;
  UINTN AttribSize;
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode; // CursorRow is a history row
  BOOLEAN OutputEnabled;
  UINTN PageRowCount;
};

// Puts the logger into the system table in place of ConOut; on failure *ConsoleInfo is
// NULL and the system table is unchanged.
EFI_STATUS EFIAPI InstallConsoleLogger(UINTN ScreensToSave, CONSOLE_LOGGER_STATE **ConsoleInfo);
// Puts the previous console back; the caller frees the record.
EFI_STATUS EFIAPI UninstallConsoleLogger(CONSOLE_LOGGER_STATE *ConsoleInfo);
// Moves the view through the history: Rows 0 is half a screen, MAX_UINTN a full one.
EFI_STATUS EFIAPI ScrollLogView(BOOLEAN Forward, UINTN Rows, CONSOLE_LOGGER_STATE *ConsoleInfo);
// Returns to the live screen when scrolled back.
EFI_STATUS EFIAPI LeaveLogView(CONSOLE_LOGGER_STATE *ConsoleInfo);
