// Turns the bytes a terminal sends into UEFI keys.
#pragma once

#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <string>

namespace Host {

class KeyDecoder {
public:
  // Decodes what it can; an incomplete sequence waits for more bytes.
  void Feed(const std::string &Bytes, std::deque<EFI_KEY_DATA> &Keys);
  // Nothing more came: a pending lone ESC is the Esc key; other leftovers are dropped.
  void Flush(std::deque<EFI_KEY_DATA> &Keys);
  bool HasPending() const { return !Pending_.empty(); }

private:
  // Length of the sequence at the start of Pending_ that makes one key; 0 when more bytes
  // are needed. Fills Key. Overlong is set when an escape sequence's parameters ran past
  // any key's length before its final byte came: the rest of it is then dropped as it comes.
  size_t DecodeOne(EFI_KEY_DATA &Key, bool &Overlong) const;
  // Drops the parameters and final byte of an overlong sequence from Pending_.
  void DropOverlongRest();
  std::string Pending_;
  bool DroppingOverlong_ = false;
};

} // namespace Host
