// The system table's console: a handle of its own with the simple text input, input-ex
// and output protocols, over every running text console.
//
// As a driver it starts on a controller that carries the three text protocols (a
// terminal console) and opens them BY_DRIVER, so a console driver's Stop disconnects it
// first. Output goes to every console it runs on and is dropped while there is none;
// keys come from any of them, none while there is none. Key notifications registered
// here are registered on each console, also on one that starts later, and the mode the
// firmware set is set on it. It names no controller: a console keeps its own driver's name.
#pragma once

#include "BuiltinDriver.h"
#include "ProtocolDatabase.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Host {

class ConsoleSplitter : public BuiltinDriver {
public:
  explicit ConsoleSplitter(Board &B);
  ~ConsoleSplitter() override;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_STATUS Status() const { return Status_; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output() { return &Output_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input() { return &Input_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx() { return &InputEx_.Protocol; }
  // The controllers whose consoles it forwards to, in the order they started.
  std::vector<EFI_HANDLE> Consoles() const;

  // Makes the splitter the system table's ConIn, ConOut and StdErr.
  void BecomeSystemConsole();

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;

  // Protocol members, reached from the EFIAPI thunks.
  EFI_STATUS OutputReset(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS TestString(const CHAR16 *String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);
  EFI_STATUS InputReset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKey(EFI_KEY_DATA *Key);
  EFI_STATUS SetState(EFI_KEY_TOGGLE_STATE *State);
  EFI_STATUS RegisterKeyNotify(EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  EFI_STATUS UnregisterKeyNotify(VOID *NotifyHandle);
  void WaitForKeyNotify(EFI_EVENT Event);

  template <typename T> struct Record {
    T Protocol;
    ConsoleSplitter *Owner;
  };

private:
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };
  struct Console {
    EFI_HANDLE Controller;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx;
    // The console's handle of each notification registered here, by the same index.
    std::vector<VOID *> NotifyHandles;
  };

  std::array<ProtocolDatabase::InterfacePair, 3> TextProtocols();
  EFI_STATUS OpenText(EFI_HANDLE Controller, const EFI_GUID *Protocol, VOID **Interface);
  void CloseText(EFI_HANDLE Controller);
  void TakeModeFrom(const Console &C);
  void CatchUp(Console &C);
  void CopyCursor();
  void Release(Console &C);

  std::vector<std::unique_ptr<Console>> Consoles_;
  std::vector<std::unique_ptr<Notify>> Notifies_;
  // A key a wait took from a console, given to the next read.
  std::optional<EFI_KEY_DATA> Pending_;
  // The modes of the first console that ran (mode 0, 80x25, before any).
  std::vector<std::pair<UINTN, UINTN>> Modes_;
  bool ModesTaken_ = false;
  EFI_SIMPLE_TEXT_OUTPUT_MODE ModeData_{};
  Record<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> Output_{};
  Record<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> Input_{};
  Record<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> InputEx_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
