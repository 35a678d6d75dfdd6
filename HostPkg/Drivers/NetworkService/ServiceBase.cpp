/*
 * Passes the service binding protocol's C calls on to the C++ service behind them, and runs the
 * deferred calls queued on the board.
 */
#include "ServiceBase.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DeferredCall.h>

namespace Host {

ServiceBase::ServiceBase(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
    : Board_(B), Controller_(Controller), DriverHandle_(DriverHandle)
{
  Binding_.Protocol = {BindingCreateChild, BindingDestroyChild};
  Binding_.Self = this;
}

EFI_STATUS EFIAPI ServiceBase::BindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle)
{
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Protocol is the first member of BindingRecord, so its address is also the record's, and Self
  // leads to the service. The cast breaks if Protocol is moved.
  return reinterpret_cast<BindingRecord *>(This)->Self->CreateChild(ChildHandle);
}

EFI_STATUS EFIAPI ServiceBase::BindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle)
{
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<BindingRecord *>(This)->Self->DestroyChild(ChildHandle);
}

void ServiceBase::RunDeferredCalls()
{
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  if (EFI_ERROR(
          Board_.Protocols().LocateProtocol(&gDeferredCallProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Calls))) ||
      Calls == nullptr) {
    // A board without the deferred call protocol is no error; there is just nothing to run.
    return;
  }
  Calls->Dispatch(Calls);
}

} // namespace Host
