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
  // are needed. Fills Key.
  size_t DecodeOne(EFI_KEY_DATA &Key) const;
  std::string Pending_;
};

} // namespace Host
