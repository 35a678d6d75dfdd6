// Adapter information protocol: blocks of information about a network adapter, by type.
#pragma once

#include <Uefi/UefiSpec.h>

#define EFI_ADAPTER_INFORMATION_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0xE5DD1403, 0xD622, 0xC24E,                                                                                        \
    {                                                                                                                  \
      0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02                                                                   \
    }                                                                                                                  \
  }

// Information type: the adapter's media (link) state.
#define EFI_ADAPTER_INFO_MEDIA_STATE_GUID                                                                              \
  {                                                                                                                    \
    0xD7C74207, 0xA831, 0x4A26,                                                                                        \
    {                                                                                                                  \
      0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_ADAPTER_INFORMATION_PROTOCOL EFI_ADAPTER_INFORMATION_PROTOCOL;

// EFI_SUCCESS: media present; EFI_NO_MEDIA: absent; EFI_NOT_READY: not yet known.
typedef struct {
  EFI_STATUS MediaState;
} EFI_ADAPTER_INFO_MEDIA_STATE;

// The block is a new pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, VOID **InformationBlock,
                                                      UINTN *InformationBlockSize);
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_SET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, const VOID *InformationBlock,
                                                      UINTN InformationBlockSize);
// The type list is a new pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                 EFI_GUID **InfoTypesBuffer,
                                                                 UINTN *InfoTypesBufferCount);

struct _EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};

inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;
