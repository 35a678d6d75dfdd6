// The look of the form display engine: where a form's statements go, the banner, title
// and footer boxes with their key help, the status marks, framed dialogs, the colours,
// and the console output and key input the engine draws and reads with.
#pragma once

#include <Uefi.h>
#include <Protocol/FormPresentation.h>

// ShowStatusMark kinds.
#define STATUS_MARK_INPUT_ERROR 1
#define STATUS_MARK_CHANGED 2

// Validates the screen, finds the form class, fills ScreenForStatement with the area
// left for the statements and paints the frame.
EFI_STATUS EFIAPI PaintPageFrame(DISPLAY_FORM *FormData, EFI_SCREEN_DESCRIPTOR *ScreenForStatement);
VOID EFIAPI ClearWholePage(VOID);
// Right - Left spaces in Attribute on each row from Top to Bottom inclusive.
VOID EFIAPI BlankLines(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute);
VOID EFIAPI ShowStatusMark(UINTN Kind, BOOLEAN On);
VOID EFIAPI RefreshKeyHelp(DISPLAY_FORM *FormData, DISPLAY_STATEMENT *Statement, BOOLEAN Selected);
// A framed dialog of the lines up to NULL; with Key, waits for one key stroke.
VOID EFIAPI ShowDialog(EFI_INPUT_KEY *Key, ...);
UINT32 EFIAPI ConfirmUnsavedChanges(VOID);
BOOLEAN EFIAPI IsNotFrontPage(VOID);
UINT64 EFIAPI FormIdleTimeout(DISPLAY_FORM *FormData);

UINT8 EFIAPI PopupColour(VOID);
UINT8 EFIAPI InputBoxColour(VOID);
UINT8 EFIAPI SelectionHighlightColour(VOID);
UINT8 EFIAPI ArrowColour(VOID);
UINT8 EFIAPI MoreMarkColour(VOID);
UINT8 EFIAPI HelpTextColour(VOID);
UINT8 EFIAPI GreyedRowColour(VOID);
UINT8 EFIAPI HighlightRowColour(VOID);
UINT8 EFIAPI NormalRowColour(VOID);
UINT8 EFIAPI SubtitleRowColour(VOID);

// A column or row of all ones means the current cursor position. Each returns the
// characters written.
#define DRAW_AT_CURSOR ((UINTN)-1)
UINTN EFIAPI DrawFormattedAt(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...);
UINTN EFIAPI DrawTextAt(UINTN Column, UINTN Row, const CHAR16 *Text);
UINTN EFIAPI DrawPaddedTextAt(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width);
UINTN EFIAPI DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character);

// Reads a key stroke, waiting on the console's key event while none is ready.
EFI_STATUS EFIAPI ReadKeyBlocking(EFI_INPUT_KEY *Key);

EFI_STATUS EFIAPI CustomizedDisplayLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI CustomizedDisplayLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
