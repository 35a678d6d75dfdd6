/*
 * Puts the firmware's text console on the host's standard output. The constructor fills one output
 * and one input protocol, installs both on a single handle and points the system table's console
 * fields at them; firmware calls then arrive at the free functions above it. Printed text goes
 * through Utf8 and loses its carriage returns before it is written. Only the attribute and cursor
 * flag are kept, in the mode record; clearing and positioning succeed without effect.
 */
#include "PlainConsole.h"

#include "ProtocolDatabase.h"

#include <cstdio>
#include <string>

namespace Host {

namespace {

// UCS-2 to UTF-8.
std::string Utf8(const CHAR16 *Text)
{
  std::string Out;
  for (; *Text != 0; Text++) {
    // Each 16-bit unit becomes one to three bytes. For example 0x20AC takes the last branch: 0xE0
    // | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    const UINT32 Unit = *Text;
    if (Unit < 0x80) {
      Out += char(Unit);
    } else if (Unit < 0x800) {
      Out += char(0xC0 | (Unit >> 6));
      Out += char(0x80 | (Unit & 0x3F));
    } else {
      Out += char(0xE0 | (Unit >> 12));
      Out += char(0x80 | ((Unit >> 6) & 0x3F));
      Out += char(0x80 | (Unit & 0x3F));
    }
  }
  return Out;
}

EFI_STATUS EFIAPI OutputReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Text = Utf8(String);
  // The firmware ends lines with CR LF; the host's terminal wants LF.
  std::string Plain;
  for (char C : Text) {
    if (C != '\r') {
      Plain += C;
    }
  }
  std::fwrite(Plain.data(), 1, Plain.size(), stdout);
  // Flushed on each call, so a prompt without a line feed shows at once.
  std::fflush(stdout);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  return EFI_SUCCESS;
}

// Mode 0, 80 by 25, is the one mode, matching MaxMode = 1; SetMode refuses the others too.
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN ModeNumber, UINTN *Columns, UINTN *Rows)
{
  if (ModeNumber != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN ModeNumber)
{
  return ModeNumber == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute)
{
  This->Mode->Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible)
{
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

// Reports that no key is waiting and leaves the key untouched, so a caller that polls goes on
// polling.
EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *)
{
  return EFI_NOT_READY;
}

} // namespace

PlainConsole::PlainConsole(Board &B) : Board_(B)
{
  Mode_.MaxMode = 1;
  Mode_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  Mode_.CursorVisible = TRUE;
  Output_ = {OutputReset,  OutputString, TestString,        QueryMode,    SetMode,
             SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &Mode_};
  Input_ = {InputReset, ReadKeyStroke, nullptr};

  // Handle_ is still null here, so this install creates the handle and the next one adds the input
  // protocol to it.
  B.Protocols().InstallProtocolInterface(&Handle_, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, &Output_);
  B.Protocols().InstallProtocolInterface(&Handle_, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, &Input_);
  EFI_SYSTEM_TABLE *St = B.SystemTable();
  St->ConsoleOutHandle = Handle_;
  St->ConOut = &Output_;
  St->StandardErrorHandle = Handle_;
  St->StdErr = &Output_;
  St->ConsoleInHandle = Handle_;
  St->ConIn = &Input_;
  // The table's CRC covers the fields just set, so it is computed after the last of them.
  B.UpdateSystemTableCrc();
}

// The table points into this object, so its pointers are cleared before the members go. Board_ is
// used here, so the board must outlive the console.
PlainConsole::~PlainConsole()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  St->ConOut = nullptr;
  St->StdErr = nullptr;
  St->ConIn = nullptr;
  St->ConsoleOutHandle = St->StandardErrorHandle = St->ConsoleInHandle = nullptr;
  Board_.UpdateSystemTableCrc();
}

} // namespace Host
