// Variable write lock protocol of the board: a driver names variables that nobody may
// write, append to or delete from the board's lock point until the next reset.
#pragma once

#include <Uefi/UefiTables.h>

#define VARIABLE_WRITE_LOCK_PROTOCOL_GUID                                                                              \
  {                                                                                                                    \
    0xCD3D0A05, 0x9E24, 0x437C,                                                                                        \
    {                                                                                                                  \
      0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38                                                                   \
    }                                                                                                                  \
  }

typedef struct _VARIABLE_WRITE_LOCK_PROTOCOL VARIABLE_WRITE_LOCK_PROTOCOL;

// Recorded until the lock point; EFI_ACCESS_DENIED after it.
typedef EFI_STATUS(EFIAPI *VARIABLE_WRITE_LOCK_REQUEST)(const VARIABLE_WRITE_LOCK_PROTOCOL *This,
                                                        const CHAR16 *VariableName, const EFI_GUID *VendorGuid);

struct _VARIABLE_WRITE_LOCK_PROTOCOL {
  VARIABLE_WRITE_LOCK_REQUEST RequestToLock;
};

inline constexpr EFI_GUID gVariableWriteLockProtocolGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID;
