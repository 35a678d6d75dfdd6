// The board's console: the simple text protocols over a terminal.
//
// The terminal (grid, screen dump, input and key script) is the device's and outlives
// the console; the console adds the protocol records, the key waits, the notifications
// (run at TPL_NOTIFY) and the poll timer that reads the input.
#pragma once

#include "ProtocolDatabase.h"
#include "Terminal.h"

#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace Host {

class Board;

// VenHw(board serial controller)/Uart(115200,8,N,1)/VenVt100(): the serial terminal.
std::vector<UINT8> TerminalDevicePath();

// Sets ConInDev, ConOutDev and ErrOutDev to the path followed by the other terminals'
// paths as further instances, and ConIn, ConOut and ErrOut to the path where the store
// has none.
void SetConsoleVariables(Board &B, const std::vector<UINT8> &DevicePath,
                         const std::vector<std::vector<UINT8>> &OtherTerminals = {});
// The instances of a multi-instance device path, each ending with the end node; none
// when a node runs past the data.
std::vector<std::vector<UINT8>> DevicePathInstances(const std::vector<UINT8> &Path);

class TerminalConsole {
public:
  // Without a controller the console makes a handle of its own with the terminal's
  // device path; with one it adds the text protocols to that handle. This form owns a
  // terminal of its own.
  TerminalConsole(Board &B, ConsoleOptions Options, EFI_HANDLE Controller = nullptr);
  // A console over a device's terminal, which it borrows.
  TerminalConsole(Board &B, Terminal &Device, EFI_HANDLE Controller);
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
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer() { return &Pointer_.Protocol; }
  const ScreenGrid &Grid() const { return Terminal_.Grid(); }
  // No key will come any more: the input or the key script has ended.
  bool InputEnded() const { return Terminal_.InputEnded(); }
  // Steps of the key script typed so far.
  size_t ScriptStepsTyped() const { return Terminal_.ScriptStepsTyped(); }

  // Makes this console the system table's ConIn, ConOut and StdErr.
  void BecomeSystemConsole();

  // Reads what the input has and delivers keys and notifications. Called by the poll
  // timer, the key waits, and the board's idle wait. True when bytes arrived.
  bool Poll(int TimeoutMs = 0);
  // The descriptor Poll reads keys from; -1 while a key script types them.
  int InputDescriptor() const { return Terminal_.InputDescriptor(); }

  // Board time a firmware may keep polling for keys after the input ended before the
  // board stops as at an endless wait.
  static constexpr UINT64 PollingLimit = 10 * 10000000ULL;

  // Puts the terminal back in the mode it had; safe to call more than once.
  static void RestoreTerminals() { Terminal::RestoreTerminals(); }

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
  EFI_STATUS PointerState(EFI_SIMPLE_POINTER_STATE *State);
  void WaitForPointerNotify(EFI_EVENT Event);

  // Pointer counts of one cell; the resolution (counts per millimetre) is 50 counts per
  // cell over the cells of the mode, so that a terminal cell moves the editors one cell.
  static constexpr INT32 PointerCountsPerCell = 50;

  template <typename T> struct Record {
    T Protocol;
    TerminalConsole *Owner;
  };

private:
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  void Initialize(EFI_HANDLE Controller);
  std::array<ProtocolDatabase::InterfacePair, 3> TextProtocols();
  void Publish(EFI_HANDLE Controller);
  void Changed();
  void Deliver(std::deque<EFI_KEY_DATA> &Fresh);
  void DeliverMouse(const std::deque<MouseReport> &Reports);
  // A look at the keys that found none: once no key can come, polling goes on only so
  // long before the board stops.
  void NoKeyFound();

  Board &Board_;
  std::unique_ptr<Terminal> OwnTerminal_;
  Terminal &Terminal_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE ModeData_{};
  std::vector<std::unique_ptr<Notify>> Notifies_;
  EFI_KEY_TOGGLE_STATE Toggle_ = EFI_TOGGLE_STATE_VALID;
  Record<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> Output_{};
  Record<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> Input_{};
  Record<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> InputEx_{};
  Record<EFI_SIMPLE_POINTER_PROTOCOL> Pointer_{};
  EFI_SIMPLE_POINTER_MODE PointerMode_{};
  bool PointerInstalled_ = false;
  bool PointerChanged_ = false;
  INT32 PendingX_ = 0;
  INT32 PendingY_ = 0;
  bool LeftDown_ = false;
  bool LeftPressed_ = false; // pressed since the last state was read, even if released
  unsigned MouseColumn_ = 1;
  unsigned MouseRow_ = 1;
  EFI_EVENT PollTimer_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  bool OwnHandle_ = false;
  bool Installed_ = false;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  std::vector<UINT8> DevicePath_;
  std::optional<UINT64> PolledSince_; // first look for a key after the input ended
};

} // namespace Host
