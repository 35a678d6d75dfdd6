// The console's boot-time and setup modes: recorded once per page, switched on request.
#include <Library/FixedSettings.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

// Keeps two sets of console sizes in a SETUP_PAGE, those found at boot and those from the settings
// here, and switches the console between them. RecordConsoleModes has to run before
// SwitchConsoleMode, which takes its sizes from the page alone. A switch looks for a graphics mode
// of the wanted resolution. If that resolution is already in use, only the text mode is changed;
// otherwise the graphics mode is set and the text consoles are reconnected.
FIXED_SETTING_DEFAULT(UINT32, SetupVideoHorizontalResolution, 800);
FIXED_SETTING_DEFAULT(UINT32, SetupVideoVerticalResolution, 600);
FIXED_SETTING_DEFAULT(UINT32, SetupConsoleColumns, 80);
FIXED_SETTING_DEFAULT(UINT32, SetupConsoleRows, 25);

namespace {

// Fetches both protocols from the console output handle. Each is looked up on its own, and a
// failed lookup leaves null, so callers test the pointers instead of a status.
VOID ConsoleOutProtocols(EFI_GRAPHICS_OUTPUT_PROTOCOL **GraphicsOutput, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **TextOutput)
{
  *GraphicsOutput = nullptr;
  *TextOutput = nullptr;
  if (gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                          reinterpret_cast<VOID **>(GraphicsOutput)) != EFI_SUCCESS) {
    *GraphicsOutput = nullptr;
  }
  if (gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid,
                          reinterpret_cast<VOID **>(TextOutput)) != EFI_SUCCESS) {
    *TextOutput = nullptr;
  }
}

BOOLEAN TextModeIs(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, UINTN Mode, UINT32 Columns, UINT32 Rows)
{
  UINTN ModeColumns = 0;
  UINTN ModeRows = 0;
  // Mode numbers below MaxMode may still be unsupported, so a failed query counts as no match
  // rather than as an error.
  if (EFI_ERROR(TextOutput->QueryMode(TextOutput, Mode, &ModeColumns, &ModeRows))) {
    return FALSE;
  }
  return ModeColumns == Columns && ModeRows == Rows;
}

// The resolution already matches: the text mode follows, as the first that fits.
EFI_STATUS SwitchTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, UINT32 Columns, UINT32 Rows)
{
  // Trying the current mode first avoids a needless SetMode, which would clear the screen.
  if (TextModeIs(TextOutput, static_cast<UINTN>(TextOutput->Mode->Mode), Columns, Rows)) {
    return EFI_SUCCESS;
  }
  for (UINTN Mode = 0; Mode < static_cast<UINTN>(TextOutput->Mode->MaxMode); Mode++) {
    if (TextModeIs(TextOutput, Mode, Columns, Rows)) {
      return TextOutput->SetMode(TextOutput, Mode);
    }
  }
  return EFI_UNSUPPORTED;
}

// Each text console starts again on the new graphics mode.
VOID ReconnectTextOutputs(VOID)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  // Two passes over one list of handles: every console is disconnected before the first is
  // connected again.
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  PoolFree(Handles);
}

} // namespace

VOID EFIAPI RecordConsoleModes(SETUP_PAGE *Page)
{
  SETUP_CONSOLE_MODES *Modes = &Page->ConsoleModes;
  // Recording again after a switch would store the setup mode as the boot mode and lose the way
  // back.
  if (Modes->Recorded) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput;
  ConsoleOutProtocols(&GraphicsOutput, &TextOutput);
  // Without a readable graphics mode the boot resolution keeps the value it had in the page.
  if (GraphicsOutput != nullptr && GraphicsOutput->Mode != nullptr && GraphicsOutput->Mode->Info != nullptr) {
    Modes->BootHorizontalResolution = GraphicsOutput->Mode->Info->HorizontalResolution;
    Modes->BootVerticalResolution = GraphicsOutput->Mode->Info->VerticalResolution;
  }
  if (TextOutput != nullptr) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(TextOutput->QueryMode(TextOutput, static_cast<UINTN>(TextOutput->Mode->Mode), &Columns, &Rows))) {
      Modes->BootColumns = static_cast<UINT32>(Columns);
      Modes->BootRows = static_cast<UINT32>(Rows);
    }
  }
  Modes->SetupHorizontalResolution = SetupVideoHorizontalResolution;
  Modes->SetupVerticalResolution = SetupVideoVerticalResolution;
  Modes->SetupColumns = SetupConsoleColumns;
  Modes->SetupRows = SetupConsoleRows;
  // Set even when a protocol was missing, so a later call does not try again.
  Modes->Recorded = TRUE;
}

EFI_STATUS EFIAPI SwitchConsoleMode(SETUP_PAGE *Page, BOOLEAN IsSetupMode)
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput;
  ConsoleOutProtocols(&GraphicsOutput, &TextOutput);
  if (GraphicsOutput == nullptr || TextOutput == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const SETUP_CONSOLE_MODES *Modes = &Page->ConsoleModes;
  const UINT32 Horizontal = IsSetupMode ? Modes->SetupHorizontalResolution : Modes->BootHorizontalResolution;
  const UINT32 Vertical = IsSetupMode ? Modes->SetupVerticalResolution : Modes->BootVerticalResolution;
  const UINT32 Columns = IsSetupMode ? Modes->SetupColumns : Modes->BootColumns;
  const UINT32 Rows = IsSetupMode ? Modes->SetupRows : Modes->BootRows;

  BOOLEAN ModeSet = FALSE;
  // Ends at the first mode that was really set. If SetMode fails, the search goes on, as another
  // mode may have the same resolution.
  for (UINT32 Mode = 0; Mode < GraphicsOutput->Mode->MaxMode && !ModeSet; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(GraphicsOutput->QueryMode(GraphicsOutput, Mode, &InfoSize, &Info)) || Info == nullptr) {
      continue;
    }
    const BOOLEAN Wanted = Info->HorizontalResolution == Horizontal && Info->VerticalResolution == Vertical;
    // QueryMode allocates Info for the caller, so the comparison is made first and the block freed
    // on each pass.
    PoolFree(Info);
    if (!Wanted) {
      continue;
    }
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Current = GraphicsOutput->Mode->Info;
    // With 800 by 600 wanted and already active, the graphics mode is left alone and the result is
    // that of the text switch.
    if (Current != nullptr && Current->HorizontalResolution == Horizontal && Current->VerticalResolution == Vertical) {
      return SwitchTextMode(TextOutput, Columns, Rows);
    }
    ModeSet = !EFI_ERROR(GraphicsOutput->SetMode(GraphicsOutput, Mode));
  }
  // Either no mode had the resolution or none of those that did could be set.
  if (!ModeSet) {
    return EFI_UNSUPPORTED;
  }
  ReconnectTextOutputs();
  return EFI_SUCCESS;
}
