// Deferred call protocol: procedures queued at a task priority level and run later, by a
// dispatch, at that level. Network completion events running at TPL_NOTIFY queue their
// work here at TPL_CALLBACK.
#pragma once

#include <Uefi/UefiTables.h>

#define DEFERRED_CALL_PROTOCOL_GUID                                                                                    \
  {                                                                                                                    \
    0x480F8AE9, 0x0C46, 0x4AA9,                                                                                        \
    {                                                                                                                  \
      0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06                                                                   \
    }                                                                                                                  \
  }

typedef struct _DEFERRED_CALL_PROTOCOL DEFERRED_CALL_PROTOCOL;

typedef VOID(EFIAPI *DEFERRED_CALL_PROCEDURE)(VOID *Context);

// Queues Procedure to be called once with Context at Tpl; EFI_INVALID_PARAMETER for a TPL
// above TPL_HIGH_LEVEL or no procedure.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_QUEUE)(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                                DEFERRED_CALL_PROCEDURE Procedure, VOID *Context);
// Runs the calls queued at or above the caller's TPL, highest level first, each at its
// own level; calls queued meanwhile at such a level run in the same dispatch. EFI_SUCCESS
// when a call ran, EFI_NOT_FOUND when none did.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_DISPATCH)(DEFERRED_CALL_PROTOCOL *This);

struct _DEFERRED_CALL_PROTOCOL {
  DEFERRED_CALL_QUEUE Queue;
  DEFERRED_CALL_DISPATCH Dispatch;
};

inline constexpr EFI_GUID gDeferredCallProtocolGuid = DEFERRED_CALL_PROTOCOL_GUID;
