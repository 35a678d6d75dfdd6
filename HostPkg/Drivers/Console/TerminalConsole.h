// The board's console: a terminal (or pipes) behind the simple text protocols.
//
// Output is kept in a character grid and drawn on a terminal with escape sequences
// (on a pipe it is written as plain text). Input is read from the terminal in raw mode
// or from a pipe, and decoded into UEFI keys; key notifications run at TPL_NOTIFY.
#pragma once

#include "KeyDecoder.h"
#include "ProtocolDatabase.h"
#include "KeyScript.h"
#include "ScreenGrid.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host {

class Board;

struct ConsoleOptions {
  int InputFd = 0;
  int OutputFd = 1;
  // Where the grid is written after every change (for tests); empty for none.
  std::filesystem::path ScreenDump;
  // Keys from a script on the board's clock instead of the input.
  std::optional<std::vector<KeyScriptStep>> KeyScript;
};

// VenHw(board serial controller)/Uart(115200,8,N,1)/VenVt100(): the serial terminal.
std::vector<UINT8> TerminalDevicePath();

class TerminalConsole {
public:
  // Without a controller the console makes a handle of its own with the terminal's
  // device path; with one it adds the text protocols to that handle.
  TerminalConsole(Board &B, ConsoleOptions Options, EFI_HANDLE Controller = nullptr);
  ~TerminalConsole();
  TerminalConsole(const TerminalConsole &) = delete;
  TerminalConsole &operator=(const TerminalConsole &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  // The result of installing the text protocols.
  EFI_STATUS Status() const { return Status_; }
  // Takes the text protocols off the controller handle; the console stays usable
  // through its own pointers until destroyed.
  EFI_STATUS Withdraw();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output() { return &Output_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input() { return &Input_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx() { return &InputEx_.Protocol; }
  const ScreenGrid &Grid() const { return Grid_; }
  // No key will come any more: the input or the key script has ended.
  bool InputEnded() const { return InputEnded_; }
  // Steps of the key script typed so far.
  size_t ScriptStepsTyped() const { return ScriptStep_; }

  // Makes this console the system table's ConIn, ConOut and StdErr.
  void BecomeSystemConsole();

  // Reads what the input has and delivers keys and notifications. Called by the poll
  // timer, the key waits, and the board's idle wait. True when bytes arrived.
  bool Poll(int TimeoutMs = 0);
  // The descriptor Poll reads keys from; -1 while a key script types them.
  int InputDescriptor() const { return Options_.KeyScript || InputEnded_ ? -1 : Options_.InputFd; }

  // Puts the terminal back in the mode it had; safe to call more than once.
  static void RestoreTerminals();

  // Protocol members, reached from the EFIAPI thunks.
  EFI_STATUS OutputReset(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);
  EFI_STATUS InputReset();
  EFI_STATUS ReadKey(EFI_KEY_DATA *Key);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  EFI_STATUS UnregisterKeyNotify(VOID *NotifyHandle);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *State);
  void WaitForKeyNotify(EFI_EVENT Event);

  template <typename T> struct Record {
    T Protocol;
    TerminalConsole *Owner;
  };

private:
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };
  struct Mode {
    UINTN Columns;
    UINTN Rows;
  };

  std::array<ProtocolDatabase::InterfacePair, 3> TextProtocols();
  void Publish(EFI_HANDLE Controller);
  void Changed();
  void Render();
  void WriteDump() const;
  void Emit(const std::string &Bytes) const;
  void Deliver(std::deque<EFI_KEY_DATA> &Fresh);
  void SetRawMode();
  std::string ReadInput(int TimeoutMs);
  std::string ReadScript();
  [[noreturn]] void ScriptWaitFailed(const KeyScriptStep &Step);

  Board &Board_;
  ConsoleOptions Options_;
  bool Terminal_ = false; // output is a terminal: draw with escapes
  bool InputEnded_ = false;
  size_t ScriptStep_ = 0;
  UINT64 ScriptDue_ = 0;        // when the next step is typed; for a text wait, its limit
  std::u16string ScriptOutput_; // what the console showed since the last step was typed
  std::vector<Mode> Modes_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE ModeData_{};
  ScreenGrid Grid_;
  std::vector<ScreenCell> Drawn_;
  UINTN DrawnColumns_ = 0;
  KeyDecoder Decoder_;
  std::deque<EFI_KEY_DATA> Keys_;
  std::vector<std::unique_ptr<Notify>> Notifies_;
  EFI_KEY_TOGGLE_STATE Toggle_ = EFI_TOGGLE_STATE_VALID;
  Record<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> Output_{};
  Record<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> Input_{};
  Record<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> InputEx_{};
  EFI_EVENT PollTimer_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  bool OwnHandle_ = false;
  bool Installed_ = false;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  std::vector<UINT8> DevicePath_;
};

} // namespace Host
