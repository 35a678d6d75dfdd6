// Deferred calls through the board's DEFERRED_CALL_PROTOCOL, located once by the
// library's constructor.
#pragma once

#include <Uefi.h>
#include <Protocol/DeferredCall.h>

// Library constructor: finds the protocol; its absence is an assertion and is returned.
EFI_STATUS EFIAPI LocateDeferredCallService(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Queues Procedure to run once with Context at Tpl.
EFI_STATUS EFIAPI QueueDeferredCall(EFI_TPL Tpl, DEFERRED_CALL_PROCEDURE Procedure, VOID *Context);
// Runs the calls queued at or above the current TPL.
EFI_STATUS EFIAPI RunDeferredCalls(VOID);
