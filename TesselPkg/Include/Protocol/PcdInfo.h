// Information about configuration-database tokens by local token number or by token
// space, and the SKU in force.
#pragma once

#include <Uefi.h>
#include <Protocol/PiPcdInfo.h>

// Describes configuration tokens rather than reading their values. Callers pass a local token
// number, or a token-space GUID with a number, and get the description in a structure they supply.
#define GET_PCD_INFO_PROTOCOL_GUID                                                                                     \
  {                                                                                                                    \
    0x5BE40F57, 0xFA68, 0x4610,                                                                                        \
    {                                                                                                                  \
      0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65                                                                   \
    }                                                                                                                  \
  }

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
// The GUID selects the token space, so the same number can name different tokens under different
// GUIDs.
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                              EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU)(VOID);

// The calls take no This pointer, so the implementation keeps its state elsewhere. Member order is
// the binary contract with callers.
typedef struct {
  GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
} GET_PCD_INFO_PROTOCOL;

inline constexpr EFI_GUID gGetPcdInfoProtocolGuid = GET_PCD_INFO_PROTOCOL_GUID;
