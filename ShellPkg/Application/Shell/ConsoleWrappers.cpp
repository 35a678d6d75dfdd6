// Consoles over shell files: keys read from a file, text written to one.
#include "ConsoleWrappers.h"

#include "FileHandleWrappers.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// FILE_CONSOLE_IN starts with the members of the text input protocol itself, so the interface
// pointer is also the record's address and a cast recovers it. A new member of the record must
// come after WaitForKey, or callers would read the wrong slots.
FILE_CONSOLE_IN *ConsoleInOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This)
{
  return reinterpret_cast<FILE_CONSOLE_IN *>(This);
}

// The output embeds its protocol as a member, so the record is reached by subtracting that
// member's offset. This holds only for interfaces made by CreateFileConsoleOut.
FILE_CONSOLE_OUT *ConsoleOutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  return BASE_CR(This, FILE_CONSOLE_OUT, Protocol);
}

// A reset neither rewinds the file nor changes the count of bytes left.
EFI_STATUS EFIAPI FileConInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

// Keys are always ready: a wait on a redirected input returns at once.
VOID EFIAPI SignalKeyEvent(EFI_EVENT Event, VOID *)
{
  gBS->SignalEvent(Event);
}

// Hands out the next character of the file as a key with no scan code. RemainingBytes, set by
// CreateFileConsoleIn, decides when the input is exhausted; from then on the answer is
// EFI_NOT_READY, as from a keyboard with nothing pressed.
EFI_STATUS EFIAPI FileConInReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
  if (This == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_CONSOLE_IN *ConsoleIn = ConsoleInOf(This);
  // The count is in bytes of the underlying file, while each read asks for one CHAR16. Over the
  // converting wrapper one file byte becomes one CHAR16, so a key costs 1 there and 2 otherwise.
  const UINTN CharSize = AsciiConsoleInput ? 1 : sizeof(CHAR16);
  while (TRUE) {
    if (ConsoleIn->RemainingBytes == 0) {
      return EFI_NOT_READY;
    }
    // Clamped so that an odd last byte cannot wrap the unsigned count: with 1 byte left and a
    // CharSize of 2 it drops to 0.
    ConsoleIn->RemainingBytes -= ConsoleIn->RemainingBytes < CharSize ? ConsoleIn->RemainingBytes : CharSize;
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_NULL;
    UINTN Size = sizeof(CHAR16);
    EFI_STATUS Status = mShellProtocol != NULL
                            ? mShellProtocol->ReadFile(ConsoleIn->FileHandle, &Size, &Key->UnicodeChar)
                            : ConsoleIn->FileHandle->Read(ConsoleIn->FileHandle, &Size, &Key->UnicodeChar);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 0) {
      // The file ended before its size said: no more keys.
      ConsoleIn->RemainingBytes = 0;
      return EFI_NOT_READY;
    }
    // A mark sends the loop round again, so the caller receives the first real key from the same
    // call.
    if (Key->UnicodeChar != SHELL_UNICODE_MARK) {
      return EFI_SUCCESS;
    }
    // The byte-order mark is no key. Through the converting wrapper it took no byte
    // of the file.
    if (AsciiConsoleInput) {
      // Gives back the byte charged above. A 3-byte ASCII file goes 3, 2 for the mark, back to 3,
      // and then 2 for its first real key.
      ConsoleIn->RemainingBytes++;
    }
  }
}

EFI_STATUS EFIAPI FileConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

// Writes the string's characters without its terminator, so consecutive strings join up in the
// file. "ab" gives a Size of 4 bytes.
EFI_STATUS EFIAPI FileConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String)
{
  if (This == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_CONSOLE_OUT *ConsoleOut = ConsoleOutOf(This);
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  if (mShellProtocol != NULL) {
    return mShellProtocol->WriteFile(ConsoleOut->FileHandle, &Size, const_cast<CHAR16 *>(String));
  }
  return ConsoleOut->FileHandle->Write(ConsoleOut->FileHandle, &Size, String);
}

EFI_STATUS EFIAPI FileConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *)
{
  return EFI_SUCCESS;
}

// Mode sizes come from the real console on each call, so ModeSource must stay valid as long as
// this output is in use.
EFI_STATUS EFIAPI FileConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                      UINTN *Rows)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Source = ConsoleOutOf(This)->ModeSource;
  return Source->QueryMode(Source, ModeNumber, Columns, Rows);
}

// The one mode operation that is refused; colour, clearing and cursor calls report success so that
// programs using them carry on while nothing but text reaches the file.
EFI_STATUS EFIAPI FileConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)
{
  return EFI_SUCCESS;
}

// The position is dropped and the Mode copy is not updated: it keeps the cursor values it had at
// creation.
EFI_STATUS EFIAPI FileConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}

} // namespace

