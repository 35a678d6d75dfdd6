// The board's variable write lock protocol, over the variable store's locks.
#pragma once

#include <Uefi.h>
#include <Protocol/VariableWriteLock.h>

namespace Host {

class Board;

// Keeps the protocol installed for as long as it lives. The database is given a pointer into this
// object, which is why it cannot be copied, and the board must outlive it because the destructor
// uses it.
class VariableWriteLock {
public:
  explicit VariableWriteLock(Board &B);
  ~VariableWriteLock();
  VariableWriteLock(const VariableWriteLock &) = delete;
  VariableWriteLock &operator=(const VariableWriteLock &) = delete;

  EFI_STATUS Status() const { return Status_; }
  const VARIABLE_WRITE_LOCK_PROTOCOL *Protocol() const { return &Instance_.Protocol; }

private:
  // The protocol with a way back to its owner; Protocol must stay first.
  struct Instance {
    VARIABLE_WRITE_LOCK_PROTOCOL Protocol;
    VariableWriteLock *Self;
  };
  static EFI_STATUS EFIAPI RequestToLock(const VARIABLE_WRITE_LOCK_PROTOCOL *This, const CHAR16 *VariableName,
                                         const EFI_GUID *VendorGuid);

  Board &Board_;
  Instance Instance_{};
  EFI_HANDLE Handle_ = nullptr;
  // The result of the installation, which callers can check since a constructor returns none.
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host
