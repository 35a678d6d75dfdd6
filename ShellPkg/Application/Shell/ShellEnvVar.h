// The shell's environment: UEFI variables under the shell's vendor GUID, mirrored in an
// in-memory list, and the save and restore of the whole environment.
#pragma once

#include <Uefi.h>

#define SHELL_ENVIRONMENT_VENDOR_GUID                                                                                  \
  {                                                                                                                    \
    0x158DEF5A, 0xF656, 0x419C,                                                                                        \
    {                                                                                                                  \
      0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gShellEnvironmentVendorGuid = SHELL_ENVIRONMENT_VENDOR_GUID;

typedef struct {
  LIST_LINK Link;
  CHAR16 *Key;
  CHAR16 *Val;
  UINT32 Atts;
} ENV_VARIABLE_NODE;

// The shell's list; nodes in the order they were added.
extern LIST_LINK gShellEnvVarList;

EFI_STATUS EFIAPI InitEnvList(VOID);
VOID EFIAPI ResetEnvList(VOID);
EFI_STATUS EFIAPI LoadEnvList(LIST_LINK *ListHead);
VOID EFIAPI FreeEnvList(LIST_LINK *ListHead);
EFI_STATUS EFIAPI FindEnvListEntry(const CHAR16 *Key, CHAR16 **Value, UINTN *ValueSize, UINT32 *Atts);
// The list's own value of Key (not a copy), or NULL when the list does not hold it.
const CHAR16 *EFIAPI PeekEnvListEntry(const CHAR16 *Key, UINT32 *Atts);
EFI_STATUS EFIAPI StoreEnvListEntry(const CHAR16 *Key, const CHAR16 *Value, UINTN ValueSize, UINT32 Atts);
EFI_STATUS EFIAPI DropEnvListEntry(const CHAR16 *Key);
EFI_STATUS EFIAPI QueryEnvVolatility(const CHAR16 *Key, BOOLEAN *Volatile);
EFI_STATUS EFIAPI RestoreEnvFromList(LIST_LINK *ListHead);
EFI_STATUS EFIAPI ReplaceEnvFromStrings(const CHAR16 **Environment);
