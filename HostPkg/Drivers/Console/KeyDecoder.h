// Turns the bytes a terminal sends into UEFI keys.
#pragma once

#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <optional>
#include <string>

namespace Host {

// A mouse report of the terminal's SGR mode (ESC [ < button ; column ; row M or m):
// 1-based cell, the button code (0 left, +32 while moving) and whether it is a press.
struct MouseReport {
  unsigned Button = 0;
  unsigned Column = 1;
  unsigned Row = 1;
  bool Press = true;
  bool operator==(const MouseReport &) const = default;
};

class KeyDecoder {
public:
  // Decodes what it can; an incomplete sequence waits for more bytes. Mouse reports go to
  // Mouse when given, else they are dropped.
  void Feed(const std::string &Bytes, std::deque<EFI_KEY_DATA> &Keys, std::deque<MouseReport> *Mouse = nullptr);
  // Nothing more came: a pending lone ESC is the Esc key; other leftovers are dropped.
  void Flush(std::deque<EFI_KEY_DATA> &Keys);
  bool HasPending() const { return !Pending_.empty(); }

private:
  // Length of the sequence at the start of Pending_ that makes one key; 0 when more bytes
  // are needed. Fills Key. Overlong is set when an escape sequence's parameters ran past
  // any key's length before its final byte came: the rest of it is then dropped as it comes.
  size_t DecodeOne(EFI_KEY_DATA &Key, bool &Overlong, std::optional<MouseReport> &Mouse) const;
  // Drops the parameters and final byte of an overlong sequence from Pending_.
  void DropOverlongRest();
  std::string Pending_;
  bool DroppingOverlong_ = false;
};

} // namespace Host
