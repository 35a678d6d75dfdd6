// The board's deferred call service: procedures queued at a TPL run once, at that TPL,
// when a caller at or below it dispatches.
#pragma once

#include <Uefi.h>
#include <Protocol/DeferredCall.h>

#include <array>
#include <cstddef>
#include <deque>

namespace Host {

class Board;

class DeferredCallService {
public:
  explicit DeferredCallService(Board &B);
  ~DeferredCallService();
  DeferredCallService(const DeferredCallService &) = delete;
  DeferredCallService &operator=(const DeferredCallService &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  DEFERRED_CALL_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  // Calls queued and not yet run, over every level.
  size_t Pending() const;

private:
  struct Call {
    DEFERRED_CALL_PROCEDURE Procedure;
    VOID *Context;
  };
  // The protocol first, so a member finds its service from This.
  struct Instance {
    DEFERRED_CALL_PROTOCOL Protocol;
    DeferredCallService *Self;
  };

  static EFI_STATUS EFIAPI Queue(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl, DEFERRED_CALL_PROCEDURE Procedure,
                                 VOID *Context);
  static EFI_STATUS EFIAPI Dispatch(DEFERRED_CALL_PROTOCOL *This);
  static DeferredCallService *From(DEFERRED_CALL_PROTOCOL *This);
  // The highest level at or above Floor with a queued call; 0 when there is none.
  EFI_TPL HighestPending(EFI_TPL Floor) const;

  Board &Board_;
  Instance Instance_{};
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
  std::array<std::deque<Call>, TPL_HIGH_LEVEL + 1> Queues_;
};

} // namespace Host
