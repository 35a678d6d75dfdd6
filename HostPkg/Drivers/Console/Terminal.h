// The serial terminal itself: what the board shows and types, kept while no console
// driver runs on it.
//
// Output is kept in a character grid and drawn on a terminal with escape sequences (on a
// pipe it is written as plain text), and written to the screen dump. Input is read from
// the terminal in raw mode, from a pipe or from a key script, and decoded into keys that
// wait here until a console reads them.
#pragma once

#include "KeyDecoder.h"
#include "KeyScript.h"
#include "ScreenGrid.h"

#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <filesystem>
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
  // The terminal's mouse reports (SGR mode) as a simple pointer on the console.
  bool Mouse = false;
};

class Terminal {
public:
  struct Mode {
    UINTN Columns;
    UINTN Rows;
  };

  Terminal(Board &B, ConsoleOptions Options);
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  ScreenGrid &Grid() { return Grid_; }
  const ScreenGrid &Grid() const { return Grid_; }
  const std::vector<Mode> &Modes() const { return Modes_; }
  UINTN ModeNumber() const { return ModeNumber_; }
  // Resizes (and clears) the grid to a listed mode; false for a mode not listed.
  bool SetMode(UINTN ModeNumber);
  // Writes text to the grid (and as plain text on a pipe), then shows the change.
  void Write(const CHAR16 *String);
  // Draws what changed and writes the screen dump.
  void Changed();

  // The bytes that arrived (or that the key script types now), waiting up to TimeoutMs.
  std::string Read(int TimeoutMs);
  KeyDecoder &Decoder() { return Decoder_; }
  bool Mouse() const { return Options_.Mouse; }
  // A console found no key for a reader: a snapshot step of the key script is taken now.
  void KeyWaited();
  // Decoded keys no console has read yet.
  std::deque<EFI_KEY_DATA> &Keys() { return Keys_; }
  // No key will come any more: the input or the key script has ended.
  bool InputEnded() const { return InputEnded_; }
  // Steps of the key script typed so far.
  size_t ScriptStepsTyped() const { return ScriptStep_; }
  // The descriptor keys are read from; -1 while a key script types them.
  int InputDescriptor() const { return Options_.KeyScript || InputEnded_ ? -1 : Options_.InputFd; }

  // Puts the terminal back in the mode it had; safe to call more than once.
  static void RestoreTerminals();

private:
  void Render();
  void WriteDump(const std::filesystem::path &Path) const;
  void Emit(const std::string &Bytes) const;
  void SetRawMode();
  std::string ReadInput(int TimeoutMs);
  std::string ReadScript();
  void NextScriptStep(UINT64 Now);
  [[noreturn]] void ScriptWaitFailed(const KeyScriptStep &Step);

  Board &Board_;
  ConsoleOptions Options_;
  bool Tty_ = false; // output is a terminal: draw with escapes
  bool InputEnded_ = false;
  size_t ScriptStep_ = 0;
  bool SnapTaken_ = false;      // the current step's snapshot is written
  UINT64 ScriptDue_ = 0;        // when the next step is typed; for a text wait, its limit
  std::u16string ScriptOutput_; // what the terminal showed since the last step was typed
  std::vector<Mode> Modes_;
  UINTN ModeNumber_ = 0;
  ScreenGrid Grid_;
  std::vector<ScreenCell> Drawn_;
  UINTN DrawnColumns_ = 0;
  KeyDecoder Decoder_;
  std::deque<EFI_KEY_DATA> Keys_;
};

} // namespace Host
