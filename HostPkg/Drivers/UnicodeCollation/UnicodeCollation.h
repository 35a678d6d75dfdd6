// The board's Unicode collation service: both protocol forms ("eng" and "en") on a
// handle of their own, served by one implementation.
//
// Case folding covers Basic Latin and Latin-1: 'a'-'z' and U+00E0-U+00FE (except
// U+00F7) pair with 'A'-'Z' and U+00C0-U+00DE (except U+00D7). Characters without a
// partner in that range (U+00DF, U+00FF, U+00B5 and everything above U+00FF) keep
// their case. The FAT names' OEM character set is taken as Latin-1.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

namespace Host {

class Board;

class UnicodeCollation {
public:
  explicit UnicodeCollation(Board &B);
  ~UnicodeCollation();
  UnicodeCollation(const UnicodeCollation &) = delete;
  UnicodeCollation &operator=(const UnicodeCollation &) = delete;

  // The result of installing the two protocols.
  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }

private:
  Board &Board_;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  EFI_UNICODE_COLLATION_PROTOCOL Collation_{};
  EFI_UNICODE_COLLATION_PROTOCOL Collation2_{};
};

} // namespace Host
