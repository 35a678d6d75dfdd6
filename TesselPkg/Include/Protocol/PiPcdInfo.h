// The PI configuration-database information protocol: a token's type, size and name,
// and the SKU in force.
#pragma once

#include <Uefi.h>

// Declares a binary interface for asking about a configuration token by namespace GUID and number,
// and for reading the SKU in force. A consumer finds the interface through
// gEfiGetPcdInfoProtocolGuid and calls GetInfo with its own EFI_PCD_INFO, which receives the
// answer. The protocol structure holds nothing but two function pointers, so their order and
// signatures are the contract between producer and consumer.
#define EFI_GET_PCD_INFO_PROTOCOL_GUID                                                                                 \
  {                                                                                                                    \
    0xFD0F4478, 0x0EFD, 0x461D,                                                                                        \
    {                                                                                                                  \
      0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E                                                                   \
    }                                                                                                                  \
  }

// The values run from 0 in this order, so inserting an entry would renumber those after it for
// code already built.
typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName; // "space.token" in pool memory the caller frees; NULL without names
} EFI_PCD_INFO;

// There is no This argument, so an implementation has to find its database by other means.
typedef EFI_STATUS(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_INFO)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                               EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_SKU)(VOID);

typedef struct {
  EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
} EFI_GET_PCD_INFO_PROTOCOL;

inline constexpr EFI_GUID gEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
