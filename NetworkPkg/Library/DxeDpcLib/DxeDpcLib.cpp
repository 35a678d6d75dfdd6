// Deferred calls: the image's one pointer to the deferred call protocol, and the two
// calls forwarded to it.
#include <Library/DpcLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
DEFERRED_CALL_PROTOCOL *mDeferredCall = nullptr;
} // namespace

EFI_STATUS EFIAPI LocateDeferredCallService(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  const EFI_STATUS Status = gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, (VOID **)&mDeferredCall);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI QueueDeferredCall(EFI_TPL Tpl, DEFERRED_CALL_PROCEDURE Procedure, VOID *Context)
{
  ASSERT(mDeferredCall != NULL);
  if (mDeferredCall == NULL) {
    return EFI_NOT_READY;
  }
  return mDeferredCall->Queue(mDeferredCall, Tpl, Procedure, Context);
}

EFI_STATUS EFIAPI RunDeferredCalls(VOID)
{
  ASSERT(mDeferredCall != NULL);
  if (mDeferredCall == NULL) {
    return EFI_NOT_READY;
  }
  return mDeferredCall->Dispatch(mDeferredCall);
}
