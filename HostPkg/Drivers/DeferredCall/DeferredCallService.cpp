/*
 * Installs a protocol through which procedures are queued by TPL and run later. Queue appends to
 * the list of one level; Dispatch takes calls from the highest level down to the caller's own,
 * first in first out within a level. Both reach the service through the Self pointer stored behind
 * the protocol.
 */
#include "DeferredCallService.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <cstddef>

namespace Host {

DeferredCallService::DeferredCallService(Board &B) : Board_(B)
{
  static_assert(offsetof(Instance, Protocol) == 0, "the protocol leads its instance");
  Instance_.Protocol.Queue = Queue;
  Instance_.Protocol.Dispatch = Dispatch;
  Instance_.Self = this;
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gDeferredCallProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Instance_.Protocol);
}

DeferredCallService::~DeferredCallService()
{
  // A failed install left nothing to take back.
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gDeferredCallProtocolGuid, &Instance_.Protocol);
  }
}

size_t DeferredCallService::Pending() const
{
  size_t Count = 0;
  for (const auto &Level : Queues_) {
    Count += Level.size();
  }
  return Count;
}

DeferredCallService *DeferredCallService::From(DEFERRED_CALL_PROTOCOL *This)
{
  // The cast below holds just for a protocol inside an Instance, and the Queue pointer identifies
  // one.
  if (This == nullptr || This->Queue != Queue) {
    return nullptr;
  }
  return reinterpret_cast<Instance *>(This)->Self;
}

EFI_TPL DeferredCallService::HighestPending(EFI_TPL Floor) const
{
  // Level > 0 also ends the loop for a Floor of 0, where the unsigned Level would otherwise wrap.
  for (EFI_TPL Level = TPL_HIGH_LEVEL; Level >= Floor && Level > 0; Level--) {
    if (!Queues_[Level].empty()) {
      return Level;
    }
  }
  return 0;
}

EFI_STATUS EFIAPI DeferredCallService::Queue(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                             DEFERRED_CALL_PROCEDURE Procedure, VOID *Context)
{
  DeferredCallService *Self = From(This);
  if (Self == nullptr || Procedure == nullptr || Tpl < TPL_APPLICATION || Tpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  Self->Queues_[Tpl].push_back({Procedure, Context});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DeferredCallService::Dispatch(DEFERRED_CALL_PROTOCOL *This)
{
  DeferredCallService *Self = From(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *Bs = Self->Board_.BootServices();
  // Raising the level returns the current one, so a raise and an immediate restore read the
  // caller's TPL.
  const EFI_TPL CallerTpl = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->RestoreTPL(CallerTpl);

  // After every call the highest level is looked for again: a call may queue another
  // at any level, and one at or above the caller's runs in this dispatch.
  bool Ran = false;
  while (true) {
    const EFI_TPL Level = Self->HighestPending(CallerTpl);
    if (Level == 0) {
      break;
    }
    // Copied and removed before it runs, so a procedure that dispatches again does not meet itself
    // in the queue.
    const Call Next = Self->Queues_[Level].front();
    Self->Queues_[Level].pop_front();
    const EFI_TPL Old = Bs->RaiseTPL(Level);
    Next.Procedure(Next.Context);
    Bs->RestoreTPL(Old);
    Ran = true;
  }
  // EFI_NOT_FOUND can also mean that calls are waiting below the caller's level.
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

} // namespace Host
