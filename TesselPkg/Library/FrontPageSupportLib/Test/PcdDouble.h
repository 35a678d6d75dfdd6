// A double of the configuration-database driver for the boolean read's test: the
// configuration-database protocol with its members in their fixed order, answering the
// boolean read from values the test sets. Every other member reads 0 or reports
// EFI_UNSUPPORTED.
#pragma once

#include <Uefi.h>
#include <Protocol/PcdToken.h>

#include <map>
#include <vector>

namespace Host {

class Board;

class PcdDouble {
public:
  explicit PcdDouble(Board &B);
  ~PcdDouble();
  PcdDouble(const PcdDouble &) = delete;
  PcdDouble &operator=(const PcdDouble &) = delete;

  // The value of a local token; a boolean token holds one byte.
  void SetValue(UINTN TokenNumber, std::vector<UINT8> Value) { Values_[TokenNumber] = std::move(Value); }
  void SetBool(UINTN TokenNumber, bool Value) { SetValue(TokenNumber, {static_cast<UINT8>(Value ? 1 : 0)}); }
  // Boolean reads answered, and those the database would refuse (no such token, or a
  // value that is not one byte long).
  unsigned BoolReads() const { return BoolReads_; }
  unsigned RefusedReads() const { return RefusedReads_; }

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  const PCD_TOKEN_PROTOCOL &Protocol() const { return Protocol_; }

private:
  static BOOLEAN EFIAPI GetBool(UINTN TokenNumber);

  Board &Board_;
  std::map<UINTN, std::vector<UINT8>> Values_;
  unsigned BoolReads_ = 0;
  unsigned RefusedReads_ = 0;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  PCD_TOKEN_PROTOCOL Protocol_{};
};

} // namespace Host