FILE_CONSOLE_IN *EFIAPI CreateFileConsoleIn(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation)
{
  if (FileHandle == NULL || HandleLocation == NULL) {
    return nullptr;
  }
  UINT64 Size = 0;
  UINT64 Position = 0;
  if (EFI_ERROR(QueryShellFileSize(FileHandle, &Size)) || EFI_ERROR(TellShellFile(FileHandle, &Position))) {
    // A file without a size or position (the NUL device, a variable) has no keys to count.
    Size = 0;
    Position = 0;
  }
  FILE_CONSOLE_IN *ConsoleIn = static_cast<FILE_CONSOLE_IN *>(PoolAllocZeroed(sizeof(FILE_CONSOLE_IN)));
  if (ConsoleIn == NULL) {
    return nullptr;
  }
  ConsoleIn->Reset = FileConInReset;
  ConsoleIn->ReadKeyStroke = FileConInReadKey;
  ConsoleIn->FileHandle = FileHandle;
  // Only what lies after the current position counts: size 100 at position 40 leaves 60 bytes, and
  // a position at or past the end leaves 0 instead of wrapping.
  ConsoleIn->RemainingBytes = Size > Position ? (UINTN)(Size - Position) : 0;
  // With EVT_NOTIFY_WAIT the notify function runs when the event is waited on or checked, and
  // SignalKeyEvent then signals it. The event is made before the interface is installed, so nobody
  // finds the input with an unset WaitForKey.
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalKeyEvent, ConsoleIn, &ConsoleIn->WaitForKey);
  if (EFI_ERROR(Status)) {
    PoolFree(ConsoleIn);
    return nullptr;
  }
  // Handle is still zero from the allocation, which makes the boot service create a new handle and
  // store it in the record.
  Status =
      gBS->InstallProtocolInterface(&ConsoleIn->Handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, ConsoleIn);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(ConsoleIn->WaitForKey);
    PoolFree(ConsoleIn);
    return nullptr;
  }
  *HandleLocation = ConsoleIn->Handle;
  return ConsoleIn;
}

// The caller must have stopped using the input, for instance by putting the former console back in
// the system table, because the record that is the interface is freed here.
EFI_STATUS EFIAPI CloseFileConsoleIn(FILE_CONSOLE_IN *ConsoleIn)
{
  if (ConsoleIn == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS EventStatus = gBS->CloseEvent(ConsoleIn->WaitForKey);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(ConsoleIn->Handle, &gEfiSimpleTextInProtocolGuid, ConsoleIn);
  PoolFree(ConsoleIn);
  // Both steps are tried; when both fail, the event's error is the one reported.
  return EFI_ERROR(EventStatus) ? EventStatus : Status;
}

// ReadKeyStroke serves as the type tag: only records made here carry FileConInReadKey, so the cast
// below is reached for them alone. A file that gave no size counts as at its end from the start.
BOOLEAN EFIAPI IsFileConsoleInAtEnd(const EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn)
{
  if (ConIn == NULL || ConIn->ReadKeyStroke != FileConInReadKey) {
    return FALSE;
  }
  return reinterpret_cast<const FILE_CONSOLE_IN *>(ConIn)->RemainingBytes == 0;
}

FILE_CONSOLE_OUT *EFIAPI CreateFileConsoleOut(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                              EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ModeSource)
{
  if (FileHandle == NULL || HandleLocation == NULL || ModeSource == NULL || ModeSource->Mode == NULL) {
    return nullptr;
  }
  FILE_CONSOLE_OUT *ConsoleOut = static_cast<FILE_CONSOLE_OUT *>(PoolAllocZeroed(sizeof(FILE_CONSOLE_OUT)));
  if (ConsoleOut == NULL) {
    return nullptr;
  }
  // The output gets its own snapshot of the mode, since the protocol exposes Mode as a pointer
  // that clients read directly. CloseFileConsoleOut frees this block together with the record.
  ConsoleOut->Protocol.Mode =
      static_cast<EFI_SIMPLE_TEXT_OUTPUT_MODE *>(PoolAllocCopy(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE), ModeSource->Mode));
  if (ConsoleOut->Protocol.Mode == NULL) {
    PoolFree(ConsoleOut);
    return nullptr;
  }
  ConsoleOut->Protocol.Reset = FileConOutReset;
  ConsoleOut->Protocol.OutputString = FileConOutOutputString;
  ConsoleOut->Protocol.TestString = FileConOutTestString;
  ConsoleOut->Protocol.QueryMode = FileConOutQueryMode;
  ConsoleOut->Protocol.SetMode = FileConOutSetMode;
  ConsoleOut->Protocol.SetAttribute = FileConOutSetAttribute;
  ConsoleOut->Protocol.ClearScreen = FileConOutClearScreen;
  ConsoleOut->Protocol.SetCursorPosition = FileConOutSetCursorPosition;
  ConsoleOut->Protocol.EnableCursor = FileConOutEnableCursor;
  ConsoleOut->FileHandle = FileHandle;
  ConsoleOut->ModeSource = ModeSource;
  // Installed last, once the members are filled in; a failure here has only the two allocations to
  // undo.
  EFI_STATUS Status = gBS->InstallProtocolInterface(&ConsoleOut->Handle, &gEfiSimpleTextOutProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &ConsoleOut->Protocol);
  if (EFI_ERROR(Status)) {
    PoolFree(ConsoleOut->Protocol.Mode);
    PoolFree(ConsoleOut);
    return nullptr;
  }
  *HandleLocation = ConsoleOut->Handle;
  return ConsoleOut;
}

EFI_STATUS EFIAPI CloseFileConsoleOut(FILE_CONSOLE_OUT *ConsoleOut)
{
  if (ConsoleOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The interface pointer must be the same one that was installed, the embedded Protocol, for the
  // uninstall to match.
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(ConsoleOut->Handle, &gEfiSimpleTextOutProtocolGuid, &ConsoleOut->Protocol);
  PoolFree(ConsoleOut->Protocol.Mode);
  PoolFree(ConsoleOut);
  return Status;
}
